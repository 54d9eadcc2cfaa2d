// The oracles must be right before they can judge the module: the table-driven
// decoder is checked here against a second, differently built definition of
// well-formed UTF-8 (the bit-pattern decoding with the shortest-form and
// scalar-value rules), over every input of up to three bytes and a wide slice
// of the four-byte ones.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "reference_utf8.h"
#include "user_id_cases.h"

namespace {

using quorvel::reference::friendEntry;
using quorvel::reference::userId;
using quorvel::reference::utf8ToUtf16;

std::string encode(uint32_t cp) {
    std::string s;
    quorvel::reference::appendUtf8(cp, s);
    return s;
}

bool isScalar(uint32_t cp) {
    return cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
}

// Reads the length from the lead byte's bit pattern, gathers the payload,
// then accepts only a scalar value written in its shortest form.
bool bitPatternDecode(const std::string& text, std::u16string& out) {
    out.clear();
    size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        size_t length = 0;
        uint32_t cp = 0;
        if ((lead & 0x80) == 0x00) {
            length = 1;
            cp = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2;
            cp = lead & 0x1Fu;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            cp = lead & 0x0Fu;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            cp = lead & 0x07u;
        } else {
            return false;
        }
        if (i + length > text.size()) return false;
        for (size_t k = 1; k < length; ++k) {
            const auto b = static_cast<unsigned char>(text[i + k]);
            if ((b & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (b & 0x3Fu);
        }
        if (!isScalar(cp) || encode(cp) != text.substr(i, length)) return false;
        if (cp < 0x10000) {
            out.push_back(static_cast<char16_t>(cp));
        } else {
            out.push_back(static_cast<char16_t>(0xD800 | ((cp - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 | (cp & 0x3FF)));
        }
        i += length;
    }
    return true;
}

void expectSameAsBitPattern(const std::string& text) {
    std::u16string expected;
    std::u16string actual;
    const bool valid = bitPatternDecode(text, expected);
    ASSERT_EQ(utf8ToUtf16(text, actual), valid) << testing::PrintToString(text);
    if (valid) {
        ASSERT_EQ(actual, expected) << testing::PrintToString(text);
    }
}

TEST(ReferenceUtf8, AgreesWithBitPatternDefinitionOnAllShortInputs) {
    std::string text;
    for (uint32_t v = 0; v < 0x100; ++v) {
        text.assign(1, static_cast<char>(v));
        expectSameAsBitPattern(text);
    }
    for (uint32_t v = 0; v < 0x10000; ++v) {
        text = {static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)};
        expectSameAsBitPattern(text);
    }
    for (uint32_t v = 0; v < 0x1000000; ++v) {
        text = {static_cast<char>(v >> 16), static_cast<char>((v >> 8) & 0xFF), static_cast<char>(v & 0xFF)};
        expectSameAsBitPattern(text);
    }
}

TEST(ReferenceUtf8, AgreesWithBitPatternDefinitionOnFourByteInputs) {
    // Every lead and second byte; the later bytes at the edges of their classes.
    constexpr std::array<unsigned char, 8> kLater{0x00, 0x41, 0x7F, 0x80, 0x9F, 0xBF, 0xC0, 0xFF};
    std::string text(4, '\0');
    for (uint32_t v = 0; v < 0x10000; ++v) {
        text[0] = static_cast<char>(v >> 8);
        text[1] = static_cast<char>(v & 0xFF);
        for (const unsigned char b2 : kLater) {
            for (const unsigned char b3 : kLater) {
                text[2] = static_cast<char>(b2);
                text[3] = static_cast<char>(b3);
                expectSameAsBitPattern(text);
            }
        }
    }
}

TEST(ReferenceUtf8, RoundTripsEveryScalarValue) {
    std::u16string units;
    for (uint32_t cp = 0; cp <= 0x10FFFF; ++cp) {
        if (!isScalar(cp)) continue;
        ASSERT_TRUE(utf8ToUtf16(encode(cp), units)) << cp;
        std::u16string expected;
        bitPatternDecode(encode(cp), expected);
        ASSERT_EQ(units, expected) << cp;
    }
}

TEST(ReferenceUserId, AcceptsExactlyTheRange) {
    for (const auto& c : quorvel::reference::kUserIdCases)
        EXPECT_EQ(userId(c.text), c.id) << c.name;
}

TEST(ReferenceFriendEntry, JoinsFourFieldsAndBlanksSeparators) {
    EXPECT_EQ(friendEntry(UINT64_MAX, "a\tb\nc\rd", INT32_MIN, "x\ty"),
              "18446744073709551615\ta b c d\t-2147483648\tx y");
    EXPECT_EQ(friendEntry(0, "", 0, ""), "0\t\t0\t");
}

} // namespace
