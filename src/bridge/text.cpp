#include "bridge/text.h"

#include <algorithm>
#include <cstddef>
#include <memory>

#include "bridge/codec.h"
#include "platform/secure_wipe.h"

namespace quorvel {
namespace {

// Texts up to this many bytes convert without the heap: display texts on the
// stack (status lines, outcomes and typical friend entries), machine texts
// into the thread's buffer of MachineUnits.
constexpr size_t kStackUnits = 256;

// Java strings are read in chunks of this many units, through buffers on the
// stack; a text of one chunk (typical presence texts and tokens) is copied
// once more only, into its result.
constexpr jsize kReadUnits = 256;

// Wipes a buffer when it goes out of scope; null wipes nothing.
class WipeOnExit {
public:
    WipeOnExit(void* data, size_t size) noexcept : data_(data), size_(size) {}
    ~WipeOnExit() { secureWipe(data_, size_); }
    WipeOnExit(const WipeOnExit&) = delete;
    WipeOnExit& operator=(const WipeOnExit&) = delete;

private:
    void* data_;
    size_t size_;
};

// The buffer of MachineUnits on each thread (see bridge/text.h). Zero until
// a thread first converts, never holding a text longer than the object that
// took it: the object wipes it before giving it back.
struct ThreadUnits {
    alignas(64) char16_t units[kStackUnits];
    bool taken;
};
constinit thread_local ThreadUnits threadUnits{};

} // namespace

void MachineUnits::convert(std::string_view text) {
    if (text.empty()) return;
    if (text.size() > kStackUnits) {
        heap_ = std::make_unique_for_overwrite<char16_t[]>(text.size());
        units_ = heap_.get();
    } else if (ThreadUnits& own = threadUnits; !own.taken) {
        own.taken = true;
        threadTaken_ = &own.taken;
        units_ = own.units;
    }
    room_ = text.size();
    size_ = machineTextToUtf16(text.data(), text.size(), units_);
}

void MachineUnits::release() noexcept {
    secureWipe(units_, room_ * sizeof(char16_t));
    if (threadTaken_ != nullptr) *threadTaken_ = false;
}

size_t displayUnits(std::string_view text, char16_t* out) noexcept {
    const size_t n = utf8ToUtf16(text.data(), text.size(), out);
    if (n != kUtf8Invalid) return n;
    for (size_t i = 0; i < kInvalidUnicode.size(); ++i)
        out[i] = static_cast<char16_t>(kInvalidUnicode[i]);
    return kInvalidUnicode.size();
}

jni::ScopedLocalRef<jstring> toJavaString(JNIEnv* env, std::string_view text, TextPolicy policy) {
    if (env == nullptr) return {env, nullptr};
    if (policy == TextPolicy::Machine) {
        MachineUnits converted;
        converted.convert(text);
        return converted.toJava(env);
    }
    char16_t stackUnits[kStackUnits];
    std::unique_ptr<char16_t[]> heapUnits;
    char16_t* units = stackUnits;
    if (text.size() > kStackUnits) {
        heapUnits = std::make_unique_for_overwrite<char16_t[]>(text.size());
        units = heapUnits.get();
    }
    const size_t n = utf8ToUtf16(text.data(), text.size(), units);
    if (n == kUtf8Invalid) return {env, env->NewStringUTF(kInvalidUnicode.data())};
    return toJavaString(env, std::u16string_view(units, n));
}

std::string fromJavaString(JNIEnv* env, jstring str, TextPolicy policy) {
    std::string out;
    if (env == nullptr || str == nullptr) return out;
    const jsize length = env->GetStringLength(str);
    if (length <= 0) return out;
    const bool machine = policy == TextPolicy::Machine;
    jchar units[kReadUnits];
    char bytes[kReadUnits * 3];
    // Both buffers may hold a secret's text: wiped on every way out.
    const WipeOnExit wipeUnits(machine ? units : nullptr, sizeof units);
    const WipeOnExit wipeBytes(machine ? bytes : nullptr, sizeof bytes);
    // A text of more than one chunk gets the room of its longest conversion
    // at once, so that appending never moves it: a moved text would leave a
    // copy of a secret in the block it was moved out of.
    if (length > kReadUnits) out.reserve(static_cast<size_t>(length) * 3);
    jsize start = 0;
    while (start < length) {
        jsize count = std::min(kReadUnits, length - start);
        env->GetStringRegion(str, start, count, units);
        // A pair cut by the chunk's end is read whole with the next chunk.
        if (start + count < length && (units[count - 1] & 0xFC00u) == 0xD800u) --count;
        const auto* chunk = reinterpret_cast<const char16_t*>(units);
        const size_t n = machine ? utf16ToMachineText(chunk, static_cast<size_t>(count), bytes)
                                 : utf16ToUtf8(chunk, static_cast<size_t>(count), bytes);
        out.append(bytes, n);
        start += count;
    }
    return out;
}

} // namespace quorvel
