// Forces one interleaving of two native calls: holds a worker thread right
// before it takes one of the module's locks (through the module's lock hook,
// bridge/mutex.h), lets the test thread run other native calls meanwhile,
// then lets the worker go on. Deterministic: the test waits until the worker
// is held, and the worker waits until the test releases it.
//
//   LockPause pause(quorvel::sessionState.mutex);  // the first arrival at stateMutex
//   std::thread worker([&] { QV(nativeAuthorize)(env, nullptr); });
//   ASSERT_TRUE(pause.waitUntilHeld());            // right after it released clientMutex
//   ... calls on the test thread ...
//   pause.release();
//   worker.join();
//
// Only arrivals from threads other than the one that made the LockPause
// count. One LockPause at a time; the hook is set while it lives, so create
// it before the worker starts and destroy it after the worker has joined.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "bridge/mutex.h"

namespace qvtest {

class LockPause {
public:
    // Holds the `nth` arrival (1 = the first) at `mutex` from another thread.
    explicit LockPause(const quorvel::Mutex& mutex, int nth = 1);
    ~LockPause();
    LockPause(const LockPause&) = delete;
    LockPause& operator=(const LockPause&) = delete;

    // Waits until a worker is held; false if none arrived within the bound
    // (a hang guard for a broken test, not a timing condition).
    bool waitUntilHeld(std::chrono::seconds bound = std::chrono::seconds(30));
    // Lets the held worker take its lock (and any worker after it pass).
    void release();

private:
    static void hook(const quorvel::Mutex& mutex);

    const quorvel::Mutex& target_;
    const std::thread::id owner_;
    int remaining_;
    bool held_ = false;
    bool released_ = false;
    std::mutex mutex_;
    std::condition_variable changed_;
};

} // namespace qvtest
