// Differential: the module's strict UTF-8 to UTF-16 conversion, both
// overloads, against the table-driven reference decoder.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "module_codec.h"
#include "reference_utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    std::u16string expected;
    const bool valid = quorvel::reference::utf8ToUtf16(text, expected);

    // Exactly `size` units, on the heap: a write past the room the contract
    // promises is enough is an AddressSanitizer report, valid input or not.
    const auto units = std::make_unique_for_overwrite<char16_t[]>(size);
    const size_t n = quorvel::utf8ToUtf16(text.data(), size, units.get());
    QV_FUZZ_CHECK((n != quorvel::kUtf8Invalid) == valid);
    if (valid) {
        QV_FUZZ_CHECK(n <= size);
        QV_FUZZ_CHECK(n == expected.size());
        QV_FUZZ_CHECK(std::equal(expected.begin(), expected.end(), units.get()));
    }

    // Stale content in the caller's string must not leak into the result.
    std::u16string converted = u"stale content";
    QV_FUZZ_CHECK(quorvel::utf8ToUtf16(text, converted) == valid);
    if (valid) QV_FUZZ_CHECK(converted == expected);
    return 0;
}
