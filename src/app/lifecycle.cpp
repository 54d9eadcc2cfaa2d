// The life of the one SDK client: nativeInit, nativeRunCallbacks, nativeShutdown.
//
// The composition root, above the features: nativeInit wires every new
// client's callbacks to the handlers of the bridge and of the features they
// serve (the status line; auth: the refresh of a saved session; social: join
// secrets), and nativeShutdown resets what they share. Nothing includes this
// layer.
#include <exception>

#include "auth/auth.h"
#include "bridge/boundary.h"
#include "bridge/diagnostics.h"
#include "bridge/exports.h"
#include "bridge/session.h"
#include "bridge/status.h"
#include "bridge/text.h"
#include "platform/module_pin.h"
#include "social/social.h"

namespace quorvel {
namespace {

// Steps of nativeInit that run under clientMutex, held for the whole set-up
// so that no other method sees a half-configured client. Throws only on
// memory exhaustion or a failing lock; what was done before stays done.
void setUpClient(uint64_t id, const std::string& launchCommand, Secret savedToken) {
    const bool tokenKept = !savedToken.empty();
    MutexLock clientLock(clientSlot.mutex);
    if (clientSlot.client) {
        // No last pump for the old client: its pending completions still run
        // on a later pump and find its session over.
        clientSlot.client->clearRichPresence();
        clientSlot.client.reset();
    }
    const SessionNumber session = clientSlot.startSession();
    {
        MutexLock joinLock(joinQueue.mutex);
        joinQueue.begin(session);
    }
    // Declared after the lock guard: if set-up fails, a client not yet stored
    // in the slot is destroyed here, still under its lock.
    auto client = std::make_shared<discordpp::Client>();
    client->addLogCallback(diag::relaySdkLog, diag::kMinSeverity);
    client->setActivityJoinCallback([session](std::string_view secret) { onActivityJoin(session, secret); });
    {
        MutexLock stateLock(sessionState.mutex);
        sessionState.begin(session, id, tokenKept, tokenKept ? status::kRestoring : status::kAuthorizationRequired);
        // A token of an earlier session that the host did not take before
        // starting this one is not handed out any more.
        sessionState.pendingRefreshToken.clear();
        sessionState.noteWaiting();
    }
    client->setStatusChangedCallback([session](discordpp::Client::Status status, discordpp::Client::Error error,
                                               int32_t detail) { onStatusChanged(session, status, error, detail); });
    if (!launchCommand.empty()) (void)client->registerLaunchCommand(id, launchCommand);
    client->setApplicationId(id);
    clientSlot.client = client;
    if (tokenKept) {
        // The handler shares the very text whose bytes the SDK reads, and
        // wipes it once the refresh has completed.
        auto holder = std::make_shared<Secret>(std::move(savedToken));
        client->refreshToken(id, holder->view(), makeSessionRefreshedHandler(client, session, holder));
    }
}

// Copies nativeInit's string arguments: the launch command as display text,
// the saved token as the machine text nativeTakeRefreshToken handed out, so
// that it gives back the bytes Discord issued (bridge/text.h). Throws only
// when there is no room for a copy; the token text read so far is then wiped.
void readArguments(JNIEnv* env, jstring launchCommand, jstring savedRefreshToken, std::string& command, Secret& token) {
    command = fromJavaString(env, launchCommand, TextPolicy::Display);
    token = Secret(fromJavaString(env, savedRefreshToken, TextPolicy::Machine));
}

} // namespace
} // namespace quorvel

using namespace quorvel;

JNIEXPORT jboolean JNICALL QV_JNI(nativeInit)(JNIEnv* env, jclass, jlong id, jstring launchCommand,
                                              jstring savedRefreshToken) {
    platform::pinModule(); // from now on the SDK may hold pointers into the module
    if (id <= 0) return JNI_FALSE;
    std::string command;
    Secret token;
    // Out of memory copying the arguments: nothing has changed, and no line.
    const bool copied = boundary::guarded(false, [&] {
        readArguments(env, launchCommand, savedRefreshToken, command, token);
        return true;
    });
    if (!copied) return JNI_FALSE;
    if (token.size() < kMinSavedToken || token.size() > kMaxSavedToken) token.clear();
    return boundary::reported("nativeInit", JNI_FALSE, [&]() -> jboolean {
        setUpClient(static_cast<uint64_t>(id), command, std::move(token));
        return JNI_TRUE;
    });
}

JNIEXPORT void JNICALL QV_JNI(nativeRunCallbacks)(JNIEnv*, jclass) {
    boundary::guarded([] { discordpp::runCallbacks(); });
}

JNIEXPORT void JNICALL QV_JNI(nativeShutdown)(JNIEnv*, jclass) {
    boundary::guarded([] {
        ClientRef client;
        SessionNumber session = 0;
        {
            MutexLock clientLock(clientSlot.mutex);
            client = std::move(clientSlot.client);
            clientSlot.client.reset();
            // The signed-out session that follows; the reset below applies
            // to state of any older session, not to a newer init's.
            session = clientSlot.startSession();
        }
        if (client) {
            // The last pump runs with no lock held: the handlers due now may
            // take joinMutex or stateMutex, and still reach the client through
            // their weak references because `client` keeps it alive; until
            // the reset below the state is still their session's. Its failure
            // does not keep the reset from running.
            boundary::guarded([&client] {
                client->clearRichPresence();
                discordpp::runCallbacks();
            });
        }
        {
            MutexLock joinLock(joinQueue.mutex);
            joinQueue.begin(session);
            MutexLock stateLock(sessionState.mutex);
            sessionState.begin(session, 0, false, status::kNotSignedIn);
            // The pending refresh token stays: the host may still take a
            // token obtained before the shutdown.
        }
        // The client is dropped here unless another thread's native call still
        // holds a copy; then it goes when that call returns.
    });
}
