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

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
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
// fetch of tens of thousands of relationships copies no names.
using RelationshipList = std::shared_ptr<const std::vector<Relationship>>;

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
    RelationshipList list;
    size_t index = 0;
    const Relationship& get() const { return (*list)[index]; }
};

using Payload = std::variant<ClientRef, ResultData, VerifierData, ChallengeData, AuthArgsData, ActivityData,
                             TimestampsData, AssetsData, PartyData, SecretsData, RelRef>;

struct HandleObj {
    Kind kind;
    uint64_t serial;  // per-kind number shown in the call record
    Payload payload;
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
    bool used = false;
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

struct Call {
    std::string name;
    std::vector<std::string> args;
};

// A buffer handed out to the caller: a string's bytes or a span's array.
struct Allocation {
    std::unique_ptr<uint8_t[]> bytes;
    std::unique_ptr<Discord_RelationshipHandle[]> span;
};

// Everything Standin_Reset forgets.
struct State {
    uint64_t pumpCount = 0;
    std::vector<Event> queue;  // in queueing order

    uint64_t nextClientSerial = 1;
    std::map<uint64_t, ClientState> clients;

    std::unordered_map<uintptr_t, HandleObj> handles;
    std::array<int64_t, kKindCount> liveByKind{};
    std::array<uint64_t, kKindCount> nextSerialByKind{};

    std::unordered_map<const void*, Allocation> allocations;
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
    std::unordered_set<Bytes> accessTokens;
    std::vector<Bytes> issuedTokens;

    int32_t presenceResult = 0;
    int32_t inviteVerdict = -1;

    std::vector<Relationship> relationships;
    RelationshipList relationshipSnapshot;  // built lazily, dropped on change
    int32_t lastAvatarAnimated = 0;
    int32_t lastAvatarStatic = 0;

    bool recordEverything = false;
    std::vector<Call> calls;
};

struct World {
    std::mutex mu;
    State st;
    // Never reset: handle ids and registration ids are unique for the life of
    // the process, so a stale handle from before a reset can never alias a
    // new one.
    uintptr_t nextHandleId = 0x10000;
    uint64_t nextRegId = 1;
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
        return obj ? std::get_if<T>(&obj->payload) : nullptr;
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
    std::string render(const void* opaque, Kind kind);
    template <class H>
    std::string render(const H* handle, Kind kind) {
        return handle ? render(handle->opaque, kind) : std::string("null");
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

    // ---- call record (drops, frees and pumps only when recording everything)
    void record(const char* name, std::vector<std::string> args);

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
std::string fnArg(bool present);  // "callback" or "null"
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
