// The store's files on POSIX systems (see file_store.h): owner-only modes,
// O_NOFOLLOW, fsync, rename(2) and link(2). No sealing.
#if !defined(_WIN32)

#include "platform/store/file_store.h"

#include "platform/secure_wipe.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <utility>

namespace quorvel::store {
namespace {

// Owns one descriptor, with -1 for none. Assigning a temporary Fd is the way to fill an empty one;
// it can be neither copied nor move-constructed, so two owners never close the same number.
class Fd {
public:
    explicit Fd(int fd = -1) noexcept : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    int get() const noexcept { return fd_; }
    bool valid() const noexcept { return fd_ >= 0; }
    void reset() noexcept {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

// closedir also closes the descriptor that the stream was opened on, so whoever holds a DirStream
// must not close that one again.
class DirStream {
public:
    explicit DirStream(DIR* d) noexcept : d_(d) {}
    ~DirStream() {
        if (d_ != nullptr) ::closedir(d_);
    }
    DirStream(const DirStream&) = delete;
    DirStream& operator=(const DirStream&) = delete;
    DIR* get() const noexcept { return d_; }

private:
    DIR* d_;
};

// The default argument reads errno at the point of each call, so call this straight after the
// failing call. Where a close, unlink or wipe comes in between, save errno first and pass it in.
Result os_failure(const char* step, int error = errno) {
    return Result{Outcome::failed, static_cast<std::uint32_t>(error), step};
}

Result outcome(Outcome o) {
    return Result{o, 0, ""};
}

// Keeps a name to a single entry of the directory. A zero byte is refused because c_str() would
// end there: "a\0b" would silently open "a".
bool plain_name(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (char c : name) {
        if (c == '/' || c == '\0') return false;
    }
    return true;
}

// The directory, followed through a link as a path is (the files in it are
// not followed).
Result open_directory(const std::string& dir, Fd& out) {
    if (dir.empty()) return outcome(Outcome::absent);
    out = Fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK));
    if (out.valid()) return outcome(Outcome::ok);
    int error = errno;
    if (error == ENOENT) return outcome(Outcome::absent);
    if (error == ENOTDIR) return outcome(Outcome::not_directory);
    return os_failure("open", error);
}

// Relaxed order is enough, as only the atomic increment matters: no two calls in this process get
// the same count.
std::atomic<std::uint64_t> temp_counter{0};

std::uint64_t unique_number() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    auto nanos = static_cast<std::uint64_t>(now.tv_sec) * 1000000000ULL + static_cast<std::uint64_t>(now.tv_nsec);
    // The count lands in the low 16 bits that the shift cleared, so two threads reading the same
    // nanosecond still differ, say in 0 and 1. Other processes may still collide; O_EXCL in
    // write_file catches that.
    return (nanos << 16) ^ temp_counter.fetch_add(1, std::memory_order_relaxed);
}

// Signal 0 delivers nothing and only tests the pid. EPERM means the process exists under another
// user, so only ESRCH counts as gone.
bool process_running(pid_t pid) {
    if (pid == ::getpid()) return true;
    return ::kill(pid, 0) == 0 || errno != ESRCH;
}

// Reads the pid back out of a name made by temporary_name, or gives 0 for other names. It searches
// from the right because the file's own name may contain dashes: in ".key-123-ff.tmp" the last
// dash is at 8 and the one before it at 4, so the digits at 5 to 7 give 123.
pid_t temporary_pid(const std::string& name) {
    if (name.size() < 8 || name[0] != '.' || name.compare(name.size() - 4, 4, ".tmp") != 0) return 0;
    std::size_t last = name.rfind('-', name.size() - 5);
    if (last == std::string::npos || last == 0) return 0;
    std::size_t first = name.rfind('-', last - 1);
    if (first == std::string::npos || first + 1 >= last) return 0;
    pid_t pid = 0;
    for (std::size_t i = first + 1; i < last; i++) {
        if (name[i] < '0' || name[i] > '9' || pid > 0x0fffffff) return 0;
        pid = pid * 10 + (name[i] - '0');
    }
    return pid;
}

} // namespace

Result create_directory(const PathString& dir) {
    if (dir.empty()) return outcome(Outcome::absent);
    if (::mkdir(dir.c_str(), 0700) != 0) {
        int error = errno;
        if (error == ENOENT) {
            // Cuts off the last component and any doubled slashes before it: "/a//b" finds the
            // slash at 3, steps back to 2 and recurses on "/a".
            std::size_t cut = dir.find_last_of('/');
            while (cut != std::string::npos && cut > 0 && dir[cut - 1] == '/') cut--;
            if (cut == std::string::npos || cut == 0) return os_failure("mkdir", error);
            Result parent = create_directory(dir.substr(0, cut));
            if (!parent.ok()) return parent;
            // EEXIST is fine here: another process may have made the directory meanwhile, or the
            // path ends in a slash and the recursion has just made it.
            if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return os_failure("mkdir");
        } else if (error != EEXIST) {
            return os_failure("mkdir", error);
        }
    }
    // EEXIST does not tell what is there, so look. stat follows links, so a link to a directory is
    // accepted.
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) return os_failure("stat");
    return outcome(S_ISDIR(st.st_mode) ? Outcome::ok : Outcome::not_directory);
}

Result read_file(const PathString& dir, const PathString& name, WipedBytes& out) {
    out.clear();
    if (!plain_name(name)) return outcome(Outcome::bad_name);
    Fd d;
    Result r = open_directory(dir, d);
    if (!r.ok()) return r;
    // O_NONBLOCK: a FIFO in the file's place opens at once instead of
    // waiting for a writer.
    Fd file(::openat(d.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!file.valid()) {
        int error = errno;
        if (error == ENOENT) return outcome(Outcome::absent);
        // The name is a single component, so these errors concern the file itself: with
        // O_NOFOLLOW, Linux reports a link as ELOOP and FreeBSD as EMLINK.
        if (error == ELOOP || error == EMLINK) return outcome(Outcome::is_link);
        return os_failure("openat", error);
    }
    struct stat st {};
    // Checks the opened descriptor, not the path, so the answers hold for the very file that is
    // read below even if the name is moved meanwhile.
    if (::fstat(file.get(), &st) != 0) return os_failure("fstat");
    if (!S_ISREG(st.st_mode)) return outcome(Outcome::not_regular);
    if (st.st_uid != ::geteuid()) return outcome(Outcome::foreign_owner);
    if ((st.st_mode & 077) != 0) return outcome(Outcome::not_private);
    if (st.st_size > static_cast<off_t>(max_file_bytes)) return outcome(Outcome::too_big);
    // One byte over the limit, so that a file that grew after fstat shows itself: a total of 65537
    // is too big, 65536 still passes. Sized once, the buffer never reallocates and leaves no
    // unwiped copy.
    std::vector<unsigned char> buffer(max_file_bytes + 1);
    std::size_t total = 0;
    while (total < buffer.size()) {
        ssize_t got = ::read(file.get(), buffer.data() + total, buffer.size() - total);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            // Built before the wipe, while errno is still the one from read.
            Result failed = os_failure("read");
            secureWipe(buffer.data(), buffer.size());
            return failed;
        }
        if (got == 0) break;
        total += static_cast<std::size_t>(got);
    }
    if (total > max_file_bytes) {
        secureWipe(buffer.data(), buffer.size());
        return outcome(Outcome::too_big);
    }
    out.assign(buffer.data(), total);
    secureWipe(buffer.data(), buffer.size());
    return outcome(Outcome::ok);
}

Result write_file(const PathString& dir, const PathString& name, std::span<const unsigned char> bytes, bool replace) {
    if (!plain_name(name)) return outcome(Outcome::bad_name);
    if (bytes.size() > max_file_bytes) return outcome(Outcome::too_big);
    Fd d;
    Result r = open_directory(dir, d);
    if (!r.ok()) return r;
    std::string temp;
    Fd file;
    // Only a name already taken leads to another try with a new number. A failed open stores -1
    // and closes nothing, so errno is still openat's when it is tested.
    for (int attempt = 0; attempt < 16 && !file.valid(); attempt++) {
        temp = temporary_name(name, static_cast<std::uint32_t>(::getpid()), unique_number());
        file = Fd(::openat(d.get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!file.valid() && errno != EEXIST) return os_failure("openat");
    }
    if (!file.valid()) return os_failure("openat");
    // For failures before the move: records errno first, since closing and unlinking may change
    // it, then removes the temporary.
    auto discard = [&](const char* step) {
        Result failed = os_failure(step);
        file.reset();
        ::unlinkat(d.get(), temp.c_str(), 0);
        return failed;
    };
    // The mode asked for may have been narrowed by the umask, never widened;
    // set exactly.
    if (::fchmod(file.get(), 0600) != 0) return discard("fchmod");
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t wrote = ::write(file.get(), bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return discard("write");
        done += static_cast<std::size_t>(wrote);
    }
    // The contents must be on disk before the name points to them; otherwise a crash after the
    // move could leave an empty or partial file under the final name.
    if (::fsync(file.get()) != 0) return discard("fsync");
    file.reset();
    if (replace) {
        if (::renameat(d.get(), temp.c_str(), d.get(), name.c_str()) != 0) {
            int error = errno;
            ::unlinkat(d.get(), temp.c_str(), 0);
            return error == EISDIR ? outcome(Outcome::not_regular) : os_failure("renameat", error);
        }
    } else {
        // link(2) never replaces: the first writer's file stays.
        int linked = ::linkat(d.get(), temp.c_str(), d.get(), name.c_str(), 0);
        // The temporary name goes in either case: after a successful link the file lives on under
        // its final name.
        int error = errno;
        ::unlinkat(d.get(), temp.c_str(), 0);
        if (linked != 0) return error == EEXIST ? outcome(Outcome::exists) : os_failure("linkat", error);
    }
    // The rename itself reaches the disk with the directory.
    ::fsync(d.get());
    return outcome(Outcome::ok);
}

Result remove_stale(const PathString& dir, unsigned& removed) {
    removed = 0;
    Fd d;
    Result r = open_directory(dir, d);
    if (r.outcome == Outcome::absent) return outcome(Outcome::ok);
    if (!r.ok()) return r;
    // fdopendir takes over the descriptor it is given, so it gets a duplicate, and `d` stays
    // usable for fstatat and unlinkat.
    int listing = ::dup(d.get());
    if (listing < 0) return os_failure("dup");
    DirStream stream(::fdopendir(listing));
    if (stream.get() == nullptr) {
        // A failed fdopendir has not taken the descriptor, so it is closed by hand here, after
        // errno is saved.
        Result failed = os_failure("fdopendir");
        ::close(listing);
        return failed;
    }
    // Wall-clock time, because it is compared with the files' modification times.
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    while (dirent* entry = ::readdir(stream.get())) {
        std::string name = entry->d_name;
        pid_t pid = temporary_pid(name);
        if (pid <= 0) continue;
        struct stat st {};
        // A failed fstatat often just means that another process removed the file first. A link is
        // judged, and removed, as itself and not its target.
        if (::fstatat(d.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode)) continue;
        bool old = now.tv_sec - st.st_mtime > stale_after_seconds;
        // Age overrides a live pid, since the number may have been reused: after 601 seconds the
        // file goes regardless, at 600 it stays while such a process runs.
        if (!old && process_running(pid)) continue;
        if (::unlinkat(d.get(), name.c_str(), 0) == 0) removed++;
    }
    return outcome(Outcome::ok);
}

bool can_seal() noexcept {
    return false;
}

// Empties the output even though nothing is sealed, so a caller cannot mistake old contents for a
// result; unseal does the same.
Result seal(std::span<const unsigned char>, WipedBytes& sealed) {
    sealed.clear();
    return outcome(Outcome::unavailable);
}

Result unseal(std::span<const unsigned char>, WipedBytes& plain) {
    plain.clear();
    return outcome(Outcome::unavailable);
}

} // namespace quorvel::store

#endif // !_WIN32
