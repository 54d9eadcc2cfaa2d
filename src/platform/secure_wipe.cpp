#include "platform/secure_wipe.h"

#if defined(_WIN32)
#include <windows.h> // SecureZeroMemory
#elif defined(__APPLE__)
#define __STDC_WANT_LIB_EXT1__ 1
#include <string.h> // memset_s
#else
#include <string.h> // explicit_bzero
#endif

namespace quorvel {

void secureWipe(void* data, std::size_t size) noexcept {
    if (data == nullptr || size == 0) return;
#if defined(_WIN32)
    SecureZeroMemory(data, size);
#elif defined(__APPLE__)
    (void)memset_s(data, size, 0, size);
#else
    explicit_bzero(data, size);
#endif
}

void secureWipe(std::string& secret) noexcept {
    secureWipe(secret.data(), secret.size());
}

} // namespace quorvel
