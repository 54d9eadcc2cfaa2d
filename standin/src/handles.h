// The objects behind the SDK's handles and the buffers handed out: the kinds,
// their data, the handle table's slot and the table of allocations. All of it
// lives in the world's State and is guarded by World::mu (see world.h).
#ifndef STANDIN_HANDLES_H
#define STANDIN_HANDLES_H

#include "discord_sdk.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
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

}  // namespace standin

#endif
