// Exception paths of the native methods, driven by allocation failures
// injected into the module's own allocations one at a time (a sweep over
// every allocation a call makes), and the wipe of refresh-token copies.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "alloc_fault.h"
#include "module_fixture.h"

namespace qvtest {
namespace {

using FaultTest = ModuleTest;

// Runs `call` with the fault at each of the module's allocations in turn,
// until a run completes without the fault firing. `check` sees every faulted
// run's captured standard error and the kind thrown. Returns the number of
// faulted runs.
template <class Call, class Check> int sweep(allocfault::Throw what, Call call, Check check) {
    int faulted = 0;
    for (std::size_t skip = 0; skip < 500; ++skip) {
        std::string err;
        bool fired = false;
        {
            StderrCapture capture;
            allocfault::arm(skip, what);
            call();
            allocfault::disarm();
            fired = allocfault::fired();
            err = capture.text();
        }
        if (!fired) return faulted;
        ++faulted;
        check(skip, err);
    }
    ADD_FAILURE() << "the sweep did not end";
    return faulted;
}

TEST_F(FaultTest, InitReportsEachFailureOnceAndReturnsFalse) {
    for (const auto what : {allocfault::Throw::BadAlloc, allocfault::Throw::NonStandard}) {
        const std::string line = what == allocfault::Throw::BadAlloc
                                     ? "[DiscordSDK] nativeInit exception: std::bad_alloc\n"
                                     : "[DiscordSDK] nativeInit unknown exception\n";
        const std::string token = standin::issueSession();
        jstring command = js("launch");
        jstring saved = js(token);
        bool lastResult = true;
        int reported = 0;
        const int faulted = sweep(
            what,
            [&] {
                // A client from an earlier init is replaced each time.
                lastResult = QV(nativeInit)(jni(), nullptr, 31, command, saved) == JNI_TRUE;
            },
            [&](std::size_t skip, const std::string& err) {
                EXPECT_FALSE(lastResult) << skip;
                // Faults while the arguments are copied come first and are
                // silent; every later one is reported with one line.
                if (err.empty()) {
                    EXPECT_EQ(reported, 0) << skip;
                } else {
                    EXPECT_EQ(err, line) << skip;
                    ++reported;
                }
                // A client that was not stored is gone; a stored one lives on.
                EXPECT_LE(Standin_LiveClients(), 1u) << skip;
            });
        EXPECT_GT(reported, 3);
        EXPECT_GT(faulted, reported) << "the token copy is outside the guarded region";
        EXPECT_TRUE(lastResult);
        QV(nativeShutdown)(jni(), nullptr);
    }
}

TEST_F(FaultTest, UpdatePresenceReportsEachFailureOnce) {
    connectedClient();
    for (const auto what : {allocfault::Throw::BadAlloc, allocfault::Throw::NonStandard}) {
        const std::string line = what == allocfault::Throw::BadAlloc
                                     ? "[DiscordSDK] nativeUpdatePresence exception: std::bad_alloc\n"
                                     : "[DiscordSDK] nativeUpdatePresence unknown exception\n";
        jstring t[] = {js("Exploring"), js("Sector 7"), js("galaxy"),  js("The galaxy"),
                       js("ship"),      js("A ship"),   js("party-1"), js("join-secret")};
        const int faulted = sweep(
            what,
            [&] {
                QV(nativeUpdatePresence)
                (jni(), nullptr, t[0], t[1], 1700000000, t[2], t[3], t[4], t[5], t[6], 1, 4, JNI_TRUE, t[7]);
            },
            [&](std::size_t skip, const std::string& err) {
                // Arguments are short, so their copies make no allocation:
                // every fault lands in the guarded region.
                EXPECT_EQ(err, line) << skip;
            });
        EXPECT_GE(faulted, 1);
    }
    pump();
}

// Out of room while copying the Java arguments (texts longer than one chunk
// of the reading need room of their own): nativeInit changes nothing, writes
// no line and returns false, and the client in place keeps working.
TEST_F(FaultTest, FailedArgumentCopyChangesNothing) {
    const uint64_t client = connectedClient(42);
    Standin_DeliverStatus(client, 4, 0, 0);
    pump();
    ASSERT_EQ(status(), lines::kReconnecting);
    jstring command = js(std::string(300, 'c'));
    jstring saved = js(standin::issueSession() + std::string(300, 't'));
    int silent = 0;
    bool result = true;
    sweep(
        allocfault::Throw::BadAlloc,
        [&] {
            Standin_ClearCalls();
            result = QV(nativeInit)(jni(), nullptr, 43, command, saved) == JNI_TRUE;
        },
        [&](std::size_t skip, const std::string& err) {
            EXPECT_FALSE(result) << skip;
            if (!err.empty()) return; // past the copies (InitReportsEachFailureOnceAndReturnsFalse)
            ++silent;
            EXPECT_EQ(Standin_CallCount(), 0u) << skip << ": no SDK call";
            EXPECT_EQ(Standin_LastClient(), client) << skip;
            EXPECT_TRUE(Standin_ClientAlive(client)) << skip;
            EXPECT_EQ(status(), lines::kReconnecting) << skip;
            EXPECT_FALSE(env_.exceptionPending()) << skip;
        });
    EXPECT_GE(silent, 2) << "each copy needs room of its own";
    QV(nativeShutdown)(jni(), nullptr);
}

// The same for nativeUpdatePresence: a failed copy of any of its eight texts
// publishes nothing and writes no line.
TEST_F(FaultTest, FailedPresenceArgumentCopyPublishesNothing) {
    connectedClient();
    jstring t = js(std::string(300, 'p'));
    int silent = 0;
    sweep(
        allocfault::Throw::BadAlloc,
        [&] {
            Standin_ClearCalls();
            QV(nativeUpdatePresence)(jni(), nullptr, t, t, 1700000000, t, t, t, t, t, 1, 4, JNI_TRUE, t);
        },
        [&](std::size_t skip, const std::string& err) {
            if (!err.empty()) {
                EXPECT_EQ(err, "[DiscordSDK] nativeUpdatePresence exception: std::bad_alloc\n") << skip;
                return;
            }
            ++silent;
            EXPECT_TRUE(callsNamed("Discord_Client_UpdateRichPresence").empty()) << skip;
            EXPECT_FALSE(env_.exceptionPending()) << skip;
        });
    EXPECT_GE(silent, 8) << "each text's copy needs room of its own";
    pump();
}

TEST_F(FaultTest, FriendsFailureKeepsTheEntriesGatheredBefore) {
    const uint64_t client = connectedClient();
    (void)client;
    for (int i = 0; i < 5; ++i) {
        const std::string name = "Friend " + std::to_string(i) + " with a long enough name";
        Standin_AddRelationship(1, 1000u + static_cast<uint64_t>(i), true, name.data(), name.size(), "", 0, 0);
    }
    jobjectArray full = QV(nativeGetFriends)(jni(), nullptr);
    const auto all = env_.arrayUtf8(full);
    ASSERT_EQ(all.size(), 5u);
    jobjectArray result = nullptr;
    sweep(
        allocfault::Throw::BadAlloc, [&] { result = QV(nativeGetFriends)(jni(), nullptr); },
        [&](std::size_t skip, const std::string& err) {
            ASSERT_NE(result, nullptr) << skip;
            EXPECT_EQ(err, "[DiscordSDK] GetRelationships: std::bad_alloc\n") << skip;
            const auto got = env_.arrayUtf8(result);
            ASSERT_LT(got.size(), all.size()) << skip;
            for (size_t i = 0; i < got.size(); ++i)
                EXPECT_EQ(got[i], all[i]) << skip;
        });
    sweep(
        allocfault::Throw::NonStandard, [&] { result = QV(nativeGetFriends)(jni(), nullptr); },
        [&](std::size_t skip, const std::string& err) {
            // Only standard exceptions are caught around the walk; the
            // method still never lets anything reach the VM.
            EXPECT_EQ(result, nullptr) << skip;
            EXPECT_EQ(err, "") << skip;
        });
}

// A join secret that finds no room in the queue is dropped; the secrets
// waiting before it stay, whole and in order.
TEST_F(FaultTest, JoinSecretWithoutRoomLeavesTheQueueAsItWas) {
    const uint64_t client = connectedClient();
    const std::string waiting = "join-waiting-0123456789abcdef";
    // Longer than a slot of the queue holds: it waits in the queue's buffer,
    // which has to make room for it.
    const std::string arriving = "join-arriving-" + std::string(200, 'a');
    auto polled = [this] {
        jstring s = QV(nativePollJoinSecret)(jni(), nullptr);
        return s == nullptr ? std::string("<null>") : env_.utf8(s);
    };
    Standin_DeliverJoinSecret(client, waiting.data(), waiting.size());
    pump();
    const int faulted = sweep(
        allocfault::Throw::BadAlloc,
        [&] {
            Standin_DeliverJoinSecret(client, arriving.data(), arriving.size());
            pump();
        },
        [&](std::size_t skip, const std::string& err) {
            EXPECT_EQ(err, "") << skip;
            EXPECT_EQ(polled(), waiting) << skip;
            EXPECT_EQ(polled(), "<null>") << skip << ": the secret without room";
            Standin_DeliverJoinSecret(client, waiting.data(), waiting.size());
            pump();
        });
    EXPECT_GT(faulted, 0) << "the queue never needed room";
    EXPECT_EQ(polled(), waiting);
    EXPECT_EQ(polled(), arriving);
    EXPECT_EQ(polled(), "<null>");
}

// The queue keeps its secrets back to back in one block; when a secret does
// not fit, a larger block takes them, and the old one must not be released
// with the secrets in it.
TEST_F(FaultTest, JoinSecretsLeaveNoCopyInFreedMemoryWhenTheQueueGrows) {
    const uint64_t client = connectedClient();
    std::vector<std::string> secrets;
    for (std::size_t size = 24; size <= 400; size *= 2)
        secrets.push_back("join-" + std::to_string(size) + "-" + std::string(size, char('a' + secrets.size())));
    std::vector<std::string> held;
    std::vector<jstring> polled;
    std::size_t blocks = 0;
    {
        allocfault::Watch watch;
        for (const std::string& secret : secrets) {
            Standin_DeliverJoinSecret(client, secret.data(), secret.size());
            pump();
        }
        polled.reserve(secrets.size() + 1);
        for (std::size_t i = 0; i <= secrets.size(); ++i)
            polled.push_back(QV(nativePollJoinSecret)(jni(), nullptr));
        watch.stop();
        blocks = watch.blocks();
        held = watch.heldAnyOf(secrets);
    }
    // Read only now: the test's own copies are freed unwiped.
    for (std::size_t i = 0; i < secrets.size(); ++i) {
        ASSERT_NE(polled[i], nullptr) << i;
        EXPECT_EQ(env_.utf8(polled[i]), secrets[i]);
    }
    EXPECT_EQ(polled.back(), nullptr);
    EXPECT_GT(blocks, 0u) << "the watch saw no free at all";
    EXPECT_EQ(held, std::vector<std::string>{}) << "join secrets left in freed memory";
}

TEST_F(FaultTest, AuthorizeFailureShowsCouldNotStartAndAllowsARetry) {
    ASSERT_TRUE(init(64));
    jboolean started = JNI_TRUE;
    const int faulted = sweep(
        allocfault::Throw::BadAlloc, [&] { started = QV(nativeAuthorize)(jni(), nullptr); },
        [&](std::size_t skip, const std::string& err) {
            EXPECT_EQ(started, JNI_FALSE) << skip;
            EXPECT_EQ(err, "") << skip;
            EXPECT_EQ(status(), lines::kAuthorizationCouldNotStart) << skip;
        });
    EXPECT_GT(faulted, 0);
    EXPECT_EQ(started, JNI_TRUE) << "the flag was cleared, so the last run started a request";
    EXPECT_EQ(status(), lines::kOpeningAuthorization);
    pump(3);
}

// Memory exhaustion inside the sign-in's handlers, after a line such as
// "Exchanging..." or "Restoring..." was set (boxing the next request's
// closure, copying Discord's strings): the failure ends the sign-in like any
// other failure, with a failure line and the flag cleared, on both roads.
TEST_F(FaultTest, AllocationFailureInASignInHandlerEndsTheSignIn) {
    const std::vector<std::string_view> inFlight = {lines::kOpeningAuthorization, lines::kExchangingCode,
                                               lines::kRestoring, lines::kConnecting};
    constexpr int kPumps = 12; // far more than a sign-in takes
    for (const bool restore : {false, true}) {
        SCOPED_TRACE(restore ? "restore" : "interactive sign-in");
        int faulted = 0;
        for (int faultPump = 1; faultPump <= kPumps; ++faultPump) {
            for (std::size_t skip = 0; skip < 200; ++skip) {
                SCOPED_TRACE("pump " + std::to_string(faultPump) + ", allocation " + std::to_string(skip));
                const std::string saved = standin::issueSession();
                if (restore) {
                    ASSERT_TRUE(init(61, nullptr, saved.c_str()));
                } else {
                    ASSERT_TRUE(init(61));
                    ASSERT_EQ(QV(nativeAuthorize)(jni(), nullptr), JNI_TRUE);
                }
                bool fired = false;
                for (int i = 1; i <= kPumps; ++i) {
                    if (i == faultPump) allocfault::arm(skip);
                    QV(nativeRunCallbacks)(jni(), nullptr);
                    if (i == faultPump) {
                        allocfault::disarm();
                        fired = allocfault::fired();
                    }
                }
                const std::string line = status();
                EXPECT_FALSE(std::find(inFlight.begin(), inFlight.end(), line) != inFlight.end()) << line;
                if (line != lines::kConnected) {
                    EXPECT_EQ(QV(nativeAuthorize)(jni(), nullptr), JNI_TRUE) << "the flag stayed set: " << line;
                }
                QV(nativeShutdown)(jni(), nullptr);
                for (int i = 0; i < 10 && Standin_PendingEvents() > 0; ++i)
                    QV(nativeRunCallbacks)(jni(), nullptr);
                (void)QV(nativeTakeRefreshToken)(jni(), nullptr);
                Standin_ReleaseHeld(STANDIN_AUTH_CANCEL);
                QV(nativeRunCallbacks)(jni(), nullptr);
                Standin_ClearCalls();
                if (!fired) break;
                ++faulted;
            }
        }
        EXPECT_GT(faulted, 2);
    }
}

// Every copy of a secret that the module makes is wiped before its memory
// goes back to the heap, on every road: access and refresh tokens (taken,
// replaced while waiting, discarded by nativeInit, dropped by a failure,
// parked for a client that is gone), the PKCE verifier, the authorization
// code, and a saved token, also one dropped for its length.
TEST_F(FaultTest, NoSecretStaysInMemoryTheModuleFreed) {
    const std::string longSaved(4097, 'k');
    struct Road {
        const char* name;
        std::function<void()> run;
    };
    const auto signIn = [&](int64_t id) {
        ASSERT_TRUE(init(id));
        ASSERT_EQ(QV(nativeAuthorize)(jni(), nullptr), JNI_TRUE);
        ASSERT_TRUE(pumpUntilStatus(lines::kConnected));
    };
    const auto restore = [&](const std::string& saved, std::string_view line) {
        ASSERT_TRUE(init(62, nullptr, saved.c_str()));
        ASSERT_TRUE(pumpUntilStatus(line));
    };
    const auto take = [&] { ASSERT_NE(QV(nativeTakeRefreshToken)(jni(), nullptr), nullptr); };
    std::string saved;
    const Road roads[] = {
        {"interactive sign-in, token taken",
         [&] {
             ASSERT_NO_FATAL_FAILURE(signIn(62));
             ASSERT_NO_FATAL_FAILURE(take());
         }},
        {"restore, token taken",
         [&] {
             ASSERT_NO_FATAL_FAILURE(restore(saved, lines::kConnected));
             ASSERT_NO_FATAL_FAILURE(take());
         }},
        {"waiting token replaced by a newer one, then discarded by nativeInit",
         [&] {
             ASSERT_NO_FATAL_FAILURE(signIn(62));
             Standin_SetStatus(Standin_LastClient(), 0, false);
             ASSERT_EQ(QV(nativeAuthorize)(jni(), nullptr), JNI_TRUE);
             ASSERT_TRUE(pumpUntilStatus(lines::kConnected));
             ASSERT_TRUE(init(63));
         }},
        {"install fails after the exchange",
         [&] {
             Standin_ScriptUpdateToken(false);
             ASSERT_TRUE(init(62));
             ASSERT_EQ(QV(nativeAuthorize)(jni(), nullptr), JNI_TRUE);
             ASSERT_TRUE(pumpUntilStatus(lines::kTokenUpdateFailed));
         }},
        {"install fails after the refresh",
         [&] {
             Standin_ScriptUpdateToken(false);
             ASSERT_NO_FATAL_FAILURE(restore(saved, lines::kTokenUpdateFailed));
         }},
        {"exchange gives no access token",
         [&] {
             Standin_ScriptExchange(STANDIN_VERDICT_EMPTY_ACCESS);
             ASSERT_TRUE(init(62));
             ASSERT_EQ(QV(nativeAuthorize)(jni(), nullptr), JNI_TRUE);
             ASSERT_TRUE(pumpUntilStatus(lines::kExchangeFailed));
         }},
        {"refresh gives no access token",
         [&] {
             Standin_ScriptRefresh(STANDIN_VERDICT_EMPTY_ACCESS);
             ASSERT_NO_FATAL_FAILURE(restore(saved, lines::kSessionExpired));
         }},
        {"client replaced while the tokens were on their way",
         [&] {
             ASSERT_TRUE(init(62));
             ASSERT_EQ(QV(nativeAuthorize)(jni(), nullptr), JNI_TRUE);
             ASSERT_TRUE(pumpUntilStatus(lines::kExchangingCode));
             ASSERT_TRUE(init(63));
             pump(4);
             QV(nativeShutdown)(jni(), nullptr);
             pump(2);
         }},
        {"saved token too long to keep", [&] { ASSERT_TRUE(init(62, nullptr, longSaved.c_str())); }},
    };
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        saved = standin::issueSession();
        std::vector<std::string> held;
        std::size_t blocks = 0;
        {
            allocfault::Watch watch;
            ASSERT_NO_FATAL_FAILURE(road.run());
            QV(nativeShutdown)(jni(), nullptr);
            for (int i = 0; i < 10 && Standin_PendingEvents() > 0; ++i)
                pump();
            (void)QV(nativeTakeRefreshToken)(jni(), nullptr);
            watch.stop();
            std::vector<std::string> secrets = standin::issuedTokens();
            for (const std::string& v : standin::issuedVerifiers())
                secrets.push_back(v);
            for (const auto& exchange : callsNamed("Discord_Client_GetToken"))
                secrets.push_back(exchange.args.at(2)); // the authorization code
            secrets.push_back(longSaved);
            blocks = watch.blocks();
            held = watch.heldAnyOf(secrets);
        }
        EXPECT_GT(blocks, 0u) << "the watch saw no free at all";
        EXPECT_EQ(held, std::vector<std::string>{}) << "secrets left in freed memory";
        Standin_ScriptUpdateToken(true);
        Standin_ScriptExchange(STANDIN_VERDICT_NATURAL);
        Standin_ScriptRefresh(STANDIN_VERDICT_NATURAL);
        Standin_ClearCalls();
    }
}

TEST_F(FaultTest, TakenRefreshTokenLeavesNoCopyInFreedMemory) {
    const std::string saved = standin::issueSession();
    ASSERT_TRUE(init(77, nullptr, saved.c_str()));
    ASSERT_TRUE(pumpUntilStatus(lines::kConnected));
    // Tokens are long enough to live on the heap, where a copy released
    // without a wipe would stay readable in the freed block.
    const std::vector<std::string> issued = standin::issuedTokens();
    ASSERT_FALSE(issued.empty());
    jstring taken = nullptr;
    std::vector<std::string> leaked;
    {
        allocfault::Watch watch;
        taken = QV(nativeTakeRefreshToken)(jni(), nullptr);
        leaked = watch.heldAnyOf(issued);
    }
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(leaked, std::vector<std::string>{}) << "a block freed by the take still held a token";
    const std::string token = env_.utf8(taken);
    EXPECT_NE(std::find(issued.begin(), issued.end(), token), issued.end());
}

} // namespace
} // namespace qvtest
