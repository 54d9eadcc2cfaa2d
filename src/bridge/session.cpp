#include "bridge/session.h"

#include "bridge/status.h"

namespace quorvel {

namespace {
// Static destruction runs in reverse order of definition: the texts and the
// queue go first, then the client, whose last release drops it.
ClientSlot clientSlotObject;
JoinQueue joinQueueObject;
SessionState sessionStateObject;
} // namespace

ClientSlot& clientSlot = clientSlotObject;
JoinQueue& joinQueue = joinQueueObject;
SessionState& sessionState = sessionStateObject;

ClientRef copyClient() {
    MutexLock lock(clientSlot.mutex);
    return clientSlot.client;
}

SessionClient copySessionClient() {
    MutexLock lock(clientSlot.mutex);
    return SessionClient{clientSlot.client, clientSlot.lastSession};
}

void JoinQueue::begin(SessionNumber s) {
    if (session >= s) return;
    std::deque<std::string>().swap(secrets);
    session = s;
}

SessionState::SessionState() {
    statusText.reserve(status::kLongest);
    statusText.assign(status::kNotSignedIn);
}

void SessionState::begin(SessionNumber s, uint64_t appId, bool signingIn, std::string_view line) {
    if (session >= s) return;
    session = s;
    applicationId = appId;
    authInProgress = signingIn;
    inviteResult.clear();
    statusText.assign(line);
}

void SessionState::setStatus(SessionNumber s, std::string_view text) {
    MutexLock lock(mutex);
    if (isCurrent(s)) statusText.assign(text);
}

void SessionState::parkRefreshToken(Secret token) {
    if (!token.empty()) pendingRefreshToken = std::move(token);
}

} // namespace quorvel
