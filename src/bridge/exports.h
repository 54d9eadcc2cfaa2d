// The module's twelve JNI entry points: static native methods of
// net.kelvardi.Quorvel.discord.SocialSdkBackend. These are the only symbols
// the shared library exports.
//
// Contract shared by all of them: any Java thread may call any of them, also
// concurrently; none raises a Java exception of its own, and no C++
// exception ever leaves one. A Java exception left pending by a failed JNI
// call (out of memory) is left for the caller.
#pragma once

#include <jni.h>

#define QV_JNI(name) Java_net_kelvardi_Quorvel_discord_SocialSdkBackend_##name

extern "C" {
JNIEXPORT jboolean JNICALL QV_JNI(nativeInit)(JNIEnv* env, jclass, jlong applicationId, jstring launchCommand,
                                              jstring savedRefreshToken);
JNIEXPORT void JNICALL QV_JNI(nativeRunCallbacks)(JNIEnv* env, jclass);
JNIEXPORT void JNICALL QV_JNI(nativeShutdown)(JNIEnv* env, jclass);
JNIEXPORT jstring JNICALL QV_JNI(nativeSocialStatus)(JNIEnv* env, jclass);
JNIEXPORT jboolean JNICALL QV_JNI(nativeAuthorize)(JNIEnv* env, jclass);
JNIEXPORT jstring JNICALL QV_JNI(nativeTakeRefreshToken)(JNIEnv* env, jclass);
JNIEXPORT void JNICALL QV_JNI(nativeUpdatePresence)(JNIEnv* env, jclass, jstring details, jstring state,
                                                    jlong startTimestamp, jstring largeImage, jstring largeText,
                                                    jstring smallImage, jstring smallText, jstring partyId,
                                                    jint partySize, jint partyMax, jboolean partyPublic,
                                                    jstring joinSecret);
JNIEXPORT void JNICALL QV_JNI(nativeClearPresence)(JNIEnv* env, jclass);
JNIEXPORT jobjectArray JNICALL QV_JNI(nativeGetFriends)(JNIEnv* env, jclass);
JNIEXPORT jboolean JNICALL QV_JNI(nativeSendActivityInvite)(JNIEnv* env, jclass, jstring userId);
JNIEXPORT jstring JNICALL QV_JNI(nativePollInviteResult)(JNIEnv* env, jclass);
JNIEXPORT jstring JNICALL QV_JNI(nativePollJoinSecret)(JNIEnv* env, jclass);
}
