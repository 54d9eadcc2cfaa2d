// The Standin_* half: scripting Discord's side and reading back what the
// module did. Same locking rules as the SDK half: everything under one
// Session, user code (free functions released by a reset) only after it.
#include "world.h"

#include <algorithm>

using namespace standin;

namespace {

// Also finds clients that are no longer alive, since they stay in the map with alive cleared.
// Read-backs use this one, so they still answer for such a client. Null means the serial is not in
// the map.
ClientState* clientBySerial(Session& s, uint64_t serial) {
    const auto it = s.st.clients.find(serial);
    return it == s.st.clients.end() ? nullptr : &it->second;
}

// For calls that change a client or report something to it: one that is no longer alive is treated
// like an unknown serial. The pointer leads into the State, so it must not outlive the caller's
// Session.
ClientState* liveClient(Session& s, uint64_t serial) {
    ClientState* c = clientBySerial(s, serial);
    return c && c->alive ? c : nullptr;
}

// The length decides, not a terminator, so zero bytes inside are kept. A null pointer gives empty
// bytes whatever len says.
Bytes bytesOf(const char* bytes, size_t len) { return bytes ? Bytes(bytes, len) : Bytes(); }

// Keeps an absent value apart from an empty one: absent returns false and leaves buf alone, empty
// returns true, and both set len to 0. For a present value len receives the full size, whatever
// cap is.
bool optionalOut(const std::optional<std::string>& value, char* buf, size_t cap, size_t* len) {
    if (len) *len = value ? value->size() : 0;
    if (!value) return false;
    copyOut(*value, buf, cap);
    return true;
}

// Absent stays absent, Bytes pass through unchanged and other types go through num. The branch is
// chosen at compile time, so num is not instantiated for Bytes.
template <class T>
std::optional<std::string> text(const std::optional<T>& v) {
    if (!v) return std::nullopt;
    if constexpr (std::is_same_v<T, Bytes>)
        return *v;
    else
        return num(*v);
}

// Folds two kinds of absence into one: a missing part and a missing field in a present part both
// give nullopt. Standin_ActivityHas is the way to tell them apart.
template <class Part, class T>
std::optional<std::string> partField(const std::optional<Part>& part, std::optional<T> Part::*member) {
    return part ? text((*part).*member) : std::nullopt;
}

// A name that is not listed gives the same nullopt as a field that is not set, so a new field
// needs its line here before it can be read back.
std::optional<std::string> activityField(const ActivityData& a, std::string_view name) {
    if (name == "type") return text(a.type);
    if (name == "platforms") return text(a.platforms);
    if (name == "details") return text(a.details);
    if (name == "state") return text(a.state);
    if (name == "start") return partField(a.timestamps, &TimestampsData::start);
    if (name == "largeImage") return partField(a.assets, &AssetsData::largeImage);
    if (name == "largeText") return partField(a.assets, &AssetsData::largeText);
    if (name == "smallImage") return partField(a.assets, &AssetsData::smallImage);
    if (name == "smallText") return partField(a.assets, &AssetsData::smallText);
    if (name == "partyId") return partField(a.party, &PartyData::id);
    if (name == "partySize") return partField(a.party, &PartyData::currentSize);
    if (name == "partyMax") return partField(a.party, &PartyData::maxSize);
    if (name == "partyPrivacy") return partField(a.party, &PartyData::privacy);
    if (name == "joinSecret") return partField(a.secrets, &SecretsData::join);
    return std::nullopt;
}

// Counts the entries of unfreed that no live client accounts for. Take three entries: one flagged
// with its client alive, one flagged whose client is gone or dead, and one not flagged. The first
// is skipped and the result is 2.
int64_t unfreedRegistrations(const State& st) {
    int64_t count = 0;
    for (const auto& [id, owner] : st.unfreed) {
        const auto it = st.clients.find(owner.first);
        const bool heldByLiveClient = owner.second && it != st.clients.end() && it->second.alive;
        if (!heldByLiveClient) ++count;
    }
    return count;
}

// Sign-in i since the reset; null when there is none or it is forgotten.
const AuthRequest* authRequest(Session& s, size_t i) {
    // authRequests holds just the latest sign-ins, while i counts from the reset. With a total of
    // 10 and 4 kept, first is 6: i = 7 reads element 1, i = 5 is forgotten and i = 10 has not
    // happened yet.
    const uint64_t first = s.st.authorizeTotal - s.st.authRequests.size();
    if (i < first || i >= s.st.authorizeTotal) return nullptr;
    return &s.st.authRequests[static_cast<size_t>(i - first)];
}

}  // namespace

extern "C" {

// ---- whole world ---------------------------------------------------------------

void Standin_SetCallDelay(uint32_t maxMicroseconds) {
    // Takes no Session: the value is a lone atomic, and relaxed order is enough because no other
    // data is published with it.
    world().maxDelayMicros.store(maxMicroseconds, std::memory_order_relaxed);
}

void Standin_Reset(void) {
    world().maxDelayMicros.store(0, std::memory_order_relaxed);
    Session s;
    // Queued one-shots, held sign-ins and clients each hold registrations, and the State that
    // lists them is replaced below. They have to be released first, or nothing would be left to
    // find them by.
    for (Event& e : s.st.queue)
        if (e.oneShot) s.release(e.oneShot);
    for (AuthRequest& r : s.st.authRequests)
        if (r.held) s.release(r.reg);
    for (auto& [serial, c] : s.st.clients) s.releaseClientRegistrations(c);
    // Puts every script setting, list and counter in State back to its default. The handle stamp
    // counter lives in World instead and runs on, which keeps handles from before the reset
    // unknown.
    s.st = State{};
    world().pump.store(0, std::memory_order_release);  // count 0, queue empty, pumps not recorded
}

uint64_t Standin_PumpCount(void) {
    // The pump word carries flag bits below the count, and the division drops them. Reading it
    // takes no lock.
    return world().pump.load(std::memory_order_acquire) / World::kPumpOne;
}

size_t Standin_PendingEvents(void) {
    Session s;
    // Includes events whose delay has not run out yet.
    return s.st.queue.size();
}

// ---- clients -------------------------------------------------------------------

uint64_t Standin_LastClient(void) {
    Session s;
    // The map is ordered by serial, so its last key is the highest one. That client need not be
    // alive any more; 0 means there is none.
    return s.st.clients.empty() ? 0 : s.st.clients.rbegin()->first;
}

size_t Standin_LiveClients(void) {
    Session s;
    return static_cast<size_t>(
        std::count_if(s.st.clients.begin(), s.st.clients.end(), [](const auto& kv) { return kv.second.alive; }));
}

bool Standin_ClientAlive(uint64_t client) {
    Session s;
    return liveClient(s, client) != nullptr;
}

uint64_t Standin_ClientApplicationId(uint64_t client) {
    Session s;
    const ClientState* c = clientBySerial(s, client);
    return c ? c->applicationId : 0;
}

bool Standin_ClientLaunchCommand(uint64_t client, char* buf, size_t cap, size_t* len) {
    Session s;
    const ClientState* c = clientBySerial(s, client);
    // An unknown client and a client without a launch command both come back as false.
    return optionalOut(c ? c->launchCommand : std::nullopt, buf, cap, len);
}

int32_t Standin_ClientLogMinSeverity(uint64_t client) {
    Session s;
    const ClientState* c = clientBySerial(s, client);
    // With several log callbacks the one added last is reported. -1 stands for no callback as well
    // as for an unknown client.
    return c && !c->logCbs.empty() ? c->logCbs.back().minSeverity : -1;
}

bool Standin_ClientHasToken(uint64_t client) {
    Session s;
    const ClientState* c = clientBySerial(s, client);
    return c && c->hasToken;
}

int32_t Standin_ClientStatus(uint64_t client) {
    Session s;
    const ClientState* c = clientBySerial(s, client);
    // An unknown client reads as 0, the same number Standin_DropConnection reports, so this alone
    // does not show that a client exists.
    return c ? c->status : 0;
}

// ---- connection ----------------------------------------------------------------

void Standin_SetStatus(uint64_t client, int32_t status, bool notify) {
    Session s;
    ClientState* c = liveClient(s, client);
    if (!c) return;
    c->status = status;
    ++c->connectionEpoch;  // steps of an earlier connect would contradict it
    // The status is already written above, hence false here, where the callers that leave
    // c->status alone pass true. Without notify the change is silent and shows up just when the
    // status is read.
    if (notify) queueStatus(s, client, 1, status, 0, 0, false, std::nullopt);
}

void Standin_DropConnection(uint64_t client, int32_t error, int32_t errorDetail) {
    Session s;
    ClientState* c = liveClient(s, client);
    if (!c) return;
    ++c->connectionEpoch;
    // c->status is not touched here, so until the queued report is handled a read-back still gives
    // the old status.
    queueStatus(s, client, 1, 0, error, errorDetail, true, std::nullopt);
}

void Standin_Reconnect(uint64_t client) {
    Session s;
    ClientState* c = liveClient(s, client);
    if (!c) return;
    const uint64_t epoch = ++c->connectionEpoch;
    // The steps get delays 1 to 4: status 4 at 1, 1 at 2, 2 at 3 and 3 at 4. All carry the same
    // new epoch, so the next call that raises it makes whatever is left of them stale together.
    const int32_t steps[] = {4, 1, 2, 3};
    uint64_t delay = 1;
    for (int32_t status : steps) queueStatus(s, client, delay++, status, 0, 0, true, epoch);
}

void Standin_RestartDiscord(uint64_t client) {
    Session s;
    ClientState* c = liveClient(s, client);
    if (!c) return;
    const uint64_t epoch = ++c->connectionEpoch;
    // Queued before the drop's report, so the game's handler of that report
    // already finds the presence gone.
    s.queue(1, [client, epoch] {
        // Runs from the queue, long after the outer Session has ended, so it opens its own. For
        // the same reason it captures the serial and looks the client up again instead of keeping
        // the pointer c.
        Session in;
        const auto it = in.st.clients.find(client);
        // A raised epoch means a later status change, drop or reconnect has overtaken this
        // restart, and the presence then has to stay as it is.
        if (it == in.st.clients.end() || !it->second.alive || it->second.connectionEpoch != epoch) return;
        it->second.activity.reset();
        it->second.presenceAccepted.clear();
    });
    // Has the same delay as the event above, so it relies on events of equal delay running in the
    // order they were queued.
    queueStatus(s, client, 1, 0, 1, 0, true, epoch);
    const int32_t steps[] = {4, 1, 2, 3};
    // Begins after the drop's report at delay 1, so the four steps come at 2, 3, 4 and 5.
    uint64_t delay = 2;
    for (int32_t status : steps) queueStatus(s, client, delay++, status, 0, 0, true, epoch);
}

void Standin_DeliverStatus(uint64_t client, int32_t status, int32_t error, int32_t errorDetail) {
    Session s;
    if (!liveClient(s, client)) return;
    // Leaves the epoch alone, unlike Standin_SetStatus and Standin_DropConnection, so the steps of
    // a reconnect under way still count as current.
    queueStatus(s, client, 1, status, error, errorDetail, true, std::nullopt);
}

// ---- sign-in -------------------------------------------------------------------

void Standin_ScriptAuthorize(int32_t mode) {
    Session s;
    s.st.authorizeMode = mode;
}

size_t Standin_AuthorizeCount(void) {
    Session s;
    // Counts forgotten sign-ins too, so it can exceed the number that can still be read. The
    // newest one has index total - 1.
    return static_cast<size_t>(s.st.authorizeTotal);
}

size_t Standin_HeldAuthorizeCount(void) {
    Session s;
    return static_cast<size_t>(std::count_if(s.st.authRequests.begin(), s.st.authRequests.end(),
                                             [](const AuthRequest& r) { return r.held; }));
}

bool Standin_AuthorizeClientId(size_t i, uint64_t* clientId) {
    Session s;
    const AuthRequest* r = authRequest(s, i);
    // Written on failure as well, so the caller does not go on with an old value. The return value
    // tells a missing id from an id of 0.
    if (clientId) *clientId = r && r->clientId ? *r->clientId : 0;
    return r && r->clientId;
}

bool Standin_AuthorizeScopes(size_t i, char* buf, size_t cap, size_t* len) {
    Session s;
    const AuthRequest* r = authRequest(s, i);
    return optionalOut(r ? r->scopes : std::nullopt, buf, cap, len);
}

bool Standin_AuthorizeChallenge(size_t i, char* buf, size_t cap, size_t* len) {
    Session s;
    const AuthRequest* r = authRequest(s, i);
    return optionalOut(r ? r->challenge : std::nullopt, buf, cap, len);
}

bool Standin_AuthorizeChallengeKnown(size_t i) {
    Session s;
    const AuthRequest* r = authRequest(s, i);
    // True when a verifier is on record for exactly this challenge. count is used so that asking
    // adds no entry to the map.
    return r && r->challenge && s.st.verifierByChallenge.count(*r->challenge) > 0;
}

void Standin_ReleaseHeld(int32_t mode) {
    Session s;
    // Holding what is already held changes nothing, and going on would clear the held flags.
    if (mode == STANDIN_AUTH_HOLD) return;
    // i is a position in authRequests here, not the number since the reset that the
    // Standin_Authorize functions take.
    for (size_t i = 0; i < s.st.authRequests.size(); ++i) {
        if (!s.st.authRequests[i].held) continue;
        // Cleared as the answer is queued, so a second call skips this request and it is not
        // answered twice.
        s.st.authRequests[i].held = false;
        queueAuthorizeAnswer(s, i, mode);
    }
}

void Standin_SetRedirectUri(const char* bytes, size_t len) {
    Session s;
    s.st.redirectUri = bytesOf(bytes, len);
}

size_t Standin_IssuedVerifierCount(void) {
    Session s;
    return s.st.issuedVerifiers.size();
}

size_t Standin_IssuedVerifier(size_t i, char* buf, size_t cap) {
    Session s;
    return i < s.st.issuedVerifiers.size() ? copyOut(s.st.issuedVerifiers[i], buf, cap) : 0;
}

void Standin_ScriptExchange(int32_t verdict) {
    Session s;
    s.st.exchangeVerdict = verdict;
}

void Standin_ScriptRefresh(int32_t verdict) {
    Session s;
    s.st.refreshVerdict = verdict;
}

void Standin_ScriptUpdateToken(bool accept) {
    Session s;
    s.st.updateTokenAccept = accept;
}

void Standin_SetIssuedTokenType(int32_t tokenType) {
    Session s;
    s.st.issuedTokenType = tokenType;
}

size_t Standin_IssueSession(char* buf, size_t cap) {
    Session s;
    const auto session = issueSession(s, 0, kDefaultScopes);
    return copyOut(session.second, buf, cap);
}

void Standin_SetNextRefreshToken(const char* bytes, size_t len) {
    Session s;
    s.st.nextRefreshToken = bytesOf(bytes, len);
}

void Standin_ExpireSessions(void) {
    Session s;
    // Tokens are marked, not erased, so Standin_RefreshTokenState can still tell an expired one
    // (0) from one it has not seen (-1).
    for (auto& [token, info] : s.st.refreshTokens) info.current = false;
    for (KeptToken& t : s.st.earlierTokens) t.current = false;
    // Comes after both loops, so it works on the final state of both lists.
    sessionsChanged(s.st);
}

int32_t Standin_KeepStateIn(const char* path, size_t len) {
    Session s;
    return keepStateIn(s.st, path ? std::string_view(path, len) : std::string_view());
}

size_t Standin_IssuedTokenCount(void) {
    Session s;
    return s.st.issuedTokens.size();
}

size_t Standin_IssuedToken(size_t i, char* buf, size_t cap) {
    Session s;
    return i < s.st.issuedTokens.size() ? copyOut(s.st.issuedTokens[i], buf, cap) : 0;
}

int32_t Standin_RefreshTokenState(const char* bytes, size_t len) {
    Session s;
    // A null pointer must not reach the constructor with a length, so it becomes the empty token.
    const Bytes token(bytes == nullptr ? "" : bytes, bytes == nullptr ? 0 : len);
    const auto it = s.st.refreshTokens.find(token);
    if (it != s.st.refreshTokens.end()) return it->second.current ? 1 : 0;
    // Kept tokens from earlier are consulted just when the current map does not know the token, so
    // the map's answer wins if both have it.
    const KeptToken* earlier = earlierToken(s.st, token, true);
    if (!earlier) return -1;
    return earlier->current ? 1 : 0;
}

// ---- presence ------------------------------------------------------------------

void Standin_ScriptPresenceResult(int32_t resultType) {
    Session s;
    s.st.presenceResult = resultType;
}

void Standin_LimitPresenceRate(uint32_t updates, uint64_t windowMilliseconds) {
    Session s;
    // Both numbers change under one Session, so no update can be judged by a new count with an old
    // window.
    s.st.presenceRateUpdates = updates;
    s.st.presenceRateWindowMs = windowMilliseconds;
}

uint64_t Standin_PresenceRateLimited(void) {
    Session s;
    return s.st.presenceRateLimited;
}

void Standin_SetClock(int64_t milliseconds) {
    Session s;
    // Zero or more stops the clock at that time; a negative value lets it run again.
    const bool stop = milliseconds >= 0;
    // Clears the lists just on a switch between running and stopped clock. Moving a stopped clock
    // from 1000 to 1500 keeps them.
    if (stop != s.st.stoppedClockMs.has_value()) {
        for (auto& [serial, c] : s.st.clients) c.presenceAccepted.clear();
    }
    if (stop) s.st.stoppedClockMs = static_cast<uint64_t>(milliseconds);
    else s.st.stoppedClockMs.reset();
}

bool Standin_ActivityField(uint64_t client, const char* field, char* buf, size_t cap, size_t* len) {
    Session s;
    const ClientState* c = clientBySerial(s, client);
    std::optional<std::string> value;
    // No client, no activity and a null field all leave value empty, which ends as false with a
    // length of 0.
    if (c && c->activity && field) value = activityField(*c->activity, field);
    return optionalOut(value, buf, cap, len);
}

bool Standin_HasActivity(uint64_t client) {
    Session s;
    const ClientState* c = clientBySerial(s, client);
    return c && c->activity;
}

bool Standin_ActivityHas(uint64_t client, const char* part) {
    Session s;
    const ClientState* c = clientBySerial(s, client);
    if (!c || !c->activity || !part) return false;
    const std::string_view name = part;
    const ActivityData& a = *c->activity;
    if (name == "timestamps") return a.timestamps.has_value();
    if (name == "assets") return a.assets.has_value();
    if (name == "party") return a.party.has_value();
    if (name == "secrets") return a.secrets.has_value();
    return false;
}

// ---- relationships -------------------------------------------------------------

void Standin_ClearRelationships(void) {
    Session s;
    s.st.relationships.clear();
    // The next use must not see the old list. The old snapshot goes at once if no handle refers to
    // it, otherwise eraseHandle releases it with its last handle.
    s.retireSnapshot();
}

void Standin_AddRelationship(int32_t type, uint64_t id, bool hasUser, const char* name, size_t nameLen,
                             const char* avatar, size_t avatarLen, int32_t status) {
    Session s;
    s.st.relationships.push_back(
        Relationship{type, id, hasUser, bytesOf(name, nameLen), bytesOf(avatar, avatarLen), status});
    s.retireSnapshot();  // handed-out handles keep the old list
}

void Standin_LastAvatarArgs(int32_t* animatedType, int32_t* staticType) {
    Session s;
    if (animatedType) *animatedType = s.st.lastAvatarAnimated;
    if (staticType) *staticType = s.st.lastAvatarStatic;
}

// ---- invites, joins, logs ------------------------------------------------------

void Standin_ScriptInvite(int32_t verdict) {
    Session s;
    s.st.inviteVerdict = verdict;
}

void Standin_DeliverJoinSecret(uint64_t client, const char* bytes, size_t len) {
    Session s;
    queueJoin(s, client, bytesOf(bytes, len));
}

void Standin_EmitLog(uint64_t client, const char* bytes, size_t len, int32_t severity, bool unfiltered) {
    Session s;
    queueLog(s, client, bytesOf(bytes, len), severity, unfiltered);
}

// ---- call record ---------------------------------------------------------------

void Standin_RecordEverything(bool all) {
    Session s;
    s.st.recordEverything = all;
    // The flag is kept in State and again as a bit of the pump word, and both must agree. Atomic
    // or and and change just that bit, so a pump counted at the same moment is not lost.
    if (all)
        world().pump.fetch_or(World::kPumpRecorded, std::memory_order_acq_rel);
    else
        world().pump.fetch_and(~World::kPumpRecorded, std::memory_order_acq_rel);
}

size_t Standin_CallCount(void) {
    Session s;
    // Can be less than what is stored, because record compacts late. With a limit of 1000 the
    // vector grows to 2024 calls before it is cut, while at most 1000 are visible.
    return s.st.visibleCalls();
}

size_t Standin_CallName(size_t i, char* buf, size_t cap) {
    Session s;
    // i counts visible calls, so callAt has to turn it into a position in the vector, which may
    // still hold older ones.
    return i < s.st.visibleCalls() ? copyOut(s.st.calls[s.st.callAt(i)].name, buf, cap) : 0;
}

size_t Standin_CallArgCount(size_t i) {
    Session s;
    return i < s.st.visibleCalls() ? s.st.calls[s.st.callAt(i)].argCount : 0;
}

size_t Standin_CallArg(size_t i, size_t j, char* buf, size_t cap) {
    Session s;
    if (i >= s.st.visibleCalls()) return 0;
    const Call& call = s.st.calls[s.st.callAt(i)];
    if (j >= call.argCount) return 0;
    // A call's arguments lie side by side in callArgs: with firstArg 12, j = 2 reads element 14.
    // The text is made here, on reading, not when the call was recorded.
    return copyOut(renderArg(s.st, s.st.callArgs[call.firstArg + j]), buf, cap);
}

void Standin_ClearCalls(void) {
    Session s;
    // Capacity is kept: a test that clears between batches reuses it.
    s.st.calls.clear();
    // Has to go together with calls and callBytes: calls point into callArgs by index, and Bytes
    // arguments point into callBytes by offset.
    s.st.callArgs.clear();
    s.st.callBytes.clear();
    s.st.callsCompacted = 0;
}

void Standin_SetCallLimit(size_t limit) {
    Session s;
    // Must be set before compactCalls, which works out from it how many calls to keep.
    s.st.callLimit = limit;
    // Within the new bound at once; a lower limit also lets the memory go.
    s.st.compactCalls();
    // record lets calls grow to limit + max(limit, 1024), which this threshold covers, so memory
    // in normal use is not given back. With a limit of 100 the threshold is 2048 and a capacity of
    // 4096 is shrunk. The capacity of calls decides for all three containers.
    if (s.st.calls.capacity() > 2 * std::max<size_t>(limit, 1024)) {
        s.st.calls.shrink_to_fit();
        s.st.callArgs.shrink_to_fit();
        s.st.callBytes.shrink_to_fit();
    }
}

size_t Standin_CallLimit(void) {
    Session s;
    return s.st.callLimit;
}

uint64_t Standin_CallsDropped(void) {
    Session s;
    return s.st.callsDropped();
}

// ---- accounting ----------------------------------------------------------------

int64_t Standin_LiveHandles(const char* kind) {
    Session s;
    const auto k = kind ? kindFromName(kind) : std::nullopt;
    // -1 marks a null or unknown kind name, so a misspelled one is not mistaken for no live
    // handles.
    return k ? s.st.liveByKind[static_cast<size_t>(*k)] : -1;
}

int64_t Standin_OutstandingStrings(void) {
    Session s;
    return s.st.outstandingStrings;
}

int64_t Standin_OutstandingSpans(void) {
    Session s;
    return s.st.outstandingSpans;
}

int64_t Standin_BadFrees(void) {
    Session s;
    return s.st.badFrees;
}

int64_t Standin_BadUses(void) {
    Session s;
    return s.st.badUses;
}

int64_t Standin_UnfreedRegistrations(void) {
    Session s;
    return unfreedRegistrations(s.st);
}

size_t Standin_LeakReport(char* buf, size_t cap) {
    Session s;
    std::string report;
    for (size_t k = 0; k < kKindCount; ++k) {
        const auto kind = static_cast<Kind>(k);
        // Client handles are left out of the report; Standin_LiveHandles with "client" still
        // counts them.
        if (kind == Kind::Client || s.st.liveByKind[k] == 0) continue;
        report += "live " + std::string(kindName(kind)) + " handles: " + num(s.st.liveByKind[k]) + "\n";
    }
    if (s.st.outstandingStrings != 0) report += "strings not freed: " + num(s.st.outstandingStrings) + "\n";
    if (s.st.outstandingSpans != 0) report += "spans not freed: " + num(s.st.outstandingSpans) + "\n";
    if (s.st.badFrees != 0) report += "double or unknown frees/drops: " + num(s.st.badFrees) + "\n";
    if (s.st.badUses != 0) report += "calls on dropped or unknown handles: " + num(s.st.badUses) + "\n";
    // Decided before the context lines are added, so waiting registrations or queued events alone
    // produce no report. In that case buf is not written.
    if (report.empty()) return 0;
    // Context that is not a leak by itself but explains one.
    const int64_t unfreed = unfreedRegistrations(s.st);
    if (unfreed != 0) report += "(registrations awaiting their free function: " + num(unfreed) + ")\n";
    if (!s.st.queue.empty())
        report += "(events still queued: " + num(static_cast<uint64_t>(s.st.queue.size())) + ")\n";
    return copyOut(report, buf, cap);
}

}  // extern "C"
