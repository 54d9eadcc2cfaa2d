// The Discord_* calls of the social side: relationships and their users,
// activity invites, and the join callback with its deliveries.
//
// Same rules as every Discord_* file: one Session per call, records itself,
// bad handles counted and ignored, work only queued.
#include "sdk_common.h"

#include <algorithm>
#include <memory>
#include <utility>

using namespace standin;

namespace {

// Only type 1 counts. A user who is listed with another type is treated like one who is not listed
// at all.
bool isFriend(const State& st, uint64_t userId) {
    return std::any_of(st.relationships.begin(), st.relationships.end(),
                       [userId](const Relationship& r) { return r.id == userId && r.type == 1; });
}

// The tests run from left to right, each guarding the access after it. The party only has to be
// present: its id and sizes are not looked at.
bool carriesJoinableParty(const std::optional<ActivityData>& activity) {
    return activity && activity->party && activity->secrets && activity->secrets->join &&
           !activity->secrets->join->empty();
}
}  // namespace

// ---- flows shared with the control API --------------------------------------

namespace standin {

// The delivery uses two Sessions with the user's callback between them. World::mu is not
// recursive, so a callback that made a Discord_* call while the lock was held would deadlock.
void queueJoin(Session& s, uint64_t client, Bytes secret) {
    s.queue(1, [client, secret = std::move(secret)] {
        Discord_Client_ActivityJoinCallback fn = nullptr;
        RegPtr reg;
        Discord_String text{};
        {
            Session in;
            // Found again by serial, because between queueing and this pump the client may have
            // been dropped or erased from the map by trimHistory.
            const auto it = in.st.clients.find(client);
            if (it == in.st.clients.end() || !it->second.alive) return;
            ClientState& c = it->second;
            // The callback is read now, not when the join was queued, so one set in between
            // receives it. Without a usable callback the join is lost, not kept for later.
            if (!c.joinCb || !c.joinCb->fn || c.joinCb->reg->released) return;
            fn = c.joinCb->fn;
            reg = c.joinCb->reg;
            // Must happen before the lock is let go. If another thread replaces the callback
            // during the call, release sees a count of 1 and leaves the user data alone.
            ++reg->inflight;
            // Made only after the checks above, so no string is handed out that nobody would
            // receive.
            text = in.handOut(secret);
        }
        fn(text, reg->userData);
        Session done;
        // Takes the count back down. If the registration was released meanwhile, this is where its
        // free function gets deferred, to run when `done` ends.
        done.endInvocation(reg);
    });
}
}  // namespace standin

extern "C" {

void Discord_Client_SetActivityJoinCallback(Discord_Client* self, Discord_Client_ActivityJoinCallback callback,
                                            Discord_FreeFn callbackFree, void* callbackUserData) {
    Session s;
    s.record("Discord_Client_SetActivityJoinCallback",
             join({s.render(self, Kind::Client)}, callbackArgs(callback, callbackFree, callbackUserData)));
    ClientState* c = s.client(self);
    if (!c) return refuse(s, callbackFree, callbackUserData);
    // Released before it is overwritten, since the client's reference is the way to reach it. A
    // null callback is stored like any other and makes queueJoin's deliveries return early.
    if (c->joinCb) s.release(c->joinCb->reg);
    c->joinCb = Persistent<Discord_Client_ActivityJoinCallback>{
        callback, s.newRegistration(c->serial, true, callbackFree, callbackUserData)};
}
// ---- relationships -------------------------------------------------------------

void Discord_Client_GetRelationships(Discord_Client* self, Discord_RelationshipHandleSpan* returnValue) {
    Session s;
    const Arg client = s.render(self, Kind::Client);
    ClientState* c = s.client(self);
    if (!c || !returnValue) {
        // Counted here only when the client was good and the output pointer is missing.
        if (c) ++s.st.badUses;
        if (returnValue) *returnValue = Discord_RelationshipHandleSpan{nullptr, 0};
        s.record("Discord_Client_GetRelationships", {client, argText("null")});
        return;
    }
    if (!s.st.relationshipSnapshot) {
        // The rows are copied, so handles already given out keep showing the old list when the
        // relationships change. Each Snapshot has its own allocation, so the pointers in RelRef
        // survive growth of the vector.
        s.st.snapshots.push_back(std::make_unique<Snapshot>(Snapshot{s.st.relationships, 0}));
        s.st.relationshipSnapshot = s.st.snapshots.back().get();
    }
    Snapshot* const list = s.st.relationshipSnapshot;
    const size_t count = list->list.size();
    Discord_RelationshipHandle* array = s.handOutSpan(count);
    // Each fetch makes new handles, even when the snapshot is reused: two fetches of 3 rows give 6
    // handles, each to be dropped separately.
    for (size_t i = 0; i < count; ++i)
        array[i].opaque = reinterpret_cast<void*>(s.newHandle(Kind::Relationship, RelRef{list, i}));
    *returnValue = Discord_RelationshipHandleSpan{array, count};
    s.record("Discord_Client_GetRelationships", {client, argNum(static_cast<uint64_t>(count))});
}

int32_t Discord_RelationshipHandle_DiscordRelationshipType(Discord_RelationshipHandle* self) {
    Session s;
    s.record("Discord_RelationshipHandle_DiscordRelationshipType", {s.render(self, Kind::Relationship)});
    auto* r = s.payload<RelRef>(self, Kind::Relationship);
    return r ? r->get().type : 0;
}

bool Discord_RelationshipHandle_User(Discord_RelationshipHandle* self, Discord_UserHandle* returnValue) {
    Session s;
    const Arg rel = s.render(self, Kind::Relationship);
    auto* r = s.payload<RelRef>(self, Kind::Relationship);
    bool has = false;
    if (r && r->get().hasUser) {
        // A missing output pointer is a bad use only if there is a user to return; otherwise the
        // answer is simply false.
        if (!returnValue) {
            ++s.st.badUses;
        } else {
            const RelRef copy = *r;  // before newHandle, which may move the slots
            returnValue->opaque = reinterpret_cast<void*>(s.newHandle(Kind::User, copy));
            has = true;
        }
    }
    // Rendered after the handle was made, so the record shows the new user handle.
    s.record("Discord_RelationshipHandle_User", {rel, has ? s.render(returnValue, Kind::User) : argText("none")});
    return has;
}

uint64_t Discord_RelationshipHandle_Id(Discord_RelationshipHandle* self) {
    Session s;
    s.record("Discord_RelationshipHandle_Id", {s.render(self, Kind::Relationship)});
    auto* r = s.payload<RelRef>(self, Kind::Relationship);
    return r ? r->get().id : 0;
}

void Discord_RelationshipHandle_Drop(Discord_RelationshipHandle* self) {
    dropHandle("Discord_RelationshipHandle_Drop", self, Kind::Relationship);
}

// A user handle holds the same RelRef as its relationship handle, so the name comes from the
// snapshot's row. A bad handle yields an empty string rather than leaving the output unset.
void Discord_UserHandle_DisplayName(Discord_UserHandle* self, Discord_String* returnValue) {
    Session s;
    const Arg user = s.render(self, Kind::User);
    auto* u = s.payload<RelRef>(self, Kind::User);
    if (returnValue) *returnValue = u ? s.handOut(u->get().name) : Discord_String{};
    if (!returnValue) ++s.st.badUses;
    s.record("Discord_UserHandle_DisplayName",
             {user, u && returnValue ? argBytes(u->get().name) : argText("null")});
}

void Discord_UserHandle_AvatarUrl(Discord_UserHandle* self, int32_t animatedType, int32_t staticType,
                                  Discord_String* returnValue) {
    Session s;
    const Arg user = s.render(self, Kind::User);
    // Remembered before the handle is checked, so they are updated by a call with a bad handle
    // too. They have no effect on the URL returned.
    s.st.lastAvatarAnimated = animatedType;
    s.st.lastAvatarStatic = staticType;
    auto* u = s.payload<RelRef>(self, Kind::User);
    if (returnValue) *returnValue = u ? s.handOut(u->get().avatar) : Discord_String{};
    if (!returnValue) ++s.st.badUses;
    s.record("Discord_UserHandle_AvatarUrl", {user, argNum(animatedType), argNum(staticType),
                                              u && returnValue ? argBytes(u->get().avatar) : argText("null")});
}

int32_t Discord_UserHandle_Status(Discord_UserHandle* self) {
    Session s;
    s.record("Discord_UserHandle_Status", {s.render(self, Kind::User)});
    auto* u = s.payload<RelRef>(self, Kind::User);
    return u ? u->get().status : 0;
}

void Discord_UserHandle_Drop(Discord_UserHandle* self) { dropHandle("Discord_UserHandle_Drop", self, Kind::User); }

// ---- invites -------------------------------------------------------------------

void Discord_Client_SendActivityInvite(Discord_Client* self, uint64_t userId, Discord_String content,
                                       Discord_Client_ResultCallback callback, Discord_FreeFn callbackFree,
                                       void* callbackUserData) {
    Session s;
    s.record("Discord_Client_SendActivityInvite",
             join({s.render(self, Kind::Client), argNum(userId), argBytes(view(content))},
                  callbackArgs(callback, callbackFree, callbackUserData)));
    ClientState* c = s.client(self);
    if (!c) return refuse(s, callbackFree, callbackUserData);
    // A value other than -1 is used as the result directly, whoever the user is and whatever is
    // published.
    int32_t type = s.st.inviteVerdict;
    // The natural rule: a friend together with a joinable activity gives 0, which is success, and
    // anything else gives 3. It reads the published activity, so Discord_Client_UpdateRichPresence
    // has to succeed first.
    if (type == -1) type = isFriend(s.st, userId) && carriesJoinableParty(c->activity) ? 0 : 3;
    queueResult(s, c->serial, callback, callbackFree, callbackUserData, type == 0, type);
}
}  // extern "C"
