// The Discord_* calls of a client's life: the pump, freeing handed-out
// memory, creating and dropping clients, their status and connection, log
// callbacks, and result handles.
//
// Every function takes the world lock through a Session, records itself,
// validates its handles (a bad one is counted and the call ignored) and only
// queues work; callback bodies run later in Discord_RunCallbacks, without the
// lock.
#include "sdk_common.h"

#include <algorithm>
#include <atomic>
#include <utility>

using namespace standin;

namespace {

// Calls here change a client's state at once, but reports to the program travel as queued events
// that Discord_RunCallbacks takes out and runs. Events name their client by serial and look it up
// again when they run, so a dropped client or an outdated connection attempt silently ends them.
// Connect queues status steps, and invokeStatus applies each one before telling the callback. User
// functions are called between two Sessions: the first marks the registration in flight, the
// second ends that.
void invokeStatus(uint64_t client, int32_t status, int32_t error, int32_t detail, bool setStatus,
                  std::optional<uint64_t> epoch) {
    Discord_Client_OnStatusChanged fn = nullptr;
    RegPtr reg;
    {
        Session s;
        const auto it = s.st.clients.find(client);
        if (it == s.st.clients.end() || !it->second.alive) return;
        ClientState& c = it->second;
        // Drops events of an earlier Connect. Two Connects before a pump both see status 0 and
        // move the epoch from 4 to 5 to 6; the steps tagged 5 stop here and only those tagged 6
        // are applied.
        if (epoch && *epoch != c.connectionEpoch) return;
        // Set before the callback is looked at, so GetStatus moves on even when no callback is
        // registered.
        if (setStatus) c.status = status;
        if (!c.statusCb || !c.statusCb->fn || c.statusCb->reg->released) return;
        fn = c.statusCb->fn;
        reg = c.statusCb->reg;
        // Raised under the same lock that just saw the registration unreleased, which leaves no
        // gap for another thread to release it before fn runs.
        ++reg->inflight;
    }
    fn(status, error, detail, reg->userData);
    // Balances the inflight count raised above; every path that calls fn must reach this.
    Session s;
    s.endInvocation(reg);
}

}  // namespace

// ---- flows shared with the control API --------------------------------------

namespace standin {

// With setStatus false the callback hears a status that is not stored. Without an epoch the event
// is delivered whichever connection attempt is current.
void queueStatus(Session& s, uint64_t client, uint64_t delay, int32_t status, int32_t error, int32_t detail,
                 bool setStatus, std::optional<uint64_t> epoch) {
    s.queue(delay, [=] { invokeStatus(client, status, error, detail, setStatus, epoch); });
}

// GCC 12 for aarch64 reports a "potential null pointer dereference" in
// shared_ptr's release, inlined into the destructor of `targets` below: every
// element is a copy of a live registration, whose pointer is never null.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnull-dereference"
#endif
void queueLog(Session& s, uint64_t client, Bytes message, int32_t severity, bool unfiltered) {
    s.queue(1, [client, message = std::move(message), severity, unfiltered] {
        std::vector<LogRegistration> targets;
        {
            Session in;
            const auto it = in.st.clients.find(client);
            if (it == in.st.clients.end() || !it->second.alive) return;
            // A copy, because a callback may add another log callback and so change the client's
            // list during the loop. One added that way does not get this message.
            targets = it->second.logCbs;
        }
        // Each callback is re-checked right before it runs: an earlier one
        // may have dropped the client, which releases all of them.
        for (const LogRegistration& target : targets) {
            // The minimum is inclusive: with minSeverity 3, a message of severity 2 is skipped and
            // one of 3 is delivered. An unfiltered message skips this test.
            if (!target.cb.fn || (!unfiltered && severity < target.minSeverity)) continue;
            Discord_String text{};
            {
                Session in;
                if (target.cb.reg->released) continue;
                ++target.cb.reg->inflight;
                // Each callback gets a string of its own, so one freeing its text cannot affect
                // the next.
                text = in.handOut(message);
            }
            target.cb.fn(text, severity, target.cb.reg->userData);
            Session done;
            done.endInvocation(target.cb.reg);
        }
    });
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
}  // namespace standin

// ---- the C ABI ------------------------------------------------------------------

extern "C" {

void Discord_Free(void* ptr) {
    Session s;
    if (s.st.recordEverything) {
        const char* what = "null";
        if (ptr) {
            // The pointer is classified before it is freed, while its allocation can still be
            // found.
            const Allocations::Type type = s.st.allocations.find(ptr);
            what = type == Allocations::None ? "invalid" : (type == Allocations::Span ? "span" : "string");
        }
        s.record("Discord_Free", {argText(what)});
    }
    if (ptr) s.freeAllocation(ptr);
}

// The pump word holds two flags and, above them, a count of pumps. If either flag is set, the slow
// path takes the lock, moves the due events out of the queue and runs them after unlocking.
void Discord_RunCallbacks(void) {
    // The usual frame: nothing queued, pumps not recorded. Counting the pump
    // is then all there is to do, and needs no lock.
    std::atomic<uint64_t>& word = world().pump;
    uint64_t seen = word.load(std::memory_order_acquire);
    while ((seen & (World::kPumpQueued | World::kPumpRecorded)) == 0) {
        // A failed exchange reloads seen and the loop tests the flags again, so an event queued by
        // another thread in between leads to the slow path.
        if (word.compare_exchange_weak(seen, seen + World::kPumpOne, std::memory_order_acq_rel,
                                       std::memory_order_acquire))
            return;
    }
    std::vector<Event> due;
    {
        Session s;
        if (s.st.recordEverything) s.record("Discord_RunCallbacks", {});
        // fetch_add returns the word as it was, the division strips the flags, and 1 is added for
        // this pump. After 6 earlier pumps this one is 7: an event due at 7 runs now and one due
        // at 8 stays.
        const uint64_t pump = word.fetch_add(World::kPumpOne, std::memory_order_acq_rel) / World::kPumpOne + 1;
        auto& q = s.st.queue;
        if (!q.empty()) {
            // Later events go to the front and due ones to the back. The stable form keeps both
            // groups in the order they were queued, which callbacks depend on.
            const auto split =
                std::stable_partition(q.begin(), q.end(), [pump](const Event& e) { return e.due > pump; });
            due.assign(std::make_move_iterator(split), std::make_move_iterator(q.end()));
            q.erase(split, q.end());
        }
        // Cleared only when nothing is left and while the lock is held; with events still waiting,
        // a cleared flag would send later pumps down the fast path past them.
        if (q.empty()) word.fetch_and(~World::kPumpQueued, std::memory_order_acq_rel);
    }
    // Runs from a local list without the lock, so callbacks may call the API. What they queue goes
    // to the shared queue and waits for a later pump.
    for (Event& e : due) e.run();
}

void Discord_Client_Init(Discord_Client* self) {
    Session s;
    if (!self) {
        ++s.st.badUses;
        s.record("Discord_Client_Init", {argText("null")});
        return;
    }
    // The handle stores only this serial. Queued events carry it too, so they hold no pointer into
    // the client map.
    const uint64_t serial = s.st.nextClientSerial++;
    ClientState state;
    state.serial = serial;
    s.st.clients.emplace(serial, std::move(state));
    self->opaque = reinterpret_cast<void*>(s.newHandle(Kind::Client, ClientRef{serial}));
    s.record("Discord_Client_Init", {s.render(self, Kind::Client)});
}

void Discord_Client_Drop(Discord_Client* self) {
    Session s;
    // Recorded first, while the handle still exists to be rendered.
    if (s.st.recordEverything) s.record("Discord_Client_Drop", {s.render(self, Kind::Client)});
    if (!self || !s.find(self->opaque, Kind::Client)) {
        ++s.st.badFrees;
        return;
    }
    if (ClientState* c = s.client(self)) {
        // The state is marked dead here, not removed, and queued events check this flag. Erasing
        // the handle below makes a second Drop count as a bad free.
        c->alive = false;
        s.releaseClientRegistrations(*c);
    }
    s.eraseHandle(self->opaque);
    s.st.trimHistory();
}

void Discord_Client_SetApplicationId(Discord_Client* self, uint64_t applicationId) {
    Session s;
    s.record("Discord_Client_SetApplicationId", {s.render(self, Kind::Client), argNum(applicationId)});
    if (ClientState* c = s.client(self)) c->applicationId = applicationId;
}

bool Discord_Client_RegisterLaunchCommand(Discord_Client* self, uint64_t applicationId, Discord_String command) {
    Session s;
    s.record("Discord_Client_RegisterLaunchCommand",
             {s.render(self, Kind::Client), argNum(applicationId), argBytes(view(command))});
    ClientState* c = s.client(self);
    if (!c) return false;
    // Only the command is kept; the application id goes into the record and does not touch the
    // client's own.
    c->launchCommand = bytesOf(command);
    return true;
}

void Discord_Client_AddLogCallback(Discord_Client* self, Discord_Client_LogCallback callback,
                                   Discord_FreeFn callbackFree, void* callbackUserData, int32_t minSeverity) {
    Session s;
    s.record("Discord_Client_AddLogCallback",
             join({s.render(self, Kind::Client)},
                  join(callbackArgs(callback, callbackFree, callbackUserData), {argNum(minSeverity)})));
    ClientState* c = s.client(self);
    if (!c) return refuse(s, callbackFree, callbackUserData);
    // Callbacks add up and duplicates are not filtered, so one added twice runs twice for each
    // message. The true marks a registration that outlives a single call.
    c->logCbs.push_back(
        LogRegistration{{callback, s.newRegistration(c->serial, true, callbackFree, callbackUserData)}, minSeverity});
}
void Discord_Client_SetStatusChangedCallback(Discord_Client* self, Discord_Client_OnStatusChanged callback,
                                             Discord_FreeFn callbackFree, void* callbackUserData) {
    Session s;
    s.record("Discord_Client_SetStatusChangedCallback",
             join({s.render(self, Kind::Client)}, callbackArgs(callback, callbackFree, callbackUserData)));
    ClientState* c = s.client(self);
    if (!c) return refuse(s, callbackFree, callbackUserData);
    // The old registration must be released before it is overwritten, or its user data would be
    // lost. Status events already queued look up the callback when they run, so they go to the new
    // one.
    if (c->statusCb) s.release(c->statusCb->reg);
    c->statusCb = Persistent<Discord_Client_OnStatusChanged>{
        callback, s.newRegistration(c->serial, true, callbackFree, callbackUserData)};
}

int32_t Discord_Client_GetStatus(Discord_Client* self) {
    Session s;
    s.record("Discord_Client_GetStatus", {s.render(self, Kind::Client)});
    ClientState* c = s.client(self);
    return c ? c->status : 0;
}

void Discord_Client_Connect(Discord_Client* self) {
    Session s;
    s.record("Discord_Client_Connect", {s.render(self, Kind::Client)});
    ClientState* c = s.client(self);
    if (!c || c->status != 0) return;  // already connecting or connected: nothing new to report
    const uint64_t epoch = ++c->connectionEpoch;
    // Without an installed token, one event reports status 0 with error 1. The status never leaves
    // 0, so Connect can be called again after UpdateToken has succeeded.
    if (!c->hasToken) {
        queueStatus(s, c->serial, 1, 0, 1, 0, true, epoch);
        return;
    }
    // The step is both the delay and the status, so successive pumps report 1, 2 and 3, one each.
    for (int32_t step = 1; step <= 3; ++step)
        queueStatus(s, c->serial, static_cast<uint64_t>(step), step, 0, 0, true, epoch);
}
// ---- results -------------------------------------------------------------------

bool Discord_ClientResult_Successful(Discord_ClientResult* self) {
    Session s;
    s.record("Discord_ClientResult_Successful", {s.render(self, Kind::Result)});
    auto* r = s.payload<ResultData>(self, Kind::Result);
    return r ? r->ok : false;
}

int32_t Discord_ClientResult_Type(Discord_ClientResult* self) {
    Session s;
    s.record("Discord_ClientResult_Type", {s.render(self, Kind::Result)});
    auto* r = s.payload<ResultData>(self, Kind::Result);
    // A bad handle reads as type 1, not the 0 that successful results carry here, in line with
    // Successful returning false for it.
    return r ? r->type : 1;
}

// The copy is a separate handle with its own Drop. If other is bad, self is left unwritten.
void Discord_ClientResult_Clone(Discord_ClientResult* self, Discord_ClientResult const* other) {
    cloneHandle<ResultData>("Discord_ClientResult_Clone", self, other, Kind::Result);
}

void Discord_ClientResult_Drop(Discord_ClientResult* self) {
    dropHandle("Discord_ClientResult_Drop", self, Kind::Result);
}
}  // extern "C"
