// The handle table (ids looked up by slot and stamp, never dereferenced),
// the relationship snapshots behind relationship and user handles, and the
// buffers handed out to the caller.
#include "world.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace standin {

namespace {
constexpr std::array<const char*, kKindCount> kKindNames = {
    "client", "result", "verifier", "challenge", "authArgs", "activity", "timestamps",
    "assets", "party",  "secrets",  "relationship", "user"};

size_t kindIndex(Kind kind) { return static_cast<size_t>(kind); }
}  // namespace

const char* kindName(Kind kind) { return kKindNames[kindIndex(kind)]; }

std::optional<Kind> kindFromName(std::string_view name) {
    for (size_t i = 0; i < kKindCount; ++i)
        if (name == kKindNames[i]) return static_cast<Kind>(i);
    return std::nullopt;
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
}  // namespace standin
