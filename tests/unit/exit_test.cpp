// The process exits (System.exit on one thread) while another thread is
// inside nativeRunCallbacks, its handlers about to write the status line and
// the join queue. The exit handlers must leave that state alone: the pump
// finishes on intact state and the process ends with the status it was
// given. A program of its own: the holder below must be the first static
// object of the program to be constructed, so that it is the last one the
// exit handlers destroy.
#include <atomic>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "bridge/mutex.h"
#include "module_fixture.h"

namespace qvtest {
namespace {

enum Phase : int {
    kIdle,       // nothing armed: the holder's destructor does nothing
    kArmed,      // the next arrival at a lock of the module is held
    kPumpHeld,   // the pumping thread waits right before that lock
    kExitRan,    // every other exit handler has run
    kPumpDone,   // nativeRunCallbacks has returned
};
std::atomic<int> gPhase{kIdle};

void advance(Phase to) {
    gPhase.store(to);
    gPhase.notify_all();
}

void waitFor(Phase phase) {
    for (int now = gPhase.load(); now != phase; now = gPhase.load())
        gPhase.wait(now);
}

// Holds the pumping thread before its first lock until the exit handlers of
// everything constructed after the holder have run.
void holdPump(const quorvel::Mutex&) {
    int armed = kArmed;
    if (!gPhase.compare_exchange_strong(armed, kPumpHeld)) return;
    gPhase.notify_all();
    waitFor(kExitRan);
}

// Constructed before every other static object of the program (the module's
// included), so destroyed after them: then lets the held pump go on and waits
// until it has returned, before the process ends.
struct ExitHandlersDone {
    ExitHandlersDone() = default;
    ExitHandlersDone(const ExitHandlersDone&) = delete;
    ExitHandlersDone& operator=(const ExitHandlersDone&) = delete;
    ~ExitHandlersDone() {
        if (gPhase.load() != kPumpHeld) return;
        advance(kExitRan);
        waitFor(kPumpDone);
    }
};
__attribute__((init_priority(101))) ExitHandlersDone gExitHandlersDone;

// In the child process: a client whose next pump reports "connected" and
// hands over a join secret, that pump held before its first lock, and exit
// called meanwhile.
[[noreturn]] void exitDuringPump() {
    fakejni::Env env;
    if (QV(nativeInit)(env.jni(), nullptr, 1234, nullptr, nullptr) != JNI_TRUE) std::_Exit(3);
    const uint64_t client = Standin_LastClient();
    Standin_SetStatus(client, 3, true);
    constexpr std::string_view secret = "galaxy-7 join secret";
    Standin_DeliverJoinSecret(client, secret.data(), secret.size());
    quorvel::testhook::setBeforeLock(holdPump);
    advance(kArmed);
    std::thread([] {
        QV(nativeRunCallbacks)(nullptr, nullptr);
        advance(kPumpDone);
    }).detach();
    waitFor(kPumpHeld);
    std::exit(0);
}

TEST(ExitDeathTest, ExitDuringAPumpLeavesTheModuleStateIntact) {
    // A plain fork (no thread runs yet): the child inherits the holder, and
    // no exec is needed, which qemu-user could not run.
    GTEST_FLAG_SET(death_test_style, "fast");
    Standin_Reset();
    EXPECT_EXIT(exitDuringPump(), ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace qvtest
