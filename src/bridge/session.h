// Process-wide session state of the module, grouped by the lock that guards
// it: one object per lock, holding the lock, the values it guards and the
// operations on them that the native methods and the handlers share. Nothing
// else lives here: texts crossing the boundary are in bridge/text.h, the
// status lines in bridge/status_lines.h.
//
// Three objects, whose locks are always taken in the order clientSlot,
// joinQueue, sessionState (checked at run time in lock-order builds, see
// bridge/mutex.h). Locks nest only inside nativeInit and nativeShutdown; no
// SDK callback ever takes clientSlot.mutex, and no lock is held while the
// SDK's callbacks are pumped. The objects are constructed at load and never
// destroyed (platform/no_destructor.h): the process's exit handlers leave
// them intact for a thread still inside a native method or a callback.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/codec.h"
#include "bridge/display_text.h"
#include "bridge/mutex.h"
#include "bridge/status_lines.h"
#include "platform/discordpp.h"
#include "platform/secret.h"
#include "platform/thread_annotations.h"

namespace quorvel {

using ClientRef = std::shared_ptr<discordpp::Client>;
using WeakClientRef = std::weak_ptr<discordpp::Client>;

// Sessions. Each nativeInit starts one, for the client it creates, and each
// nativeShutdown starts the signed-out one that follows; both take the next
// number from clientSlot while they hold its lock, so the numbers grow in the
// order in which the calls took the client. The join queue and the session
// state each record the session they belong to. A client's callbacks and
// completion handlers carry the number of its session and change shared
// state only while that session is still the one the state belongs to
// (isCurrent): a client that was replaced or shut down, even one that
// another thread's native call still holds, can no longer touch its
// successor's line, flag or queue. Each reset (begin) applies only to state
// of an older session than its own, so a nativeShutdown that took its number
// before a nativeInit leaves what that init set up.
using SessionNumber = uint64_t;

// A strong reference to the client with the number of its session.
struct SessionClient {
    ClientRef client;
    SessionNumber session = 0;
};

// The one SDK client, under clientMutex. Replaced by nativeInit, taken out
// by nativeShutdown; every other method works on a strong copy taken by
// copyClient() or copySessionClient() and uses it with no lock held.
struct ClientSlot {
    Mutex mutex{LockLevel::Client, "clientMutex"};
    // When not empty, the client of session lastSession (a later init
    // replaces it, a later shutdown takes it out).
    ClientRef client QV_GUARDED_BY(mutex);
    SessionNumber lastSession QV_GUARDED_BY(mutex) = 0; // the newest session started

    // The number of a new session, above every one started before.
    SessionNumber startSession() QV_REQUIRES(mutex) { return ++lastSession; }
};
extern ClientSlot& clientSlot;

// A strong reference to the current client, or null. Takes clientMutex for
// the copy only.
ClientRef copyClient() QV_EXCLUDES(clientSlot.mutex);
// The same with the number of the client's session, for a caller that
// changes the session's state afterwards (after checking, under stateMutex,
// that the session is still current).
SessionClient copySessionClient() QV_EXCLUDES(clientSlot.mutex);

// Whether a value that a lock guards holds something for the host to take,
// readable without that lock. Changed only under the lock, together with the
// value, so that whenever the lock is free it says what the value holds. A
// poll reads it first and takes the lock only when it is set: a frame in
// which nothing waits takes no lock for it. A poll that reads it while
// another thread adds something is a poll that came just before the
// addition; one that reads it set just as the value is taken finds under the
// lock that nothing waits after all.
class WaitingFlag {
public:
    bool maybe() const noexcept { return set_.load(std::memory_order_acquire); }
    void update(bool waiting) noexcept { set_.store(waiting, std::memory_order_release); }

private:
    std::atomic<bool> set_{false};
};

// Join secrets received from Discord for the host, under joinMutex: oldest
// first, never an empty text. A secret of up to kSlotUnits bytes (every
// usual one) is converted to the UTF-16 of its Java string as it arrives,
// into one of kSlots fixed slots, and the poll that takes it makes the
// string straight from its slot: a secret in a frame costs one conversion
// and no copy, no allocation and no second lock. Longer ones, and any that
// arrive while every slot is in use, wait as bytes in one buffer that keeps
// its room once emptied, and are converted when taken. Every slot's secret
// is older than every buffered one (a secret goes to a slot only while the
// buffer is empty), so the host gets them in the order they came.
struct JoinQueue {
    Mutex mutex QV_ACQUIRED_AFTER(clientSlot.mutex){LockLevel::Join, "joinMutex"};
    SessionNumber session QV_GUARDED_BY(mutex) = 0; // the session the queue belongs to

    static constexpr size_t kSlots = 16;
    static constexpr size_t kSlotUnits = 128;

    // A secret's text as UTF-16. Between takeSlot and giveBack the slot is
    // the taker's alone, lock or not: the queue writes to it again only once
    // it is given back, and giveBack wipes it first.
    struct Slot {
        char16_t units[kSlotUnits];
        size_t size = 0; // units of the text
        size_t room = 0; // units the conversion may have written, wiped on giveBack
        std::atomic<bool> taken{false};

        std::u16string_view text() const noexcept { return {units, size}; }
        void giveBack() noexcept;
    };

    bool isCurrent(SessionNumber s) const QV_REQUIRES(mutex) { return session == s; }
    // Hands the queue to session `s` if it belongs to an older one: the
    // secrets go (a taken slot stays its taker's) and the buffer's storage is
    // given back.
    void begin(SessionNumber s) QV_REQUIRES(mutex);

    bool empty() const QV_REQUIRES(mutex) { return slotHead_ == slotTail_ && taken_ == ends_.size(); }
    // !empty(), for a poll before it takes the lock.
    bool mayHoldAny() const noexcept { return waiting_.maybe(); }
    // Appends a copy of `secret` (not empty). Throws std::bad_alloc with the
    // queue as it was. Inline while the secret goes to a slot (nothing can
    // fail then), as every usual one does.
    void push(std::string_view secret) QV_REQUIRES(mutex) {
        if (taken_ == ends_.size() && secret.size() <= kSlotUnits && slotTail_ - slotHead_ < kSlots) {
            Slot& slot = slots_[slotTail_ % kSlots];
            // A slot whose taker is still making its string is skipped for
            // the buffer; the acquire pairs with giveBack's release, so its
            // wipe is done before this writes.
            if (!slot.taken.load(std::memory_order_acquire)) [[likely]] {
                // A machine text converts to at most one unit per byte.
                slot.room = secret.size();
                slot.size = machineTextToUtf16(secret.data(), secret.size(), slot.units);
                ++slotTail_;
                waiting_.update(true);
                return;
            }
        }
        pushBuffered(secret);
    }

    // Not when empty. When the oldest secret is in a slot: takes it out of
    // the queue and returns its slot, which the caller gives back once done
    // with the text. Otherwise null, and the oldest is frontBuffered().
    Slot* takeSlot() QV_REQUIRES(mutex) {
        if (slotHead_ == slotTail_) return nullptr;
        Slot& slot = slots_[slotHead_ % kSlots];
        slot.taken.store(true, std::memory_order_relaxed);
        if (++slotHead_ == slotTail_) {
            slotHead_ = slotTail_ = 0;
            waiting_.update(taken_ != ends_.size());
        }
        return &slot;
    }
    // The oldest secret when it is a buffered one (takeSlot gave null),
    // valid until the queue next changes.
    std::string_view frontBuffered() const QV_REQUIRES(mutex) {
        const size_t start = taken_ == 0 ? 0 : ends_[taken_ - 1];
        return std::string_view(bytes_).substr(start, ends_[taken_] - start);
    }
    // Drops the oldest secret when it is a buffered one.
    void popBuffered() QV_REQUIRES(mutex) {
        if (++taken_ == ends_.size()) clear();
    }

private:
    // Once the host has every buffered secret: wipes the copies, keeps the room.
    void clear() QV_REQUIRES(mutex);
    // push into the buffer.
    void pushBuffered(std::string_view secret) QV_REQUIRES(mutex);

    // The slots' secrets, oldest first, are slots_[i % kSlots] for i in
    // [slotHead_, slotTail_); both go back to 0 when they meet. A slot is
    // written only while no taker has it.
    Slot slots_[kSlots] QV_GUARDED_BY(mutex);
    size_t slotHead_ QV_GUARDED_BY(mutex) = 0;
    size_t slotTail_ QV_GUARDED_BY(mutex) = 0;
    // Buffered secret k of those not yet taken is bytes_[ends_[taken_ + k - 1],
    // ends_[taken_ + k]), with ends_[-1] read as 0. Both are emptied, their
    // room kept, when the last one is taken.
    std::string bytes_ QV_GUARDED_BY(mutex);
    std::vector<size_t> ends_ QV_GUARDED_BY(mutex);
    size_t taken_ QV_GUARDED_BY(mutex) = 0;
    WaitingFlag waiting_; // !empty(), updated with every change of the above
};
extern JoinQueue& joinQueue;

// What the host polls and the sign-in's progress, under stateMutex.
struct SessionState {
    Mutex mutex QV_ACQUIRED_AFTER(joinQueue.mutex){LockLevel::State, "stateMutex"};
    SessionNumber session QV_GUARDED_BY(mutex) = 0; // the session the values below belong to
    uint64_t applicationId QV_GUARDED_BY(mutex) = 0; // 0: none
    bool authInProgress QV_GUARDED_BY(mutex) = false; // a sign-in or restore is under way
    // A line of bridge/status_lines.h, kept as the UTF-16 that
    // nativeSocialStatus hands out: converted when it changes, not in every
    // frame that reads it. Has room for the longest line from load on, so
    // that writing one never allocates (a failure path can always report
    // itself).
    ReadyDisplayText<status::kLongest> statusText QV_GUARDED_BY(mutex){status::kNotSignedIn};
    std::string inviteResult QV_GUARDED_BY(mutex); // empty: no outcome waiting
    // Empty: none waiting. Not tied to a session: a token Discord issued is
    // the player's, whichever client asked for it; begin leaves it alone.
    Secret pendingRefreshToken QV_GUARDED_BY(mutex);
    // !inviteResult.empty() and !pendingRefreshToken.empty() for the polls,
    // brought up to date by noteWaiting() in every step that changes either.
    WaitingFlag inviteWaiting;
    WaitingFlag tokenWaiting;

    void noteWaiting() QV_REQUIRES(mutex) {
        inviteWaiting.update(!inviteResult.empty());
        tokenWaiting.update(!pendingRefreshToken.empty());
    }

    // Whether the values still belong to session `s`.
    bool isCurrent(SessionNumber s) const QV_REQUIRES(mutex) { return session == s; }
    // Hands the values to session `s` if they belong to an older one: its
    // application id (0 for none), whether a sign-in is under way from the
    // start (a restore), its first line; no invite outcome waits.
    void begin(SessionNumber s, uint64_t appId, bool signingIn, std::string_view line) QV_REQUIRES(mutex);
    // Replaces the status line if the values still belong to `s`. For a
    // caller that changes nothing else in the same step.
    void setStatus(SessionNumber s, std::string_view text) QV_EXCLUDES(mutex);
    // Parks a refresh token Discord issued for the host, replacing (and
    // wiping) one not yet taken; an empty token changes nothing.
    void parkRefreshToken(Secret token) QV_REQUIRES(mutex);
};
extern SessionState& sessionState;

} // namespace quorvel
