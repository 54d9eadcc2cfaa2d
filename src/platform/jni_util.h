// Small RAII guards for the JNI, in the "construct, check, return" style:
//
//   ScopedUtfChars chars(env, str);
//   if (chars.get() == nullptr) return {};
//
// Both are move-only and have no default constructor. They never raise or
// clear Java exceptions; a failed JNI call's pending exception is left for
// the caller's caller, the Java code.
#pragma once

#include <jni.h>

#include <utility>

namespace quorvel::jni {

// The VM's modified-UTF-8 bytes of a Java string, released on destruction.
// get() is null when env or the string is null, or when the VM fails.
class ScopedUtfChars {
public:
    ScopedUtfChars(JNIEnv* env, jstring str) noexcept
        : env_(env), str_(str),
          chars_(env != nullptr && str != nullptr ? env->GetStringUTFChars(str, nullptr) : nullptr) {}
    ~ScopedUtfChars() {
        if (chars_ != nullptr) env_->ReleaseStringUTFChars(str_, chars_);
    }
    ScopedUtfChars(ScopedUtfChars&& other) noexcept
        : env_(other.env_), str_(other.str_), chars_(std::exchange(other.chars_, nullptr)) {}
    ScopedUtfChars& operator=(ScopedUtfChars&&) = delete;
    ScopedUtfChars(const ScopedUtfChars&) = delete;
    ScopedUtfChars& operator=(const ScopedUtfChars&) = delete;

    const char* get() const noexcept { return chars_; }

private:
    JNIEnv* env_;
    jstring str_;
    const char* chars_;
};

// A local reference deleted on destruction unless released.
template <class T> class ScopedLocalRef {
public:
    ScopedLocalRef(JNIEnv* env, T ref) noexcept : env_(env), ref_(ref) {}
    ~ScopedLocalRef() {
        if (ref_ != nullptr) env_->DeleteLocalRef(ref_);
    }
    ScopedLocalRef(ScopedLocalRef&& other) noexcept : env_(other.env_), ref_(std::exchange(other.ref_, nullptr)) {}
    ScopedLocalRef& operator=(ScopedLocalRef&&) = delete;
    ScopedLocalRef(const ScopedLocalRef&) = delete;
    ScopedLocalRef& operator=(const ScopedLocalRef&) = delete;

    T get() const noexcept { return ref_; }
    // Gives the reference to the caller, who then owns it.
    [[nodiscard]] T release() noexcept { return std::exchange(ref_, nullptr); }

private:
    JNIEnv* env_;
    T ref_;
};

} // namespace quorvel::jni
