/* The glibc functions that the shared libraries may use on every glibc from
 * 2.17, for the symbols whose default version on the build machine is newer.
 *
 * The libraries link libstdc++ and libgcc in (cmake/platform.cmake), and the
 * machine's libstdc++.a and libgcc_eh.a were built against a recent glibc:
 * they call functions that glibc 2.17 lacks (arc4random, getentropy,
 * _dl_find_object), read a flag it lacks (__libc_single_threaded), and bind
 * pthread functions to the versions glibc 2.34 gave them when it merged
 * libpthread into libc. The link passes --wrap=NAME for each name below, so
 * that every reference to NAME, in our objects and in those archives, lands
 * on __wrap_NAME here, which either calls the version every glibc has
 * (bound with .symver) or does the job itself. tests/check_glibc_baseline.sh
 * checks that nothing newer is left.
 *
 * Only for Linux on x86-64 and arm64 (the oldest symbol version of each:
 * GLIBC_2.2.5 and GLIBC_2.17). Everything here is hidden; the libraries'
 * version scripts keep it local as well. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <link.h>
#include <pthread.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#if defined(__x86_64__)
#define QV_GLIBC_BASE "GLIBC_2.2.5"
#elif defined(__aarch64__)
#define QV_GLIBC_BASE "GLIBC_2.17"
#else
#error "glibc_baseline.c knows the oldest glibc symbol version of x86-64 and arm64 only"
#endif

#define QV_HIDDEN __attribute__((visibility("hidden")))

/* --- pthread: the versions from before libpthread moved into libc ----------
 * On glibc 2.34 and later these old versions are compatibility symbols of
 * libc.so.6; on older ones they are in libpthread.so.0, which the libraries
 * name as a dependency for that reason. */
__asm__(".symver qv_old_pthread_once, pthread_once@" QV_GLIBC_BASE);
__asm__(".symver qv_old_pthread_key_create, __pthread_key_create@" QV_GLIBC_BASE);
int qv_old_pthread_once(pthread_once_t* once, void (*init)(void));
int qv_old_pthread_key_create(pthread_key_t* key, void (*destructor)(void*));

QV_HIDDEN int __wrap_pthread_once(pthread_once_t* once, void (*init)(void));
QV_HIDDEN int __wrap_pthread_once(pthread_once_t* once, void (*init)(void)) {
    return qv_old_pthread_once(once, init);
}

QV_HIDDEN int __wrap___pthread_key_create(pthread_key_t* key, void (*destructor)(void*));
QV_HIDDEN int __wrap___pthread_key_create(pthread_key_t* key, void (*destructor)(void*)) {
    return qv_old_pthread_key_create(key, destructor);
}

/* --- __libc_single_threaded (2.32) --------------------------------------------
 * libstdc++ skips the atomic instructions of its reference counts while this
 * says the process has one thread. A library loaded into a VM never is in one:
 * 0, always the atomic path. */
QV_HIDDEN char __wrap___libc_single_threaded = 0;

/* --- randomness: arc4random (2.36), getentropy and getrandom (2.25) ---------
 * The kernel's getrandom system call (Linux 3.17), else /dev/urandom, as
 * std::random_device and the stand-in read them. */
static int qv_fill_random(void* buffer, size_t length) {
    unsigned char* out = buffer;
    size_t done = 0;
    while (done < length) {
        const long got = syscall(SYS_getrandom, out + done, length - done, 0);
        if (got > 0) {
            done += (size_t)got;
        } else if (got < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    if (done == length) return 0;
    const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    while (done < length) {
        const ssize_t got = read(fd, out + done, length - done);
        if (got > 0) {
            done += (size_t)got;
        } else if (!(got < 0 && errno == EINTR)) {
            break;
        }
    }
    close(fd);
    return done == length ? 0 : -1;
}

QV_HIDDEN ssize_t __wrap_getrandom(void* buffer, size_t length, unsigned int flags);
QV_HIDDEN ssize_t __wrap_getrandom(void* buffer, size_t length, unsigned int flags) {
    return syscall(SYS_getrandom, buffer, length, flags);
}

QV_HIDDEN int __wrap_getentropy(void* buffer, size_t length);
QV_HIDDEN int __wrap_getentropy(void* buffer, size_t length) {
    if (length > 256) {
        errno = EIO;
        return -1;
    }
    if (qv_fill_random(buffer, length) != 0) {
        errno = EIO;
        return -1;
    }
    return 0;
}

/* arc4random cannot fail; glibc's aborts when the kernel gives nothing. */
QV_HIDDEN uint32_t __wrap_arc4random(void);
QV_HIDDEN uint32_t __wrap_arc4random(void) {
    uint32_t value;
    if (qv_fill_random(&value, sizeof value) != 0) abort();
    return value;
}

/* --- the stat family (2.33) ----------------------------------------------------
 * Before glibc 2.33, stat, lstat, fstat and fstatat were inline functions of
 * <sys/stat.h> calling __xstat and its kin, so an older glibc exports none of
 * them. The kernel's own calls fill the same struct stat as glibc's on both
 * targets (x86-64's stat, and the generic layout of arm64), so they stand in
 * directly; errno is set as glibc sets it. */
QV_HIDDEN int __wrap_fstatat(int dir, const char* path, struct stat* st, int flags);
QV_HIDDEN int __wrap_fstatat(int dir, const char* path, struct stat* st, int flags) {
    return (int)syscall(SYS_newfstatat, dir, path, st, flags);
}

QV_HIDDEN int __wrap_fstat(int fd, struct stat* st);
QV_HIDDEN int __wrap_fstat(int fd, struct stat* st) {
    return (int)syscall(SYS_fstat, fd, st);
}

QV_HIDDEN int __wrap_stat(const char* path, struct stat* st);
QV_HIDDEN int __wrap_stat(const char* path, struct stat* st) {
    return __wrap_fstatat(AT_FDCWD, path, st, 0);
}

QV_HIDDEN int __wrap_lstat(const char* path, struct stat* st);
QV_HIDDEN int __wrap_lstat(const char* path, struct stat* st) {
    return __wrap_fstatat(AT_FDCWD, path, st, AT_SYMLINK_NOFOLLOW);
}

/* --- _dl_find_object (2.35) ---------------------------------------------------
 * libgcc's unwinder asks it for the exception-handling data (the
 * PT_GNU_EH_FRAME segment) of the object that holds a return address, and
 * unwinds no further when it fails. Found here through dl_iterate_phdr, the
 * way the unwinder looked before glibc 2.35. The unwinder reads the mapping,
 * the segment and (arm64) the data base; the link map is left null, as no
 * caller of this wrapper reads it. */
struct qv_find {
    uintptr_t address;
    struct dl_find_object* result;
    int found;
};

static int qv_find_callback(struct dl_phdr_info* info, size_t size, void* data) {
    (void)size;
    struct qv_find* find = data;
    uintptr_t start = UINTPTR_MAX;
    uintptr_t end = 0;
    int contains = 0;
    const ElfW(Phdr)* eh = NULL;
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)* ph = &info->dlpi_phdr[i];
        if (ph->p_type == PT_LOAD) {
            const uintptr_t begin = info->dlpi_addr + ph->p_vaddr;
            const uintptr_t stop = begin + ph->p_memsz;
            if (begin < start) start = begin;
            if (stop > end) end = stop;
            if (find->address >= begin && find->address < stop) contains = 1;
        } else if (ph->p_type == PT_GNU_EH_FRAME) {
            eh = ph;
        }
    }
    if (!contains) return 0;
    find->result->dlfo_flags = 0;
    find->result->dlfo_map_start = (void*)start;
    find->result->dlfo_map_end = (void*)end;
    find->result->dlfo_link_map = NULL;
    find->result->dlfo_eh_frame = eh == NULL ? NULL : (void*)(info->dlpi_addr + eh->p_vaddr);
#if DLFO_STRUCT_HAS_EH_DBASE
    find->result->dlfo_eh_dbase = NULL;
#endif
    find->found = 1;
    return 1;
}

QV_HIDDEN int __wrap__dl_find_object(void* address, struct dl_find_object* result);
QV_HIDDEN int __wrap__dl_find_object(void* address, struct dl_find_object* result) {
    struct qv_find find = {(uintptr_t)address, result, 0};
    dl_iterate_phdr(qv_find_callback, &find);
    return find.found ? 0 : -1;
}
