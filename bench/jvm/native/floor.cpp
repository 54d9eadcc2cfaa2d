// Floors for the JVM benchmark: the least that any implementation of the
// module's natives must make the VM (and, for the stand-in's share, the SDK)
// do. Each native here does the same JNI calls as its module counterpart, with
// every text already in the form the VM wants, so that the module's time over
// a floor is the module's own cost.
//
// Set-up natives copy their input into static storage once, before any
// measurement; the measured natives only read it, so they may run on many
// threads at once. The join floor is the exception: its callback and its poll
// change a small queue of their own, under their lock, on the thread that
// pumps and polls (as the module's join queue does).
#include <jni.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "discord_sdk.h"

// JNIEXPORT is default visibility: with the library built hidden, these are
// its only exported symbols (the version script says the same).
#define FLOOR_JNI(type, name) extern "C" JNIEXPORT type JNICALL Java_net_kelvardi_quorvel_jvmbench_Floor_##name

namespace {

// Same cap as the module's friends list, so both walks stop at the same entry.
constexpr size_t kMaxFriends = 2000;
constexpr int32_t kFriend = 1;
constexpr int32_t kAvatarFormat = 2;

std::u16string gStatus;
std::vector<std::u16string> gEntries16;
// NUL-terminated for NewStringUTF.
std::vector<std::string> gEntries8;
Discord_Client gClient{nullptr};

// Join secrets. The SDK hands each one to the join callback, which must copy
// what it needs and give the SDK's buffer back before it returns; the host
// then gets it as a Java string from one poll. The floor's callback copies
// the bytes into room reserved at set-up (no allocation), the poll makes the
// string from the same text already in UTF-16 (no conversion), and both take
// one lock, released before any JNI call: the least any join queue does.
constexpr size_t kJoinSlots = 16;
constexpr size_t kJoinBytes = 128;
struct JoinSlot {
    std::array<char, kJoinBytes> bytes{};
    size_t size = 0;
};
std::mutex gJoinLock;
std::array<JoinSlot, kJoinSlots> gJoinSlots;
size_t gJoinPending = 0; // copied by the callback since the queue was last empty
size_t gJoinServed = 0;  // of those, handed to the host
std::vector<std::u16string> gJoinTexts; // the secrets in delivery order, as UTF-16

void floorJoinCallback(Discord_String secret, void*) noexcept {
    {
        std::lock_guard<std::mutex> guard(gJoinLock);
        if (gJoinPending < kJoinSlots) {
            JoinSlot& slot = gJoinSlots[gJoinPending];
            slot.size = secret.size < kJoinBytes ? secret.size : kJoinBytes;
            if (slot.size != 0) std::memcpy(slot.bytes.data(), secret.ptr, slot.size);
        }
        ++gJoinPending;
    }
    Discord_Free(secret.ptr);
}

std::u16string copyUtf16(JNIEnv* env, jstring text) {
    const jsize n = env->GetStringLength(text);
    std::u16string out(static_cast<size_t>(n), u'\0');
    env->GetStringRegion(text, 0, n, reinterpret_cast<jchar*>(out.data()));
    return out;
}

jstring newString16(JNIEnv* env, const std::u16string& text) {
    return env->NewString(reinterpret_cast<const jchar*>(text.data()), static_cast<jsize>(text.size()));
}

// The SDK calls nativeGetFriends makes, in its order, with every handed-out
// string given back untouched: the stand-in's share of the friends list.
// Returns the number of friends plus their text bytes, for the caller's sink.
uint64_t walkRelationships() {
    uint64_t folded = static_cast<uint64_t>(Discord_Client_GetStatus(&gClient));
    Discord_RelationshipHandleSpan span{nullptr, 0};
    Discord_Client_GetRelationships(&gClient, &span);
    size_t friends = 0;
    for (size_t i = 0; i < span.size && friends < kMaxFriends; ++i) {
        Discord_RelationshipHandle* relationship = &span.ptr[i];
        if (Discord_RelationshipHandle_DiscordRelationshipType(relationship) != kFriend) continue;
        Discord_UserHandle user{nullptr};
        if (!Discord_RelationshipHandle_User(relationship, &user)) continue;
        Discord_String name{nullptr, 0};
        Discord_String avatar{nullptr, 0};
        Discord_UserHandle_DisplayName(&user, &name);
        Discord_UserHandle_AvatarUrl(&user, kAvatarFormat, kAvatarFormat, &avatar);
        folded += static_cast<uint64_t>(Discord_UserHandle_Status(&user));
        folded += Discord_RelationshipHandle_Id(relationship);
        folded += name.size + avatar.size;
        Discord_Free(name.ptr);
        Discord_Free(avatar.ptr);
        Discord_UserHandle_Drop(&user);
        ++friends;
    }
    for (size_t i = 0; i < span.size; ++i)
        Discord_RelationshipHandle_Drop(&span.ptr[i]);
    Discord_Free(span.ptr);
    return folded + friends;
}

template <class MakeString> jobjectArray buildArray(JNIEnv* env, size_t count, MakeString make) {
    jclass stringClass = env->FindClass("java/lang/String");
    if (stringClass == nullptr) return nullptr;
    jobjectArray array = env->NewObjectArray(static_cast<jsize>(count), stringClass, nullptr);
    env->DeleteLocalRef(stringClass);
    if (array == nullptr) return nullptr;
    for (size_t i = 0; i < count; ++i) {
        jstring element = make(i);
        if (element == nullptr) return array; // exception pending: no more JNI calls
        env->SetObjectArrayElement(array, static_cast<jsize>(i), element);
        env->DeleteLocalRef(element);
    }
    return array;
}

jobjectArray friendsUtf16(JNIEnv* env) {
    return buildArray(env, gEntries16.size(), [env](size_t i) { return newString16(env, gEntries16[i]); });
}

} // namespace

// ---- set-up

FLOOR_JNI(void, setStatusText)(JNIEnv* env, jclass, jstring text) {
    gStatus = copyUtf16(env, text);
}

// utf16[i] and utf8[i] are the same entry: the first for NewString, the
// second (standard UTF-8 bytes, what the module holds) for NewStringUTF.
FLOOR_JNI(void, setEntries)(JNIEnv* env, jclass, jobjectArray utf16, jobjectArray utf8) {
    const jsize n = env->GetArrayLength(utf16);
    gEntries16.clear();
    gEntries8.clear();
    for (jsize i = 0; i < n; ++i) {
        auto text = static_cast<jstring>(env->GetObjectArrayElement(utf16, i));
        gEntries16.push_back(copyUtf16(env, text));
        env->DeleteLocalRef(text);
        auto bytes = static_cast<jbyteArray>(env->GetObjectArrayElement(utf8, i));
        const jsize len = env->GetArrayLength(bytes);
        std::string entry(static_cast<size_t>(len), '\0');
        env->GetByteArrayRegion(bytes, 0, len, reinterpret_cast<jbyte*>(entry.data()));
        gEntries8.push_back(std::move(entry));
        env->DeleteLocalRef(bytes);
    }
}

// A client of the floor's own for the SDK walk (relationships belong to the
// account, so every client sees the same list) and for the join floor's
// callback.
FLOOR_JNI(void, openSdkClient)(JNIEnv*, jclass) {
    if (gClient.opaque != nullptr) return;
    Discord_Client_Init(&gClient);
    Discord_Client_SetActivityJoinCallback(&gClient, floorJoinCallback, nullptr, nullptr);
}

// The join secrets in the order the benchmark delivers them, for the poll.
FLOOR_JNI(void, setJoinSecrets)(JNIEnv* env, jclass, jobjectArray texts) {
    const jsize n = env->GetArrayLength(texts);
    gJoinTexts.clear();
    for (jsize i = 0; i < n; ++i) {
        auto text = static_cast<jstring>(env->GetObjectArrayElement(texts, i));
        gJoinTexts.push_back(copyUtf16(env, text));
        env->DeleteLocalRef(text);
    }
    std::lock_guard<std::mutex> guard(gJoinLock);
    gJoinPending = 0;
    gJoinServed = 0;
}

FLOOR_JNI(void, closeSdkClient)(JNIEnv*, jclass) {
    if (gClient.opaque != nullptr) Discord_Client_Drop(&gClient);
    gClient.opaque = nullptr;
}

// ---- frame floors: the signatures of the five per-frame natives

FLOOR_JNI(void, empty)(JNIEnv*, jclass) {}

FLOOR_JNI(jstring, status)(JNIEnv* env, jclass) {
    return newString16(env, gStatus);
}

FLOOR_JNI(jstring, none)(JNIEnv*, jclass) {
    return nullptr;
}

// The same two shapes behind one uncontended lock each, as the module's
// design has it: every poll takes the lock of the value it reads, and the
// status line is made under its lock so that it is always one whole line.
std::mutex gLock;

FLOOR_JNI(jstring, lockedStatus)(JNIEnv* env, jclass) {
    std::lock_guard<std::mutex> guard(gLock);
    return newString16(env, gStatus);
}

FLOOR_JNI(jstring, lockedNone)(JNIEnv*, jclass) {
    std::lock_guard<std::mutex> guard(gLock);
    return nullptr;
}

// nativePollJoinSecret's floor: the next secret the callback copied, or null
// once every one was handed out (which empties the queue). The texts come
// from gJoinTexts, the same secrets in the same order.
FLOOR_JNI(jstring, lockedJoin)(JNIEnv* env, jclass) {
    size_t index = 0;
    {
        std::lock_guard<std::mutex> guard(gJoinLock);
        if (gJoinServed == gJoinPending) {
            gJoinPending = 0;
            gJoinServed = 0;
            return nullptr;
        }
        index = gJoinServed++;
    }
    if (gJoinTexts.empty()) return nullptr;
    return newString16(env, gJoinTexts[index % gJoinTexts.size()]);
}

// For the set-up check: the bytes the callback copied into slot `i` (of the
// secrets pending since the queue was last empty).
FLOOR_JNI(jbyteArray, joinCopy)(JNIEnv* env, jclass, jint i) {
    if (i < 0 || static_cast<size_t>(i) >= kJoinSlots) return nullptr;
    JoinSlot slot;
    {
        std::lock_guard<std::mutex> guard(gJoinLock);
        slot = gJoinSlots[static_cast<size_t>(i)];
    }
    jbyteArray out = env->NewByteArray(static_cast<jsize>(slot.size));
    if (out != nullptr)
        env->SetByteArrayRegion(out, 0, static_cast<jsize>(slot.size), reinterpret_cast<const jbyte*>(slot.bytes.data()));
    return out;
}

// The pump alone, for the SDK's share of nativeRunCallbacks.
FLOOR_JNI(void, pump)(JNIEnv*, jclass) {
    Discord_RunCallbacks();
}

// ---- friends floors

FLOOR_JNI(jobjectArray, friendsUtf16)(JNIEnv* env, jclass) {
    return friendsUtf16(env);
}

// The VM's own lenient path from bytes; it reads modified UTF-8, so four-byte
// sequences come out wrong, which does not matter for a timing floor.
FLOOR_JNI(jobjectArray, friendsUtf8)(JNIEnv* env, jclass) {
    return buildArray(env, gEntries8.size(), [env](size_t i) { return env->NewStringUTF(gEntries8[i].c_str()); });
}

FLOOR_JNI(jlong, sdkWalk)(JNIEnv*, jclass) {
    return static_cast<jlong>(walkRelationships());
}

// The stand-in's share and the VM's share together: what nativeGetFriends
// cannot avoid while it runs over the stand-in.
FLOOR_JNI(jobjectArray, friendsWithSdk)(JNIEnv* env, jclass) {
    (void)walkRelationships();
    return friendsUtf16(env);
}
