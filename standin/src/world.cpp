#include "world.h"

#include <sys/random.h>

#include <algorithm>
#include <cstring>
#include <random>

namespace standin {

namespace {
constexpr std::array<const char*, kKindCount> kKindNames = {
    "client", "result", "verifier", "challenge", "authArgs", "activity", "timestamps",
    "assets", "party",  "secrets",  "relationship", "user"};

size_t kindIndex(Kind kind) { return static_cast<size_t>(kind); }

bool excludedByDefault(std::string_view name) {
    constexpr std::string_view drop = "_Drop";
    return name == "Discord_Free" || name == "Discord_RunCallbacks" ||
           (name.size() >= drop.size() && name.substr(name.size() - drop.size()) == drop);
}

void fillRandom(uint8_t* out, size_t len) {
    size_t done = 0;
    while (done < len) {
        const ssize_t got = getrandom(out + done, len - done, 0);
        if (got <= 0) break;
        done += static_cast<size_t>(got);
    }
    if (done < len) {
        // getrandom can only fail on very old kernels; the device is as good.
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

Session::Session() : st(world().st), lock_(world().mu) {}

Session::~Session() {
    lock_.unlock();
    for (auto& action : after_) action();
}

uintptr_t Session::newHandle(Kind kind, Payload payload) {
    World& w = world();
    const uintptr_t id = w.nextHandleId;
    w.nextHandleId += 0x10;
    const uint64_t serial = ++st.nextSerialByKind[kindIndex(kind)];
    st.handles.emplace(id, HandleObj{kind, serial, std::move(payload)});
    ++st.liveByKind[kindIndex(kind)];
    return id;
}

HandleObj* Session::find(const void* opaque, Kind kind) {
    const auto it = st.handles.find(reinterpret_cast<uintptr_t>(opaque));
    if (it == st.handles.end() || it->second.kind != kind) return nullptr;
    return &it->second;
}

void Session::eraseHandle(const void* opaque) {
    const auto it = st.handles.find(reinterpret_cast<uintptr_t>(opaque));
    if (it == st.handles.end()) return;
    --st.liveByKind[kindIndex(it->second.kind)];
    st.handles.erase(it);
}

ClientState* Session::client(const Discord_Client* handle) {
    auto* ref = payload<ClientRef>(handle, Kind::Client);
    if (!ref) return nullptr;
    const auto it = st.clients.find(ref->serial);
    return it == st.clients.end() ? nullptr : &it->second;
}

std::string Session::render(const void* opaque, Kind kind) {
    HandleObj* obj = find(opaque, kind);
    if (!obj) return "invalid";
    if (const auto* ref = std::get_if<ClientRef>(&obj->payload)) return "client#" + num(ref->serial);
    return std::string(kindName(kind)) + "#" + num(obj->serial);
}

Discord_String Session::handOut(std::string_view bytes) {
    // Always a distinct non-null buffer, also for empty strings, so a receiver
    // that skips freeing an empty string shows up as a leak.
    auto buffer = std::make_unique<uint8_t[]>(bytes.size() + 1);
    if (!bytes.empty()) std::memcpy(buffer.get(), bytes.data(), bytes.size());
    Discord_String out{buffer.get(), bytes.size()};
    // The key is taken before the buffer moves: argument evaluation order is
    // unspecified, so emplace(buffer.get(), {std::move(buffer)}) may key on null.
    void* const key = out.ptr;
    st.allocations.emplace(key, Allocation{std::move(buffer), nullptr});
    ++st.outstandingStrings;
    return out;
}

Discord_RelationshipHandle* Session::handOutSpan(size_t count) {
    auto array = std::make_unique<Discord_RelationshipHandle[]>(std::max<size_t>(count, 1));
    Discord_RelationshipHandle* out = array.get();
    st.allocations.emplace(out, Allocation{nullptr, std::move(array)});
    ++st.outstandingSpans;
    return out;
}

void Session::freeAllocation(void* ptr) {
    const auto it = st.allocations.find(ptr);
    if (it == st.allocations.end()) {
        ++st.badFrees;
        return;
    }
    if (it->second.span != nullptr)
        --st.outstandingSpans;
    else
        --st.outstandingStrings;
    st.allocations.erase(it);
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
    st.queue.push_back(Event{st.pumpCount + std::max<uint64_t>(delay, 1), std::move(run), std::move(oneShot)});
}

void Session::record(const char* name, std::vector<std::string> args) {
    if (!st.recordEverything && excludedByDefault(name)) return;
    st.calls.push_back(Call{name, std::move(args)});
}

Discord_ClientResult Session::newResult(bool ok, int32_t type) {
    Discord_ClientResult result{};
    result.opaque = reinterpret_cast<void*>(newHandle(Kind::Result, ResultData{ok, ok ? 0 : type}));
    return result;
}

std::string num(uint64_t v) { return std::to_string(v); }
std::string num(int64_t v) { return std::to_string(v); }
std::string fnArg(bool present) { return present ? "callback" : "null"; }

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
