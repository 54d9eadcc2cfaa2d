// Differential: the module's user id parser against the reference, which
// bounds the value by comparing digit strings instead of guarding arithmetic.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "reference_utf8.h"
#include "social/social.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::optional<uint64_t> id = quorvel::parseUserId(text);
    QV_FUZZ_CHECK(id == quorvel::reference::userId(text));
    if (id) {
        // The accepted text is the value's decimal form, up to leading zeros.
        const std::string digits = std::to_string(*id);
        QV_FUZZ_CHECK(text.size() >= digits.size());
        QV_FUZZ_CHECK(text.substr(text.size() - digits.size()) == digits);
        QV_FUZZ_CHECK(text.find_first_not_of('0') == text.size() - digits.size());
    }
    return 0;
}
