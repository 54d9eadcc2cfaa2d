#include "world.h"

#if !defined(_WIN32)
#include <sys/random.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>
#include <thread>

namespace standin {

namespace {
constexpr std::array<const char*, kKindCount> kKindNames = {
    "client", "result", "verifier", "challenge", "authArgs", "activity", "timestamps",
    "assets", "party",  "secrets",  "relationship", "user"};

size_t kindIndex(Kind kind) { return static_cast<size_t>(kind); }

void fillRandom(uint8_t* out, size_t len) {
    size_t done = 0;
#if !defined(_WIN32)
    while (done < len) {
        const ssize_t got = getrandom(out + done, len - done, 0);
        if (got <= 0) break;
        done += static_cast<size_t>(got);
    }
#endif
    if (done < len) {
        // getrandom can only fail on very old kernels; the device is as good.
        // (On Windows it is the only source: MinGW's reads the system's
        // generator through rand_s.)
        std::random_device device;
        for (; done < len; ++done) out[done] = static_cast<uint8_t>(device());
    }
}
}  // namespace

const char* kindName(Kind kind) { return kKindNames[kindIndex(kind)]; }

std::optional<Kind> kindFromName(std::string_view name) {
    for (size_t i = 0; i < kKindCount; ++i)
        if (name == kKindNames[i]) return static_cast<Kind>(i);
    return std::nullopt;
}

World& world() {
    // Leaked on purpose: a module's static destructors may still call in
    // while this library is being torn down.
    static World* instance = std::make_unique<World>().release();
    return *instance;
}

namespace {
// Standin_SetCallDelay's pause, before the lock is taken: a random length
// per call, from a generator of the calling thread's own.
std::mutex& pauseThen(std::mutex& mu) {
    const uint32_t max = world().maxDelayMicros.load(std::memory_order_relaxed);
    if (max != 0) {
        thread_local std::minstd_rand generator(std::random_device{}());
        const uint32_t micros = static_cast<uint32_t>(generator() % (max + 1u));
        if (micros != 0) std::this_thread::sleep_for(std::chrono::microseconds(micros));
    }
    return mu;
}
}  // namespace

Session::Session() : st(world().st), lock_(pauseThen(world().mu)) {}

Session::~Session() {
    lock_.unlock();
    for (auto& action : after_) action();
}

namespace {
// A handle's opaque value: the stamp in the upper bits, the slot index above
// four zero bits. Stamps come from a counter that is never reset, so a handle
// from before a reset or a reuse of its slot stays unknown.
constexpr unsigned kIndexShift = 4;
constexpr unsigned kIndexBits = 26;
constexpr uintptr_t kIndexMask = (uintptr_t{1} << kIndexBits) - 1;
constexpr unsigned kStampShift = kIndexShift + kIndexBits;
constexpr uint64_t kStampMask = (uint64_t{1} << (64 - kStampShift)) - 1;
}  // namespace

uintptr_t Session::newHandle(Kind kind, Payload payload) {
    const uintptr_t id = newHandle(kind, RelRef{});
    st.handles[(id >> kIndexShift) & kIndexMask].other = std::make_unique<Payload>(std::move(payload));
    return id;
}

uintptr_t Session::newHandle(Kind kind, RelRef rel) {
    World& w = world();
    uint32_t index;
    if (!st.freeSlots.empty()) {
        index = st.freeSlots.back();
        st.freeSlots.pop_back();
    } else {
        // 2^26 live handles at once would be a leak far beyond any test.
        if (st.handles.size() > kIndexMask) std::abort();
        index = static_cast<uint32_t>(st.handles.size());
        st.handles.emplace_back();
    }
    uint64_t stamp = w.nextStamp++ & kStampMask;
    if (stamp == 0) stamp = w.nextStamp++ & kStampMask;  // after 2^34 handles
    HandleObj& h = st.handles[index];
    h.stamp = stamp;
    h.kind = kind;
    h.serial = ++st.nextSerialByKind[kindIndex(kind)];
    h.rel = rel;
    if (rel.snapshot) ++rel.snapshot->handles;
    ++st.liveByKind[kindIndex(kind)];
    return (static_cast<uintptr_t>(stamp) << kStampShift) | (uintptr_t{index} << kIndexShift);
}

HandleObj* Session::find(const void* opaque, Kind kind) {
    const uintptr_t v = reinterpret_cast<uintptr_t>(opaque);
    const size_t index = (v >> kIndexShift) & kIndexMask;
    if ((v & ((uintptr_t{1} << kIndexShift) - 1)) != 0 || index >= st.handles.size()) return nullptr;
    HandleObj& h = st.handles[index];
    if (h.stamp == 0 || h.stamp != (v >> kStampShift) || h.kind != kind) return nullptr;
    return &h;
}

void Session::eraseHandle(const void* opaque) {
    const uintptr_t v = reinterpret_cast<uintptr_t>(opaque);
    const size_t index = (v >> kIndexShift) & kIndexMask;
    if ((v & ((uintptr_t{1} << kIndexShift) - 1)) != 0 || index >= st.handles.size()) return;
    HandleObj& h = st.handles[index];
    if (h.stamp == 0 || h.stamp != (v >> kStampShift)) return;
    --st.liveByKind[kindIndex(h.kind)];
    h.stamp = 0;
    if (h.rel.snapshot && --h.rel.snapshot->handles == 0 && h.rel.snapshot != st.relationshipSnapshot)
        releaseSnapshot(h.rel.snapshot);
    h.rel = RelRef{};
    h.other.reset();
    st.freeSlots.push_back(static_cast<uint32_t>(index));
}

void Session::retireSnapshot() {
    Snapshot* old = st.relationshipSnapshot;
    st.relationshipSnapshot = nullptr;
    if (old && old->handles == 0) releaseSnapshot(old);
}

void Session::releaseSnapshot(Snapshot* snapshot) {
    auto& all = st.snapshots;
    const auto it = std::find_if(all.begin(), all.end(), [snapshot](const auto& p) { return p.get() == snapshot; });
    if (it != all.end()) all.erase(it);
}

ClientState* Session::client(const Discord_Client* handle) {
    auto* ref = payload<ClientRef>(handle, Kind::Client);
    if (!ref) return nullptr;
    const auto it = st.clients.find(ref->serial);
    return it == st.clients.end() ? nullptr : &it->second;
}

Arg Session::render(const void* opaque, Kind kind) {
    HandleObj* obj = find(opaque, kind);
    if (!obj) return argText("invalid");
    Arg a;
    if (const auto* ref = obj->get<ClientRef>()) {
        a.tag = Arg::Client;
        a.value = ref->serial;
    } else {
        a.tag = Arg::Handle;
        a.kind = kind;
        a.value = obj->serial;
    }
    return a;
}

std::string renderArg(const State& st, const Arg& arg) {
    switch (arg.tag) {
        case Arg::Text:
            return arg.value != 0 ? reinterpret_cast<const char*>(arg.value) : "";
        case Arg::Unsigned:
            return num(arg.value);
        case Arg::Signed:
            return num(static_cast<int64_t>(arg.value));
        case Arg::Handle:
            return std::string(kindName(arg.kind)) + "#" + num(arg.value);
        case Arg::Client:
            return "client#" + num(arg.value);
        case Arg::Bytes:
            return st.callBytes.substr(arg.value, arg.len);
    }
    return std::string();
}

Discord_String Session::handOut(std::string_view bytes) {
    // Always a distinct non-null buffer, also for empty strings, so a receiver
    // that skips freeing an empty string shows up as a leak.
    auto* buffer = new uint8_t[bytes.size() + 1];
    if (!bytes.empty()) std::memcpy(buffer, bytes.data(), bytes.size());
    buffer[bytes.size()] = 0;
    st.allocations.insert(buffer, Allocations::String);
    ++st.outstandingStrings;
    return Discord_String{buffer, bytes.size()};
}

Discord_RelationshipHandle* Session::handOutSpan(size_t count) {
    auto* out = new Discord_RelationshipHandle[std::max<size_t>(count, 1)]();
    st.allocations.insert(out, Allocations::Span);
    ++st.outstandingSpans;
    return out;
}

void Session::freeAllocation(void* ptr) {
    switch (st.allocations.erase(ptr)) {
        case Allocations::None:
            ++st.badFrees;
            break;
        case Allocations::String:
            --st.outstandingStrings;
            break;
        case Allocations::Span:
            --st.outstandingSpans;
            break;
    }
}

// ---- Allocations: linear probing with backward-shift deletion (no tombstones)

Allocations::~Allocations() {
    for (const Entry& e : entries_)
        if (e.key != 0) release(e);
}

void Allocations::release(const Entry& e) {
    if (e.type == Span)
        delete[] reinterpret_cast<Discord_RelationshipHandle*>(e.key);
    else
        delete[] reinterpret_cast<uint8_t*>(e.key);
}

size_t Allocations::home(uintptr_t key) const {
    // Fibonacci hashing of the address without its always-zero low bits.
    return static_cast<size_t>(((key >> 4) * 0x9E3779B97F4A7C15ull) >> shift_);
}

void Allocations::grow() {
    std::vector<Entry> old;
    old.swap(entries_);
    const size_t capacity = old.empty() ? 64 : old.size() * 2;
    entries_.assign(capacity, Entry{});
    shift_ = 64;
    for (size_t c = capacity; c > 1; c >>= 1) --shift_;
    const size_t mask = capacity - 1;
    for (const Entry& e : old) {
        if (e.key == 0) continue;
        size_t i = home(e.key);
        while (entries_[i].key != 0) i = (i + 1) & mask;
        entries_[i] = e;
    }
}

void Allocations::insert(const void* ptr, Type type) {
    if ((used_ + 1) * 2 > entries_.size()) grow();
    const size_t mask = entries_.size() - 1;
    const auto key = reinterpret_cast<uintptr_t>(ptr);
    size_t i = home(key);
    while (entries_[i].key != 0) i = (i + 1) & mask;
    entries_[i] = Entry{key, type};
    ++used_;
}

Allocations::Type Allocations::find(const void* ptr) const {
    const auto key = reinterpret_cast<uintptr_t>(ptr);
    if (entries_.empty() || key == 0) return None;
    const size_t mask = entries_.size() - 1;
    for (size_t i = home(key);; i = (i + 1) & mask) {
        if (entries_[i].key == key) return entries_[i].type;
        if (entries_[i].key == 0) return None;
    }
}

Allocations::Type Allocations::erase(const void* ptr) {
    const auto key = reinterpret_cast<uintptr_t>(ptr);
    if (entries_.empty() || key == 0) return None;
    const size_t mask = entries_.size() - 1;
    size_t i = home(key);
    while (entries_[i].key != key) {
        if (entries_[i].key == 0) return None;
        i = (i + 1) & mask;
    }
    const Entry gone = entries_[i];
    // Pull later entries of the same probe run back into the hole, so every
    // entry stays reachable from its home slot without tombstones.
    for (size_t j = (i + 1) & mask; entries_[j].key != 0; j = (j + 1) & mask) {
        const size_t k = home(entries_[j].key);
        const bool movable = i <= j ? (k <= i || k > j) : (k <= i && k > j);
        if (movable) {
            entries_[i] = entries_[j];
            i = j;
        }
    }
    entries_[i] = Entry{};
    --used_;
    release(gone);
    return gone.type;
}

RegPtr Session::newRegistration(uint64_t client, bool persistent, Discord_FreeFn freeFn, void* userData) {
    auto reg = std::make_shared<Registration>();
    reg->freeFn = freeFn;
    reg->userData = userData;
    reg->id = world().nextRegId++;
    st.unfreed.emplace(reg->id, std::make_pair(client, persistent));
    return reg;
}

void Session::release(const RegPtr& reg) {
    if (!reg || reg->released) return;
    reg->released = true;
    if (reg->inflight == 0) endInvocation(reg);
}

void Session::endInvocation(const RegPtr& reg) {
    if (reg->inflight > 0) --reg->inflight;
    if (!reg->released || reg->inflight > 0 || reg->freed) return;
    reg->freed = true;
    st.unfreed.erase(reg->id);
    if (reg->freeFn) {
        defer([reg] { reg->freeFn(reg->userData); });
    }
}

void Session::releaseClientRegistrations(ClientState& client) {
    if (client.statusCb) release(client.statusCb->reg);
    if (client.joinCb) release(client.joinCb->reg);
    for (auto& log : client.logCbs) release(log.cb.reg);
    client.statusCb.reset();
    client.joinCb.reset();
    client.logCbs.clear();
}

void Session::queue(uint64_t delay, std::function<void()> run, RegPtr oneShot) {
    // The count comes with setting the flag, atomically: a lock-free pump
    // counted before this is included, one after it sees the flag.
    const uint64_t word = world().pump.fetch_or(World::kPumpQueued, std::memory_order_acq_rel);
    const uint64_t now = word / World::kPumpOne;
    st.queue.push_back(Event{now + std::max<uint64_t>(delay, 1), std::move(run), std::move(oneShot)});
}

void Session::record(const char* name, const Arg* args, size_t count) {
    if (st.callLimit == 0) {
        ++st.callsCompacted;
        return;
    }
    if (st.calls.size() >= st.callLimit && st.calls.size() - st.callLimit >= std::max<size_t>(st.callLimit, 1024)) {
        st.compactCalls();
    }
    st.calls.push_back(Call{name, static_cast<uint32_t>(st.callArgs.size()), static_cast<uint32_t>(count)});
    for (size_t i = 0; i < count; ++i) {
        Arg a = args[i];
        if (a.tag == Arg::Bytes) {
            // Copied now: the caller's bytes are gone once the call returns.
            const auto* bytes = reinterpret_cast<const char*>(a.value);
            a.value = st.callBytes.size();
            if (a.len != 0) st.callBytes.append(bytes, a.len);
        }
        st.callArgs.push_back(a);
    }
}

void State::compactCalls() {
    // Keeps the newest callLimit calls, their arguments and their bytes, and
    // renumbers what points into the vectors. Capacity is kept: the next
    // round of recording fills it again.
    const size_t drop = calls.size() - visibleCalls();
    if (drop == 0) return;
    if (drop == calls.size()) {
        calls.clear();
        callArgs.clear();
        callBytes.clear();
        callsCompacted += drop;
        return;
    }
    const size_t firstArg = calls[drop].firstArg;
    size_t firstByte = callBytes.size();
    for (size_t a = firstArg; a < callArgs.size(); ++a) {
        if (callArgs[a].tag == Arg::Bytes) {
            firstByte = static_cast<size_t>(callArgs[a].value);
            break;
        }
    }
    calls.erase(calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(drop));
    for (Call& c : calls)
        c.firstArg -= static_cast<uint32_t>(firstArg);
    callArgs.erase(callArgs.begin(), callArgs.begin() + static_cast<std::ptrdiff_t>(firstArg));
    for (Arg& a : callArgs)
        if (a.tag == Arg::Bytes) a.value -= firstByte;
    callBytes.erase(0, firstByte);
    callsCompacted += drop;
}

void State::trimHistory() {
    if (issuedTokens.size() >= 2 * STANDIN_HISTORY_LIMIT) {
        const size_t drop = issuedTokens.size() - STANDIN_HISTORY_LIMIT;
        for (size_t i = 0; i < drop; ++i) {
            accessTokens.erase(issuedTokens[i]);
            refreshTokens.erase(issuedTokens[i]);
        }
        trimOldest(issuedTokens, STANDIN_HISTORY_LIMIT);
    }
    if (issuedVerifiers.size() >= 2 * STANDIN_HISTORY_LIMIT) {
        const size_t drop = issuedVerifiers.size() - STANDIN_HISTORY_LIMIT;
        std::unordered_set<Bytes> gone(issuedVerifiers.begin(),
                                       issuedVerifiers.begin() + static_cast<std::ptrdiff_t>(drop));
        std::erase_if(verifierByChallenge, [&gone](const auto& kv) { return gone.count(kv.second) > 0; });
        trimOldest(issuedVerifiers, STANDIN_HISTORY_LIMIT);
    }
    // A held request waits for Standin_ReleaseHeld: nothing from it on goes.
    if (authRequests.size() >= 2 * STANDIN_HISTORY_LIMIT) {
        size_t firstHeld = 0;
        while (firstHeld < authRequests.size() && !authRequests[firstHeld].held)
            ++firstHeld;
        trimOldest(authRequests, STANDIN_HISTORY_LIMIT, firstHeld);
    }
    if (clients.size() < 2 * STANDIN_DEAD_CLIENT_LIMIT) return;
    size_t dead = 0;
    for (const auto& [serial, c] : clients)
        dead += c.alive ? 0 : 1;
    if (dead >= 2 * STANDIN_DEAD_CLIENT_LIMIT) {
        // Oldest first: the map is ordered by serial. Their registrations
        // were released when they were dropped.
        for (auto it = clients.begin(); it != clients.end() && dead > STANDIN_DEAD_CLIENT_LIMIT;) {
            if (it->second.alive) {
                ++it;
            } else {
                it = clients.erase(it);
                --dead;
            }
        }
    }
}

Discord_ClientResult Session::newResult(bool ok, int32_t type) {
    Discord_ClientResult result{};
    result.opaque = reinterpret_cast<void*>(newHandle(Kind::Result, ResultData{ok, ok ? 0 : type}));
    return result;
}

std::string num(uint64_t v) { return std::to_string(v); }
std::string num(int64_t v) { return std::to_string(v); }

Bytes base64url(const uint8_t* data, size_t len) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    Bytes out;
    out.reserve((len * 4 + 2) / 3);
    for (size_t i = 0; i < len; i += 3) {
        uint32_t chunk = uint32_t{data[i]} << 16;
        if (i + 1 < len) chunk |= uint32_t{data[i + 1]} << 8;
        if (i + 2 < len) chunk |= uint32_t{data[i + 2]};
        const size_t chars = std::min<size_t>(len - i, 3) + 1;
        for (size_t c = 0; c < chars; ++c) out.push_back(kAlphabet[(chunk >> (18 - 6 * c)) & 0x3F]);
    }
    return out;
}

Bytes randomToken(size_t rawBytes) {
    std::vector<uint8_t> raw(rawBytes);
    fillRandom(raw.data(), raw.size());
    return base64url(raw.data(), raw.size());
}

size_t copyOut(std::string_view text, char* buf, size_t cap) {
    if (buf && cap > 0) std::memcpy(buf, text.data(), std::min(cap, text.size()));
    return text.size();
}

}  // namespace standin
