// Join secrets chosen by the player in Discord, queued for the host.
#include "bridge/boundary.h"
#include "bridge/exports.h"
#include "bridge/session.h"
#include "bridge/text.h"
#include "social/social.h"

namespace quorvel {

void onActivityJoin(SessionNumber session, std::string_view joinSecret) {
    if (joinSecret.empty()) return;
    MutexLock lock(joinQueue.mutex);
    // A replaced client that another thread still holds may still get one;
    // it is not for the session that replaced it.
    if (!joinQueue.isCurrent(session)) return;
    joinQueue.push(joinSecret);
}

namespace {

// The string of a slot's secret. The slot is given back (wiped) on every
// way out, once the VM has read it.
jstring slotString(JNIEnv* env, JoinQueue::Slot& slot) {
    const struct GiveBack {
        JoinQueue::Slot& slot;
        ~GiveBack() { slot.giveBack(); }
    } giveBack{slot};
    return toJavaString(env, slot.text()).release();
}

// The poll when the oldest secret was a buffered one: it takes the lock
// again and serves whatever is oldest then, a buffered secret converted under
// the lock, straight from the queue's buffer, into units of this call's own.
// Out of line, so that the usual poll has none of this in its frame.
[[gnu::noinline]] jstring pollBuffered(JNIEnv* env) {
    MachineUnits units;
    JoinQueue::Slot* slot = nullptr;
    {
        MutexLock lock(joinQueue.mutex);
        if (joinQueue.empty()) return nullptr;
        slot = joinQueue.takeSlot();
        if (slot == nullptr) {
            units.convert(joinQueue.frontBuffered());
            joinQueue.popBuffered();
        }
    }
    if (slot != nullptr) return slotString(env, *slot);
    return units.toJava(env).release();
}

} // namespace

} // namespace quorvel

using namespace quorvel;

JNIEXPORT jstring JNICALL QV_JNI(nativePollJoinSecret)(JNIEnv* env, jclass) {
    return boundary::guarded(nullptr, [env]() -> jstring {
        // A machine text: every byte arrives, none is replaced (bridge/text.h).
        // Usually converted already, in a slot of the queue that is this
        // call's until its string is made, with no lock held.
        if (!joinQueue.mayHoldAny()) return nullptr;
        JoinQueue::Slot* slot = nullptr;
        {
            MutexLock lock(joinQueue.mutex);
            if (joinQueue.empty()) return nullptr;
            slot = joinQueue.takeSlot();
        }
        if (slot == nullptr) return pollBuffered(env);
        return slotString(env, *slot);
    });
}
