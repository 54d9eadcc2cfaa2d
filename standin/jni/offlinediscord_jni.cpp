// JNI side of net.kelvardi.offlinediscord.OfflineDiscord: each native is a
// direct call of the matching Standin_* function. Byte strings cross as
// byte[] (any bytes); a null byte[] reads as empty. Any thread may call, as
// with the C API; nothing here keeps JNI references beyond a call.
#include "standin_control.hpp"

#include <jni.h>

#include <string>

namespace {

// Copies a Java byte array into a string that owns its bytes, so callers can pass pointers or
// views of the result without holding a JNI reference. The length comes from the array, not from a
// terminator, so zero bytes survive. A null array and an empty one give the same result.
std::string bytesFrom(JNIEnv* env, jbyteArray array) {
    if (!array) return {};
    const jsize len = env->GetArrayLength(array);
    std::string out(static_cast<size_t>(len), '\0');
    // The region call copies straight into the string's buffer, so there is no pinned array to
    // release afterwards.
    env->GetByteArrayRegion(array, 0, len, reinterpret_cast<jbyte*>(out.data()));
    return out;
}

// Null when the JVM is out of memory (an exception is then pending).
jbyteArray toBytes(JNIEnv* env, const std::string& bytes) {
    const auto len = static_cast<jsize>(bytes.size());
    jbyteArray array = env->NewByteArray(len);
    // After a failed allocation the null is passed up untouched, because JNI forbids most calls
    // while an exception is pending; Java sees the OutOfMemoryError when the native returns.
    if (array) env->SetByteArrayRegion(array, 0, len, reinterpret_cast<const jbyte*>(bytes.data()));
    return array;
}

// Keeps "not set" apart from "set but empty": nullopt becomes a Java null, while an empty string
// becomes a byte[0]. Java callers must therefore check for null before reading the length.
jbyteArray toBytes(JNIEnv* env, const std::optional<std::string>& bytes) {
    return bytes ? toBytes(env, *bytes) : nullptr;
}

// Field and kind names are plain ASCII, so modified UTF-8 is their bytes.
std::string textFrom(JNIEnv* env, jstring text) {
    if (!text) return {};
    const char* chars = env->GetStringUTFChars(text, nullptr);
    // An exception is pending here. The caller goes on with an empty name, and Java gets the
    // exception once the native returns.
    if (!chars) return {};
    // The copy must come before the release, which ends the life of chars.
    std::string out(chars);
    env->ReleaseStringUTFChars(text, chars);
    return out;
}

jboolean jbool(bool v) { return v ? JNI_TRUE : JNI_FALSE; }
// Java has no unsigned long, so ids cross as the same 64 bits. An id of 2^63 or more is a negative
// long in Java, for example 18446744073709551615 is -1, and jl turns it back the same way.
uint64_t u64(jlong v) { return static_cast<uint64_t>(v); }
// A negative index is not rejected here: with a 64-bit size_t, -1 becomes SIZE_MAX, which lies
// past the end of any list.
size_t index(jlong v) { return static_cast<size_t>(v); }
jlong jl(uint64_t v) { return static_cast<jlong>(v); }

}  // namespace

// Builds the exported name by which the JVM finds a native. It is the short form without a
// signature, so each Java method needs a unique name, and an underscore in one would need JNI's _1
// escape. The jclass parameter means the Java methods are static.
#define OD(ret, name) extern "C" JNIEXPORT ret JNICALL Java_net_kelvardi_offlinediscord_OfflineDiscord_##name

OD(void, reset)(JNIEnv*, jclass) { Standin_Reset(); }
// The clamp matters: -1 cast directly would be 4294967295 microseconds, a random sleep of up to
// about 71 minutes per call. Zero turns the delay off.
OD(void, setCallDelay)(JNIEnv*, jclass, jint micros) { Standin_SetCallDelay(micros > 0 ? static_cast<uint32_t>(micros) : 0); }
OD(jlong, pumpCount)(JNIEnv*, jclass) { return jl(Standin_PumpCount()); }
OD(jlong, pendingEvents)(JNIEnv*, jclass) { return jl(Standin_PendingEvents()); }

OD(jlong, lastClient)(JNIEnv*, jclass) { return jl(Standin_LastClient()); }
OD(jlong, liveClients)(JNIEnv*, jclass) { return jl(Standin_LiveClients()); }
OD(jboolean, clientAlive)(JNIEnv*, jclass, jlong c) { return jbool(Standin_ClientAlive(u64(c))); }
OD(jlong, clientApplicationId)(JNIEnv*, jclass, jlong c) { return jl(Standin_ClientApplicationId(u64(c))); }
OD(jbyteArray, clientLaunchCommand)(JNIEnv* env, jclass, jlong c) {
    return toBytes(env, standin::launchCommand(u64(c)));
}
OD(jint, clientLogMinSeverity)(JNIEnv*, jclass, jlong c) { return Standin_ClientLogMinSeverity(u64(c)); }
OD(jboolean, clientHasToken)(JNIEnv*, jclass, jlong c) { return jbool(Standin_ClientHasToken(u64(c))); }
OD(jint, clientStatus)(JNIEnv*, jclass, jlong c) { return Standin_ClientStatus(u64(c)); }

// Any nonzero jboolean counts as true, here and in the other natives that take a flag.
OD(void, setStatus)(JNIEnv*, jclass, jlong c, jint status, jboolean notify) {
    Standin_SetStatus(u64(c), status, notify != JNI_FALSE);
}
OD(void, dropConnection)(JNIEnv*, jclass, jlong c, jint error, jint detail) {
    Standin_DropConnection(u64(c), error, detail);
}
OD(void, reconnect)(JNIEnv*, jclass, jlong c) { Standin_Reconnect(u64(c)); }
OD(void, restartDiscord)(JNIEnv*, jclass, jlong c) { Standin_RestartDiscord(u64(c)); }
OD(void, deliverStatus)(JNIEnv*, jclass, jlong c, jint status, jint error, jint detail) {
    Standin_DeliverStatus(u64(c), status, error, detail);
}

OD(void, scriptAuthorize)(JNIEnv*, jclass, jint mode) { Standin_ScriptAuthorize(mode); }
OD(jlong, authorizeCount)(JNIEnv*, jclass) { return jl(Standin_AuthorizeCount()); }
OD(jlong, heldAuthorizeCount)(JNIEnv*, jclass) { return jl(Standin_HeldAuthorizeCount()); }
OD(void, releaseHeld)(JNIEnv*, jclass, jint mode) { Standin_ReleaseHeld(mode); }
// Returns 0 both when there is no request i and when the request set no client id; Java can't tell
// the two apart.
OD(jlong, authorizeClientId)(JNIEnv*, jclass, jlong i) { return jl(standin::authorizeClientId(index(i)).value_or(0)); }
OD(jbyteArray, authorizeScopes)(JNIEnv* env, jclass, jlong i) { return toBytes(env, standin::authorizeScopes(index(i))); }
OD(jbyteArray, authorizeChallenge)(JNIEnv* env, jclass, jlong i) {
    return toBytes(env, standin::authorizeChallenge(index(i)));
}
OD(jboolean, authorizeChallengeKnown)(JNIEnv*, jclass, jlong i) { return jbool(Standin_AuthorizeChallengeKnown(index(i))); }
OD(void, setRedirectUri)(JNIEnv* env, jclass, jbyteArray bytes) { standin::setRedirectUri(bytesFrom(env, bytes)); }
OD(jlong, issuedVerifierCount)(JNIEnv*, jclass) { return jl(Standin_IssuedVerifierCount()); }
OD(jbyteArray, issuedVerifier)(JNIEnv* env, jclass, jlong i) {
    return toBytes(env, standin::detail::readText([i](char* b, size_t c) { return Standin_IssuedVerifier(index(i), b, c); }));
}

OD(void, scriptExchange)(JNIEnv*, jclass, jint verdict) { Standin_ScriptExchange(verdict); }
OD(void, scriptRefresh)(JNIEnv*, jclass, jint verdict) { Standin_ScriptRefresh(verdict); }
OD(void, scriptUpdateToken)(JNIEnv*, jclass, jboolean accept) { Standin_ScriptUpdateToken(accept != JNI_FALSE); }
OD(void, setIssuedTokenType)(JNIEnv*, jclass, jint type) { Standin_SetIssuedTokenType(type); }
OD(jbyteArray, issueSessionBytes)(JNIEnv* env, jclass) { return toBytes(env, standin::issueSession()); }
OD(void, expireSessions)(JNIEnv*, jclass) { Standin_ExpireSessions(); }
// A null or empty array takes back a setting that has not been used yet, since its length is 0.
OD(void, setNextRefreshToken)(JNIEnv* env, jclass, jbyteArray bytes) {
    standin::setNextRefreshToken(bytesFrom(env, bytes));
}
OD(jlong, issuedTokenCount)(JNIEnv*, jclass) { return jl(Standin_IssuedTokenCount()); }
OD(jbyteArray, issuedToken)(JNIEnv* env, jclass, jlong i) {
    return toBytes(env, standin::detail::readText([i](char* b, size_t c) { return Standin_IssuedToken(index(i), b, c); }));
}
OD(jint, refreshTokenState)(JNIEnv* env, jclass, jbyteArray token) {
    const std::string bytes = bytesFrom(env, token);
    return Standin_RefreshTokenState(bytes.data(), bytes.size());
}
// A null or empty path stops keeping state and leaves the directory untouched.
OD(jint, keepStateIn)(JNIEnv* env, jclass, jbyteArray path) {
    const std::string bytes = bytesFrom(env, path);
    return Standin_KeepStateIn(bytes.data(), bytes.size());
}

OD(void, scriptPresenceResult)(JNIEnv*, jclass, jint type) { Standin_ScriptPresenceResult(type); }
OD(jbyteArray, activityField)(JNIEnv* env, jclass, jlong c, jstring field) {
    return toBytes(env, standin::activityField(u64(c), textFrom(env, field)));
}
OD(jboolean, hasActivity)(JNIEnv*, jclass, jlong c) { return jbool(Standin_HasActivity(u64(c))); }
OD(void, limitPresenceRate)(JNIEnv*, jclass, jint updates, jlong windowMillis) {
    // Negative counts and windows read as 0: no limit, an empty window.
    Standin_LimitPresenceRate(updates > 0 ? static_cast<uint32_t>(updates) : 0,
                              windowMillis > 0 ? u64(windowMillis) : 0);
}
OD(jlong, presenceRateLimited)(JNIEnv*, jclass) { return jl(Standin_PresenceRateLimited()); }
// The sign passes through unclamped because it has a meaning: a negative value returns to the
// steady clock, while 0 stops the clock at 0.
OD(void, setClock)(JNIEnv*, jclass, jlong millis) { Standin_SetClock(millis); }
OD(jboolean, activityHas)(JNIEnv* env, jclass, jlong c, jstring part) {
    // The temporary string lives until the whole expression ends, so its c_str() stays valid
    // throughout the call.
    return jbool(Standin_ActivityHas(u64(c), textFrom(env, part).c_str()));
}

OD(void, clearRelationships)(JNIEnv*, jclass) { Standin_ClearRelationships(); }
OD(void, addRelationship)(JNIEnv* env, jclass, jint type, jlong id, jboolean hasUser, jbyteArray name,
                          jbyteArray avatar, jint status) {
    // Both temporaries outlive the call, which matters because addRelationship takes views into
    // them. A null name or avatar arrives as empty bytes.
    standin::addRelationship(type, u64(id), hasUser != JNI_FALSE, bytesFrom(env, name), bytesFrom(env, avatar), status);
}
// Element 0 is the animated type and element 1 the static type. The result is null, with an
// exception pending, if the array can't be allocated.
OD(jintArray, lastAvatarArgs)(JNIEnv* env, jclass) {
    int32_t values[2] = {0, 0};
    Standin_LastAvatarArgs(&values[0], &values[1]);
    jintArray out = env->NewIntArray(2);
    if (out) env->SetIntArrayRegion(out, 0, 2, values);
    return out;
}

OD(void, scriptInvite)(JNIEnv*, jclass, jint verdict) { Standin_ScriptInvite(verdict); }
OD(void, deliverJoinSecret)(JNIEnv* env, jclass, jlong c, jbyteArray secret) {
    standin::deliverJoinSecret(u64(c), bytesFrom(env, secret));
}
OD(void, emitLog)(JNIEnv* env, jclass, jlong c, jbyteArray message, jint severity, jboolean unfiltered) {
    standin::emitLog(u64(c), bytesFrom(env, message), severity, unfiltered != JNI_FALSE);
}

OD(void, recordEverything)(JNIEnv*, jclass, jboolean all) { Standin_RecordEverything(all != JNI_FALSE); }
// Indices hold only while the record stays still: once older calls are let go or the record is
// cleared, the same index names another call or none.
OD(jlong, callCount)(JNIEnv*, jclass) { return jl(Standin_CallCount()); }
// A jstring is enough here because recorded names are plain ASCII function names. Arguments may
// hold any bytes, so callArg returns a byte[] instead.
OD(jstring, callName)(JNIEnv* env, jclass, jlong i) {
    const std::string name =
        standin::detail::readText([i](char* b, size_t c) { return Standin_CallName(index(i), b, c); });
    return env->NewStringUTF(name.c_str());
}
OD(jlong, callArgCount)(JNIEnv*, jclass, jlong i) { return jl(Standin_CallArgCount(index(i))); }
OD(jbyteArray, callArg)(JNIEnv* env, jclass, jlong i, jlong j) {
    return toBytes(env, standin::detail::readText(
                            [i, j](char* b, size_t c) { return Standin_CallArg(index(i), index(j), b, c); }));
}
OD(void, clearCalls)(JNIEnv*, jclass) { Standin_ClearCalls(); }
OD(void, setCallLimit)(JNIEnv*, jclass, jlong limit) {
    // Negative: no bound.
    Standin_SetCallLimit(limit < 0 ? SIZE_MAX : static_cast<size_t>(limit));
}
// A limit too large for a jlong, such as SIZE_MAX on a 64-bit build, reads as -1. Passing that to
// setCallLimit gives SIZE_MAX again, so a test can save and restore the limit.
OD(jlong, callLimit)(JNIEnv*, jclass) {
    const size_t limit = Standin_CallLimit();
    return limit > static_cast<size_t>(INT64_MAX) ? -1 : static_cast<jlong>(limit);
}
OD(jlong, callsDropped)(JNIEnv*, jclass) {
    return jl(Standin_CallsDropped());
}

// A null kind is looked up as an empty name, which matches no kind and so gives -1, like any
// unknown name.
OD(jlong, liveHandles)(JNIEnv* env, jclass, jstring kind) {
    return Standin_LiveHandles(textFrom(env, kind).c_str());
}
OD(jlong, outstandingStrings)(JNIEnv*, jclass) { return Standin_OutstandingStrings(); }
OD(jlong, outstandingSpans)(JNIEnv*, jclass) { return Standin_OutstandingSpans(); }
OD(jlong, badFrees)(JNIEnv*, jclass) { return Standin_BadFrees(); }
OD(jlong, badUses)(JNIEnv*, jclass) { return Standin_BadUses(); }
OD(jlong, unfreedRegistrations)(JNIEnv*, jclass) { return Standin_UnfreedRegistrations(); }
// A clean state gives an empty string, not null; null means the string could not be created.
OD(jstring, leakReport)(JNIEnv* env, jclass) { return env->NewStringUTF(standin::leakReport().c_str()); }
