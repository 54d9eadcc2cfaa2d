// The Discord_* half of the stand-in: what the module sees.
//
// Every function takes the world lock through a Session, records itself,
// validates its handles (a bad one is counted and the call ignored) and only
// queues work; callback bodies run later in Discord_RunCallbacks, without the
// lock.
#include "sha256.h"
#include "world.h"

#include <algorithm>
#include <utility>

using namespace standin;

namespace {

// Implements the C functions over one shared State, each call holding the lock only while its
// Session lives. Answers travel as queued events: Discord_RunCallbacks moves the due ones out of
// the queue and runs them, and each event opens short Sessions of its own around the callback to
// make handles and strings and to settle its registration afterwards. One-shot registrations are
// released after their answer, while log, join and status callbacks stay with their client and are
// marked in flight during a call. Sign-in is a chain through State: a verifier's challenge goes
// into Authorize, the resulting code into GetToken, and the access token into UpdateToken, which
// Connect depends on.
Arg userDataArg(const void* userData) { return argText(userData ? "userdata" : "null"); }

template <class Fn>
std::vector<Arg> callbackArgs(Fn fn, Discord_FreeFn freeFn, void* userData) {
    // Only whether each pointer is set goes into the record, never an address, so that records of
    // two runs can be compared.
    return {argFn(fn != nullptr), argFn(freeFn != nullptr), userDataArg(userData)};
}

std::vector<Arg> join(std::vector<Arg> head, std::vector<Arg> tail) {
    head.insert(head.end(), std::make_move_iterator(tail.begin()), std::make_move_iterator(tail.end()));
    return head;
}

// A registration the stand-in refuses (bad handle): nothing will ever run, so
// the user data is released right away, after the lock is dropped.
void refuse(Session& s, Discord_FreeFn freeFn, void* userData) {
    if (freeFn) s.defer([freeFn, userData] { freeFn(userData); });
}

// Queues a one-shot completion whose callback gets only a result. `onRun`
// runs with the lock held just before the callback, to apply the effect.
void queueResult(Session& s, uint64_t client, Discord_Client_ResultCallback fn, Discord_FreeFn freeFn,
                 void* userData, bool ok, int32_t type, std::function<void(Session&)> onRun = {}) {
    // The false is passed for registrations that answer once; the log, join and status setters
    // pass true for those that stay.
    RegPtr reg = s.newRegistration(client, false, freeFn, userData);
    s.queue(
        1,
        [reg, fn, ok, type, onRun = std::move(onRun)] {
            Discord_ClientResult result{};
            {
                // The first Session ends before the callback and a second one begins after it,
                // because the callback may call Discord_* functions, which take the lock
                // themselves. onRun comes first so that the callback already sees its effect, and
                // it runs even when no callback was given.
                Session in;
                if (onRun) onRun(in);
                // Without a callback no result handle is made, since there would be nobody to drop
                // it.
                if (fn) result = in.newResult(ok, type);
            }
            if (fn) fn(&result, reg->userData);
            Session done;
            done.release(reg);
        },
        reg);
}

// The default value is a complete refusal: not ok, type 2 and empty strings. Callers start from
// TokenAnswer{} and replace it only when a request succeeds.
struct TokenAnswer {
    bool ok = false;
    int32_t type = 2;
    Bytes access, refresh, scopes;
    int32_t tokenType = 0;
    int32_t expiresIn = 0;
};

// The answer is settled when the request is made, tokens issued and all; only its delivery waits
// for a pump. The three strings are handed out on a refusal too, empty then, so a callback gets
// the same set of things to release in both cases.
void queueTokenAnswer(Session& s, uint64_t client, Discord_Client_TokenExchangeCallback fn, Discord_FreeFn freeFn,
                      void* userData, TokenAnswer answer) {
    RegPtr reg = s.newRegistration(client, false, freeFn, userData);
    s.queue(
        1,
        [reg, fn, answer = std::move(answer)] {
            if (fn) {
                Discord_ClientResult result{};
                Discord_String access{}, refresh{}, scopes{};
                {
                    Session in;
                    result = in.newResult(answer.ok, answer.type);
                    access = in.handOut(answer.access);
                    refresh = in.handOut(answer.refresh);
                    scopes = in.handOut(answer.scopes);
                }
                fn(&result, access, refresh, answer.tokenType, answer.expiresIn, scopes, reg->userData);
            }
            Session done;
            done.release(reg);
        },
        reg);
}

// Sets ok and type together, since a result's type must be 0 exactly when it is ok. The token type
// is read from State now and not when the answer is delivered.
TokenAnswer tokenSuccess(Session& s, Bytes access, Bytes refresh, Bytes scopes) {
    TokenAnswer a;
    a.ok = true;
    a.type = 0;
    a.access = std::move(access);
    a.refresh = std::move(refresh);
    a.scopes = std::move(scopes);
    a.tokenType = s.st.issuedTokenType;
    a.expiresIn = 604800;
    return a;
}

// Overrides for GetToken and RefreshToken; nullopt means natural checks.
std::optional<TokenAnswer> scriptedTokenAnswer(Session& s, int32_t verdict, uint64_t applicationId) {
    // Runs before the code or refresh token is looked up, so a scripted verdict doesn't use it up:
    // the code stays in codes and the old refresh token stays current.
    switch (verdict) {
        case STANDIN_VERDICT_NATURAL:
            return std::nullopt;
        case STANDIN_VERDICT_EMPTY_ACCESS:
            // Still a successful answer, and the token that isn't empty is really issued and
            // entered in State. The empty one is entered nowhere.
            return tokenSuccess(s, "", issueRefreshToken(s, applicationId, kDefaultScopes), kDefaultScopes);
        case STANDIN_VERDICT_EMPTY_REFRESH:
            return tokenSuccess(s, issueAccessToken(s), "", kDefaultScopes);
        // Any other verdict, an unknown number included, becomes the plain refusal.
        default:
            return TokenAnswer{};
    }
}

// What self held before is never read, so it may be uninitialised memory. The call is recorded
// after the handle exists, so that the record can show it.
template <class H>
void initHandle(const char* name, H* self, Kind kind, Payload payload) {
    Session s;
    if (!self) {
        ++s.st.badUses;
        s.record(name, {argText("null")});
        return;
    }
    self->opaque = reinterpret_cast<void*>(s.newHandle(kind, std::move(payload)));
    s.record(name, {s.render(self, kind)});
}

template <class H>
void dropHandle(const char* name, H* self, Kind kind) {
    Session s;
    // Rendered before the drop, while the slot still belongs to this handle. Drops enter the
    // record only when everything is recorded.
    if (s.st.recordEverything) s.record(name, {s.render(self, kind)});
    s.drop(self, kind);
}

// Gives self a new handle of the same kind with its own copy of the data, so later edits to one
// don't show in the other. If the source is bad, self is left as it was.
template <class T, class H>
void cloneHandle(const char* name, H* self, const H* other, Kind kind) {
    Session s;
    // The first place is held open for self, which has no handle yet; it is filled in below once
    // the outcome is known. The source is rendered now, before self is written.
    std::vector<Arg> args{Arg{}, s.render(other, kind)};
    T* source = s.payload<T>(other, kind);
    if (!self) ++s.st.badUses;
    if (source && self) {
        T copy = *source;
        self->opaque = reinterpret_cast<void*>(s.newHandle(kind, std::move(copy)));
    }
    args[0] = s.render(self, kind);
    s.record(name, std::move(args));
}

// Applies `apply(Session&, T&)` to the payload of a handle-typed object.
template <class T, class H, class F>
void edit(const char* name, H* self, Kind kind, std::vector<Arg> rest, F&& apply) {
    // Recorded before the handle is judged, so a call on a bad handle still appears in the record.
    // apply runs with the lock held and must not open a Session.
    Session s;
    s.record(name, join({s.render(self, kind)}, std::move(rest)));
    if (T* p = s.payload<T>(self, kind)) apply(s, *p);
}

// Makes a copy, because the caller's buffer need not live longer than the call.
Bytes bytesOf(Discord_String v) { return Bytes(view(v)); }

// Only an entry of type 1 counts: a user listed with some other type, or not at all, gives false.
bool isFriend(const State& st, uint64_t userId) {
    return std::any_of(st.relationships.begin(), st.relationships.end(),
                       [userId](const Relationship& r) { return r.id == userId && r.type == 1; });
}

// The party needs only to be present, its sizes aren't looked at. The join secret must be set and
// also not empty.
bool carriesJoinableParty(const std::optional<ActivityData>& activity) {
    return activity && activity->party && activity->secrets && activity->secrets->join &&
           !activity->secrets->join->empty();
}

void invokeStatus(uint64_t client, int32_t status, int32_t error, int32_t detail, bool setStatus,
                  std::optional<uint64_t> epoch) {
    Discord_Client_OnStatusChanged fn = nullptr;
    RegPtr reg;
    {
        Session s;
        const auto it = s.st.clients.find(client);
        // Looked up by serial when the event runs, since the client may have been dropped after
        // the event was queued.
        if (it == s.st.clients.end() || !it->second.alive) return;
        ClientState& c = it->second;
        // Belongs to an older connection attempt. An event queued under epoch 4 does nothing once
        // the client is at 5; an event without an epoch isn't tied to an attempt and passes.
        if (epoch && *epoch != c.connectionEpoch) return;
        // Stored before the callback is looked for, so that GetStatus is right even for a client
        // that has set none.
        if (setStatus) c.status = status;
        if (!c.statusCb || !c.statusCb->fn || c.statusCb->reg->released) return;
        fn = c.statusCb->fn;
        reg = c.statusCb->reg;
        // Raised under the lock and settled by endInvocation afterwards, which marks the user data
        // as in use while the callback runs unlocked. The callback may itself replace the
        // registration or drop the client; the RegPtr copy keeps the registration object alive
        // through that.
        ++reg->inflight;
    }
    fn(status, error, detail, reg->userData);
    Session s;
    s.endInvocation(reg);
}

}  // namespace

// ---- flows shared with the control API --------------------------------------

namespace standin {

void queueStatus(Session& s, uint64_t client, uint64_t delay, int32_t status, int32_t error, int32_t detail,
                 bool setStatus, std::optional<uint64_t> epoch) {
    // Nothing is checked at this point: whether the client still lives, its epoch and its callback
    // are all judged when the event runs, so a callback set in between is the one called.
    s.queue(delay, [=] { invokeStatus(client, status, error, detail, setStatus, epoch); });
}

void queueJoin(Session& s, uint64_t client, Bytes secret) {
    s.queue(1, [client, secret = std::move(secret)] {
        Discord_Client_ActivityJoinCallback fn = nullptr;
        RegPtr reg;
        Discord_String text{};
        {
            Session in;
            const auto it = in.st.clients.find(client);
            if (it == in.st.clients.end() || !it->second.alive) return;
            ClientState& c = it->second;
            if (!c.joinCb || !c.joinCb->fn || c.joinCb->reg->released) return;
            fn = c.joinCb->fn;
            reg = c.joinCb->reg;
            ++reg->inflight;
            // Handed out only after all checks have passed, so no buffer is made that no callback
            // would receive.
            text = in.handOut(secret);
        }
        fn(text, reg->userData);
        Session done;
        done.endInvocation(reg);
    });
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
            // Works on a copy, because a callback may add another log callback and so reallocate
            // the client's vector during the loop. One added that way doesn't get this message.
            targets = it->second.logCbs;
        }
        // Each callback is re-checked right before it runs: an earlier one
        // may have dropped the client, which releases all of them.
        for (const LogRegistration& target : targets) {
            // A message passes at or above the callback's minimum: severity 2 is skipped for a
            // minimum of 3 and delivered for 2 or 1. unfiltered sets the minimum aside, but not
            // the need for a function.
            if (!target.cb.fn || (!unfiltered && severity < target.minSeverity)) continue;
            Discord_String text{};
            {
                Session in;
                if (target.cb.reg->released) continue;
                ++target.cb.reg->inflight;
                text = in.handOut(message);
            }
            target.cb.fn(text, severity, target.cb.reg->userData);
            // Ends with this round of the loop, so the lock is free again before the next callback
            // is looked at.
            Session done;
            done.endInvocation(target.cb.reg);
        }
    });
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

void queueAuthorizeAnswer(Session& s, size_t index, int32_t mode) {
    // A reference into authRequests, good only while that vector isn't changed. The event
    // therefore gets copies of reg and fn and never comes back to the request.
    AuthRequest& req = s.st.authRequests[index];
    bool ok = false;
    // The starting values are the declined answer, type 1 with both strings empty. A mode other
    // than the two handled below keeps them.
    int32_t type = 1;
    Bytes code, redirect;
    if (mode == STANDIN_AUTH_APPROVE) {
        ok = true;
        type = 0;
        code = randomToken(24);
        redirect = s.st.redirectUri;
        AuthCode issued;
        // A request without a client id is stored as 0, and GetToken compares this exactly: here 0
        // doesn't stand for any application as it does for refresh tokens.
        issued.applicationId = req.clientId.value_or(0);
        // The verifier behind the challenge is stored with the code, so GetToken can compare texts
        // instead of hashing. With no challenge, or one not in the table, verifier stays unset and
        // GetToken will refuse the code.
        if (req.challenge) {
            const auto v = s.st.verifierByChallenge.find(*req.challenge);
            if (v != s.st.verifierByChallenge.end()) issued.verifier = v->second;
        }
        issued.redirectUri = redirect;
        issued.scopes = req.scopes.value_or("");
        s.st.codes.emplace(code, std::move(issued));
    } else if (mode == STANDIN_AUTH_EMPTY_CODE) {
        // A success without a code: nothing is entered in codes, so there is nothing to exchange
        // afterwards.
        ok = true;
        type = 0;
        redirect = s.st.redirectUri;
    }
    const RegPtr reg = req.reg;
    const auto fn = req.fn;
    s.queue(
        1,
        [reg, fn, ok, type, code = std::move(code), redirect = std::move(redirect)] {
            if (fn) {
                Discord_ClientResult result{};
                Discord_String codeOut{}, redirectOut{};
                {
                    Session in;
                    result = in.newResult(ok, type);
                    codeOut = in.handOut(code);
                    redirectOut = in.handOut(redirect);
                }
                fn(&result, codeOut, redirectOut, reg->userData);
            }
            Session done;
            done.release(reg);
        },
        reg);
}

Bytes issueAccessToken(Session& s) {
    Bytes token = randomToken(36);
    // Each token is kept twice: the set answers whether it is valid, and issuedTokens keeps the
    // order of issue. flushKept needs both, as it walks the list and skips what the tables don't
    // hold.
    s.st.accessTokens.insert(token);
    s.st.issuedTokens.push_back(token);
    s.st.trimHistory();
    return token;
}

Bytes issueRefreshToken(Session& s, uint64_t applicationId, const Bytes& scopes) {
    // A token text set in advance is used once: exchange empties it, so the next call is random
    // again.
    Bytes token = s.st.nextRefreshToken.empty() ? randomToken(36) : std::exchange(s.st.nextRefreshToken, Bytes());
    // Assignment and not insertion, so issuing the same text again makes it current once more with
    // the new application and scopes.
    s.st.refreshTokens[token] = RefreshInfo{true, applicationId, scopes};
    s.st.issuedTokens.push_back(token);
    s.st.trimHistory();
    return token;
}

std::pair<Bytes, Bytes> issueSession(Session& s, uint64_t applicationId, const Bytes& scopes) {
    // The access token is issued first, so a session's pair stands in that order in issuedTokens.
    Bytes access = issueAccessToken(s);
    Bytes refresh = issueRefreshToken(s, applicationId, scopes);
    return {std::move(access), std::move(refresh)};
}

}  // namespace standin

namespace {
// Setters that take a sub-object handle copy its current data.
template <class T, class H, class Member>
void attach(const char* name, Discord_Activity* self, H* value, Kind kind, Member member) {
    // The activity gets a copy of the whole part, replacing any earlier one. A timestamps object
    // changed by SetStart after SetTimestamps leaves the activity with the old start until it is
    // attached again, and it may be dropped right after the call.
    Session s;
    s.record(name, {s.render(self, Kind::Activity), s.render(value, kind)});
    auto* activity = s.payload<ActivityData>(self, Kind::Activity);
    T* part = s.payload<T>(value, kind);
    if (activity && part) (activity->*member) = *part;
}
}  // namespace

// ---- the C ABI ------------------------------------------------------------------

extern "C" {

void Discord_Free(void* ptr) {
    Session s;
    if (s.st.recordEverything) {
        // The kind of buffer must be looked up before the buffer is freed, because the table
        // forgets it then. A pointer the table doesn't know is recorded as invalid.
        const char* what = "null";
        if (ptr) {
            const Allocations::Type type = s.st.allocations.find(ptr);
            what = type == Allocations::None ? "invalid" : (type == Allocations::Span ? "span" : "string");
        }
        s.record("Discord_Free", {argText(what)});
    }
    if (ptr) s.freeAllocation(ptr);
}

void Discord_RunCallbacks(void) {
    // The usual frame: nothing queued, pumps not recorded. Counting the pump
    // is then all there is to do, and needs no lock.
    std::atomic<uint64_t>& word = world().pump;
    // One atomic word holds both the flags and the number of pumps: the flags lie below kPumpOne,
    // so adding kPumpOne counts a pump without touching them, and dividing by it gives the count.
    uint64_t seen = word.load(std::memory_order_acquire);
    while ((seen & (World::kPumpQueued | World::kPumpRecorded)) == 0) {
        // On failure seen is reloaded and the loop condition tested again, so a flag raised by
        // another thread in the meantime leads to the slow path instead of being missed.
        if (word.compare_exchange_weak(seen, seen + World::kPumpOne, std::memory_order_acq_rel,
                                       std::memory_order_acquire))
            return;
    }
    std::vector<Event> due;
    {
        Session s;
        if (s.st.recordEverything) s.record("Discord_RunCallbacks", {});
        // fetch_add returns the word from before, hence the + 1 for this pump's own number. With 6
        // pumps counted this one is 7: an event due at 7 runs now and one due at 8 stays.
        const uint64_t pump = word.fetch_add(World::kPumpOne, std::memory_order_acq_rel) / World::kPumpOne + 1;
        auto& q = s.st.queue;
        if (!q.empty()) {
            // Events not yet due move to the front and due ones to the back. The stable version
            // keeps both groups in the order they were queued, so callbacks run in that order.
            const auto split =
                std::stable_partition(q.begin(), q.end(), [pump](const Event& e) { return e.due > pump; });
            // Moved out of the queue before any of them runs, since a callback may queue more and
            // so change the vector.
            due.assign(std::make_move_iterator(split), std::make_move_iterator(q.end()));
            q.erase(split, q.end());
        }
        // Cleared only when nothing is left, and under the lock. With later events still waiting
        // the flag stays up, otherwise the next pump would take the short way and never run them.
        if (q.empty()) word.fetch_and(~World::kPumpQueued, std::memory_order_acq_rel);
    }
    // The Session has ended, so callbacks run unlocked. What they queue goes into the State's
    // queue and not into due, so it waits for a later pump.
    for (Event& e : due) e.run();
}

void Discord_Client_Init(Discord_Client* self) {
    Session s;
    if (!self) {
        ++s.st.badUses;
        s.record("Discord_Client_Init", {argText("null")});
        return;
    }
    // The client's data lives in clients under this serial, and the handle carries only the
    // number. Queued events name the client the same way and so never hold a pointer that a drop
    // could leave dangling.
    const uint64_t serial = s.st.nextClientSerial++;
    ClientState state;
    state.serial = serial;
    s.st.clients.emplace(serial, std::move(state));
    self->opaque = reinterpret_cast<void*>(s.newHandle(Kind::Client, ClientRef{serial}));
    s.record("Discord_Client_Init", {s.render(self, Kind::Client)});
}

void Discord_Client_Drop(Discord_Client* self) {
    Session s;
    if (s.st.recordEverything) s.record("Discord_Client_Drop", {s.render(self, Kind::Client)});
    if (!self || !s.find(self->opaque, Kind::Client)) {
        // Counted among the bad frees and not the bad uses, as for a wrong release of memory.
        ++s.st.badFrees;
        return;
    }
    if (ClientState* c = s.client(self)) {
        // The entry isn't erased here, only marked dead, so events already queued find it and
        // stop. The handle goes last because client(self) needs it to reach the entry.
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
    // The text is only stored on the client and nothing is registered with the operating system.
    // The application id appears in the record alone. False is returned just for a bad client.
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
    // Adds to the list, unlike the join and status setters, which replace. The same function
    // registered twice is called twice for each message.
    c->logCbs.push_back(
        LogRegistration{{callback, s.newRegistration(c->serial, true, callbackFree, callbackUserData)}, minSeverity});
}

void Discord_Client_SetActivityJoinCallback(Discord_Client* self, Discord_Client_ActivityJoinCallback callback,
                                            Discord_FreeFn callbackFree, void* callbackUserData) {
    Session s;
    s.record("Discord_Client_SetActivityJoinCallback",
             join({s.render(self, Kind::Client)}, callbackArgs(callback, callbackFree, callbackUserData)));
    ClientState* c = s.client(self);
    if (!c) return refuse(s, callbackFree, callbackUserData);
    // The old registration is released before the new one takes its place. Passing a null function
    // works as switching off: the registration exists, but queueJoin finds no function and skips
    // it.
    if (c->joinCb) s.release(c->joinCb->reg);
    c->joinCb = Persistent<Discord_Client_ActivityJoinCallback>{
        callback, s.newRegistration(c->serial, true, callbackFree, callbackUserData)};
}

void Discord_Client_SetStatusChangedCallback(Discord_Client* self, Discord_Client_OnStatusChanged callback,
                                             Discord_FreeFn callbackFree, void* callbackUserData) {
    Session s;
    s.record("Discord_Client_SetStatusChangedCallback",
             join({s.render(self, Kind::Client)}, callbackArgs(callback, callbackFree, callbackUserData)));
    ClientState* c = s.client(self);
    if (!c) return refuse(s, callbackFree, callbackUserData);
    // An event already queued looks for the callback only when it runs, so after this it goes to
    // the new function and the old one hears nothing more.
    if (c->statusCb) s.release(c->statusCb->reg);
    c->statusCb = Persistent<Discord_Client_OnStatusChanged>{
        callback, s.newRegistration(c->serial, true, callbackFree, callbackUserData)};
}

int32_t Discord_Client_GetStatus(Discord_Client* self) {
    Session s;
    s.record("Discord_Client_GetStatus", {s.render(self, Kind::Client)});
    ClientState* c = s.client(self);
    // A bad handle reads the same as a client that isn't connected: 0.
    return c ? c->status : 0;
}

void Discord_Client_Connect(Discord_Client* self) {
    Session s;
    s.record("Discord_Client_Connect", {s.render(self, Kind::Client)});
    ClientState* c = s.client(self);
    if (!c || c->status != 0) return;  // already connecting or connected: nothing new to report
    // Status changes only when the queued events run, so a second Connect before the next pump
    // gets past the check above. The new epoch then voids the events of the first, and each step
    // is reported once.
    const uint64_t epoch = ++c->connectionEpoch;
    // Without a token the attempt ends with a single event: status 0 with error 1.
    if (!c->hasToken) {
        queueStatus(s, c->serial, 1, 0, 1, 0, true, epoch);
        return;
    }
    // Spread over three pumps: delay 1 sets status 1, delay 2 sets 2 and delay 3 sets 3, each with
    // its own callback.
    for (int32_t step = 1; step <= 3; ++step)
        queueStatus(s, c->serial, static_cast<uint64_t>(step), step, 0, 0, true, epoch);
}

void Discord_Client_ClearRichPresence(Discord_Client* self) {
    Session s;
    s.record("Discord_Client_ClearRichPresence", {s.render(self, Kind::Client)});
    // Takes effect at once and reports to no callback. An invite sent after this is judged against
    // a client without a presence.
    if (ClientState* c = s.client(self)) c->activity.reset();
}

// ---- sign-in -------------------------------------------------------------------

void Discord_Client_CreateAuthorizationCodeVerifier(Discord_Client* self,
                                                    Discord_AuthorizationCodeVerifier* returnValue) {
    Session s;
    std::vector<Arg> args{s.render(self, Kind::Client)};
    if (s.client(self) && returnValue) {
        Bytes verifier = randomToken(32);  // 43 characters of base64url, 256 bits
        const auto digest = sha256(verifier);
        // The hash is taken over the verifier's text and not over the random bytes behind it, as
        // PKCE's S256 method defines it.
        Bytes challenge = base64url(digest.data(), digest.size());
        // This entry is what lets an authorization request, which carries only the challenge, find
        // its verifier. The table and the history take copies first; the handle gets the moved
        // originals last.
        s.st.verifierByChallenge[challenge] = verifier;
        s.st.issuedVerifiers.push_back(verifier);
        s.st.trimHistory();
        returnValue->opaque = reinterpret_cast<void*>(
            s.newHandle(Kind::Verifier, VerifierData{std::move(verifier), std::move(challenge)}));
        args.push_back(s.render(returnValue, Kind::Verifier));
    } else {
        if (!returnValue) ++s.st.badUses;
        args.push_back(argText("null"));
    }
    s.record("Discord_Client_CreateAuthorizationCodeVerifier", std::move(args));
}

void Discord_AuthorizationCodeVerifier_Verifier(Discord_AuthorizationCodeVerifier* self,
                                                Discord_String* returnValue) {
    Session s;
    std::vector<Arg> args{s.render(self, Kind::Verifier)};
    auto* v = s.payload<VerifierData>(self, Kind::Verifier);
    // On a bad handle the caller's string is set to empty, so it doesn't go on holding some
    // earlier pointer. On success each call hands out a new buffer for Discord_Free.
    if (returnValue) *returnValue = v ? s.handOut(v->verifier) : Discord_String{};
    args.push_back(v && returnValue ? argBytes(v->verifier) : argText("null"));
    s.record("Discord_AuthorizationCodeVerifier_Verifier", std::move(args));
}

void Discord_AuthorizationCodeVerifier_Challenge(Discord_AuthorizationCodeVerifier* self,
                                                 Discord_AuthorizationCodeChallenge* returnValue) {
    Session s;
    std::vector<Arg> args{s.render(self, Kind::Verifier)};
    auto* v = s.payload<VerifierData>(self, Kind::Verifier);
    if (v && returnValue) {
        // A new handle with its own copy of the challenge each time, so it stays usable after the
        // verifier is dropped. On failure returnValue isn't written.
        returnValue->opaque = reinterpret_cast<void*>(s.newHandle(Kind::Challenge, ChallengeData{v->challenge}));
        args.push_back(s.render(returnValue, Kind::Challenge));
    } else {
        if (!returnValue) ++s.st.badUses;
        args.push_back(argText("null"));
    }
    s.record("Discord_AuthorizationCodeVerifier_Challenge", std::move(args));
}

void Discord_AuthorizationCodeVerifier_Drop(Discord_AuthorizationCodeVerifier* self) {
    dropHandle("Discord_AuthorizationCodeVerifier_Drop", self, Kind::Verifier);
}

void Discord_AuthorizationCodeChallenge_Drop(Discord_AuthorizationCodeChallenge* self) {
    dropHandle("Discord_AuthorizationCodeChallenge_Drop", self, Kind::Challenge);
}

void Discord_AuthorizationArgs_Init(Discord_AuthorizationArgs* self) {
    // All three fields start unset, and that differs from empty: with no challenge set, an
    // approved request still yields a code, but one that GetToken refuses.
    initHandle("Discord_AuthorizationArgs_Init", self, Kind::AuthArgs, AuthArgsData{});
}

void Discord_AuthorizationArgs_Drop(Discord_AuthorizationArgs* self) {
    dropHandle("Discord_AuthorizationArgs_Drop", self, Kind::AuthArgs);
}

void Discord_AuthorizationArgs_SetClientId(Discord_AuthorizationArgs* self, uint64_t value) {
    edit<AuthArgsData>("Discord_AuthorizationArgs_SetClientId", self, Kind::AuthArgs, {argNum(value)},
                       [value](Session&, AuthArgsData& a) { a.clientId = value; });
}

void Discord_AuthorizationArgs_SetScopes(Discord_AuthorizationArgs* self, Discord_String value) {
    // The lambda holds the caller's Discord_String and not its bytes. This is sound because edit
    // runs it before returning, while the buffer is still there.
    edit<AuthArgsData>("Discord_AuthorizationArgs_SetScopes", self, Kind::AuthArgs, {argBytes(view(value))},
                       [value](Session&, AuthArgsData& a) { a.scopes = bytesOf(value); });
}

void Discord_AuthorizationArgs_SetCodeChallenge(Discord_AuthorizationArgs* self,
                                                Discord_AuthorizationCodeChallenge* value) {
    Session s;
    s.record("Discord_AuthorizationArgs_SetCodeChallenge",
             {s.render(self, Kind::AuthArgs), s.render(value, Kind::Challenge)});
    auto* args = s.payload<AuthArgsData>(self, Kind::AuthArgs);
    auto* challenge = s.payload<ChallengeData>(value, Kind::Challenge);
    // Copies the text, so the challenge handle may be dropped before Authorize is called.
    if (args && challenge) args->challenge = challenge->challenge;
}

void Discord_Client_GetDefaultPresenceScopes(Discord_String* returnValue) {
    Session s;
    s.record("Discord_Client_GetDefaultPresenceScopes", {argText(returnValue ? kDefaultScopes : "null")});
    if (!returnValue) {
        ++s.st.badUses;
        return;
    }
    *returnValue = s.handOut(kDefaultScopes);
}

void Discord_Client_Authorize(Discord_Client* self, Discord_AuthorizationArgs* args,
                              Discord_Client_AuthorizationCallback callback, Discord_FreeFn callbackFree,
                              void* callbackUserData) {
    Session s;
    s.record("Discord_Client_Authorize",
             join({s.render(self, Kind::Client), s.render(args, Kind::AuthArgs)},
                  callbackArgs(callback, callbackFree, callbackUserData)));
    ClientState* c = s.client(self);
    auto* a = s.payload<AuthArgsData>(args, Kind::AuthArgs);
    // Both handles must be good. A refused call reports nothing through the callback; only the
    // free function runs for the user data.
    if (!c || !a) return refuse(s, callbackFree, callbackUserData);
    // The request takes copies of what the args object holds, so that object may be changed or
    // dropped as soon as this returns.
    AuthRequest req;
    req.client = c->serial;
    req.clientId = a->clientId;
    req.scopes = a->scopes;
    req.challenge = a->challenge;
    req.fn = callback;
    req.reg = s.newRegistration(c->serial, false, callbackFree, callbackUserData);
    // A held request gets no event here: it stays in the list with its registration until
    // queueAuthorizeAnswer is called for it.
    req.held = s.st.authorizeMode == STANDIN_AUTH_HOLD;
    s.st.authRequests.push_back(std::move(req));
    ++s.st.authorizeTotal;
    // The request was pushed last, hence size - 1. The answer is queued before trimHistory, while
    // this index is sure to name it.
    if (!s.st.authRequests.back().held)
        queueAuthorizeAnswer(s, s.st.authRequests.size() - 1, s.st.authorizeMode);
    s.st.trimHistory();
}

void Discord_Client_GetToken(Discord_Client* self, uint64_t applicationId, Discord_String code,
                             Discord_String codeVerifier, Discord_String redirectUri,
                             Discord_Client_TokenExchangeCallback callback, Discord_FreeFn callbackFree,
                             void* callbackUserData) {
    Session s;
    s.record("Discord_Client_GetToken",
             join({s.render(self, Kind::Client), argNum(applicationId), argBytes(view(code)),
                   argBytes(view(codeVerifier)), argBytes(view(redirectUri))},
                  callbackArgs(callback, callbackFree, callbackUserData)));
    ClientState* c = s.client(self);
    if (!c) return refuse(s, callbackFree, callbackUserData);
    std::optional<TokenAnswer> answer = scriptedTokenAnswer(s, s.st.exchangeVerdict, applicationId);
    if (!answer) {
        answer = TokenAnswer{};
        // Any presentation uses the code up, as an authorization server
        // revokes a code that is replayed or presented with wrong proof.
        const auto it = s.st.codes.find(bytesOf(code));
        // An unknown code simply keeps the refusal set above, and the caller hears of it through
        // the callback like any other answer.
        if (it != s.st.codes.end()) {
            // Used up: forgotten, which answers a replay as any unknown code.
            const AuthCode issued = std::move(it->second);
            s.st.codes.erase(it);
            // All of these must match exactly: the application, a verifier that is known and
            // equals the one presented, and the redirect address. A right code with a wrong
            // verifier is refused, and trying again with the right one fails too, since the code
            // is already gone.
            if (issued.applicationId == applicationId && issued.verifier && *issued.verifier == view(codeVerifier) &&
                issued.redirectUri == view(redirectUri)) {
                auto [access, refresh] = issueSession(s, applicationId, issued.scopes);
                answer = tokenSuccess(s, std::move(access), std::move(refresh), issued.scopes);
            }
        }
    }
    queueTokenAnswer(s, c->serial, callback, callbackFree, callbackUserData, std::move(*answer));
}

void Discord_Client_RefreshToken(Discord_Client* self, uint64_t applicationId, Discord_String refreshToken,
                                 Discord_Client_TokenExchangeCallback callback, Discord_FreeFn callbackFree,
                                 void* callbackUserData) {
    Session s;
    s.record("Discord_Client_RefreshToken",
             join({s.render(self, Kind::Client), argNum(applicationId), argBytes(view(refreshToken))},
                  callbackArgs(callback, callbackFree, callbackUserData)));
    ClientState* c = s.client(self);
    if (!c) return refuse(s, callbackFree, callbackUserData);
    std::optional<TokenAnswer> answer = scriptedTokenAnswer(s, s.st.refreshVerdict, applicationId);
    if (!answer) {
        answer = TokenAnswer{};
        const auto it = s.st.refreshTokens.find(bytesOf(refreshToken));
        // A stored application of 0 fits any caller. A token that has been used is still in the
        // table, but no longer current, and is refused like an unknown one.
        if (it != s.st.refreshTokens.end() && it->second.current &&
            (it->second.applicationId == 0 || it->second.applicationId == applicationId)) {
            it->second.current = false;  // rotation: a refresh token is good once
            // A copy, because issueSession writes to the same table and trims the history, so a
            // reference into the entry might not last.
            const Bytes scopes = it->second.scopes;
            // Passes on the stored application and not the caller's, so a token good for any
            // application is followed by another of that sort.
            auto [access, refresh] = issueSession(s, it->second.applicationId, scopes);
            answer = tokenSuccess(s, std::move(access), std::move(refresh), scopes);
        }
    }
    queueTokenAnswer(s, c->serial, callback, callbackFree, callbackUserData, std::move(*answer));
}

void Discord_Client_UpdateToken(Discord_Client* self, int32_t tokenType, Discord_String token,
                                Discord_Client_ResultCallback callback, Discord_FreeFn callbackFree,
                                void* callbackUserData) {
    Session s;
    s.record("Discord_Client_UpdateToken",
             join({s.render(self, Kind::Client), argNum(tokenType), argBytes(view(token))},
                  callbackArgs(callback, callbackFree, callbackUserData)));
    ClientState* c = s.client(self);
    if (!c) return refuse(s, callbackFree, callbackUserData);
    // The token is judged now, and only its effect waits for the pump. The token type is recorded
    // but plays no part in the decision.
    const bool accept = s.st.updateTokenAccept && s.st.accessTokens.count(bytesOf(token)) > 0;
    const uint64_t serial = c->serial;
    queueResult(s, serial, callback, callbackFree, callbackUserData, accept, 2, [serial, accept](Session& in) {
        // The token is installed when the answer arrives, as with the real SDK.
        const auto it = in.st.clients.find(serial);
        // Searched for again by serial, since the client may be gone by the time the answer
        // arrives. On a refusal hasToken keeps its value, so an earlier token still counts.
        if (accept && it != in.st.clients.end()) it->second.hasToken = true;
    });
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
    // A bad handle gives 1, because 0 would read as success.
    return r ? r->type : 1;
}

void Discord_ClientResult_Clone(Discord_ClientResult* self, Discord_ClientResult const* other) {
    cloneHandle<ResultData>("Discord_ClientResult_Clone", self, other, Kind::Result);
}

void Discord_ClientResult_Drop(Discord_ClientResult* self) {
    dropHandle("Discord_ClientResult_Drop", self, Kind::Result);
}

// ---- activities ----------------------------------------------------------------

void Discord_Activity_Init(Discord_Activity* self) {
    initHandle("Discord_Activity_Init", self, Kind::Activity, ActivityData{});
}
void Discord_Activity_Drop(Discord_Activity* self) { dropHandle("Discord_Activity_Drop", self, Kind::Activity); }

void Discord_Activity_SetType(Discord_Activity* self, int32_t value) {
    // The value is stored as given, with no check of its range. The optional keeps a field that
    // was set to 0 apart from one that was never set.
    edit<ActivityData>("Discord_Activity_SetType", self, Kind::Activity, {argNum(value)},
                       [value](Session&, ActivityData& a) { a.type = value; });
}
void Discord_Activity_SetSupportedPlatforms(Discord_Activity* self, int32_t value) {
    edit<ActivityData>("Discord_Activity_SetSupportedPlatforms", self, Kind::Activity, {argNum(value)},
                       [value](Session&, ActivityData& a) { a.platforms = value; });
}
void Discord_Activity_SetDetails(Discord_Activity* self, Discord_String value) {
    edit<ActivityData>("Discord_Activity_SetDetails", self, Kind::Activity, {argBytes(view(value))},
                       [value](Session&, ActivityData& a) { a.details = bytesOf(value); });
}
void Discord_Activity_SetState(Discord_Activity* self, Discord_String value) {
    edit<ActivityData>("Discord_Activity_SetState", self, Kind::Activity, {argBytes(view(value))},
                       [value](Session&, ActivityData& a) { a.state = bytesOf(value); });
}


void Discord_Activity_SetTimestamps(Discord_Activity* self, Discord_ActivityTimestamps* value) {
    attach<TimestampsData>("Discord_Activity_SetTimestamps", self, value, Kind::Timestamps,
                           &ActivityData::timestamps);
}
void Discord_Activity_SetAssets(Discord_Activity* self, Discord_ActivityAssets* value) {
    attach<AssetsData>("Discord_Activity_SetAssets", self, value, Kind::Assets, &ActivityData::assets);
}
void Discord_Activity_SetParty(Discord_Activity* self, Discord_ActivityParty* value) {
    attach<PartyData>("Discord_Activity_SetParty", self, value, Kind::Party, &ActivityData::party);
}
void Discord_Activity_SetSecrets(Discord_Activity* self, Discord_ActivitySecrets* value) {
    attach<SecretsData>("Discord_Activity_SetSecrets", self, value, Kind::Secrets, &ActivityData::secrets);
}

void Discord_ActivityTimestamps_Init(Discord_ActivityTimestamps* self) {
    initHandle("Discord_ActivityTimestamps_Init", self, Kind::Timestamps, TimestampsData{});
}
void Discord_ActivityTimestamps_Drop(Discord_ActivityTimestamps* self) {
    dropHandle("Discord_ActivityTimestamps_Drop", self, Kind::Timestamps);
}
void Discord_ActivityTimestamps_Clone(Discord_ActivityTimestamps* self, Discord_ActivityTimestamps const* other) {
    cloneHandle<TimestampsData>("Discord_ActivityTimestamps_Clone", self, other, Kind::Timestamps);
}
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
void Discord_ActivityParty_SetCurrentSize(Discord_ActivityParty* self, int32_t value) {
    // Not compared with the maximum, so the two sizes may be set in either order and may disagree.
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
void Discord_ActivitySecrets_SetJoin(Discord_ActivitySecrets* self, Discord_String value) {
    // An empty secret counts as set here, but carriesJoinableParty wants one that isn't empty, so
    // an invite with it is still turned down.
    edit<SecretsData>("Discord_ActivitySecrets_SetJoin", self, Kind::Secrets, {argBytes(view(value))},
                      [value](Session&, SecretsData& p) { p.join = bytesOf(value); });
}

void Discord_Client_UpdateRichPresence(Discord_Client* self, Discord_Activity* activity,
                                       Discord_Client_ResultCallback callback, Discord_FreeFn callbackFree,
                                       void* callbackUserData) {
    Session s;
    s.record("Discord_Client_UpdateRichPresence",
             join({s.render(self, Kind::Client), s.render(activity, Kind::Activity)},
                  callbackArgs(callback, callbackFree, callbackUserData)));
    ClientState* c = s.client(self);
    auto* a = s.payload<ActivityData>(activity, Kind::Activity);
    if (!c || !a) return refuse(s, callbackFree, callbackUserData);
    // One number carries the whole verdict: 0 means success, and any other value is the error type
    // the callback's result will show.
    const int32_t verdict = s.st.presenceResult;
    // The presence is copied and in force at once, before the callback runs, so an invite sent
    // right after this call already sees it. A refused update leaves the previous presence in
    // place.
    if (verdict == 0) c->activity = *a;
    queueResult(s, c->serial, callback, callbackFree, callbackUserData, verdict == 0, verdict);
}

// ---- relationships -------------------------------------------------------------

void Discord_Client_GetRelationships(Discord_Client* self, Discord_RelationshipHandleSpan* returnValue) {
    Session s;
    const Arg client = s.render(self, Kind::Client);
    ClientState* c = s.client(self);
    if (!c || !returnValue) {
        // Raised only when the client is good and the out pointer is null. A given out pointer is
        // set to an empty span, so the caller can loop over it without asking why.
        if (c) ++s.st.badUses;
        if (returnValue) *returnValue = Discord_RelationshipHandleSpan{nullptr, 0};
        s.record("Discord_Client_GetRelationships", {client, argText("null")});
        return;
    }
    // The list is copied only when there is no current snapshot; later fetches share it. snapshots
    // holds each one by unique_ptr, so the plain pointer kept beside it stays good when that
    // vector grows.
    if (!s.st.relationshipSnapshot) {
        s.st.snapshots.push_back(std::make_unique<Snapshot>(Snapshot{s.st.relationships, 0}));
        s.st.relationshipSnapshot = s.st.snapshots.back().get();
    }
    Snapshot* const list = s.st.relationshipSnapshot;
    const size_t count = list->list.size();
    // The array is one allocation for Discord_Free, while each handle in it has a slot of its own
    // and its own Drop. With three relationships the handles point at entries 0, 1 and 2 of the
    // shared list.
    Discord_RelationshipHandle* array = s.handOutSpan(count);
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
    // A relationship without a user isn't a misuse: the answer is false, the record says none and
    // returnValue isn't touched.
    if (r && r->get().hasUser) {
        if (!returnValue) {
            ++s.st.badUses;
        } else {
            const RelRef copy = *r;  // before newHandle, which may move the slots
            // The user handle points at the same snapshot entry as the relationship, but counts as
            // a handle of its own, so it can outlive the relationship's.
            returnValue->opaque = reinterpret_cast<void*>(s.newHandle(Kind::User, copy));
            has = true;
        }
    }
    s.record("Discord_RelationshipHandle_User", {rel, has ? s.render(returnValue, Kind::User) : argText("none")});
    return has;
}

uint64_t Discord_RelationshipHandle_Id(Discord_RelationshipHandle* self) {
    Session s;
    s.record("Discord_RelationshipHandle_Id", {s.render(self, Kind::Relationship)});
    auto* r = s.payload<RelRef>(self, Kind::Relationship);
    // 0 stands for a bad handle here.
    return r ? r->get().id : 0;
}

void Discord_RelationshipHandle_Drop(Discord_RelationshipHandle* self) {
    dropHandle("Discord_RelationshipHandle_Drop", self, Kind::Relationship);
}

void Discord_UserHandle_DisplayName(Discord_UserHandle* self, Discord_String* returnValue) {
    Session s;
    const Arg user = s.render(self, Kind::User);
    // The name comes from the snapshot the handle was made from, so it stays as it was at that
    // fetch even if the relationships have changed since.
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
    // Both values are noted even when the handle turns out bad. They have no influence on the
    // address returned, which is the text stored for the user.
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
    // Also read from the snapshot: a changed status shows only through handles of a later fetch.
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
    int32_t type = s.st.inviteVerdict;
    // -1 asks for the natural check, and any other verdict is used as it stands. The invite
    // succeeds with 0 only for a friend and a presence with a party and a join secret; a friend
    // invited without a secret gives 3. It is judged at the time of the call, so clearing the
    // presence before the callback changes nothing.
    if (type == -1) type = isFriend(s.st, userId) && carriesJoinableParty(c->activity) ? 0 : 3;
    queueResult(s, c->serial, callback, callbackFree, callbackUserData, type == 0, type);
}

}  // extern "C"
