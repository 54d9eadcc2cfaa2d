// The built module stays loaded once it has been used: closing the last
// handle to it (what a collected class loader, or another native library's
// FreeLibrary or dlclose, does) must not unmap code the SDK still points to.
// ELF builds are linked with -z nodelete; the Windows DLL pins itself in
// nativeInit.
//   module_pin_check MODULE
// Exit status 0 when the module outlives its last handle, 1 when not.
#include <jni.h>

#include <cstdio>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

using InitFn = jboolean(JNICALL*)(JNIEnv*, jclass, jlong, jstring, jstring);
constexpr const char* kInit = "Java_net_kelvardi_Quorvel_discord_SocialSdkBackend_nativeInit";

#if defined(_WIN32)
struct Loader {
    static void* open(const char* path) { return LoadLibraryA(path); }
    static void* symbol(void* lib, const char* name) {
        return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(lib), name));
    }
    static bool close(void* lib) { return FreeLibrary(static_cast<HMODULE>(lib)) != 0; }
    // Whether the image is still mapped, without loading it again.
    static bool stillLoaded(const char* path) {
        const std::string name = std::string(path).substr(std::string(path).find_last_of("/\\") + 1);
        return GetModuleHandleA(name.c_str()) != nullptr;
    }
};
#else
struct Loader {
    static void* open(const char* path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }
    static void* symbol(void* lib, const char* name) { return dlsym(lib, name); }
    static bool close(void* lib) { return dlclose(lib) == 0; }
    static bool stillLoaded(const char* path) {
        void* again = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
        if (again != nullptr) dlclose(again);
        return again != nullptr;
    }
};
#endif

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: module_pin_check MODULE\n");
        return 2;
    }
    const char* path = argv[1];
#if defined(_WIN32)
    // The control: a DLL nobody has used yet does unload, so the check below
    // can tell a pinned module from one FreeLibrary leaves alone anyway.
    void* unused = Loader::open(path);
    if (unused == nullptr || !Loader::close(unused) || Loader::stillLoaded(path)) {
        std::fprintf(stderr, "FAIL: an unused %s could not be loaded and unloaded\n", path);
        return 1;
    }
#endif
    void* lib = Loader::open(path);
    if (lib == nullptr) {
        std::fprintf(stderr, "FAIL: cannot load %s\n", path);
        return 1;
    }
    const auto init = reinterpret_cast<InitFn>(Loader::symbol(lib, kInit));
    if (init == nullptr) {
        std::fprintf(stderr, "FAIL: %s has no %s\n", path, kInit);
        return 1;
    }
    // An id of 0 is refused before any use of the VM: no JNIEnv is needed.
    if (init(nullptr, nullptr, 0, nullptr, nullptr) != JNI_FALSE) {
        std::fprintf(stderr, "FAIL: nativeInit accepted application id 0\n");
        return 1;
    }
    if (!Loader::close(lib)) {
        std::fprintf(stderr, "FAIL: closing the handle to %s failed\n", path);
        return 1;
    }
    if (!Loader::stillLoaded(path)) {
        std::fprintf(stderr, "FAIL: %s was unloaded when its last handle was closed\n", path);
        return 1;
    }
    std::printf("ok: %s stays loaded after its last handle is closed\n", path);
    return 0;
}
