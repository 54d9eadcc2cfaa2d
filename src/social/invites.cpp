// Activity invites to friends, and the outcome of the latest one.
#include "bridge/boundary.h"
#include "bridge/exports.h"
#include "bridge/session.h"
#include "bridge/text.h"
#include "social/social.h"

namespace quorvel {
namespace {

// Completion of an invite sent for `session`. An outcome that arrives once
// that session is over (its client replaced or shut down, even while another
// thread's call still holds it) is not for the host's current session.
void onInviteSent(SessionNumber session, const discordpp::ClientResult& result) {
    MutexLock lock(sessionState.mutex);
    if (!sessionState.isCurrent(session)) return;
    // A single slot: only the latest outcome waits for the host.
    sessionState.inviteResult.assign(result.successful() ? kInviteSent : kInviteRejected);
    sessionState.noteWaiting();
}

} // namespace

std::optional<uint64_t> parseUserId(std::string_view text) noexcept {
    if (text.empty() || text.size() > kMaxIdDigits) return std::nullopt;
    uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt; // above 2^64-1
        value = value * 10 + digit;
    }
    if (value == 0) return std::nullopt;
    return value;
}

} // namespace quorvel

using namespace quorvel;

JNIEXPORT jboolean JNICALL QV_JNI(nativeSendActivityInvite)(JNIEnv* env, jclass, jstring userId) {
    // Every failure gives false: out of memory before the request is handed
    // over means that nothing was sent.
    return boundary::guarded(JNI_FALSE, [env, userId]() -> jboolean {
        const SessionClient copy = copySessionClient();
        if (!copy.client) return JNI_FALSE;
        // The id is not even read unless the client is ready.
        if (copy.client->getStatus() != discordpp::Client::Status::Ready) return JNI_FALSE;
        const std::optional<uint64_t> id = parseUserId(fromJavaString(env, userId, TextPolicy::Display));
        if (!id) return JNI_FALSE;
        copy.client->sendActivityInvite(
            *id, kInviteMessage,
            [session = copy.session](const discordpp::ClientResult& result) { onInviteSent(session, result); });
        return JNI_TRUE;
    });
}

JNIEXPORT jstring JNICALL QV_JNI(nativePollInviteResult)(JNIEnv* env, jclass) {
    return boundary::guarded(nullptr, [env]() -> jstring {
        if (!sessionState.inviteWaiting.maybe()) return nullptr;
        MutexLock lock(sessionState.mutex);
        if (sessionState.inviteResult.empty()) return nullptr;
        const std::string outcome = std::move(sessionState.inviteResult);
        sessionState.inviteResult.clear();
        sessionState.noteWaiting();
        // Made under the lock: an outcome arriving meanwhile waits for the next poll.
        return toJavaString(env, outcome, TextPolicy::Display).release();
    });
}
