// Two native calls interleaved at the one point where a preemption hurts:
// right after a call has copied or taken the client and released
// clientMutex, before it takes its next lock. A LockPause holds the first
// call there while the test thread runs the second one to completion.
#include <optional>
#include <string>
#include <thread>

#include "bridge/session.h"
#include "lock_pause.h"
#include "module_fixture.h"

namespace qvtest {
namespace {

class RaceTest : public ModuleTest {
protected:
    bool authorize() { return QV(nativeAuthorize)(jni(), nullptr) == JNI_TRUE; }
    std::optional<uint64_t> lastRequestClientId() {
        const size_t n = Standin_AuthorizeCount();
        if (n == 0) return std::nullopt;
        return standin::authorizeClientId(n - 1);
    }
    // Settles what the case left and forgets its calls.
    void tidy() {
        QV(nativeShutdown)(jni(), nullptr);
        for (int i = 0; i < 10 && Standin_PendingEvents() > 0; ++i)
            pump();
        (void)QV(nativeTakeRefreshToken)(jni(), nullptr);
        while (QV(nativePollJoinSecret)(jni(), nullptr) != nullptr) {
        }
        Standin_ScriptAuthorize(STANDIN_AUTH_APPROVE);
        Standin_ClearCalls();
    }
};

// nativeShutdown has taken client A out and run its last pump; before it
// resets the state, nativeInit installs client B. The reset belongs to A's
// session and must leave B's alone: its application id, line, flag and
// join queue.
TEST_F(RaceTest, InitDuringShutdownKeepsTheNewSession) {
    struct Case {
        const char* name;
        bool restore; // B starts restoring a saved session
        std::string_view line;
    };
    const Case cases[] = {
        {"new client signs in", false, lines::kAuthorizationRequired},
        {"new client restores", true, lines::kRestoring},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(init(71));
        const std::string saved = standin::issueSession();
        {
            LockPause pause(quorvel::joinQueue.mutex);
            std::thread shutdown([] {
                fakejni::Env env;
                QV(nativeShutdown)(env.jni(), nullptr);
            });
            ASSERT_TRUE(pause.waitUntilHeld());
            ASSERT_TRUE(init(72, nullptr, c.restore ? saved.c_str() : nullptr));
            // A join secret for B arrives before the shutdown goes on.
            standin::deliverJoinSecret(Standin_LastClient(), "join-for-b");
            pump();
            pause.release();
            shutdown.join();
        }
        EXPECT_EQ(status(), c.line);
        EXPECT_EQ(text(QV(nativePollJoinSecret)(jni(), nullptr)), "join-for-b") << "B's join queue was emptied";
        if (c.restore) {
            EXPECT_FALSE(authorize()) << "B's restore lost its flag";
            EXPECT_TRUE(pumpUntilStatus(lines::kConnected));
        } else {
            EXPECT_TRUE(authorize());
            EXPECT_EQ(lastRequestClientId(), std::optional<uint64_t>(72)) << "applicationId was reset under B";
        }
        tidy();
    }
}

// nativeAuthorize has copied client A; before it takes stateMutex, A is
// replaced or removed. The request, the flag and the line belong to A's
// session, which is over: nothing may change.
TEST_F(RaceTest, AuthorizeWhoseClientWasReplacedChangesNothing) {
    struct Case {
        const char* name;
        bool replace; // nativeInit replaces A; otherwise nativeShutdown removes it
        std::string_view line;
    };
    const Case cases[] = {
        {"replaced by nativeInit", true, lines::kAuthorizationRequired},
        {"removed by nativeShutdown", false, lines::kNotSignedIn},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(init(81));
        const size_t requests = Standin_AuthorizeCount();
        jboolean started = JNI_TRUE;
        {
            LockPause pause(quorvel::sessionState.mutex);
            std::thread racer([&started] {
                fakejni::Env env;
                started = QV(nativeAuthorize)(env.jni(), nullptr);
            });
            ASSERT_TRUE(pause.waitUntilHeld());
            if (c.replace) {
                ASSERT_TRUE(init(82));
            } else {
                QV(nativeShutdown)(jni(), nullptr);
            }
            pause.release();
            racer.join();
        }
        EXPECT_EQ(started, JNI_FALSE);
        EXPECT_EQ(Standin_AuthorizeCount(), requests) << "a request went to the replaced client";
        EXPECT_EQ(status(), c.line);
        if (c.replace) {
            // B's sign-in is not blocked by a flag that A's request set.
            EXPECT_TRUE(authorize());
            EXPECT_EQ(lastRequestClientId(), std::optional<uint64_t>(82));
            EXPECT_TRUE(pumpUntilStatus(lines::kConnected));
        }
        tidy();
    }
}

} // namespace
} // namespace qvtest
