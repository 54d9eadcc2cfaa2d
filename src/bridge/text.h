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
//   byte, and a string the module made so, read back with TextPolicy::Machine,
//   gives the same bytes.
//
// Texts from Java are read as the UTF-16 they are (GetStringLength and
// GetStringRegion) and converted by the codec into well-formed UTF-8 for the
// SDK, never taken as the VM's modified UTF-8, which writes U+0000 as C0 80
// and a surrogate as three bytes of its own, neither of them UTF-8.
#pragma once

#include <jni.h>

#include <string>
#include <string_view>

#include "platform/jni_util.h"

namespace quorvel {

inline constexpr std::string_view kInvalidUnicode = "[invalid Unicode]";

enum class TextPolicy {
    // To Java, text that is not well-formed UTF-8 becomes "[invalid Unicode]"
    // as a whole; from Java, a lone surrogate becomes U+FFFD.
    Display,
    // Exact and reversible: to Java, ill-formed bytes become U+DC80..U+DCFF;
    // from Java, a lone U+DC80..U+DCFF becomes its byte again (any other lone
    // surrogate U+FFFD, as for display text).
    Machine,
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

// A Java string's text for the SDK: well-formed UTF-8, by `policy`. A null
// env or string gives an empty text. Reading a string cannot fail in the VM;
// a long one needs room, and running out of it throws std::bad_alloc (the
// caller's guard turns it into its neutral result). A machine text's copies
// other than the result are wiped, also on that exception.
std::string fromJavaString(JNIEnv* env, jstring str, TextPolicy policy);

} // namespace quorvel
