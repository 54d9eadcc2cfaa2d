// Locks of the module: the lock type, annotated for clang's thread-safety
// analysis (platform/thread_annotations.h), its scoped guard, an optional
// run-time check of the one lock order, and the tests' seam before a lock.
//
// The module has exactly three process-wide locks, always taken in this order:
// clientMutex, then joinMutex, then stateMutex. A thread holding one may take
// only locks later in the order. Every lock is taken through MutexLock, a
// scoped guard that releases on every exit, exceptions included.
//
// With QUORVEL_LOCK_ORDER_CHECK defined (debug and test builds), each thread
// keeps a record of the levels it holds, and taking a lock whose level is not
// above every level held aborts at once with both names: an inversion is a
// bug that must never reach a game, and a silent deadlock is worse than a
// loud abort in a test.
#pragma once

#include <mutex>

#include "platform/thread_annotations.h"

namespace quorvel {

// Position of a lock in the lock order; a thread may take a lock only when its
// level is above every level it already holds.
enum class LockLevel : unsigned { Client = 1, Join = 2, State = 3 };

class Mutex;

namespace testhook {
// A seam for tests that force one interleaving of two native calls: when set,
// the hook runs on the locking thread right before it waits for any of the
// three locks, so a test can hold a thread there, as a preemption at that
// point would (for example right after it released clientMutex). Null, and
// never set, outside tests. Set and cleared only while no other thread is
// inside the module: the pointer itself is not synchronised.
using BeforeLock = void (*)(const Mutex& mutex);
void setBeforeLock(BeforeLock hook) noexcept;

namespace detail {
// The hook set by setBeforeLock; read by every lock, so it lives here, where
// the lock's inline fast path can test it.
extern BeforeLock beforeLock;
} // namespace detail
} // namespace testhook

class QV_CAPABILITY("mutex") Mutex {
public:
    Mutex(LockLevel level, const char* name) noexcept : level_(level), name_(name) {}
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    // Inline: every per-frame native takes a lock, and an uncontended one
    // should cost the pthread call and nothing around it. The lock-order
    // check, in the builds that have it, stays out of line.
#if defined(QUORVEL_LOCK_ORDER_CHECK)
    void lock() QV_ACQUIRE();
    void unlock() QV_RELEASE();
#else
    void lock() QV_ACQUIRE() {
        if (testhook::detail::beforeLock != nullptr) [[unlikely]]
            testhook::detail::beforeLock(*this);
        mutex_.lock();
    }
    void unlock() QV_RELEASE() { mutex_.unlock(); }
#endif

    LockLevel level() const noexcept { return level_; }
    const char* name() const noexcept { return name_; }

private:
    std::mutex mutex_;
    const LockLevel level_;
    const char* const name_;
};

class QV_SCOPED_CAPABILITY MutexLock {
public:
    explicit MutexLock(Mutex& mutex) QV_ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
    ~MutexLock() QV_RELEASE() { mutex_.unlock(); }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

private:
    Mutex& mutex_;
};

} // namespace quorvel
