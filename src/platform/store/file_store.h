// The token store's native half (the library quorvel_store, its own
// library beside the module): files that only the current user can open,
// each written whole and moved into place, and, on Windows, the key sealed
// for the current user by DPAPI.
//
// Used by the JNI glue (store_jni.cpp) for the Java class WindowsFileStore,
// and directly by the C++ tests. Every function is safe to call from any
// thread and from several processes over one directory at once; none throws
// (each result says what went wrong, never with a file's content in it).
//
// Windows: every path is UTF-16 and used with the \\?\ prefix (long paths);
// a directory this code creates and every file it writes get an explicit,
// protected DACL with a single ACE that grants the current user (the process
// token's user SID) full access, and that SID as owner. A file is written
// under a temporary name in the same directory with FILE_FLAG_WRITE_THROUGH,
// flushed, closed and moved over the old one with MoveFileExW
// (MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH), so a process killed
// at any moment leaves the old file or the new one. Readers open a file
// without sharing deletion, so a move over it fails while it is read; the
// writer retries that for up to about two seconds.
//
// POSIX (Linux): the same contract with owner-only modes (0700 directories,
// 0600 files), O_NOFOLLOW, fsync of the file and the directory, and
// rename(2) (link(2) where an existing file must not be replaced). There is
// no sealing: can_seal() is false and seal/unseal report `unavailable`. This
// build exists so that the Java side's calls run in a real VM on Linux
// through the same glue; the paths are taken as UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace quorvel::store {

// A file bigger than this is not one of the store's (a token file is some
// hundred bytes, a sealed key a few hundred).
inline constexpr std::size_t max_file_bytes = 64 * 1024;

// Temporaries left by a writer that is gone are removed by the next save;
// one whose writer may still run is kept until it is this old.
inline constexpr std::int64_t stale_after_seconds = 600;

// Windows: a reader or a replacing writer holds a file for a moment only;
// the other side retries a sharing failure for about this long.
inline constexpr std::uint64_t share_retry_ms = 2000;

#if defined(_WIN32)
using PathString = std::wstring;
#else
using PathString = std::string;
#endif

enum class Outcome {
    ok,
    absent,          // no such file (or directory)
    exists,          // write without replace: the file is already there
    is_link,         // a symbolic link, junction or other reparse point
    not_regular,     // a directory, device, FIFO...
    foreign_owner,   // owned by another user (SID / uid)
    not_private,     // others may open it (an ACE for another SID, a null DACL, group/other mode bits)
    too_big,         // over max_file_bytes
    not_directory,   // the store's directory is something else
    bad_name,        // a file name with a separator or other path syntax in it
    unavailable,     // sealing does not exist on this platform
    refused,         // unseal: not sealed by this user on this machine, or changed
    failed,          // an operating system call failed (os_error says which error)
};

struct Result {
    Outcome outcome = Outcome::ok;
    // The operating system's error code (GetLastError / errno) when
    // outcome is `failed`, else 0.
    std::uint32_t os_error = 0;
    // The step that failed, a short fixed text ("MoveFileExW"), or empty.
    const char* step = "";

    bool ok() const noexcept { return outcome == Outcome::ok; }
};

// Bytes that are wiped (secureWipe) before their memory is released.
class WipedBytes {
public:
    WipedBytes() = default;
    WipedBytes(const WipedBytes&) = delete;
    WipedBytes& operator=(const WipedBytes&) = delete;
    WipedBytes(WipedBytes&& other) noexcept;
    WipedBytes& operator=(WipedBytes&& other) noexcept;
    ~WipedBytes();

    void assign(const unsigned char* data, std::size_t size);
    void clear() noexcept;
    const unsigned char* data() const noexcept { return bytes_.data(); }
    std::size_t size() const noexcept { return bytes_.size(); }
    std::span<const unsigned char> span() const noexcept { return bytes_; }

private:
    std::vector<unsigned char> bytes_;
};

// Creates `dir` (and its missing parents), each created one private to the
// current user. An existing directory is used as it is; something else at
// the path is `not_directory`.
Result create_directory(const PathString& dir);

// Reads `dir`/`name` whole. `absent` when there is no such file. Refuses
// (with the matching outcome, `out` empty) a link or reparse point, a file
// that is not a regular file, one owned by another user, one that others
// may open, one over max_file_bytes. "Others may open" is, on Windows, an
// allow ACE (own or inherited) for any SID but the user's, SYSTEM's and the
// Administrators' (who may open every file anyway); on POSIX any group or
// other mode bit.
Result read_file(const PathString& dir, const PathString& name, WipedBytes& out);

// Writes `bytes` to `dir`/`name` as a private file, whole or not at all (a
// temporary, then moved into place). replace=false publishes only when
// there is no such file yet (`exists` otherwise, nothing changed): the
// first of several concurrent writers wins.
Result write_file(const PathString& dir, const PathString& name, std::span<const unsigned char> bytes, bool replace);

// Removes the temporaries of `dir` whose writer has ended (its process is
// gone) or that are older than stale_after_seconds; `removed` counts them.
Result remove_stale(const PathString& dir, unsigned& removed);

// The temporary-file name a writer in this process would use next for
// `name` (tests: to plant a leftover).
PathString temporary_name(const PathString& name, std::uint32_t pid, std::uint64_t unique);

// Whether seal/unseal work here: DPAPI on Windows, nothing elsewhere.
bool can_seal() noexcept;

// Seals `plain` for the current user (CryptProtectData, no UI, the store's
// own entropy). `unavailable` where can_seal() is false.
Result seal(std::span<const unsigned char> plain, WipedBytes& sealed);

// Opens a blob made by seal() for the same user. `refused` for a blob that
// was changed, made for another user or with other entropy.
Result unseal(std::span<const unsigned char> sealed, WipedBytes& plain);

// A one-line English description of `result` (no file content in it).
std::string describe(const Result& result);

} // namespace quorvel::store
