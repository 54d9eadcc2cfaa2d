#include "reference_utf8.h"

#include <array>
#include <cstddef>

namespace quorvel::reference {
namespace {

// One row per line of the Unicode Standard's table of well-formed UTF-8 byte
// sequences: the code points the row encodes, the lead bytes, the range the
// second byte must fall in, and the sequence length. Every byte after the
// second is 80..BF. Keeping the table as data makes it checkable line by line
// against the standard.
struct Row {
    uint32_t firstCodePoint;
    uint32_t lastCodePoint;
    unsigned char leadMin;
    unsigned char leadMax;
    unsigned char secondMin;
    unsigned char secondMax;
    size_t length;
};

constexpr std::array<Row, 9> kTable{{
    {0x0000, 0x007F, 0x00, 0x7F, 0x00, 0x00, 1},
    {0x0080, 0x07FF, 0xC2, 0xDF, 0x80, 0xBF, 2},
    {0x0800, 0x0FFF, 0xE0, 0xE0, 0xA0, 0xBF, 3},
    {0x1000, 0xCFFF, 0xE1, 0xEC, 0x80, 0xBF, 3},
    {0xD000, 0xD7FF, 0xED, 0xED, 0x80, 0x9F, 3},
    {0xE000, 0xFFFF, 0xEE, 0xEF, 0x80, 0xBF, 3},
    {0x10000, 0x3FFFF, 0xF0, 0xF0, 0x90, 0xBF, 4},
    {0x40000, 0xFFFFF, 0xF1, 0xF3, 0x80, 0xBF, 4},
    {0x100000, 0x10FFFF, 0xF4, 0xF4, 0x80, 0x8F, 4},
}};

constexpr unsigned char kTrailMin = 0x80;
constexpr unsigned char kTrailMax = 0xBF;

const Row* rowForLead(unsigned char lead) {
    for (const Row& row : kTable) {
        if (lead >= row.leadMin && lead <= row.leadMax) return &row;
    }
    return nullptr;
}

// The payload bits a lead byte carries, by sequence length.
uint32_t leadBits(unsigned char lead, size_t length) {
    switch (length) {
        case 1:
            return lead;
        case 2:
            return lead & 0x1Fu;
        case 3:
            return lead & 0x0Fu;
        default:
            return lead & 0x07u;
    }
}

void appendUtf16(uint32_t codePoint, std::u16string& out) {
    if (codePoint < 0x10000) {
        out.push_back(static_cast<char16_t>(codePoint));
        return;
    }
    const uint32_t offset = codePoint - 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + offset / 0x400));
    out.push_back(static_cast<char16_t>(0xDC00 + offset % 0x400));
}

} // namespace

bool utf8ToUtf16(std::string_view text, std::u16string& out) {
    out.clear();
    size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const Row* row = rowForLead(lead);
        if (row == nullptr) return false;
        if (text.size() - i < row->length) return false; // truncated
        uint32_t codePoint = leadBits(lead, row->length);
        for (size_t k = 1; k < row->length; ++k) {
            const auto byte = static_cast<unsigned char>(text[i + k]);
            const unsigned char min = k == 1 ? row->secondMin : kTrailMin;
            const unsigned char max = k == 1 ? row->secondMax : kTrailMax;
            if (byte < min || byte > max) return false;
            codePoint = codePoint * 64 + (byte & 0x3Fu);
        }
        // Implied by the byte ranges; checked so that a typo in the table
        // cannot go unnoticed.
        if (codePoint < row->firstCodePoint || codePoint > row->lastCodePoint) return false;
        appendUtf16(codePoint, out);
        i += row->length;
    }
    return true;
}

std::optional<uint64_t> userId(std::string_view text) {
    constexpr std::string_view kMaxDigits = "18446744073709551615"; // 2^64-1
    if (text.empty() || text.size() > kMaxDigits.size()) return std::nullopt;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    const size_t firstNonZero = text.find_first_not_of('0');
    if (firstNonZero == std::string_view::npos) return std::nullopt; // the id 0
    const std::string_view digits = text.substr(firstNonZero);
    // Equal-length digit strings order like their values.
    if (digits.size() == kMaxDigits.size() && digits > kMaxDigits) return std::nullopt;
    uint64_t value = 0;
    for (const char c : digits)
        value = value * 10 + static_cast<uint64_t>(c - '0');
    return value;
}

std::string friendEntry(uint64_t id, std::string_view displayName, int32_t status, std::string_view avatarUrl) {
    auto clean = [](std::string_view field) {
        std::string result;
        for (const char c : field)
            result.push_back(c == '\t' || c == '\n' || c == '\r' ? ' ' : c);
        return result;
    };
    return std::to_string(id) + '\t' + clean(displayName) + '\t' + std::to_string(status) + '\t' + clean(avatarUrl);
}

void appendUtf8(uint32_t cp, std::string& out) {
    auto put = [&out](uint32_t byte) { out.push_back(static_cast<char>(byte)); };
    if (cp < 0x80) {
        put(cp);
    } else if (cp < 0x800) {
        put(0xC0 | (cp >> 6));
        put(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        put(0xE0 | (cp >> 12));
        put(0x80 | ((cp >> 6) & 0x3F));
        put(0x80 | (cp & 0x3F));
    } else {
        put(0xF0 | (cp >> 18));
        put(0x80 | ((cp >> 12) & 0x3F));
        put(0x80 | ((cp >> 6) & 0x3F));
        put(0x80 | (cp & 0x3F));
    }
}

} // namespace quorvel::reference
