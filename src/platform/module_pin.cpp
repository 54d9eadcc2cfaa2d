#include "platform/module_pin.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace quorvel::platform {

#if defined(_WIN32)

namespace {
// An address inside the module's own image, to name the module by.
const char kAnchor = 0;
} // namespace

void pinModule() noexcept {
    // Thread-safe once: the VM may call nativeInit from several threads.
    static const bool pinned = [] {
        HMODULE self = nullptr;
        return GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                                  reinterpret_cast<LPCWSTR>(&kAnchor), &self) != 0;
    }();
    (void)pinned;
}

#else

// ELF: -z nodelete at link time already makes the loader keep the library.
void pinModule() noexcept {}

#endif

} // namespace quorvel::platform
