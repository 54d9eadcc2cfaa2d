// Friends, invites and joins: the pure rules, apart from the JNI methods, so
// that tests and fuzzers can reach them directly, and the handler that
// nativeInit registers on every client for joins.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/session.h"

namespace quorvel {

// At most this many friend entries are built and returned.
inline constexpr size_t kMaxFriends = 2000;

// Room in UTF-16 units that renderFriendEntry needs for texts of these byte
// lengths.
size_t friendEntryCapacity(size_t nameBytes, size_t avatarBytes) noexcept;

// One friend entry as UTF-16 into `out` (room for friendEntryCapacity units):
// id TAB display name TAB status TAB avatar address, with the id in unsigned
// and the status in signed decimal, and every TAB, LF and CR of the two texts
// replaced by a space (nothing else changes), so that every entry splits into
// exactly four fields. When either text is not well-formed UTF-8 the entry is
// "[invalid Unicode]" as a whole. Returns the number of units written.
size_t renderFriendEntry(uint64_t id, std::string_view displayName, int32_t status, std::string_view avatarUrl,
                         char16_t* out) noexcept;

// The most digits of a user id's decimal text (2^64-1 has twenty).
inline constexpr size_t kMaxIdDigits = 20;

// A Discord user id from its decimal text: 1 to kMaxIdDigits ASCII digits
// (leading zeros allowed; no sign, space or other byte), at most 2^64-1, and
// not 0.
std::optional<uint64_t> parseUserId(std::string_view text) noexcept;

// The message sent with every activity invite.
inline constexpr std::string_view kInviteMessage = "Join my Quorvel Civ galaxy!";
inline constexpr std::string_view kInviteSent = "Discord sent the activity invite";
inline constexpr std::string_view kInviteRejected =
    "Discord rejected the invite; check friendship and game joinability";

// A join secret chosen in Discord by the player of `session`'s client: copied
// into the queue for the host unless empty, and only while the join queue
// still belongs to that session. Runs only inside the callback pump, on the
// pumping thread, and never takes clientMutex. Out of memory, the secret is
// dropped (std::bad_alloc) and the queue is as it was.
void onActivityJoin(SessionNumber session, std::string_view joinSecret);

} // namespace quorvel
