// A fake JNIEnv for unit tests that call the module's JNI entry points with no
// JVM, so they can run under ASan/UBSan/TSan and valgrind.
//
// The module may use exactly eight JNI operations: GetStringLength,
// GetStringRegion, NewString, NewStringUTF, FindClass, NewObjectArray,
// SetObjectArrayElement and DeleteLocalRef. Those are implemented faithfully
// (UTF-16 units as they are, HotSpot's modified UTF-8 for NewStringUTF,
// local-reference semantics, the exceptions the VM would leave pending), and
// so are GetStringUTFChars and ReleaseStringUTFChars, which the module no
// longer uses (ModuleTest checks that it makes no such call); every other
// entry of the function table prints "fake JNIEnv: unexpected call to
// <EntryName>" and aborts, so a module that strays outside its operations
// fails loudly.
//
// Object model: every jobject handed out is a local reference, a distinct
// handle (never reused within one Env) that points at an underlying object
// (string, array or class). DeleteLocalRef kills the handle, not the object:
// an array holds its own references to its elements, and the test accessors
// below keep working on deleted handles so tests can inspect results.
//
// Faults of the module are not thrown or aborted on; they are recorded as text
// in errors() so a test can assert checkClean() at the end and print
// describe() on failure. Injected failures (failFindClass & co.) are not
// faults: they return null and leave an exception pending, as the VM would.
//
// Thread safety: one Env may be used concurrently from several threads (JNI
// calls and test accessors alike); a single mutex guards its state. Separate
// Envs share nothing mutable.
#pragma once

#include <jni.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fakejni {

// Encodes UTF-16 exactly as HotSpot's GetStringUTFChars does: U+0000 as C0 80,
// U+0001..U+007F as one byte, up to U+07FF as two bytes, every other unit
// (surrogates included, paired or not) as three bytes.
std::string toModifiedUtf8(std::u16string_view units);

// Decodes bytes as HotSpot's NewStringUTF does, without validation: each valid
// 1/2/3-byte modified-UTF-8 sequence becomes one unit; any byte that does not
// start one becomes the unit of the same value (Latin-1). Embedded zero bytes
// decode to U+0000 (NewStringUTF itself stops at the first zero).
std::u16string fromModifiedUtf8(std::string_view bytes);

// Standard UTF-8 for assertions: surrogate pairs become four bytes; a lone
// surrogate is encoded as its own three-byte sequence.
std::string toUtf8(std::u16string_view units);

// Strict standard UTF-8 decoder for building test inputs. Also accepts the
// three-byte encoding of a surrogate, so that fromUtf8(toUtf8(s)) == s for any
// s. Throws std::invalid_argument on malformed input.
std::u16string fromUtf8(std::string_view utf8);

// How a string object came into existence.
enum class StringOrigin {
    Test,         // newJavaString(): stands in for an argument from Java
    NewString,    // made by the module through NewString
    NewStringUTF, // made by the module through NewStringUTF
};

class Env {
public:
    Env();
    ~Env();
    Env(const Env&) = delete;
    Env& operator=(const Env&) = delete;
    Env(Env&&) = delete;
    Env& operator=(Env&&) = delete;

    // The JNIEnv to hand to the module; valid for the Env's lifetime.
    JNIEnv* jni() noexcept;

    // --- Objects made by the test (each is a new live local reference, like an
    // --- argument of a native method) ---
    jstring newJavaString(std::u16string_view units);
    // Standard UTF-8 (see fromUtf8); throws std::invalid_argument if malformed.
    jstring newJavaString(std::string_view utf8);
    jstring newJavaString(std::u8string_view utf8);

    // --- Inspection. Handles may be live or already deleted; an unknown handle,
    // --- null, or a handle of the wrong kind throws std::invalid_argument. ---
    std::u16string string(jstring str) const;
    std::string utf8(jstring str) const; // toUtf8(string(str))
    StringOrigin origin(jstring str) const;
    // The exact bytes the module passed to NewStringUTF (up to, not including,
    // the terminating zero); nullopt if the string was not made by NewStringUTF.
    std::optional<std::string> rawUtfBytes(jstring str) const;

    std::size_t arrayLength(jobjectArray array) const;
    // One entry per element; nullopt for a null element. Throws
    // std::invalid_argument if an element is not a string.
    std::vector<std::optional<std::u16string>> arrayStrings(jobjectArray array) const;
    std::vector<std::optional<std::string>> arrayUtf8(jobjectArray array) const;
    // Per element: the bytes given to NewStringUTF; nullopt if the element is
    // null or was not made by NewStringUTF.
    std::vector<std::optional<std::string>> arrayRawUtfBytes(jobjectArray array) const;

    // --- Local references ---
    std::size_t liveLocalRefs() const;
    std::size_t maxLiveLocalRefs() const; // high-water mark of liveLocalRefs()
    void resetMaxLiveLocalRefs();         // high-water mark := current count
    bool isLiveLocalRef(jobject ref) const;

    // --- GetStringUTFChars buffers handed out and not yet released ---
    std::size_t outstandingUtfChars() const;

    // Number of calls the module made to one of the implemented operations,
    // by its JNI name (e.g. "NewStringUTF"); 0 for any other name.
    std::size_t calls(std::string_view jniFunction) const;

    // --- Failure injection: the operation returns null and leaves
    // --- java/lang/OutOfMemoryError pending (NoClassDefFoundError for
    // --- FindClass). Not recorded as an error. ---
    void failFindClass(bool fail);
    void failNewObjectArray(bool fail);
    void failGetStringUTFChars(bool fail);
    // The next n GetStringUTFChars calls succeed, every later one fails;
    // nullopt turns this injection off.
    void failGetStringUTFCharsAfter(std::optional<std::size_t> n);
    // The next n string creations (NewString and NewStringUTF together) succeed,
    // every later one fails; nullopt turns the injection off.
    void failNewStringAfter(std::optional<std::size_t> n);

    // --- Pending exception, as the VM would throw it on return to Java. Any of
    // --- GetStringLength, GetStringRegion, GetStringUTFChars, NewString,
    // --- NewStringUTF, FindClass, NewObjectArray and SetObjectArrayElement
    // --- called while one is pending is recorded as an error (JNI forbids it);
    // --- the release and delete calls are allowed. ---
    bool exceptionPending() const;
    std::string pendingException() const; // class name, empty if none
    void clearPendingException();

    // --- Faults of the module, as text: bad releases, bad deletes, use of
    // --- unknown/deleted references, out-of-bounds stores, wrong element
    // --- types, calls with an exception pending, leaked UTF buffers. ---
    std::vector<std::string> errors() const;
    // Records every still-outstanding GetStringUTFChars buffer as a leak (each
    // once), then returns true iff there are no errors at all.
    bool checkClean();
    // Human-readable summary (errors, counters, pending exception) to stream
    // into a failing assertion.
    std::string describe() const;

    struct State; // implementation detail; public only for the JNI functions

private:
    std::unique_ptr<State> state_;
};

} // namespace fakejni
