#include "auth/auth.h"
#include "bridge/boundary.h"
#include "bridge/exports.h"
#include "bridge/session.h"
#include "bridge/status.h"
#include "bridge/text.h"

namespace quorvel {
namespace {

// Completion of the install of an access token. Owns the refresh token that
// came with it until it is parked for the host. A failed install of a new
// sign-in drops it, wiped; on a restore it is parked all the same: Discord
// has retired the saved token, so this one is the player's only way back in.
void onTokenUpdated(const WeakClientRef& weak, SessionNumber session, Secret& refreshToken, bool restoringSession,
                    const discordpp::ClientResult& result) {
    const ClientRef client = weak.lock();
    bool connect = false;
    {
        MutexLock lock(sessionState.mutex);
        const bool installed = result.successful();
        // A newer token replaces one the host has not taken; an empty one
        // never clears it. A token obtained for a session that is over is
        // still the player's, so it is parked all the same.
        if (installed || restoringSession) sessionState.parkRefreshToken(std::move(refreshToken));
        if (sessionState.isCurrent(session)) {
            sessionState.authInProgress = false;
            if (!installed) {
                sessionState.statusText.assign(status::kTokenUpdateFailed);
            } else if (client) {
                sessionState.statusText.assign(status::kConnecting);
                connect = true;
            }
        }
    }
    if (connect) client->connect();
}

} // namespace

void acceptDiscordTokens(WeakClientRef weak, SessionNumber session, discordpp::ClientResult result, Secret accessToken,
                         Secret refreshToken, discordpp::AuthorizationTokenType tokenType, bool restoringSession) {
    if (!result.successful() || accessToken.empty()) {
        endSignIn(session, restoringSession ? status::kSessionExpired : status::kExchangeFailed);
        return;
    }
    ClientRef client = weak.lock();
    {
        MutexLock lock(sessionState.mutex);
        if (!client || !sessionState.isCurrent(session)) {
            // No install for a client that is gone or whose session is over;
            // Discord has issued the refresh token all the same (and on a
            // restore retired the saved one), so it goes to the host.
            sessionState.parkRefreshToken(std::move(refreshToken));
            return;
        }
    }
    try {
        client->updateToken(
            tokenType, accessToken.view(),
            [weak, session, refresh = std::move(refreshToken), restoringSession](
                const discordpp::ClientResult& r) mutable { onTokenUpdated(weak, session, refresh, restoringSession, r); });
    } catch (...) {
        // Out of memory before the request was handed over: no answer will come.
        endSignIn(session, status::kTokenUpdateFailed);
    }
}

void endSignIn(SessionNumber session, std::string_view text) noexcept {
    try {
        MutexLock lock(sessionState.mutex);
        if (!sessionState.isCurrent(session)) return;
        sessionState.statusText.assign(text); // never allocates: statusText has room for every line
        sessionState.authInProgress = false;
    } catch (...) {
        // Only a failing lock gets here.
    }
}

discordpp::Client::TokenExchangeCallback makeSessionRefreshedHandler(WeakClientRef client, SessionNumber session,
                                                                     std::shared_ptr<Secret> savedToken) {
    return [client = std::move(client), session, savedToken = std::move(savedToken)](
               const discordpp::ClientResult& result, Secret accessToken, Secret refreshToken,
               discordpp::AuthorizationTokenType tokenType, int32_t, std::string) {
        // Whatever the outcome, the saved token has served its purpose.
        savedToken->wipe();
        acceptDiscordTokens(client, session, result, std::move(accessToken), std::move(refreshToken), tokenType, true);
    };
}

} // namespace quorvel

using namespace quorvel;

JNIEXPORT jstring JNICALL QV_JNI(nativeTakeRefreshToken)(JNIEnv* env, jclass) {
    return boundary::guarded(nullptr, [env]() -> jstring {
        // Nothing waits in nearly every frame: then no lock is taken and
        // nothing is built, moved or wiped.
        if (!sessionState.tokenWaiting.maybe()) return nullptr;
        Secret token;
        {
            MutexLock lock(sessionState.mutex);
            if (sessionState.pendingRefreshToken.empty()) return nullptr;
            token = std::move(sessionState.pendingRefreshToken);
            sessionState.noteWaiting();
        }
        // A machine text: handed over as its bytes, not as display text. When
        // the VM cannot make the string (its OutOfMemoryError is then pending
        // for the caller), the token goes back to wait for the next take:
        // it may be the player's only credential. A newer token parked
        // meanwhile wins, and this copy is wiped as it goes.
        jstring made = toJavaString(env, token.view(), TextPolicy::Machine).release();
        if (made == nullptr) {
            MutexLock lock(sessionState.mutex);
            if (sessionState.pendingRefreshToken.empty()) sessionState.pendingRefreshToken = std::move(token);
            sessionState.noteWaiting();
        }
        return made;
    });
}
