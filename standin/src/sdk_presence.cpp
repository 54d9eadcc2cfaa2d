// The Discord_* calls of Rich Presence: the activity and its parts
// (timestamps, assets, party, secrets), publishing and clearing it.
//
// Same rules as every Discord_* file: one Session per call, records itself,
// bad handles counted and ignored, work only queued.
#include "sdk_common.h"

using namespace standin;

namespace {
// Whether the presence limit lets client `c` have one more update now; if
// so, counts it. Holds the lock.
bool withinPresenceLimit(State& st, ClientState& c) {
    // A limit of 0 leaves before the list is touched, so times counted under an earlier limit stay
    // there and are looked at again if a limit comes back.
    if (st.presenceRateUpdates == 0) return true;
    // Read once, so that expiry is judged by the same instant that is stored for an accepted
    // update.
    const uint64_t now = st.clockMs();
    auto& accepted = c.presenceAccepted;
    // An update counts until the window has passed since it; a clock moved
    // back before it keeps it counted.
    while (!accepted.empty() && ((now >= accepted.front() && now - accepted.front() >= st.presenceRateWindowMs) ||
                                 accepted.size() > st.presenceRateUpdates)) {
        // Example with a limit of 2 and a window of 1000: with 100 and 600 stored, at 1100 the
        // first has aged exactly 1000 and goes, which leaves room for one. The test that now is
        // not before the front must come first, because the unsigned subtraction would otherwise
        // wrap to a huge age and expire the entry at once. The size test only matters after the
        // limit was lowered: the surplus goes, oldest first.
        accepted.pop_front();
    }
    // A refused update is not stored, so repeated attempts while over the limit do not lengthen
    // the wait.
    if (accepted.size() >= st.presenceRateUpdates) return false;
    accepted.push_back(now);
    return true;
}

// Setters that take a sub-object handle copy its current data.
template <class T, class H, class Member>
void attach(const char* name, Discord_Activity* self, H* value, Kind kind, Member member) {
    // Member points at the field of ActivityData that receives the part, and T is that part's data
    // type, so the four public setters differ only in these and in the Kind they look up.
    Session s;
    // Recorded before either handle is looked up, so a call with a bad handle still shows up in
    // the record.
    s.record(name, {s.render(self, Kind::Activity), s.render(value, kind)});
    auto* activity = s.payload<ActivityData>(self, Kind::Activity);
    T* part = s.payload<T>(value, kind);
    // Both lookups are done before this test, so two bad handles count as two bad uses. If either
    // is bad the activity keeps the part it had; passing null therefore does not clear a part.
    if (activity && part) (activity->*member) = *part;
}
}  // namespace

extern "C" {

// Takes effect within the call: nothing is queued and there is no callback to report to. It also
// bypasses the presence limit and the scripted presence result.
void Discord_Client_ClearRichPresence(Discord_Client* self) {
    Session s;
    s.record("Discord_Client_ClearRichPresence", {s.render(self, Kind::Client)});
    // Only the activity goes. The times in presenceAccepted stay, so clearing does not earn the
    // client another update under the limit. Until the next successful update, an invite judged by
    // its natural rule is refused for want of a joinable party.
    if (ClientState* c = s.client(self)) c->activity.reset();
}
// ---- activities ----------------------------------------------------------------

void Discord_Activity_Init(Discord_Activity* self) {
    initHandle("Discord_Activity_Init", self, Kind::Activity, ActivityData{});
}
// A published activity is a separate copy held by the client, so the handle can be dropped right
// after Discord_Client_UpdateRichPresence without changing what is published.
void Discord_Activity_Drop(Discord_Activity* self) { dropHandle("Discord_Activity_Drop", self, Kind::Activity); }

// The number is stored as given, with no check against a list of known types. Like the other
// activity setters it changes only the object behind the handle; a client sees it at the next
// Discord_Client_UpdateRichPresence.
void Discord_Activity_SetType(Discord_Activity* self, int32_t value) {
    edit<ActivityData>("Discord_Activity_SetType", self, Kind::Activity, {argNum(value)},
                       [value](Session&, ActivityData& a) { a.type = value; });
}
void Discord_Activity_SetSupportedPlatforms(Discord_Activity* self, int32_t value) {
    edit<ActivityData>("Discord_Activity_SetSupportedPlatforms", self, Kind::Activity, {argNum(value)},
                       [value](Session&, ActivityData& a) { a.platforms = value; });
}
// For the record, view turns a null pointer into empty text whatever size came with it, so such a
// string is not read through.
void Discord_Activity_SetDetails(Discord_Activity* self, Discord_String value) {
    edit<ActivityData>("Discord_Activity_SetDetails", self, Kind::Activity, {argBytes(view(value))},
                       [value](Session&, ActivityData& a) { a.details = bytesOf(value); });
}
void Discord_Activity_SetState(Discord_Activity* self, Discord_String value) {
    edit<ActivityData>("Discord_Activity_SetState", self, Kind::Activity, {argBytes(view(value))},
                       [value](Session&, ActivityData& a) { a.state = bytesOf(value); });
}


// The timestamps are copied at this moment. Calling Discord_ActivityTimestamps_SetStart on the
// same handle later leaves the activity with the old start until this setter is called again.
void Discord_Activity_SetTimestamps(Discord_Activity* self, Discord_ActivityTimestamps* value) {
    attach<TimestampsData>("Discord_Activity_SetTimestamps", self, value, Kind::Timestamps,
                           &ActivityData::timestamps);
}
void Discord_Activity_SetAssets(Discord_Activity* self, Discord_ActivityAssets* value) {
    attach<AssetsData>("Discord_Activity_SetAssets", self, value, Kind::Assets, &ActivityData::assets);
}
// The invite check asks for a party as well as a join secret, so an activity that was given only
// one of the two cannot be used for an invite under the natural rule.
void Discord_Activity_SetParty(Discord_Activity* self, Discord_ActivityParty* value) {
    attach<PartyData>("Discord_Activity_SetParty", self, value, Kind::Party, &ActivityData::party);
}
// Replaces the whole set of secrets, not just the join secret, since attach assigns the complete
// part.
void Discord_Activity_SetSecrets(Discord_Activity* self, Discord_ActivitySecrets* value) {
    attach<SecretsData>("Discord_Activity_SetSecrets", self, value, Kind::Secrets, &ActivityData::secrets);
}

void Discord_ActivityTimestamps_Init(Discord_ActivityTimestamps* self) {
    initHandle("Discord_ActivityTimestamps_Init", self, Kind::Timestamps, TimestampsData{});
}
void Discord_ActivityTimestamps_Drop(Discord_ActivityTimestamps* self) {
    dropHandle("Discord_ActivityTimestamps_Drop", self, Kind::Timestamps);
}
// The const handle `other` is the source and `self` receives the copy; the order is destination
// first.
void Discord_ActivityTimestamps_Clone(Discord_ActivityTimestamps* self, Discord_ActivityTimestamps const* other) {
    cloneHandle<TimestampsData>("Discord_ActivityTimestamps_Clone", self, other, Kind::Timestamps);
}
// The value is kept without conversion or comparison with the clock, so whatever unit the caller
// uses is what is stored.
void Discord_ActivityTimestamps_SetStart(Discord_ActivityTimestamps* self, uint64_t value) {
    edit<TimestampsData>("Discord_ActivityTimestamps_SetStart", self, Kind::Timestamps, {argNum(value)},
                         [value](Session&, TimestampsData& t) { t.start = value; });
}

void Discord_ActivityAssets_Init(Discord_ActivityAssets* self) {
    initHandle("Discord_ActivityAssets_Init", self, Kind::Assets, AssetsData{});
}
void Discord_ActivityAssets_Drop(Discord_ActivityAssets* self) {
    dropHandle("Discord_ActivityAssets_Drop", self, Kind::Assets);
}
void Discord_ActivityAssets_Clone(Discord_ActivityAssets* self, Discord_ActivityAssets const* other) {
    cloneHandle<AssetsData>("Discord_ActivityAssets_Clone", self, other, Kind::Assets);
}
void Discord_ActivityAssets_SetLargeImage(Discord_ActivityAssets* self, Discord_String value) {
    edit<AssetsData>("Discord_ActivityAssets_SetLargeImage", self, Kind::Assets, {argBytes(view(value))},
                     [value](Session&, AssetsData& a) { a.largeImage = bytesOf(value); });
}
void Discord_ActivityAssets_SetLargeText(Discord_ActivityAssets* self, Discord_String value) {
    edit<AssetsData>("Discord_ActivityAssets_SetLargeText", self, Kind::Assets, {argBytes(view(value))},
                     [value](Session&, AssetsData& a) { a.largeText = bytesOf(value); });
}
void Discord_ActivityAssets_SetSmallImage(Discord_ActivityAssets* self, Discord_String value) {
    edit<AssetsData>("Discord_ActivityAssets_SetSmallImage", self, Kind::Assets, {argBytes(view(value))},
                     [value](Session&, AssetsData& a) { a.smallImage = bytesOf(value); });
}
void Discord_ActivityAssets_SetSmallText(Discord_ActivityAssets* self, Discord_String value) {
    edit<AssetsData>("Discord_ActivityAssets_SetSmallText", self, Kind::Assets, {argBytes(view(value))},
                     [value](Session&, AssetsData& a) { a.smallText = bytesOf(value); });
}

void Discord_ActivityParty_Init(Discord_ActivityParty* self) {
    initHandle("Discord_ActivityParty_Init", self, Kind::Party, PartyData{});
}
void Discord_ActivityParty_Drop(Discord_ActivityParty* self) {
    dropHandle("Discord_ActivityParty_Drop", self, Kind::Party);
}
void Discord_ActivityParty_Clone(Discord_ActivityParty* self, Discord_ActivityParty const* other) {
    cloneHandle<PartyData>("Discord_ActivityParty_Clone", self, other, Kind::Party);
}
void Discord_ActivityParty_SetId(Discord_ActivityParty* self, Discord_String value) {
    edit<PartyData>("Discord_ActivityParty_SetId", self, Kind::Party, {argBytes(view(value))},
                    [value](Session&, PartyData& p) { p.id = bytesOf(value); });
}
// Not compared with the maximum, so the two sizes can be set in either order and a current size
// above the maximum is stored as it is.
void Discord_ActivityParty_SetCurrentSize(Discord_ActivityParty* self, int32_t value) {
    edit<PartyData>("Discord_ActivityParty_SetCurrentSize", self, Kind::Party, {argNum(value)},
                    [value](Session&, PartyData& p) { p.currentSize = value; });
}
void Discord_ActivityParty_SetMaxSize(Discord_ActivityParty* self, int32_t value) {
    edit<PartyData>("Discord_ActivityParty_SetMaxSize", self, Kind::Party, {argNum(value)},
                    [value](Session&, PartyData& p) { p.maxSize = value; });
}
void Discord_ActivityParty_SetPrivacy(Discord_ActivityParty* self, int32_t value) {
    edit<PartyData>("Discord_ActivityParty_SetPrivacy", self, Kind::Party, {argNum(value)},
                    [value](Session&, PartyData& p) { p.privacy = value; });
}

void Discord_ActivitySecrets_Init(Discord_ActivitySecrets* self) {
    initHandle("Discord_ActivitySecrets_Init", self, Kind::Secrets, SecretsData{});
}
void Discord_ActivitySecrets_Drop(Discord_ActivitySecrets* self) {
    dropHandle("Discord_ActivitySecrets_Drop", self, Kind::Secrets);
}
void Discord_ActivitySecrets_Clone(Discord_ActivitySecrets* self, Discord_ActivitySecrets const* other) {
    cloneHandle<SecretsData>("Discord_ActivitySecrets_Clone", self, other, Kind::Secrets);
}
// An empty join secret can be stored, but carriesJoinableParty treats it the same as having none.
void Discord_ActivitySecrets_SetJoin(Discord_ActivitySecrets* self, Discord_String value) {
    edit<SecretsData>("Discord_ActivitySecrets_SetJoin", self, Kind::Secrets, {argBytes(view(value))},
                      [value](Session&, SecretsData& p) { p.join = bytesOf(value); });
}

// Decides the outcome during the call and only delivers it later: the activity is already replaced
// when the function returns, while the callback waits in the queue.
void Discord_Client_UpdateRichPresence(Discord_Client* self, Discord_Activity* activity,
                                       Discord_Client_ResultCallback callback, Discord_FreeFn callbackFree,
                                       void* callbackUserData) {
    Session s;
    s.record("Discord_Client_UpdateRichPresence",
             join({s.render(self, Kind::Client), s.render(activity, Kind::Activity)},
                  callbackArgs(callback, callbackFree, callbackUserData)));
    ClientState* c = s.client(self);
    // Looked up even when the client was bad, so that a bad activity handle is counted too.
    auto* a = s.payload<ActivityData>(activity, Kind::Activity);
    // The callback itself is not handed to refuse, only its free function and user data, so a call
    // with a bad handle produces no result.
    if (!c || !a) return refuse(s, callbackFree, callbackUserData);
    int32_t verdict = s.st.presenceResult;
    // The scripted result comes first. If it is not 0 the limit is not consulted, so a scripted
    // failure uses up none of the allowed updates; with 0, the call to withinPresenceLimit both
    // asks and counts.
    if (verdict == 0 && !withinPresenceLimit(s.st, *c)) {
        verdict = STANDIN_RESULT_RATE_LIMITED;
        ++s.st.presenceRateLimited;
    }
    // A copy, so later edits through the handle do not reach the client. On failure the previously
    // published activity stays in place.
    if (verdict == 0) c->activity = *a;
    // The client is passed by serial rather than by pointer, as it may be gone by the time the
    // result is delivered.
    queueResult(s, c->serial, callback, callbackFree, callbackUserData, verdict == 0, verdict);
}
}  // extern "C"
