// What Discord remembers of the player's sessions across launches of a game
// (Standin_KeepStateIn): the tokens it issued, whether each refresh token is
// still current, and what the player approved with it (application, scopes).
//
// Kept as Discord's side would keep it: by the SHA-256 of each token, never
// the token itself, so the state file holds nothing a reader could sign in
// with. The file is written whole, owner-only, and renamed into place; it is
// read back only if it is a regular file of this user that nobody else may
// write, and its contents are checked line by line: a corrupt or hostile file
// is refused, never trusted in part.
//
// Locking: everything here that takes a State runs with World::mu held (it
// is called from inside a Session); KeptDirectory itself holds no state that
// changes after it is opened.
#ifndef STANDIN_KEPT_STATE_H
#define STANDIN_KEPT_STATE_H

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace standin {

struct State;

// One token Discord remembers from an earlier launch.
struct KeptToken {
    std::string digest;  // the token's SHA-256, 32 raw bytes
    bool refresh = false;
    // Refresh tokens only:
    bool current = false;
    uint64_t applicationId = 0;  // 0: any application (sessions issued by tests)
    std::string scopes;
};

// The state file's text, and back. decode gives nullopt for anything that is
// not exactly what encode writes (or holds more than STANDIN_HISTORY_LIMIT
// tokens).
std::string encodeKept(const std::vector<KeptToken>& tokens);
std::optional<std::vector<KeptToken>> decodeKept(std::string_view text);

// The directory the state is kept in, opened once: every later read and
// write goes relative to it (POSIX: the open descriptor), so a path
// re-pointed after Standin_KeepStateIn changes nothing.
class KeptDirectory {
public:
    enum class Read { None, Text, Refused };

    // Null when the path does not name a directory that can be opened.
    static std::unique_ptr<KeptDirectory> open(std::string_view path);
    ~KeptDirectory();
    KeptDirectory(const KeptDirectory&) = delete;
    KeptDirectory& operator=(const KeptDirectory&) = delete;

    // The state file's bytes in `text` (Text), no state file (None), or one
    // that is not to be trusted: not a regular file, not this user's, writable
    // by others, larger than any state the stand-in writes (Refused).
    Read read(std::string& text) const;
    // Replaces the state file with `text`; false when that failed (the old
    // file, if any, is then left as it was).
    bool write(std::string_view text) const;

#if defined(_WIN32)
    explicit KeptDirectory(std::filesystem::path dir) : dir_(std::move(dir)) {}

private:
    std::filesystem::path dir_;
#else
    explicit KeptDirectory(int fd) : fd_(fd) {}

private:
    int fd_ = -1;
#endif
};

// ---- the world's side; all with World::mu held

// Starts keeping the state in the directory (see Standin_KeepStateIn);
// returns one of STANDIN_KEPT_*.
int32_t keepStateIn(State& st, std::string_view path);
// Writes the state file if sessions changed since the last write.
void flushKept(State& st);
// Marks the sessions changed (when the state is being kept).
void sessionsChanged(State& st);
// The remembered token of an earlier launch with these bytes, if any.
KeptToken* earlierToken(State& st, std::string_view token, bool refresh);

}  // namespace standin

#endif
