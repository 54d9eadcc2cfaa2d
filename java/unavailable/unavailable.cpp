// The natives of SocialSdkBackend for a process where the module could not
// be loaded: each throws UnsatisfiedLinkError with the loader's sentence
// (SocialSdkBackend.unavailableReason()), so that a game calling a native
// directly learns why, every time, instead of the VM's bare method name.
// The twelve entry points are generated from javac's header of the class
// (make_unavailable.cmake), so they follow the Java declarations.
#include "unavailable.h"

void quorvelThrowUnavailable(JNIEnv* env, jclass backend) noexcept {
    jclass error = env->FindClass("java/lang/UnsatisfiedLinkError");
    if (error == nullptr) return;  // an error is pending already
    jmethodID reason = env->GetStaticMethodID(backend, "unavailableReason", "()Ljava/lang/String;");
    jobject text = reason == nullptr ? nullptr : env->CallStaticObjectMethod(backend, reason);
    if (env->ExceptionCheck()) env->ExceptionClear();
    const char* chars = text == nullptr ? nullptr : env->GetStringUTFChars(static_cast<jstring>(text), nullptr);
    env->ThrowNew(error, chars != nullptr ? chars : "Discord is not available: the module could not be loaded.");
    if (chars != nullptr) env->ReleaseStringUTFChars(static_cast<jstring>(text), chars);
}
