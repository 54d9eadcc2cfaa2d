#pragma once
#include <jni.h>

// Throws UnsatisfiedLinkError with SocialSdkBackend.unavailableReason().
void quorvelThrowUnavailable(JNIEnv* env, jclass backend) noexcept;
