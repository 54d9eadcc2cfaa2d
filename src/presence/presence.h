// The rules of the activity nativeUpdatePresence hands to Discord, apart from
// the JNI method, so that they have a name outside it.
#pragma once

#include <cstddef>

namespace quorvel {

// Texts (details, state, the two image texts), the party id and the join
// secret shorter than this many UTF-8 bytes are left out of the activity;
// image keys need only be non-empty.
inline constexpr std::size_t kMinPresenceText = 2;

} // namespace quorvel
