// Native helper of the JVM suite (libquorvel_jvmtest_native.so): reserves an
// address range, so that a test can make sure a library the VM loads again
// cannot land where an unloaded copy of it was mapped.
#include <jni.h>
#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

extern "C" JNIEXPORT jboolean JNICALL Java_net_kelvardi_quorvel_jvmtests_support_AddressSpace_reserve(JNIEnv*, jclass,
                                                                                                      jlong address,
                                                                                                      jlong length) {
    if (address <= 0 || length <= 0) return JNI_FALSE;
    void* wanted = reinterpret_cast<void*>(static_cast<std::uintptr_t>(address));
    const auto size = static_cast<std::size_t>(length);
    // Inaccessible, never backed: any jump into it faults. Kept for the
    // life of the process.
    void* got = mmap(wanted, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
    if (got == MAP_FAILED) return JNI_FALSE;
    if (got != wanted) {
        // A kernel without MAP_FIXED_NOREPLACE took the address as a hint.
        munmap(got, size);
        return JNI_FALSE;
    }
    return JNI_TRUE;
}
