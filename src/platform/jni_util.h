// RAII guards for the JNI, in the "construct, check, return" style:
//
//   ScopedLocalRef<jstring> s(env, env->NewString(units, n));
//   if (s.get() == nullptr) return {};
//
// Move-only, with no default constructor. They never raise or clear Java
// exceptions; a failed JNI call's pending exception is left for the caller's
// caller, the Java code.
#pragma once

#include <jni.h>

#include <utility>

namespace quorvel::jni {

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
