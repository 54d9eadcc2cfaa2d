#include "bridge/mutex.h"

#include <cstdio>
#include <cstdlib>

namespace quorvel {

testhook::BeforeLock testhook::detail::beforeLock = nullptr;

void testhook::setBeforeLock(BeforeLock hook) noexcept {
    detail::beforeLock = hook;
}

#if defined(QUORVEL_LOCK_ORDER_CHECK)
namespace {
thread_local unsigned tHeld = 0;
thread_local const char* tHeldNames[4] = {};

unsigned bit(LockLevel level) noexcept {
    return 1u << static_cast<unsigned>(level);
}
} // namespace

void Mutex::lock() {
    if (testhook::detail::beforeLock != nullptr) testhook::detail::beforeLock(*this);
    const unsigned mine = bit(level_);
    // Any held level at or above ours is an acquisition against the order.
    if (tHeld >= mine) {
        const char* held = "?";
        for (unsigned l = 3; l >= 1; --l) {
            if ((tHeld & (1u << l)) != 0) {
                held = tHeldNames[l];
                break;
            }
        }
        std::fprintf(stderr, "quorvel lock order violated: taking %s while holding %s\n", name_, held);
        std::abort();
    }
    mutex_.lock();
    tHeld |= mine;
    tHeldNames[static_cast<unsigned>(level_)] = name_;
}

void Mutex::unlock() {
    tHeld &= ~bit(level_);
    mutex_.unlock();
}
#endif

} // namespace quorvel
