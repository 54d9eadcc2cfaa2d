/*
 * Gives native code a JNIEnv that works without a Java VM: ten JNI functions act on strings,
 * classes and object arrays held in ordinary heap objects, and every other slot of the table
 * prints its name and aborts. A call finds its way from the JNIEnv pointer back to the State of
 * its Env, takes that State's mutex, checks its arguments and the pending exception, and records
 * misuse as text instead of stopping. The test reads results, counters and recorded errors through
 * the Env accessors, which take the same mutex. Handles are addresses of cells kept until the Env
 * is destroyed, so a string or array can still be inspected after its local reference was deleted.
 */
#include "fake_jni.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>

namespace fakejni {
namespace {

// Every function slot of JNINativeInterface_, in the order jni.h declares
// them (the order only matters for readability; slots are assigned by name).
// The static_assert below fails if jni.h has a slot this list lacks.
// (Laid out by hand: the formatter cannot lay out a macro this long.)
// clang-format off
#define FAKEJNI_SLOTS_BASE(X) \
  X(GetVersion) X(DefineClass) X(FindClass) X(FromReflectedMethod) \
  X(FromReflectedField) X(ToReflectedMethod) X(GetSuperclass) X(IsAssignableFrom) \
  X(ToReflectedField) X(Throw) X(ThrowNew) X(ExceptionOccurred) \
  X(ExceptionDescribe) X(ExceptionClear) X(FatalError) X(PushLocalFrame) \
  X(PopLocalFrame) X(NewGlobalRef) X(DeleteGlobalRef) X(DeleteLocalRef) \
  X(IsSameObject) X(NewLocalRef) X(EnsureLocalCapacity) X(AllocObject) \
  X(NewObject) X(NewObjectV) X(NewObjectA) X(GetObjectClass) \
  X(IsInstanceOf) X(GetMethodID) X(CallObjectMethod) X(CallObjectMethodV) \
  X(CallObjectMethodA) X(CallBooleanMethod) X(CallBooleanMethodV) X(CallBooleanMethodA) \
  X(CallByteMethod) X(CallByteMethodV) X(CallByteMethodA) X(CallCharMethod) \
  X(CallCharMethodV) X(CallCharMethodA) X(CallShortMethod) X(CallShortMethodV) \
  X(CallShortMethodA) X(CallIntMethod) X(CallIntMethodV) X(CallIntMethodA) \
  X(CallLongMethod) X(CallLongMethodV) X(CallLongMethodA) X(CallFloatMethod) \
  X(CallFloatMethodV) X(CallFloatMethodA) X(CallDoubleMethod) X(CallDoubleMethodV) \
  X(CallDoubleMethodA) X(CallVoidMethod) X(CallVoidMethodV) X(CallVoidMethodA) \
  X(CallNonvirtualObjectMethod) X(CallNonvirtualObjectMethodV) X(CallNonvirtualObjectMethodA) X(CallNonvirtualBooleanMethod) \
  X(CallNonvirtualBooleanMethodV) X(CallNonvirtualBooleanMethodA) X(CallNonvirtualByteMethod) X(CallNonvirtualByteMethodV) \
  X(CallNonvirtualByteMethodA) X(CallNonvirtualCharMethod) X(CallNonvirtualCharMethodV) X(CallNonvirtualCharMethodA) \
  X(CallNonvirtualShortMethod) X(CallNonvirtualShortMethodV) X(CallNonvirtualShortMethodA) X(CallNonvirtualIntMethod) \
  X(CallNonvirtualIntMethodV) X(CallNonvirtualIntMethodA) X(CallNonvirtualLongMethod) X(CallNonvirtualLongMethodV) \
  X(CallNonvirtualLongMethodA) X(CallNonvirtualFloatMethod) X(CallNonvirtualFloatMethodV) X(CallNonvirtualFloatMethodA) \
  X(CallNonvirtualDoubleMethod) X(CallNonvirtualDoubleMethodV) X(CallNonvirtualDoubleMethodA) X(CallNonvirtualVoidMethod) \
  X(CallNonvirtualVoidMethodV) X(CallNonvirtualVoidMethodA) X(GetFieldID) X(GetObjectField) \
  X(GetBooleanField) X(GetByteField) X(GetCharField) X(GetShortField) \
  X(GetIntField) X(GetLongField) X(GetFloatField) X(GetDoubleField) \
  X(SetObjectField) X(SetBooleanField) X(SetByteField) X(SetCharField) \
  X(SetShortField) X(SetIntField) X(SetLongField) X(SetFloatField) \
  X(SetDoubleField) X(GetStaticMethodID) X(CallStaticObjectMethod) X(CallStaticObjectMethodV) \
  X(CallStaticObjectMethodA) X(CallStaticBooleanMethod) X(CallStaticBooleanMethodV) X(CallStaticBooleanMethodA) \
  X(CallStaticByteMethod) X(CallStaticByteMethodV) X(CallStaticByteMethodA) X(CallStaticCharMethod) \
  X(CallStaticCharMethodV) X(CallStaticCharMethodA) X(CallStaticShortMethod) X(CallStaticShortMethodV) \
  X(CallStaticShortMethodA) X(CallStaticIntMethod) X(CallStaticIntMethodV) X(CallStaticIntMethodA) \
  X(CallStaticLongMethod) X(CallStaticLongMethodV) X(CallStaticLongMethodA) X(CallStaticFloatMethod) \
  X(CallStaticFloatMethodV) X(CallStaticFloatMethodA) X(CallStaticDoubleMethod) X(CallStaticDoubleMethodV) \
  X(CallStaticDoubleMethodA) X(CallStaticVoidMethod) X(CallStaticVoidMethodV) X(CallStaticVoidMethodA) \
  X(GetStaticFieldID) X(GetStaticObjectField) X(GetStaticBooleanField) X(GetStaticByteField) \
  X(GetStaticCharField) X(GetStaticShortField) X(GetStaticIntField) X(GetStaticLongField) \
  X(GetStaticFloatField) X(GetStaticDoubleField) X(SetStaticObjectField) X(SetStaticBooleanField) \
  X(SetStaticByteField) X(SetStaticCharField) X(SetStaticShortField) X(SetStaticIntField) \
  X(SetStaticLongField) X(SetStaticFloatField) X(SetStaticDoubleField) X(NewString) \
  X(GetStringLength) X(GetStringChars) X(ReleaseStringChars) X(NewStringUTF) \
  X(GetStringUTFLength) X(GetStringUTFChars) X(ReleaseStringUTFChars) X(GetArrayLength) \
  X(NewObjectArray) X(GetObjectArrayElement) X(SetObjectArrayElement) X(NewBooleanArray) \
  X(NewByteArray) X(NewCharArray) X(NewShortArray) X(NewIntArray) \
  X(NewLongArray) X(NewFloatArray) X(NewDoubleArray) X(GetBooleanArrayElements) \
  X(GetByteArrayElements) X(GetCharArrayElements) X(GetShortArrayElements) X(GetIntArrayElements) \
  X(GetLongArrayElements) X(GetFloatArrayElements) X(GetDoubleArrayElements) X(ReleaseBooleanArrayElements) \
  X(ReleaseByteArrayElements) X(ReleaseCharArrayElements) X(ReleaseShortArrayElements) X(ReleaseIntArrayElements) \
  X(ReleaseLongArrayElements) X(ReleaseFloatArrayElements) X(ReleaseDoubleArrayElements) X(GetBooleanArrayRegion) \
  X(GetByteArrayRegion) X(GetCharArrayRegion) X(GetShortArrayRegion) X(GetIntArrayRegion) \
  X(GetLongArrayRegion) X(GetFloatArrayRegion) X(GetDoubleArrayRegion) X(SetBooleanArrayRegion) \
  X(SetByteArrayRegion) X(SetCharArrayRegion) X(SetShortArrayRegion) X(SetIntArrayRegion) \
  X(SetLongArrayRegion) X(SetFloatArrayRegion) X(SetDoubleArrayRegion) X(RegisterNatives) \
  X(UnregisterNatives) X(MonitorEnter) X(MonitorExit) X(GetJavaVM) \
  X(GetStringRegion) X(GetStringUTFRegion) X(GetPrimitiveArrayCritical) X(ReleasePrimitiveArrayCritical) \
  X(GetStringCritical) X(ReleaseStringCritical) X(NewWeakGlobalRef) X(DeleteWeakGlobalRef) \
  X(ExceptionCheck) X(NewDirectByteBuffer) X(GetDirectBufferAddress) X(GetDirectBufferCapacity) \
  X(GetObjectRefType) X(GetModule)
// clang-format on
#ifdef JNI_VERSION_21
#define FAKEJNI_SLOTS_21(X) X(IsVirtualThread)
#else
// A header without this version macro gets an empty expansion, so the list keeps the length of the
// struct it is compared with below.
#define FAKEJNI_SLOTS_21(X)
#endif
#ifdef JNI_VERSION_24
#define FAKEJNI_SLOTS_24(X) X(GetStringUTFLengthAsLong)
#else
#define FAKEJNI_SLOTS_24(X)
#endif
// The enum, the name table and the stubs are all expanded from this one list, so a slot's number,
// its name and its stub cannot drift apart.
#define FAKEJNI_SLOTS(X) FAKEJNI_SLOTS_BASE(X) FAKEJNI_SLOTS_21(X) FAKEJNI_SLOTS_24(X)

// A slot's number is its position in the list, not its offset in the JNI table: GetVersion is 0
// here although four reserved pointers precede it there.
enum Slot : std::size_t {
#define FAKEJNI_ENUM(name) kSlot_##name,
    FAKEJNI_SLOTS(FAKEJNI_ENUM)
#undef FAKEJNI_ENUM
        kSlotCount
};

// Indexed by Slot, so that an aborting stub, which knows just its number, can print the name.
constexpr std::array<const char*, kSlotCount> kSlotNames = {
#define FAKEJNI_NAME(name) #name,
    FAKEJNI_SLOTS(FAKEJNI_NAME)
#undef FAKEJNI_NAME
};

// Four reserved pointers precede the functions; each name is a distinct
// enumerator, so equal sizes mean every slot is covered exactly once.
static_assert(sizeof(JNINativeInterface_) == (kSlotCount + 4) * sizeof(void*),
              "jni.h has JNI functions that the fake does not list");

// Ends the process instead of recording an error, since a stub has no meaningful value to return.
// Being noreturn, it also lets stubs of any return type do without a return statement.
[[noreturn]] void unexpectedCall(std::size_t slot) noexcept {
    std::fputs("fake JNIEnv: unexpected call to ", stderr);
    std::fputs(kSlotNames[slot], stderr);
    std::fputs(" (the module may only use GetStringLength, GetStringRegion, NewString, NewStringUTF, "
               "FindClass, NewObjectArray, SetObjectArrayElement, DeleteLocalRef)\n",
               stderr);
    // abort need not flush open streams, so the message is pushed out first.
    std::fflush(stderr);
    std::abort();
}

// One aborting function per slot, with exactly the slot's type, so that the
// call itself is well defined (and UBSan's function-type check stays quiet)
// before it aborts.
template <typename F, std::size_t I> struct Stub;
template <typename R, typename... A, std::size_t I> struct Stub<R (*)(A...), I> {
    static R JNICALL call(A...) noexcept { unexpectedCall(I); }
};
// C-variadic slots such as CallObjectMethod have a different function type, which the
// specialization above does not match.
template <typename R, typename... A, std::size_t I> struct Stub<R (*)(A..., ...), I> {
    static R JNICALL call(A..., ...) noexcept { unexpectedCall(I); }
};

// The implemented operations, in a fixed order for call counting.
constexpr std::array<std::string_view, 10> kImplemented = {
    "GetStringLength", "GetStringRegion",  "GetStringUTFChars",     "ReleaseStringUTFChars", "NewString",
    "NewStringUTF",    "FindClass",        "NewObjectArray",        "SetObjectArrayElement", "DeleteLocalRef"};
// Indexes both kImplemented and State::callCounts, so the enumerators must stay in the order of
// the names above; a swapped pair would count and report calls under the wrong name.
enum Op : std::size_t {
    kGetStringLength,
    kGetStringRegion,
    kGetStringUTFChars,
    kReleaseStringUTFChars,
    kNewString,
    kNewStringUTF,
    kFindClass,
    kNewObjectArray,
    kSetObjectArrayElement,
    kDeleteLocalRef,
};

// The one class FindClass resolves, in JNI's slash form; storable() compares element classes with
// it too.
constexpr const char* kStringClass = "java/lang/String";
constexpr const char* kOutOfMemory = "java/lang/OutOfMemoryError";

// Keeps the low eight bits; going through unsigned char makes the step independent of whether char
// is signed.
void appendByte(std::string& out, std::uint32_t b) {
    out.push_back(static_cast<char>(static_cast<unsigned char>(b)));
}

// Encodes one unit on its own in two or three bytes; callers write the one-byte range themselves.
// U+00E9 gives C3 A9 and U+20AC gives E2 82 AC. A zero unit would come out as C0 80, which
// toModifiedUtf8 relies on.
void appendUnitBytes(std::string& out, std::uint32_t u) {
    if (u < 0x800) {
        appendByte(out, 0xC0 | (u >> 6));
        appendByte(out, 0x80 | (u & 0x3F));
    } else {
        appendByte(out, 0xE0 | (u >> 12));
        appendByte(out, 0x80 | ((u >> 6) & 0x3F));
        appendByte(out, 0x80 | (u & 0x3F));
    }
}

// Continuation bytes have the form 10xxxxxx, so the top two bits decide.
bool isContinuation(std::uint32_t b) {
    return (b & 0xC0) == 0x80;
}
bool isHighSurrogate(std::uint32_t u) {
    return u >= 0xD800 && u <= 0xDBFF;
}
bool isLowSurrogate(std::uint32_t u) {
    return u >= 0xDC00 && u <= 0xDFFF;
}

// The const void* parameter matters for char pointers: streamed as they are, they would print the
// text they point to instead of the address.
std::string pointerText(const void* p) {
    std::ostringstream s;
    s << p;
    return s.str();
}

} // namespace

// Each unit is encoded separately, so a surrogate pair takes six bytes: D83D DE00 becomes ED A0 BD
// ED B8 80. No byte of the result is zero, which lets getStringUTFChars hand it out as a C string
// without cutting text that contains U+0000.
std::string toModifiedUtf8(std::u16string_view units) {
    std::string out;
    // Three bytes is the longest form of a single unit, so the loop does not reallocate.
    out.reserve(units.size() * 3);
    for (char16_t c : units) {
        const std::uint32_t u = c;
        if (u != 0 && u < 0x80) {
            appendByte(out, u);
        } else {
            appendUnitBytes(out, u); // U+0000 takes the two-byte form C0 80
        }
    }
    return out;
}

// Accepts any input: a byte that starts no valid two- or three-byte sequence becomes a unit of the
// same value. Four-byte UTF-8 is such a case, F0 9F 98 80 giving the units 00F0 009F 0098 0080, so
// a test sees at once that standard UTF-8 was passed where the modified form is expected. C0 80
// decodes back to U+0000.
std::u16string fromModifiedUtf8(std::string_view bytes) {
    std::u16string out;
    out.reserve(bytes.size());
    // Without the cast a byte from 0x80 up could be sign-extended where char is signed, and the
    // mask tests below would see a huge value.
    const auto at = [&](std::size_t i) -> std::uint32_t { return static_cast<unsigned char>(bytes[i]); };
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    while (i < n) {
        const std::uint32_t b0 = at(i);
        std::uint32_t unit = b0;
        std::size_t length = 1;
        if (b0 >= 0x80) {
            // The length test comes first in each condition, so at() is not asked for a byte past
            // the end when a sequence is cut short.
            if ((b0 & 0xE0) == 0xC0 && i + 1 < n && isContinuation(at(i + 1))) {
                unit = ((b0 & 0x1F) << 6) | (at(i + 1) & 0x3F);
                length = 2;
            } else if ((b0 & 0xF0) == 0xE0 && i + 2 < n && isContinuation(at(i + 1)) && isContinuation(at(i + 2))) {
                unit = ((b0 & 0x0F) << 12) | ((at(i + 1) & 0x3F) << 6) | (at(i + 2) & 0x3F);
                length = 3;
            }
            // else: not the start of a valid sequence; the byte stands for itself.
        }
        out.push_back(static_cast<char16_t>(unit));
        i += length;
    }
    return out;
}

// Standard UTF-8, for comparing with ordinary literals. It differs from toModifiedUtf8 in two
// ways: U+0000 is a single zero byte, and a surrogate pair is joined into one four-byte sequence.
std::string toUtf8(std::u16string_view units) {
    std::string out;
    out.reserve(units.size() * 3);
    for (std::size_t i = 0; i < units.size(); ++i) {
        const std::uint32_t u = units[i];
        if (u < 0x80) {
            appendByte(out, u);
        } else if (isHighSurrogate(u) && i + 1 < units.size() && isLowSurrogate(units[i + 1])) {
            // For D83D DE00 this is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, written as F0 9F 98
            // 80.
            const std::uint32_t cp = 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00u);
            appendByte(out, 0xF0 | (cp >> 18));
            appendByte(out, 0x80 | ((cp >> 12) & 0x3F));
            appendByte(out, 0x80 | ((cp >> 6) & 0x3F));
            appendByte(out, 0x80 | (cp & 0x3F));
            // The low surrogate has been consumed with the high one; without this step it would be
            // encoded a second time.
            ++i;
        } else {
            // Also reached by a surrogate without its partner, which takes the three-byte form
            // instead of being dropped or replaced, so it stays visible in a comparison.
            appendUnitBytes(out, u);
        }
    }
    // Exactly as long as the text: the test frees these copies, and a watch
    // of freed blocks (fault_test) reads a block whole, so room reserved
    // past the text would carry whatever bytes the heap left there, for the
    // fake's allocations (in its own library on Windows) are not cleared.
    out.shrink_to_fit();
    return out;
}

// Strict where fromModifiedUtf8 is lenient: this reads text written by a test, so malformed input
// is reported as an exception naming the offset of the sequence's first byte.
std::u16string fromUtf8(std::string_view utf8) {
    std::u16string out;
    out.reserve(utf8.size());
    // Always throws, and the loop depends on it: after a bad lead byte length is still 0, so
    // carrying on would not advance i.
    const auto fail = [](std::size_t at) {
        throw std::invalid_argument("fakejni::fromUtf8: malformed UTF-8 at byte " + std::to_string(at));
    };
    std::size_t i = 0;
    const std::size_t n = utf8.size();
    while (i < n) {
        const std::uint32_t b0 = static_cast<unsigned char>(utf8[i]);
        std::size_t length = 0;
        std::uint32_t cp = 0;
        // The smallest code point that needs the current length. It catches overlong forms: C0 80
        // decodes to 0, below 0x80, and is refused.
        std::uint32_t min = 0;
        if (b0 < 0x80) {
            length = 1;
            cp = b0;
        } else if ((b0 & 0xE0) == 0xC0) {
            length = 2;
            cp = b0 & 0x1F;
            min = 0x80;
        } else if ((b0 & 0xF0) == 0xE0) {
            length = 3;
            cp = b0 & 0x0F;
            min = 0x800;
        } else if ((b0 & 0xF8) == 0xF0) {
            length = 4;
            cp = b0 & 0x07;
            min = 0x10000;
        } else {
            fail(i);
        }
        // Must precede the loop below, which reads length - 1 further bytes; E2 82 at the end of
        // the text fails here.
        if (i + length > n) fail(i);
        for (std::size_t k = 1; k < length; ++k) {
            const std::uint32_t b = static_cast<unsigned char>(utf8[i + k]);
            if (!isContinuation(b)) fail(i);
            cp = (cp << 6) | (b & 0x3F);
        }
        // The upper bound matters for four-byte forms, which can express more than Unicode has: F4
        // 90 80 80 decodes to 0x110000.
        if (cp < min || cp > 0x10FFFF) fail(i);
        // Splits into a surrogate pair, the reverse of toUtf8: 0x1F600 - 0x10000 = 0xF600, whose
        // upper bits 0x3D give D83D and whose lower ten bits 0x200 give DE00.
        if (cp >= 0x10000) {
            out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += length;
    }
    return out;
}

// ---------------------------------------------------------------------------
// Object model

namespace {

struct Object;

// The text is kept as UTF-16 units, as Java counts it, so lone surrogates and U+0000 are held
// unchanged whichever way the string was made.
struct StringObject {
    std::u16string units;
    StringOrigin origin;
    // Empty for strings made by NewString or by the test, so its presence also tells that
    // NewStringUTF was used.
    std::optional<std::string> raw; // bytes given to NewStringUTF
};
struct ClassObject {
    std::string name;
};
struct ArrayObject {
    std::string elementClass;
    // The array's own references: elements stay alive whatever happens to the
    // local references they were stored from.
    std::vector<std::shared_ptr<const Object>> elements;
};

// Held by shared_ptr: several local references and array elements can name one object, and it
// lives as long as any of them does.
struct Object {
    std::variant<StringObject, ClassObject, ArrayObject> value;
};

// A local reference. Its address is the jobject handed out; the cell is kept
// after deletion so that handles are never reused and stale use is detected.
struct Ref {
    std::shared_ptr<Object> object;
    // Cleared by DeleteLocalRef. The object pointer stays set, which is why the test accessors
    // still work on a deleted handle.
    bool live = true;
};

// One GetStringUTFChars result not yet released. Releasing erases the entry, so what is left in
// the map is what the module still owes.
struct UtfBuffer {
    const void* string; // the jstring it was obtained from
    std::unique_ptr<char[]> bytes;
    std::size_t size; // without the terminating zero
    // Lets checkClean be called repeatedly while reporting an unreleased buffer once.
    bool leakReported = false;
};

// Layout handed to the module as JNIEnv: the JNIEnv_ comes first, so the
// JNIEnv* the module passes back points at the whole Holder.
struct Holder {
    // Must stay the first member: stateOf casts the JNIEnv pointer back to Holder, which works
    // because both have the same address.
    JNIEnv_ jni;
    Env::State* owner;
};
// For a standard-layout class the language guarantees that a pointer to the object and one to its
// first member can be converted into each other; a virtual function or a mix of access levels in
// Holder would lose that.
static_assert(std::is_standard_layout_v<Holder>);

} // namespace

// Everything one Env knows. Env holds it through a unique_ptr, so its address stays fixed, as the
// JNIEnv pointer given out and Holder::owner both point at it.
struct Env::State {
    Holder holder{};
    // Mutable so that const accessors can lock it. It is not recursive: a function that holds it
    // must not call another that locks.
    mutable std::mutex mutex;
    // Keyed by the address of the Ref itself. Entries are added and never erased, so a new
    // reference cannot get the address of a deleted one.
    std::unordered_map<const void*, std::unique_ptr<Ref>> refs;
    std::size_t live = 0;
    std::size_t maxLive = 0;
    std::unordered_map<const void*, UtfBuffer> buffers; // keyed by the bytes' address
    std::vector<std::string> errors;
    // Class name of the pending exception; empty means none.
    std::string pending;
    std::array<std::size_t, kImplemented.size()> callCounts{};
    bool failFind = false;
    bool failArray = false;
    bool failUtfChars = false;
    // How many more GetStringUTFChars calls succeed before they begin to fail. No value means no
    // countdown is set, which is different from 0, where the very next call fails.
    std::optional<std::size_t> utfCharsBeforeFailure;
    std::optional<std::size_t> stringsBeforeFailure;
    // Shared by all the references FindClass returns, as a VM has one class object per class.
    std::shared_ptr<Object> stringClass = std::make_shared<Object>(Object{ClassObject{kStringClass}});

    // All members below expect `mutex` to be held.

    void error(std::string text) { errors.push_back(std::move(text)); }

    // Counts the call and reports it if an exception is pending, but lets it go ahead, so the test
    // also sees what the module did afterwards. ReleaseStringUTFChars and DeleteLocalRef raise
    // their counters directly instead, because JNI permits them in that state.
    void enter(Op op) {
        ++callCounts[op];
        if (!pending.empty()) {
            error(std::string(kImplemented[op]) + " called with " + pending +
                  " pending (JNI forbids this; the module must return after a failed call)");
        }
    }

    // The first exception stays: a later failure, possibly a consequence of it, does not hide the
    // original cause.
    void raise(std::string exceptionClass) {
        if (pending.empty()) pending = std::move(exceptionClass);
    }

    // The cell's own address is the handle, and the unique_ptr keeps it in place when the map
    // grows. Strings made by the test come through here too, so they count in live and maxLive.
    void* addRef(std::shared_ptr<Object> object) {
        auto ref = std::make_unique<Ref>(Ref{std::move(object), true});
        void* handle = ref.get();
        refs.emplace(handle, std::move(ref));
        ++live;
        maxLive = std::max(maxLive, live);
        return handle;
    }

    jstring addString(StringObject s) {
        return reinterpret_cast<jstring>(addRef(std::make_shared<Object>(Object{std::move(s)})));
    }

    // The object behind a reference the module passes in, or null after
    // recording why it cannot be used.
    Object* use(const void* handle, Op op, const char* what) {
        const std::string where = std::string(kImplemented[op]) + ": " + what;
        if (handle == nullptr) {
            error(where + " is null");
            return nullptr;
        }
        const auto it = refs.find(handle);
        if (it == refs.end()) {
            error(where + " " + pointerText(handle) + " is not a reference this Env handed out");
            return nullptr;
        }
        if (!it->second->live) {
            error(where + " " + pointerText(handle) + " is a deleted local reference");
            return nullptr;
        }
        // The raw pointer stays valid while the caller holds the mutex, since the cell keeps its
        // object even after deletion.
        return it->second->object.get();
    }

    // An object for the test accessors: deleted handles are fine, others throw.
    const Object& inspect(const void* handle, const char* accessor) const {
        // A null handle is sent the same way as an unknown one, so both end in the exception below
        // rather than in a recorded module error: a bad handle here is a mistake of the test.
        const auto it = handle == nullptr ? refs.end() : refs.find(handle);
        if (it == refs.end()) {
            throw std::invalid_argument(std::string("fakejni::Env::") + accessor + ": " + pointerText(handle) +
                                        " is not a handle of this Env");
        }
        return *it->second->object;
    }

    // The result refers into the State, so accessors must copy what they need before they release
    // the mutex.
    const StringObject& inspectString(const void* handle, const char* accessor) const {
        const auto* s = std::get_if<StringObject>(&inspect(handle, accessor).value);
        if (s == nullptr) {
            throw std::invalid_argument(std::string("fakejni::Env::") + accessor + ": not a string");
        }
        return *s;
    }

    const ArrayObject& inspectArray(const void* handle, const char* accessor) const {
        const auto* a = std::get_if<ArrayObject>(&inspect(handle, accessor).value);
        if (a == nullptr) {
            throw std::invalid_argument(std::string("fakejni::Env::") + accessor + ": not an array");
        }
        return *a;
    }

    // Applies f to each element in order. f must return an optional: a null array element becomes
    // nullopt, and the vector keeps the array's length and indices.
    template <typename F> auto mapElements(const void* handle, const char* accessor, F f) const {
        std::vector<decltype(f(std::declval<const StringObject&>()))> out;
        for (const auto& element : inspectArray(handle, accessor).elements) {
            if (element == nullptr) {
                out.emplace_back(std::nullopt);
                continue;
            }
            const auto* s = std::get_if<StringObject>(&element->value);
            if (s == nullptr) {
                throw std::invalid_argument(std::string("fakejni::Env::") + accessor + ": an element is not a string");
            }
            out.push_back(f(*s));
        }
        return out;
    }

    // NewString/NewStringUTF failure injection: true if this creation fails.
    bool stringCreationFails() {
        if (!stringsBeforeFailure) return false;
        // With the count at 2, two creations succeed and the third fails. The count then stays at
        // 0, so later creations fail as well until the test sets a new value.
        if (*stringsBeforeFailure == 0) {
            raise(kOutOfMemory);
            return true;
        }
        --*stringsBeforeFailure;
        return false;
    }
};

namespace {

// Aborts on a null JNIEnv because there is no State to record the error in. Other pointers are
// taken on trust: they must come from Env::jni().
Env::State& stateOf(JNIEnv* env, Op op) noexcept {
    if (env == nullptr) {
        std::fprintf(stderr, "fake JNIEnv: %s called with a null JNIEnv*\n", kImplemented[op].data());
        std::fflush(stderr);
        std::abort();
    }
    return *reinterpret_cast<Holder*>(env)->owner;
}

// Counts UTF-16 units, not characters or bytes: a surrogate pair counts as 2. An unusable argument
// gives 0 and a recorded error, without an exception.
jsize JNICALL getStringLength(JNIEnv* env, jstring str) noexcept {
    Env::State& st = stateOf(env, kGetStringLength);
    const std::lock_guard lock(st.mutex);
    st.enter(kGetStringLength);
    Object* object = st.use(str, kGetStringLength, "string");
    if (object == nullptr) return 0;
    const auto* s = std::get_if<StringObject>(&object->value);
    if (s == nullptr) {
        st.error("GetStringLength: argument is not a java/lang/String");
        return 0;
    }
    return static_cast<jsize>(s->units.size());
}

// As the VM: copies the units [start, start + len) into buf; a region outside
// the string copies nothing and throws StringIndexOutOfBoundsException (a
// fault of the module, which knows the length).
void JNICALL getStringRegion(JNIEnv* env, jstring str, jsize start, jsize len, jchar* buf) noexcept {
    Env::State& st = stateOf(env, kGetStringRegion);
    const std::lock_guard lock(st.mutex);
    st.enter(kGetStringRegion);
    Object* object = st.use(str, kGetStringRegion, "string");
    if (object == nullptr) return;
    const auto* s = std::get_if<StringObject>(&object->value);
    if (s == nullptr) {
        st.error("GetStringRegion: argument is not a java/lang/String");
        return;
    }
    // The signs are tested before the casts, and the sum is formed in size_t, where two jsize
    // values cannot overflow as they could in jsize. For a string of 4 units, 2+3 is refused,
    // while 4+0 is an allowed empty region.
    if (start < 0 || len < 0 || static_cast<std::size_t>(start) + static_cast<std::size_t>(len) > s->units.size()) {
        st.error("GetStringRegion: region " + std::to_string(start) + "+" + std::to_string(len) +
                 " out of bounds for length " + std::to_string(s->units.size()));
        st.raise("java/lang/StringIndexOutOfBoundsException");
        return;
    }
    if (len > 0 && buf == nullptr) {
        st.error("GetStringRegion: buf is null");
        return;
    }
    // Copies exactly len units and adds no terminator, so the module must carry the length itself.
    for (jsize i = 0; i < len; ++i)
        buf[i] = static_cast<jchar>(s->units[static_cast<std::size_t>(start + i)]);
}

const char* JNICALL getStringUTFChars(JNIEnv* env, jstring str, jboolean* isCopy) noexcept {
    Env::State& st = stateOf(env, kGetStringUTFChars);
    const std::lock_guard lock(st.mutex);
    st.enter(kGetStringUTFChars);
    Object* object = st.use(str, kGetStringUTFChars, "string");
    if (object == nullptr) return nullptr;
    const auto* s = std::get_if<StringObject>(&object->value);
    if (s == nullptr) {
        st.error("GetStringUTFChars: argument is not a java/lang/String");
        return nullptr;
    }
    // The countdown goes before the plain switch: while it is above 0, calls succeed even with
    // failUtfChars set. Once it reaches 0 it still holds a value, so the second branch fails that
    // call and the ones after it.
    if (st.utfCharsBeforeFailure && *st.utfCharsBeforeFailure > 0) {
        --*st.utfCharsBeforeFailure;
    } else if (st.failUtfChars || st.utfCharsBeforeFailure) {
        st.raise(kOutOfMemory);
        return nullptr;
    }
    const std::string encoded = toModifiedUtf8(s->units);
    // A fresh heap block per call: ASan/valgrind catch use after release.
    auto bytes = std::make_unique<char[]>(encoded.size() + 1);
    // The block is one byte longer than the text and make_unique zeroes it, so the terminator is
    // already in place.
    std::memcpy(bytes.get(), encoded.data(), encoded.size());
    const char* result = bytes.get();
    // The block's address is both the key and the pointer given to the module. Moving the
    // unique_ptr into the entry does not move the block.
    st.buffers.emplace(result, UtfBuffer{str, std::move(bytes), encoded.size()});
    if (isCopy != nullptr) *isCopy = JNI_TRUE;
    return result;
}

void JNICALL releaseStringUTFChars(JNIEnv* env, jstring str, const char* chars) noexcept {
    Env::State& st = stateOf(env, kReleaseStringUTFChars);
    const std::lock_guard lock(st.mutex);
    ++st.callCounts[kReleaseStringUTFChars]; // allowed with an exception pending
    const auto it = st.buffers.find(chars);
    if (it == st.buffers.end()) {
        st.error("ReleaseStringUTFChars: " + pointerText(chars) +
                 " is not an outstanding GetStringUTFChars buffer (wrong pointer or released twice)");
        return;
    }
    // A buffer returned with the wrong jstring is reported but still erased below, so the same
    // slip does not show up again as a buffer never released.
    if (it->second.string != static_cast<const void*>(str)) {
        st.error("ReleaseStringUTFChars: buffer " + pointerText(chars) + " released with jstring " + pointerText(str) +
                 ", but was obtained from " + pointerText(it->second.string));
    } else {
        // Called for its check alone: it records an error if the string's local reference was
        // deleted before the buffer was released.
        st.use(str, kReleaseStringUTFChars, "string");
    }
    st.buffers.erase(it);
}

jstring JNICALL newString(JNIEnv* env, const jchar* units, jsize len) noexcept {
    Env::State& st = stateOf(env, kNewString);
    const std::lock_guard lock(st.mutex);
    st.enter(kNewString);
    // Null units are accepted with length 0 and give an empty string. The arguments are checked
    // before the failure injection, so an invalid call does not use up the countdown.
    if (len < 0 || (units == nullptr && len > 0)) {
        st.error("NewString: invalid arguments (units " + pointerText(units) + ", length " + std::to_string(len) + ")");
        return nullptr;
    }
    if (st.stringCreationFails()) return nullptr;
    // Copied unit by unit because jchar and char16_t are distinct types, though both hold 16 bits.
    std::u16string copy(static_cast<std::size_t>(len), u'\0');
    for (std::size_t i = 0; i < copy.size(); ++i)
        copy[i] = static_cast<char16_t>(units[i]);
    return st.addString(StringObject{std::move(copy), StringOrigin::NewString, std::nullopt});
}

jstring JNICALL newStringUTF(JNIEnv* env, const char* bytes) noexcept {
    Env::State& st = stateOf(env, kNewStringUTF);
    const std::lock_guard lock(st.mutex);
    st.enter(kNewStringUTF);
    if (bytes == nullptr) {
        st.error("NewStringUTF: bytes is null");
        return nullptr;
    }
    if (st.stringCreationFails()) return nullptr;
    std::string raw(bytes); // up to the first zero byte, as the VM reads it
    // Decoded before raw is moved into the object, so the string keeps both the units Java would
    // see and the exact bytes the module passed.
    std::u16string units = fromModifiedUtf8(raw);
    return st.addString(StringObject{std::move(units), StringOrigin::NewStringUTF, std::move(raw)});
}

jclass JNICALL findClass(JNIEnv* env, const char* name) noexcept {
    Env::State& st = stateOf(env, kFindClass);
    const std::lock_guard lock(st.mutex);
    st.enter(kFindClass);
    if (name == nullptr) {
        st.error("FindClass: name is null");
        st.raise("java/lang/NullPointerException");
        return nullptr;
    }
    // Tested before the name, so the injected failure raises the exception without recording a
    // module error, whatever class was asked for.
    if (st.failFind) {
        st.raise("java/lang/NoClassDefFoundError");
        return nullptr;
    }
    // The comparison is exact: the dotted form java.lang.String is refused too, as JNI wants
    // slashes.
    if (std::string_view(name) != kStringClass) {
        st.error(std::string("FindClass: the fake knows no class \"") + name + "\"");
        st.raise("java/lang/NoClassDefFoundError");
        return nullptr;
    }
    // Each call yields a new local reference to the same class object.
    return reinterpret_cast<jclass>(st.addRef(st.stringClass));
}

// Whether `value` may be stored in an array whose elements are `elementClass`.
bool storable(const Object& value, const std::string& elementClass) {
    // The class is checked for string arrays alone; for any other element class every object
    // passes. Null does not get here, as both callers handle it first.
    return elementClass != kStringClass || std::holds_alternative<StringObject>(value.value);
}

jobjectArray JNICALL newObjectArray(JNIEnv* env, jsize len, jclass cls, jobject init) noexcept {
    Env::State& st = stateOf(env, kNewObjectArray);
    const std::lock_guard lock(st.mutex);
    st.enter(kNewObjectArray);
    Object* clsObject = st.use(cls, kNewObjectArray, "element class");
    if (clsObject == nullptr) return nullptr;
    const auto* classValue = std::get_if<ClassObject>(&clsObject->value);
    if (classValue == nullptr) {
        st.error("NewObjectArray: element class argument is not a class");
        return nullptr;
    }
    std::shared_ptr<const Object> initial;
    if (init != nullptr) {
        if (st.use(init, kNewObjectArray, "initial element") == nullptr) return nullptr;
        // use() has just found this handle, so at() cannot throw. The shared_ptr is fetched
        // because the array needs ownership, which the raw pointer from use() does not give.
        initial = st.refs.at(init)->object;
        if (!storable(*initial, classValue->name)) {
            st.error("NewObjectArray: initial element is not a " + classValue->name);
            st.raise("java/lang/ArrayStoreException");
            return nullptr;
        }
    }
    if (len < 0) {
        st.error("NewObjectArray: negative length " + std::to_string(len));
        st.raise("java/lang/NegativeArraySizeException");
        return nullptr;
    }
    if (st.failArray) {
        st.raise(kOutOfMemory);
        return nullptr;
    }
    // All elements share the one initial object, or are null if none was given; no copies are
    // made, as in Java.
    ArrayObject array{classValue->name,
                      std::vector<std::shared_ptr<const Object>>(static_cast<std::size_t>(len), initial)};
    return reinterpret_cast<jobjectArray>(st.addRef(std::make_shared<Object>(Object{std::move(array)})));
}

void JNICALL setObjectArrayElement(JNIEnv* env, jobjectArray array, jsize index, jobject value) noexcept {
    Env::State& st = stateOf(env, kSetObjectArrayElement);
    const std::lock_guard lock(st.mutex);
    st.enter(kSetObjectArrayElement);
    Object* arrayObject = st.use(array, kSetObjectArrayElement, "array");
    if (arrayObject == nullptr) return;
    auto* a = std::get_if<ArrayObject>(&arrayObject->value);
    if (a == nullptr) {
        st.error("SetObjectArrayElement: array argument is not an array");
        return;
    }
    std::shared_ptr<const Object> stored;
    // Null is a valid element and clears the slot.
    if (value != nullptr) {
        if (st.use(value, kSetObjectArrayElement, "value") == nullptr) return;
        stored = st.refs.at(value)->object;
        if (!storable(*stored, a->elementClass)) {
            st.error("SetObjectArrayElement: value is not a " + a->elementClass);
            st.raise("java/lang/ArrayStoreException");
            return;
        }
    }
    if (index < 0 || static_cast<std::size_t>(index) >= a->elements.size()) {
        st.error("SetObjectArrayElement: index " + std::to_string(index) + " out of bounds for length " +
                 std::to_string(a->elements.size()));
        st.raise("java/lang/ArrayIndexOutOfBoundsException");
        return;
    }
    // The array now shares ownership of the object, so the module may delete its local reference
    // to the value right after the store, as it must when filling a long array with few references
    // live.
    a->elements[static_cast<std::size_t>(index)] = std::move(stored);
}

void JNICALL deleteLocalRef(JNIEnv* env, jobject ref) noexcept {
    Env::State& st = stateOf(env, kDeleteLocalRef);
    const std::lock_guard lock(st.mutex);
    ++st.callCounts[kDeleteLocalRef]; // allowed with an exception pending
    if (ref == nullptr) return;       // a no-op in JNI
    const auto it = st.refs.find(ref);
    if (it == st.refs.end()) {
        st.error("DeleteLocalRef: " + pointerText(ref) + " is not a reference this Env handed out");
        return;
    }
    // A second deletion is reported and leaves the live count alone; lowering it twice would hide
    // another reference that is still held.
    if (!it->second->live) {
        st.error("DeleteLocalRef: " + pointerText(ref) + " was already deleted");
        return;
    }
    // The cell is marked, not erased, so later use of the handle is reported as a deleted
    // reference rather than as an unknown one.
    it->second->live = false;
    --st.live;
}

// Fills every slot with its aborting stub first and then overwrites the implemented ones; in the
// other order the stubs would replace them. The initial braces leave the reserved pointers null.
JNINativeInterface_ makeTable() {
    JNINativeInterface_ table{};
#if defined(__MINGW32__)
    // MinGW's va_list carries a type attribute that a template argument drops;
    // the stubs never read their variadic arguments.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wignored-attributes"
#endif
// decltype takes the type from jni.h itself, so a stub matches its slot exactly on each platform.
// To implement another function, assign it after this block and add it to Op and kImplemented.
#define FAKEJNI_STUB(name) table.name = &Stub<decltype(table.name), kSlot_##name>::call;
    FAKEJNI_SLOTS(FAKEJNI_STUB)
#undef FAKEJNI_STUB
#if defined(__MINGW32__)
#pragma GCC diagnostic pop
#endif
    table.GetStringLength = &getStringLength;
    table.GetStringRegion = &getStringRegion;
    table.GetStringUTFChars = &getStringUTFChars;
    table.ReleaseStringUTFChars = &releaseStringUTFChars;
    table.NewString = &newString;
    table.NewStringUTF = &newStringUTF;
    table.FindClass = &findClass;
    table.NewObjectArray = &newObjectArray;
    table.SetObjectArrayElement = &setObjectArrayElement;
    table.DeleteLocalRef = &deleteLocalRef;
    return table;
}

// One table serves all Envs, for it holds no state of its own: each call gets its State from the
// JNIEnv argument. The function-local static is built once even if several threads create an Env
// at the same time.
const JNINativeInterface_& functionTable() {
    static const JNINativeInterface_ table = makeTable();
    return table;
}

} // namespace

// ---------------------------------------------------------------------------
// Env

Env::Env() : state_(std::make_unique<State>()) {
    state_->holder.jni.functions = &functionTable();
    state_->holder.owner = state_.get();
}

// Defaulted here because State must be a complete type where the unique_ptr deletes it.
Env::~Env() = default;

// The pointer is valid as long as this Env lives.
JNIEnv* Env::jni() noexcept {
    return &state_->holder.jni;
}

// Goes straight to addString, so it neither counts as a JNI call nor uses up or obeys the injected
// string failures.
jstring Env::newJavaString(std::u16string_view units) {
    const std::lock_guard lock(state_->mutex);
    return state_->addString(StringObject{std::u16string(units), StringOrigin::Test, std::nullopt});
}

// Takes no lock of its own: the overload it calls does, and locking the mutex twice on one thread
// is undefined. Malformed UTF-8 throws before any reference is made.
jstring Env::newJavaString(std::string_view utf8) {
    return newJavaString(fromUtf8(utf8));
}

jstring Env::newJavaString(std::u8string_view utf8) {
    const std::string bytes(utf8.begin(), utf8.end());
    return newJavaString(std::string_view(bytes));
}

// Returns a copy made under the lock, so it stays valid whatever the module does next. A handle
// that is not a string of this Env throws.
std::u16string Env::string(jstring str) const {
    const std::lock_guard lock(state_->mutex);
    return state_->inspectString(str, "string").units;
}

std::string Env::utf8(jstring str) const {
    const std::lock_guard lock(state_->mutex);
    return toUtf8(state_->inspectString(str, "utf8").units);
}

StringOrigin Env::origin(jstring str) const {
    const std::lock_guard lock(state_->mutex);
    return state_->inspectString(str, "origin").origin;
}

std::optional<std::string> Env::rawUtfBytes(jstring str) const {
    const std::lock_guard lock(state_->mutex);
    return state_->inspectString(str, "rawUtfBytes").raw;
}

std::size_t Env::arrayLength(jobjectArray array) const {
    const std::lock_guard lock(state_->mutex);
    return state_->inspectArray(array, "arrayLength").elements.size();
}

std::vector<std::optional<std::u16string>> Env::arrayStrings(jobjectArray array) const {
    const std::lock_guard lock(state_->mutex);
    return state_->mapElements(array, "arrayStrings",
                               [](const StringObject& s) { return std::optional<std::u16string>(s.units); });
}

std::vector<std::optional<std::string>> Env::arrayUtf8(jobjectArray array) const {
    const std::lock_guard lock(state_->mutex);
    return state_->mapElements(array, "arrayUtf8",
                               [](const StringObject& s) { return std::optional<std::string>(toUtf8(s.units)); });
}

// A null element and a string that did not come from NewStringUTF both give nullopt here;
// arrayStrings tells them apart.
std::vector<std::optional<std::string>> Env::arrayRawUtfBytes(jobjectArray array) const {
    const std::lock_guard lock(state_->mutex);
    return state_->mapElements(array, "arrayRawUtfBytes", [](const StringObject& s) { return s.raw; });
}

std::size_t Env::liveLocalRefs() const {
    const std::lock_guard lock(state_->mutex);
    return state_->live;
}

std::size_t Env::maxLiveLocalRefs() const {
    const std::lock_guard lock(state_->mutex);
    return state_->maxLive;
}

// Restarts the high-water mark from the current count, not from 0, so references already held
// still count in the next measurement.
void Env::resetMaxLiveLocalRefs() {
    const std::lock_guard lock(state_->mutex);
    state_->maxLive = state_->live;
}

// Unlike the other handle accessors it does not throw: null, unknown and deleted handles all give
// false.
bool Env::isLiveLocalRef(jobject ref) const {
    const std::lock_guard lock(state_->mutex);
    const auto it = ref == nullptr ? state_->refs.end() : state_->refs.find(ref);
    return it != state_->refs.end() && it->second->live;
}

std::size_t Env::outstandingUtfChars() const {
    const std::lock_guard lock(state_->mutex);
    return state_->buffers.size();
}

// A name outside the implemented ten gives 0, so a misspelled one looks like a function that was
// not called.
std::size_t Env::calls(std::string_view jniFunction) const {
    const std::lock_guard lock(state_->mutex);
    const auto it = std::find(kImplemented.begin(), kImplemented.end(), jniFunction);
    return it == kImplemented.end() ? 0 : state_->callCounts[static_cast<std::size_t>(it - kImplemented.begin())];
}

void Env::failFindClass(bool fail) {
    const std::lock_guard lock(state_->mutex);
    state_->failFind = fail;
}

void Env::failNewObjectArray(bool fail) {
    const std::lock_guard lock(state_->mutex);
    state_->failArray = fail;
}

void Env::failGetStringUTFChars(bool fail) {
    const std::lock_guard lock(state_->mutex);
    state_->failUtfChars = fail;
}

// Passing nullopt ends the countdown and leaves the decision to failGetStringUTFChars.
void Env::failGetStringUTFCharsAfter(std::optional<std::size_t> n) {
    const std::lock_guard lock(state_->mutex);
    state_->utfCharsBeforeFailure = n;
}

// NewString and NewStringUTF share this countdown: with n = 1, one call of either succeeds and the
// next call of either fails.
void Env::failNewStringAfter(std::optional<std::size_t> n) {
    const std::lock_guard lock(state_->mutex);
    state_->stringsBeforeFailure = n;
}

bool Env::exceptionPending() const {
    const std::lock_guard lock(state_->mutex);
    return !state_->pending.empty();
}

std::string Env::pendingException() const {
    const std::lock_guard lock(state_->mutex);
    return state_->pending;
}

// Clears the exception alone; errors recorded while it was pending remain.
void Env::clearPendingException() {
    const std::lock_guard lock(state_->mutex);
    state_->pending.clear();
}

std::vector<std::string> Env::errors() const {
    const std::lock_guard lock(state_->mutex);
    return state_->errors;
}

// Not const, because it turns each buffer still outstanding into a recorded error, so call it once
// the module is expected to have released them. Live local references and a pending exception do
// not affect the result; tests check those separately.
bool Env::checkClean() {
    const std::lock_guard lock(state_->mutex);
    for (auto& [address, buffer] : state_->buffers) {
        if (buffer.leakReported) continue;
        buffer.leakReported = true;
        state_->error("GetStringUTFChars buffer " + pointerText(address) + " (" + std::to_string(buffer.size) +
                      " bytes, from jstring " + pointerText(buffer.string) + ") was never released");
    }
    return state_->errors.empty();
}

// Changes nothing: outstanding buffers appear as a number, and among the errors only if checkClean
// has run before.
std::string Env::describe() const {
    const std::lock_guard lock(state_->mutex);
    const State& st = *state_;
    std::ostringstream out;
    out << "fake JNIEnv: " << st.errors.size() << " error(s)";
    for (const auto& e : st.errors)
        out << "\n  - " << e;
    out << "\n  outstanding GetStringUTFChars buffers: " << st.buffers.size() << "\n  live local refs: " << st.live
        << " (max " << st.maxLive << ")"
        << "\n  pending exception: " << (st.pending.empty() ? "none" : st.pending) << "\n  calls:";
    for (std::size_t i = 0; i < kImplemented.size(); ++i) {
        out << ' ' << kImplemented[i] << '=' << st.callCounts[i];
    }
    return out.str();
}

} // namespace fakejni
