// The JNI entry points of net.kelvardi.Quorvel.discord.StoreNatives, the
// library's whole interface (cmake/store_exports.map; on Windows the
// JNIEXPORT functions). Each one converts its arguments, calls file_store.h
// and hands back the result: bytes, or a Java exception whose message says
// what went wrong with which file (never a file's content). No C++
// exception leaves an entry point.
//
// Threads: any, concurrently; nothing here keeps state between calls.
#include "platform/store/file_store.h"

#include "platform/jni_util.h"
#include "platform/secure_wipe.h"

#include <jni.h>
// javac's declarations of the entry points (a build product, not a file of src/).
#include <net_kelvardi_Quorvel_discord_StoreNatives.h>

#include <new>
#include <string>

namespace {

using quorvel::jni::ScopedLocalRef;
using quorvel::store::Outcome;
using quorvel::store::PathString;
using quorvel::store::Result;
using quorvel::store::WipedBytes;

// FindClass takes the binary name: slashes between packages and `$` before the nested class.
constexpr const char* refused_class = "net/kelvardi/Quorvel/discord/StoreNatives$Refused";

// The refusals' codes, as StoreNatives.Refused names them.
jint refusal_code(Outcome o) {
    // Only these outcomes become a Refused exception. Everything else, such as failed, bad_name or
    // absent, falls to 0, which throw_result takes to mean a plain IOException, so 0 never reaches
    // Java as a code. The numbers are shared with the Java class: a new refusal needs a new number
    // on both sides, and the existing ones must keep theirs.
    switch (o) {
    case Outcome::is_link: return 1;
    case Outcome::not_regular: return 2;
    case Outcome::foreign_owner: return 3;
    case Outcome::not_private: return 4;
    case Outcome::too_big: return 5;
    case Outcome::not_directory: return 6;
    case Outcome::refused: return 7;
    case Outcome::unavailable: return 8;
    default: return 0;
    }
}

void throw_named(JNIEnv* env, const char* class_name, const std::string& message) {
    // The first exception wins. FindClass and ThrowNew must not be called while one is pending,
    // and this check lets the catch blocks below call in without knowing whether a JNI call has
    // already failed.
    if (env->ExceptionCheck()) return;
    ScopedLocalRef<jclass> type(env, env->FindClass(class_name));
    if (type.get() == nullptr) return; // NoClassDefFoundError pending
    env->ThrowNew(type.get(), message.c_str());
}

// Throws what `r` says about `what` (a file name, or "the directory").
void throw_result(JNIEnv* env, const Result& r, const std::string& what) {
    // name_text runs before this call, as one of its arguments, and may have left an
    // OutOfMemoryError pending; that one is then kept instead of `r`.
    if (env->ExceptionCheck()) return;
    std::string message = what + ": " + quorvel::store::describe(r);
    jint code = refusal_code(r.outcome);
    if (code == 0) {
        throw_named(env, "java/io/IOException", message);
        return;
    }
    ScopedLocalRef<jclass> type(env, env->FindClass(refused_class));
    // From here on each failed JNI call has left its own exception pending, so returning early
    // still makes the Java call throw, only with that error instead of Refused.
    if (type.get() == nullptr) return;
    // The constructor must take exactly (String, int). The signature is looked up at run time, so
    // a change on the Java side shows up here as NoSuchMethodError and not when this file is
    // compiled.
    jmethodID init = env->GetMethodID(type.get(), "<init>", "(Ljava/lang/String;I)V");
    if (init == nullptr) return;
    ScopedLocalRef<jstring> text(env, env->NewStringUTF(message.c_str()));
    if (text.get() == nullptr) return;
    ScopedLocalRef<jobject> error(env, env->NewObject(type.get(), init, text.get(), code));
    if (error.get() != nullptr) env->Throw(static_cast<jthrowable>(error.get()));
}

// The Java string as the platform's path text: UTF-16 on Windows, UTF-8
// elsewhere. False (with an exception pending) when it cannot be one.
bool path_of(JNIEnv* env, jstring s, PathString& out, const char* what) {
    // `what` is the whole message here, so the Java side sees just "directory" or "name".
    if (s == nullptr) {
        throw_named(env, "java/lang/NullPointerException", what);
        return false;
    }
    jsize length = env->GetStringLength(s);
    // The region call copies into memory this function owns, so there is nothing to release on the
    // early returns.
    std::u16string units(static_cast<std::size_t>(length), u'\0');
    env->GetStringRegion(s, 0, length, reinterpret_cast<jchar*>(units.data()));
    if (env->ExceptionCheck()) return false;
#if defined(_WIN32)
    // wchar_t is 16 bits on Windows, so units are copied one for one and a lone surrogate passes
    // through, unlike in the branch below.
    out.assign(units.begin(), units.end());
    return true;
#else
    // Encoded by hand because JNI's own UTF functions give modified UTF-8, which writes a
    // character above U+FFFF as two three-byte surrogates; a path built that way would name a
    // different file.
    out.clear();
    for (std::size_t i = 0; i < units.size(); i++) {
        char32_t c = units[i];
        // The test of i + 1 comes before the read of the next unit, so a high surrogate at the
        // very end falls to the lone surrogate branch.
        if (c >= 0xd800 && c <= 0xdbff && i + 1 < units.size() && units[i + 1] >= 0xdc00 && units[i + 1] <= 0xdfff) {
            // For example D83D DE00 gives 0x10000 + (0x3d << 10) + 0x200 = 0x1f600.
            c = 0x10000 + ((c - 0xd800) << 10) + (static_cast<char32_t>(units[i + 1]) - 0xdc00);
            // Skips the low surrogate just used; the loop's own step passes the high one.
            i++;
        } else if (c >= 0xd800 && c <= 0xdfff) {
            throw_named(env, "java/io/IOException", std::string(what) + ": not a valid path (a lone surrogate)");
            return false;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            // For example U+00E9 becomes C3 A9.
            out += static_cast<char>(0xc0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3f));
        } else if (c < 0x10000) {
            // For example U+20AC becomes E2 82 AC. No surrogate gets here, as those were combined
            // or rejected above.
            out += static_cast<char>(0xe0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
            out += static_cast<char>(0x80 | (c & 0x3f));
        } else {
            // For example U+1F600 becomes F0 9F 98 80.
            out += static_cast<char>(0xf0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
            out += static_cast<char>(0x80 | (c & 0x3f));
        }
    }
    return true;
#endif
}

// The name for use in a message, not for opening a file. It is in modified UTF-8, the form that
// NewStringUTF and ThrowNew expect back. `name` must not be null; the callers have already put it
// through path_of.
std::string name_text(JNIEnv* env, jstring name) {
    const char* chars = env->GetStringUTFChars(name, nullptr);
    // An OutOfMemoryError is pending now, so the substitute text is not shown: throw_result
    // returns at its first check.
    if (chars == nullptr) return "a file";
    std::string text = chars;
    env->ReleaseStringUTFChars(name, chars);
    return text;
}

// The Java array's bytes, wiped when done (the key passes through here).
bool bytes_of(JNIEnv* env, jbyteArray array, WipedBytes& out) {
    if (array == nullptr) {
        throw_named(env, "java/lang/NullPointerException", "bytes");
        return false;
    }
    jsize length = env->GetArrayLength(array);
    std::string staging(static_cast<std::size_t>(length), '\0');
    env->GetByteArrayRegion(array, 0, length, reinterpret_cast<jbyte*>(staging.data()));
    if (env->ExceptionCheck()) return false;
    // `out` holds its own copy, so the staging string can be wiped straight after.
    out.assign(reinterpret_cast<const unsigned char*>(staging.data()), staging.size());
    quorvel::secureWipe(staging);
    return true;
}

jbyteArray array_of(JNIEnv* env, const WipedBytes& bytes) {
    auto length = static_cast<jsize>(bytes.size());
    jbyteArray array = env->NewByteArray(length);
    // Null comes with an OutOfMemoryError pending. Empty `bytes` give an array of length 0, not
    // null.
    if (array == nullptr) return nullptr;
    env->SetByteArrayRegion(array, 0, length, reinterpret_cast<const jbyte*>(bytes.data()));
    return array;
}

void out_of_memory(JNIEnv* env) {
    throw_named(env, "java/lang/OutOfMemoryError", "the store's native helper ran out of memory");
}

} // namespace

extern "C" {

JNIEXPORT jboolean JNICALL Java_net_kelvardi_Quorvel_discord_StoreNatives_canSeal(JNIEnv*, jclass) {
    return quorvel::store::can_seal() ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jbyteArray JNICALL Java_net_kelvardi_Quorvel_discord_StoreNatives_seal(JNIEnv* env, jclass,
                                                                                 jbyteArray plain) {
    try {
        WipedBytes in;
        // False means an exception is pending, and the JVM then ignores the value returned.
        if (!bytes_of(env, plain, in)) return nullptr;
        WipedBytes out;
        Result r = quorvel::store::seal(in.span(), out);
        if (!r.ok()) {
            throw_result(env, r, "sealing the key");
            return nullptr;
        }
        return array_of(env, out);
    } catch (const std::bad_alloc&) {
        out_of_memory(env);
    } catch (...) {
        throw_named(env, "java/io/IOException", "sealing the key failed");
    }
    return nullptr;
}

JNIEXPORT jbyteArray JNICALL Java_net_kelvardi_Quorvel_discord_StoreNatives_unseal(JNIEnv* env, jclass,
                                                                                   jbyteArray sealed) {
    try {
        WipedBytes in;
        if (!bytes_of(env, sealed, in)) return nullptr;
        WipedBytes out;
        Result r = quorvel::store::unseal(in.span(), out);
        // A blob that DPAPI will not open arrives as Outcome::refused and is thrown as Refused
        // with code 7, whereas a failure to seal is a plain IOException.
        if (!r.ok()) {
            throw_result(env, r, "the key");
            return nullptr;
        }
        return array_of(env, out);
    } catch (const std::bad_alloc&) {
        out_of_memory(env);
    } catch (...) {
        throw_named(env, "java/io/IOException", "opening the key failed");
    }
    return nullptr;
}

JNIEXPORT void JNICALL Java_net_kelvardi_Quorvel_discord_StoreNatives_createDirectory(JNIEnv* env, jclass,
                                                                                      jstring dir) {
    try {
        PathString path;
        if (!path_of(env, dir, path, "directory")) return;
        Result r = quorvel::store::create_directory(path);
        // On Windows a directory that already exists counts as success, while something else in
        // its place is thrown as Refused with code 6.
        if (!r.ok()) throw_result(env, r, "the directory");
    } catch (const std::bad_alloc&) {
        out_of_memory(env);
    } catch (...) {
        throw_named(env, "java/io/IOException", "creating the directory failed");
    }
}

JNIEXPORT jbyteArray JNICALL Java_net_kelvardi_Quorvel_discord_StoreNatives_read(JNIEnv* env, jclass, jstring dir,
                                                                                 jstring name) {
    try {
        PathString path, file;
        // The || matters: once the first conversion has failed, the second must not make JNI calls
        // with its exception pending.
        if (!path_of(env, dir, path, "directory") || !path_of(env, name, file, "name")) return nullptr;
        WipedBytes bytes;
        Result r = quorvel::store::read_file(path, file, bytes);
        // Null with no exception pending tells Java that there is no such file, which on Windows
        // includes a missing directory. An empty file comes back as an array of length 0.
        if (r.outcome == Outcome::absent) return nullptr;
        if (!r.ok()) {
            throw_result(env, r, name_text(env, name));
            return nullptr;
        }
        return array_of(env, bytes);
    } catch (const std::bad_alloc&) {
        out_of_memory(env);
    } catch (...) {
        throw_named(env, "java/io/IOException", "reading a file of the store failed");
    }
    return nullptr;
}

JNIEXPORT jboolean JNICALL Java_net_kelvardi_Quorvel_discord_StoreNatives_write(JNIEnv* env, jclass, jstring dir,
                                                                                jstring name, jbyteArray data,
                                                                                jboolean replace) {
    try {
        PathString path, file;
        if (!path_of(env, dir, path, "directory") || !path_of(env, name, file, "name")) return JNI_FALSE;
        WipedBytes bytes;
        if (!bytes_of(env, data, bytes)) return JNI_FALSE;
        Result r = quorvel::store::write_file(path, file, bytes.span(), replace == JNI_TRUE);
        // False without an exception means that the name was taken and `replace` was not set; the
        // existing file is left as it was. A missing directory is not reported this way: absent
        // goes on to throw_result and becomes an IOException.
        if (r.outcome == Outcome::exists) return JNI_FALSE;
        if (!r.ok()) {
            throw_result(env, r, name_text(env, name));
            return JNI_FALSE;
        }
        return JNI_TRUE;
    } catch (const std::bad_alloc&) {
        out_of_memory(env);
    } catch (...) {
        throw_named(env, "java/io/IOException", "writing a file of the store failed");
    }
    return JNI_FALSE;
}

JNIEXPORT jint JNICALL Java_net_kelvardi_Quorvel_discord_StoreNatives_removeStale(JNIEnv* env, jclass, jstring dir) {
    try {
        PathString path;
        if (!path_of(env, dir, path, "directory")) return 0;
        unsigned removed = 0;
        Result r = quorvel::store::remove_stale(path, removed);
        if (!r.ok()) {
            throw_result(env, r, "the directory");
            return 0;
        }
        // Counts only the files really deleted. On Windows one that could not be deleted is passed
        // over without an error, and a directory that does not exist gives 0.
        return static_cast<jint>(removed);
    } catch (const std::bad_alloc&) {
        out_of_memory(env);
    } catch (...) {
        throw_named(env, "java/io/IOException", "cleaning the directory failed");
    }
    return 0;
}

} // extern "C"
