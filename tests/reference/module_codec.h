// The std::u16string form of the module's UTF-8 to UTF-16 conversion, which
// only the tests, the fuzz targets and the benchmarks use: the module itself
// converts into buffers it sizes (bridge/codec.h).
#pragma once

#include <string>
#include <string_view>

#include "bridge/codec.h"

namespace quorvel {

// `out` is cleared, sized once and holds the whole conversion when the
// result is true; on false it holds an unspecified prefix.
inline bool utf8ToUtf16(std::string_view text, std::u16string& out) {
    out.clear();
    out.resize(text.size());
    const size_t n = utf8ToUtf16(text.data(), text.size(), out.data());
    if (n == kUtf8Invalid) return false;
    out.resize(n);
    return true;
}

} // namespace quorvel
