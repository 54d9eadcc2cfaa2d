// Wiping secrets out of memory the module is done with.
//
// A plain memset before the memory is freed or goes out of scope is a dead
// store that the optimiser may remove; these go through a zeroing it may
// not remove: on Linux a memset followed by a compiler barrier that reads the
// memory (explicit_bzero's own technique; the function itself is newer than
// the oldest glibc the module supports), SecureZeroMemory on Windows,
// memset_s on macOS. tests/unit/check_wipe.sh looks for it in the built
// library.
#pragma once

#include <cstddef>
#include <string>

namespace quorvel {

// Overwrites `size` bytes at `data` with zeros. Null or 0 does nothing.
void secureWipe(void* data, std::size_t size) noexcept;

// Overwrites the text's bytes (its size, not its capacity) with zeros, for
// copies of secrets that are about to be released. The size is unchanged.
void secureWipe(std::string& secret) noexcept;

} // namespace quorvel
