// Properties of the conversions from Java's UTF-16 back to bytes:
// - the input as bytes: the machine-text rule there and back gives the very
//   bytes, whatever they are;
// - the input as UTF-16 units (little-endian pairs): utf16ToUtf8 writes at
//   most three bytes a unit, always well-formed UTF-8 by the reference
//   decoder, which reads back the units with each lone surrogate as U+FFFD.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "bridge/codec.h"
#include "fuzz_check.h"
#include "reference_utf8.h"

namespace {

bool isHigh(char16_t u) {
    return u >= 0xD800 && u <= 0xDBFF;
}
bool isLow(char16_t u) {
    return u >= 0xDC00 && u <= 0xDFFF;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto* text = reinterpret_cast<const char*>(data);

    // Exactly the room each contract promises is enough, on the heap: a
    // write past it is an AddressSanitizer report.
    const auto units = std::make_unique_for_overwrite<char16_t[]>(size);
    const size_t n = quorvel::machineTextToUtf16(text, size, units.get());
    QV_FUZZ_CHECK(n <= size);
    const auto back = std::make_unique_for_overwrite<char[]>(3 * n);
    const size_t m = quorvel::utf16ToMachineText(units.get(), n, back.get());
    QV_FUZZ_CHECK(m == size);
    QV_FUZZ_CHECK(std::equal(text, text + size, back.get()));

    const size_t count = size / 2;
    const auto java = std::make_unique_for_overwrite<char16_t[]>(count);
    for (size_t i = 0; i < count; ++i)
        java[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    const auto utf8 = std::make_unique_for_overwrite<char[]>(3 * count);
    const size_t bytes = quorvel::utf16ToUtf8(java.get(), count, utf8.get());
    QV_FUZZ_CHECK(bytes <= 3 * count);
    std::u16string decoded;
    QV_FUZZ_CHECK(quorvel::reference::utf8ToUtf16(std::string_view(utf8.get(), bytes), decoded));
    std::u16string expected(java.get(), count);
    for (size_t i = 0; i < count; ++i) {
        if (isHigh(expected[i]) && i + 1 < count && isLow(expected[i + 1])) {
            ++i;
        } else if (isHigh(expected[i]) || isLow(expected[i])) {
            expected[i] = u'\uFFFD';
        }
    }
    QV_FUZZ_CHECK(decoded == expected);
    return 0;
}
