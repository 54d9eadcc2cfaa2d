#include "platform/secure_wipe.h"

#if defined(_WIN32)
#include <windows.h> // SecureZeroMemory
#elif defined(__APPLE__)
#define __STDC_WANT_LIB_EXT1__ 1
#include <string.h> // memset_s
#else
#include <cstring> // memset
#endif

namespace quorvel {

void secureWipe(void* data, std::size_t size) noexcept {
    if (data == nullptr || size == 0) return;
#if defined(_WIN32)
    SecureZeroMemory(data, size);
#elif defined(__APPLE__)
    (void)memset_s(data, size, 0, size);
#else
    // glibc's explicit_bzero (2.25) is newer than the oldest glibc the module
    // loads on, so the same thing by hand: memset, then an empty asm that
    // takes the pointer and clobbers memory. The compiler must assume the
    // asm reads the zeroed bytes, so it can neither drop the memset as a dead
    // store nor move it past the asm. check_wipe.sh finds the memset call.
    std::memset(data, 0, size);
    __asm__ __volatile__("" : : "r"(data) : "memory");
#endif
}

void secureWipe(std::string& secret) noexcept {
    secureWipe(secret.data(), secret.size());
}

} // namespace quorvel
