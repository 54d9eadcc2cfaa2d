// Interactive sign-in: an OAuth2 authorization-code grant with PKCE.
#include "auth/auth.h"
#include "bridge/boundary.h"
#include "bridge/exports.h"
#include "bridge/session.h"
#include "bridge/status.h"

namespace quorvel {
namespace {

using discordpp::ClientResult;

// Completion of the exchange of a code for tokens.
void onCodeExchanged(const WeakClientRef& weak, SessionNumber session, const ClientResult& result, Secret accessToken,
                     Secret refreshToken, discordpp::AuthorizationTokenType tokenType) {
    acceptDiscordTokens(weak, session, result, std::move(accessToken), std::move(refreshToken), tokenType, false);
}

// Completion of the authorization: exchanges the code, with the verifier of
// the request that obtained it and the redirect URI exactly as received.
void onAuthorizationCode(const WeakClientRef& weak, SessionNumber session, uint64_t appId, const Secret& verifier,
                         const ClientResult& result, const Secret& code, const std::string& redirectUri) {
    if (!result.successful() || code.empty()) {
        endSignIn(session, status::kAuthorizationCancelled);
        return;
    }
    ClientRef client = weak.lock();
    // Gone, or its session over: whoever ended it has reset the flag and the line.
    if (!client) return;
    {
        MutexLock lock(sessionState.mutex);
        if (!sessionState.isCurrent(session)) return;
        sessionState.statusText.assign(status::kExchangingCode);
    }
    try {
        client->getToken(appId, code.view(), verifier.view(), redirectUri,
                         [weak, session](const ClientResult& r, Secret access, Secret refresh,
                                         discordpp::AuthorizationTokenType type, int32_t, std::string) {
                             onCodeExchanged(weak, session, r, std::move(access), std::move(refresh), type);
                         });
    } catch (...) {
        // Out of memory before the request was handed over: no answer will come.
        endSignIn(session, status::kExchangeFailed);
    }
}

// Builds and issues the request. Throws only on memory exhaustion; the SDK
// objects made so far are dropped as it unwinds.
void startAuthorization(const ClientRef& client, SessionNumber session, uint64_t appId) {
    discordpp::AuthorizationCodeVerifier verifier = client->createAuthorizationCodeVerifier();
    Secret verifierText = verifier.verifier();
    discordpp::AuthorizationArgs args;
    args.setClientId(appId);
    args.setScopes(discordpp::Client::getDefaultPresenceScopes());
    {
        discordpp::AuthorizationCodeChallenge challenge = verifier.challenge();
        args.setCodeChallenge(challenge);
    }
    client->authorize(args, [weak = WeakClientRef(client), session, appId, verifierText = std::move(verifierText)](
                                const ClientResult& result, Secret code, std::string redirectUri) {
        onAuthorizationCode(weak, session, appId, verifierText, result, code, redirectUri);
    });
}

} // namespace
} // namespace quorvel

using namespace quorvel;

JNIEXPORT jboolean JNICALL QV_JNI(nativeAuthorize)(JNIEnv*, jclass) {
    return boundary::guarded(JNI_FALSE, []() -> jboolean {
        const SessionClient copy = copySessionClient();
        if (!copy.client) return JNI_FALSE;
        uint64_t appId = 0;
        {
            // One critical section: of two concurrent calls at most one
            // passes the flag test and starts a request. A client replaced
            // or shut down since the copy belongs to a session that is over:
            // the request, the flag and the line would not be its own.
            MutexLock lock(sessionState.mutex);
            if (!sessionState.isCurrent(copy.session)) return JNI_FALSE;
            if (sessionState.authInProgress) return JNI_FALSE;
            if (copy.client->getStatus() == discordpp::Client::Status::Ready) return JNI_FALSE;
            sessionState.statusText.assign(status::kOpeningAuthorization);
            sessionState.authInProgress = true;
            appId = sessionState.applicationId;
        }
        const bool started = boundary::guarded(false, [&] {
            startAuthorization(copy.client, copy.session, appId);
            return true;
        });
        if (started) return JNI_TRUE;
        // Out of memory building the request: nothing was sent, so the
        // sign-in ends here, with its line, and a later call may try again.
        endSignIn(copy.session, status::kAuthorizationCouldNotStart);
        return JNI_FALSE;
    });
}
