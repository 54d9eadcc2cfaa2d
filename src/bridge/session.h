// Process-wide session state of the module and the helpers shared by every
// native method.
//
// The state lives in static storage from load to unload. Three locks guard
// it, always taken in the order clientMutex, joinMutex, stateMutex (checked at
// run time in lock-order builds, see bridge/mutex.h). Locks nest only inside
// nativeInit and nativeShutdown; no SDK callback ever takes clientMutex, and
// no lock is held while the SDK's callbacks are pumped.
#pragma once

#include <jni.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

#include "bridge/mutex.h"
#include "platform/discordpp.h"
#include "platform/secret.h"
#include "platform/secure_wipe.h" // secureWipe, for the holders of token copies

namespace quorvel {

// Status lines for the player. Plain ASCII; the only texts statusText holds.
namespace status {
inline constexpr std::string_view kNotSignedIn = "Not signed in to Discord";
inline constexpr std::string_view kAuthorizationRequired = "Discord authorization required";
inline constexpr std::string_view kRestoring = "Restoring encrypted Discord session";
inline constexpr std::string_view kOpeningAuthorization = "Opening Discord authorization";
inline constexpr std::string_view kAuthorizationCouldNotStart = "Discord authorization could not start";
inline constexpr std::string_view kAuthorizationCancelled = "Discord authorization cancelled or failed";
inline constexpr std::string_view kExchangingCode = "Exchanging Discord authorization code";
inline constexpr std::string_view kExchangeFailed = "Discord token exchange failed; check public-client settings";
inline constexpr std::string_view kSessionExpired = "Saved Discord session expired; authorize Discord again";
inline constexpr std::string_view kTokenUpdateFailed = "Discord token update failed";
inline constexpr std::string_view kConnecting = "Connecting to Discord";
inline constexpr std::string_view kConnected = "Connected to Discord";
inline constexpr std::string_view kReconnecting = "Reconnecting to Discord";
inline constexpr std::string_view kDisconnected = "Discord disconnected: click Connect";

// The longest of them: statusText keeps room for it from load on, so that
// writing a line never allocates (a failure path can always report itself).
inline constexpr std::size_t kLongest = [] {
    std::size_t longest = 0;
    for (std::string_view text :
         {kNotSignedIn, kAuthorizationRequired, kRestoring, kOpeningAuthorization, kAuthorizationCouldNotStart,
          kAuthorizationCancelled, kExchangingCode, kExchangeFailed, kSessionExpired, kTokenUpdateFailed, kConnecting,
          kConnected, kReconnecting, kDisconnected}) {
        if (text.size() > longest) longest = text.size();
    }
    return longest;
}();
} // namespace status

using ClientRef = std::shared_ptr<discordpp::Client>;
using WeakClientRef = std::weak_ptr<discordpp::Client>;

// Sessions. Each nativeInit starts one, for the client it creates, and each
// nativeShutdown starts the signed-out one that follows; both take the next
// number from lastSession while they hold clientMutex, so the numbers grow
// in the order in which the calls took the client. The guarded state and
// the join queue each record the session they belong to (stateSession,
// joinSession). A client's callbacks and completion handlers carry the
// number of its session and change shared state only while that session is
// still the one the state belongs to: a client that was replaced or shut
// down, even one that another thread's native call still holds, can no
// longer touch its successor's line, flag or queue. nativeShutdown resets
// only state that belongs to an older session than its own, so a nativeInit
// that came in between keeps what it set up.
using SessionNumber = uint64_t;

extern Mutex clientMutex;
extern Mutex joinMutex QV_ACQUIRED_AFTER(clientMutex);
extern Mutex stateMutex QV_ACQUIRED_AFTER(joinMutex);

// The one SDK client. Replaced by nativeInit, taken out by nativeShutdown;
// every other method works on a strong copy taken by copyClient(). When not
// empty, it belongs to session lastSession (a later init replaces it, a
// later shutdown takes it out).
extern ClientRef sharedClient QV_GUARDED_BY(clientMutex);
extern SessionNumber lastSession QV_GUARDED_BY(clientMutex); // the newest session started

// Join secrets received from Discord, oldest first; never holds an empty text.
extern std::deque<std::string> joinSecrets QV_GUARDED_BY(joinMutex);
extern SessionNumber joinSession QV_GUARDED_BY(joinMutex); // the session joinSecrets belongs to

extern SessionNumber stateSession QV_GUARDED_BY(stateMutex); // the session the values below belong to
extern uint64_t applicationId QV_GUARDED_BY(stateMutex);     // 0: none
extern bool authInProgress QV_GUARDED_BY(stateMutex);        // a sign-in or restore is under way
extern std::string statusText QV_GUARDED_BY(stateMutex);     // never empty
extern std::string inviteResult QV_GUARDED_BY(stateMutex);   // empty: no outcome waiting
// Empty: none waiting. Not tied to a session: a token Discord issued is the
// player's, whichever client asked for it.
extern Secret pendingRefreshToken QV_GUARDED_BY(stateMutex);

// Whether the state under stateMutex still belongs to `session`.
inline bool isCurrent(SessionNumber session) QV_REQUIRES(stateMutex) {
    return stateSession == session;
}

// Replaces the status line if the state still belongs to `session`. Must not
// be called with stateMutex held; a caller that changes other state in the
// same step writes statusText in its own critical section instead.
void setStatus(SessionNumber session, std::string_view text) QV_EXCLUDES(stateMutex);

// Parks a refresh token Discord issued for the host, replacing (and wiping)
// one not yet taken; an empty token changes nothing.
void parkRefreshToken(Secret token) QV_REQUIRES(stateMutex);

// A strong reference to the current client, or null. Takes clientMutex for
// the copy only; the caller uses the client with no lock held.
ClientRef copyClient() QV_EXCLUDES(clientMutex);

// The same with the number of the client's session, for a caller that
// changes the session's state afterwards (under stateMutex, after checking
// that the session is still current).
struct SessionClient {
    ClientRef client;
    SessionNumber session = 0;
};
SessionClient copySessionClient() QV_EXCLUDES(clientMutex);

// Empties the join queue and gives its storage back. Requires joinMutex.
void discardJoinSecrets() QV_REQUIRES(joinMutex);

// A Java string's text for the SDK: the VM's modified UTF-8, except that each
// well-formed surrogate pair (ED A0-AF xx ED B0-BF xx) becomes the one
// four-byte UTF-8 sequence of its character, because the SDK takes UTF-8 and
// six bytes of surrogates are not UTF-8. Everything else (C0 80 for U+0000, a
// lone surrogate's three bytes) passes unchanged. A null env or string, or a
// failed GetStringUTFChars, gives an empty text.
std::string fromJavaString(JNIEnv* env, jstring str);

// The same, telling a failed copy apart: false when the VM could not give
// the bytes of a non-null string. The VM then has an OutOfMemoryError
// pending, and the caller must make no further JNI call, change nothing and
// return its neutral result. A null env or string is no failure: `out`
// becomes empty. On true, `out` holds the text.
bool readJavaString(JNIEnv* env, jstring str, std::string& out);

// The rewrite of fromJavaString on its own, for bytes already read.
std::string joinSurrogatePairs(std::string_view modifiedUtf8);

} // namespace quorvel
