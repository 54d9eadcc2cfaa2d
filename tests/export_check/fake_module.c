/* Stand-ins for the module (libquorvel_discord.so, quorvel_discord.dll) that
 * check_exports.sh must judge the way it judges the module: a correct one
 * passes, and each kind of fault the check exists for makes it fail. Built in
 * variants by the macros below. */
#if defined(_WIN32)
/* PE exports what is marked for export, as the module's JNIEXPORT does. */
#define FAKE_EXPORT __declspec(dllexport)
#else
#define FAKE_EXPORT
#endif

#define ENTRY(symbol)                                                                                                  \
    FAKE_EXPORT void symbol(void);                                                                                     \
    FAKE_EXPORT void symbol(void) {}
#ifdef FAKE_DROP_ONE
#define LAST_ENTRY(symbol)
#else
#define LAST_ENTRY(symbol) ENTRY(symbol)
#endif

/* One ENTRY per native method of SocialSdkBackend, generated from javac's
 * JNI header (tests/native_list.cmake). */
#include "native_entries.h"

#ifdef FAKE_EXTRA_SYMBOL
/* What a helper left without hidden visibility (or marked dllexport) looks like. */
FAKE_EXPORT int quorvel_helper(int x);
FAKE_EXPORT int quorvel_helper(int x) {
    return x + 1;
}
#endif

#ifdef FAKE_NEAR_MISS
/* A thirteenth entry point with a known prefix is still one too many. */
ENTRY(Java_net_kelvardi_Quorvel_discord_SocialSdkBackend_nativeInitialize)
#endif

#if defined(_WIN32) && !defined(FAKE_NO_SDK)
/* A PE file imports only the DLLs whose functions it references. */
__declspec(dllimport) void Discord_RunCallbacks(void);
void fake_uses_sdk(void);
void fake_uses_sdk(void) {
    Discord_RunCallbacks();
}
#endif

#ifdef FAKE_EXTRA_IMPORT
/* What a DLL built against the toolchain's shared runtime looks like: one
 * more DLL a game would have to ship. */
__declspec(dllimport) int fake_runtime_function(void);
int fake_uses_runtime(void);
int fake_uses_runtime(void) {
    return fake_runtime_function();
}
#endif
