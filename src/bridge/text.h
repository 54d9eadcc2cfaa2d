// Display text from the module to Java.
//
// Texts for the player (status lines, invite outcomes, friend entries) are
// UTF-8 bytes. They reach Java through a strict UTF-8 to UTF-16 conversion and
// NewString, never through NewStringUTF: the VM's NewStringUTF reads modified
// UTF-8 and silently mangles four-byte sequences and invalid bytes. Text that
// is not well-formed UTF-8 is never handed to the VM; the player sees the
// fixed replacement text instead.
#pragma once

#include <jni.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvel {

inline constexpr std::string_view kInvalidUnicode = "[invalid Unicode]";

// Converts well-formed UTF-8 (exactly the byte sequences of the Unicode
// Standard's table of well-formed UTF-8, the same set as RFC 3629; U+0000 is
// accepted) into UTF-16. `out` must have room for `size` units: UTF-16 never
// needs more units than UTF-8 has bytes. Returns the number of units written,
// or kUtf8Invalid at the first ill-formed or truncated sequence, in which case
// `out` holds an unspecified prefix.
inline constexpr size_t kUtf8Invalid = static_cast<size_t>(-1);
size_t utf8ToUtf16(const char* text, size_t size, char16_t* out) noexcept;

// The same into a caller-owned sequence: it is cleared, sized once, and holds
// the whole conversion when the result is true.
bool utf8ToUtf16(std::string_view text, std::u16string& out);

// A new local reference to a Java string holding the text: "" for an empty
// text, the text itself when it is well-formed UTF-8, "[invalid Unicode]"
// otherwise. Null when the VM fails to make the string (its exception stays
// pending) or env is null.
jstring toJavaString(JNIEnv* env, std::string_view text);

} // namespace quorvel
