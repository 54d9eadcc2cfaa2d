/* The machine-dependent part of the JNI headers for 64-bit Windows, for
 * builds whose JDK (a Linux one, in cross builds) has no such file: the JDK's
 * own jni.h includes it. The types have the sizes the JNI fixes (jint 32 bits,
 * jlong 64 bits). A Windows JDK spells jint `long`, which is also 32 bits
 * there; `int` is the same width and calling convention, and keeps jint and
 * int32_t one type, as they are on Linux, so that the same code compiles
 * against either header. Only C++ name mangling could tell them apart, and
 * every JNI entry point is extern "C". */
#ifndef QUORVEL_PLATFORM_WINDOWS_JNI_MD_H
#define QUORVEL_PLATFORM_WINDOWS_JNI_MD_H

#ifndef JNIEXPORT
#define JNIEXPORT __declspec(dllexport)
#endif
#define JNIIMPORT __declspec(dllimport)
/* The calling convention of every JNI function: __stdcall on 32-bit x86;
 * x64 has only the one convention, where the attribute would only be
 * ignored (and warned about in template arguments). */
#if defined(__i386__) || defined(_M_IX86)
#define JNICALL __stdcall
#else
#define JNICALL
#endif

typedef int jint;
typedef long long jlong;
typedef signed char jbyte;

#endif /* QUORVEL_PLATFORM_WINDOWS_JNI_MD_H */
