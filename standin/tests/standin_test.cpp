// Behaviour of the offline stand-in that the module's tests rely on, driven
// through the same C ABI the module uses.
#include "discord_sdk.h"
#include "standin_control.hpp"

#include "../src/sha256.h"

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::string_literals;

// The application id the sign-in and refresh helpers use. Where a test needs an application that
// the session was not approved for, it passes kApp + 1.
constexpr uint64_t kApp = 1234567890123ULL;

// Lends the bytes of s without copying, so s must outlive the call that gets the result. A
// temporary is fine as a call argument, as in str("x"), because it lives until the end of the full
// expression. The size travels along, so zero bytes inside s are not a terminator. The const_cast
// is there because Discord_String holds a mutable pointer.
Discord_String str(const std::string& s) {
    return Discord_String{reinterpret_cast<uint8_t*>(const_cast<char*>(s.data())), s.size()};
}

// Copies a string the stand-in handed out and frees it, as a receiver must.
std::string take(Discord_String s) {
    // The copy must come before the free, and it goes by size instead of stopping at a zero: join
    // secrets, logs and names in these tests hold zero bytes that must come through.
    std::string out(reinterpret_cast<const char*>(s.ptr), s.size);
    Discord_Free(s.ptr);
    return out;
}

template <class T> void countFree(void* userData) {
    ++static_cast<T*>(userData)->frees;
}

// What a completion reported. The defaults tell "never ran" from real answers: type 0 goes with
// success, so type starts at -1, and freesSeenWhileRunning stays -1 until the callback has run
// once.
struct ResultReply {
    int runs = 0;
    int frees = 0;
    bool ok = false;
    int32_t type = -1;
    int freesSeenWhileRunning = -1;
};
void onResult(Discord_ClientResult* result, void* userData) {
    auto* r = static_cast<ResultReply*>(userData);
    ++r->runs;
    // A snapshot of the free count taken inside the callback. Zero here and one after the pump
    // means the user data was freed after the callback, not before or during it.
    r->freesSeenWhileRunning = r->frees;
    r->ok = Discord_ClientResult_Successful(result);
    r->type = Discord_ClientResult_Type(result);
    // The receiver owns the result handle, so it must be read before this drop, and a callback
    // that forgets the drop shows up in the leak report as a live result handle.
    Discord_ClientResult_Drop(result);
}

struct TokenReply {
    int runs = 0;
    int frees = 0;
    bool ok = false;
    int32_t type = -1;
    std::string access, refresh, scopes;
    int32_t tokenType = -1;
};
// Owns the result and the three strings, and releases them on failure too: a refused exchange
// still hands over strings, empty ones, and the tests of refusals check for leaks afterwards.
void onToken(Discord_ClientResult* result, Discord_String access, Discord_String refresh, int32_t tokenType, int32_t,
             Discord_String scopes, void* userData) {
    auto* t = static_cast<TokenReply*>(userData);
    ++t->runs;
    t->ok = Discord_ClientResult_Successful(result);
    t->type = Discord_ClientResult_Type(result);
    Discord_ClientResult_Drop(result);
    t->access = take(access);
    t->refresh = take(refresh);
    t->scopes = take(scopes);
    t->tokenType = tokenType;
}

struct AuthReply {
    int runs = 0;
    int frees = 0;
    bool ok = false;
    int32_t type = -1;
    std::string code, redirect;
};
// Takes ownership of the result, the code and the redirect, whatever the outcome: a cancelled
// authorization also ends in a leak check.
void onAuthorize(Discord_ClientResult* result, Discord_String code, Discord_String redirect, void* userData) {
    auto* a = static_cast<AuthReply*>(userData);
    ++a->runs;
    a->ok = Discord_ClientResult_Successful(result);
    a->type = Discord_ClientResult_Type(result);
    Discord_ClientResult_Drop(result);
    a->code = take(code);
    a->redirect = take(redirect);
}

// One entry per delivered change, with statuses[i] and errors[i] from the same event. Statuses
// that were set without notifying leave no trace here, which is how the tests tell a quiet change
// from a delivered one.
struct StatusLog {
    int frees = 0;
    std::vector<int32_t> statuses;
    std::vector<int32_t> errors;
};
void onStatus(int32_t status, int32_t error, int32_t, void* userData) {
    auto* s = static_cast<StatusLog*>(userData);
    s->statuses.push_back(status);
    s->errors.push_back(error);
}

struct TextLog {
    int frees = 0;
    std::vector<std::string> texts;
    std::vector<int32_t> severities;
};
// The secret belongs to the callback, so it goes through take() like any other string handed out.
void onJoin(Discord_String secret, void* userData) {
    static_cast<TextLog*>(userData)->texts.push_back(take(secret));
}
void onLog(Discord_String message, int32_t severity, void* userData) {
    auto* t = static_cast<TextLog*>(userData);
    t->texts.push_back(take(message));
    t->severities.push_back(severity);
}

// Owns one client for a scope. User data registered on it must be declared earlier in the scope,
// or the client dropped by hand, because the drop calls the registered free functions and locals
// are destroyed in reverse order.
struct Client {
    Discord_Client handle{};
    uint64_t id = 0;
    bool dropped = false;
    Client() {
        Discord_Client_Init(&handle);
        // Takes the id of the newest client, so nothing may create another one between Init and
        // this call. The control functions name a client by this id, which stays usable after the
        // handle was dropped.
        id = Standin_LastClient();
    }
    ~Client() { drop(); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    void drop() {
        // A second drop of the same handle would be counted as a bad drop. Tests in which a reset
        // or a callback already disposed of the client set dropped themselves, so that the
        // destructor leaves the handle alone.
        if (!dropped) Discord_Client_Drop(&handle);
        dropped = true;
    }
    // Lets &c be passed wherever the C functions want a Discord_Client*. The address of the
    // wrapper itself is therefore not what &c yields.
    Discord_Client* operator&() { return &handle; }
};

// Pumps until the queue is empty. One pump is not enough, since work queued during a pump waits
// for the following one. The bound of 100 turns a callback that keeps queueing more work into a
// failed expectation instead of a hang.
void pumpUntilIdle() {
    for (int i = 0; i < 100 && Standin_PendingEvents() > 0; ++i)
        Discord_RunCallbacks();
}

class Standin : public ::testing::Test {
protected:
    void SetUp() override { Standin_Reset(); }
    void TearDown() override { Standin_Reset(); }

    // Creates a verifier; returns (verifier text, challenge handle owned by the caller).
    static std::string verifier(Client& c, Discord_AuthorizationCodeChallenge* challenge) {
        Discord_AuthorizationCodeVerifier v{};
        Discord_Client_CreateAuthorizationCodeVerifier(&c, &v);
        Discord_String text{};
        Discord_AuthorizationCodeVerifier_Verifier(&v, &text);
        Discord_AuthorizationCodeVerifier_Challenge(&v, challenge);
        // The challenge is a handle of its own and stays usable after its verifier is dropped; the
        // callers pass it on to authorize() and drop it themselves.
        Discord_AuthorizationCodeVerifier_Drop(&v);
        return take(text);
    }

    static AuthReply authorize(Client& c, uint64_t clientId, Discord_AuthorizationCodeChallenge* challenge,
                               const std::string& scopes = "openid sdk.social_layer_presence") {
        Discord_AuthorizationArgs args{};
        Discord_AuthorizationArgs_Init(&args);
        Discord_AuthorizationArgs_SetClientId(&args, clientId);
        Discord_AuthorizationArgs_SetScopes(&args, str(scopes));
        // A null challenge leaves the field unset, which is how tests make a request without one.
        if (challenge) Discord_AuthorizationArgs_SetCodeChallenge(&args, challenge);
        AuthReply reply;
        Discord_Client_Authorize(&c, &args, onAuthorize, countFree<AuthReply>, &reply);
        // The arguments can go as soon as Authorize returns, even though the answer is delivered
        // by a later pump.
        Discord_AuthorizationArgs_Drop(&args);
        Discord_RunCallbacks();
        return reply;
    }

    static TokenReply getToken(Client& c, uint64_t app, const std::string& code, const std::string& verifierText,
                               const std::string& redirect) {
        TokenReply reply;
        Discord_Client_GetToken(&c, app, str(code), str(verifierText), str(redirect), onToken, countFree<TokenReply>,
                                &reply);
        // The completion writes through &reply, so it has to run before this function returns; one
        // pump is enough for an exchange.
        Discord_RunCallbacks();
        return reply;
    }

    // Refreshes for kApp. A session approved for another application has to be tried by calling
    // the C function directly.
    static TokenReply refresh(Client& c, const std::string& token) {
        TokenReply reply;
        Discord_Client_RefreshToken(&c, kApp, str(token), onToken, countFree<TokenReply>, &reply);
        Discord_RunCallbacks();
        return reply;
    }

    static ResultReply updateToken(Client& c, const std::string& token) {
        ResultReply reply;
        Discord_Client_UpdateToken(&c, 1, str(token), onResult, countFree<ResultReply>, &reply);
        Discord_RunCallbacks();
        return reply;
    }

    // A full sign-in: verifier, Authorize, GetToken.
    static TokenReply signIn(Client& c) {
        // The three steps are tied together: the exchange succeeds with the verifier whose
        // challenge went into the request, together with the code and the redirect from that
        // request's answer. GetTokenRefusesAnythingButTheIssuedTriple breaks these ties one at a
        // time.
        Discord_AuthorizationCodeChallenge challenge{};
        const std::string v = verifier(c, &challenge);
        const AuthReply auth = authorize(c, kApp, &challenge);
        Discord_AuthorizationCodeChallenge_Drop(&challenge);
        return getToken(c, kApp, auth.code, v, auth.redirect);
    }

    // Compares the whole report as text, so that a failure prints what leaked. Call it once the
    // test has released its strings, spans and handles; clients may still be alive, since they do
    // not count as leaks.
    static void expectClean() { EXPECT_EQ(standin::leakReport(), ""); }
};

// Checks characters, not length: an empty string passes, so callers check the size separately. The
// padding sign '=' is refused.
bool isBase64Url(const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](char ch) {
        return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '-' ||
               ch == '_';
    });
}
bool isPrintableAscii(const std::string& s) {
    // A space fails as well as control characters. Bytes of 0x80 and above fail on either kind of
    // char: a signed one is negative and misses the lower bound, an unsigned one misses the upper.
    return std::all_of(s.begin(), s.end(), [](char ch) { return ch > ' ' && ch < 0x7f; });
}
std::string b64url(const std::array<uint8_t, 32>& d) {
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    uint32_t acc = 0;
    int bits = 0;
    for (uint8_t byte : d) {
        // The accumulator is never cleared; old bits fall off the top of the 32. Fewer than six
        // are pending when a byte is added, so none that still matter are lost. Example: the
        // digest of "abc" starts with 0xba, binary 10111010; the first six bits, 101110, are 46,
        // which is 'u', and the bits 10 wait for the next byte.
        acc = (acc << 8) | byte;
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            out.push_back(alphabet[(acc >> bits) & 0x3F]);
        }
    }
    // The last 4 bits are moved up by 2 to fill a group of six, with zeros below them.
    if (bits > 0) out.push_back(alphabet[(acc << (6 - bits)) & 0x3F]);
    return out;
}

// ---- pump timing -------------------------------------------------------------------

TEST_F(Standin, CompletionRunsOnlyInTheNextPumpThenItsUserDataIsFreed) {
    Client c;
    Discord_Activity activity{};
    Discord_Activity_Init(&activity);
    ResultReply reply;
    Discord_Client_UpdateRichPresence(&c, &activity, onResult, countFree<ResultReply>, &reply);
    // Dropped before the pump on purpose: the update must not depend on the caller's handle once
    // the call has returned.
    Discord_Activity_Drop(&activity);
    EXPECT_EQ(reply.runs, 0);
    EXPECT_EQ(reply.frees, 0);
    EXPECT_EQ(Standin_PendingEvents(), 1u);
    Discord_RunCallbacks();
    EXPECT_EQ(reply.runs, 1);
    EXPECT_EQ(reply.freesSeenWhileRunning, 0);
    EXPECT_EQ(reply.frees, 1);
    // A further pump shows that the event left the queue: neither the callback nor the free
    // function runs again.
    Discord_RunCallbacks();
    EXPECT_EQ(reply.runs, 1);
    EXPECT_EQ(reply.frees, 1);
    EXPECT_EQ(Standin_PumpCount(), 2u);
    expectClean();
}

struct Chain {
    Discord_Client* client;
    ResultReply second;
    int firstRuns = 0;
    uint64_t secondQueuedInPump = 0;
};
// Runs inside a pump and queues a further update from there. If the pump went on until the queue
// was empty, this second completion would run in the same pump and second.runs would already be 1
// when the test looks.
void queueSecond(Discord_ClientResult* result, void* userData) {
    auto* chain = static_cast<Chain*>(userData);
    Discord_ClientResult_Drop(result);
    ++chain->firstRuns;
    chain->secondQueuedInPump = Standin_PumpCount();
    Discord_Activity activity{};
    Discord_Activity_Init(&activity);
    Discord_Client_UpdateRichPresence(chain->client, &activity, onResult, countFree<ResultReply>, &chain->second);
    Discord_Activity_Drop(&activity);
}

TEST_F(Standin, WorkQueuedDuringAPumpWaitsForTheFollowingPump) {
    Client c;
    Chain chain{&c, {}};
    Discord_Activity activity{};
    Discord_Activity_Init(&activity);
    // Registered without a free function, which is allowed: the chain has nothing to count for the
    // first update, and the second one reports its own free.
    Discord_Client_UpdateRichPresence(&c, &activity, queueSecond, nullptr, &chain);
    Discord_Activity_Drop(&activity);
    Discord_RunCallbacks();
    EXPECT_EQ(chain.firstRuns, 1);
    EXPECT_EQ(chain.second.runs, 0);
    Discord_RunCallbacks();
    EXPECT_EQ(chain.second.runs, 1);
    EXPECT_EQ(chain.second.frees, 1);
}

// ---- connection --------------------------------------------------------------------

TEST_F(Standin, ConnectWithAcceptedTokenReportsOneTwoThreeOverThreePumps) {
    StatusLog log;  // outlives the client, whose drop frees its registration
    Client c;
    Discord_Client_SetStatusChangedCallback(&c, onStatus, countFree<StatusLog>, &log);
    const std::string session = standin::issueSession();
    // issueSession() returns the refresh token of a new session. Connecting needs an access token,
    // so the session is refreshed first and the access token from that reply goes to UpdateToken.
    const TokenReply refreshed = refresh(c, session);
    ASSERT_TRUE(refreshed.ok);
    ASSERT_TRUE(updateToken(c, refreshed.access).ok);
    ASSERT_TRUE(Standin_ClientHasToken(c.id));

    Discord_Client_Connect(&c);
    EXPECT_EQ(Discord_Client_GetStatus(&c), 0);
    std::vector<int32_t> seen;
    // Three pumps for the three changes and a fourth to show that the status stays at 3. Reading
    // the status after each pump also shows that the getter moves in step with the callback and
    // not ahead of it.
    for (int i = 0; i < 4; ++i) {
        Discord_RunCallbacks();
        seen.push_back(Discord_Client_GetStatus(&c));
    }
    EXPECT_EQ(seen, (std::vector<int32_t>{1, 2, 3, 3}));
    EXPECT_EQ(log.statuses, (std::vector<int32_t>{1, 2, 3}));
}

TEST_F(Standin, ConnectWithoutTokenReportsDisconnectedWithError) {
    StatusLog log;  // outlives the client, whose drop frees its registration
    Client c;
    Discord_Client_SetStatusChangedCallback(&c, onStatus, countFree<StatusLog>, &log);
    Discord_Client_Connect(&c);
    pumpUntilIdle();
    // A single status is delivered, again 0, which the client had already: the failure is told by
    // the error beside it and not by a change of status.
    EXPECT_EQ(log.statuses, (std::vector<int32_t>{0}));
    EXPECT_EQ(log.errors, (std::vector<int32_t>{1}));
}

// The script is a plain function pointer, so its lambdas cannot capture and get the client by id.
// An empty delivered list means that the callback must not run at all.
struct ScriptCase {
    const char* name;
    void (*script)(uint64_t client);
    std::vector<int32_t> delivered;
    int32_t finalStatus;
};

TEST_F(Standin, ScriptedConnectionChanges) {
    // Each case starts from status 3. A reconnect delivers 4, 1, 2, 3, and a restart the same
    // after a leading 0.
    const ScriptCase cases[] = {
        {"drop", [](uint64_t c) { Standin_DropConnection(c, 7, 8); }, {0}, 0},
        {"reconnect", [](uint64_t c) { Standin_Reconnect(c); }, {4, 1, 2, 3}, 3},
        {"deliver", [](uint64_t c) { Standin_DeliverStatus(c, 6, 0, 0); }, {6}, 6},
        {"set quietly", [](uint64_t c) { Standin_SetStatus(c, 3, false); }, {}, 3},
        {"set and notify", [](uint64_t c) { Standin_SetStatus(c, 3, true); }, {3}, 3},
        {"drop cancels a reconnect in progress",
         [](uint64_t c) {
             // Both calls come before the first pump. The drop throws away the four queued steps,
             // so one 0 is delivered; otherwise the client would end at 3 after having been
             // dropped.
             Standin_Reconnect(c);
             Standin_DropConnection(c, 2, 0);
         },
         {0},
         0},
        {"restart", [](uint64_t c) { Standin_RestartDiscord(c); }, {0, 4, 1, 2, 3}, 3},
        {"drop cancels a restart in progress",
         [](uint64_t c) {
             // The restart has a 0 of its own to deliver. The single 0 expected here shows that
             // this one was cancelled too, along with the later steps.
             Standin_RestartDiscord(c);
             Standin_DropConnection(c, 2, 0);
         },
         {0},
         0},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        Standin_Reset();
        StatusLog log;  // outlives the client, whose drop frees its registration
        Client c;
        Discord_Client_SetStatusChangedCallback(&c, onStatus, countFree<StatusLog>, &log);
        // Set without notifying, so that the log is still empty when the script starts.
        Standin_SetStatus(c.id, 3, false);
        tc.script(c.id);
        pumpUntilIdle();
        EXPECT_EQ(log.statuses, tc.delivered);
        EXPECT_EQ(Discord_Client_GetStatus(&c), tc.finalStatus);
    }
}

TEST_F(Standin, SetStatusIsVisibleAtOnce) {
    Client c;
    Standin_SetStatus(c.id, 3, false);
    // Read through the SDK's getter and through the control function, with no pump in between:
    // both must see the same stored status.
    EXPECT_EQ(Discord_Client_GetStatus(&c), 3);
    EXPECT_EQ(Standin_ClientStatus(c.id), 3);
}

// ---- sign-in -----------------------------------------------------------------------

TEST_F(Standin, Sha256MatchesKnownDigests) {
    EXPECT_EQ(b64url(standin::sha256("abc")), "ungWv48Bz-pBQUDeXa4iI7ADYaOWF3qctBD_YfIAFa0");
    EXPECT_EQ(b64url(standin::sha256("")), "47DEQpj8HBSa-_TImW-5JCeuQeRkm5NMpJWZG3hSuFU");
    // Two blocks of padding.
    EXPECT_EQ(b64url(standin::sha256(std::string(56, 'a'))), "s1Q5pKxvCUi21vnjxq8PX1kM4g8b3nCQ73lwaG7Gc4o");
}

TEST_F(Standin, VerifiersAreFreshRandomAndCarryTheirS256Challenge) {
    Client c;
    std::vector<std::string> seen;
    for (int i = 0; i < 3; ++i) {
        Discord_AuthorizationCodeVerifier v{};
        Discord_Client_CreateAuthorizationCodeVerifier(&c, &v);
        Discord_String text{};
        Discord_AuthorizationCodeVerifier_Verifier(&v, &text);
        const std::string verifierText = take(text);
        // 32 random bytes make 43 characters in base64url, which is also the shortest verifier
        // that PKCE allows.
        EXPECT_GE(verifierText.size(), 43u);
        EXPECT_TRUE(isBase64Url(verifierText)) << verifierText;
        EXPECT_EQ(std::count(seen.begin(), seen.end(), verifierText), 0);
        seen.push_back(verifierText);

        Discord_AuthorizationCodeChallenge ch{};
        Discord_AuthorizationCodeVerifier_Challenge(&v, &ch);
        Discord_AuthorizationCodeVerifier_Drop(&v);
        const AuthReply auth = authorize(c, kApp, &ch);
        Discord_AuthorizationCodeChallenge_Drop(&ch);
        // The challenge is computed again from the text the caller received and compared with what
        // the request carried. i is the index of the request, as each round authorizes exactly
        // once.
        EXPECT_EQ(standin::authorizeChallenge(static_cast<size_t>(i)), b64url(standin::sha256(verifierText)));
    }
    EXPECT_EQ(standin::issuedVerifiers(), seen);
    expectClean();
}

TEST_F(Standin, SignInIssuesLongPrintableTokensAndRecordsTheRequest) {
    Client c;
    const TokenReply reply = signIn(c);
    ASSERT_TRUE(reply.ok);
    EXPECT_EQ(reply.type, 0);
    EXPECT_GE(reply.access.size(), 40u);
    EXPECT_GE(reply.refresh.size(), 40u);
    EXPECT_TRUE(isPrintableAscii(reply.access));
    EXPECT_TRUE(isPrintableAscii(reply.refresh));
    // A caller that swapped the two tokens would go unnoticed if they were equal.
    EXPECT_NE(reply.access, reply.refresh);
    EXPECT_EQ(reply.tokenType, 1);
    EXPECT_EQ(reply.scopes, "openid sdk.social_layer_presence");
    EXPECT_EQ(reply.frees, 1);
    // The order is part of the contract: access token first, then refresh token. Other tests take
    // issued[1] or the last entry as the refresh token.
    EXPECT_EQ(standin::issuedTokens(), (std::vector<std::string>{reply.access, reply.refresh}));
    EXPECT_EQ(standin::authorizeClientId(0), kApp);
    EXPECT_EQ(standin::authorizeScopes(0), "openid sdk.social_layer_presence");
    EXPECT_TRUE(Standin_AuthorizeChallengeKnown(0));
    expectClean();
}

TEST_F(Standin, GetTokenRefusesAnythingButTheIssuedTriple) {
    // Each fault spoils one input of an exchange that is otherwise right. The None case runs
    // through the same code, so that a refusal can be put down to the fault and not to the setup.
    enum Fault { None, WrongApp, OtherVerifier, WrongRedirect, UnknownCode, ReusedCode, NoChallenge };
    const std::pair<const char*, Fault> cases[] = {
        {"correct", None},
        {"wrong application id", WrongApp},
        {"verifier of another request", OtherVerifier},
        {"wrong redirect", WrongRedirect},
        {"unknown code", UnknownCode},
        {"code used twice", ReusedCode},
        {"request without challenge", NoChallenge},
    };
    for (const auto& [name, fault] : cases) {
        SCOPED_TRACE(name);
        Standin_Reset();
        Client c;
        Discord_AuthorizationCodeChallenge challenge{}, other{};
        const std::string v = verifier(c, &challenge);
        // A genuine verifier of this client whose challenge never goes into the request. It is
        // refused because it does not match, not because it is unknown.
        const std::string otherV = verifier(c, &other);
        // Without a challenge the request is still approved and a code is issued; the refusal
        // comes at the exchange, where the verifier has nothing to be compared with.
        const AuthReply auth = authorize(c, kApp, fault == NoChallenge ? nullptr : &challenge);
        Discord_AuthorizationCodeChallenge_Drop(&challenge);
        Discord_AuthorizationCodeChallenge_Drop(&other);
        ASSERT_TRUE(auth.ok);
        ASSERT_FALSE(auth.code.empty());
        EXPECT_EQ(auth.redirect, "http://127.0.0.1/callback");

        if (fault == ReusedCode) {
            // Spends the code in an exchange that must succeed, so that the one below repeats it
            // with identical arguments. Its failure can then come only from the reuse.
            ASSERT_TRUE(getToken(c, kApp, auth.code, v, auth.redirect).ok);
        }
        // Applies the fault: one application id too high, the code with "x" added, the other
        // verifier, or the redirect with a slash added. The slash shows that redirects are
        // compared exactly and not normalised.
        const TokenReply reply =
            getToken(c, fault == WrongApp ? kApp + 1 : kApp, fault == UnknownCode ? auth.code + "x" : auth.code,
                     fault == OtherVerifier ? otherV : v, fault == WrongRedirect ? auth.redirect + "/" : auth.redirect);
        EXPECT_EQ(reply.ok, fault == None);
        if (fault != None) {
            EXPECT_EQ(reply.type, 2);
            EXPECT_EQ(reply.access, "");
            EXPECT_EQ(reply.refresh, "");
        }
        expectClean();
    }
}

// Follows one session through three refresh tokens: first buys second, second buys third. After
// that first and second are known but retired, and third is the one that works until the sessions
// expire.
TEST_F(Standin, RefreshRotatesAndRetiresTheOldToken) {
    Client c;
    const std::string first = standin::issueSession();
    const auto issued = standin::issuedTokens();
    ASSERT_EQ(issued.size(), 2u) << "one session: an access and a refresh token";
    EXPECT_EQ(issued[1], first);
    const TokenReply second = refresh(c, first);
    ASSERT_TRUE(second.ok);
    EXPECT_NE(second.refresh, first);
    EXPECT_FALSE(refresh(c, first).ok) << "a retired refresh token must fail";
    // The attempt with the retired token just before must not have ended the session: the current
    // token still works after it.
    const TokenReply third = refresh(c, second.refresh);
    ASSERT_TRUE(third.ok);
    EXPECT_FALSE(refresh(c, "not-a-token-the-stand-in-issued-xxxxxxxxxxxxxxxxxx").ok);
    const auto state = [](const std::string& t) { return Standin_RefreshTokenState(t.data(), t.size()); };
    EXPECT_EQ(state(first), 0) << "rotated away";
    EXPECT_EQ(state(second.refresh), 0);
    EXPECT_EQ(state(third.refresh), 1) << "the current one";
    EXPECT_EQ(state(third.access), -1) << "an access token is no refresh token";
    EXPECT_EQ(state("not-a-token"), -1);
    Standin_ExpireSessions();
    EXPECT_EQ(state(third.refresh), 0) << "expired";
    const TokenReply expired = refresh(c, third.refresh);
    EXPECT_FALSE(expired.ok);
    EXPECT_EQ(expired.type, 2);
}

TEST_F(Standin, TokenOverridesApplyUntilRestored) {
    Client c;
    struct Case {
        int32_t verdict;
        bool ok;
        bool access;
        bool refresh;
    };
    const Case cases[] = {{STANDIN_VERDICT_FAIL, false, false, false},
                          {STANDIN_VERDICT_EMPTY_ACCESS, true, false, true},
                          {STANDIN_VERDICT_EMPTY_REFRESH, true, true, false}};
    // The scripted verdict replaces the checks altogether. With EMPTY_ACCESS or EMPTY_REFRESH the
    // call reports success although one token is missing, so a receiver cannot go by the result
    // alone.
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.verdict);
        const std::string session = standin::issueSession();
        Standin_ScriptRefresh(tc.verdict);
        const TokenReply r = refresh(c, session);
        EXPECT_EQ(r.ok, tc.ok);
        EXPECT_EQ(!r.access.empty(), tc.access);
        EXPECT_EQ(!r.refresh.empty(), tc.refresh);
        Standin_ScriptExchange(tc.verdict);
        // The code, verifier and redirect are made up and would be refused by the natural checks;
        // when this succeeds, the script decided.
        const TokenReply g = getToken(c, kApp, "no-such-code", "v", "r");
        EXPECT_EQ(g.ok, tc.ok);
        Standin_ScriptRefresh(STANDIN_VERDICT_NATURAL);
        Standin_ScriptExchange(STANDIN_VERDICT_NATURAL);
        // A scripted success must not rotate the session. Had it done so, this token would be
        // retired by now and the refresh would fail.
        EXPECT_TRUE(refresh(c, session).ok) << "natural checks are back and the session was untouched";
    }
}

TEST_F(Standin, UpdateTokenAcceptsOnlyIssuedAccessTokens) {
    Client c;
    // Gives a matching pair, so both kinds of token can be tried from one session.
    const TokenReply session = refresh(c, standin::issueSession());
    EXPECT_FALSE(updateToken(c, session.refresh).ok) << "a refresh token is not an access token";
    const ResultReply unknown = updateToken(c, "made-up-access-token-xxxxxxxxxxxxxxxxxxxxxxxxxx");
    EXPECT_FALSE(unknown.ok);
    EXPECT_NE(unknown.type, 0);
    // Two refused updates have gone by. A refusal must not mark the client as holding a token,
    // since that is what a later Connect goes by.
    EXPECT_FALSE(Standin_ClientHasToken(c.id));
    Standin_ScriptUpdateToken(false);
    // The same token is accepted below, so this refusal comes from the script alone.
    EXPECT_FALSE(updateToken(c, session.access).ok);
    Standin_ScriptUpdateToken(true);
    const ResultReply good = updateToken(c, session.access);
    EXPECT_TRUE(good.ok);
    EXPECT_EQ(good.type, 0);
    EXPECT_TRUE(Standin_ClientHasToken(c.id));
}

TEST_F(Standin, AuthorizeAnswersAsScripted) {
    struct Case {
        int32_t mode;
        bool ok;
        int32_t type;
        bool code;
    };
    // EMPTY_CODE is the awkward answer: it succeeds with type 0 but carries no code, so the
    // receiver has to look at the code as well. There is no reset between the cases; each sets its
    // own mode.
    const Case cases[] = {{STANDIN_AUTH_APPROVE, true, 0, true},
                          {STANDIN_AUTH_CANCEL, false, 1, false},
                          {STANDIN_AUTH_EMPTY_CODE, true, 0, false}};
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.mode);
        Client c;
        Standin_ScriptAuthorize(tc.mode);
        const AuthReply reply = authorize(c, kApp, nullptr);
        EXPECT_EQ(reply.runs, 1);
        EXPECT_EQ(reply.frees, 1);
        EXPECT_EQ(reply.ok, tc.ok);
        EXPECT_EQ(reply.type, tc.type);
        EXPECT_EQ(!reply.code.empty(), tc.code);
    }
    expectClean();
}

TEST_F(Standin, HeldAuthorizeAnswersOnlyAfterRelease) {
    Client c;
    Standin_ScriptAuthorize(STANDIN_AUTH_HOLD);
    AuthReply reply = authorize(c, kApp, nullptr);
    // Pumping does not answer a held request, however often it is done; it waits in a list of its
    // own for the release.
    for (int i = 0; i < 3; ++i)
        Discord_RunCallbacks();
    EXPECT_EQ(reply.runs, 0);
    EXPECT_EQ(Standin_HeldAuthorizeCount(), 1u);
    // The length is passed explicitly because the text has a zero in the middle. The redirect is
    // changed while the request is held, and the answer below carries the new value: it is read at
    // the release or later, not when the request was made.
    Standin_SetRedirectUri("x\0y", 3);
    // Releasing only queues the answer. The callback still waits for a pump, like any other
    // completion.
    Standin_ReleaseHeld(STANDIN_AUTH_APPROVE);
    EXPECT_EQ(reply.runs, 0);
    Discord_RunCallbacks();
    EXPECT_EQ(reply.runs, 1);
    EXPECT_EQ(reply.redirect, "x\0y"s);
    EXPECT_EQ(Standin_HeldAuthorizeCount(), 0u);
}

// ---- accounting --------------------------------------------------------------------

TEST_F(Standin, AccountingCatchesLeaksAndBadFrees) {
    struct Case {
        const char* name;
        void (*fault)(Discord_Client*);
        const char* reportMentions;
    };
    const Case cases[] = {
        {"string not freed",
         [](Discord_Client*) {
             Discord_String s{};
             Discord_Client_GetDefaultPresenceScopes(&s);
         },
         "strings not freed: 1"},
        {"empty string not freed",
         [](Discord_Client* c) {
             // The relationship has a user with a display name of length zero. A string without
             // bytes is still an allocation that the receiver must free, and is counted as one.
             Standin_AddRelationship(1, 5, true, "", 0, "", 0, 0);
             Discord_RelationshipHandleSpan span{};
             Discord_Client_GetRelationships(c, &span);
             Discord_UserHandle u{};
             Discord_RelationshipHandle_User(&span.ptr[0], &u);
             Discord_String name{};
             Discord_UserHandle_DisplayName(&u, &name);
             // The user, the relationship and the span are all released here, so the name is the
             // one thing left for the report.
             Discord_UserHandle_Drop(&u);
             Discord_RelationshipHandle_Drop(&span.ptr[0]);
             Discord_Free(span.ptr);
         },
         "strings not freed: 1"},
        {"span not freed",
         [](Discord_Client* c) {
             Discord_RelationshipHandleSpan span{};
             // No relationship was added, so the span has no elements, yet its array counts as
             // handed out and has to be freed.
             Discord_Client_GetRelationships(c, &span);
         },
         "spans not freed: 1"},
        {"handle not dropped",
         [](Discord_Client*) {
             Discord_Activity a{};
             Discord_Activity_Init(&a);
         },
         "live activity handles: 1"},
        {"result not dropped",
         [](Discord_Client* c) {
             Discord_Activity a{};
             Discord_Activity_Init(&a);
             Discord_Client_UpdateRichPresence(
                 c, &a, [](Discord_ClientResult*, void*) {}, nullptr, nullptr);
             Discord_Activity_Drop(&a);
             Discord_RunCallbacks();
         },
         "live result handles: 1"},
        {"string freed twice",
         [](Discord_Client*) {
             Discord_String s{};
             Discord_Client_GetDefaultPresenceScopes(&s);
             Discord_Free(s.ptr);
             Discord_Free(s.ptr);
         },
         "double or unknown frees/drops: 1"},
        {"unknown pointer freed",
         [](Discord_Client*) {
             static int notOurs = 0;
             Discord_Free(&notOurs);
         },
         "double or unknown frees/drops: 1"},
        {"handle dropped twice",
         [](Discord_Client*) {
             Discord_ActivityParty p{};
             Discord_ActivityParty_Init(&p);
             Discord_ActivityParty_Drop(&p);
             Discord_ActivityParty_Drop(&p);
         },
         "double or unknown frees/drops: 1"},
        {"handle of the wrong kind dropped",
         [](Discord_Client*) {
             Discord_ActivityParty p{};
             Discord_ActivityParty_Init(&p);
             // Puts the party's handle into the wrapper of another type. The drop is refused and
             // releases nothing, so the correct drop after it still works and the count stays at
             // 1.
             Discord_ActivitySecrets wrong{p.opaque};
             Discord_ActivitySecrets_Drop(&wrong);
             Discord_ActivityParty_Drop(&p);
         },
         "double or unknown frees/drops: 1"},
        {"dropped client used",
         [](Discord_Client*) {
             Discord_Client other{};
             Discord_Client_Init(&other);
             Discord_Client_Drop(&other);
             // Connect and GetStatus each count once, which makes 2. A getter on a dropped client
             // answers with a default, here 0, instead of failing.
             Discord_Client_Connect(&other);
             EXPECT_EQ(Discord_Client_GetStatus(&other), 0);
         },
         "calls on dropped or unknown handles: 2"},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        Standin_Reset();
        Client c;
        // The client already exists at this point, so whatever the report holds afterwards was
        // caused by the fault.
        expectClean();
        tc.fault(&c);
        // Looks for the expected phrase within the report instead of comparing all of it: one
        // mistake may be listed together with others.
        EXPECT_NE(standin::leakReport().find(tc.reportMentions), std::string::npos) << standin::leakReport();
    }
}

TEST_F(Standin, LiveClientsAreNotLeaksButTheirCountIsKept) {
    TextLog log;  // outlives the client, whose drop frees its registration
    Client c;
    Discord_Client_AddLogCallback(&c, onLog, countFree<TextLog>, &log, 2);
    expectClean();
    EXPECT_EQ(Standin_LiveHandles("client"), 1);
    // The log callback is registered and not yet freed, but its client is alive, so it is not
    // overdue. A completion that still waits for its pump does count, as
    // CompletionsOfADroppedClientStillRun shows.
    EXPECT_EQ(Standin_UnfreedRegistrations(), 0);
    // An unknown kind gives -1, so a misspelt name cannot pass for "none alive".
    EXPECT_EQ(Standin_LiveHandles("no such kind"), -1);
}

// ---- free functions ----------------------------------------------------------------

TEST_F(Standin, PersistentRegistrationsAreFreedOnceWhenReplacedOrDropped) {
    StatusLog first, second;  // outlive the client, whose drop frees their registrations
    Client c;
    TextLog join, log;
    Discord_Client_SetStatusChangedCallback(&c, onStatus, countFree<StatusLog>, &first);
    Discord_Client_SetStatusChangedCallback(&c, onStatus, countFree<StatusLog>, &second);
    EXPECT_EQ(first.frees, 1) << "replaced registration is freed by the replacing call";
    EXPECT_EQ(second.frees, 0);
    Discord_Client_SetActivityJoinCallback(&c, onJoin, countFree<TextLog>, &join);
    Discord_Client_AddLogCallback(&c, onLog, countFree<TextLog>, &log, 1);
    // Three deliveries are queued and the client is dropped before any pump. The free functions
    // run during the drop, so the queued events must no longer touch the user data: they are
    // discarded.
    Standin_DeliverStatus(c.id, 3, 0, 0);
    Standin_DeliverJoinSecret(c.id, "s", 1);
    Standin_EmitLog(c.id, "m", 1, 4, false);
    c.drop();
    EXPECT_EQ(second.frees, 1);
    EXPECT_EQ(join.frees, 1);
    EXPECT_EQ(log.frees, 1);
    pumpUntilIdle();
    EXPECT_TRUE(second.statuses.empty()) << "a dropped client's callbacks never run again";
    EXPECT_TRUE(join.texts.empty());
    EXPECT_TRUE(log.texts.empty());
    // Pumping the discarded events adds no further free: four registrations, four frees.
    EXPECT_EQ(first.frees + second.frees + join.frees + log.frees, 4);
    EXPECT_EQ(Standin_UnfreedRegistrations(), 0);
    expectClean();
}

// One-shot completions differ from the persistent callbacks in the test above: they outlive their
// client. Code that waits for an answer therefore gets one even if the client is gone, and its
// user data must live until then.
TEST_F(Standin, CompletionsOfADroppedClientStillRun) {
    ResultReply reply;
    {
        Client c;
        Discord_Client_UpdateToken(&c, 1, str("x"), onResult, countFree<ResultReply>, &reply);
    }
    EXPECT_EQ(Standin_UnfreedRegistrations(), 1);
    Discord_RunCallbacks();
    EXPECT_EQ(reply.runs, 1);
    EXPECT_EQ(reply.frees, 1);
    EXPECT_EQ(Standin_UnfreedRegistrations(), 0);
}

// Covers the three places where user data can wait: the queue, the held authorizations and a
// client's registrations. A reset frees each once and calls none of the callbacks.
TEST_F(Standin, ResetReleasesPendingWorkWithoutRunningIt) {
    ResultReply pending;
    AuthReply held;
    StatusLog status;
    Client c;
    Discord_Client_SetStatusChangedCallback(&c, onStatus, countFree<StatusLog>, &status);
    Discord_Client_UpdateToken(&c, 1, str("x"), onResult, countFree<ResultReply>, &pending);
    Standin_ScriptAuthorize(STANDIN_AUTH_HOLD);
    Discord_AuthorizationArgs args{};
    Discord_AuthorizationArgs_Init(&args);
    Discord_Client_Authorize(&c, &args, onAuthorize, countFree<AuthReply>, &held);
    Discord_AuthorizationArgs_Drop(&args);
    Standin_Reset();
    c.dropped = true; // forgotten by the reset
    EXPECT_EQ(pending.runs, 0);
    EXPECT_EQ(pending.frees, 1);
    EXPECT_EQ(held.frees, 1);
    EXPECT_EQ(status.frees, 1);
    Discord_RunCallbacks();
    EXPECT_EQ(pending.runs + held.runs, 0);
    EXPECT_EQ(pending.frees + held.frees + status.frees, 3);
}

TEST_F(Standin, CallsOnADroppedClientStillReleaseTheirUserData) {
    Client c;
    // A copy of the raw handle gets past the wrapper's guard and makes it possible to call in
    // after the drop.
    Discord_Client stale = c.handle;
    c.drop();
    ResultReply reply;
    Discord_Client_UpdateToken(&stale, 1, str("x"), onResult, countFree<ResultReply>, &reply);
    // The call is refused, so the callback never runs, but ownership of the user data was passed
    // on all the same. The test does not say whether the free happens in the call or in a pump,
    // only that it has happened once by now.
    pumpUntilIdle();
    EXPECT_EQ(reply.runs, 0);
    EXPECT_EQ(reply.frees, 1);
    EXPECT_EQ(Standin_BadUses(), 1);
}

// ---- no lock held while user code runs ------------------------------------------

struct Reentrant {
    Discord_Client* client;
    int32_t statusSeen = -1;
    size_t otherThreadPumped = 0;
    int frees = 0;
};
// Runs as a status callback inside a pump, and does there what would be fatal under a lock: it
// calls in, waits for another thread that pumps and calls in, and finally drops the client it is
// being called for.
void reenter(int32_t, int32_t, int32_t, void* userData) {
    auto* r = static_cast<Reentrant*>(userData);
    // Calls back in on this thread, and makes another thread pump and call in
    // while this callback is still running: both deadlock if a lock is held.
    r->statusSeen = Discord_Client_GetStatus(r->client);
    std::thread other([r] {
        const uint64_t before = Standin_PumpCount();
        Discord_RunCallbacks();
        Discord_Client_SetApplicationId(r->client, 99);
        // The pump on the other thread must be counted, and finish, while the outer one is still
        // busy with this callback. The outer pump was counted before, so the difference is 1.
        r->otherThreadPumped = static_cast<size_t>(Standin_PumpCount() - before);
    });
    other.join();
    // The registration being run belongs to this client. Its user data is r, which is still in use
    // here, so the free has to wait until the callback has returned.
    Discord_Client_Drop(r->client);
}

TEST_F(Standin, CallbacksMayCallInWhileAnotherThreadPumps) {
    Client c;
    Reentrant r{&c};
    Discord_Client_SetStatusChangedCallback(&c, reenter, countFree<Reentrant>, &r);
    Standin_DeliverStatus(c.id, 5, 0, 0);
    Discord_RunCallbacks();
    c.dropped = true; // the callback dropped it
    EXPECT_EQ(r.statusSeen, 5);
    EXPECT_EQ(r.otherThreadPumped, 1u);
    EXPECT_EQ(Standin_ClientApplicationId(c.id), 99u);
    EXPECT_EQ(r.frees, 1) << "dropping its own client frees the running registration once, afterwards";
    EXPECT_FALSE(Standin_ClientAlive(c.id));
}

// Atomic because callbacks and free functions run on whichever thread pumps: the pumper during the
// load, the main thread at the end.
struct Counter {
    std::atomic<int> runs{0};
    std::atomic<int> frees{0};
};
void countRun(Discord_ClientResult* result, void* userData) {
    Discord_ClientResult_Drop(result);
    ++static_cast<Counter*>(userData)->runs;
}
void countCounterFree(void* userData) {
    ++static_cast<Counter*>(userData)->frees;
}

TEST_F(Standin, OneClientCanBeUsedFromManyThreadsWhileOthersPump) {
    Client c;
    Counter counter;
    // Six workers with 200 updates each make 1200 completions, and each must run and be freed
    // exactly once.
    constexpr int kThreads = 6, kEach = 200;
    std::atomic<bool> stop{false};
    std::thread pumper([&] {
        while (!stop)
            Discord_RunCallbacks();
    });
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t) {
        workers.emplace_back([&] {
            for (int i = 0; i < kEach; ++i) {
                // Each round has an activity of its own; the client is what the workers share.
                Discord_Activity a{};
                Discord_Activity_Init(&a);
                Discord_Activity_SetDetails(&a, str("d"));
                Discord_Client_UpdateRichPresence(&c, &a, countRun, countCounterFree, &counter);
                Discord_Activity_Drop(&a);
                (void)Discord_Client_GetStatus(&c);
            }
        });
    }
    // The order matters. Once the workers are joined nothing more is queued, then the pumper
    // stops, and the last pumps on this thread pick up what it left. Stopping the pumper without
    // the final drain could leave completions uncounted.
    for (auto& w : workers)
        w.join();
    stop = true;
    pumper.join();
    pumpUntilIdle();
    EXPECT_EQ(counter.runs, kThreads * kEach);
    EXPECT_EQ(counter.frees, kThreads * kEach);
    expectClean();
}

// ---- presence and invites ------------------------------------------------------------

void publish(Client& c, const std::string& details, bool party, const std::string* joinSecret, ResultReply* reply) {
    Discord_Activity a{};
    Discord_Activity_Init(&a);
    Discord_Activity_SetType(&a, 0);
    Discord_Activity_SetDetails(&a, str(details));
    if (party) {
        Discord_ActivityParty p{};
        Discord_ActivityParty_Init(&p);
        Discord_ActivityParty_SetId(&p, str("party-1"));
        Discord_ActivityParty_SetMaxSize(&p, 4);
        // The activity copies the party here. The later change to 9 and the drop of p must not
        // reach it, which is why the presence test expects a maximum of 4.
        Discord_Activity_SetParty(&a, &p);
        Discord_ActivityParty_SetMaxSize(&p, 9); // the activity keeps its own copy
        Discord_ActivityParty_Drop(&p);
    }
    if (joinSecret) {
        Discord_ActivitySecrets s{};
        Discord_ActivitySecrets_Init(&s);
        Discord_ActivitySecrets_SetJoin(&s, str(*joinSecret));
        Discord_Activity_SetSecrets(&a, &s);
        Discord_ActivitySecrets_Drop(&s);
    }
    Discord_Client_UpdateRichPresence(&c, &a, onResult, countFree<ResultReply>, reply);
    Discord_Activity_Drop(&a);
    Discord_RunCallbacks();
}

TEST_F(Standin, PresenceKeepsTheLastSuccessfulActivity) {
    Client c;
    const std::string secret = "join\0me"s;
    ResultReply ok;
    publish(c, "in a \xff match"s, true, &secret, &ok);
    EXPECT_TRUE(ok.ok);
    EXPECT_EQ(standin::activityField(c.id, "details"), "in a \xff match"s);
    EXPECT_EQ(standin::activityField(c.id, "type"), "0");
    EXPECT_EQ(standin::activityField(c.id, "partyMax"), "4");
    // The party was given a maximum but no current size. An unset field gives no value, which
    // keeps it apart from a field that was set to 0 or to an empty text.
    EXPECT_EQ(standin::activityField(c.id, "partySize"), std::nullopt);
    EXPECT_EQ(standin::activityField(c.id, "joinSecret"), secret);
    EXPECT_EQ(standin::activityField(c.id, "start"), std::nullopt);
    EXPECT_TRUE(Standin_ActivityHas(c.id, "party"));
    EXPECT_FALSE(Standin_ActivityHas(c.id, "assets"));

    // Makes the next update answer with type 5. A refused update must leave the published activity
    // as it was, so the details of the first one are expected again below.
    Standin_ScriptPresenceResult(5);
    ResultReply refused;
    publish(c, "other", false, nullptr, &refused);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.type, 5);
    EXPECT_EQ(standin::activityField(c.id, "details"), "in a \xff match"s);

    // Clearing takes effect at once, without a pump, unlike an update, whose answer arrives in
    // one.
    Discord_Client_ClearRichPresence(&c);
    EXPECT_FALSE(Standin_HasActivity(c.id));
    expectClean();
}

TEST_F(Standin, PresenceLimitRefusesUpdatesBeyondItsRateOnItsClock) {
    Client c;
    Client other;
    // A clock moved by hand makes the window exact to the millisecond, with no waiting in the
    // test.
    Standin_SetClock(1000);
    ResultReply before;
    for (int i = 0; i < 5; ++i) publish(c, "unlimited " + std::to_string(i), false, nullptr, &before);
    EXPECT_TRUE(before.ok) << "limited by default";

    // From here on at most 2 updates within 500 ms. The limit was off before, as the five updates
    // at one instant show.
    Standin_LimitPresenceRate(2, 500);
    struct Step {
        int64_t at;
        const char* details;
        int32_t script;  // the scripted verdict
        int32_t type;    // the result
        const char* held;
    };
    // An update counts against the limit until it is 500 ms old. At 1499 the one from 1000 is 499
    // ms old and still counts; at 1500 it drops out, which leaves 1100 and 1500. At 1600 the one
    // from 1100 drops out in turn. Refused updates are not counted: otherwise those at 1200 and
    // 1499 would still block the fourth.
    const Step steps[] = {
        {1000, "first", 0, 0, "first"},
        {1100, "second", 0, 0, "second"},
        {1200, "third", 0, STANDIN_RESULT_RATE_LIMITED, "second"},
        {1200, "scripted", 5, 5, "second"},         // the script comes first, and is not counted
        {1499, "still within", 0, STANDIN_RESULT_RATE_LIMITED, "second"},
        {1500, "fourth", 0, 0, "fourth"},           // "first" is 500 ms old
        {1550, "fifth", 0, STANDIN_RESULT_RATE_LIMITED, "fourth"},
        {1600, "sixth", 0, 0, "sixth"},                 // "second" is 500 ms old
        {1000, "the clock went back", 0, STANDIN_RESULT_RATE_LIMITED, "sixth"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.details);
        Standin_SetClock(step.at);
        Standin_ScriptPresenceResult(step.script);
        ResultReply reply;
        publish(c, step.details, false, nullptr, &reply);
        EXPECT_EQ(reply.type, step.type);
        EXPECT_EQ(reply.ok, step.type == 0);
        EXPECT_EQ(standin::activityField(c.id, "details"), step.held);
    }
    // The refusals at 1200, 1499 and 1550 and the one after the clock went back. The scripted
    // failure at 1200 is not a refusal by the limit and does not count.
    EXPECT_EQ(Standin_PresenceRateLimited(), 4u);

    // Each client counts its own; a clear is never refused.
    ResultReply mine;
    publish(other, "other client", false, nullptr, &mine);
    EXPECT_TRUE(mine.ok);
    Discord_Client_ClearRichPresence(&c);
    EXPECT_FALSE(Standin_HasActivity(c.id));

    // Back on the steady clock, the counted updates are forgotten: their times do not compare.
    Standin_SetClock(-1);
    ResultReply steady;
    publish(c, "steady", false, nullptr, &steady);
    EXPECT_TRUE(steady.ok);

    // A rate of 0 switches the limit off; the window that goes with it then has no effect.
    Standin_LimitPresenceRate(0, 500);
    for (int i = 0; i < 5; ++i) publish(c, "off again", false, nullptr, &steady);
    EXPECT_TRUE(steady.ok);
    EXPECT_EQ(Standin_PresenceRateLimited(), 4u);
    Standin_Reset();
    EXPECT_EQ(Standin_PresenceRateLimited(), 0u);
    expectClean();
}

TEST_F(Standin, RestartForgetsThePresenceAndWhatTheLimitCounted) {
    StatusLog log;  // outlives the client, whose drop frees its registration
    Client c;
    Discord_Client_SetStatusChangedCallback(&c, onStatus, countFree<StatusLog>, &log);
    Standin_SetStatus(c.id, 3, false);
    Standin_SetClock(0);
    // One update per 20 seconds, with the clock standing at 0 for the whole test. Time can
    // therefore never free a place in the window: only the restart can.
    Standin_LimitPresenceRate(1, 20000);
    ResultReply first, second, after;
    publish(c, "before the restart", false, nullptr, &first);
    publish(c, "over the limit", false, nullptr, &second);
    EXPECT_EQ(second.type, STANDIN_RESULT_RATE_LIMITED);

    Standin_RestartDiscord(c.id);
    EXPECT_TRUE(Standin_HasActivity(c.id)) << "forgotten before the next pump";
    Discord_RunCallbacks();
    // The first pump after the restart delivers the loss of the connection and forgets the
    // activity with it. The connection then comes back without the presence, so whoever published
    // it has to do so again.
    EXPECT_EQ(log.statuses, (std::vector<int32_t>{0}));
    EXPECT_EQ(log.errors, (std::vector<int32_t>{1}));
    EXPECT_FALSE(Standin_HasActivity(c.id));
    pumpUntilIdle();
    EXPECT_EQ(log.statuses, (std::vector<int32_t>{0, 4, 1, 2, 3}));
    EXPECT_FALSE(Standin_HasActivity(c.id));
    publish(c, "after the restart", false, nullptr, &after);
    EXPECT_TRUE(after.ok) << "the restarted Discord still counted the old updates";
    EXPECT_EQ(standin::activityField(c.id, "details"), "after the restart");
    expectClean();
}

TEST_F(Standin, InviteNeedsAFriendAndAJoinableParty) {
    struct Case {
        const char* name;
        int32_t recipientType;
        bool party;
        const char* secret;
        // -1 means that the natural rules apply; any other value becomes the result as it stands.
        // -2 is among the cases to show that -1 alone is reserved and not negative numbers in
        // general.
        int32_t override;
        int32_t expectedType;
    };
    const Case cases[] = {
        {"friend, party, secret", 1, true, "s", -1, 0},
        {"not a friend", 3, true, "s", -1, 3},
        {"no party", 1, false, "s", -1, 3},
        {"no secret", 1, true, nullptr, -1, 3},
        {"empty secret", 1, true, "", -1, 3},
        {"forced success", 2, false, nullptr, 0, 0},
        {"forced failure", 1, true, "s", 9, 9},
        {"forced failure with a negative type", 1, true, "s", -2, -2},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        Standin_Reset();
        Client c;
        // 42 is the user invited below. The recipient's relationship type is what varies: with the
        // same party and secret, type 1 is accepted and type 3 is refused.
        Standin_AddRelationship(tc.recipientType, 42, true, "f", 1, "", 0, 1);
        // A local copy, because publish() takes a pointer to a string. Whether there was a secret
        // at all is decided again from tc.secret in the call, so null and empty stay two different
        // cases.
        const std::string secret = tc.secret ? tc.secret : "";
        ResultReply published;
        publish(c, "d", tc.party, tc.secret ? &secret : nullptr, &published);
        Standin_ScriptInvite(tc.override);
        ResultReply invite;
        Discord_Client_SendActivityInvite(&c, 42, str("come"), onResult, countFree<ResultReply>, &invite);
        Discord_RunCallbacks();
        EXPECT_EQ(invite.type, tc.expectedType);
        EXPECT_EQ(invite.ok, tc.expectedType == 0);
        EXPECT_EQ(invite.frees, 1);
    }
}

// ---- joins and logs ----------------------------------------------------------------

TEST_F(Standin, JoinSecretsAndLogsArriveByteExact) {
    // Payloads that break code which treats strings as zero-terminated, as valid UTF-8 or as
    // short. The s suffix keeps the part after the zero, which a plain literal would lose.
    const std::string payloads[] = {"", "plain", "zero\0byte"s, "\xc3\x28 invalid", std::string(5000, 'x')};
    TextLog joins, logs;  // outlive the client, whose drop frees their registrations
    Client c;
    Discord_Client_SetActivityJoinCallback(&c, onJoin, countFree<TextLog>, &joins);
    Discord_Client_AddLogCallback(&c, onLog, countFree<TextLog>, &logs, 1);
    for (const std::string& p : payloads) {
        standin::deliverJoinSecret(c.id, p);
        standin::emitLog(c.id, p, 2);
    }
    EXPECT_TRUE(joins.texts.empty());
    // One pump delivers all ten events, two per payload, since they were queued before it began.
    // Each log must show them in the order they were queued.
    Discord_RunCallbacks();
    EXPECT_EQ(joins.texts, std::vector<std::string>(std::begin(payloads), std::end(payloads)));
    EXPECT_EQ(logs.texts, joins.texts);
    expectClean();
}

TEST_F(Standin, LogsHonourMinimumSeverityUnlessUnfiltered) {
    struct Case {
        int32_t min, severity;
        bool unfiltered, delivered;
    };
    // A message passes if its severity is at least the minimum: with a minimum of 3, severities 3
    // and 4 arrive and 2 does not. The last case is below the minimum as well but marked
    // unfiltered, and arrives.
    const Case cases[] = {{3, 3, false, true}, {3, 4, false, true}, {3, 2, false, false}, {3, 1, true, true}};
    for (const Case& tc : cases) {
        Standin_Reset();
        TextLog logs;  // outlives the client, whose drop frees its registration
        Client c;
        Discord_Client_AddLogCallback(&c, onLog, countFree<TextLog>, &logs, tc.min);
        EXPECT_EQ(Standin_ClientLogMinSeverity(c.id), tc.min);
        standin::emitLog(c.id, "m", tc.severity, tc.unfiltered);
        Discord_RunCallbacks();
        EXPECT_EQ(logs.texts.size(), tc.delivered ? 1u : 0u) << tc.min << " " << tc.severity;
    }
}

// ---- relationships -----------------------------------------------------------------

TEST_F(Standin, LargeRelationshipListsRoundTripEveryByte) {
    constexpr size_t kCount = 20000;
    // Each name holds a zero byte and a byte that is no UTF-8: the stand-in
    // must keep both, byte for byte. (A "n\0" that decays to a pointer would
    // stop at the zero.)
    const auto nameOf = [](size_t i) { return "n\0"s + std::to_string(i) + "\xfe"; };
    for (size_t i = 0; i < kCount; ++i) {
        const std::string name = nameOf(i);
        ASSERT_EQ(name.substr(0, 2), "n\0"s);
        // Every seventh entry, starting with 0, has no user: 2858 of the 20000. The type repeats
        // after 6 entries and the status after 5, so an entry in the wrong place or with mixed-up
        // fields soon shows.
        const bool hasUser = i % 7 != 0;
        Standin_AddRelationship(static_cast<int32_t>(i % 6), 1000 + i, hasUser, name.data(), name.size(), "a", 1,
                                static_cast<int32_t>(i % 5));
    }
    Client c;
    Discord_RelationshipHandleSpan span{};
    Discord_Client_GetRelationships(&c, &span);
    ASSERT_EQ(span.size, kCount);
    Standin_ClearRelationships(); // handed-out handles keep what they saw
    size_t users = 0;
    for (size_t i = 0; i < span.size; ++i) {
        Discord_RelationshipHandle* r = &span.ptr[i];
        ASSERT_EQ(Discord_RelationshipHandle_Id(r), 1000 + i);
        ASSERT_EQ(Discord_RelationshipHandle_DiscordRelationshipType(r), static_cast<int32_t>(i % 6));
        Discord_UserHandle u{};
        // Gives no user handle when it returns false, so the name, the status and the drop belong
        // to the true branch alone.
        const bool hasUser = Discord_RelationshipHandle_User(r, &u);
        ASSERT_EQ(hasUser, i % 7 != 0);
        if (hasUser) {
            ++users;
            Discord_String name{};
            Discord_UserHandle_DisplayName(&u, &name);
            ASSERT_EQ(take(name), nameOf(i));
            ASSERT_EQ(Discord_UserHandle_Status(&u), static_cast<int32_t>(i % 5));
            Discord_UserHandle_Drop(&u);
        }
        // The handles sit in the span's array. Each is dropped on its own, and the array is freed
        // after the last one; freeing it first would leave r pointing into freed memory.
        Discord_RelationshipHandle_Drop(r);
    }
    Discord_Free(span.ptr);
    EXPECT_GT(users, 0u);
    expectClean();
}

TEST_F(Standin, AvatarUrlReportsTheRequestedImageTypes) {
    Standin_AddRelationship(1, 7, true, "n", 1, "https://cdn.example/a.png", 25, 2);
    Client c;
    Discord_RelationshipHandleSpan span{};
    Discord_Client_GetRelationships(&c, &span);
    Discord_UserHandle u{};
    ASSERT_TRUE(Discord_RelationshipHandle_User(&span.ptr[0], &u));
    Discord_String url{};
    // Two different image types, so that a swap of the animated and the still one would be noticed
    // in the recorded arguments.
    Discord_UserHandle_AvatarUrl(&u, 2, 3, &url);
    EXPECT_EQ(take(url), "https://cdn.example/a.png");
    int32_t animated = 0, still = 0;
    Standin_LastAvatarArgs(&animated, &still);
    EXPECT_EQ(animated, 2);
    EXPECT_EQ(still, 3);
    Discord_UserHandle_Drop(&u);
    Discord_RelationshipHandle_Drop(&span.ptr[0]);
    Discord_Free(span.ptr);
    expectClean();
}

// ---- call record -------------------------------------------------------------------

// Slots of the handle table are reused: the stamp in a handle must keep an
// old one from reaching the handle that took its slot, also across a reset,
// and made-up values must be refused without being dereferenced.
TEST_F(Standin, StaleAndMadeUpHandlesNeverReachALiveOne) {
    Discord_ActivityParty old{};
    Discord_ActivityParty_Init(&old);
    // Copied before the drop, so it keeps the old value whatever the drop does to old. The fresh
    // party created next can then take over the slot that the copy still points to.
    const Discord_ActivityParty stale = old;
    Discord_ActivityParty_Drop(&old);
    Discord_ActivityParty fresh{};
    Discord_ActivityParty_Init(&fresh);
    Discord_ActivityParty copy = stale;
    Standin_ClearCalls();
    Discord_ActivityParty_SetCurrentSize(&copy, 2);
    Discord_ActivityParty_Drop(&copy);
    // Setting a field through the stale handle counts as a bad use and dropping it as a bad free;
    // the two have separate counters. The fresh party must come through both untouched, hence the
    // one live party.
    EXPECT_EQ(Standin_BadUses(), 1);
    EXPECT_EQ(Standin_BadFrees(), 1);
    EXPECT_EQ(Standin_LiveHandles("party"), 1);
    const auto calls = standin::calls();
    ASSERT_EQ(calls.size(), 1u);
    // A refused call is recorded too, with "invalid" in place of the handle. The drop is missing
    // because drops are left out of the record unless everything is recorded.
    EXPECT_EQ(calls[0].args, (std::vector<std::string>{"invalid", "2"}));

    Standin_Reset();
    Discord_ActivityParty after{};
    Discord_ActivityParty_Init(&after);
    Discord_ActivityParty_Drop(&fresh); // from before the reset
    EXPECT_EQ(Standin_BadFrees(), 1);
    EXPECT_EQ(Standin_LiveHandles("party"), 1);

    // Small numbers, the largest pointer value, and two values just beside a live handle. The last
    // two catch a check that looks at a range or a slot but not at the exact value. Six refusals
    // on top of the one above make 7.
    for (const uintptr_t value :
         {uintptr_t{1}, uintptr_t{0x10}, uintptr_t{0x10000}, ~uintptr_t{0},
          reinterpret_cast<uintptr_t>(after.opaque) + 0x10, reinterpret_cast<uintptr_t>(after.opaque) + 1}) {
        Discord_ActivityParty madeUp{reinterpret_cast<void*>(value)};
        Discord_ActivityParty_Drop(&madeUp);
    }
    EXPECT_EQ(Standin_BadFrees(), 7);
    EXPECT_EQ(Standin_LiveHandles("party"), 1);
    Discord_ActivityParty_Drop(&after);
    EXPECT_EQ(Standin_LiveHandles("party"), 0);
}

// Many buffers out at once, freed in a scrambled order: every free finds its
// buffer once, then never again.
TEST_F(Standin, EveryHandedOutBufferIsFreedExactlyOnceInAnyOrder) {
    std::vector<void*> buffers;
    for (int i = 0; i < 3000; ++i) {
        Discord_String s{};
        Discord_Client_GetDefaultPresenceScopes(&s);
        buffers.push_back(s.ptr);
    }
    EXPECT_EQ(Standin_OutstandingStrings(), 3000);
    // A fixed seed, so that a failing order can be repeated.
    std::mt19937 rng(7);
    std::shuffle(buffers.begin(), buffers.end(), rng);
    // Frees every other buffer first, which leaves 1500, so the rest are looked up in a table full
    // of gaps.
    for (size_t i = 0; i < buffers.size(); i += 2)
        Discord_Free(buffers[i]);
    EXPECT_EQ(Standin_OutstandingStrings(), 1500);
    for (size_t i = 1; i < buffers.size(); i += 2)
        Discord_Free(buffers[i]);
    EXPECT_EQ(Standin_OutstandingStrings(), 0);
    EXPECT_EQ(Standin_BadFrees(), 0);
    // Everything is freed a second time, and each of the 3000 must count as a bad free. The
    // addresses are only compared here, not read.
    for (void* p : buffers)
        Discord_Free(p);
    EXPECT_EQ(Standin_BadFrees(), 3000);
}

TEST_F(Standin, RecordKeepsArgumentsByteExactAndSkipsHousekeeping) {
    Client c;
    Standin_ClearCalls();
    Discord_Client_RegisterLaunchCommand(&c, kApp, str("run \0 \xff"s));
    Discord_Activity a{};
    Discord_Activity_Init(&a);
    Discord_Activity_SetState(&a, str(""));
    Discord_Activity_Drop(&a);
    Discord_RunCallbacks();
    const auto calls = standin::calls();
    // Registering the command, creating the activity and setting its state. The drop and the pump
    // are housekeeping and are left out by default.
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].name, "Discord_Client_RegisterLaunchCommand");
    // Handles appear as their kind and a running number, not as addresses, so a test can write
    // down what it expects.
    EXPECT_EQ(calls[0].args, (std::vector<std::string>{"client#1", std::to_string(kApp), "run \0 \xff"s}));
    EXPECT_EQ(calls[1].args, (std::vector<std::string>{"activity#1"}));
    EXPECT_EQ(calls[2].name, "Discord_Activity_SetState");
    EXPECT_EQ(calls[2].args, (std::vector<std::string>{"activity#1", ""}));
    EXPECT_EQ(standin::launchCommand(c.id), "run \0 \xff"s);

    Standin_ClearCalls();
    Standin_RecordEverything(true);
    Discord_Activity_Init(&a);
    Discord_Activity_Drop(&a);
    Discord_RunCallbacks();
    const auto all = standin::calls();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[1].name, "Discord_Activity_Drop");
    // The new activity is number 2: clearing the record does not restart the numbering.
    EXPECT_EQ(all[1].args, (std::vector<std::string>{"activity#2"}));
    EXPECT_EQ(all[2].name, "Discord_RunCallbacks");
}

TEST_F(Standin, RecordRendersCallbacksAndUserData) {
    Client c;
    Standin_ClearCalls();
    ResultReply reply;
    Discord_Client_UpdateToken(&c, 0, str("tok"), onResult, nullptr, &reply);
    Discord_RunCallbacks();
    const auto calls = standin::calls("Discord_Client_UpdateToken");
    ASSERT_EQ(calls.size(), 1u);
    // The callback and the user data appear as fixed words, a missing free function as "null".
    // Which pointer was passed cannot be read from the record, but it is the same in each run.
    EXPECT_EQ(calls[0].args, (std::vector<std::string>{"client#1", "0", "tok", "callback", "null", "userdata"}));
}

// ---- memory across launches ----------------------------------------------------------

namespace {

// A private directory for one test, removed with everything in it.
struct TempDir {
    std::filesystem::path path;
    TempDir() {
        std::random_device random;
        path = std::filesystem::temp_directory_path() /
               ("standin-kept-" + std::to_string(random()) + "-" + std::to_string(random()));
        std::filesystem::create_directory(path);
        // Access for the owner alone, whatever the process's umask made of the new directory.
        std::filesystem::permissions(path, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
    }
    ~TempDir() {
        // With an error code the removal does not throw, which it must not do in a destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    // The path as UTF-8 bytes in a plain std::string, the form keepStateIn() takes. u8string()
    // gives char8_t, so the bytes are copied over one by one.
    std::string bytes() const {
        const std::u8string name = path.u8string();
        return std::string(name.begin(), name.end());
    }
    std::filesystem::path stateFile() const { return path / "offline-discord-state"; }
    std::string state() const {
        std::error_code missing;
        std::string text(static_cast<size_t>(std::filesystem::file_size(stateFile(), missing)), '\0');
        if (missing) return {};
        std::ifstream(stateFile(), std::ios::binary).read(text.data(), static_cast<std::streamsize>(text.size()));
        return text;
    }
    void writeState(const std::string& text) const {
        // The stream is a temporary: it is closed, and its text written out, at the end of this
        // statement, before the permissions are set.
        std::ofstream(stateFile(), std::ios::binary | std::ios::trunc) << text;
        // The owner's rights alone, because a file that others may write to is refused. Without
        // this the tests of file contents could be refused for the wrong reason under a lax umask.
        std::filesystem::permissions(stateFile(),
                                     std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                     std::filesystem::perm_options::replace);
    }
};

// The next launch of the game's process, as far as Discord's side goes: a
// Discord that knows nothing but what the directory kept.
int32_t nextLaunch(const TempDir& dir) {
    // The order matters: the reset forgets what is in memory and stops the keeping, then
    // keepStateIn() reads the directory back. What is known afterwards came from the file, and the
    // return value tells how the reading went.
    Standin_Reset();
    return standin::keepStateIn(dir.bytes());
}

std::string hex(std::string_view bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (const char ch : bytes) {
        // The cast keeps bytes from 0x80 up positive; a negative char would give an index outside
        // the table. 0xfe becomes "fe".
        out.push_back(digits[static_cast<unsigned char>(ch) >> 4]);
        out.push_back(digits[static_cast<unsigned char>(ch) & 0xF]);
    }
    return out;
}

// The form in which the state file names a token: the 64 lower-case hex digits of its SHA-256.
std::string digestHex(const std::string& token) {
    const auto d = standin::sha256(token);
    return hex(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
}

}  // namespace

TEST_F(Standin, KeptSessionsRestoreInLaterLaunchesAndRotateThere) {
    TempDir dir;
    ASSERT_EQ(standin::keepStateIn(dir.bytes()), STANDIN_KEPT_NONE);
    std::string approved, restored, rotatedAway;
    {
        Client c;
        const TokenReply first = signIn(c);
        ASSERT_TRUE(first.ok);
        const TokenReply second = refresh(c, first.refresh);
        ASSERT_TRUE(second.ok);
        rotatedAway = first.refresh;
        approved = second.refresh;
        restored = second.access;
        const std::string state = dir.state();
        const auto issued = standin::issuedTokens();
        // An access and a refresh token from the sign-in and another pair from the refresh.
        // Retired ones are kept as well, so that a later launch can tell a retired token from an
        // unknown one.
        ASSERT_EQ(issued.size(), 4u);
        for (const std::string& token : issued) {
            EXPECT_EQ(state.find(token), std::string::npos) << "a token in the state file";
            EXPECT_NE(state.find(digestHex(token)), std::string::npos) << "a token not kept";
        }
    }
#if !defined(_WIN32)
    EXPECT_EQ(std::filesystem::status(dir.stateFile()).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
#endif

    ASSERT_EQ(nextLaunch(dir), STANDIN_KEPT_READ);
    EXPECT_TRUE(standin::issuedTokens().empty()) << "an earlier launch's tokens are kept only as digests";
    EXPECT_EQ(standin::refreshTokenState(rotatedAway), 0);
    EXPECT_EQ(standin::refreshTokenState(approved), 1);
    EXPECT_EQ(standin::refreshTokenState(restored), -1) << "an access token is no refresh token";
    std::string third;
    {
        Client c;
        EXPECT_TRUE(updateToken(c, restored).ok) << "the earlier launch's access token is still good";
        // No free function is registered for this reply, so its frees stay 0. The answer arrives
        // in the pump below, while otherApp is in scope.
        TokenReply otherApp;
        Discord_Client_RefreshToken(&c, kApp + 1, str(approved), onToken, nullptr, &otherApp);
        Discord_RunCallbacks();
        EXPECT_FALSE(otherApp.ok) << "the session was approved for one application";
        EXPECT_FALSE(refresh(c, rotatedAway).ok);
        // The two refused attempts before this one must not have used the token up: it is still
        // good for its own application.
        const TokenReply next = refresh(c, approved);
        ASSERT_TRUE(next.ok);
        EXPECT_EQ(next.scopes, "openid sdk.social_layer_presence") << "approved for the same scopes";
        EXPECT_FALSE(refresh(c, approved).ok) << "rotated: good once, also across launches";
        third = next.refresh;
    }

    ASSERT_EQ(nextLaunch(dir), STANDIN_KEPT_READ);
    EXPECT_EQ(standin::refreshTokenState(approved), 0) << "the rotation in the second launch was kept";
    EXPECT_EQ(standin::refreshTokenState(third), 1);
    Standin_ExpireSessions();
    ASSERT_EQ(nextLaunch(dir), STANDIN_KEPT_READ);
    EXPECT_EQ(standin::refreshTokenState(third), 0) << "the expiry was kept";

    Standin_Reset();
    EXPECT_EQ(standin::refreshTokenState(third), -1) << "a reset stops keeping: a fresh Discord knows nothing";
    EXPECT_EQ(standin::keepStateIn(""), STANDIN_KEPT_NONE);
}

TEST_F(Standin, AStateFileNotExactlyAsWrittenIsRefusedWholeAndReplaced) {
    TempDir dir;
    const std::string token = standin::issueSession();
    const std::string header = "offline-discord-state 1\n";
    // One refresh token per line: whether it is current, its application id, its digest and its
    // scopes in hex. The scopes are in hex so that a space within them cannot be taken for the end
    // of a field.
    const std::string good = "refresh 1 0 " + digestHex(token) + " " + hex("openid") + "\n";
    const std::string digest = digestHex(token);
    std::string tooMany = header;
    // The loop includes the limit itself, which makes one line more than is allowed. Each line is
    // valid, so the number of them is the fault.
    for (size_t i = 0; i <= STANDIN_HISTORY_LIMIT; ++i) tooMany += good;
    struct Case {
        const char* what;
        std::string text;
    };
    // The application id out of range is 2 to the power of 64, one more than fits into 64 bits: a
    // parser that wraps around would read it as 0. The leading zero is refused because a number
    // has a single written form in this file.
    const Case cases[] = {
        {"empty", ""},
        {"another version", "offline-discord-state 2\n" + good},
        {"no final newline", header + good.substr(0, good.size() - 1)},
        {"a blank line", header + "\n" + good},
        {"an unknown kind", header + good + "id " + digest + "\n"},
        {"current neither 0 nor 1", header + "refresh 2 0 " + digest + " 00\n"},
        {"an application id out of range", header + "refresh 1 18446744073709551616 " + digest + " 00\n"},
        {"an application id with a leading zero", header + "refresh 1 01 " + digest + " 00\n"},
        {"a short digest", header + "access " + digest.substr(2) + "\n"},
        {"an upper-case digest", header + "access " + std::string(64, 'A') + "\n"},
        {"odd scopes", header + "refresh 1 0 " + digest + " 0\n"},
        {"an extra field", header + "access " + digest + " x\n"},
        {"two spaces", header + "access  " + digest + "\n"},
        {"a zero byte", header + "access " + digest + "\0\n"s},
        {"a good line before a bad one", header + good + "refresh 1 0 zz 00\n"},
        {"more tokens than are ever kept", tooMany},
    };
    dir.writeState(header + good);
    ASSERT_EQ(nextLaunch(dir), STANDIN_KEPT_READ) << "the control: each case below is this file with one fault";
    EXPECT_EQ(standin::refreshTokenState(token), 1);
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.what);
        dir.writeState(tc.text);
        ASSERT_EQ(nextLaunch(dir), STANDIN_KEPT_REFUSED);
        // A token from a good line that stands before the bad one must not be known either: the
        // file is taken as a whole or not at all.
        EXPECT_EQ(standin::refreshTokenState(token), -1) << "nothing of a refused file is trusted";
        EXPECT_EQ(dir.state(), header) << "replaced with what this Discord knows: nothing";
        // READ and not NONE: the replacement is on disk already and is a valid file that happens
        // to hold no tokens.
        EXPECT_EQ(nextLaunch(dir), STANDIN_KEPT_READ);
    }
    Client c;
    EXPECT_TRUE(refresh(c, standin::issueSession()).ok) << "the stand-in works on";
}

#if !defined(_WIN32)
TEST_F(Standin, AStateFileThatIsNotThisUsersOwnIsRefused) {
    TempDir dir;
    const std::string token = standin::issueSession();
    const std::string valid = "offline-discord-state 1\nrefresh 1 0 " + digestHex(token) + " 00\n";
    const std::filesystem::path elsewhere = dir.path / "elsewhere";
    struct Case {
        const char* what;
        std::function<void()> make;
    };
    // The contents are valid in each case that has any, so the refusal is about what kind of file
    // it is or who may write to it. The pipe has no writer, and a plain blocking open for reading
    // would wait for one for ever.
    const Case cases[] = {
        {"writable by the group",
         [&] {
             dir.writeState(valid);
             std::filesystem::permissions(dir.stateFile(), std::filesystem::perms::group_write,
                                          std::filesystem::perm_options::add);
         }},
        {"writable by anyone",
         [&] {
             dir.writeState(valid);
             std::filesystem::permissions(dir.stateFile(), std::filesystem::perms::others_write,
                                          std::filesystem::perm_options::add);
         }},
        {"a link to a good file",
         [&] {
             std::ofstream(elsewhere, std::ios::binary) << valid;
             std::filesystem::permissions(elsewhere, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                          std::filesystem::perm_options::replace);
             std::filesystem::create_symlink(elsewhere, dir.stateFile());
         }},
        {"a pipe (must not hang the open)", [&] { ASSERT_EQ(mkfifo(dir.stateFile().c_str(), 0600), 0); }},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.what);
        // Clears away what the last case left. If the state file is a link, this removes the link
        // and not its target, so the target is removed separately; it may not exist.
        std::filesystem::remove(dir.stateFile());
        std::filesystem::remove(elsewhere);
        tc.make();
        ASSERT_EQ(nextLaunch(dir), STANDIN_KEPT_REFUSED);
        EXPECT_EQ(standin::refreshTokenState(token), -1);
        // symlink_status() looks at the entry itself. Following the link would find the regular
        // file behind it, and a link left in place would pass.
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(dir.stateFile())))
            << "replaced by a file of the stand-in's own";
        EXPECT_EQ(nextLaunch(dir), STANDIN_KEPT_READ);
        std::error_code none;
        // Holds in the link case alone. An unchanged size shows that the replacement was not
        // written through the link.
        if (std::filesystem::exists(elsewhere, none)) {
            EXPECT_EQ(std::filesystem::file_size(elsewhere), valid.size()) << "a link's target is left alone";
        }
    }
}
#endif

TEST_F(Standin, KeepingNeedsADirectoryAndStopsWhenToldOrOnReset) {
    TempDir dir;
    const std::filesystem::path file = dir.path / "a-file";
    std::ofstream(file) << "x";
    const std::u8string fileName = file.u8string();
    const std::u8string missing = (dir.path / "missing").u8string();
    EXPECT_EQ(standin::keepStateIn(std::string(fileName.begin(), fileName.end())), STANDIN_KEPT_UNUSABLE);
    EXPECT_EQ(standin::keepStateIn(std::string(missing.begin(), missing.end())), STANDIN_KEPT_UNUSABLE);
    // A path with a zero byte at the end is refused. Cut off at the zero it would name the
    // existing directory and be accepted by mistake.
    EXPECT_EQ(standin::keepStateIn(dir.bytes() + "\0"s), STANDIN_KEPT_UNUSABLE);

    ASSERT_EQ(standin::keepStateIn(dir.bytes()), STANDIN_KEPT_NONE);
    const std::string kept = standin::issueSession();
    // Read straight after the session was issued, with no pump and no reset in between.
    const std::string before = dir.state();
    EXPECT_NE(before.find(digestHex(kept)), std::string::npos) << "written before the call returned";
    // A failed change of directory does not fall back to the previous one: keeping stops, so the
    // session issued next leaves the old file as it was.
    EXPECT_EQ(standin::keepStateIn(std::string(missing.begin(), missing.end())), STANDIN_KEPT_UNUSABLE);
    standin::issueSession();
    EXPECT_EQ(dir.state(), before) << "an unusable directory stops the keeping";
    // The file from before is read again. The session issued while nothing was kept is not in it.
    ASSERT_EQ(standin::keepStateIn(dir.bytes()), STANDIN_KEPT_READ);
    EXPECT_EQ(standin::keepStateIn(""), STANDIN_KEPT_NONE);
    standin::issueSession();
    // The last issued token is the refresh token of the newest session. Its digest is missing from
    // the file because that session was issued after keeping had been switched off.
    EXPECT_EQ(dir.state().find(digestHex(standin::issuedTokens().back())), std::string::npos) << "stopped";
}

} // namespace
