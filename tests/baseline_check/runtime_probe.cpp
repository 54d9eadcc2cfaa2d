// A shared library linked like the shipped ones (cmake/platform.cmake's
// quorvel_portable_runtime): the static C++ runtime over the glibc wrappers
// of src/platform/glibc_baseline.c. runtime_probe_check loads it and runs
// what in that runtime reaches a wrapper: throwing through several frames
// (libgcc's unwinder finds each frame's data through _dl_find_object),
// std::random_device (getentropy, arc4random), shared reference counts
// (__libc_single_threaded), a once-only initialisation (pthread_once) and the
// stat family (fstat, stat, lstat, fstatat: one struct filled by each).
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>

namespace {
[[gnu::noinline]] void third(const std::string& text) {
    throw std::runtime_error(text + " from the third frame");
}
[[gnu::noinline]] void second(const std::string& text) {
    third(text + ",");
}
[[gnu::noinline]] void first(const std::string& text) {
    second(text + " thrown");
}
} // namespace

// 0 when every part worked, else the number of the part that did not.
extern "C" [[gnu::visibility("default")]] int runtime_probe_run();
extern "C" [[gnu::visibility("default")]] int runtime_probe_run() {
    try {
        first("an exception");
        return 1;
    } catch (const std::runtime_error& e) {
        if (std::string(e.what()) != "an exception thrown, from the third frame") return 2;
    } catch (...) {
        return 3;
    }
    try {
        std::random_device device;
        unsigned differing = 0;
        const unsigned firstValue = device();
        for (int i = 0; i < 16; ++i)
            differing += device() != firstValue ? 1U : 0U;
        if (differing == 0) return 4;
    } catch (...) {
        return 5;
    }
    auto shared = std::make_shared<std::string>("shared");
    {
        const std::shared_ptr<std::string> copy = shared;
        if (shared.use_count() != 2) return 6;
    }
    if (shared.use_count() != 1) return 7;
    static std::once_flag once;
    int calls = 0;
    for (int i = 0; i < 3; ++i)
        std::call_once(once, [&calls] { ++calls; });
    if (calls != 1) return 8;
    // A file of five bytes and a link to it, made here: the four calls
    // agree on the file's identity and size, and lstat sees the link.
    char path[] = "/tmp/quorvel-probe-XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0) return 9;
    const std::string link = std::string(path) + ".link";
    const bool made = ::write(fd, "probe", 5) == 5 && ::symlink(path, link.c_str()) == 0;
    struct stat byPath {}, byLink {}, byFd {}, byAt {};
    const bool stated = made && ::stat(path, &byPath) == 0 && ::lstat(link.c_str(), &byLink) == 0 &&
                        ::fstat(fd, &byFd) == 0 && ::fstatat(AT_FDCWD, link.c_str(), &byAt, 0) == 0;
    ::close(fd);
    ::unlink(link.c_str());
    ::unlink(path);
    if (!stated) return 10;
    if (!S_ISREG(byPath.st_mode) || byPath.st_size != 5 || !S_ISLNK(byLink.st_mode)) return 11;
    if (byFd.st_ino != byPath.st_ino || byFd.st_dev != byPath.st_dev || byFd.st_size != 5) return 12;
    if (byAt.st_ino != byPath.st_ino || byAt.st_uid != byPath.st_uid) return 13;
    return 0;
}
