// Interactive sign-in: an OAuth2 authorization-code grant with PKCE.
#include "auth/auth.h"
#include "bridge/exports.h"
#include "bridge/session.h"

namespace quorvel {
namespace {

using discordpp::ClientResult;

// Completion of the exchange of a code for tokens.
void onCodeExchanged(const WeakClientRef& weak, const ClientResult& result, std::string accessToken,
                     std::string refreshToken, discordpp::AuthorizationTokenType tokenType) {
    acceptDiscordTokens(weak, result, std::move(accessToken), std::move(refreshToken), tokenType, false);
}

// Completion of the authorization: exchanges the code, with the verifier of
// the request that obtained it and the redirect URI exactly as received.
void onAuthorizationCode(const WeakClientRef& weak, uint64_t appId, const std::string& verifier,
                         const ClientResult& result, const std::string& code, const std::string& redirectUri) {
    if (!result.successful() || code.empty()) {
        endFailedSignIn(weak, status::kAuthorizationCancelled);
        return;
    }
    ClientRef client = weak.lock();
    // Gone: whoever removed the client has reset the flag and the line.
    if (!client) return;
    setStatus(status::kExchangingCode);
    client->getToken(appId, code, verifier, redirectUri,
                     [weak](const ClientResult& r, std::string access, std::string refresh,
                            discordpp::AuthorizationTokenType type, int32_t,
                            std::string) { onCodeExchanged(weak, r, std::move(access), std::move(refresh), type); });
}

// Builds and issues the request. Throws only on memory exhaustion; the SDK
// objects made so far are dropped as it unwinds.
void startAuthorization(const ClientRef& client, uint64_t appId) {
    std::string verifierText;
    discordpp::AuthorizationCodeVerifier verifier = client->createAuthorizationCodeVerifier();
    verifierText = verifier.verifier();
    discordpp::AuthorizationArgs args;
    args.setClientId(appId);
    args.setScopes(discordpp::Client::getDefaultPresenceScopes());
    {
        discordpp::AuthorizationCodeChallenge challenge = verifier.challenge();
        args.setCodeChallenge(challenge);
    }
    client->authorize(args, [weak = WeakClientRef(client), appId,
                             verifierText](const ClientResult& result, std::string code, std::string redirectUri) {
        onAuthorizationCode(weak, appId, verifierText, result, code, redirectUri);
    });
}

} // namespace
} // namespace quorvel

using namespace quorvel;

JNIEXPORT jboolean JNICALL QV_JNI(nativeAuthorize)(JNIEnv*, jclass) {
    try {
        ClientRef client = copyClient();
        if (!client) return JNI_FALSE;
        uint64_t appId = 0;
        {
            // One critical section: of two concurrent calls at most one
            // passes the flag test and starts a request.
            MutexLock lock(stateMutex);
            if (authInProgress) return JNI_FALSE;
            if (client->getStatus() == discordpp::Client::Status::Ready) return JNI_FALSE;
            statusText.assign(status::kOpeningAuthorization);
            authInProgress = true;
            appId = applicationId;
        }
        try {
            startAuthorization(client, appId);
            return JNI_TRUE;
        } catch (...) {
            setStatus(status::kAuthorizationCouldNotStart);
            MutexLock lock(stateMutex);
            authInProgress = false;
            return JNI_FALSE;
        }
    } catch (...) {
        return JNI_FALSE;
    }
}
