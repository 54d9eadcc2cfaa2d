// Text crossing the JNI boundary: the strict UTF-8 conversion towards Java,
// the machine-text rule and its way back, and the UTF-16 to UTF-8 conversion
// of text coming from Java.
#include <gtest/gtest.h>

#include <string>

#include "bridge/codec.h"
#include "bridge/text.h"
#include "fake_jni.h"
#include "module_codec.h"
#include "platform/secure_wipe.h"

namespace {

using quorvel::utf8ToUtf16;

// One row of the strict conversion's table. The input is a std::string, so a zero byte inside it
// counts as text; rows marked invalid leave the units empty, and the tests do not compare them.
struct Utf8Case {
    const char* name;
    std::string bytes;
    bool valid;
    std::u16string units; // when valid
};

// Takes ints because a braced list of char would reject values such as 0xC3 where char is signed.
// Appending one byte at a time also keeps zero bytes, at which a plain literal turned into a
// string would be cut short.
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

// Checks the verdict for each row, and the units only where both the row and the conversion say
// the text is valid. What a refused text leaves in the output is not pinned down here.
TEST(Utf8ToUtf16, FollowsTheTableOfWellFormedSequences) {
    for (const auto& c : kUtf8Cases) {
        // Starting from a non-empty output shows that a successful conversion replaces the old
        // content: for the empty row the result must be empty, not "stale".
        std::u16string out = u"stale";
        const bool ok = utf8ToUtf16(c.bytes, out);
        EXPECT_EQ(ok, c.valid) << c.name;
        if (c.valid && ok) {
            EXPECT_EQ(out, c.units) << c.name;
        }
    }
}

TEST(Utf8ToUtf16, AsciiBlocksMeetOtherBytesAnywhere) {
    // The ASCII fast path works in pieces of 16, 8 and 4 bytes, the last one
    // of a run overlapping the one before: every length around those, with a
    // two-byte character, an invalid byte or nothing at every position.
    for (size_t length = 0; length <= 48; ++length) {
        // The position runs up to and including the length, so the inserted bytes also land after
        // the last ASCII character; for length 0 that is the only place there is.
        for (size_t at = 0; at <= length; ++at) {
            std::string ascii(length, 'a');
            // Since 7 and 90 share no factor, the up to 48 characters of one text all differ, so a
            // block copied twice or to the wrong place shows up. The values run from '!' (33) to
            // at most 'z' (122) and stay ASCII: k = 13 gives 91 % 90 = 1, which is the double
            // quote.
            for (size_t k = 0; k < length; ++k)
                ascii[k] = static_cast<char>('!' + (k * 7) % 90);
            // Widening char by char is right only because these characters are all below 0x80; a
            // negative char would turn into a unit near 0xFFFF.
            std::u16string expected(ascii.begin(), ascii.end());
            // One output serves both successful conversions below, so the second result must
            // replace the first rather than follow it.
            std::u16string out;
            ASSERT_TRUE(utf8ToUtf16(ascii, out)) << length;
            ASSERT_EQ(out, expected) << length;

            std::string text = ascii;
            text.insert(at, B({0xC3, 0xA9}));
            // The same index serves bytes and units because what precedes it is ASCII, one unit
            // per byte. The two bytes C3 A9 become a single unit, so the text grows by two and the
            // expected string by one.
            expected.insert(at, 1, u'\u00E9');
            ASSERT_TRUE(utf8ToUtf16(text, out)) << length << " at " << at;
            ASSERT_EQ(out, expected) << length << " at " << at;

            // Going back to the pure ASCII text makes the lone 0x80 the only fault. A continuation
            // byte with no lead before it is ill-formed at any position, so each of these texts
            // must be refused.
            text = ascii;
            text.insert(at, B({0x80}));
            ASSERT_FALSE(utf8ToUtf16(text, out)) << length << " at " << at;
        }
    }
}

// Callers of the pointer form can size their buffer from the byte count alone. ASCII meets that
// bound exactly, one unit per byte, while longer sequences stay below it: the four bytes of the
// emoji give two units.
TEST(Utf8ToUtf16, RawFormNeverWritesMoreUnitsThanBytes) {
    for (const auto& c : kUtf8Cases) {
        // The extra last unit is a guard: it lies just past the permitted room, and a changed '#'
        // there reveals a write beyond the byte count.
        std::u16string buf(c.bytes.size() + 1, u'#');
        const size_t n = utf8ToUtf16(c.bytes.data(), c.bytes.size(), buf.data());
        // The invalid marker is not a length, so the bound on the count is checked only for texts
        // that were converted.
        if (n != quorvel::kUtf8Invalid) {
            EXPECT_LE(n, c.bytes.size()) << c.name;
        }
        // Checked for refused texts too, since a conversion that fails halfway must not have run
        // past its room either.
        EXPECT_EQ(buf.back(), u'#') << c.name;
    }
}

// Display text as the status line, an outcome or a friend entry gets it.
jstring display(fakejni::Env& env, std::string_view text) {
    // Releasing the owner leaves the local reference alive, so the tests can inspect the bare
    // jstring after this helper returns; the owner's destructor would otherwise have dropped it.
    return quorvel::toJavaString(env.jni(), text, quorvel::TextPolicy::Display).release();
}

TEST(ToJavaString, EmptyValidAndInvalidTexts) {
    fakejni::Env env;
    jstring empty = display(env, "");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(env.string(empty), u"");

    jstring plain = display(env, "Connected to Discord");
    EXPECT_EQ(env.string(plain), u"Connected to Discord");
    // The origin shows that the string was made from UTF-16 units. NewStringUTF would read its
    // argument as modified UTF-8, in which an emoji is encoded differently from standard UTF-8.
    EXPECT_EQ(env.origin(plain), fakejni::StringOrigin::NewString);

    jstring emoji = display(env, B({'A', 0xF0, 0x9F, 0x98, 0x80}));
    EXPECT_EQ(env.string(emoji), u"A\U0001F600");

    jstring nul = display(env, std::string("a\0b", 3));
    // The length is checked because a conversion that took the zero byte for a terminator would
    // give just "a".
    EXPECT_EQ(env.string(nul).size(), 3u);

    // Long texts take the heap path; one bad byte anywhere replaces all of it.
    std::string longText(5000, 'x');
    EXPECT_EQ(env.string(display(env, longText)), std::u16string(5000, u'x'));
    longText[4321] = '\xFF';
    EXPECT_EQ(env.utf8(display(env, longText)), "[invalid Unicode]");
    // C0 80 is how modified UTF-8 writes U+0000, but standard UTF-8 forbids it as overlong, so the
    // display rule must replace it instead of showing a zero character.
    EXPECT_EQ(env.utf8(display(env, B({0xC0, 0x80}))), "[invalid Unicode]");
    EXPECT_TRUE(env.checkClean()) << env.describe();
}

// The status line is handed out from a form converted when it was set: the
// very string that converting the text at each read gave. Also when one text
// replaces a longer one, and for texts it cannot hold.
TEST(ReadyDisplayText, GivesTheStringOfTheTextItself) {
    constexpr size_t kBytes = 40;
    struct Case {
        const char* name;
        std::string text;
        std::string shown; // the text the string must hold
    };
    // The order of the rows matters, because one object takes them in turn. The 40-byte text is
    // followed by the 17-character replacement and then by "ok", so units left over from a longer
    // text would appear in a later result.
    const Case cases[] = {
        {"a status line", "Connected to Discord", "Connected to Discord"},
        {"empty", "", ""},
        {"two, three and four bytes", B({0xC3, 0xA9, 0xE4, 0xB8, 0x96, 0xF0, 0x9F, 0x98, 0x80}),
         B({0xC3, 0xA9, 0xE4, 0xB8, 0x96, 0xF0, 0x9F, 0x98, 0x80})},
        {"zero byte", std::string("a\0b", 3), std::string("a\0b", 3)},
        {"invalid byte", "bad \xFF", "[invalid Unicode]"},
        {"cut sequence", B({'x', 0xE2, 0x82}), "[invalid Unicode]"},
        {"as long as it holds", std::string(kBytes, 'y'), std::string(kBytes, 'y')},
        {"longer than it holds", std::string(kBytes + 1, 'z'), "[invalid Unicode]"},
        {"short after long", "ok", "ok"},
    };
    fakejni::Env env;
    // The starting text is overwritten by the first row before anything is read, so each check
    // below concerns an assigned text.
    quorvel::ReadyDisplayText<kBytes> ready("Not signed in to Discord");
    for (const Case& c : cases) {
        ready.assign(c.text);
        jstring made = quorvel::toJavaString(env.jni(), ready.units()).release();
        ASSERT_NE(made, nullptr) << c.name;
        EXPECT_EQ(env.utf8(made), c.shown) << c.name;
        // Above the capacity the two ways differ on purpose: 41 bytes of 'z' give the replacement
        // here, whereas converting the text directly would give the 41 letters. The comparison
        // therefore stops at the capacity.
        if (c.text.size() <= kBytes) {
            EXPECT_EQ(env.string(made), env.string(display(env, c.text))) << c.name;
        }
    }
    EXPECT_TRUE(env.checkClean()) << env.describe();
}

// The returned object owns one local reference and drops it on destruction. The counts are taken
// relative to the start, so references the environment may already hold do not matter.
TEST(ToJavaString, OwnsItsLocalReference) {
    fakejni::Env env;
    const size_t before = env.liveLocalRefs();
    {
        const auto kept = quorvel::toJavaString(env.jni(), "kept", quorvel::TextPolicy::Display);
        EXPECT_EQ(env.liveLocalRefs(), before + 1);
        EXPECT_TRUE(env.isLiveLocalRef(kept.get()));
    }
    EXPECT_EQ(env.liveLocalRefs(), before) << "dropped with its owner";
    // Without a JNI environment no string can be made, and the result is an owner holding null.
    EXPECT_EQ(quorvel::toJavaString(nullptr, "x", quorvel::TextPolicy::Machine).get(), nullptr);
    EXPECT_TRUE(env.checkClean()) << env.describe();
}

// When the VM cannot create the string, the caller gets null and the exception is still pending,
// so it can travel on to Java. Both policies must behave alike.
TEST(ToJavaString, PassesOnTheVmsFailure) {
    for (const auto policy : {quorvel::TextPolicy::Display, quorvel::TextPolicy::Machine}) {
        fakejni::Env env;
        // With a count of zero, the very next string creation is the one that fails.
        env.failNewStringAfter(0);
        EXPECT_EQ(quorvel::toJavaString(env.jni(), "text", policy).get(), nullptr);
        EXPECT_TRUE(env.exceptionPending());
        env.clearPendingException();
    }
}

// There is no validity flag as in the strict table, because the machine rule gives units for any
// byte string.
struct MachineCase {
    const char* name;
    std::string bytes;
    std::u16string units;
};

std::u16string U(std::initializer_list<char16_t> units) {
    return std::u16string(units);
}

// Machine text: well-formed sequences exactly, each other byte as U+DC00 + byte.
const MachineCase kMachineCases[] = {
    {"empty", "", u""},
    {"ascii token", "aGVsbG8td29ybGQtdG9rZW4", u"aGVsbG8td29ybGQtdG9rZW4"},
    {"zero bytes kept", std::string("\0abc\0", 5), std::u16string(u"\0abc\0", 5)},
    {"four-byte sequence", "tok:" + B({0xF0, 0x9F, 0x98, 0x80}) + ":end", u"tok:\U0001F600:end"},
    {"two and three bytes", B({0xC3, 0xA9, 0xE2, 0x82, 0xAC}), u"\u00E9\u20AC"},
    {"lone 80", B({0x80}), U({0xDC80})},
    {"FF FE", "bad" + B({0xFF, 0xFE}) + "secret", u"bad" + U({0xDCFF, 0xDCFE}) + u"secret"},
    {"C0 80 is two bytes", B({0xC0, 0x80}), U({0xDCC0, 0xDC80})},
    {"encoded surrogate", B({0xED, 0xA0, 0x80}), U({0xDCED, 0xDCA0, 0xDC80})},
    {"escape-shaped bytes", B({0xED, 0xB2, 0x80}), U({0xDCED, 0xDCB2, 0xDC80})},
    {"truncated emoji at end", "x" + B({0xF0, 0x9F, 0x98}), u"x" + U({0xDCF0, 0xDC9F, 0xDC98})},
    {"bad continuation then ascii", B({0xE2, 0x82, 0x41}), U({0xDCE2, 0xDC82, u'A'})},
    {"emoji after a bad byte", B({0xFF, 0xF0, 0x9F, 0x98, 0x80}), U({0xDCFF, 0xD83D, 0xDE00})},
    {"above U+10FFFF", B({0xF4, 0x90, 0x80, 0x80}), U({0xDCF4, 0xDC90, 0xDC80, 0xDC80})},
    // ASCII texts of whole and partial 16-byte blocks (the last block of a
    // text overlaps the one before it), and a byte that is not ASCII in each
    // position a block test may miss: first, last, only in the overlap.
    {"ascii, one block", "0123456789abcdef", u"0123456789abcdef"},
    {"ascii, one block and a byte", "0123456789abcdefg", u"0123456789abcdefg"},
    {"ascii, two blocks", "0123456789abcdef0123456789ABCDEF", u"0123456789abcdef0123456789ABCDEF"},
    {"ascii join secret", "join-00-7f3a9c1e5b2d4068a1c3e5f7092b4d6e", u"join-00-7f3a9c1e5b2d4068a1c3e5f7092b4d6e"},
    {"FF first of 20", B({0xFF}) + "0123456789abcdefghi", U({0xDCFF}) + u"0123456789abcdefghi"},
    {"FF last of 20", "0123456789abcdefghi" + B({0xFF}), u"0123456789abcdefghi" + U({0xDCFF})},
    {"e-acute across the second block of 33", "0123456789abcdef0123456789abcd" + B({0xC3, 0xA9}) + "!",
     u"0123456789abcdef0123456789abcd\u00E9!"},
    {"lone 80 past two blocks of 40", "0123456789abcdef0123456789abcdef0123456" + B({0x80}),
     u"0123456789abcdef0123456789abcdef0123456" + U({0xDC80})},
};

// Runs each row twice: through the bare conversion into a guarded buffer, then through the Java
// string. Bytes that are not part of a whole sequence are escaped one by one, so E2 82 41 gives
// DCE2, DC82 and 'A': three bytes, three units.
TEST(MachineText, WellFormedExactlyAndEveryOtherByteEscaped) {
    fakejni::Env env;
    for (const auto& c : kMachineCases) {
        std::u16string raw(c.bytes.size() + 1, u'#');
        EXPECT_EQ(quorvel::machineTextToUtf16(c.bytes.data(), c.bytes.size(), raw.data()), c.units.size()) << c.name;
        EXPECT_EQ(raw.back(), u'#') << c.name << ": at most one unit per byte";
        jstring s = quorvel::toJavaString(env.jni(), c.bytes, quorvel::TextPolicy::Machine).release();
        ASSERT_NE(s, nullptr) << c.name;
        EXPECT_EQ(env.string(s), c.units) << c.name;
        // Only the empty text is expected to come from NewStringUTF; for it the modified and the
        // standard encoding cannot differ. Anything longer must be made from units.
        EXPECT_EQ(env.origin(s),
                  c.bytes.empty() ? fakejni::StringOrigin::NewStringUTF : fakejni::StringOrigin::NewString)
            << c.name;
    }
    EXPECT_TRUE(env.checkClean()) << env.describe();
}

// The way back: the Java string read as nativeInit reads the saved token
// (TextPolicy::Machine) must give the very bytes.
std::string roundTrip(fakejni::Env& env, const std::string& bytes) {
    // The owner stays in scope until the text has been read back, so the reference is still live
    // during the second call. When it goes, no local references pile up over the many thousands of
    // round trips.
    const auto s = quorvel::toJavaString(env.jni(), bytes, quorvel::TextPolicy::Machine);
    return quorvel::fromJavaString(env.jni(), s.get(), quorvel::TextPolicy::Machine);
}

TEST(MachineText, RoundTripsEveryTextOfUpToTwoBytesAndLongerSamples) {
    fakejni::Env env;
    for (const auto& c : kMachineCases)
        EXPECT_EQ(roundTrip(env, c.bytes), c.bytes) << c.name;
    std::string text;
    // The first 256 values are the one-byte texts and the following 65536 the two-byte ones, high
    // byte first. For example v = 0xC4A9 less 0x100 is 0xC3A9, which gives the bytes C3 A9, a
    // whole sequence.
    for (uint32_t v = 0; v < 0x10000 + 0x100; ++v) {
        if (v < 0x100) {
            text.assign(1, static_cast<char>(v));
        } else {
            // Assigning a braced list sets the length to two even when one or both bytes are zero.
            text = {static_cast<char>((v - 0x100) >> 8), static_cast<char>((v - 0x100) & 0xFF)};
        }
        ASSERT_EQ(roundTrip(env, text), text) << testing::PrintToString(text);
    }
    // Longer texts over a byte alphabet that makes every kind of sequence,
    // whole and broken, likely: a fixed-seed linear congruential walk. Some
    // are longer than one chunk of the reading (256 units).
    constexpr unsigned char kAlphabet[] = {0x00, 'a',  0x7F, 0x80, 0x9F, 0xA0, 0xB2, 0xB3, 0xBF, 0xC0,
                                           0xC2, 0xDF, 0xE0, 0xED, 0xEF, 0xF0, 0xF4, 0x90, 0x8F, 0xFF};
    // Unsigned 32-bit arithmetic wraps by definition, so the walk and its texts are the same on
    // each run and a failure can be repeated.
    uint32_t state = 12345;
    for (size_t n = 0; n < 20000; ++n) {
        text.clear();
        // Every hundredth text is long, from 250 to 850 bytes in steps of 100; the others have 3
        // to 16 bytes, enough for several short sequences to meet or be cut off.
        const size_t length = n % 100 == 0 ? 250 + n % 700 : 3 + n % 14;
        for (size_t k = 0; k < length; ++k) {
            state = state * 1103515245u + 12345u;
            // The index comes from the upper half of the state, because the low bits of such a
            // generator repeat after very few steps.
            text.push_back(static_cast<char>(kAlphabet[(state >> 16) % sizeof kAlphabet]));
        }
        ASSERT_EQ(roundTrip(env, text), text) << testing::PrintToString(text);
    }
    EXPECT_TRUE(env.checkClean()) << env.describe();
}

// One Java string with the bytes expected under each policy. The two differ only in rows holding a
// lone unit from U+DC80 to U+DCFF.
struct FromJavaCase {
    const char* name;
    std::u16string java;
    std::string display; // TextPolicy::Display
    std::string machine; // TextPolicy::Machine
};

// Bare code units again, for the surrogates a literal cannot hold.
std::u16string J(std::initializer_list<char16_t> units) {
    return std::u16string(units);
}

// Java text reaches the SDK as well-formed UTF-8: U+0000 as the zero byte, a
// pair as its four-byte sequence, a lone surrogate as U+FFFD (EF BF BD); in a
// machine text a lone U+DC80..U+DCFF is the byte it stands for.
const std::string kFffd = B({0xEF, 0xBF, 0xBD});
// Must stay below kFffd, which its rows copy: objects like these are initialised in order of
// definition. A pair is recognised before an escape, so D800 DC80 is the character U+10080, bytes
// F0 90 82 80, although DC80 alone would be an escape. In D83D D83D DE00 the first unit has no
// partner and becomes U+FFFD, and the other two form the emoji.
const FromJavaCase kFromJavaCases[] = {
    {"ascii", u"hello", "hello", "hello"},
    {"U+0000 is the zero byte", std::u16string(u"a\0b", 3), std::string("a\0b", 3), std::string("a\0b", 3)},
    {"only U+0000", std::u16string(1, u'\0'), std::string(1, '\0'), std::string(1, '\0')},
    {"U+007F", u"\u007F", B({0x7F}), B({0x7F})},
    {"U+0080", u"\u0080", B({0xC2, 0x80}), B({0xC2, 0x80})},
    {"e acute", u"\u00E9", B({0xC3, 0xA9}), B({0xC3, 0xA9})},
    {"U+07FF", u"\u07FF", B({0xDF, 0xBF}), B({0xDF, 0xBF})},
    {"U+0800", u"\u0800", B({0xE0, 0xA0, 0x80}), B({0xE0, 0xA0, 0x80})},
    {"U+D7FF is no surrogate", u"\uD7FF", B({0xED, 0x9F, 0xBF}), B({0xED, 0x9F, 0xBF})},
    {"U+E000 is no surrogate", u"\uE000", B({0xEE, 0x80, 0x80}), B({0xEE, 0x80, 0x80})},
    {"U+FFFD itself", u"\uFFFD", kFffd, kFffd},
    {"U+FFFF", u"\uFFFF", B({0xEF, 0xBF, 0xBF}), B({0xEF, 0xBF, 0xBF})},
    {"emoji pair", u"\U0001F600", B({0xF0, 0x9F, 0x98, 0x80}), B({0xF0, 0x9F, 0x98, 0x80})},
    {"U+10000", u"\U00010000", B({0xF0, 0x90, 0x80, 0x80}), B({0xF0, 0x90, 0x80, 0x80})},
    {"U+10FFFF", u"\U0010FFFF", B({0xF4, 0x8F, 0xBF, 0xBF}), B({0xF4, 0x8F, 0xBF, 0xBF})},
    {"two pairs", u"\U0001F600x\U0001F44D", B({0xF0, 0x9F, 0x98, 0x80, 'x', 0xF0, 0x9F, 0x91, 0x8D}),
     B({0xF0, 0x9F, 0x98, 0x80, 'x', 0xF0, 0x9F, 0x91, 0x8D})},
    {"pair with a low unit of the escapes' range", J({0xD800, 0xDC80}), B({0xF0, 0x90, 0x82, 0x80}),
     B({0xF0, 0x90, 0x82, 0x80})},
    {"lone high", J({0xD83D}), kFffd, kFffd},
    {"lone low", J({0xDE00}), kFffd, kFffd},
    {"high last", J({'a', 'b', 0xD83D}), "ab" + kFffd, "ab" + kFffd},
    {"low then high", J({0xDE00, 0xD83D}), kFffd + kFffd, kFffd + kFffd},
    {"high high low", J({0xD83D, 0xD83D, 0xDE00}), kFffd + B({0xF0, 0x9F, 0x98, 0x80}),
     kFffd + B({0xF0, 0x9F, 0x98, 0x80})},
    {"U+0000 between surrogates", J({0xD83D, 0x0000, 0xDE00}), kFffd + std::string(1, '\0') + kFffd,
     kFffd + std::string(1, '\0') + kFffd},
    {"escape U+DC80", J({0xDC80}), kFffd, B({0x80})},
    {"escape U+DCFF", J({0xDCFF}), kFffd, B({0xFF})},
    {"escapes' neighbour U+DC7F", J({0xDC7F}), kFffd, kFffd},
    {"escapes' neighbour U+DD00", J({0xDD00}), kFffd, kFffd},
    {"escapes amid text", J({'b', 'a', 'd', 0xDCFF, 0xDCFE, 'x'}), "bad" + kFffd + kFffd + "x",
     B({'b', 'a', 'd', 0xFF, 0xFE, 'x'})},
    {"escapes of C0 80 stay those bytes", J({'a', 'b', 0xDCC0, 0xDC80, 'c', 'd'}), "ab" + kFffd + kFffd + "cd",
     B({'a', 'b', 0xC0, 0x80, 'c', 'd'})},
    {"escape after a lone high", J({0xD83D, 'x', 0xDC80}), kFffd + "x" + kFffd, kFffd + "x" + B({0x80})},
};

TEST(FromJavaString, WellFormedUtf8ByPolicy) {
    fakejni::Env env;
    for (const auto& c : kFromJavaCases) {
        jstring s = env.newJavaString(c.java);
        EXPECT_EQ(quorvel::fromJavaString(env.jni(), s, quorvel::TextPolicy::Display), c.display) << c.name;
        EXPECT_EQ(quorvel::fromJavaString(env.jni(), s, quorvel::TextPolicy::Machine), c.machine) << c.name;
        // The codec alone, into exactly the room it asks for.
        std::string room(3 * c.java.size() + 1, '#');
        // The bare codec knows no escapes, so its output is compared with the display form. Three
        // bytes per unit is enough room: a single unit needs at most three, and a pair takes four
        // bytes for two units.
        const size_t n = quorvel::utf16ToUtf8(c.java.data(), c.java.size(), room.data());
        EXPECT_EQ(room.substr(0, n), c.display) << c.name;
        EXPECT_EQ(room.back(), '#') << c.name << ": at most three bytes per unit";
    }
    // GetStringUTFChars returns modified UTF-8, with U+0000 as C0 80 and each half of a pair
    // encoded separately, so reading through it could not give the bytes expected above.
    EXPECT_EQ(env.calls("GetStringUTFChars"), 0u);
    EXPECT_TRUE(env.checkClean()) << env.describe();
}

// Long strings are read in chunks: a pair, a lone surrogate or an escape at
// every place around the chunk boundaries comes out as in a short string.
TEST(FromJavaString, ChunkBoundariesCutNoCharacter) {
    fakejni::Env env;
    // One insert of each kind that matters at a boundary: two units that belong together, a high
    // surrogate that must not wait for a partner, an escape whose meaning depends on the policy,
    // and an ordinary two-byte character.
    const struct {
        const char* name;
        std::u16string units;
        std::string display, machine;
    } inserts[] = {
        {"pair", u"\U0001F600", B({0xF0, 0x9F, 0x98, 0x80}), B({0xF0, 0x9F, 0x98, 0x80})},
        {"lone high", J({0xD83D}), kFffd, kFffd},
        {"escape", J({0xDCE9}), kFffd, B({0xE9})},
        {"e acute", u"\u00E9", B({0xC3, 0xA9}), B({0xC3, 0xA9})},
    };
    // Lengths just below, at and just above one and two chunks of 256 units. The smallest is 255,
    // so length - 2 below cannot wrap around.
    for (const size_t length : {255u, 256u, 257u, 511u, 512u, 513u, 1000u}) {
        for (const auto& insert : inserts) {
            // A pair at 255 has its halves in units 255 and 256, on either side of the first
            // boundary. With length 513, length - 2 is 511 and the pair straddles the second
            // boundary in the same way.
            for (const size_t at : {size_t{0}, size_t{254}, size_t{255}, size_t{256}, length - 2, length - 1}) {
                // Skips places where the insert would not fit, such as a pair at length - 1, or
                // position 256 in a string of 255 units.
                if (at + insert.units.size() > length) continue;
                // The filler is shortened by the insert, so the finished Java string has exactly
                // the length under test.
                std::u16string java(length - insert.units.size(), u'a');
                java.insert(at, insert.units);
                std::string display(length - insert.units.size(), 'a');
                std::string machine = display;
                // The unit index is also the byte index here, since the filler before it takes one
                // byte per unit. After the insert the two drift apart, as the pair adds four bytes
                // for two units.
                display.insert(at, insert.display);
                machine.insert(at, insert.machine);
                jstring s = env.newJavaString(java);
                ASSERT_EQ(quorvel::fromJavaString(env.jni(), s, quorvel::TextPolicy::Display), display)
                    << insert.name << " at " << at << " of " << length;
                ASSERT_EQ(quorvel::fromJavaString(env.jni(), s, quorvel::TextPolicy::Machine), machine)
                    << insert.name << " at " << at << " of " << length;
            }
        }
    }
    EXPECT_TRUE(env.checkClean()) << env.describe();
}

// A missing environment, a missing string, or both give empty text under either policy, so callers
// need not check for null first.
TEST(FromJavaString, NullsAndEmptyGiveEmptyText) {
    fakejni::Env env;
    for (const auto policy : {quorvel::TextPolicy::Display, quorvel::TextPolicy::Machine}) {
        EXPECT_EQ(quorvel::fromJavaString(nullptr, nullptr, policy), "");
        EXPECT_EQ(quorvel::fromJavaString(env.jni(), nullptr, policy), "");
        EXPECT_EQ(quorvel::fromJavaString(nullptr, env.newJavaString(u"abc"), policy), "");
        EXPECT_EQ(quorvel::fromJavaString(env.jni(), env.newJavaString(u""), policy), "");
    }
    // The only string with content is passed without an environment, so the count covers both
    // policies and shows that the empty string is settled without copying units.
    EXPECT_EQ(env.calls("GetStringRegion"), 0u) << "an empty string needs no copy";
    EXPECT_TRUE(env.checkClean()) << env.describe();
}

// The comparison covers length as well as content: a wipe that cleared or shortened the string
// would fail, just like one that left a 'k' behind.
TEST(SecureWipe, ZeroesEveryByteAndKeepsTheLength) {
    std::string secret(64, 'k');
    quorvel::secureWipe(secret);
    EXPECT_EQ(secret, std::string(64, '\0'));
    std::string empty;
    // An empty string has no bytes to overwrite and must simply stay empty.
    quorvel::secureWipe(empty);
    EXPECT_TRUE(empty.empty());
}

} // namespace
