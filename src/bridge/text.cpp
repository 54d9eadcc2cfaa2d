#include "bridge/text.h"

#include <cstddef>
#include <memory>

#include "bridge/codec.h"
#include "platform/secure_wipe.h"

namespace quorvel {
namespace {

// Texts up to this many bytes convert on the stack: status lines, outcomes
// and typical friend entries never touch the heap.
constexpr size_t kStackUnits = 256;

} // namespace

jni::ScopedLocalRef<jstring> toJavaString(JNIEnv* env, std::u16string_view units) {
    if (env == nullptr) return {env, nullptr};
    if (units.empty()) return {env, env->NewStringUTF("")};
    return {env, env->NewString(reinterpret_cast<const jchar*>(units.data()), static_cast<jsize>(units.size()))};
}

jni::ScopedLocalRef<jstring> toJavaString(JNIEnv* env, std::string_view text, TextPolicy policy) {
    if (env == nullptr) return {env, nullptr};
    char16_t stackUnits[kStackUnits];
    std::unique_ptr<char16_t[]> heapUnits;
    char16_t* units = stackUnits;
    if (text.size() > kStackUnits) {
        heapUnits = std::make_unique_for_overwrite<char16_t[]>(text.size());
        units = heapUnits.get();
    }
    if (policy == TextPolicy::Machine) {
        const size_t n = machineTextToUtf16(text.data(), text.size(), units);
        jni::ScopedLocalRef<jstring> result = toJavaString(env, std::u16string_view(units, n));
        // Machine texts include secrets: the converted copy goes as the
        // caller's own copy does, all the room the conversion may have used.
        secureWipe(units, text.size() * sizeof(char16_t));
        return result;
    }
    const size_t n = utf8ToUtf16(text.data(), text.size(), units);
    if (n == kUtf8Invalid) return {env, env->NewStringUTF(kInvalidUnicode.data())};
    return toJavaString(env, std::u16string_view(units, n));
}

bool readJavaString(JNIEnv* env, jstring str, std::string& out) {
    out.clear();
    if (env == nullptr || str == nullptr) return true;
    jni::ScopedUtfChars chars(env, str);
    if (chars.get() == nullptr) return false;
    const std::string_view bytes(chars.get());
    // Most texts hold no supplementary character: copy them as they are.
    if (bytes.find('\xED') == std::string_view::npos) {
        out.assign(bytes);
    } else {
        out = joinSurrogatePairs(bytes);
    }
    return true;
}

std::string fromJavaString(JNIEnv* env, jstring str) {
    std::string out;
    if (!readJavaString(env, str, out)) out.clear();
    return out;
}

} // namespace quorvel
