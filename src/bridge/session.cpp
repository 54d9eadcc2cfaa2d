#include "bridge/session.h"

#include <algorithm>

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

void JoinQueue::Slot::giveBack() noexcept {
    // A secret's text: wiped before the queue may write to the slot again.
    secureWipe(units, room * sizeof(char16_t));
    taken.store(false, std::memory_order_release);
}

void JoinQueue::begin(SessionNumber s) {
    if (session >= s) return;
    for (size_t i = slotHead_; i != slotTail_; ++i) {
        Slot& slot = slots_[i % kSlots];
        secureWipe(slot.units, slot.room * sizeof(char16_t));
    }
    slotHead_ = slotTail_ = 0;
    secureWipe(bytes_);
    std::string().swap(bytes_);
    std::vector<size_t>().swap(ends_);
    taken_ = 0;
    waiting_.update(false);
    session = s;
}

void JoinQueue::pushBuffered(std::string_view secret) {
    if (ends_.size() < ends_.capacity() && secret.size() <= bytes_.capacity() - bytes_.size()) {
        // The kept room holds it: nothing can fail.
        bytes_.append(secret);
        ends_.push_back(bytes_.size());
        waiting_.update(true);
        return;
    }
    // The end first: when that fails nothing has changed.
    ends_.push_back(bytes_.size() + secret.size());
    if (secret.size() > bytes_.capacity() - bytes_.size()) {
        // A larger block, filled here rather than by append, so that the old
        // one is wiped before it is released: no secret is left behind in
        // freed memory. Beyond its size the old block holds nothing (clear()
        // wiped it before its size went to 0).
        std::string grown;
        try {
            grown.reserve(std::max(bytes_.capacity() * 2, bytes_.size() + secret.size()));
        } catch (...) {
            ends_.pop_back();
            throw;
        }
        grown.append(bytes_);
        grown.append(secret);
        bytes_.swap(grown);
        secureWipe(grown);
    } else {
        bytes_.append(secret); // fits: cannot throw
    }
    waiting_.update(true);
}

void JoinQueue::clear() {
    // The host has every buffered secret now: the copies here go. (Slots
    // take secrets only while the buffer is empty and are taken first, so
    // none is left in one either.)
    secureWipe(bytes_);
    bytes_.clear();
    ends_.clear();
    taken_ = 0;
    waiting_.update(slotHead_ != slotTail_);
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
