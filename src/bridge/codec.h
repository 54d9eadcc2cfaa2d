// The module's text codec: UTF-8 to UTF-16 for texts going to Java, UTF-16 to
// UTF-8 for texts coming from Java. Pure functions over bytes and code units
// in buffers the caller sizes: no JNI, no lock, no allocation. The JNI string
// layer over it is bridge/text.h, which also says which texts take which rule.
//
// The machine-text rule: a machine text (a join secret, a refresh token) is
// for programs and must never be altered on its way to Java. Every
// well-formed UTF-8 sequence becomes its character (a zero byte U+0000, a
// four-byte sequence a surrogate pair), and every byte that does not begin a
// well-formed sequence becomes the one unit U+DC00 + the byte (U+DC80..U+DCFF,
// a lone low surrogate, which well-formed UTF-8 never yields). Nothing is
// dropped or replaced, so a non-empty text never gives an empty or shortened
// string. The rule is reversible: utf16ToMachineText turns such a string back
// into the very bytes, so a machine text the game hands back reaches the SDK
// as the SDK gave it.
#pragma once

#include <cstddef>

namespace quorvel {

// Converts well-formed UTF-8 (exactly the byte sequences of the Unicode
// Standard's table of well-formed UTF-8, the same set as RFC 3629; U+0000 is
// accepted) into UTF-16. `out` must have room for `size` units: UTF-16 never
// needs more units than UTF-8 has bytes. Returns the number of units
// converted, or kUtf8Invalid at the first ill-formed or truncated sequence.
// Any of the first `size` units of `out` may be written; only the units
// reported hold the conversion.
inline constexpr size_t kUtf8Invalid = static_cast<size_t>(-1);
size_t utf8ToUtf16(const char* text, size_t size, char16_t* out) noexcept;

// The same, with every TAB, LF and CR written as a space (U+0020), in the one
// pass: the fields of a friend entry must not split it.
size_t utf8ToUtf16Blanking(const char* text, size_t size, char16_t* out) noexcept;

// The machine-text conversion: like utf8ToUtf16, except that each byte that
// does not begin a well-formed sequence is written as U+DC00 + the byte. Never
// fails; `out` must have room for `size` units (still at most one unit per
// byte). Returns the number of units written.
size_t machineTextToUtf16(const char* text, size_t size, char16_t* out) noexcept;

// ---- From UTF-16 ----------------------------------------------------------------

// Converts UTF-16 into well-formed UTF-8: each surrogate pair becomes the
// four-byte sequence of its character, U+0000 the zero byte, and each lone
// surrogate U+FFFD (EF BF BD), which is what the Unicode Standard has a
// converter write for a unit that has no UTF-8 form. `out` must have room for
// 3 * `count` bytes (no unit gives more than three, a pair four for two).
// Returns the number of bytes written.
size_t utf16ToUtf8(const char16_t* units, size_t count, char* out) noexcept;

// The inverse of machineTextToUtf16: like utf16ToUtf8, except that a lone
// U+DC80..U+DCFF becomes the one byte 80..FF it stands for. So every text
// that machineTextToUtf16 made gives back its very bytes (its only lone
// surrogates are those escapes). Same room and result as utf16ToUtf8.
size_t utf16ToMachineText(const char16_t* units, size_t count, char* out) noexcept;

} // namespace quorvel
