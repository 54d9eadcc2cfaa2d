// A small SHA-256, used to derive authorization code challenges from
// verifiers the way a real authorization server expects (S256).
#ifndef STANDIN_SHA256_H
#define STANDIN_SHA256_H

#include <array>
#include <cstdint>
#include <string_view>

namespace standin {

std::array<uint8_t, 32> sha256(std::string_view data);

}  // namespace standin

#endif
