// The status line: connection changes as lines, and nativeSocialStatus.
#include "bridge/status.h"

#include "bridge/boundary.h"
#include "bridge/exports.h"
#include "bridge/session.h"
#include "bridge/text.h"

namespace quorvel {

void onStatusChanged(SessionNumber session, discordpp::Client::Status status, discordpp::Client::Error, int32_t) {
    using Status = discordpp::Client::Status;
    switch (status) {
        case Status::Ready:
            sessionState.setStatus(session, status::kConnected);
            break;
        case Status::Reconnecting:
            sessionState.setStatus(session, status::kReconnecting);
            break;
        case Status::Disconnected:
            sessionState.setStatus(session, status::kDisconnected);
            break;
        default:
            break; // every other state leaves the line as it is
    }
}

} // namespace quorvel

using namespace quorvel;

JNIEXPORT jstring JNICALL QV_JNI(nativeSocialStatus)(JNIEnv* env, jclass) {
    return boundary::guarded(nullptr, [env]() -> jstring {
        // The string is made under the lock so that it is always one whole line.
        MutexLock lock(sessionState.mutex);
        return toJavaString(env, sessionState.statusText.units()).release();
    });
}
