// Independent oracles for the module's text rules, used by the fuzz targets
// and the benchmark. They are written for obviousness, not speed, and share no
// code with the module, so that a disagreement points at a real difference in
// behaviour rather than at a shared mistake.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::reference {

// Strict UTF-8 to UTF-16: true and the whole conversion in `out` when `text`
// is a concatenation of well-formed UTF-8 sequences; false otherwise (then
// `out` holds a partial conversion). `out` is cleared first.
bool utf8ToUtf16(std::string_view text, std::u16string& out);

// A Discord user id from 1 to 20 ASCII digits, at most 2^64-1 and not 0.
std::optional<uint64_t> userId(std::string_view text);

// id TAB name TAB status TAB avatar, with TAB/LF/CR in the two texts turned
// into spaces.
std::string friendEntry(uint64_t id, std::string_view displayName, int32_t status, std::string_view avatarUrl);

// Appends the UTF-8 encoding of a code point (also of a surrogate, as three
// bytes), for building test inputs.
void appendUtf8(uint32_t cp, std::string& out);

} // namespace quorvel::reference
