// The call record's entries: which function was called, with its arguments
// in the form they came in. Stored in the world's State, guarded by World::mu.
#ifndef STANDIN_CALLS_H
#define STANDIN_CALLS_H

#include "handles.h"

#include <cstdint>
#include <string_view>

namespace standin {

// One argument of a recorded call, kept in the form it came in and rendered
// as text only when a test reads it (renderArg), so recording costs no
// formatting and, but for string arguments, no copying.
struct Arg {
    enum Tag : uint8_t { Text, Unsigned, Signed, Handle, Client, Bytes };
    Tag tag = Text;
    Kind kind = Kind::Client;  // Handle
    uint32_t len = 0;          // Bytes
    // Text: the address of a literal. Unsigned, Signed: the number. Handle,
    // Client: the serial. Bytes: the address of the caller's bytes, and once
    // recorded their offset in State::callBytes.
    uint64_t value = 0;
};
inline Arg argText(const char* literal) {
    return Arg{Arg::Text, Kind::Client, 0, reinterpret_cast<uintptr_t>(literal)};
}
inline Arg argNum(uint64_t v) { return Arg{Arg::Unsigned, Kind::Client, 0, v}; }
inline Arg argNum(int64_t v) { return Arg{Arg::Signed, Kind::Client, 0, static_cast<uint64_t>(v)}; }
inline Arg argNum(int32_t v) { return argNum(static_cast<int64_t>(v)); }
inline Arg argBytes(std::string_view bytes) {
    return Arg{Arg::Bytes, Kind::Client, static_cast<uint32_t>(bytes.size()), reinterpret_cast<uintptr_t>(bytes.data())};
}
inline Arg argFn(bool present) { return argText(present ? "callback" : "null"); }

struct Call {
    const char* name;  // always a literal
    uint32_t firstArg;
    uint32_t argCount;
};

}  // namespace standin

#endif
