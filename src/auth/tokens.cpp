#include "auth/auth.h"
#include "bridge/exports.h"
#include "bridge/handlers.h"
#include "bridge/session.h"
#include "bridge/text.h"

namespace quorvel {
namespace {

// Completion of the install of an access token. Owns the refresh token that
// came with it until it is parked for the host.
void onTokenUpdated(const WeakClientRef& weak, std::string& refreshToken, const discordpp::ClientResult& result) {
    const ClientRef client = weak.lock();
    bool installed = false;
    {
        MutexLock lock(stateMutex);
        // The flag of a replaced or shut-down client was reset with it; a new
        // sign-in may own it now.
        if (client) authInProgress = false;
        installed = result.successful();
        // A newer token replaces one the host has not taken; an empty one
        // never clears it. A token obtained for a client that is gone by now
        // is still the player's, so it is parked all the same.
        if (installed && !refreshToken.empty()) pendingRefreshToken = std::move(refreshToken);
    }
    if (!client) return;
    if (!installed) {
        setStatus(status::kTokenUpdateFailed);
        return;
    }
    setStatus(status::kConnecting);
    client->connect();
}

} // namespace

void acceptDiscordTokens(WeakClientRef weak, discordpp::ClientResult result, std::string accessToken,
                         std::string refreshToken, discordpp::AuthorizationTokenType tokenType, bool restoringSession) {
    if (!result.successful() || accessToken.empty()) {
        endFailedSignIn(weak, restoringSession ? status::kSessionExpired : status::kExchangeFailed);
        return;
    }
    ClientRef client = weak.lock();
    // Gone: whoever removed the client has reset the flag and the line.
    if (!client) return;
    client->updateToken(tokenType, accessToken,
                        [weak, refresh = std::move(refreshToken)](const discordpp::ClientResult& r) mutable {
                            onTokenUpdated(weak, refresh, r);
                        });
}

void endFailedSignIn(const WeakClientRef& client, std::string_view text) {
    if (client.expired()) return;
    setStatus(text);
    MutexLock lock(stateMutex);
    authInProgress = false;
}

discordpp::Client::TokenExchangeCallback makeSessionRefreshedHandler(WeakClientRef client,
                                                                     std::shared_ptr<std::string> savedToken) {
    return [client = std::move(client), savedToken = std::move(savedToken)](
               const discordpp::ClientResult& result, std::string accessToken, std::string refreshToken,
               discordpp::AuthorizationTokenType tokenType, int32_t, std::string) {
        // Whatever the outcome, the saved token has served its purpose.
        secureWipe(*savedToken);
        acceptDiscordTokens(client, result, std::move(accessToken), std::move(refreshToken), tokenType, true);
    };
}

} // namespace quorvel

using namespace quorvel;

JNIEXPORT jstring JNICALL QV_JNI(nativeTakeRefreshToken)(JNIEnv* env, jclass) {
    try {
        std::string token;
        {
            MutexLock lock(stateMutex);
            if (pendingRefreshToken.empty()) return nullptr;
            token = std::move(pendingRefreshToken);
            pendingRefreshToken.clear();
        }
        // A machine text: handed over as its bytes, not as display text. The
        // token is taken even if the VM fails to make the string.
        jstring result = toJavaString(env, token, TextPolicy::Machine).release();
        secureWipe(token);
        return result;
    } catch (...) {
        return nullptr;
    }
}
