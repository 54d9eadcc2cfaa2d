#include "bridge/session.h"

#include "bridge/status.h"

namespace quorvel {

// Static destruction runs in reverse order of definition: the texts and the
// queue go first, then the client, whose last release drops it.
Mutex clientMutex{LockLevel::Client, "clientMutex"};
Mutex joinMutex{LockLevel::Join, "joinMutex"};
Mutex stateMutex{LockLevel::State, "stateMutex"};

ClientRef sharedClient;
SessionNumber lastSession = 0;
std::deque<std::string> joinSecrets;
SessionNumber joinSession = 0;
SessionNumber stateSession = 0;
uint64_t applicationId = 0;
bool authInProgress = false;
std::string statusText = [] {
    std::string text;
    text.reserve(status::kLongest);
    text.assign(status::kNotSignedIn);
    return text;
}();
std::string inviteResult;
Secret pendingRefreshToken;

void setStatus(SessionNumber session, std::string_view text) {
    MutexLock lock(stateMutex);
    if (isCurrent(session)) statusText.assign(text);
}

void parkRefreshToken(Secret token) {
    if (!token.empty()) pendingRefreshToken = std::move(token);
}

ClientRef copyClient() {
    MutexLock lock(clientMutex);
    return sharedClient;
}

SessionClient copySessionClient() {
    MutexLock lock(clientMutex);
    return SessionClient{sharedClient, lastSession};
}

void discardJoinSecrets() {
    std::deque<std::string>().swap(joinSecrets);
}

} // namespace quorvel
