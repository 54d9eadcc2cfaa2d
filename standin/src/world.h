// Internal state of the offline stand-in: one world behind one mutex.
//
// Locking contract: every piece of state below is guarded by World::mu. Code
// touches it only through a Session, which holds the lock for its lifetime and
// runs the actions it deferred (callback bodies never, free functions and
// nothing else) after releasing the lock, so no user code ever runs with the
// lock held.
#ifndef STANDIN_WORLD_H
#define STANDIN_WORLD_H

#include "discord_sdk.h"
#include "standin_control.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

namespace standin {

// Any bytes, zero bytes included; std::string is only the container.
using Bytes = std::string;

enum class Kind : uint8_t {
    Client,
    Result,
    Verifier,
    Challenge,
    AuthArgs,
    Activity,
    Timestamps,
    Assets,
    Party,
    Secrets,
    Relationship,
    User,
};
inline constexpr size_t kKindCount = 12;
const char* kindName(Kind kind);
std::optional<Kind> kindFromName(std::string_view name);

struct TimestampsData {
    std::optional<uint64_t> start;
};
struct AssetsData {
    std::optional<Bytes> largeImage, largeText, smallImage, smallText;
};
struct PartyData {
    std::optional<Bytes> id;
    std::optional<int32_t> currentSize, maxSize, privacy;
};
struct SecretsData {
    std::optional<Bytes> join;
};
struct ActivityData {
    std::optional<int32_t> type, platforms;
    std::optional<Bytes> details, state;
    std::optional<TimestampsData> timestamps;
    std::optional<AssetsData> assets;
    std::optional<PartyData> party;
    std::optional<SecretsData> secrets;
};

struct Relationship {
    int32_t type = 0;
    uint64_t id = 0;
    bool hasUser = false;
    Bytes name;
    Bytes avatar;
    int32_t status = 0;
};
// Handed-out relationship and user handles share one immutable list, so a
// fetch of tens of thousands of relationships copies no names. Its handles
// are counted under the world lock (no atomic reference count per handle);
// a list replaced by a change lives until its last handle is dropped.
struct Snapshot {
    std::vector<Relationship> list;
    int64_t handles = 0;
};

struct ClientRef {
    uint64_t serial = 0;
};
struct ResultData {
    bool ok = true;
    int32_t type = 0;  // 0 exactly when ok
};
struct VerifierData {
    Bytes verifier;
    Bytes challenge;
};
struct ChallengeData {
    Bytes challenge;
};
struct AuthArgsData {
    std::optional<uint64_t> clientId;
    std::optional<Bytes> scopes;
    std::optional<Bytes> challenge;
};
struct RelRef {
    Snapshot* snapshot = nullptr;
    size_t index = 0;
    const Relationship& get() const { return snapshot->list[index]; }
};

using Payload = std::variant<ClientRef, ResultData, VerifierData, ChallengeData, AuthArgsData, ActivityData,
                             TimestampsData, AssetsData, PartyData, SecretsData>;

// One slot of the handle table. A handle's opaque value encodes the slot's
// index and the stamp it was created with (see Session::newHandle); a slot is
// reused once its handle is dropped, with a new stamp, so a stale or made-up
// value never matches. Relationship and user handles, tens of thousands per
// fetch, keep their data inline; the rarer kinds keep it on the heap so a
// slot stays small.
struct HandleObj {
    uint64_t stamp = 0;  // 0 while the slot is free
    Kind kind = Kind::Client;
    uint64_t serial = 0;  // per-kind number shown in the call record
    RelRef rel;
    std::unique_ptr<Payload> other;

    template <class T>
    T* get() {
        if constexpr (std::is_same_v<T, RelRef>)
            return kind == Kind::Relationship || kind == Kind::User ? &rel : nullptr;
        else
            return other ? std::get_if<T>(other.get()) : nullptr;
    }
};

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

// One argument of a recorded call, kept in the form it came in and rendered
// as text only when a test reads it (renderArg), so recording costs no
// formatting and, but for string arguments, no copying.
struct Arg {
    enum Tag : uint8_t { Text, Unsigned, Signed, Handle, Client, Bytes };
    Tag tag = Text;
    Kind kind = Kind::Client;  // Handle
    uint32_t len = 0;          // Bytes
    // Text: the address of a literal. Unsigned, Signed: the number. Handle,
    // Client: the serial. Bytes: the address of the caller's bytes, and once
    // recorded their offset in State::callBytes.
    uint64_t value = 0;
};
inline Arg argText(const char* literal) {
    return Arg{Arg::Text, Kind::Client, 0, reinterpret_cast<uintptr_t>(literal)};
}
inline Arg argNum(uint64_t v) { return Arg{Arg::Unsigned, Kind::Client, 0, v}; }
inline Arg argNum(int64_t v) { return Arg{Arg::Signed, Kind::Client, 0, static_cast<uint64_t>(v)}; }
inline Arg argNum(int32_t v) { return argNum(static_cast<int64_t>(v)); }
inline Arg argBytes(std::string_view bytes) {
    return Arg{Arg::Bytes, Kind::Client, static_cast<uint32_t>(bytes.size()), reinterpret_cast<uintptr_t>(bytes.data())};
}
inline Arg argFn(bool present) { return argText(present ? "callback" : "null"); }

struct Call {
    const char* name;  // always a literal
    uint32_t firstArg;
    uint32_t argCount;
};

// The buffers handed out (strings and relationship spans), keyed by address in
// an open-addressing table: Discord_Free of any pointer is one short probe,
// and a pointer that is not ours is never dereferenced. Owns the buffers.
class Allocations {
public:
    enum Type : uint8_t { None = 0, String = 1, Span = 2 };
    Allocations() = default;
    Allocations(const Allocations&) = delete;
    Allocations& operator=(const Allocations&) = delete;
    Allocations(Allocations&& other) noexcept { swap(other); }
    Allocations& operator=(Allocations&& other) noexcept {
        Allocations gone(std::move(other));
        swap(gone);
        return *this;
    }
    ~Allocations();

    void insert(const void* ptr, Type type);
    Type find(const void* ptr) const;
    // Forgets and frees the buffer; None if it is not ours.
    Type erase(const void* ptr);

private:
    struct Entry {
        uintptr_t key = 0;
        Type type = None;
    };
    size_t home(uintptr_t key) const;
    void grow();
    static void release(const Entry& e);
    void swap(Allocations& other) noexcept {
        entries_.swap(other.entries_);
        std::swap(used_, other.used_);
        std::swap(shift_, other.shift_);
    }
    std::vector<Entry> entries_;
    size_t used_ = 0;
    unsigned shift_ = 64;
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

    int32_t presenceResult = 0;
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
