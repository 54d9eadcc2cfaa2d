// Text crossing the JNI boundary: the strict UTF-8 conversion towards Java,
// and the surrogate-pair rewrite of text coming from Java.
#include <gtest/gtest.h>

#include <string>

#include "bridge/session.h"
#include "bridge/text.h"
#include "fake_jni.h"

namespace {

using quorvel::utf8ToUtf16;

struct Utf8Case {
    const char* name;
    std::string bytes;
    bool valid;
    std::u16string units; // when valid
};

std::string B(std::initializer_list<int> bytes) {
    std::string s;
    for (int b : bytes)
        s.push_back(static_cast<char>(b));
    return s;
}

// Boundaries of every row of the table of well-formed UTF-8 byte sequences,
// and the ill-formed neighbours just outside each one.
const Utf8Case kUtf8Cases[] = {
    {"empty", "", true, u""},
    {"ascii", "Connected to Discord", true, u"Connected to Discord"},
    {"nul alone", B({0x00}), true, std::u16string(1, u'\0')},
    {"nul inside", B({'a', 0x00, 'b'}), true, std::u16string(u"a\0b", 3)},
    {"7F", B({0x7F}), true, u"\u007F"},
    {"C2 80", B({0xC2, 0x80}), true, u"\u0080"},
    {"e acute", B({0xC3, 0xA9}), true, u"\u00E9"},
    {"DF BF", B({0xDF, 0xBF}), true, u"\u07FF"},
    {"E0 A0 80", B({0xE0, 0xA0, 0x80}), true, u"\u0800"},
    {"euro", B({0xE2, 0x82, 0xAC}), true, u"\u20AC"},
    {"BOM", B({0xEF, 0xBB, 0xBF}), true, u"\uFEFF"},
    {"ED 9F BF", B({0xED, 0x9F, 0xBF}), true, u"\uD7FF"},
    {"EE 80 80", B({0xEE, 0x80, 0x80}), true, u"\uE000"},
    {"EF BF BF", B({0xEF, 0xBF, 0xBF}), true, u"\uFFFF"},
    {"F0 90 80 80", B({0xF0, 0x90, 0x80, 0x80}), true, u"\U00010000"},
    {"emoji", B({0xF0, 0x9F, 0x98, 0x80}), true, u"\U0001F600"},
    {"F3 BF BF BF", B({0xF3, 0xBF, 0xBF, 0xBF}), true, u"\U000FFFFF"},
    {"F4 80 80 80", B({0xF4, 0x80, 0x80, 0x80}), true, u"\U00100000"},
    {"F4 8F BF BF", B({0xF4, 0x8F, 0xBF, 0xBF}), true, u"\U0010FFFF"},
    {"ascii word then emoji", std::string("abcdefgh") + B({0xF0, 0x9F, 0x98, 0x80}) + "ij", true,
     u"abcdefgh\U0001F600ij"},
    // Ill-formed.
    {"lone 80", B({0x80}), false, u""},
    {"lone BF", B({0xBF}), false, u""},
    {"C0 80 overlong nul", B({0xC0, 0x80}), false, u""},
    {"C1 BF overlong", B({0xC1, 0xBF}), false, u""},
    {"C2 without continuation", B({0xC2, 0x41}), false, u""},
    {"C2 at end", B({0xC2}), false, u""},
    {"E0 80 80 overlong", B({0xE0, 0x80, 0x80}), false, u""},
    {"E0 9F BF overlong", B({0xE0, 0x9F, 0xBF}), false, u""},
    {"ED A0 80 high surrogate", B({0xED, 0xA0, 0x80}), false, u""},
    {"ED BF BF low surrogate", B({0xED, 0xBF, 0xBF}), false, u""},
    {"E1 C0 80 bad second", B({0xE1, 0xC0, 0x80}), false, u""},
    {"E1 80 C0 bad third", B({0xE1, 0x80, 0xC0}), false, u""},
    {"truncated E2 82", B({'x', 0xE2, 0x82}), false, u""},
    {"F0 80 80 80 overlong", B({0xF0, 0x80, 0x80, 0x80}), false, u""},
    {"F0 8F BF BF overlong", B({0xF0, 0x8F, 0xBF, 0xBF}), false, u""},
    {"F4 90 80 80 above max", B({0xF4, 0x90, 0x80, 0x80}), false, u""},
    {"F4 8F BF 7F bad fourth", B({0xF4, 0x8F, 0xBF, 0x7F}), false, u""},
    {"F0 9F 98 truncated", B({0xF0, 0x9F, 0x98}), false, u""},
    {"F5", B({0xF5, 0x80, 0x80, 0x80}), false, u""},
    {"F8", B({0xF8}), false, u""},
    {"FF", B({0xFF}), false, u""},
    {"bad byte after long ascii", std::string(100, 'a') + B({0xFF}) + std::string(100, 'b'), false, u""},
    {"high bit inside an ascii word", std::string("abc") + B({0x80}) + "defghijk", false, u""},
};

TEST(Utf8ToUtf16, FollowsTheTableOfWellFormedSequences) {
    for (const auto& c : kUtf8Cases) {
        std::u16string out = u"stale";
        const bool ok = utf8ToUtf16(c.bytes, out);
        EXPECT_EQ(ok, c.valid) << c.name;
        if (c.valid && ok) {
            EXPECT_EQ(out, c.units) << c.name;
        }
    }
}

TEST(Utf8ToUtf16, RawFormNeverWritesMoreUnitsThanBytes) {
    for (const auto& c : kUtf8Cases) {
        std::u16string buf(c.bytes.size() + 1, u'#');
        const size_t n = utf8ToUtf16(c.bytes.data(), c.bytes.size(), buf.data());
        if (n != quorvel::kUtf8Invalid) {
            EXPECT_LE(n, c.bytes.size()) << c.name;
        }
        EXPECT_EQ(buf.back(), u'#') << c.name;
    }
}

TEST(ToJavaString, EmptyValidAndInvalidTexts) {
    fakejni::Env env;
    jstring empty = quorvel::toJavaString(env.jni(), "");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(env.string(empty), u"");

    jstring plain = quorvel::toJavaString(env.jni(), "Connected to Discord");
    EXPECT_EQ(env.string(plain), u"Connected to Discord");
    EXPECT_EQ(env.origin(plain), fakejni::StringOrigin::NewString);

    jstring emoji = quorvel::toJavaString(env.jni(), B({'A', 0xF0, 0x9F, 0x98, 0x80}));
    EXPECT_EQ(env.string(emoji), u"A\U0001F600");

    jstring nul = quorvel::toJavaString(env.jni(), std::string("a\0b", 3));
    EXPECT_EQ(env.string(nul).size(), 3u);

    // Long texts take the heap path; one bad byte anywhere replaces all of it.
    std::string longText(5000, 'x');
    EXPECT_EQ(env.string(quorvel::toJavaString(env.jni(), longText)), std::u16string(5000, u'x'));
    longText[4321] = '\xFF';
    EXPECT_EQ(env.utf8(quorvel::toJavaString(env.jni(), longText)), "[invalid Unicode]");
    EXPECT_EQ(env.utf8(quorvel::toJavaString(env.jni(), B({0xC0, 0x80}))), "[invalid Unicode]");
    EXPECT_TRUE(env.checkClean()) << env.describe();
}

TEST(ToJavaString, PassesOnTheVmsFailure) {
    fakejni::Env env;
    env.failNewStringAfter(0);
    EXPECT_EQ(quorvel::toJavaString(env.jni(), "text"), nullptr);
    EXPECT_TRUE(env.exceptionPending());
    env.clearPendingException();
}

struct FromJavaCase {
    const char* name;
    std::u16string java;
    std::string expected;
};

// Java text reaches the SDK as the VM's modified UTF-8, except that a
// well-formed surrogate pair becomes its one four-byte UTF-8 sequence.
const FromJavaCase kFromJavaCases[] = {
    {"ascii", u"hello", "hello"},
    {"nul stays C0 80", std::u16string(u"a\0b", 3), B({'a', 0xC0, 0x80, 'b'})},
    {"e acute", u"\u00E9", B({0xC3, 0xA9})},
    {"emoji pair", u"\U0001F600", B({0xF0, 0x9F, 0x98, 0x80})},
    {"U+10000", u"\U00010000", B({0xF0, 0x90, 0x80, 0x80})},
    {"U+10FFFF", u"\U0010FFFF", B({0xF4, 0x8F, 0xBF, 0xBF})},
    {"two pairs", u"\U0001F600x\U0001F44D", B({0xF0, 0x9F, 0x98, 0x80, 'x', 0xF0, 0x9F, 0x91, 0x8D})},
    {"lone high", std::u16string(1, char16_t(0xD83D)), B({0xED, 0xA0, 0xBD})},
    {"lone low", std::u16string(1, char16_t(0xDE00)), B({0xED, 0xB8, 0x80})},
    {"high last", std::u16string(u"ab") + char16_t(0xD83D), B({'a', 'b', 0xED, 0xA0, 0xBD})},
    {"low then high", std::u16string{char16_t(0xDE00), char16_t(0xD83D)}, B({0xED, 0xB8, 0x80, 0xED, 0xA0, 0xBD})},
    {"high high low", std::u16string{char16_t(0xD83D), char16_t(0xD83D), char16_t(0xDE00)},
     B({0xED, 0xA0, 0xBD, 0xF0, 0x9F, 0x98, 0x80})},
    {"U+D7FF is no surrogate", u"\uD7FF", B({0xED, 0x9F, 0xBF})},
};

TEST(FromJavaString, JoinsSurrogatePairsAndKeepsEverythingElse) {
    fakejni::Env env;
    for (const auto& c : kFromJavaCases) {
        EXPECT_EQ(quorvel::fromJavaString(env.jni(), env.newJavaString(c.java)), c.expected) << c.name;
    }
    EXPECT_EQ(env.outstandingUtfChars(), 0u);
    EXPECT_TRUE(env.checkClean()) << env.describe();
}

TEST(FromJavaString, NullsAndVmFailuresGiveEmptyText) {
    fakejni::Env env;
    EXPECT_EQ(quorvel::fromJavaString(nullptr, nullptr), "");
    EXPECT_EQ(quorvel::fromJavaString(env.jni(), nullptr), "");
    jstring s = env.newJavaString(u"abc");
    EXPECT_EQ(quorvel::fromJavaString(nullptr, s), "");
    env.failGetStringUTFChars(true);
    EXPECT_EQ(quorvel::fromJavaString(env.jni(), s), "");
    env.clearPendingException();
    EXPECT_TRUE(env.checkClean()) << env.describe();
}

TEST(SecureWipe, ZeroesEveryByteAndKeepsTheLength) {
    std::string secret(64, 'k');
    quorvel::secureWipe(secret);
    EXPECT_EQ(secret, std::string(64, '\0'));
    std::string empty;
    quorvel::secureWipe(empty);
    EXPECT_TRUE(empty.empty());
}

} // namespace
