// Rich Presence: building, publishing and clearing the player's activity.
#include <charconv>
#include <exception>
#include <utility>

#include "bridge/boundary.h"
#include "bridge/diagnostics.h"
#include "bridge/exports.h"
#include "bridge/session.h"
#include "bridge/text.h"
#include "presence/presence.h"

namespace quorvel {
namespace {

// The party is sent whole or not at all. An id of "ab" with size 1 and max 1 passes; size 3 with
// max 2 fails, and so does size 0. A max of 0 can never pass, since size must be at least 1.
bool partyIsSent(const std::string& partyId, int32_t size, int32_t max) noexcept {
    return partyId.size() >= kMinPresenceText && size >= 1 && max >= size;
}

// Handed to the client by publish. It captures nothing, so it stays valid however long after that
// call it runs; success leaves no trace in the log.
void onPresenceUpdated(const discordpp::ClientResult& result) {
    if (result.successful()) return;
    char digits[16];
    // to_chars writes no terminating null, so the length of the logged text comes from the end
    // pointer it returns.
    const auto end = std::to_chars(digits, digits + sizeof digits, result.type()).ptr;
    diag::line("UpdateRichPresence failed (status=", std::string_view(digits, static_cast<size_t>(end - digits)), ")");
}

// Native copies of the Java arguments, complete before publish starts. The defaults stand for
// absent values: empty texts, a zero start and a zero party size each keep their part out of the
// activity.
struct PresenceArgs {
    std::string details, state, largeImage, largeText, smallImage, smallText, partyId, joinSecret;
    int64_t start = 0;
    int32_t partySize = 0, partyMax = 0;
    bool partyPublic = false;
};

void publish(discordpp::Client& client, const PresenceArgs& a) {
    discordpp::Activity activity;
    activity.setType(discordpp::ActivityTypes::Playing);
    activity.setSupportedPlatforms(discordpp::ActivityGamePlatforms::Desktop);
    // The length counts UTF-8 bytes, not characters: "A" is one byte and is left out, while a
    // single "é" is two and is sent.
    if (a.details.size() >= kMinPresenceText) activity.setDetails(a.details);
    if (a.state.size() >= kMinPresenceText) activity.setState(a.state);
    // Zero or a negative start means no timestamp. The test also protects the cast below, which
    // would turn -1 into 2^64-1.
    if (a.start > 0) {
        discordpp::ActivityTimestamps timestamps;
        timestamps.setStart(static_cast<uint64_t>(a.start));
        activity.setTimestamps(timestamps);
    }
    // Image texts alone do not create assets: with both image keys empty, they are dropped
    // whatever their length.
    if (!a.largeImage.empty() || !a.smallImage.empty()) {
        discordpp::ActivityAssets assets;
        if (!a.largeImage.empty()) assets.setLargeImage(a.largeImage);
        if (a.largeText.size() >= kMinPresenceText) assets.setLargeText(a.largeText);
        if (!a.smallImage.empty()) assets.setSmallImage(a.smallImage);
        if (a.smallText.size() >= kMinPresenceText) assets.setSmallText(a.smallText);
        activity.setAssets(assets);
    }
    if (partyIsSent(a.partyId, a.partySize, a.partyMax)) {
        discordpp::ActivityParty party;
        party.setId(a.partyId);
        party.setCurrentSize(a.partySize);
        party.setMaxSize(a.partyMax);
        party.setPrivacy(a.partyPublic ? discordpp::ActivityPartyPrivacy::Public
                                       : discordpp::ActivityPartyPrivacy::Private);
        activity.setParty(party);
    }
    if (a.joinSecret.size() >= kMinPresenceText) {
        discordpp::ActivitySecrets secrets;
        secrets.setJoin(a.joinSecret);
        activity.setSecrets(secrets);
    }
    client.updateRichPresence(activity, onPresenceUpdated);
}

} // namespace
} // namespace quorvel

using namespace quorvel;

JNIEXPORT void JNICALL QV_JNI(nativeUpdatePresence)(JNIEnv* env, jclass, jstring details, jstring state,
                                                    jlong startTimestamp, jstring largeImage, jstring largeText,
                                                    jstring smallImage, jstring smallText, jstring partyId,
                                                    jint partySize, jint partyMax, jboolean partyPublic,
                                                    jstring joinSecret) {
    // Out of memory copying the arguments ends the call silently: nothing
    // was submitted. A failure to build or submit the activity is reported.
    boundary::guarded([&] {
        ClientRef client = copyClient();
        if (!client) return;
        PresenceArgs args{};
        args.start = startTimestamp;
        args.partySize = partySize;
        args.partyMax = partyMax;
        // Compared with JNI_FALSE rather than JNI_TRUE, so that any non-zero jboolean counts as
        // public.
        args.partyPublic = partyPublic != JNI_FALSE;
        // The join secret is a machine text: one that the module handed out
        // goes back with its very bytes. The others are display texts and
        // names, sent as well-formed UTF-8.
        const std::pair<jstring, std::string*> texts[] = {
            {details, &args.details},     {state, &args.state},           {largeImage, &args.largeImage},
            {largeText, &args.largeText}, {smallImage, &args.smallImage}, {smallText, &args.smallText},
            {partyId, &args.partyId}};
        // The pointers lead into args, which outlives the loop. A further display text needs a
        // member in PresenceArgs and a pair in this table.
        for (const auto& [from, to] : texts)
            *to = fromJavaString(env, from, TextPolicy::Display);
        args.joinSecret = fromJavaString(env, joinSecret, TextPolicy::Machine);
        boundary::reported("nativeUpdatePresence", [&] { publish(*client, args); });
    });
}

JNIEXPORT void JNICALL QV_JNI(nativeClearPresence)(JNIEnv*, jclass) {
    boundary::guarded([] {
        // Without a client there is nothing to clear and the call does nothing. No completion is
        // passed, so onPresenceUpdated never hears of a clear.
        if (ClientRef client = copyClient()) client->clearRichPresence();
    });
}
