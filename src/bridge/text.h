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

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "bridge/display_text.h"
#include "platform/jni_util.h"

namespace quorvel {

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
// UTF-16 (the friends list converts each entry in parts into one buffer, the
// status line is kept converted): "" for no units.
inline jni::ScopedLocalRef<jstring> toJavaString(JNIEnv* env, std::u16string_view units) {
    if (env == nullptr) return {env, nullptr};
    if (units.empty()) return {env, env->NewStringUTF("")};
    return {env, env->NewString(reinterpret_cast<const jchar*>(units.data()), static_cast<jsize>(units.size()))};
}

// A machine text converted to UTF-16 and held for the string the VM makes of
// it later: for a caller that converts under a lock and calls the VM only
// once the lock is released. Texts up to kStackUnits bytes convert into a
// buffer of the calling thread's own, off the stack (or, when another object
// on the thread holds that one, into this object itself): the VM reads the
// units as soon as the caller hands them over, and a copy in the stack frame
// right above the VM's own frames made every such string measurably slower
// to make (a join secret's about 10 ns) than a copy elsewhere. Machine texts
// include secrets: the units are wiped when the object goes, all the room
// the conversion may have used, before the thread's buffer is given back.
class MachineUnits {
public:
    static constexpr size_t kStackUnits = 256;

    MachineUnits() noexcept = default;
    ~MachineUnits() {
        if (room_ != 0) release();
    }
    MachineUnits(const MachineUnits&) = delete;
    MachineUnits& operator=(const MachineUnits&) = delete;

    // Converts `text` by the machine-text rule (bridge/codec.h). Once only.
    // Throws std::bad_alloc, holding nothing, when a long text finds no room.
    void convert(std::string_view text);
    // What toJavaString(env, text, TextPolicy::Machine) gives for the text.
    jni::ScopedLocalRef<jstring> toJava(JNIEnv* env) const {
        return toJavaString(env, std::u16string_view(units_, size_));
    }

private:
    // Wipes the room the conversion used, then gives the thread's buffer
    // back when it was that.
    void release() noexcept;

    char16_t stack_[kStackUnits];
    std::unique_ptr<char16_t[]> heap_;
    char16_t* units_ = stack_;
    size_t room_ = 0; // units the conversion may have written
    size_t size_ = 0;
    bool* threadTaken_ = nullptr; // when units_ is the thread's buffer, its flag
};

// ---- From Java ----------------------------------------------------------------

// A Java string's text for the SDK: well-formed UTF-8, by `policy`. A null
// env or string gives an empty text. Reading a string cannot fail in the VM;
// a long one needs room, and running out of it throws std::bad_alloc (the
// caller's guard turns it into its neutral result). A machine text's copies
// other than the result are wiped, also on that exception.
std::string fromJavaString(JNIEnv* env, jstring str, TextPolicy policy);

} // namespace quorvel
