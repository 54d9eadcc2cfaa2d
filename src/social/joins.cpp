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

} // namespace quorvel

using namespace quorvel;

JNIEXPORT jstring JNICALL QV_JNI(nativePollJoinSecret)(JNIEnv* env, jclass) {
    return boundary::guarded(nullptr, [env]() -> jstring {
        // A machine text: every byte arrives, none is replaced (bridge/text.h).
        // Converted under the lock, straight from the queue; the string is
        // made once the lock is released.
        if (!joinQueue.mayHoldAny()) return nullptr;
        MachineUnits units;
        {
            MutexLock lock(joinQueue.mutex);
            if (joinQueue.empty()) return nullptr;
            units.convert(joinQueue.front());
            joinQueue.pop();
        }
        return units.toJava(env).release();
    });
}
