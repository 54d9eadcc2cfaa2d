/*
 * Parks one chosen thread inside the module's before-lock hook until the test thread lets it go.
 * The hook receives only the mutex, so gActive leads it to the live object. Both sides share held_
 * and released_ under mutex_ and signal each change through changed_.
 */
#include "lock_pause.h"

#include <cstdio>
#include <cstdlib>

namespace qvtest {
namespace {
LockPause* gActive = nullptr;
} // namespace

LockPause::LockPause(const quorvel::Mutex& mutex, int nth)
    : target_(mutex), owner_(std::this_thread::get_id()), remaining_(nth) {
    if (gActive != nullptr) {
        std::fputs("LockPause: only one at a time\n", stderr);
        std::abort();
    }
    gActive = this;
    quorvel::testhook::setBeforeLock(&LockPause::hook);
}

LockPause::~LockPause() {
    release();
    quorvel::testhook::setBeforeLock(nullptr);
    gActive = nullptr;
}

void LockPause::hook(const quorvel::Mutex& mutex) {
    LockPause* self = gActive;
    if (self == nullptr || &mutex != &self->target_ || std::this_thread::get_id() == self->owner_) return;
    std::unique_lock<std::mutex> lock(self->mutex_);
    // With nth 2, the first arrival lowers remaining_ to 1 and passes; the second reaches 0 and is
    // held. Once one is held or released, later arrivals pass uncounted.
    if (self->released_ || self->held_ || --self->remaining_ > 0) return;
    self->held_ = true;
    self->changed_.notify_all();
    self->changed_.wait(lock, [self] { return self->released_; });
}

bool LockPause::waitUntilHeld(std::chrono::seconds bound) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, bound, [this] { return held_; });
}

void LockPause::release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
}

} // namespace qvtest
