// Join secrets chosen by the player in Discord, queued for the host.
#include <cstring>

#include "bridge/exports.h"
#include "bridge/handlers.h"
#include "bridge/session.h"
#include "bridge/text.h"

namespace quorvel {

void onActivityJoin(SessionNumber session, std::string joinSecret) {
    if (joinSecret.empty()) return;
    MutexLock lock(joinMutex);
    // A replaced client that another thread still holds may still get one;
    // it is not for the session that replaced it.
    if (joinSession != session) return;
    joinSecrets.push_back(std::move(joinSecret));
}

} // namespace quorvel

using namespace quorvel;

JNIEXPORT jstring JNICALL QV_JNI(nativePollJoinSecret)(JNIEnv* env, jclass) {
    try {
        std::string secret;
        {
            MutexLock lock(joinMutex);
            if (joinSecrets.empty()) return nullptr;
            secret = std::move(joinSecrets.front());
            joinSecrets.pop_front();
        }
        if (env == nullptr) return nullptr;
        // A machine text, passed on as received up to its first zero byte.
        // The VM's NewStringUTF reads modified UTF-8 and would mangle a
        // four-byte UTF-8 sequence, so well-formed UTF-8 goes through UTF-16
        // instead; anything else is handed to NewStringUTF unchanged, never
        // replaced by a fallback text.
        const std::string_view bytes(secret.c_str(), std::strlen(secret.c_str()));
        std::u16string units;
        if (utf8ToUtf16(bytes, units)) {
            return env->NewString(reinterpret_cast<const jchar*>(units.data()), static_cast<jsize>(units.size()));
        }
        return env->NewStringUTF(secret.c_str());
    } catch (...) {
        return nullptr;
    }
}
