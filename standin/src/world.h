// Internal state of the offline stand-in: one world behind one mutex. The
// objects behind handles are in handles.h, the call record's entries in
// calls.h; the Discord_* calls are in sdk_*.cpp by concern (client and
// connection, sign-in and tokens, presence, social), the Standin_* ones in
// control.cpp.
//
// Locking contract: every piece of state below is guarded by World::mu. Code
// touches it only through a Session, which holds the lock for its lifetime and
// runs the actions it deferred (callback bodies never, free functions and
// nothing else) after releasing the lock, so no user code ever runs with the
// lock held.
#ifndef STANDIN_WORLD_H
#define STANDIN_WORLD_H

#include "calls.h"
#include "discord_sdk.h"
#include "handles.h"
#include "kept_state.h"
#include "standin_control.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace standin {

// The user data half of a registration. Shared between the client (or the
// queued completion) and any callback invocation in flight, so the free
// function runs exactly once and never while an invocation still uses the
// user data. All fields guarded by World::mu.
struct Registration {
    Discord_FreeFn freeFn = nullptr;
    void* userData = nullptr;
    uint64_t id = 0;
    int inflight = 0;
    bool released = false;
    bool freed = false;
};
using RegPtr = std::shared_ptr<Registration>;

template <class Fn>
struct Persistent {
    Fn fn = nullptr;
    RegPtr reg;
};
struct LogRegistration {
    Persistent<Discord_Client_LogCallback> cb;
    int32_t minSeverity = 0;
};

struct ClientState {
    uint64_t serial = 0;
    bool alive = true;
    uint64_t applicationId = 0;
    std::optional<Bytes> launchCommand;
    int32_t status = 0;
    bool hasToken = false;
    // Bumped whenever the connection is scripted anew, so the remaining steps
    // of an older connect/reconnect sequence are skipped.
    uint64_t connectionEpoch = 0;
    std::optional<ActivityData> activity;
    // When the presence limit accepted this client's updates, oldest first
    // (the stand-in's clock, ms); at most the limit's count of them.
    std::deque<uint64_t> presenceAccepted;
    std::optional<Persistent<Discord_Client_OnStatusChanged>> statusCb;
    std::optional<Persistent<Discord_Client_ActivityJoinCallback>> joinCb;
    std::vector<LogRegistration> logCbs;
};

struct Event {
    uint64_t due = 0;  // number of the pump it runs in
    std::function<void()> run;
    RegPtr oneShot;  // a completion's registration, released unrun at reset
};

struct AuthCode {
    uint64_t applicationId = 0;
    std::optional<Bytes> verifier;  // none when the request carried no known challenge
    Bytes redirectUri;
    Bytes scopes;
};

struct AuthRequest {
    uint64_t client = 0;
    std::optional<uint64_t> clientId;
    std::optional<Bytes> scopes;
    std::optional<Bytes> challenge;
    bool held = false;
    Discord_Client_AuthorizationCallback fn = nullptr;
    RegPtr reg;
};

struct RefreshInfo {
    bool current = true;
    uint64_t applicationId = 0;  // 0: any application (sessions issued by tests)
    Bytes scopes;
};

// Everything Standin_Reset forgets.
struct State {
    std::vector<Event> queue;  // in queueing order

    uint64_t nextClientSerial = 1;
    std::map<uint64_t, ClientState> clients;

    std::vector<HandleObj> handles;
    std::vector<uint32_t> freeSlots;  // reused last in, first out: the hot ones stay in cache
    std::array<int64_t, kKindCount> liveByKind{};
    std::array<uint64_t, kKindCount> nextSerialByKind{};

    Allocations allocations;
    int64_t outstandingStrings = 0;
    int64_t outstandingSpans = 0;
    int64_t badFrees = 0;
    int64_t badUses = 0;

    // Registrations whose free function has not run: id -> (client, persistent).
    std::unordered_map<uint64_t, std::pair<uint64_t, bool>> unfreed;

    int32_t authorizeMode = STANDIN_AUTH_APPROVE;
    Bytes redirectUri = "http://127.0.0.1/callback";
    std::vector<AuthRequest> authRequests;
    std::unordered_map<Bytes, Bytes> verifierByChallenge;
    std::vector<Bytes> issuedVerifiers;
    std::unordered_map<Bytes, AuthCode> codes;

    int32_t exchangeVerdict = STANDIN_VERDICT_NATURAL;
    int32_t refreshVerdict = STANDIN_VERDICT_NATURAL;
    bool updateTokenAccept = true;
    int32_t issuedTokenType = 1;
    std::unordered_map<Bytes, RefreshInfo> refreshTokens;
    Bytes nextRefreshToken;  // empty: the next one is random
    std::unordered_set<Bytes> accessTokens;
    std::vector<Bytes> issuedTokens;

    // Standin_KeepStateIn: the directory Discord's memory of sessions is
    // kept in (null: kept nowhere), whether the sessions changed since it was
    // last written (written when the Session that changed them ends), and
    // the tokens of earlier launches read from it, in the order they were
    // issued, found by their digest.
    std::unique_ptr<KeptDirectory> kept;
    bool keptDirty = false;
    std::vector<KeptToken> earlierTokens;
    std::unordered_map<std::string, size_t> earlierByDigest;

    int32_t presenceResult = 0;
    uint32_t presenceRateUpdates = 0;  // 0: no limit
    uint64_t presenceRateWindowMs = 0;
    uint64_t presenceRateLimited = 0;
    std::optional<uint64_t> stoppedClockMs;  // none: the steady clock runs
    // The stand-in's clock in ms (Standin_SetClock).
    uint64_t clockMs() const;
    int32_t inviteVerdict = -1;

    std::vector<Relationship> relationships;
    Snapshot* relationshipSnapshot = nullptr;  // built lazily, let go on change
    std::vector<std::unique_ptr<Snapshot>> snapshots;  // the current one and those handles still use
    int32_t lastAvatarAnimated = 0;
    int32_t lastAvatarStatic = 0;

    bool recordEverything = false;
    // The call record keeps the newest callLimit calls. Storage holds up to
    // twice that, and the oldest are let go in one move when it is full
    // (compactCalls), so recording stays amortised O(1) and its memory is
    // bounded; readers see only the newest callLimit (visibleCalls).
    size_t callLimit = STANDIN_DEFAULT_CALL_LIMIT;
    uint64_t callsCompacted = 0; // let go by compactCalls since the last reset or clear
    std::vector<Call> calls;
    std::vector<Arg> callArgs;  // the calls' arguments, each call's in a row
    std::string callBytes;      // the string arguments' bytes, back to back

    size_t visibleCalls() const { return std::min(calls.size(), callLimit); }
    // Index in calls of visible call i.
    size_t callAt(size_t i) const { return calls.size() - visibleCalls() + i; }
    uint64_t callsDropped() const { return callsCompacted + (calls.size() - visibleCalls()); }
    void compactCalls();

    // Sign-ins since the reset; authRequests holds the newest, from index
    // authorizeTotal - authRequests.size() on (trimHistory).
    uint64_t authorizeTotal = 0;
    // Lets go of the oldest tokens, verifiers, sign-in requests and dropped
    // clients once each holds twice its limit (see standin_control.h).
    void trimHistory();
};

// Drops the oldest entries of a history vector once it holds 2 * keep, down
// to the newest keep, at most `most` of them; returns how many went.
template <class T> size_t trimOldest(std::vector<T>& v, size_t keep, size_t most = SIZE_MAX) {
    if (v.size() < 2 * keep) return 0;
    const size_t drop = std::min(v.size() - keep, most);
    v.erase(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(drop));
    return drop;
}

struct World {
    std::mutex mu;
    State st;
    // The pump count (bits 2 and up) with two flags: kPumpQueued while the
    // queue holds anything, kPumpRecorded while pumps are recorded. A pump
    // that finds neither flag just counts itself, without the lock. Flags
    // change only under mu; the queue's due pumps are computed from the value
    // returned by the same atomic operation that sets kPumpQueued, so a
    // lock-free pump either sees the flag or counted itself before.
    static constexpr uint64_t kPumpQueued = 1, kPumpRecorded = 2, kPumpOne = 4;
    std::atomic<uint64_t> pump{0};
    // Never reset: handle ids and registration ids are unique for the life of
    // the process, so a stale handle from before a reset can never alias a
    // new one.
    uint64_t nextStamp = 1;
    uint64_t nextRegId = 1;
    // Standin_SetCallDelay: each entry into the world first sleeps up to this
    // long (0: not at all), outside the lock.
    std::atomic<uint32_t> maxDelayMicros{0};
};
World& world();

// Holds World::mu for its lifetime; `after` runs once the lock is released.
class Session {
public:
    Session();
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    State& st;
    void defer(std::function<void()> action) { after_.push_back(std::move(action)); }

    // ---- handles
    uintptr_t newHandle(Kind kind, Payload payload);
    uintptr_t newHandle(Kind kind, RelRef rel);
    HandleObj* find(const void* opaque, Kind kind);
    // Looks a caller's handle up; a null, unknown or wrong-kind handle counts
    // as a bad use and yields null.
    template <class H>
    HandleObj* use(const H* handle, Kind kind) {
        HandleObj* obj = handle ? find(handle->opaque, kind) : nullptr;
        if (!obj) ++st.badUses;
        return obj;
    }
    template <class T, class H>
    T* payload(const H* handle, Kind kind) {
        HandleObj* obj = use(handle, kind);
        return obj ? obj->template get<T>() : nullptr;
    }
    ClientState* client(const Discord_Client* handle);
    template <class H>
    void drop(const H* handle, Kind kind) {
        if (!handle || !find(handle->opaque, kind)) {
            ++st.badFrees;
            return;
        }
        eraseHandle(handle->opaque);
    }
    void eraseHandle(const void* opaque);
    // After a change of the relationships: the next fetch takes a new list.
    void retireSnapshot();
    void releaseSnapshot(Snapshot* snapshot);
    // The handle as the call record shows it.
    Arg render(const void* opaque, Kind kind);
    template <class H>
    Arg render(const H* handle, Kind kind) {
        return handle ? render(handle->opaque, kind) : argText("null");
    }

    // ---- strings and spans handed out
    Discord_String handOut(std::string_view bytes);
    Discord_RelationshipHandle* handOutSpan(size_t count);
    void freeAllocation(void* ptr);

    // ---- registrations
    RegPtr newRegistration(uint64_t client, bool persistent, Discord_FreeFn freeFn, void* userData);
    // The registration will not be invoked again; its free function runs as
    // soon as no invocation is in flight.
    void release(const RegPtr& reg);
    void endInvocation(const RegPtr& reg);
    void releaseClientRegistrations(ClientState& client);

    // ---- queue: runs in the `delay`th pump starting after now (0 acts as 1)
    void queue(uint64_t delay, std::function<void()> run, RegPtr oneShot = nullptr);

    // ---- call record. record: always; the drops, frees and pumps are recorded
    // only when recording everything, and their callers check that first.
    void record(const char* name, std::initializer_list<Arg> args) { record(name, args.begin(), args.size()); }
    void record(const char* name, const std::vector<Arg>& args) { record(name, args.data(), args.size()); }
    void record(const char* name, const Arg* args, size_t count);

    // ---- a live result handle for a callback
    Discord_ClientResult newResult(bool ok, int32_t type);

private:
    std::unique_lock<std::mutex> lock_;
    std::vector<std::function<void()>> after_;
};

// ---- shared helpers
std::string num(uint64_t v);
std::string num(int64_t v);
inline std::string num(int32_t v) { return num(static_cast<int64_t>(v)); }
inline std::string flag(bool v) { return v ? "1" : "0"; }
inline std::string_view view(Discord_String s) {
    return s.ptr ? std::string_view(reinterpret_cast<const char*>(s.ptr), s.size) : std::string_view();
}
std::string renderArg(const State& st, const Arg& arg);
Bytes randomToken(size_t rawBytes);  // base64url of fresh random bytes
Bytes base64url(const uint8_t* data, size_t len);
size_t copyOut(std::string_view text, char* buf, size_t cap);

// ---- Discord's side of the flows, shared by the SDK calls and the control
// API. All take a Session, i.e. run with the lock held, and only queue work.
inline constexpr const char* kDefaultScopes = "openid sdk.social_layer_presence";
// Answers Authorize request `index` on the next pump as `mode` says.
void queueAuthorizeAnswer(Session& s, size_t index, int32_t mode);
// A status report for the client's status callback. setStatus: GetStatus
// changes when it runs. epoch: skipped if the connection was scripted anew.
void queueStatus(Session& s, uint64_t client, uint64_t delay, int32_t status, int32_t error, int32_t detail,
                 bool setStatus, std::optional<uint64_t> epoch);
void queueJoin(Session& s, uint64_t client, Bytes secret);
void queueLog(Session& s, uint64_t client, Bytes message, int32_t severity, bool unfiltered);
// Issues a current access + refresh token pair; returns them.
std::pair<Bytes, Bytes> issueSession(Session& s, uint64_t applicationId, const Bytes& scopes);
Bytes issueAccessToken(Session& s);
Bytes issueRefreshToken(Session& s, uint64_t applicationId, const Bytes& scopes);

}  // namespace standin

#endif
