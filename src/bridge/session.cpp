#include "bridge/session.h"

#include "bridge/status.h"
#include "platform/no_destructor.h"

namespace quorvel {

namespace {
// Never destroyed: the exit handlers of a process that exits while another
// thread is inside a native method or a callback must leave the state that
// thread still reads and writes. The client left in the slot at exit is not
// dropped either; the process's end takes it with everything else.
NoDestructor<ClientSlot> clientSlotObject;
NoDestructor<JoinQueue> joinQueueObject;
NoDestructor<SessionState> sessionStateObject;
} // namespace

ClientSlot& clientSlot = *clientSlotObject;
JoinQueue& joinQueue = *joinQueueObject;
SessionState& sessionState = *sessionStateObject;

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
