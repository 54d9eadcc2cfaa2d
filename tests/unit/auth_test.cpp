// Interactive sign-in, token install, session restore and the hand-off of
// refresh tokens to the host.
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "auth/auth.h"
#include "bridge/session.h"
#include "lock_pause.h"
#include "module_fixture.h"

namespace qvtest {
namespace {

class AuthTest : public ModuleTest {
protected:
    bool authorize() { return QV(nativeAuthorize)(jni(), nullptr) == JNI_TRUE; }
    std::string take() { return text(QV(nativeTakeRefreshToken)(jni(), nullptr)); }
    // Pumps until `wanted`, collecting every distinct status line on the way.
    std::vector<std::string> pumpCollecting(std::string_view wanted, int limit = 30) {
        std::vector<std::string> seen{status()};
        for (int i = 0; i < limit && seen.back() != wanted; ++i) {
            pump();
            if (status() != seen.back()) seen.push_back(status());
        }
        return seen;
    }
    // A full interactive sign-in from a fresh client.
    void signIn(int64_t appId = 4242) {
        ASSERT_TRUE(init(appId));
        ASSERT_TRUE(authorize());
        ASSERT_TRUE(pumpUntilStatus(lines::kConnected));
    }
};

TEST_F(AuthTest, FirstSignInShowsEveryStepAndHandsOverTheRefreshTokenOnce) {
    ASSERT_TRUE(init(4242));
    ASSERT_TRUE(authorize());
    EXPECT_EQ(pumpCollecting(lines::kConnected),
              lines::sequence({lines::kOpeningAuthorization, lines::kExchangingCode,
                                        lines::kConnecting, lines::kConnected}));
    const std::string token = take();
    EXPECT_GE(token.size(), 16u);
    EXPECT_EQ(take(), "<null>");
    // The token restores the session in a second module lifetime, and the
    // stand-in rotates it.
    QV(nativeShutdown)(jni(), nullptr);
    ASSERT_TRUE(init(4242, nullptr, token.c_str()));
    EXPECT_EQ(pumpCollecting(lines::kConnected),
              lines::sequence({lines::kRestoring, lines::kConnecting,
                                        lines::kConnected}));
    const std::string rotated = take();
    EXPECT_GE(rotated.size(), 16u);
    EXPECT_NE(rotated, token);
}

// A VM out of memory when the host takes the token: the take fails with the
// VM's error pending, and the token waits for the next take instead of being
// lost.
TEST_F(AuthTest, ATakeTheVmCannotMakeKeepsTheTokenForTheNextTake) {
    signIn();
    env_.failNewStringAfter(0);
    EXPECT_EQ(QV(nativeTakeRefreshToken)(jni(), nullptr), nullptr);
    EXPECT_EQ(env_.pendingException(), "java/lang/OutOfMemoryError");
    env_.failNewStringAfter(std::nullopt);
    env_.clearPendingException();
    const std::string token = take();
    EXPECT_GE(token.size(), 16u) << token;
    EXPECT_EQ(take(), "<null>");
}

TEST_F(AuthTest, GuardPhaseRefusesWithoutChangingTheLine) {
    EXPECT_FALSE(authorize()) << "no client";
    EXPECT_EQ(status(), lines::kNotSignedIn);

    ASSERT_TRUE(init(7));
    const uint64_t client = Standin_LastClient();
    Standin_SetStatus(client, 3, false);
    EXPECT_FALSE(authorize()) << "already connected";
    EXPECT_EQ(status(), lines::kAuthorizationRequired);
    EXPECT_EQ(Standin_AuthorizeCount(), 0u);

    for (const int32_t s : {0, 4, 1, 6}) {
        Standin_ScriptAuthorize(STANDIN_AUTH_HOLD);
        Standin_SetStatus(client, s, false);
        ASSERT_TRUE(init(7));
        Standin_SetStatus(Standin_LastClient(), s, false);
        EXPECT_TRUE(authorize()) << "status " << s << " proceeds";
        EXPECT_EQ(status(), lines::kOpeningAuthorization);
        EXPECT_FALSE(authorize()) << "a request is under way";
        EXPECT_EQ(status(), lines::kOpeningAuthorization);
    }
}

TEST_F(AuthTest, AuthorizeBuildsTheRequestInOrder) {
    ASSERT_TRUE(init(555));
    Standin_RecordEverything(true);
    Standin_ClearCalls();
    ASSERT_TRUE(authorize());
    std::vector<std::string> seen;
    for (const auto& c : standin::calls())
        seen.push_back(c.name);
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "Discord_Client_GetStatus",
                        "Discord_Client_CreateAuthorizationCodeVerifier",
                        "Discord_AuthorizationCodeVerifier_Verifier",
                        "Discord_Free",
                        "Discord_AuthorizationArgs_Init",
                        "Discord_AuthorizationArgs_SetClientId",
                        "Discord_Client_GetDefaultPresenceScopes",
                        "Discord_Free",
                        "Discord_AuthorizationArgs_SetScopes",
                        "Discord_AuthorizationCodeVerifier_Challenge",
                        "Discord_AuthorizationArgs_SetCodeChallenge",
                        "Discord_AuthorizationCodeChallenge_Drop",
                        "Discord_Client_Authorize",
                        "Discord_AuthorizationArgs_Drop",
                        "Discord_AuthorizationCodeVerifier_Drop",
                    }));
    EXPECT_EQ(callsNamed("Discord_AuthorizationArgs_SetClientId").at(0).args.at(1), "555");
}

TEST_F(AuthTest, ExchangeCarriesTheCapturedValuesByteForByte) {
    const std::string redirect("http://127.0.0.1:53134/cb?state=\xFF\x01");
    Standin_SetRedirectUri(redirect.data(), redirect.size());
    ASSERT_TRUE(init(1357));
    ASSERT_TRUE(authorize());
    ASSERT_TRUE(pumpUntilStatus(lines::kConnected));
    const auto exchanges = callsNamed("Discord_Client_GetToken");
    ASSERT_EQ(exchanges.size(), 1u);
    EXPECT_EQ(exchanges[0].args.at(1), "1357");
    EXPECT_EQ(exchanges[0].args.at(4), redirect);
    EXPECT_GE(exchanges[0].args.at(3).size(), 43u) << "a PKCE verifier";
}

TEST_F(AuthTest, CancelledOrEmptyCodeClearsTheFlagAndAllowsANewRequest) {
    for (const int32_t mode : {STANDIN_AUTH_CANCEL, STANDIN_AUTH_EMPTY_CODE}) {
        ASSERT_TRUE(init(99));
        Standin_ScriptAuthorize(mode);
        ASSERT_TRUE(authorize());
        ASSERT_TRUE(pumpUntilStatus(lines::kAuthorizationCancelled)) << mode;
        pump(3);
        EXPECT_EQ(status(), lines::kAuthorizationCancelled);
        EXPECT_TRUE(callsNamed("Discord_Client_GetToken").empty());
        Standin_ScriptAuthorize(STANDIN_AUTH_APPROVE);
        ASSERT_TRUE(authorize()) << mode;
        EXPECT_TRUE(pumpUntilStatus(lines::kConnected)) << mode;
        QV(nativeShutdown)(jni(), nullptr);
        Standin_ClearCalls();
    }
}

// Discord answers a request of client A after A has gone: shut down,
// replaced by client B, or replaced while another thread's native call
// still holds A (a nativeAuthorize held right after it copied A, as a
// preemption would). The answer belongs to A's session, which is over: it
// may not change B's line or flag, make further requests, or queue for B;
// a refresh token Discord issued with it is still the player's and is
// parked for the host.
TEST_F(AuthTest, AnswersForAClientThatIsGoneLeaveTheNewSessionAlone) {
    enum class Gone {
        Shutdown,     // A shut down; no client after it
        ReplacedIdle, // B installed, waiting for a sign-in
        ReplacedBusy, // B installed, its own sign-in under way (held by Discord)
        HeldIdle,     // as ReplacedIdle, and A still held by another thread's call
        HeldBusy,     // as ReplacedBusy, and A still held by another thread's call
    };
    struct Case {
        const char* name;
        std::function<void()> start; // leaves one request of A in flight
        Gone gone;
        std::function<void()> answer; // Discord's side after A went (may be empty)
        bool parked;                  // a refresh token waits for the host afterwards
        const char* notCalled;        // an SDK call the late answer must not make
    };
    const auto signInHeld = [&] {
        ASSERT_TRUE(init(21));
        Standin_ScriptAuthorize(STANDIN_AUTH_HOLD);
        ASSERT_TRUE(authorize());
    };
    const auto exchanging = [&](int32_t verdict) {
        ASSERT_TRUE(init(21));
        Standin_ScriptExchange(verdict);
        ASSERT_TRUE(authorize());
        ASSERT_TRUE(pumpUntilStatus(lines::kExchangingCode));
    };
    const auto installing = [&](bool accept) {
        Standin_ScriptUpdateToken(accept);
        const std::string saved = standin::issueSession();
        ASSERT_TRUE(init(21, nullptr, saved.c_str()));
        for (int i = 0; i < 10 && callsNamed("Discord_Client_UpdateToken").empty(); ++i)
            pump();
        ASSERT_EQ(callsNamed("Discord_Client_UpdateToken").size(), 1u);
    };
    const auto refusing = [&] {
        ASSERT_TRUE(init(21));
        Standin_ScriptAuthorize(STANDIN_AUTH_CANCEL);
        ASSERT_TRUE(authorize());
    };
    const auto restoring = [&](const std::string& saved) { ASSERT_TRUE(init(21, nullptr, saved.c_str())); };
    const auto approveHeld = [] { Standin_ReleaseHeld(STANDIN_AUTH_APPROVE); };
    // An invite of A's whose outcome (a rejection: no friend) waits for the next pump.
    const auto inviting = [&] {
        connectedClient(21);
        ASSERT_EQ(QV(nativeSendActivityInvite)(jni(), nullptr, js("42")), JNI_TRUE);
    };
    const Case cases[] = {
        {"code arrives after shutdown", signInHeld, Gone::Shutdown, approveHeld, false, "Discord_Client_GetToken"},
        {"code arrives, A held", signInHeld, Gone::HeldIdle, approveHeld, false, "Discord_Client_GetToken"},
        {"tokens arrive after replace",
         [&] { exchanging(STANDIN_VERDICT_NATURAL); },
         Gone::ReplacedIdle,
         {},
         true,
         "Discord_Client_UpdateToken"},
        {"tokens arrive, A held",
         [&] { exchanging(STANDIN_VERDICT_NATURAL); },
         Gone::HeldBusy,
         {},
         true,
         "Discord_Client_UpdateToken"},
        {"saved session refreshed after replace",
         [&] { restoring(standin::issueSession()); },
         Gone::ReplacedIdle,
         {},
         true,
         "Discord_Client_UpdateToken"},
        {"install confirmed after replace",
         [&] { installing(true); },
         Gone::ReplacedIdle,
         {},
         true,
         "Discord_Client_Connect"},
        {"install confirmed, A held", [&] { installing(true); }, Gone::HeldBusy, {}, true, "Discord_Client_Connect"},
        {"refused authorization after replace", refusing, Gone::ReplacedBusy, {}, false, nullptr},
        {"refused authorization, A held", refusing, Gone::HeldBusy, {}, false, nullptr},
        {"expired saved session after replace",
         [&] { restoring(std::string(40, 'u')); },
         Gone::ReplacedBusy,
         {},
         false,
         nullptr},
        {"expired saved session, A held", [&] { restoring(std::string(40, 'u')); }, Gone::HeldBusy, {}, false, nullptr},
        {"failed exchange after replace",
         [&] { exchanging(STANDIN_VERDICT_FAIL); },
         Gone::ReplacedBusy,
         {},
         false,
         nullptr},
        {"failed exchange, A held", [&] { exchanging(STANDIN_VERDICT_FAIL); }, Gone::HeldBusy, {}, false, nullptr},
        // A restore: Discord has rotated the saved token, so the new one is
        // parked although the install failed.
        {"failed install after replace",
         [&] { installing(false); },
         Gone::ReplacedBusy,
         {},
         true,
         "Discord_Client_Connect"},
        {"failed install, A held", [&] { installing(false); }, Gone::HeldBusy, {}, true, "Discord_Client_Connect"},
        // The refresh answers in the last pump of the shutdown, which still
        // has A and requests the install; the install fails after A is gone.
        {"failed install after shutdown",
         [&] {
             Standin_ScriptUpdateToken(false);
             restoring(standin::issueSession());
         },
         Gone::Shutdown,
         {},
         true,
         "Discord_Client_Connect"},
        {"connection of A reports ready, A held",
         [&] {
             ASSERT_TRUE(init(21));
             Standin_Reconnect(Standin_LastClient());
         },
         Gone::HeldBusy,
         {},
         false,
         nullptr},
        {"join secret for A, A held",
         [&] {
             ASSERT_TRUE(init(21));
             standin::deliverJoinSecret(Standin_LastClient(), "join-for-a");
         },
         Gone::HeldIdle,
         {},
         false,
         nullptr},
        // The outcome runs in the shutdown's last pump, and the reset that
        // follows clears it.
        {"invite outcome for A, shutdown", inviting, Gone::Shutdown, {}, false, nullptr},
        {"invite outcome for A after replace", inviting, Gone::ReplacedIdle, {}, false, nullptr},
        {"invite outcome for A, A held", inviting, Gone::HeldIdle, {}, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(c.start());
        const uint64_t a = Standin_LastClient();
        const bool held = c.gone == Gone::HeldIdle || c.gone == Gone::HeldBusy;
        const bool busy = c.gone == Gone::ReplacedBusy || c.gone == Gone::HeldBusy;
        std::optional<LockPause> pause;
        std::thread holder;
        jboolean heldResult = JNI_TRUE;
        if (held) {
            pause.emplace(quorvel::sessionState.mutex);
            holder = std::thread([&heldResult] {
                fakejni::Env env;
                heldResult = QV(nativeAuthorize)(env.jni(), nullptr);
            });
            ASSERT_TRUE(pause->waitUntilHeld());
        }
        std::string_view line = lines::kNotSignedIn;
        if (c.gone == Gone::Shutdown) {
            QV(nativeShutdown)(jni(), nullptr);
        } else {
            ASSERT_TRUE(init(22));
            line = lines::kAuthorizationRequired;
            if (busy) {
                Standin_ScriptAuthorize(STANDIN_AUTH_HOLD);
                ASSERT_TRUE(authorize());
                line = lines::kOpeningAuthorization;
            }
        }
        EXPECT_EQ(Standin_ClientAlive(a), held);
        const size_t before = c.notCalled == nullptr ? 0 : callsNamed(c.notCalled).size();
        if (c.answer) c.answer();
        pump(6);
        EXPECT_EQ(status(), line);
        if (c.notCalled != nullptr) {
            EXPECT_EQ(callsNamed(c.notCalled).size(), before) << c.notCalled;
        }
        EXPECT_EQ(QV(nativePollJoinSecret)(jni(), nullptr), nullptr);
        EXPECT_EQ(text(QV(nativePollInviteResult)(jni(), nullptr)), "<null>") << "A's invite outcome in B's slot";
        if (c.gone != Gone::Shutdown) {
            // Idle: A set no flag for B; busy: A cleared none of B's.
            EXPECT_EQ(authorize(), !busy);
        }
        if (held) {
            pause->release();
            holder.join();
            pause.reset();
            EXPECT_EQ(heldResult, JNI_FALSE) << "the held call of A's session started a sign-in";
        }
        const std::string token = take();
        EXPECT_EQ(token != "<null>", c.parked) << token;
        // Tidy up for the next case.
        Standin_ScriptAuthorize(STANDIN_AUTH_APPROVE);
        Standin_ScriptExchange(STANDIN_VERDICT_NATURAL);
        Standin_ScriptUpdateToken(true);
        QV(nativeShutdown)(jni(), nullptr);
        for (int i = 0; i < 10 && Standin_PendingEvents() > 0; ++i)
            pump();
        (void)take();
        Standin_ReleaseHeld(STANDIN_AUTH_CANCEL);
        pump(2);
        Standin_ClearCalls();
    }
}

// A restore that nativeInit replaced before Discord answered: Discord has
// rotated the saved token, so the token it issued instead is the player's
// only way back in, and reaches the host although its client is gone.
TEST_F(AuthTest, RotatedTokenOfAReplacedRestoreReachesTheHost) {
    const std::string saved = standin::issueSession();
    ASSERT_TRUE(init(41, nullptr, saved.c_str()));
    ASSERT_TRUE(init(41));
    pump(4);
    const std::string rotated = take();
    ASSERT_NE(rotated, "<null>");
    EXPECT_NE(rotated, saved);
    QV(nativeShutdown)(jni(), nullptr);
    pump(2);
    // The rotated token restores the session; the saved one is retired.
    ASSERT_TRUE(init(41, nullptr, rotated.c_str()));
    EXPECT_TRUE(pumpUntilStatus(lines::kConnected));
    QV(nativeShutdown)(jni(), nullptr);
    ASSERT_TRUE(init(41, nullptr, saved.c_str()));
    EXPECT_TRUE(pumpUntilStatus(lines::kSessionExpired));
}

TEST_F(AuthTest, FailureTextsDependOnlyOnTheRoad) {
    struct Case {
        const char* name;
        bool restore;
        int32_t exchangeVerdict;
        int32_t refreshVerdict;
        bool acceptInstall;
        std::string_view expected;
        // A refresh token waits for the host afterwards: only after a
        // refresh, which has retired the saved token.
        bool parked;
    };
    const Case cases[] = {
        {"exchange fails", false, STANDIN_VERDICT_FAIL, STANDIN_VERDICT_NATURAL, true, lines::kExchangeFailed,
         false},
        {"exchange gives no access token", false, STANDIN_VERDICT_EMPTY_ACCESS, STANDIN_VERDICT_NATURAL, true,
         lines::kExchangeFailed, false},
        {"refresh fails", true, STANDIN_VERDICT_NATURAL, STANDIN_VERDICT_FAIL, true, lines::kSessionExpired, false},
        {"refresh gives no access token", true, STANDIN_VERDICT_NATURAL, STANDIN_VERDICT_EMPTY_ACCESS, true,
         lines::kSessionExpired, false},
        {"install fails after exchange", false, STANDIN_VERDICT_NATURAL, STANDIN_VERDICT_NATURAL, false,
         lines::kTokenUpdateFailed, false},
        {"install fails after refresh", true, STANDIN_VERDICT_NATURAL, STANDIN_VERDICT_NATURAL, false,
         lines::kTokenUpdateFailed, true},
    };
    for (const Case& c : cases) {
        Standin_ScriptExchange(c.exchangeVerdict);
        Standin_ScriptRefresh(c.refreshVerdict);
        Standin_ScriptUpdateToken(c.acceptInstall);
        if (c.restore) {
            const std::string saved = standin::issueSession();
            ASSERT_TRUE(init(31, nullptr, saved.c_str())) << c.name;
        } else {
            ASSERT_TRUE(init(31)) << c.name;
            ASSERT_TRUE(authorize()) << c.name;
        }
        EXPECT_TRUE(pumpUntilStatus(c.expected)) << c.name << ": " << status();
        pump(3);
        EXPECT_EQ(status(), c.expected) << c.name;
        EXPECT_TRUE(callsNamed("Discord_Client_Connect").empty()) << c.name;
        EXPECT_EQ(take() != "<null>", c.parked) << c.name;
        // The flag is clear: a new interactive sign-in starts at once.
        Standin_ScriptExchange(STANDIN_VERDICT_NATURAL);
        Standin_ScriptRefresh(STANDIN_VERDICT_NATURAL);
        Standin_ScriptUpdateToken(true);
        EXPECT_TRUE(authorize()) << c.name;
        EXPECT_TRUE(pumpUntilStatus(lines::kConnected)) << c.name;
        QV(nativeShutdown)(jni(), nullptr);
        (void)take();
        Standin_ClearCalls();
    }
}

TEST_F(AuthTest, RetiredOrUnknownSavedTokenFailsLikeAnExpiredSession) {
    const std::string saved = standin::issueSession();
    ASSERT_TRUE(init(40, nullptr, saved.c_str()));
    ASSERT_TRUE(pumpUntilStatus(lines::kConnected));
    const std::string rotated = take();
    ASSERT_NE(rotated, "<null>");
    QV(nativeShutdown)(jni(), nullptr);
    // `saved` was rotated away by its first use.
    for (const std::string& stale : {saved, std::string(40, 'u')}) {
        ASSERT_TRUE(init(40, nullptr, stale.c_str()));
        EXPECT_TRUE(pumpUntilStatus(lines::kSessionExpired));
        QV(nativeShutdown)(jni(), nullptr);
    }
    Standin_ExpireSessions();
    ASSERT_TRUE(init(40, nullptr, rotated.c_str()));
    EXPECT_TRUE(pumpUntilStatus(lines::kSessionExpired));
}

// A restore whose install fails: Discord has retired the saved token and
// rotated in a new one, the player's only credential left. It waits for the
// host as after a good install (the line still says the update failed), and
// the next start restores with it.
TEST_F(AuthTest, FailedInstallOfARestoreStillHandsOverTheRotatedToken) {
    const std::string saved = standin::issueSession();
    Standin_ScriptUpdateToken(false);
    ASSERT_TRUE(init(43, nullptr, saved.c_str()));
    ASSERT_TRUE(pumpUntilStatus(lines::kTokenUpdateFailed));
    EXPECT_EQ(Standin_RefreshTokenState(saved.data(), saved.size()), 0) << "the saved token is retired";
    const std::string rotated = take();
    ASSERT_NE(rotated, "<null>");
    EXPECT_EQ(Standin_RefreshTokenState(rotated.data(), rotated.size()), 1) << "the token handed over restores";
    EXPECT_EQ(take(), "<null>") << "handed over once";
    EXPECT_TRUE(callsNamed("Discord_Client_Connect").empty());

    Standin_ScriptUpdateToken(true);
    QV(nativeShutdown)(jni(), nullptr);
    ASSERT_TRUE(init(43, nullptr, rotated.c_str()));
    EXPECT_TRUE(pumpUntilStatus(lines::kConnected));
}

TEST_F(AuthTest, NewerRefreshTokenReplacesAnUntakenOneAndAnEmptyOneNeverClears) {
    ASSERT_NO_FATAL_FAILURE(signIn());
    const uint64_t client = Standin_LastClient();
    auto signInAgain = [&] {
        Standin_SetStatus(client, 0, false);
        ASSERT_TRUE(authorize());
        ASSERT_TRUE(pumpUntilStatus(lines::kConnected));
    };
    ASSERT_NO_FATAL_FAILURE(signInAgain());
    const auto issued = standin::issuedTokens();
    const std::string newest = take();
    EXPECT_EQ(newest, issued.back()) << "only the newer refresh token is handed over";
    EXPECT_EQ(take(), "<null>");

    ASSERT_NO_FATAL_FAILURE(signInAgain());
    Standin_ScriptExchange(STANDIN_VERDICT_EMPTY_REFRESH);
    ASSERT_NO_FATAL_FAILURE(signInAgain());
    const std::string kept = take();
    EXPECT_NE(kept, "<null>") << "an install without a refresh token left the older one waiting";
    EXPECT_NE(kept, newest);
}

TEST_F(AuthTest, TokenTypeReachesTheInstallUnchanged) {
    for (const int32_t type : {0, 1}) {
        Standin_SetIssuedTokenType(type);
        ASSERT_NO_FATAL_FAILURE(signIn());
        const auto installs = callsNamed("Discord_Client_UpdateToken");
        ASSERT_EQ(installs.size(), 1u);
        EXPECT_EQ(installs[0].args.at(1), std::to_string(type));
        QV(nativeShutdown)(jni(), nullptr);
        (void)take();
        Standin_ClearCalls();
    }
}

TEST_F(AuthTest, TokenSurvivesShutdownUntilTheNextInit) {
    ASSERT_NO_FATAL_FAILURE(signIn());
    QV(nativeShutdown)(jni(), nullptr);
    EXPECT_NE(take(), "<null>");
    ASSERT_NO_FATAL_FAILURE(signIn());
    QV(nativeShutdown)(jni(), nullptr);
    ASSERT_TRUE(init(1));
    EXPECT_EQ(take(), "<null>");
}

TEST_F(AuthTest, SavedTokenTextIsWipedWhenTheRefreshCompletes) {
    for (const bool valid : {true, false}) {
        const std::string saved = valid ? standin::issueSession() : std::string(48, 'x');
        auto holder = std::make_shared<quorvel::Secret>(saved);
        {
            auto client = std::make_shared<discordpp::Client>();
            // A session number no nativeInit handed out: nothing is installed.
            client->refreshToken(8, holder->view(), quorvel::makeSessionRefreshedHandler(client, ~0ull, holder));
            EXPECT_EQ(holder->view(), saved) << "untouched until the refresh completes";
            Discord_RunCallbacks();
            Discord_RunCallbacks();
        }
        EXPECT_EQ(holder.use_count(), 1) << "the handler released its share";
        EXPECT_EQ(holder->view(), std::string(saved.size(), '\0')) << valid;
        for (int i = 0; i < 5; ++i)
            Discord_RunCallbacks();
    }
}

TEST_F(AuthTest, SavedTokenLengthCountsTheBytesGivenToTheSdk) {
    const std::u16string emoji = u"\U0001F600";         // four bytes once joined
    const std::u16string loneHigh(1, char16_t(0xD83D)); // U+FFFD, three bytes
    const std::u16string escape(1, char16_t(0xDC9A));   // the byte 9A
    struct Case {
        const char* name;
        std::u16string java;
        std::string sdkBytes; // empty: dropped
    };
    const std::string e = "\xF0\x9F\x98\x80";
    const std::string h = "\xEF\xBF\xBD";
    const Case cases[] = {
        {"four emoji make 16 bytes", emoji + emoji + emoji + emoji, e + e + e + e},
        {"three emoji and three letters make 15", emoji + emoji + emoji + u"abc", ""},
        {"five lone surrogates make 15", loneHigh + loneHigh + loneHigh + loneHigh + loneHigh, ""},
        {"six lone surrogates make 18", loneHigh + loneHigh + loneHigh + loneHigh + loneHigh + loneHigh,
         h + h + h + h + h + h},
        {"fifteen escapes make 15 bytes", std::u16string(15, escape[0]), ""},
        {"sixteen escapes make 16 bytes", std::u16string(16, escape[0]), std::string(16, '\x9A')},
        {"U+0000 is the zero byte: 15", std::u16string(u"0123456\0", 8) + u"89abcde", ""},
        {"U+0000 is the zero byte: 16", std::u16string(u"0123456\0", 8) + u"89abcdef",
         std::string("0123456\0"
                     "89abcdef",
                     16)},
    };
    for (const Case& c : cases) {
        Standin_ClearCalls();
        ASSERT_EQ(QV(nativeInit)(jni(), nullptr, 5, nullptr, js16(c.java)), JNI_TRUE) << c.name;
        const auto refreshes = callsNamed("Discord_Client_RefreshToken");
        if (c.sdkBytes.empty()) {
            EXPECT_TRUE(refreshes.empty()) << c.name;
        } else {
            ASSERT_EQ(refreshes.size(), 1u) << c.name;
            EXPECT_EQ(refreshes[0].args.at(2), c.sdkBytes) << c.name;
        }
        pump(3);
        QV(nativeShutdown)(jni(), nullptr);
    }
}

TEST_F(AuthTest, ConcurrentAuthorizeStartsExactlyOneRequest) {
    ASSERT_TRUE(init(77));
    Standin_ScriptAuthorize(STANDIN_AUTH_HOLD);
    std::atomic<int> started{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            fakejni::Env env;
            while (!go.load())
                std::this_thread::yield();
            for (int i = 0; i < 50; ++i) {
                if (QV(nativeAuthorize)(env.jni(), nullptr) == JNI_TRUE) started.fetch_add(1);
            }
        });
    }
    go.store(true);
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(started.load(), 1);
    EXPECT_EQ(Standin_AuthorizeCount(), 1u);
}

TEST_F(AuthTest, NoTokenBytesInStatusLinesOrDiagnostics) {
    StderrCapture err;
    std::vector<std::string> lines;
    auto watch = [&](int pumps) {
        for (int i = 0; i < pumps; ++i) {
            lines.push_back(status());
            pump();
        }
    };
    ASSERT_TRUE(init(808));
    const uint64_t first = Standin_LastClient();
    Standin_EmitLog(first, "sdk warning", 11, 3, false);
    ASSERT_TRUE(authorize());
    watch(8);
    const std::string token = take();
    QV(nativeShutdown)(jni(), nullptr);
    ASSERT_TRUE(init(808, nullptr, token.c_str()));
    watch(8);
    QV(nativeShutdown)(jni(), nullptr);
    lines.push_back(status());
    const std::string written = err.text();
    EXPECT_NE(written.find("sdk warning"), std::string::npos) << "the capture works";
    const auto tokens = standin::issuedTokens();
    ASSERT_GE(tokens.size(), 4u);
    for (const auto& t : tokens) {
        EXPECT_EQ(written.find(t), std::string::npos);
        for (const auto& l : lines)
            EXPECT_EQ(l.find(t), std::string::npos);
    }
}

} // namespace
} // namespace qvtest
