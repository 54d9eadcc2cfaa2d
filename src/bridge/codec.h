// The module's text codec: UTF-8 to UTF-16 for texts going to Java, and the
// rewrites of the VM's modified UTF-8 for texts coming from Java. Pure
// functions over bytes and code units: no JNI, no lock, no allocation except
// where a result is a std::string. The JNI string layer over it is
// bridge/text.h, which also says which texts take which rule.
//
// The machine-text rule: a machine text (a join secret, a refresh token) is
// for programs and must never be altered on its way to Java. Every
// well-formed UTF-8 sequence becomes its character (a zero byte U+0000, a
// four-byte sequence a surrogate pair), and every byte that does not begin a
// well-formed sequence becomes the one unit U+DC00 + the byte (U+DC80..U+DCFF,
// a lone low surrogate, which well-formed UTF-8 never yields). Nothing is
// dropped or replaced, so a non-empty text never gives an empty or shortened
// string, and the rule is reversible (restoreMachineText).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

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

// Undoes what a Java string made by the machine-text rule went through on its
// way back through the VM's modified UTF-8: C0 80 (the VM's U+0000) becomes
// the zero byte, and the three-byte form of U+DC80..U+DCFF (ED B2 80 to
// ED B3 BF) the single byte 80..FF. Everything else stays. Works in place (the
// text only shrinks) and zeroes the bytes it gives up, so that a secret leaves
// no copy behind.
void restoreMachineText(std::string& text) noexcept;

// Modified UTF-8 with each well-formed surrogate pair (ED A0-AF xx ED B0-BF xx)
// rewritten as the one four-byte UTF-8 sequence of its character; everything
// else (C0 80 for U+0000, a lone surrogate's three bytes) stays.
std::string joinSurrogatePairs(std::string_view modifiedUtf8);

} // namespace quorvel
