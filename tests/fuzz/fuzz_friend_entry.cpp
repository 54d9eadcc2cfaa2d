// Friend entries: sanitizeField's byte-for-byte rule, and renderFriendEntry
// against the reference, with the id and status read back from the fields.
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

bool isSeparator(char c) {
    return c == '\t' || c == '\n' || c == '\r';
}

void checkSanitized(std::string_view field) {
    const std::string clean = quorvel::sanitizeField(std::string(field));
    QV_FUZZ_CHECK(clean.size() == field.size());
    for (size_t i = 0; i < field.size(); ++i) {
        QV_FUZZ_CHECK(clean[i] == (isSeparator(field[i]) ? ' ' : field[i]));
    }
}

std::vector<std::string_view> splitOnTabs(std::string_view entry) {
    std::vector<std::string_view> fields;
    size_t start = 0;
    for (size_t tab; (tab = entry.find('\t', start)) != std::string_view::npos; start = tab + 1) {
        fields.push_back(entry.substr(start, tab - start));
    }
    fields.push_back(entry.substr(start));
    return fields;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in{data, size};
    const uint64_t id = in.littleEndian(8);
    const auto status = static_cast<int32_t>(static_cast<uint32_t>(in.littleEndian(4)));
    const std::string_view name = in.take(static_cast<size_t>(in.littleEndian(1)));
    const std::string_view avatar = in.take(size);

    checkSanitized(name);
    checkSanitized(avatar);

    const std::string entry = quorvel::renderFriendEntry(id, name, status, avatar);
    QV_FUZZ_CHECK(entry == quorvel::reference::friendEntry(id, name, status, avatar));
    QV_FUZZ_CHECK(entry.find_first_of("\n\r") == std::string::npos);

    const std::vector<std::string_view> fields = splitOnTabs(entry);
    QV_FUZZ_CHECK(fields.size() == 4);
    if (id == 0) {
        QV_FUZZ_CHECK(fields[0] == "0"); // rendered, though no valid user id
    } else {
        QV_FUZZ_CHECK(quorvel::parseUserId(fields[0]) == id);
    }
    int32_t parsedStatus = 0;
    const auto [end, error] = std::from_chars(fields[2].data(), fields[2].data() + fields[2].size(), parsedStatus);
    QV_FUZZ_CHECK(error == std::errc{} && end == fields[2].data() + fields[2].size() && parsedStatus == status);
    QV_FUZZ_CHECK(fields[1] == quorvel::sanitizeField(std::string(name)));
    QV_FUZZ_CHECK(fields[3] == quorvel::sanitizeField(std::string(avatar)));
    return 0;
}
