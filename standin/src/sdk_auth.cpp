// The Discord_* calls of signing in: code verifiers and challenges,
// authorization arguments, Authorize, and the token calls (exchange, refresh,
// install). Discord's side of them (codes, issued tokens, their rotation)
// lives in the world's State.
//
// Same rules as every Discord_* file: one Session per call, records itself,
// bad handles counted and ignored, work only queued.
#include "sdk_common.h"
#include "sha256.h"

#include <optional>
#include <utility>

using namespace standin;

namespace {

// Sign-in runs as a chain through shared state. A verifier is stored under its challenge,
// Authorize turns the challenge in its arguments back into that verifier and files it with a new
// code, and GetToken spends the code for a token pair. RefreshToken swaps a current refresh token
// for a new pair, and UpdateToken checks an access token and marks the client as holding one.
// Outcomes are decided while the call holds the lock; the callback is only queued and gets its
// result and strings when it runs.
struct TokenAnswer {
    // The defaults describe a refusal, so GetToken and RefreshToken start from an empty
    // TokenAnswer and replace it only once their checks pass.
    bool ok = false;
    int32_t type = 2;
    Bytes access, refresh, scopes;
    int32_t tokenType = 0;
    int32_t expiresIn = 0;
};

// The outcome is settled before this is called. The lambda owns the answer's bytes, so state that
// changes between the call and the pump cannot alter what the callback sees.
void queueTokenAnswer(Session& s, uint64_t client, Discord_Client_TokenExchangeCallback fn, Discord_FreeFn freeFn,
                      void* userData, TokenAnswer answer) {
    RegPtr reg = s.newRegistration(client, false, freeFn, userData);
    s.queue(
        1,
        [reg, fn, answer = std::move(answer)] {
            // With no callback, no result handle or string is made, since nobody would receive and
            // free it. The registration is still released below.
            if (fn) {
                Discord_ClientResult result{};
                Discord_String access{}, refresh{}, scopes{};
                {
                    // This Session must end before fn runs: the callback may make Discord_* calls,
                    // and each of those takes the lock through a Session of its own.
                    Session in;
                    result = in.newResult(answer.ok, answer.type);
                    access = in.handOut(answer.access);
                    refresh = in.handOut(answer.refresh);
                    scopes = in.handOut(answer.scopes);
                }
                fn(&result, access, refresh, answer.tokenType, answer.expiresIn, scopes, reg->userData);
            }
            // Released only after fn returns, because the callback is still using reg->userData
            // until then.
            Session done;
            done.release(reg);
        },
        reg);
}

TokenAnswer tokenSuccess(Session& s, Bytes access, Bytes refresh, Bytes scopes) {
    TokenAnswer a;
    a.ok = true;
    a.type = 0;
    a.access = std::move(access);
    a.refresh = std::move(refresh);
    a.scopes = std::move(scopes);
    a.tokenType = s.st.issuedTokenType;
    a.expiresIn = 604800;
    return a;
}

// Overrides for GetToken and RefreshToken; nullopt means natural checks.
std::optional<TokenAnswer> scriptedTokenAnswer(Session& s, int32_t verdict, uint64_t applicationId) {
    // Both callers ask for the script before they look at the code or refresh token. A scripted
    // answer therefore leaves the presented one unspent, and it can still be used once the verdict
    // is natural again.
    switch (verdict) {
        case STANDIN_VERDICT_NATURAL:
            return std::nullopt;
        case STANDIN_VERDICT_EMPTY_ACCESS:
            // Only the access token is blank. The refresh token is a real, registered one, so it
            // can be used in a later RefreshToken.
            return tokenSuccess(s, "", issueRefreshToken(s, applicationId, kDefaultScopes), kDefaultScopes);
        case STANDIN_VERDICT_EMPTY_REFRESH:
            return tokenSuccess(s, issueAccessToken(s), "", kDefaultScopes);
        default:
            // Any other verdict, including an unknown number, is a plain refusal.
            return TokenAnswer{};
    }
}
}  // namespace

// ---- flows shared with the control API --------------------------------------

namespace standin {

// Answers the request at this index, which must exist. Approval mints and files a code, the
// empty-code mode succeeds without filing one, and any other mode reports failure with type 1.
void queueAuthorizeAnswer(Session& s, size_t index, int32_t mode) {
    AuthRequest& req = s.st.authRequests[index];
    bool ok = false;
    int32_t type = 1;
    Bytes code, redirect;
    if (mode == STANDIN_AUTH_APPROVE) {
        ok = true;
        type = 0;
        code = randomToken(24);
        redirect = s.st.redirectUri;
        AuthCode issued;
        // A request without a client id is filed under 0, so GetToken will match its code only
        // when called with application id 0.
        issued.applicationId = req.clientId.value_or(0);
        if (req.challenge) {
            // The request carries only the challenge, so the verifier is looked up here. If there
            // was no challenge, or it is not in the map, issued.verifier stays unset and GetToken
            // refuses the code whatever verifier it is given.
            const auto v = s.st.verifierByChallenge.find(*req.challenge);
            if (v != s.st.verifierByChallenge.end()) issued.verifier = v->second;
        }
        issued.redirectUri = redirect;
        issued.scopes = req.scopes.value_or("");
        // Filed now rather than when the callback runs, so the code can already be exchanged from
        // inside that callback. The key is copied here because code itself is moved into the
        // lambda below.
        s.st.codes.emplace(code, std::move(issued));
    } else if (mode == STANDIN_AUTH_EMPTY_CODE) {
        ok = true;
        type = 0;
        redirect = s.st.redirectUri;
    }
    // The lambda takes these copies instead of req, which refers into a vector that may grow or
    // shrink before the event runs.
    const RegPtr reg = req.reg;
    const auto fn = req.fn;
    s.queue(
        1,
        [reg, fn, ok, type, code = std::move(code), redirect = std::move(redirect)] {
            if (fn) {
                Discord_ClientResult result{};
                Discord_String codeOut{}, redirectOut{};
                {
                    Session in;
                    result = in.newResult(ok, type);
                    codeOut = in.handOut(code);
                    redirectOut = in.handOut(redirect);
                }
                fn(&result, codeOut, redirectOut, reg->userData);
            }
            Session done;
            done.release(reg);
        },
        reg);
}

Bytes issueAccessToken(Session& s) {
    Bytes token = randomToken(36);
    // This set is what UpdateToken searches; issuedTokens is a separate list of access and refresh
    // tokens in the order they were issued.
    s.st.accessTokens.insert(token);
    s.st.issuedTokens.push_back(token);
    s.st.trimHistory();
    sessionsChanged(s.st);
    return token;
}

Bytes issueRefreshToken(Session& s, uint64_t applicationId, const Bytes& scopes) {
    // A preset token is used once: the exchange empties the slot, so the refresh token after it is
    // random again.
    Bytes token = s.st.nextRefreshToken.empty() ? randomToken(36) : std::exchange(s.st.nextRefreshToken, Bytes());
    // Assignment, not insertion: if a preset token equals one already spent, its entry is
    // overwritten and it becomes current again.
    s.st.refreshTokens[token] = RefreshInfo{true, applicationId, scopes};
    s.st.issuedTokens.push_back(token);
    s.st.trimHistory();
    sessionsChanged(s.st);
    return token;
}

std::pair<Bytes, Bytes> issueSession(Session& s, uint64_t applicationId, const Bytes& scopes) {
    // Two separate statements fix the order, so the access token comes before its refresh token in
    // issuedTokens.
    Bytes access = issueAccessToken(s);
    Bytes refresh = issueRefreshToken(s, applicationId, scopes);
    return {std::move(access), std::move(refresh)};
}
}  // namespace standin

// ---- the C ABI ------------------------------------------------------------------

extern "C" {

// ---- sign-in -------------------------------------------------------------------

void Discord_Client_CreateAuthorizationCodeVerifier(Discord_Client* self,
                                                    Discord_AuthorizationCodeVerifier* returnValue) {
    Session s;
    std::vector<Arg> args{s.render(self, Kind::Client)};
    if (s.client(self) && returnValue) {
        Bytes verifier = randomToken(32);  // 43 characters of base64url, 256 bits
        // The hash is taken over the verifier's text, not over the random bytes behind it, as
        // PKCE's S256 method requires.
        const auto digest = sha256(verifier);
        Bytes challenge = base64url(digest.data(), digest.size());
        // Authorize later needs to get from challenge to verifier. The entry belongs to the state,
        // not to the handle, so dropping the verifier object before the code is issued does no
        // harm.
        s.st.verifierByChallenge[challenge] = verifier;
        s.st.issuedVerifiers.push_back(verifier);
        s.st.trimHistory();
        // This comes after the state has its own copies, because both strings are moved into the
        // handle here.
        returnValue->opaque = reinterpret_cast<void*>(
            s.newHandle(Kind::Verifier, VerifierData{std::move(verifier), std::move(challenge)}));
        args.push_back(s.render(returnValue, Kind::Verifier));
    } else {
        if (!returnValue) ++s.st.badUses;
        args.push_back(argText("null"));
    }
    s.record("Discord_Client_CreateAuthorizationCodeVerifier", std::move(args));
}

void Discord_AuthorizationCodeVerifier_Verifier(Discord_AuthorizationCodeVerifier* self,
                                                Discord_String* returnValue) {
    Session s;
    std::vector<Arg> args{s.render(self, Kind::Verifier)};
    auto* v = s.payload<VerifierData>(self, Kind::Verifier);
    // A bad handle yields an empty string, so the caller's variable is written whenever the
    // pointer is not null.
    if (returnValue) *returnValue = v ? s.handOut(v->verifier) : Discord_String{};
    args.push_back(v && returnValue ? argBytes(v->verifier) : argText("null"));
    s.record("Discord_AuthorizationCodeVerifier_Verifier", std::move(args));
}

// Gives the challenge a handle of its own, which needs its own Drop. With a bad verifier handle,
// returnValue is left unwritten, unlike in the Verifier call above.
void Discord_AuthorizationCodeVerifier_Challenge(Discord_AuthorizationCodeVerifier* self,
                                                 Discord_AuthorizationCodeChallenge* returnValue) {
    Session s;
    std::vector<Arg> args{s.render(self, Kind::Verifier)};
    auto* v = s.payload<VerifierData>(self, Kind::Verifier);
    if (v && returnValue) {
        returnValue->opaque = reinterpret_cast<void*>(s.newHandle(Kind::Challenge, ChallengeData{v->challenge}));
        args.push_back(s.render(returnValue, Kind::Challenge));
    } else {
        if (!returnValue) ++s.st.badUses;
        args.push_back(argText("null"));
    }
    s.record("Discord_AuthorizationCodeVerifier_Challenge", std::move(args));
}

void Discord_AuthorizationCodeVerifier_Drop(Discord_AuthorizationCodeVerifier* self) {
    dropHandle("Discord_AuthorizationCodeVerifier_Drop", self, Kind::Verifier);
}

void Discord_AuthorizationCodeChallenge_Drop(Discord_AuthorizationCodeChallenge* self) {
    dropHandle("Discord_AuthorizationCodeChallenge_Drop", self, Kind::Challenge);
}

// Fields that are never set stay absent. When the request is approved, a missing client id then
// reads as 0 and missing scopes as an empty string.
void Discord_AuthorizationArgs_Init(Discord_AuthorizationArgs* self) {
    initHandle("Discord_AuthorizationArgs_Init", self, Kind::AuthArgs, AuthArgsData{});
}

void Discord_AuthorizationArgs_Drop(Discord_AuthorizationArgs* self) {
    dropHandle("Discord_AuthorizationArgs_Drop", self, Kind::AuthArgs);
}

void Discord_AuthorizationArgs_SetClientId(Discord_AuthorizationArgs* self, uint64_t value) {
    edit<AuthArgsData>("Discord_AuthorizationArgs_SetClientId", self, Kind::AuthArgs, {argNum(value)},
                       [value](Session&, AuthArgsData& a) { a.clientId = value; });
}

void Discord_AuthorizationArgs_SetScopes(Discord_AuthorizationArgs* self, Discord_String value) {
    edit<AuthArgsData>("Discord_AuthorizationArgs_SetScopes", self, Kind::AuthArgs, {argBytes(view(value))},
                       [value](Session&, AuthArgsData& a) { a.scopes = bytesOf(value); });
}

void Discord_AuthorizationArgs_SetCodeChallenge(Discord_AuthorizationArgs* self,
                                                Discord_AuthorizationCodeChallenge* value) {
    Session s;
    s.record("Discord_AuthorizationArgs_SetCodeChallenge",
             {s.render(self, Kind::AuthArgs), s.render(value, Kind::Challenge)});
    // Both handles are looked up before either is tested, so a call with two bad handles reaches
    // both checks. Unless both are good, a challenge set earlier stays in place.
    auto* args = s.payload<AuthArgsData>(self, Kind::AuthArgs);
    auto* challenge = s.payload<ChallengeData>(value, Kind::Challenge);
    if (args && challenge) args->challenge = challenge->challenge;
}

void Discord_Client_GetDefaultPresenceScopes(Discord_String* returnValue) {
    Session s;
    s.record("Discord_Client_GetDefaultPresenceScopes", {argText(returnValue ? kDefaultScopes : "null")});
    if (!returnValue) {
        ++s.st.badUses;
        return;
    }
    *returnValue = s.handOut(kDefaultScopes);
}

void Discord_Client_Authorize(Discord_Client* self, Discord_AuthorizationArgs* args,
                              Discord_Client_AuthorizationCallback callback, Discord_FreeFn callbackFree,
                              void* callbackUserData) {
    Session s;
    // Recorded before the handles are checked, so a refused call shows up in the record too.
    s.record("Discord_Client_Authorize",
             join({s.render(self, Kind::Client), s.render(args, Kind::AuthArgs)},
                  callbackArgs(callback, callbackFree, callbackUserData)));
    ClientState* c = s.client(self);
    auto* a = s.payload<AuthArgsData>(args, Kind::AuthArgs);
    // The callback will never run in this case; refuse only arranges for the user data to be freed
    // once the lock is gone.
    if (!c || !a) return refuse(s, callbackFree, callbackUserData);
    AuthRequest req;
    req.client = c->serial;
    req.clientId = a->clientId;
    req.scopes = a->scopes;
    req.challenge = a->challenge;
    req.fn = callback;
    req.reg = s.newRegistration(c->serial, false, callbackFree, callbackUserData);
    // The mode is read once, at the time of the call. A held request gets no event here and waits
    // in authRequests, with its registration, until queueAuthorizeAnswer is called for it.
    req.held = s.st.authorizeMode == STANDIN_AUTH_HOLD;
    s.st.authRequests.push_back(std::move(req));
    ++s.st.authorizeTotal;
    // The request has been moved into the vector, so it is read back from there. It must be stored
    // first because queueAuthorizeAnswer finds it by index.
    if (!s.st.authRequests.back().held)
        queueAuthorizeAnswer(s, s.st.authRequests.size() - 1, s.st.authorizeMode);
    // Trimming comes last, so that it cannot shift the index that was just passed on.
    s.st.trimHistory();
}

void Discord_Client_GetToken(Discord_Client* self, uint64_t applicationId, Discord_String code,
                             Discord_String codeVerifier, Discord_String redirectUri,
                             Discord_Client_TokenExchangeCallback callback, Discord_FreeFn callbackFree,
                             void* callbackUserData) {
    Session s;
    s.record("Discord_Client_GetToken",
             join({s.render(self, Kind::Client), argNum(applicationId), argBytes(view(code)),
                   argBytes(view(codeVerifier)), argBytes(view(redirectUri))},
                  callbackArgs(callback, callbackFree, callbackUserData)));
    ClientState* c = s.client(self);
    if (!c) return refuse(s, callbackFree, callbackUserData);
    std::optional<TokenAnswer> answer = scriptedTokenAnswer(s, s.st.exchangeVerdict, applicationId);
    if (!answer) {
        // An unknown code, another application, a missing or wrong verifier and a wrong redirect
        // URI all end in this same refusal, so the caller cannot tell them apart.
        answer = TokenAnswer{};
        // Any presentation uses the code up, as an authorization server
        // revokes a code that is replayed or presented with wrong proof.
        const auto it = s.st.codes.find(bytesOf(code));
        if (it != s.st.codes.end()) {
            // Used up: forgotten, which answers a replay as any unknown code.
            const AuthCode issued = std::move(it->second);
            s.st.codes.erase(it);
            // The code is gone before these checks. If one filed for application 5 is presented
            // with 6, the call is refused, and a second try with 5 fails as well.
            if (issued.applicationId == applicationId && issued.verifier && *issued.verifier == view(codeVerifier) &&
                issued.redirectUri == view(redirectUri)) {
                // The scopes are those granted at Authorize; this call has no way to ask for
                // others.
                auto [access, refresh] = issueSession(s, applicationId, issued.scopes);
                answer = tokenSuccess(s, std::move(access), std::move(refresh), issued.scopes);
            }
        }
    }
    queueTokenAnswer(s, c->serial, callback, callbackFree, callbackUserData, std::move(*answer));
}

void Discord_Client_RefreshToken(Discord_Client* self, uint64_t applicationId, Discord_String refreshToken,
                                 Discord_Client_TokenExchangeCallback callback, Discord_FreeFn callbackFree,
                                 void* callbackUserData) {
    Session s;
    s.record("Discord_Client_RefreshToken",
             join({s.render(self, Kind::Client), argNum(applicationId), argBytes(view(refreshToken))},
                  callbackArgs(callback, callbackFree, callbackUserData)));
    ClientState* c = s.client(self);
    if (!c) return refuse(s, callbackFree, callbackUserData);
    std::optional<TokenAnswer> answer = scriptedTokenAnswer(s, s.st.refreshVerdict, applicationId);
    if (!answer) {
        answer = TokenAnswer{};
        // A token of this launch, else one of an earlier launch that Discord
        // remembers (Standin_KeepStateIn); both rotate alike.
        const auto it = s.st.refreshTokens.find(bytesOf(refreshToken));
        const bool now = it != s.st.refreshTokens.end();
        KeptToken* earlier = now ? nullptr : earlierToken(s.st, view(refreshToken), true);
        // Points at the flag in whichever store holds the token, so the single write below spends
        // it there. Null means the token is unknown in both.
        bool* current = now ? &it->second.current : earlier ? &earlier->current : nullptr;
        const uint64_t app = now ? it->second.applicationId : earlier ? earlier->applicationId : 0;
        // A stored application of 0 accepts any caller: 0 presented with 42 passes, and the new
        // pair is filed under 0 again. A token of application 5 presented with 42 is refused and
        // stays current.
        if (current && *current && (app == 0 || app == applicationId)) {
            *current = false;  // rotation: a refresh token is good once
            // Copied before issueSession, which adds to refreshTokens and trims history; the
            // iterator and pointers above should not be used after it.
            const Bytes scopes = now ? it->second.scopes : earlier->scopes;
            auto [access, refresh] = issueSession(s, app, scopes);
            answer = tokenSuccess(s, std::move(access), std::move(refresh), scopes);
        }
    }
    queueTokenAnswer(s, c->serial, callback, callbackFree, callbackUserData, std::move(*answer));
}

// Checks the token now but installs it through the queue, so a Connect made before that event has
// run still finds no token. The token type is recorded and otherwise ignored.
void Discord_Client_UpdateToken(Discord_Client* self, int32_t tokenType, Discord_String token,
                                Discord_Client_ResultCallback callback, Discord_FreeFn callbackFree,
                                void* callbackUserData) {
    Session s;
    s.record("Discord_Client_UpdateToken",
             join({s.render(self, Kind::Client), argNum(tokenType), argBytes(view(token))},
                  callbackArgs(callback, callbackFree, callbackUserData)));
    ClientState* c = s.client(self);
    if (!c) return refuse(s, callbackFree, callbackUserData);
    // The switch can refuse every token. When it is on, the token must be an access token issued
    // in this launch or a remembered one from an earlier launch.
    const bool accept = s.st.updateTokenAccept && (s.st.accessTokens.count(bytesOf(token)) > 0 ||
                                                   earlierToken(s.st, view(token), false) != nullptr);
    // The client is carried by number and looked up again at delivery, since the pointer may no
    // longer be valid by then.
    const uint64_t serial = c->serial;
    queueResult(s, serial, callback, callbackFree, callbackUserData, accept, 2, [serial, accept](Session& in) {
        // The token is installed when the answer arrives, as with the real SDK.
        const auto it = in.st.clients.find(serial);
        // A refusal leaves hasToken as it was, so a token installed earlier still lets the client
        // connect.
        if (accept && it != in.st.clients.end()) it->second.hasToken = true;
    });
}
}  // extern "C"
