// Join secrets chosen by the player in Discord, queued for the host.
#include "bridge/boundary.h"
#include "bridge/exports.h"
#include "bridge/session.h"
#include "bridge/text.h"
#include "social/social.h"

namespace quorvel {

void onActivityJoin(SessionNumber session, std::string joinSecret) {
    if (joinSecret.empty()) return;
    MutexLock lock(joinQueue.mutex);
    // A replaced client that another thread still holds may still get one;
    // it is not for the session that replaced it.
    if (!joinQueue.isCurrent(session)) return;
    joinQueue.secrets.push_back(std::move(joinSecret));
}

} // namespace quorvel

using namespace quorvel;

JNIEXPORT jstring JNICALL QV_JNI(nativePollJoinSecret)(JNIEnv* env, jclass) {
    return boundary::guarded(nullptr, [env]() -> jstring {
        std::string secret;
        {
            MutexLock lock(joinQueue.mutex);
            if (joinQueue.secrets.empty()) return nullptr;
            secret = std::move(joinQueue.secrets.front());
            joinQueue.secrets.pop_front();
        }
        // A machine text: every byte arrives, none is replaced (bridge/text.h).
        return toJavaString(env, secret, TextPolicy::Machine).release();
    });
}
