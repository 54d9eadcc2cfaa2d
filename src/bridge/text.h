// Text across the JNI boundary: Java strings read for the SDK, and the one
// way every Java string the module makes is made.
//
// Texts the module hands to Java are UTF-8 bytes. They reach Java through a
// strict UTF-8 to UTF-16 conversion and NewString, never through NewStringUTF
// with the bytes themselves: the VM's NewStringUTF reads modified UTF-8 and
// silently mangles four-byte sequences and invalid bytes. What becomes of text
// that is not well-formed UTF-8 depends on what the text is for:
//
// - Display text (status lines, invite outcomes, friend entries) is for the
//   player: it arrives whole or not at all, and the player sees the fixed
//   replacement text "[invalid Unicode]" instead.
// - Machine text (join secrets, refresh tokens) is for programs and must never
//   be altered: every well-formed sequence becomes its character (a zero byte
//   U+0000, a four-byte sequence a surrogate pair), and every byte that does
//   not begin a well-formed sequence becomes the one unit U+DC00 + the byte
//   (U+DC80..U+DCFF, a lone low surrogate, which well-formed UTF-8 never
//   yields). Nothing is dropped or replaced, so a non-empty text never gives
//   an empty or shortened string, and the rule is reversible: the string read
//   back through fromJavaString and restoreMachineText gives the same bytes.
#pragma once

#include <jni.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/jni_util.h"

namespace quorvel {

inline constexpr std::string_view kInvalidUnicode = "[invalid Unicode]";

enum class TextPolicy {
    Display, // not well-formed UTF-8: "[invalid Unicode]" as a whole
    Machine, // exact and reversible: ill-formed bytes become U+DC80..U+DCFF
};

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

// The same into a caller-owned sequence: it is cleared, sized once, and holds
// the whole conversion when the result is true.
bool utf8ToUtf16(std::string_view text, std::u16string& out);

// The machine-text conversion: like utf8ToUtf16, except that each byte that
// does not begin a well-formed sequence is written as U+DC00 + the byte. Never
// fails; `out` must have room for `size` units (still at most one unit per
// byte). Returns the number of units written.
size_t machineTextToUtf16(const char* text, size_t size, char16_t* out) noexcept;

// Undoes what a Java string made under TextPolicy::Machine went through on its
// way back in fromJavaString: C0 80 (the VM's U+0000) becomes the zero byte,
// and the three-byte form of U+DC80..U+DCFF (ED B2 80 to ED B3 BF) the single
// byte 80..FF. Everything else stays. Works in place (the text only shrinks)
// and zeroes the bytes it gives up, so that a secret leaves no copy behind.
void restoreMachineText(std::string& text) noexcept;

// Every Java string the module makes: a new local reference owned by the
// result. "" for an empty text; the text itself when it is well-formed UTF-8;
// otherwise what `policy` says. Null when env is null or the VM fails to make
// the string (its exception then stays pending for the Java caller).
jni::ScopedLocalRef<jstring> toJavaString(JNIEnv* env, std::string_view text, TextPolicy policy);

// The last step of toJavaString on its own, for a text already converted to
// UTF-16 (the friends list converts each entry in parts into one buffer).
jni::ScopedLocalRef<jstring> toJavaString(JNIEnv* env, std::u16string_view units);

// ---- From Java ----------------------------------------------------------------

// A Java string's text for the SDK: the VM's modified UTF-8, except that each
// well-formed surrogate pair (ED A0-AF xx ED B0-BF xx) becomes the one
// four-byte UTF-8 sequence of its character, because the SDK takes UTF-8 and
// six bytes of surrogates are not UTF-8. Everything else (C0 80 for U+0000, a
// lone surrogate's three bytes) passes unchanged. A null env or string, or a
// failed GetStringUTFChars, gives an empty text.
std::string fromJavaString(JNIEnv* env, jstring str);

// The same, telling a failed copy apart: false when the VM could not give
// the bytes of a non-null string. The VM then has an OutOfMemoryError
// pending, and the caller must make no further JNI call, change nothing and
// return its neutral result. A null env or string is no failure: `out`
// becomes empty. On true, `out` holds the text.
bool readJavaString(JNIEnv* env, jstring str, std::string& out);

// The rewrite of fromJavaString on its own, for bytes already read.
std::string joinSurrogatePairs(std::string_view modifiedUtf8);

} // namespace quorvel
