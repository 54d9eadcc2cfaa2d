// The life of the one SDK client: nativeInit, nativeRunCallbacks, nativeShutdown.
#include <exception>

#include "bridge/diagnostics.h"
#include "bridge/exports.h"
#include "bridge/handlers.h"
#include "bridge/session.h"
#include "bridge/text.h"

namespace quorvel {
namespace {

// A saved refresh token is kept only within these byte lengths; anything
// else counts as no token.
constexpr size_t kMinSavedToken = 16;
constexpr size_t kMaxSavedToken = 4096;

// Steps of nativeInit that run under clientMutex, held for the whole set-up
// so that no other method sees a half-configured client. Throws only on
// memory exhaustion or a failing lock; what was done before stays done.
void setUpClient(uint64_t id, const std::string& launchCommand, std::string savedToken) {
    const bool tokenKept = !savedToken.empty();
    MutexLock clientLock(clientMutex);
    if (sharedClient) {
        // No last pump for the old client: its pending completions still run
        // on a later pump and find it gone through their weak references.
        sharedClient->clearRichPresence();
        sharedClient.reset();
    }
    {
        MutexLock joinLock(joinMutex);
        discardJoinSecrets();
    }
    // Declared after the lock guard: if set-up fails, a client not yet stored
    // in sharedClient is destroyed here, still under clientMutex.
    auto client = std::make_shared<discordpp::Client>();
    client->addLogCallback(diag::relaySdkLog, diag::kMinSeverity);
    client->setActivityJoinCallback(onActivityJoin);
    {
        MutexLock stateLock(stateMutex);
        applicationId = id;
        authInProgress = tokenKept;
        inviteResult.clear();
        pendingRefreshToken.clear();
        statusText.assign(tokenKept ? status::kRestoring : status::kAuthorizationRequired);
    }
    client->setStatusChangedCallback(onStatusChanged);
    if (!launchCommand.empty()) (void)client->registerLaunchCommand(id, launchCommand);
    client->setApplicationId(id);
    sharedClient = client;
    if (tokenKept) {
        // The handler shares the very text whose bytes the SDK reads, and
        // wipes it once the refresh has completed.
        auto holder = std::make_shared<std::string>(std::move(savedToken));
        client->refreshToken(id, *holder, makeSessionRefreshedHandler(client, holder));
    }
}

} // namespace
} // namespace quorvel

using namespace quorvel;

JNIEXPORT jboolean JNICALL QV_JNI(nativeInit)(JNIEnv* env, jclass, jlong id, jstring launchCommand,
                                              jstring savedRefreshToken) {
    if (id <= 0) return JNI_FALSE;
    std::string command;
    std::string token;
    try {
        command = fromJavaString(env, launchCommand);
        token = fromJavaString(env, savedRefreshToken);
        restoreMachineText(token); // the bytes nativeTakeRefreshToken handed out
    } catch (...) {
        return JNI_FALSE; // out of memory copying the arguments: nothing has changed
    }
    if (token.size() < kMinSavedToken || token.size() > kMaxSavedToken) token.clear();
    try {
        setUpClient(static_cast<uint64_t>(id), command, std::move(token));
        return JNI_TRUE;
    } catch (const std::exception& e) {
        diag::exception("nativeInit exception: ", e);
    } catch (...) {
        diag::line("nativeInit unknown exception");
    }
    return JNI_FALSE;
}

JNIEXPORT void JNICALL QV_JNI(nativeRunCallbacks)(JNIEnv*, jclass) {
    try {
        discordpp::runCallbacks();
    } catch (...) {
    }
}

JNIEXPORT void JNICALL QV_JNI(nativeShutdown)(JNIEnv*, jclass) {
    try {
        ClientRef client;
        {
            MutexLock clientLock(clientMutex);
            client = std::move(sharedClient);
            sharedClient.reset();
        }
        if (client) {
            // The last pump runs with no lock held: the handlers due now may
            // take joinMutex or stateMutex, and still reach the client through
            // their weak references because `client` keeps it alive.
            try {
                client->clearRichPresence();
                discordpp::runCallbacks();
            } catch (...) {
            }
        }
        {
            MutexLock joinLock(joinMutex);
            discardJoinSecrets();
            MutexLock stateLock(stateMutex);
            applicationId = 0;
            authInProgress = false;
            inviteResult.clear();
            statusText.assign(status::kNotSignedIn);
            // pendingRefreshToken stays: the host may still take a token
            // obtained before the shutdown.
        }
        // The client is dropped here unless another thread's native call still
        // holds a copy; then it goes when that call returns.
    } catch (...) {
    }
}
