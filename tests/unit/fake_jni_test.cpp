/*
 * Exercises the fake JNI environment from two sides: the JNIEnv function table that native code
 * calls, and the Env object behind it, which creates test strings and reports what was recorded. A
 * typical test makes a string or array, drives JNI calls on it, reads the result back through Env
 * and ends with checkClean, which fails on recorded faults and unreleased copies. Errors, call
 * counts, injected failures and pending exceptions build up inside an Env, so table-driven tests
 * build a new one for each case. Tests that expect a fault search the error text instead, and
 * unsupported entries are checked by death tests.
 */
#include "fake_jni.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using fakejni::Env;
using fakejni::StringOrigin;

// Takes unsigned values so that bytes above 0x7F can be listed in braces without a narrowing
// error. A zero is kept as an ordinary byte because the string carries its own length: bytes({'a',
// 0x00, 0xC3, 0xA9}) has size 4.
std::string bytes(std::initializer_list<unsigned> values) {
    std::string out;
    for (unsigned v : values)
        out.push_back(static_cast<char>(static_cast<unsigned char>(v)));
    return out;
}

// Matches a fragment at any position in any recorded error, so tests do not depend on the full
// wording. A true result does not show that the fault was the only one recorded.
bool hasErrorContaining(const Env& env, const std::string& needle) {
    for (const auto& e : env.errors()) {
        if (e.find(needle) != std::string::npos) return true;
    }
    return false;
}

// --- GetStringLength and GetStringRegion: the units as they are -------------

TEST(FakeJni, StringLengthAndRegionGiveTheUnitsAsTheyAre) {
    Env env;
    JNIEnv* jni = env.jni();
    // An embedded zero, a surrogate pair, a lone low surrogate and a non-ASCII letter. A length of
    // 6 shows that counting neither stops at the zero (which would give 1) nor joins the pair
    // (which would give 5).
    const std::u16string units{u'a', u'\0', char16_t(0xD83D), char16_t(0xDE00), char16_t(0xDCFF), u'\u00E9'};
    jstring s = env.newJavaString(units);
    ASSERT_EQ(jni->GetStringLength(s), 6);
    // Covers every region that fits, including the empty one at start 6, which is legal. The
    // lengths tried per start are 7, 6, 5, 4, 3, 2 and 1, which is the 28 calls counted below.
    for (jsize start = 0; start <= 6; ++start) {
        for (jsize len = 0; start + len <= 6; ++len) {
            // The extra unit past the region is a marker that shows an overrun. It also keeps the
            // buffer non-empty when len is 0.
            std::vector<jchar> buf(static_cast<size_t>(len) + 1, 0x2323);
            jni->GetStringRegion(s, start, len, buf.data());
            for (jsize i = 0; i < len; ++i)
                EXPECT_EQ(buf[static_cast<size_t>(i)], units[static_cast<size_t>(start + i)]) << start << "+" << len;
            EXPECT_EQ(buf.back(), 0x2323) << start << "+" << len << ": nothing past the region";
        }
    }
    EXPECT_EQ(jni->GetStringLength(env.newJavaString(u"")), 0);
    // One call for the six units and one for the empty string.
    EXPECT_EQ(env.calls("GetStringLength"), 2u);
    EXPECT_EQ(env.calls("GetStringRegion"), 28u);
    EXPECT_TRUE(env.checkClean()) << env.describe();
}

TEST(FakeJni, StringRegionOutOfBoundsIsAFaultWithTheVmsException) {
    // For the three units of "abc": a start before the string, a range running past the end (0 + 4
    // > 3), a start at the end that still asks for one unit, and a negative length.
    for (const auto& [start, len] : {std::pair{-1, 1}, std::pair{0, 4}, std::pair{3, 1}, std::pair{1, -1}}) {
        SCOPED_TRACE(std::to_string(start) + "+" + std::to_string(len));
        // A new Env per case, since the pending exception and the error of one case would
        // otherwise satisfy the checks of the next.
        Env env;
        jchar buf[8] = {};
        env.jni()->GetStringRegion(env.newJavaString(u"abc"), start, len, buf);
        EXPECT_EQ(env.pendingException(), "java/lang/StringIndexOutOfBoundsException");
        EXPECT_TRUE(hasErrorContaining(env, "out of bounds")) << env.describe();
        EXPECT_EQ(buf[0], 0) << "nothing copied";
    }
}

// --- GetStringUTFChars: HotSpot's modified UTF-8 ---------------------------

struct EncodingCase {
    const char* name;
    // Serves as input and as expected result: both encoded columns are decoded again and must give
    // exactly these units, so a new row has to round-trip.
    std::u16string units;
    std::string modifiedUtf8; // what GetStringUTFChars must return
    std::string standardUtf8; // what Env::utf8 must return
};

TEST(FakeJni, GetStringUTFCharsProducesModifiedUtf8) {
    // The rows sit on both sides of the points where the encoded length changes: 7F/80 and
    // 07FF/0800. The two encodings differ only for U+0000 and for surrogate pairs. U+1F600 is the
    // pair D83D DE00, which modified UTF-8 writes as two three-byte groups, ED A0 BD and ED B8 80,
    // while standard UTF-8 uses the four bytes F0 9F 98 80. Lone surrogates take three bytes in
    // both.
    const std::vector<EncodingCase> cases = {
        {"empty", u"", "", ""},
        {"ascii", u"Hello, world~", "Hello, world~", "Hello, world~"},
        {"U+0000", std::u16string(1, u'\0'), bytes({0xC0, 0x80}), std::string(1, '\0')},
        {"U+007F", u"\u007F", bytes({0x7F}), bytes({0x7F})},
        {"U+0080", u"\u0080", bytes({0xC2, 0x80}), bytes({0xC2, 0x80})},
        {"e-acute", u"\u00E9", bytes({0xC3, 0xA9}), bytes({0xC3, 0xA9})},
        {"U+07FF", u"\u07FF", bytes({0xDF, 0xBF}), bytes({0xDF, 0xBF})},
        {"U+0800", u"\u0800", bytes({0xE0, 0xA0, 0x80}), bytes({0xE0, 0xA0, 0x80})},
        {"euro", u"\u20AC", bytes({0xE2, 0x82, 0xAC}), bytes({0xE2, 0x82, 0xAC})},
        {"U+FFFF", u"\uFFFF", bytes({0xEF, 0xBF, 0xBF}), bytes({0xEF, 0xBF, 0xBF})},
        {"U+1F600", u"\U0001F600", bytes({0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80}), bytes({0xF0, 0x9F, 0x98, 0x80})},
        {"lone high", std::u16string(1, char16_t{0xD800}), bytes({0xED, 0xA0, 0x80}), bytes({0xED, 0xA0, 0x80})},
        {"lone low", std::u16string(1, char16_t{0xDC00}), bytes({0xED, 0xB0, 0x80}), bytes({0xED, 0xB0, 0x80})},
        {"low then high", std::u16string{char16_t{0xDC00}, char16_t{0xD800}},
         bytes({0xED, 0xB0, 0x80, 0xED, 0xA0, 0x80}), bytes({0xED, 0xB0, 0x80, 0xED, 0xA0, 0x80})},
        {"mixed", std::u16string(u"a\0\u00E9", 3), bytes({'a', 0xC0, 0x80, 0xC3, 0xA9}),
         bytes({'a', 0x00, 0xC3, 0xA9})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Env env;
        JNIEnv* jni = env.jni();
        jstring s = env.newJavaString(c.units);
        // Starts as the opposite of the expected value, so the check proves that the call wrote
        // it.
        jboolean isCopy = JNI_FALSE;
        const char* chars = jni->GetStringUTFChars(s, &isCopy);
        ASSERT_NE(chars, nullptr);
        EXPECT_EQ(isCopy, JNI_TRUE);
        // Zero-terminated, and no zero byte inside (U+0000 is C0 80).
        EXPECT_EQ(std::string(chars), c.modifiedUtf8);
        EXPECT_EQ(std::strlen(chars), c.modifiedUtf8.size());
        EXPECT_EQ(env.outstandingUtfChars(), 1u);
        // The comparisons above come first because the characters must not be read once they are
        // released.
        jni->ReleaseStringUTFChars(s, chars);
        EXPECT_EQ(env.outstandingUtfChars(), 0u);
        EXPECT_EQ(env.utf8(s), c.standardUtf8);
        EXPECT_EQ(fakejni::fromUtf8(c.standardUtf8), c.units);
        EXPECT_EQ(fakejni::fromModifiedUtf8(c.modifiedUtf8), c.units);
        EXPECT_TRUE(env.checkClean()) << env.describe();
    }
}

TEST(FakeJni, TestHelperRejectsMalformedUtf8) {
    Env env;
    // The accepted case comes first, to show that the throws below are caused by the bytes and not
    // by the UTF-8 overload refusing everything.
    EXPECT_EQ(env.string(env.newJavaString(u8"\u00E9\U0001F600")), u"\u00E9\U0001F600");
    // In order: a continuation byte with no lead, a lead with nothing after it, the two-byte zero
    // that only modified UTF-8 allows, a value past the Unicode limit (F4 90 80 80 would be
    // 0x110000), and a byte that occurs in no UTF-8 sequence.
    for (const std::string& bad :
         {bytes({0x80}), bytes({0xC3}), bytes({0xC0, 0x80}), bytes({0xF4, 0x90, 0x80, 0x80}), bytes({0xFF})}) {
        // Bad text here is a mistake in the test itself, so the helper throws instead of recording
        // a fault against the code being tested.
        EXPECT_THROW(env.newJavaString(std::string_view(bad)), std::invalid_argument);
    }
}

// --- NewStringUTF / NewString ----------------------------------------------

struct DecodeCase {
    const char* name;
    std::string passed;   // bytes the module hands over (a zero is appended)
    std::string recorded; // what rawUtfBytes must report
    std::u16string units; // the Java string the VM would make
};

TEST(FakeJni, NewStringUTFDecodesLenientlyAndRecordsRawBytes) {
    // A byte that does not begin a complete sequence becomes one unit of the same value, and
    // decoding goes on at the next byte. So C3 'A' gives 00C3 and then 'A', and the truncated E2
    // 82 gives 00E2 0082. F0 is no lead byte in modified UTF-8, which is why a four-byte sequence
    // turns into four units. The recorded bytes stay as passed, even when they are malformed.
    const std::vector<DecodeCase> cases = {
        {"ascii", "abc", "abc", u"abc"},
        {"empty", "", "", u""},
        {"stops at zero", std::string("ab\0cd", 5), "ab", u"ab"},
        {"C0 80 is U+0000", bytes({'x', 0xC0, 0x80, 'y'}), bytes({'x', 0xC0, 0x80, 'y'}), std::u16string(u"x\0y", 3)},
        {"two bytes", bytes({0xC3, 0xA9}), bytes({0xC3, 0xA9}), u"\u00E9"},
        {"three bytes", bytes({0xE2, 0x82, 0xAC}), bytes({0xE2, 0x82, 0xAC}), u"\u20AC"},
        {"surrogate pair as six bytes", bytes({0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80}),
         bytes({0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80}), u"\U0001F600"},
        {"four-byte sequence is four Latin-1 units", bytes({0xF0, 0x9F, 0x98, 0x80}), bytes({0xF0, 0x9F, 0x98, 0x80}),
         u"\u00F0\u009F\u0098\u0080"},
        {"stray continuation", bytes({'a', 0x80, 'b'}), bytes({'a', 0x80, 'b'}), u"a\u0080b"},
        {"truncated two-byte", bytes({0xC3}), bytes({0xC3}), u"\u00C3"},
        {"truncated three-byte", bytes({0xE2, 0x82}), bytes({0xE2, 0x82}), u"\u00E2\u0082"},
        {"bad second byte", bytes({0xC3, 'A'}), bytes({0xC3, 'A'}), u"\u00C3A"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Env env;
        std::string zeroTerminated = c.passed;
        zeroTerminated.push_back('\0');
        // Only a pointer crosses this call, so the text ends at its first zero: the five bytes of
        // "ab\0cd" arrive as "ab".
        jstring s = env.jni()->NewStringUTF(zeroTerminated.c_str());
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(env.rawUtfBytes(s), std::optional<std::string>(c.recorded));
        EXPECT_EQ(env.string(s), c.units);
        EXPECT_EQ(env.origin(s), StringOrigin::NewStringUTF);
        EXPECT_TRUE(env.isLiveLocalRef(s));
        EXPECT_EQ(env.calls("NewStringUTF"), 1u);
        EXPECT_TRUE(env.checkClean()) << env.describe();
    }
}

TEST(FakeJni, NewStringCopiesUnitsExactly) {
    Env env;
    // The embedded zero shows that the length argument decides the end, not a terminator. After
    // the pair D800 DC00 comes a lone DE00, which must survive unchanged.
    const std::vector<jchar> units = {'a', 0, 0xD800, 0xDC00, 0xDE00, 0xFFFF, 'z'};
    jstring s = env.jni()->NewString(units.data(), 6); // the last unit is not part of it
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(env.string(s),
              (std::u16string{u'a', u'\0', char16_t{0xD800}, char16_t{0xDC00}, char16_t{0xDE00}, char16_t{0xFFFF}}));
    EXPECT_EQ(env.origin(s), StringOrigin::NewString);
    // Raw bytes exist only for strings made from bytes. An empty optional here differs from an
    // empty byte string, which NewStringUTF("") would record.
    EXPECT_EQ(env.rawUtfBytes(s), std::nullopt);
    EXPECT_EQ(env.origin(env.newJavaString(u"x")), StringOrigin::Test);
    // A null pointer is accepted when the length is zero, and the result is a real empty string,
    // not a null reference.
    jstring empty = env.jni()->NewString(nullptr, 0);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(env.string(empty), u"");
    EXPECT_TRUE(env.checkClean()) << env.describe();
}

// --- Local references ------------------------------------------------------

TEST(FakeJni, LocalRefAccountingAndArrayKeepsElementsAlive) {
    Env env;
    JNIEnv* jni = env.jni();
    env.newJavaString(u"arg"); // stands for the native method's argument
    EXPECT_EQ(env.liveLocalRefs(), 1u);

    jclass cls = jni->FindClass("java/lang/String");
    ASSERT_NE(cls, nullptr);
    jobjectArray array = jni->NewObjectArray(2000, cls, nullptr);
    ASSERT_NE(array, nullptr);
    jni->DeleteLocalRef(cls);
    EXPECT_EQ(env.liveLocalRefs(), 2u); // argument, array
    // Setup peaked at three references (argument, class, array). The reset brings the mark down to
    // the current two, so the three seen after the loop come from the loop alone.
    env.resetMaxLiveLocalRefs();
    EXPECT_EQ(env.maxLiveLocalRefs(), 2u);

    std::vector<std::optional<std::string>> expected;
    for (int i = 0; i < 2000; ++i) {
        const std::string text = "entry " + std::to_string(i);
        jstring element = jni->NewStringUTF(text.c_str());
        jni->SetObjectArrayElement(array, i, element);
        // The array keeps the string itself, so the local reference can go as soon as the element
        // is stored. That holds the loop to one extra live reference at a time, and the contents
        // are still readable afterwards.
        jni->DeleteLocalRef(element);
        // Asking about a deleted reference is a plain query and records no fault, as the
        // checkClean further down confirms.
        EXPECT_FALSE(env.isLiveLocalRef(element));
        expected.emplace_back(text);
    }
    EXPECT_EQ(env.maxLiveLocalRefs(), 3u);
    EXPECT_EQ(env.liveLocalRefs(), 2u);
    EXPECT_EQ(env.arrayUtf8(array), expected);
    EXPECT_EQ(env.arrayRawUtfBytes(array), expected);
    EXPECT_TRUE(env.checkClean()) << env.describe();

    // Without the deletes the high-water mark grows with the element count.
    Env leaky;
    jobjectArray array2 = leaky.jni()->NewObjectArray(50, leaky.jni()->FindClass("java/lang/String"), nullptr);
    for (int i = 0; i < 50; ++i) {
        leaky.jni()->SetObjectArrayElement(array2, i, leaky.jni()->NewStringUTF("x"));
    }
    // One class, one array and fifty undeleted elements: 1 + 1 + 50 = 52.
    EXPECT_EQ(leaky.maxLiveLocalRefs(), 52u);
}

TEST(FakeJni, BadDeletesAndStaleUseAreRecorded) {
    struct Case {
        const char* name;
        // Gets both views, so that a case can create strings through Env and then misuse them
        // through JNI.
        std::function<void(Env&, JNIEnv*)> act;
        const char* expectedError; // nullptr: must stay clean
    };
    const std::vector<Case> cases = {
        {"delete null is a no-op", [](Env&, JNIEnv* jni) { jni->DeleteLocalRef(nullptr); }, nullptr},
        {"double delete",
         [](Env& env, JNIEnv* jni) {
             jstring s = env.newJavaString(u"a");
             jni->DeleteLocalRef(s);
             jni->DeleteLocalRef(s);
         },
         "already deleted"},
        {"delete unknown",
         [](Env&, JNIEnv* jni) {
             // The address of a local variable is a valid pointer that no Env can have handed out
             // as a reference.
             int local = 0;
             jni->DeleteLocalRef(reinterpret_cast<jobject>(&local));
         },
         "not a reference this Env handed out"},
        {"delete another Env's ref",
         [](Env&, JNIEnv* jni) {
             // The other Env is still alive during the delete, so the reference is valid there. It
             // must be rejected because it belongs to a different Env.
             Env other;
             jni->DeleteLocalRef(other.newJavaString(u"x"));
         },
         "not a reference this Env handed out"},
        {"GetStringUTFChars on deleted ref",
         [](Env& env, JNIEnv* jni) {
             jstring s = env.newJavaString(u"a");
             jni->DeleteLocalRef(s);
             // After recording the fault, the call returns null rather than a copy, so nothing is
             // left to release.
             EXPECT_EQ(jni->GetStringUTFChars(s, nullptr), nullptr);
         },
         "deleted local reference"},
        {"GetStringUTFChars on null",
         [](Env&, JNIEnv* jni) { EXPECT_EQ(jni->GetStringUTFChars(nullptr, nullptr), nullptr); }, "string is null"},
        {"GetStringLength on deleted ref",
         [](Env& env, JNIEnv* jni) {
             jstring s = env.newJavaString(u"a");
             jni->DeleteLocalRef(s);
             EXPECT_EQ(jni->GetStringLength(s), 0);
         },
         "deleted local reference"},
        {"GetStringRegion on null",
         [](Env&, JNIEnv* jni) {
             jchar unit = 0;
             jni->GetStringRegion(nullptr, 0, 1, &unit);
         },
         "string is null"},
        {"GetStringLength of an array",
         [](Env&, JNIEnv* jni) {
             jobjectArray a = jni->NewObjectArray(1, jni->FindClass("java/lang/String"), nullptr);
             // The cast gets the array past the C++ type check, so only the kind recorded behind
             // the reference can expose the mismatch.
             EXPECT_EQ(jni->GetStringLength(reinterpret_cast<jstring>(a)), 0);
         },
         "not a java/lang/String"},
        {"storing a deleted ref",
         [](Env&, JNIEnv* jni) {
             jobjectArray a = jni->NewObjectArray(1, jni->FindClass("java/lang/String"), nullptr);
             jstring s = jni->NewStringUTF("a");
             jni->DeleteLocalRef(s);
             jni->SetObjectArrayElement(a, 0, s);
         },
         "deleted local reference"},
        {"unknown class", [](Env&, JNIEnv* jni) { EXPECT_EQ(jni->FindClass("java/lang/Object"), nullptr); },
         "knows no class"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Env env;
        c.act(env, env.jni());
        // A null expectation marks a harmless call, which must leave no error at all.
        if (c.expectedError == nullptr) {
            EXPECT_TRUE(env.checkClean()) << env.describe();
        } else {
            EXPECT_FALSE(env.checkClean());
            EXPECT_TRUE(hasErrorContaining(env, c.expectedError)) << env.describe();
        }
    }
}

TEST(FakeJni, BadReleasesAndLeaksAreRecorded) {
    struct Case {
        const char* name;
        std::function<void(Env&, JNIEnv*)> act;
        const char* expectedError;
    };
    const std::vector<Case> cases = {
        {"double release",
         [](Env& env, JNIEnv* jni) {
             jstring s = env.newJavaString(u"abc");
             const char* p = jni->GetStringUTFChars(s, nullptr);
             jni->ReleaseStringUTFChars(s, p);
             jni->ReleaseStringUTFChars(s, p);
         },
         "not an outstanding"},
        {"interior pointer",
         [](Env& env, JNIEnv* jni) {
             jstring s = env.newJavaString(u"abc");
             const char* p = jni->GetStringUTFChars(s, nullptr);
             // The wrong pointer must not use up the real copy. The correct release that follows
             // leaves the interior pointer as the only fault in this case.
             jni->ReleaseStringUTFChars(s, p + 1);
             jni->ReleaseStringUTFChars(s, p);
         },
         "not an outstanding"},
        {"wrong string",
         [](Env& env, JNIEnv* jni) {
             // Both strings hold the same text, so the mismatch can only be found by comparing the
             // references, not the contents.
             jstring s = env.newJavaString(u"abc");
             jstring t = env.newJavaString(u"abc");
             jni->ReleaseStringUTFChars(t, jni->GetStringUTFChars(s, nullptr));
         },
         "but was obtained from"},
        {"never released", [](Env& env, JNIEnv* jni) { jni->GetStringUTFChars(env.newJavaString(u"abc"), nullptr); },
         "never released"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Env env;
        c.act(env, env.jni());
        // Runs before the search below because this is the step that looks for copies still
        // outstanding, which the "never released" case depends on.
        EXPECT_FALSE(env.checkClean());
        EXPECT_TRUE(hasErrorContaining(env, c.expectedError)) << env.describe();
    }

    // A leak is reported once however often checkClean runs.
    Env env;
    const char* p = env.jni()->GetStringUTFChars(env.newJavaString(u"x"), nullptr);
    ASSERT_NE(p, nullptr);
    EXPECT_FALSE(env.checkClean());
    EXPECT_FALSE(env.checkClean());
    EXPECT_EQ(env.errors().size(), 1u);
}

// --- Arrays ----------------------------------------------------------------

TEST(FakeJni, ArrayStorageIsBoundsAndTypeChecked) {
    Env env;
    JNIEnv* jni = env.jni();
    jclass cls = jni->FindClass("java/lang/String");
    jstring init = env.newJavaString(u"init");
    jobjectArray filled = jni->NewObjectArray(3, cls, init);
    ASSERT_NE(filled, nullptr);
    using Strings = std::vector<std::optional<std::u16string>>;
    EXPECT_EQ(env.arrayStrings(filled), (Strings{u"init", u"init", u"init"}));
    // The slots are filled, but their string came from the test helper and not from NewStringUTF,
    // so there are no raw bytes to report.
    EXPECT_EQ(env.arrayRawUtfBytes(filled),
              (std::vector<std::optional<std::string>>{std::nullopt, std::nullopt, std::nullopt}));

    jobjectArray array = jni->NewObjectArray(3, cls, nullptr);
    ASSERT_NE(array, nullptr);
    EXPECT_EQ(env.arrayLength(array), 3u);
    EXPECT_EQ(env.arrayStrings(array), (Strings{std::nullopt, std::nullopt, std::nullopt}));
    jni->SetObjectArrayElement(array, 1, jni->NewString(nullptr, 0));
    jni->SetObjectArrayElement(array, 2, init);
    jni->SetObjectArrayElement(array, 2, nullptr); // storing null clears the slot
    // Slot 0 was not written and slot 2 was cleared, so both are null. Slot 1 holds an empty
    // string, which has to stay distinct from null.
    EXPECT_EQ(env.arrayStrings(array), (Strings{std::nullopt, u"", std::nullopt}));
    EXPECT_TRUE(env.checkClean()) << env.describe();

    struct Bad {
        jsize index;
        bool storeAClass; // instead of a string
        const char* error;
        const char* exception;
    };
    // Indices -1 and 3 lie just outside the valid range 0 to 2. The third case uses a valid index,
    // so that only the type of the value can be wrong.
    for (const Bad& bad : {Bad{-1, false, "out of bounds", "java/lang/ArrayIndexOutOfBoundsException"},
                           Bad{3, false, "out of bounds", "java/lang/ArrayIndexOutOfBoundsException"},
                           Bad{0, true, "not a java/lang/String", "java/lang/ArrayStoreException"}}) {
        SCOPED_TRACE(bad.error);
        Env fresh;
        JNIEnv* f = fresh.jni();
        jobjectArray a = f->NewObjectArray(3, f->FindClass("java/lang/String"), nullptr);
        // The casts give both branches the common type jobject, since jclass and jstring are
        // unrelated to each other as pointer types.
        jobject value = bad.storeAClass ? static_cast<jobject>(f->FindClass("java/lang/String"))
                                        : static_cast<jobject>(fresh.newJavaString(u"v"));
        f->SetObjectArrayElement(a, bad.index, value);
        EXPECT_TRUE(hasErrorContaining(fresh, bad.error)) << fresh.describe();
        EXPECT_EQ(fresh.pendingException(), bad.exception);
        // A refused store leaves the array exactly as it was.
        EXPECT_EQ(fresh.arrayStrings(a), (Strings{std::nullopt, std::nullopt, std::nullopt}));
    }
}

// --- Failure injection -----------------------------------------------------

TEST(FakeJni, InjectedFailuresReturnNullAndLeaveAnExceptionPending) {
    struct Case {
        const char* name;
        std::function<void(Env&)> inject;
        // Runs twice on the same Env, before and after the injection, so it has to leave nothing
        // behind that checkClean would report.
        std::function<bool(Env&, JNIEnv*)> callSucceeds;
        const char* exception;
    };
    const auto findClass = [](Env&, JNIEnv* jni) { return jni->FindClass("java/lang/String") != nullptr; };
    const auto newArray = [](Env&, JNIEnv* jni) {
        jclass cls = jni->FindClass("java/lang/String");
        return jni->NewObjectArray(1, cls, nullptr) != nullptr;
    };
    const auto utfChars = [](Env& env, JNIEnv* jni) {
        jstring s = env.newJavaString(u"abc");
        const char* p = jni->GetStringUTFChars(s, nullptr);
        // Without this release the successful first run would leave a copy outstanding, and the
        // later checkClean would fail.
        if (p != nullptr) jni->ReleaseStringUTFChars(s, p);
        return p != nullptr;
    };
    const auto newStringUtf = [](Env&, JNIEnv* jni) { return jni->NewStringUTF("a") != nullptr; };
    const std::vector<Case> cases = {
        {"FindClass", [](Env& e) { e.failFindClass(true); }, findClass, "java/lang/NoClassDefFoundError"},
        {"NewObjectArray", [](Env& e) { e.failNewObjectArray(true); }, newArray, "java/lang/OutOfMemoryError"},
        {"GetStringUTFChars", [](Env& e) { e.failGetStringUTFChars(true); }, utfChars, "java/lang/OutOfMemoryError"},
        {"NewStringUTF", [](Env& e) { e.failNewStringAfter(0); }, newStringUtf, "java/lang/OutOfMemoryError"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Env env;
        JNIEnv* jni = env.jni();
        // A control run: the same call succeeds before the injection, so the failure afterwards is
        // due to the injection alone.
        ASSERT_TRUE(c.callSucceeds(env, jni));
        EXPECT_FALSE(env.exceptionPending());
        c.inject(env);
        EXPECT_FALSE(c.callSucceeds(env, jni));
        EXPECT_EQ(env.pendingException(), c.exception);
        // Has to come before the deliberate misuse below, which records an error that stays in the
        // Env.
        EXPECT_TRUE(env.checkClean()) << env.describe(); // an injected failure is no fault

        // Carrying on with an exception pending is a fault of the module.
        jni->NewStringUTF("after");
        EXPECT_TRUE(hasErrorContaining(env, "called with " + std::string(c.exception) + " pending")) << env.describe();
        env.clearPendingException();
        EXPECT_FALSE(env.exceptionPending());
    }
}

TEST(FakeJni, FailNewStringAfterCountsBothCreationKinds) {
    Env env;
    JNIEnv* jni = env.jni();
    const jchar unit = 'u';
    // The budget of two is shared: NewStringUTF uses one and NewString the other, so the third
    // creation fails whichever function makes it. Strings made through Env do not draw on it.
    env.failNewStringAfter(2);
    EXPECT_NE(jni->NewStringUTF("first"), nullptr);
    EXPECT_NE(jni->NewString(&unit, 1), nullptr);
    EXPECT_NE(env.newJavaString(u"test strings are not counted"), nullptr);
    EXPECT_EQ(jni->NewString(&unit, 1), nullptr);
    EXPECT_EQ(env.pendingException(), "java/lang/OutOfMemoryError");
    // Cleared before the next JNI call, because a call made with an exception pending is itself a
    // fault and would spoil the final checkClean.
    env.clearPendingException();
    // The limit is not a single shot. Once it is used up, creations keep failing until it is
    // lifted with nullopt.
    EXPECT_EQ(jni->NewStringUTF("still failing"), nullptr);
    env.clearPendingException();
    env.failNewStringAfter(std::nullopt);
    EXPECT_NE(jni->NewStringUTF("works again"), nullptr);
    EXPECT_FALSE(env.exceptionPending());
    EXPECT_TRUE(env.checkClean()) << env.describe();
}

TEST(FakeJni, FailGetStringUTFCharsAfterLetsTheFirstCopiesThrough) {
    Env env;
    JNIEnv* jni = env.jni();
    jstring s = env.newJavaString(u"abc");
    env.failGetStringUTFCharsAfter(1);
    const char* first = jni->GetStringUTFChars(s, nullptr);
    ASSERT_NE(first, nullptr);
    jni->ReleaseStringUTFChars(s, first);
    EXPECT_EQ(jni->GetStringUTFChars(s, nullptr), nullptr);
    EXPECT_EQ(env.pendingException(), "java/lang/OutOfMemoryError");
    env.clearPendingException();
    EXPECT_EQ(jni->GetStringUTFChars(s, nullptr), nullptr) << "every later copy fails too";
    env.clearPendingException();
    env.failGetStringUTFCharsAfter(std::nullopt);
    const char* again = jni->GetStringUTFChars(s, nullptr);
    ASSERT_NE(again, nullptr);
    jni->ReleaseStringUTFChars(s, again);
    // One success, two failures and one success again: failed calls count as well.
    EXPECT_EQ(env.calls("GetStringUTFChars"), 4u);
    EXPECT_TRUE(env.checkClean()) << env.describe();
}

// --- Unexpected JNI functions ----------------------------------------------

TEST(FakeJniDeathTest, EveryOtherEntryAbortsNamingItself) {
    struct Case {
        const char* name;
        // Null arguments are fine in these calls, since the entry aborts before it would use them.
        // Going through e->functions reaches the named slot directly, without the C++ wrapper.
        void (*call)(JNIEnv*);
    };
    const Case cases[] = {
        {"GetVersion", [](JNIEnv* e) { e->functions->GetVersion(e); }},
        {"CallStaticVoidMethod", [](JNIEnv* e) { e->functions->CallStaticVoidMethod(e, nullptr, nullptr); }},
        // The C++ wrapper of a variadic entry goes through its V variant.
        {"CallStaticVoidMethodV", [](JNIEnv* e) { e->CallStaticVoidMethod(nullptr, nullptr); }},
        {"ExceptionCheck", [](JNIEnv* e) { e->ExceptionCheck(); }},
        {"NewGlobalRef", [](JNIEnv* e) { e->NewGlobalRef(nullptr); }},
        {"GetObjectArrayElement", [](JNIEnv* e) { e->GetObjectArrayElement(nullptr, 0); }},
        {"GetStringUTFLength", [](JNIEnv* e) { e->GetStringUTFLength(nullptr); }},
        {"GetStringChars", [](JNIEnv* e) { e->GetStringChars(nullptr, nullptr); }},
        {"GetModule", [](JNIEnv* e) { e->GetModule(nullptr); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Env env;
        // The call dies in a child process, so the loop goes on here. The pattern is a regular
        // expression, hence the escaped parenthesis. It also closes the name: an abort in
        // CallStaticVoidMethodV cannot pass for CallStaticVoidMethod.
        EXPECT_DEATH(c.call(env.jni()), std::string("fake JNIEnv: unexpected call to ") + c.name + " \\(");
    }
}

TEST(FakeJni, EveryFunctionSlotIsFilled) {
    Env env;
    constexpr std::size_t kSlots = sizeof(JNINativeInterface_) / sizeof(void*);
    void* slots[kSlots];
    // The table's members have many different function pointer types, so it is copied bytewise
    // into one array of pointers that a loop can check. This relies on each member being the size
    // of a void*.
    std::memcpy(slots, env.jni()->functions, sizeof slots);
    for (std::size_t i = 4; i < kSlots; ++i) { // 0..3 are the reserved pointers
        EXPECT_NE(slots[i], nullptr) << "slot " << i;
    }
}

// --- Concurrency (meaningful under TSan; also corrupts the registry without
// --- the lock) ----------------------------------------------------------------

TEST(FakeJni, OneEnvIsSafeToShareBetweenThreads) {
    Env env;
    constexpr int kThreads = 4;
    constexpr int kRounds = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // env is captured by reference because sharing it is the point of the test, and t by value
        // because the loop changes it while threads are running.
        threads.emplace_back([&env, t] {
            JNIEnv* jni = env.jni();
            for (int i = 0; i < kRounds; ++i) {
                // Thread and round make each text unique, so a string mixed up between threads
                // shows as a mismatch. The trailing two bytes are the same in standard and
                // modified UTF-8, so the text must come back byte for byte.
                const std::string text = std::to_string(t) + "/" + std::to_string(i) + "\xC3\xA9";
                jstring s = jni->NewStringUTF(text.c_str());
                const char* p = jni->GetStringUTFChars(s, nullptr);
                EXPECT_EQ(std::string(p), text);
                jni->ReleaseStringUTFChars(s, p);
                jclass cls = jni->FindClass("java/lang/String");
                jobjectArray a = jni->NewObjectArray(1, cls, nullptr);
                jni->SetObjectArrayElement(a, 0, s);
                EXPECT_EQ(env.arrayRawUtfBytes(a).at(0), std::optional<std::string>(text));
                // The round deletes the three references it created, which gives the expected
                // totals: none live at the end, and 3 * 4 * 300 = 3600 deletes.
                jni->DeleteLocalRef(s);
                jni->DeleteLocalRef(cls);
                jni->DeleteLocalRef(a);
            }
        });
    }
    // The totals below are only final once every thread has finished, and env must outlive the
    // threads that use it.
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(env.liveLocalRefs(), 0u);
    EXPECT_EQ(env.calls("NewStringUTF"), std::size_t{kThreads * kRounds});
    EXPECT_EQ(env.calls("DeleteLocalRef"), std::size_t{3 * kThreads * kRounds});
    EXPECT_TRUE(env.checkClean()) << env.describe();
}

} // namespace
