// Java strings across the JNI boundary: read for the SDK, and the one way
// every Java string the module makes is made. The conversions themselves are
// the codec's (bridge/codec.h); this layer adds the JNI calls around them.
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
//   be altered: it follows the codec's machine-text rule, which keeps every
//   byte; the string read back through fromJavaString and restoreMachineText
//   gives the same bytes.
#pragma once

#include <jni.h>

#include <string>
#include <string_view>

#include "platform/jni_util.h"

namespace quorvel {

inline constexpr std::string_view kInvalidUnicode = "[invalid Unicode]";

enum class TextPolicy {
    Display, // not well-formed UTF-8: "[invalid Unicode]" as a whole
    Machine, // exact and reversible: ill-formed bytes become U+DC80..U+DCFF
};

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

} // namespace quorvel
