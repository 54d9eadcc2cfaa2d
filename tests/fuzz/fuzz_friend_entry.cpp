// Friend entries: renderFriendEntry against the reference (the entry's bytes
// with separators blanked, then the reference conversion, or the replacement
// text), the separator rule field by field, and the id and status read back.
//
// Input layout (missing bytes read as zero): 8 bytes id and 4 bytes status,
// little-endian; 1 byte name length (cut to what is left); the name; the rest
// is the avatar address.
#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "reference_utf8.h"
#include "social/social.h"

namespace {

struct Reader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;

    uint64_t littleEndian(size_t bytes) {
        uint64_t value = 0;
        for (size_t k = 0; k < bytes; ++k) {
            const uint64_t byte = at < size ? data[at] : 0;
            value |= byte << (8 * k);
            ++at;
        }
        return value;
    }
    std::string_view take(size_t bytes) {
        const size_t start = std::min(at, size);
        const size_t length = std::min(bytes, size - start);
        at = start + length;
        return {reinterpret_cast<const char*>(data) + start, length};
    }
};

bool isSeparator(char16_t c) {
    return c == u'\t' || c == u'\n' || c == u'\r';
}

// A field as the entry must hold it: its UTF-16, separators as spaces.
std::u16string blanked(std::string_view utf8) {
    std::u16string units;
    QV_FUZZ_CHECK(quorvel::reference::utf8ToUtf16(utf8, units));
    for (char16_t& c : units)
        if (isSeparator(c)) c = u' ';
    return units;
}

std::vector<std::u16string_view> splitOnTabs(std::u16string_view entry) {
    std::vector<std::u16string_view> fields;
    size_t start = 0;
    for (size_t tab; (tab = entry.find(u'\t', start)) != std::u16string_view::npos; start = tab + 1) {
        fields.push_back(entry.substr(start, tab - start));
    }
    fields.push_back(entry.substr(start));
    return fields;
}

std::string ascii(std::u16string_view units) {
    std::string out;
    for (const char16_t c : units) {
        QV_FUZZ_CHECK(c < 0x80);
        out.push_back(static_cast<char>(c));
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in{data, size};
    const uint64_t id = in.littleEndian(8);
    const auto status = static_cast<int32_t>(static_cast<uint32_t>(in.littleEndian(4)));
    const std::string_view name = in.take(static_cast<size_t>(in.littleEndian(1)));
    const std::string_view avatar = in.take(size);

    // Exactly the room it asks for, and a guard after it.
    const size_t room = quorvel::friendEntryCapacity(name.size(), avatar.size());
    std::u16string buffer(room + 1, u'#');
    const size_t n = quorvel::renderFriendEntry(id, name, status, avatar, buffer.data());
    QV_FUZZ_CHECK(n <= room && buffer[room] == u'#');
    const std::u16string_view entry(buffer.data(), n);

    std::u16string expected;
    if (!quorvel::reference::utf8ToUtf16(quorvel::reference::friendEntry(id, name, status, avatar), expected)) {
        QV_FUZZ_CHECK(entry == u"[invalid Unicode]");
        return 0;
    }
    QV_FUZZ_CHECK(entry == expected);
    QV_FUZZ_CHECK(entry.find_first_of(u"\n\r") == std::u16string_view::npos);

    const std::vector<std::u16string_view> fields = splitOnTabs(entry);
    QV_FUZZ_CHECK(fields.size() == 4);
    const std::string idText = ascii(fields[0]);
    if (id == 0) {
        QV_FUZZ_CHECK(idText == "0"); // rendered, though no valid user id
    } else {
        QV_FUZZ_CHECK(quorvel::parseUserId(idText) == id);
    }
    const std::string statusText = ascii(fields[2]);
    int32_t parsedStatus = 0;
    const auto [end, error] = std::from_chars(statusText.data(), statusText.data() + statusText.size(), parsedStatus);
    QV_FUZZ_CHECK(error == std::errc{} && end == statusText.data() + statusText.size() && parsedStatus == status);
    QV_FUZZ_CHECK(fields[1] == blanked(name));
    QV_FUZZ_CHECK(fields[3] == blanked(avatar));
    return 0;
}
