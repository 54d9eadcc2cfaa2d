// Process-wide session state of the module and its locks: the values, the
// lock that guards each, and the few operations on them that the native
// methods and the handlers share. Nothing else lives here: texts crossing the
// boundary are in bridge/text.h, the status lines in bridge/status.h.
//
// The state lives in static storage from load to unload. Three locks guard
// it, always taken in the order clientMutex, joinMutex, stateMutex (checked at
// run time in lock-order builds, see bridge/mutex.h). Locks nest only inside
// nativeInit and nativeShutdown; no SDK callback ever takes clientMutex, and
// no lock is held while the SDK's callbacks are pumped.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

#include "bridge/mutex.h"
#include "platform/discordpp.h"
#include "platform/secret.h"

namespace quorvel {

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
extern std::string statusText QV_GUARDED_BY(stateMutex);     // never empty; a line of bridge/status.h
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

} // namespace quorvel
