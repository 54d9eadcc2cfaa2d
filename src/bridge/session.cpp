#include "bridge/session.h"

#include "platform/no_destructor.h"
#include "platform/secure_wipe.h"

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
    secureWipe(bytes_);
    std::string().swap(bytes_);
    std::vector<size_t>().swap(ends_);
    taken_ = 0;
    waiting_.update(false);
    session = s;
}

void JoinQueue::pushGrowing(std::string_view secret) {
    // The end first: when that fails nothing has changed, and appending the
    // bytes after it either succeeds or leaves them as they were.
    ends_.push_back(bytes_.size() + secret.size());
    try {
        bytes_.append(secret);
    } catch (...) {
        ends_.pop_back();
        throw;
    }
    waiting_.update(true);
}

void JoinQueue::clear() {
    // The host has every secret now: the copies here go.
    secureWipe(bytes_);
    bytes_.clear();
    ends_.clear();
    taken_ = 0;
    waiting_.update(false);
}

void SessionState::begin(SessionNumber s, uint64_t appId, bool signingIn, std::string_view line) {
    if (session >= s) return;
    session = s;
    applicationId = appId;
    authInProgress = signingIn;
    inviteResult.clear();
    statusText.assign(line);
    noteWaiting();
}

void SessionState::setStatus(SessionNumber s, std::string_view text) {
    MutexLock lock(mutex);
    if (isCurrent(s)) statusText.assign(text);
}

void SessionState::parkRefreshToken(Secret token) {
    if (!token.empty()) pendingRefreshToken = std::move(token);
    noteWaiting();
}

} // namespace quorvel
