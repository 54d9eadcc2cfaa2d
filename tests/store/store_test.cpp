// The token store helper's C++ half (src/platform/store/file_store.h) on the
// platform it is built for: Windows under Wine in the windows lane, Linux in
// the others. One program for every case, as each Wine start takes seconds;
// it also re-runs itself as the writer processes of the kill and
// concurrency cases (the --child modes in main below).
#include "platform/store/file_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>
#include <wincrypt.h>
#else
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace store = quorvel::store;
using store::Outcome;
using store::PathString;

namespace {

#if defined(_WIN32)
// Widens each char to one wchar_t without decoding, so it is right for ASCII only. Other
// characters must be added as wide literals, as LongAndNonAsciiPaths does.
PathString native(const std::string& ascii) {
    return PathString(ascii.begin(), ascii.end());
}
#else
PathString native(const std::string& s) {
    return s;
}
#endif

std::string text(const PathString& p) {
    return std::string(p.begin(), p.end()); // the tests' paths are ASCII where printed
}

PathString join(const PathString& dir, const std::string& name) {
#if defined(_WIN32)
    return dir + L"\\" + native(name);
#else
    return dir + "/" + name;
#endif
}

std::vector<unsigned char> bytes_of(const std::string& s) {
    return {s.begin(), s.end()};
}

// Takes the length from size(), so NUL bytes inside the content survive and an empty file gives an
// empty string.
std::string string_of(const store::WipedBytes& b) {
    return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

// A token that says whether it is whole: "T<n>|<filler of a length and
// letter that depend on n>|<n>", so a file mixed from two writes or cut
// short does not parse.
std::string token(unsigned long n) {
    // Appended piece by piece: GCC 12 at -O3 sees a false overlap in
    // operator+ of a literal and a temporary string.
    std::string t = "T";
    // The number stands at both ends, so a file that has lost its tail or carries the tail of
    // another write disagrees with its own start.
    t.append(std::to_string(n));
    t.append("|");
    // Length and letter both follow from n: token(0) is "T0|a|0", token(1) is "T1|bb|1", and
    // token(300) is back to one letter, "T300|o|300". Tokens with neighbouring numbers therefore
    // nearly always differ in size as well as in content.
    t.append(n % 300 + 1, static_cast<char>('a' + n % 26));
    t.append("|");
    t.append(std::to_string(n));
    return t;
}

// Reads the number at the front, then rebuilds the token from it. The early checks just reject
// texts that cannot be a token; the shortest real one, "T0|a|0", has six characters.
std::optional<unsigned long> parse_token(const std::string& t) {
    if (t.size() < 5 || t[0] != 'T') return std::nullopt;
    std::size_t bar = t.find('|');
    if (bar == std::string::npos) return std::nullopt;
    char* end = nullptr;
    unsigned long n = std::strtoul(t.c_str() + 1, &end, 10);
    // The digits must run right up to the first bar, so "T1x|bb|1" stops here.
    if (end != t.c_str() + bar) return std::nullopt;
    // The comparison that decides: every byte must be what token(n) would write. "T2|bb|1", a mix
    // of two writes, gives n = 2, but token(2) is "T2|ccc|2", so it is refused. So is "T01|bb|1",
    // whose number parses as 1.
    if (token(n) != t) return std::nullopt;
    return n;
}

// ---- a fresh directory per test, under the system's temporary directory

PathString temp_root() {
#if defined(_WIN32)
    wchar_t buffer[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
    // n is the length without the terminator. The path comes back with a trailing backslash, which
    // the loop below takes off because join adds its own.
    PathString base(buffer, n);
    while (!base.empty() && base.back() == L'\\') base.pop_back();
    return base;
#else
    const char* t = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset; otherwise the tests' directories would land in the root
    // directory.
    return t != nullptr && *t != '\0' ? std::string(t) : std::string("/tmp");
#endif
}

unsigned long process_id() {
#if defined(_WIN32)
    return GetCurrentProcessId();
#else
    return static_cast<unsigned long>(getpid());
#endif
}

// The directories the tests made, removed when the program ends.
std::vector<PathString>& made_dirs() {
    // Built on the first call, so it does not depend on the order in which static objects are
    // initialised.
    static std::vector<PathString> dirs;
    return dirs;
}

// Picks and records a name but creates nothing; each test makes the directory itself, which lets
// some of them check that missing parents are made too. Recording a path that is never created is
// harmless, as remove_tree accepts a missing one.
PathString fresh_dir(const std::string& what) {
    static std::atomic<int> counter{0};
    auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    // The counter separates calls within one run, the process id separates programs running at the
    // same time, and the clock stamp separates a later run that happens to get the same process
    // id.
    PathString dir = join(temp_root(), "quorvel-store-" + what + "-" + std::to_string(process_id()) + "-" +
                                           std::to_string(counter++) + "-" + std::to_string(stamp % 1000000));
    made_dirs().push_back(dir);
    return dir;
}

#if defined(_WIN32)
// Deletes a tree (links as themselves), through the \\?\ form for long paths.
void remove_tree(const PathString& path) {
    // The recursion passes paths that already carry the prefix, so it is added just once. Without
    // it, the tree of LongAndNonAsciiPaths would be beyond the usual MAX_PATH limit of 260.
    PathString full = path.rfind(L"\\\\?\\", 0) == 0 ? path : L"\\\\?\\" + path;
    DWORD attributes = GetFileAttributesW(full.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return;
    // A directory that is a reparse point is not entered, so clearing up never deletes what a link
    // points to.
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        WIN32_FIND_DATAW data{};
        HANDLE h = FindFirstFileW((full + L"\\*").c_str(), &data);
        if (h != INVALID_HANDLE_VALUE) {
            do {
                PathString name = data.cFileName;
                // Following "." or ".." would recurse without end or climb out of the tree.
                if (name != L"." && name != L"..") remove_tree(full + L"\\" + name);
            } while (FindNextFileW(h, &data));
            // The search handle has to be closed before RemoveDirectoryW, since an open handle
            // keeps the directory from going away.
            FindClose(h);
        }
        RemoveDirectoryW(full.c_str());
    } else {
        // DeleteFileW refuses a read-only file, so the attributes are reset first.
        SetFileAttributesW(full.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(full.c_str());
    }
}
#else
void remove_tree(const PathString& path) {
    // The tests' own names: no quote or other shell syntax in them.
    std::string command = "rm -rf '" + path + "'";
    // A failed clean-up is reported but does not fail the run.
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", path.c_str());
}
#endif

// googletest tears environments down after the last test, so the directories stay available for
// the whole run. Child processes never get here: those started with --child return from main
// before the environment is registered, and forked ones leave through _exit. A child therefore
// cannot delete the directory its parent is still using.
class RemoveMadeDirs : public testing::Environment {
public:
    void TearDown() override {
        for (const PathString& dir : made_dirs()) remove_tree(dir);
    }
};

// ASSERT_TRUE in a helper leaves just the helper: the test is marked as failed but carries on with
// its next line. `replace` false publishes the file only when none is there.
void write_ok(const PathString& dir, const std::string& name, const std::string& content, bool replace = true) {
    auto b = bytes_of(content);
    store::Result r = store::write_file(dir, native(name), b, replace);
    ASSERT_TRUE(r.ok()) << store::describe(r);
}

// For cases that care about how the read ends; the content is dropped.
Outcome read_outcome(const PathString& dir, const std::string& name) {
    store::WipedBytes b;
    return store::read_file(dir, native(name), b).outcome;
}

// ---- running this program again as a child

#if defined(_WIN32)
struct Child {
    PROCESS_INFORMATION info{};
    HANDLE out = nullptr; // the read end of its standard output
    // Closes just what start_child filled in, since the members start out null. The struct owns
    // its handles and a copy would close them twice, so keep it in place, as the presized vector
    // in the concurrency case does.
    ~Child() {
        if (info.hProcess != nullptr) CloseHandle(info.hProcess);
        if (info.hThread != nullptr) CloseHandle(info.hThread);
        if (out != nullptr) CloseHandle(out);
    }
};

std::wstring self_path() {
    // 32768 characters is the most an extended path can have. The call returns the length without
    // the terminator, and the resize below cuts the string to it.
    std::wstring path(32768, L'\0');
    DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    path.resize(n);
    return path;
}

// Starts "<self> --child <args>" with its standard output on a pipe.
bool start_child(Child& child, const std::vector<std::wstring>& args) {
    // TRUE makes both pipe ends inheritable, which the child needs for the write end.
    SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
    HANDLE read_end = nullptr, write_end = nullptr;
    // The buffer of 1 MiB leaves room for the child's reports while the parent sleeps and does not
    // read; with a full pipe the child would block in say instead of saving.
    if (!CreatePipe(&read_end, &write_end, &sa, 1 << 20)) return false;
    // The read end stays with the parent alone.
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    std::wstring command = L"\"" + self_path() + L"\" --child";
    // Plain quoting is enough because the arguments contain no quotes and the directories do not
    // end in a backslash.
    for (const auto& a : args) command += L" \"" + a + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = write_end;
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    // CreateProcessW may write into the command line, so it gets the string's own mutable buffer.
    // Handles must be inherited here for the redirected output to work.
    BOOL ok = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &child.info);
    // The parent has to drop its copy of the write end. Otherwise ReadFile in drain would never
    // see the end of the pipe, and a child started later would inherit the handle as well.
    CloseHandle(write_end);
    child.out = read_end;
    return ok != FALSE;
}

// What the child wrote, until it ends (or the pipe holds nothing more).
std::string drain(Child& child) {
    std::string all;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(child.out, buffer, sizeof(buffer), &got, nullptr) && got > 0) all.append(buffer, got);
    return all;
}

int wait_child(Child& child) {
    WaitForSingleObject(child.info.hProcess, INFINITE);
    // Starts as a failure, so an exit code that cannot be read does not pass for success.
    DWORD code = 1;
    GetExitCodeProcess(child.info.hProcess, &code);
    return static_cast<int>(code);
}
#endif

// Children's output: one line per completed save, "done <n>".
unsigned long last_done(const std::string& out, unsigned long initial) {
    // With no complete line the answer is `initial`. For "done 5\ndone 6\ndo" it is 6: the cut-off
    // tail has no newline and is ignored, which also keeps a "done 12" cut from "done 123" from
    // being taken as 12.
    unsigned long last = initial;
    std::size_t at = 0;
    while ((at = out.find("done ", at)) != std::string::npos) {
        std::size_t end = out.find('\n', at);
        if (end == std::string::npos) break; // cut off by the kill
        last = std::strtoul(out.c_str() + at + 5, nullptr, 10);
        at = end;
    }
    return last;
}

// Writes straight to the descriptor or handle, past any stdio buffer. A line held in a buffer
// would be lost when the process is killed, and the parent would then take a finished save for an
// unfinished one.
void say(const std::string& line) {
#if defined(_WIN32)
    DWORD wrote = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line.data(), static_cast<DWORD>(line.size()), &wrote, nullptr);
#else
    std::size_t done = 0;
    while (done < line.size()) {
        // write may take just part of the line, so the loop sends the rest; an error ends it
        // quietly.
        ssize_t n = ::write(1, line.data() + done, line.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
#endif
}

// --child save-loop DIR FIRST: saves token(FIRST), token(FIRST+1)... until
// killed, saying "done <n>" after each.
int child_save_loop(const PathString& dir, unsigned long first) {
    // There is no normal end: the loop runs until the parent kills the process, and it returns,
    // with 3, only when a save fails.
    for (unsigned long n = first;; n++) {
        auto b = bytes_of(token(n));
        if (!store::write_file(dir, native("session.token"), b, true).ok()) return 3;
        // Comes strictly after the save. A kill between the two leaves token n in the file while
        // the last report is n - 1, which is why the parent also accepts one number more than the
        // last reported.
        say("done " + std::to_string(n) + "\n");
    }
}

// --child share DIR ID COUNT: publishes its own key unless one is there,
// then saves COUNT tokens of its own range and reads between saves. Every
// read must be a whole token and the key must never change. Exit 0 when so.
int child_share(const PathString& dir, unsigned long id, unsigned long count) {
    // Each failing step below has its own exit code, 10 to 14, so the parent's message tells which
    // one broke.
    auto mine = bytes_of("key-" + std::to_string(id));
    store::Result published = store::write_file(dir, native("session.key"), mine, false);
    // Only one process can win the race to publish; for the others `exists` is the expected
    // answer, and they go on with the winner's key.
    if (!published.ok() && published.outcome != Outcome::exists) return 10;
    store::WipedBytes key;
    if (!store::read_file(dir, native("session.key"), key).ok()) return 11;
    std::string first_key = string_of(key);
    for (unsigned long i = 0; i < count; i++) {
        // Each child has a range of its own: with 150 saves, child 2 writes tokens 2000000 to
        // 2000149. A number seen in the file thus tells who wrote it.
        auto b = bytes_of(token(id * 1000000 + i));
        store::Result w = store::write_file(dir, native("session.token"), b, true);
        if (!w.ok()) {
            std::fprintf(stderr, "child %lu: save %lu: %s\n", id, i, store::describe(w).c_str());
            return 12;
        }
        store::WipedBytes got;
        store::Result r = store::read_file(dir, native("session.token"), got);
        // Another process may have saved since, so the token need not be the one just written; it
        // only has to be whole.
        if (!r.ok() || !parse_token(string_of(got))) {
            std::fprintf(stderr, "child %lu: load %lu: %s\n", id, i, store::describe(r).c_str());
            return 13;
        }
        store::WipedBytes again;
        // Read afresh after each save, so a key replaced at any time by a late publisher would
        // show up here.
        if (!store::read_file(dir, native("session.key"), again).ok() || string_of(again) != first_key) return 14;
    }
    return 0;
}

} // namespace

// Lists the names ending in ".tmp" directly in `dir`. Declared here because the cases use it
// before its definition further down.
std::vector<std::string> temporaries(const PathString& dir);

// ---- cases on every platform

TEST(StoreFiles, SavesAndLoadsWholeFiles) {
    PathString dir = fresh_dir("round");
    ASSERT_TRUE(store::create_directory(join(dir, "a")).ok()); // with its parent
    dir = join(dir, "a");
    EXPECT_EQ(read_outcome(dir, "session.token"), Outcome::absent);
    write_ok(dir, "session.token", token(1));
    // Overwrites the first token, so the read below shows that a replacing save takes effect.
    write_ok(dir, "session.token", token(2));
    store::WipedBytes b;
    ASSERT_TRUE(store::read_file(dir, native("session.token"), b).ok());
    EXPECT_EQ(string_of(b), token(2));
    // Exactly the bound is read; an empty file too.
    write_ok(dir, "big", std::string(store::max_file_bytes, 'x'));
    ASSERT_TRUE(store::read_file(dir, native("big"), b).ok());
    EXPECT_EQ(b.size(), store::max_file_bytes);
    write_ok(dir, "empty", "");
    ASSERT_TRUE(store::read_file(dir, native("empty"), b).ok());
    // The same buffer held the largest file a moment ago, so size 0 also shows that a read
    // replaces earlier content rather than adding to it.
    EXPECT_EQ(b.size(), 0u);
    EXPECT_TRUE(temporaries(dir).empty());
}

TEST(StoreFiles, PublishingWithoutReplaceKeepsTheFirst) {
    PathString dir = fresh_dir("publish");
    ASSERT_TRUE(store::create_directory(dir).ok());
    auto first = bytes_of("first"), second = bytes_of("second");
    EXPECT_TRUE(store::write_file(dir, native("session.key"), first, false).ok());
    // The refusal has an outcome of its own, so a caller can tell "someone was first" from a
    // failure. child_share depends on this.
    EXPECT_EQ(store::write_file(dir, native("session.key"), second, false).outcome, Outcome::exists);
    store::WipedBytes b;
    ASSERT_TRUE(store::read_file(dir, native("session.key"), b).ok());
    EXPECT_EQ(string_of(b), "first");
    EXPECT_TRUE(temporaries(dir).empty());
}

TEST(StoreFiles, RefusesNamesThatAreNotPlain) {
    PathString dir = fresh_dir("names");
    ASSERT_TRUE(store::create_directory(dir).ok());
    auto b = bytes_of("x");
    for (std::string name : {"", ".", "..", "a/b", "../session.key"
#if defined(_WIN32)
                             , "a\\b", "C:x", "session.token:stream"
#endif
         }) {
        // Reading and writing must refuse the same names. The Windows extras are a backslash
        // separator, a drive-relative path and an alternate data stream, which are special only
        // there.
        EXPECT_EQ(store::write_file(dir, native(name), b, true).outcome, Outcome::bad_name) << name;
        EXPECT_EQ(read_outcome(dir, name), Outcome::bad_name) << name;
    }
}

TEST(StoreFiles, ADirectoryInPlaceOfAFileIsRefused) {
    PathString dir = fresh_dir("dirfile");
    // Makes a directory under the file's name, and the test directory above it on the way.
    ASSERT_TRUE(store::create_directory(join(dir, "session.token")).ok());
    EXPECT_EQ(read_outcome(dir, "session.token"), Outcome::not_regular);
    auto b = bytes_of(token(1));
    EXPECT_EQ(store::write_file(dir, native("session.token"), b, true).outcome, Outcome::not_regular);
    // The refused save must not leave its temporary behind.
    EXPECT_TRUE(temporaries(dir).empty());
    // A file where the directory should be.
    write_ok(dir, "plain", "x");
    EXPECT_EQ(store::create_directory(join(dir, "plain")).outcome, Outcome::not_directory);
}

TEST(StoreFiles, TooBigFilesAreRefused) {
    PathString dir = fresh_dir("big");
    ASSERT_TRUE(store::create_directory(dir).ok());
    // One byte past the bound, while the file written below is exactly at it.
    auto b = std::vector<unsigned char>(store::max_file_bytes + 1, 'x');
    EXPECT_EQ(store::write_file(dir, native("session.token"), b, true).outcome, Outcome::too_big);
    // One that grew after it was written (appended to by someone).
    write_ok(dir, "session.token", std::string(store::max_file_bytes, 'x'));
#if defined(_WIN32)
    // The extra byte goes in through the system's own calls, because write_file would refuse
    // content of that size. Append access puts it at the end.
    HANDLE h = CreateFileW(join(dir, "session.token").c_str(), FILE_APPEND_DATA, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD wrote = 0;
    WriteFile(h, "y", 1, &wrote, nullptr);
    CloseHandle(h);
#else
    FILE* f = std::fopen(join(dir, "session.token").c_str(), "ab");
    ASSERT_NE(f, nullptr);
    std::fputc('y', f);
    std::fclose(f);
#endif
    // The limit has to hold when reading too, whatever size the file had when it was saved.
    EXPECT_EQ(read_outcome(dir, "session.token"), Outcome::too_big);
}

std::vector<std::string> temporaries(const PathString& dir) {
    std::vector<std::string> found;
#if defined(_WIN32)
    WIN32_FIND_DATAW data{};
    HANDLE h = FindFirstFileW((dir + L"\\*.tmp").c_str(), &data);
    // No match and a missing directory both give an empty list.
    if (h == INVALID_HANDLE_VALUE) return found;
    do {
        found.push_back(text(data.cFileName));
    } while (FindNextFileW(h, &data));
    FindClose(h);
#else
    // -A lists names that start with a dot as well, which a shell pattern such as *.tmp would pass
    // over. Error output is dropped, so a missing directory simply gives an empty list.
    std::string command = "ls -A '" + dir + "' 2>/dev/null";
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) return found;
    char line[512];
    while (std::fgets(line, sizeof(line), p) != nullptr) {
        std::string name(line);
        // fgets keeps the newline, which would spoil the comparison of the ending.
        if (!name.empty() && name.back() == '\n') name.pop_back();
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0) found.push_back(name);
    }
    pclose(p);
#endif
    return found;
}

// Sets a file's modification time to `seconds_ago` in the past.
void age(const PathString& file, long long seconds_ago) {
#if defined(_WIN32)
    // Permission to write attributes is all SetFileTime needs; the content is not opened for
    // writing.
    HANDLE h = CreateFileW(file.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER t{};
    t.LowPart = now.dwLowDateTime;
    t.HighPart = now.dwHighDateTime;
    // A FILETIME counts units of 100 nanoseconds, 10,000,000 to the second, so 60 seconds are
    // 600,000,000 units. The subtraction is done on the joined 64-bit value so that a borrow
    // carries from the low half into the high one.
    t.QuadPart -= static_cast<unsigned long long>(seconds_ago) * 10000000ULL;
    FILETIME then{t.LowPart, t.HighPart};
    ASSERT_TRUE(SetFileTime(h, nullptr, nullptr, &then));
    CloseHandle(h);
#else
    // "@" makes touch read the number as seconds since the epoch, so the time zone plays no part.
    std::string command = "touch -d '@" + std::to_string(static_cast<long long>(time(nullptr)) - seconds_ago) + "' '" +
                          file + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
#endif
}

TEST(StoreFiles, RemovesTheTemporariesOfWritersThatAreGone) {
    PathString dir = fresh_dir("stale");
    ASSERT_TRUE(store::create_directory(dir).ok());
    // A pid no process has (pids are multiples of 4 on Windows; Linux's
    // highest is below 2^22), ours fresh, ours old, and a file not ours.
    PathString dead = store::temporary_name(native("session.token"), 4194302u, 7);
    // Its writer, this process, is running and the file is new, so it could belong to a save in
    // progress and must stay.
    PathString live = store::temporary_name(native("session.token"), static_cast<std::uint32_t>(process_id()), 8);
    PathString old = store::temporary_name(native("session.key"), static_cast<std::uint32_t>(process_id()), 9);
    for (const PathString& name : {dead, live, old}) write_ok(dir, text(name), "leftover");
    write_ok(dir, "notes.tmp", "not the store's");
    // Only the age separates this file from `live`: both carry the id of a running process. It
    // shows that a living process id does not protect a temporary for ever, which matters as
    // systems reuse the ids.
    age(join(dir, text(old)), store::stale_after_seconds + 60);
    unsigned removed = 0;
    ASSERT_TRUE(store::remove_stale(dir, removed).ok());
    // The two are `dead` and `old`.
    EXPECT_EQ(removed, 2u);
    std::vector<std::string> left = temporaries(dir);
    std::sort(left.begin(), left.end());
    std::vector<std::string> expected{text(live), "notes.tmp"};
    // Both lists are sorted because a directory listing promises no order that the test could rely
    // on.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(left, expected);
    // A missing directory has nothing to clean.
    EXPECT_TRUE(store::remove_stale(join(dir, "none"), removed).ok());
}

// A writer killed at random moments: the file is always a whole token, the
// last one the writer finished or the one it was writing. Then the next
// save removes what the killed writers left.
TEST(StoreFiles, AKillDuringASaveLeavesTheOldOrTheNewFile) {
    PathString dir = fresh_dir("kill");
    ASSERT_TRUE(store::create_directory(dir).ok());
    // Gives the file valid content before the first writer starts.
    write_ok(dir, "session.token", token(0));
    // A fixed seed repeats the same delays in each run, though where in a save the kill lands
    // still depends on the machine.
    std::mt19937 random(12345);
    unsigned long next = 1;
    const int rounds = 24;
    int killed_mid_run = 0;
    for (int round = 0; round < rounds; round++) {
        unsigned long first = next;
        std::string out;
#if defined(_WIN32)
        Child child;
        ASSERT_TRUE(start_child(child, {L"save-loop", dir, std::to_wstring(first)}));
        // Wait for the first save, then kill it at a random moment.
        char c = 0;
        DWORD got = 0;
        // Blocks until the child has reported something, so the first save is complete before the
        // clock starts. The byte is kept in `out`, because without its "d" the first line would
        // not be found by last_done.
        ASSERT_TRUE(ReadFile(child.out, &c, 1, &got, nullptr) && got == 1);
        out += c;
        Sleep(std::uniform_int_distribution<DWORD>(0, 40)(random));
        ASSERT_TRUE(TerminateProcess(child.info.hProcess, 9));
        // TerminateProcess only starts the ending. Waiting makes sure the writer is gone before
        // its file is judged.
        WaitForSingleObject(child.info.hProcess, INFINITE);
        out += drain(child);
#else
        int pipefd[2];
        ASSERT_EQ(pipe(pipefd), 0);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(pipefd[0]);
            // Puts the pipe in place of standard output, descriptor 1, to which say writes.
            dup2(pipefd[1], 1);
            // _exit skips the exit handlers and the stdio buffers copied from the parent, so the
            // child neither repeats buffered output nor goes on into googletest.
            _exit(child_save_loop(dir, first));
        }
        // While the parent held a write end, the read loop below would never reach the end of the
        // pipe.
        close(pipefd[1]);
        char c = 0;
        ASSERT_EQ(read(pipefd[0], &c, 1), 1);
        out += c;
        std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 20000)(random)));
        kill(pid, SIGKILL);
        int status = 0;
        // Also reaps the child, so that its process id does not linger as a zombie when stale
        // temporaries are looked for.
        waitpid(pid, &status, 0);
        char buffer[4096];
        ssize_t got;
        while ((got = read(pipefd[0], buffer, sizeof(buffer))) > 0) out.append(buffer, static_cast<std::size_t>(got));
        close(pipefd[0]);
#endif
        // Falls back to first - 1, the number before this round's first save, when no complete
        // report arrived.
        unsigned long done = last_done(out, first - 1);
        store::WipedBytes b;
        store::Result r = store::read_file(dir, native("session.token"), b);
        ASSERT_TRUE(r.ok()) << "round " << round << ": " << store::describe(r);
        std::optional<unsigned long> n = parse_token(string_of(b));
        ASSERT_TRUE(n.has_value()) << "round " << round << ": not a whole token";
        // Say the reports end with "done 6". Token 6 means that save 7 had not taken effect; token
        // 7 means that it had, but the kill came before its report. Anything older is a lost save,
        // and anything newer cannot have been written.
        EXPECT_TRUE(*n == done || *n == done + 1) << "round " << round << ": token " << *n << ", last done " << done;
        if (*n == done + 1) killed_mid_run++;
        // Leaves a gap between rounds. If this one ends with token 7 and last report 6, the next
        // starts at 9 and accepts nothing below 8, so a token left from this round cannot pass as
        // one of the next.
        next = std::max(*n, done) + 2;
    }
    std::printf("kill rounds: %d, killed after the move but before its report: %d, temporaries left: %zu\n", rounds,
                killed_mid_run, temporaries(dir).size());
    unsigned removed = 0;
    // All the writers are dead by now, so whatever temporaries the kills left are due for removal.
    ASSERT_TRUE(store::remove_stale(dir, removed).ok());
    EXPECT_TRUE(temporaries(dir).empty());
}

// Several processes saving and loading one directory at once, after racing
// to publish the key: every load is a whole token, and every process keeps
// seeing the one key that won.
TEST(StoreFiles, ConcurrentSavesAndLoadsFromSeveralProcesses) {
    PathString dir = fresh_dir("share");
    ASSERT_TRUE(store::create_directory(dir).ok());
    write_ok(dir, "session.token", token(0));
    const int processes = 4;
    const unsigned long count = 150;
#if defined(_WIN32)
    // Sized once and never grown, so no Child is copied or moved with its handles.
    std::vector<Child> children(processes);
    for (int i = 0; i < processes; i++) {
        ASSERT_TRUE(start_child(children[static_cast<std::size_t>(i)],
                                {L"share", dir, std::to_wstring(i + 1), std::to_wstring(count)}));
    }
    for (int i = 0; i < processes; i++) {
        Child& child = children[static_cast<std::size_t>(i)];
        // Returns when the child's end of the pipe closes, normally as it exits; wait_child then
        // collects the exit code.
        drain(child);
        EXPECT_EQ(wait_child(child), 0) << "child " << i + 1;
    }
#else
    std::vector<pid_t> pids;
    for (int i = 0; i < processes; i++) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        // Ids start at 1, so the children's tokens begin at 1000000 and cannot be mistaken for the
        // initial token(0).
        if (pid == 0) _exit(child_share(dir, static_cast<unsigned long>(i + 1), count));
        pids.push_back(pid);
    }
    for (int i = 0; i < processes; i++) {
        int status = 0;
        waitpid(pids[static_cast<std::size_t>(i)], &status, 0);
        // A child that crashed or was killed has no exit code, so a normal exit is checked first.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child " << i + 1 << " status " << status;
    }
#endif
    store::WipedBytes b;
    ASSERT_TRUE(store::read_file(dir, native("session.token"), b).ok());
    // Which process saved last is open, so only wholeness can be asked for.
    EXPECT_TRUE(parse_token(string_of(b)).has_value());
    EXPECT_TRUE(temporaries(dir).empty());
}

#if defined(_WIN32)

// ---- Windows only: the ACLs and DPAPI

namespace {

// Wine's ntdll has wine_get_version; Windows' has not.
bool under_wine() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::vector<unsigned char> current_sid() {
    HANDLE token = nullptr;
    OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
    unsigned char buffer[512];
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, buffer, sizeof(buffer), &size);
    CloseHandle(token);
    // The SID lies inside the local buffer, so its bytes are copied out for the caller.
    PSID sid = reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid;
    auto* p = static_cast<unsigned char*>(sid);
    return std::vector<unsigned char>(p, p + GetLengthSid(sid));
}

// The descriptor in SDDL, for the messages of failed checks.
std::string sddl_of(const PathString& path) {
    PSECURITY_DESCRIPTOR sd = nullptr;
    DWORD rc = GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                     nullptr, nullptr, nullptr, nullptr, &sd);
    // The result only goes into messages, so a failure becomes text instead of ending the test.
    if (rc != ERROR_SUCCESS) return "(GetNamedSecurityInfoW: " + std::to_string(rc) + ")";
    LPWSTR text_sd = nullptr;
    std::string out = "(no SDDL)";
    if (ConvertSecurityDescriptorToStringSecurityDescriptorW(sd, SDDL_REVISION_1,
                                                             OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                                             &text_sd, nullptr)) {
        out = text(text_sd);
        LocalFree(text_sd);
    }
    LocalFree(sd);
    return out;
}

// The defaults are the failing answers: a descriptor that cannot be read, or an ACE that cannot be
// fetched, leaves the later fields false and the checks on them fail.
struct Security {
    bool read = false;
    bool is_protected = false;
    DWORD aces = 0;
    bool one_allow_for_user = false;
    bool owner_is_user = false;
    // Every ACE an allow ACE for the user or SYSTEM, one of them the user's.
    bool only_user_and_system = false;
};

Security security_of(const PathString& path) {
    Security s;
    // READ_CONTROL is enough to read owner and DACL. Backup semantics are needed to open a
    // directory at all, and full sharing avoids a clash with other open handles.
    HANDLE h = CreateFileW(path.c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return s;
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    // `owner` and `dacl` point into `sd`, a copy made by the call. The file can therefore be
    // closed at once, but `sd` must live until the last look at either pointer.
    DWORD rc = GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                               nullptr, &dacl, nullptr, &sd);
    CloseHandle(h);
    if (rc != ERROR_SUCCESS) return s;
    s.read = true;
    std::vector<unsigned char> user = current_sid();
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(sd, &control, &revision);
    s.is_protected = (control & SE_DACL_PROTECTED) != 0;
    s.owner_is_user = owner != nullptr && EqualSid(owner, user.data());
    // A null DACL means access for everyone, not for no one. Skipping the block leaves the privacy
    // flags false.
    if (dacl != nullptr) {
        s.aces = dacl->AceCount;
        unsigned char system[SECURITY_MAX_SID_SIZE];
        DWORD system_size = sizeof(system);
        CreateWellKnownSid(WinLocalSystemSid, nullptr, system, &system_size);
        bool user_seen = false, others = false;
        for (DWORD i = 0; i < dacl->AceCount; i++) {
            void* each = nullptr;
            if (!GetAce(dacl, i, &each)) return s;
            auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(each);
            // The SID is stored inline, and SidStart is merely its first part, so its address
            // serves as the pointer.
            PSID sid = reinterpret_cast<PSID>(&allowed->SidStart);
            if (allowed->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) {
                others = true;
            } else if (EqualSid(sid, user.data())) {
                user_seen = true;
            } else if (!EqualSid(sid, system)) {
                others = true;
            }
        }
        // A DACL for SYSTEM alone, or an empty one, does not pass either: the user's own ACE must
        // be there.
        s.only_user_and_system = user_seen && !others;
        void* ace = nullptr;
        if (dacl->AceCount == 1 && GetAce(dacl, 0, &ace)) {
            auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
            // The stricter test: a single ACE, set on the object itself rather than inherited, for
            // the user, with every bit of full access.
            s.one_allow_for_user = allowed->Header.AceType == ACCESS_ALLOWED_ACE_TYPE &&
                                   (allowed->Header.AceFlags & INHERITED_ACE) == 0 &&
                                   EqualSid(reinterpret_cast<PSID>(&allowed->SidStart), user.data()) &&
                                   (allowed->Mask & FILE_ALL_ACCESS) == FILE_ALL_ACCESS;
        }
    }
    LocalFree(sd);
    return s;
}

// Replaces the file's DACL (unprotected: the parent's inheritable ACEs
// join) with one that also lets Everyone read.
DWORD share_with_everyone(const PathString& path) {
    std::vector<unsigned char> user = current_sid();
    unsigned char everyone[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof(everyone);
    CreateWellKnownSid(WinWorldSid, nullptr, everyone, &size);
    EXPLICIT_ACCESSW entries[2]{};
    entries[0].grfAccessPermissions = FILE_ALL_ACCESS;
    entries[0].grfAccessMode = SET_ACCESS;
    entries[0].Trustee.TrusteeForm = TRUSTEE_IS_SID;
    // With TRUSTEE_IS_SID the name field carries a pointer to the SID, hence the cast. `user` and
    // `everyone` must outlive the SetEntriesInAclW call.
    entries[0].Trustee.ptstrName = reinterpret_cast<LPWSTR>(user.data());
    entries[1] = entries[0];
    entries[1].grfAccessPermissions = GENERIC_READ;
    entries[1].Trustee.ptstrName = reinterpret_cast<LPWSTR>(everyone);
    PACL acl = nullptr;
    DWORD rc = SetEntriesInAclW(2, entries, nullptr, &acl);
    if (rc != ERROR_SUCCESS) return rc;
    // The protection flag keeps the directory's ACEs out, so the file ends up with the two entries
    // built here.
    rc = SetNamedSecurityInfoW(const_cast<LPWSTR>(path.c_str()), SE_FILE_OBJECT,
                               DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr, acl,
                               nullptr);
    LocalFree(acl);
    return rc;
}

} // namespace

TEST(StoreWindows, TheDirectoryAndEveryFileGrantOnlyTheUser) {
    PathString parent = fresh_dir("acl");
    PathString dir = join(parent, "store");
    ASSERT_TRUE(store::create_directory(dir).ok());
    write_ok(dir, "session.token", token(1));
    // The key goes through the publishing path, so both ways of creating a file are checked for
    // their permissions.
    write_ok(dir, "session.key", "sealed", false);
    const bool wine = under_wine();
    // `parent` is included because create_directory had to make it on the way, and it must be just
    // as private as the directory asked for.
    for (const PathString& path : {parent, dir, join(dir, "session.token"), join(dir, "session.key")}) {
        Security s = security_of(path);
        SCOPED_TRACE(text(path) + ": " + sddl_of(path));
        ASSERT_TRUE(s.read);
        EXPECT_TRUE(s.owner_is_user);
        if (wine) {
            // Wine keeps no DACL: it turns the one given into the Unix mode
            // (rwxr-x--- for the user's ACE alone) and shows that mode as
            // an ACE for SYSTEM, one for the owner and, for any "other"
            // bit, one for Everyone; never the protection flag.
            EXPECT_TRUE(s.only_user_and_system);
        } else {
            EXPECT_TRUE(s.is_protected);
            EXPECT_EQ(s.aces, 1u);
            EXPECT_TRUE(s.one_allow_for_user);
        }
    }
    if (wine) std::printf("Wine shows the store's files as %s\n", sddl_of(join(dir, "session.token")).c_str());
    // A replaced file gets its own private DACL again.
    write_ok(dir, "session.token", token(2));
    Security replaced = security_of(join(dir, "session.token"));
    EXPECT_TRUE(wine ? replaced.only_user_and_system : replaced.one_allow_for_user);
}

TEST(StoreWindows, FilesOthersMayOpenAreRefused) {
    PathString dir = fresh_dir("shared");
    ASSERT_TRUE(store::create_directory(dir).ok());
    // One with an ACE for Everyone.
    write_ok(dir, "session.key", "sealed");
    ASSERT_EQ(share_with_everyone(join(dir, "session.key")), static_cast<DWORD>(ERROR_SUCCESS));
    // The owner is still the user, so it is the DACL alone that leads to the refusal.
    EXPECT_EQ(read_outcome(dir, "session.key"), Outcome::not_private);
    // One created without a DACL of its own: it inherits the directory's.
    HANDLE h = CreateFileW(join(dir, "session.token").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    Security inherited = security_of(join(dir, "session.token"));
    std::printf("a file created in the store without a DACL: protected %d, %lu ACEs\n", inherited.is_protected,
                inherited.aces);
    EXPECT_EQ(read_outcome(dir, "session.token"), Outcome::not_private);
    // Saving over either makes it private again.
    write_ok(dir, "session.token", token(3));
    // Reading is the proof: the same name was refused just above.
    EXPECT_EQ(read_outcome(dir, "session.token"), Outcome::ok);
}

TEST(StoreWindows, FilesOfAnotherOwnerAreRefused) {
    PathString dir = fresh_dir("owner");
    ASSERT_TRUE(store::create_directory(dir).ok());
    write_ok(dir, "session.key", "sealed");
    unsigned char admins[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof(admins);
    ASSERT_TRUE(CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins, &size));
    DWORD rc = SetNamedSecurityInfoW(const_cast<LPWSTR>(join(dir, "session.key").c_str()), SE_FILE_OBJECT,
                                     OWNER_SECURITY_INFORMATION, admins, nullptr, nullptr, nullptr);
    ASSERT_EQ(rc, static_cast<DWORD>(ERROR_SUCCESS)) << "setting another owner";
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    // Success from the setter is not taken as proof; the owner is read back.
    ASSERT_EQ(GetNamedSecurityInfoW(join(dir, "session.key").c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION,
                                    &owner, nullptr, nullptr, nullptr, &sd),
              static_cast<DWORD>(ERROR_SUCCESS));
    // Must come before LocalFree, as `owner` points into `sd`.
    bool changed = owner != nullptr && EqualSid(owner, admins);
    LocalFree(sd);
    if (!changed) {
        // Wine answers success and keeps the owner (it is the Unix file's
        // owner, which a Windows program cannot change).
        ASSERT_TRUE(under_wine()) << "the owner was not changed";
        GTEST_SKIP() << "Wine keeps no other owner for a file: " << sddl_of(join(dir, "session.key"));
    }
    EXPECT_EQ(read_outcome(dir, "session.key"), Outcome::foreign_owner);
}

TEST(StoreWindows, LinksAndJunctionsAreRefused) {
    PathString dir = fresh_dir("links");
    ASSERT_TRUE(store::create_directory(dir).ok());
    write_ok(dir, "target", token(1));
    PathString link = join(dir, "session.token");
    BOOL made = CreateSymbolicLinkW(link.c_str(), join(dir, "target").c_str(), 0);
    // GetFileAttributesW describes the link itself and not its target, so the reparse flag shows
    // whether a link was really made.
    DWORD attributes = GetFileAttributesW(link.c_str());
    if (!made || attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        // Wine 8 answers CreateSymbolicLinkW with success and makes
        // nothing, and has no FSCTL_SET_REPARSE_POINT: no reparse point can
        // be made here. (The Linux build's test covers its links.)
        GTEST_SKIP() << "this system makes no symbolic links (CreateSymbolicLinkW " << made << ", attributes "
                     << attributes << ")";
    }
    EXPECT_EQ(read_outcome(dir, "session.token"), Outcome::is_link);
}

TEST(StoreWindows, LongAndNonAsciiPaths) {
    PathString dir = fresh_dir("long");
    // Each level adds 31 or 32 characters with its separator, 374 for the twelve, which with the
    // base directory goes far beyond MAX_PATH.
    for (int i = 0; i < 12; i++) dir = join(dir, "a-rather-long-directory-name-" + std::to_string(i));
    // A wide literal, since native would not decode UTF-8. The last character lies outside the
    // Basic Multilingual Plane and takes two wchar_t, a surrogate pair.
    dir += L"\\caf\u00e9-\u6e38\u620f-\U0001f3ae";
    ASSERT_GT(dir.size(), 400u);
    ASSERT_TRUE(store::create_directory(dir).ok());
    write_ok(dir, "session.token", token(7));
    store::WipedBytes b;
    ASSERT_TRUE(store::read_file(dir, native("session.token"), b).ok());
    EXPECT_EQ(string_of(b), token(7));
}

TEST(StoreDpapi, SealsAndOpensForTheUser) {
    ASSERT_TRUE(store::can_seal());
    auto key = bytes_of("0123456789abcdef0123456789abcdef");
    store::WipedBytes sealed, again, plain;
    ASSERT_TRUE(store::seal(key, sealed).ok());
    ASSERT_TRUE(store::seal(key, again).ok());
    EXPECT_NE(string_of(sealed), string_of(again)); // a fresh salt each time
    // The key is this 16-character text twice over, so the search would find either half left in
    // the clear.
    EXPECT_EQ(string_of(sealed).find("0123456789abcdef"), std::string::npos);
    ASSERT_TRUE(store::unseal(sealed.span(), plain).ok());
    EXPECT_EQ(string_of(plain), "0123456789abcdef0123456789abcdef");
}

TEST(StoreDpapi, RefusesChangedBlobsAndOtherPrograms) {
    auto key = bytes_of("0123456789abcdef0123456789abcdef");
    store::WipedBytes sealed;
    ASSERT_TRUE(store::seal(key, sealed).ok());
    std::vector<unsigned char> blob(sealed.data(), sealed.data() + sealed.size());
    // Every byte of the blob, flipped in turn: none may give another key
    // (some header fields, such as the description, are not checked).
    int refused = 0, opened = 0;
    for (std::size_t i = 0; i < blob.size(); i++) {
        std::vector<unsigned char> changed = blob;
        changed[i] ^= 0x01;
        store::WipedBytes out;
        store::Result r = store::unseal(changed, out);
        // Two endings are fine, a refusal or the unchanged key. Any other outcome counts as a
        // failure, so a damaged blob cannot be reported as, say, a missing service.
        if (r.outcome == Outcome::refused) {
            refused++;
        } else if (r.ok()) {
            opened++;
            EXPECT_EQ(string_of(out), "0123456789abcdef0123456789abcdef") << "byte " << i << " gave another key";
        } else {
            ADD_FAILURE() << "byte " << i << ": " << store::describe(r);
        }
    }
    std::printf("a sealed key of %zu bytes: %d one-bit changes refused, %d (in the header) opened to the same key\n",
                blob.size(), refused, opened);
    // The blob ends with the encrypted key and its signature (Windows'
    // HMAC-SHA512 is 64 bytes; Wine's SHA-1 20, after the data): any change
    // there is refused.
    ASSERT_GT(blob.size(), 64u);
    for (std::size_t i = blob.size() - 64; i < blob.size(); i++) {
        std::vector<unsigned char> changed = blob;
        // Flips the top bit this time, and here opening to the same key is not accepted.
        changed[i] ^= 0x80;
        store::WipedBytes out;
        EXPECT_EQ(store::unseal(changed, out).outcome, Outcome::refused) << "byte " << i << " of " << blob.size();
    }
    // Sealed for the same user by another program (no entropy, or its own).
    DATA_BLOB in{static_cast<DWORD>(key.size()), key.data()};
    DATA_BLOB out{};
    // Null entropy, for the same user: DPAPI itself would open this blob, so the refusal has to
    // come from what the store adds when it seals.
    ASSERT_TRUE(CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out));
    std::vector<unsigned char> other(out.pbData, out.pbData + out.cbData);
    LocalFree(out.pbData);
    store::WipedBytes plain;
    EXPECT_EQ(store::unseal(other, plain).outcome, Outcome::refused);
    // Nothing of the foreign secret may reach the caller along with the refusal.
    EXPECT_EQ(plain.size(), 0u);
    std::vector<unsigned char> truncated(blob.begin(), blob.begin() + static_cast<std::ptrdiff_t>(blob.size() / 2));
    EXPECT_EQ(store::unseal(truncated, plain).outcome, Outcome::refused);
}

#else // !_WIN32

// ---- POSIX only: links, FIFOs, modes and owners

TEST(StorePosix, HostileFilesAreRefused) {
    struct Case {
        const char* what;
        std::string setup; // a shell command run in the directory
        Outcome expected;
    };
    // Giving a file to another user takes root, so that case is added only then.
    bool root = geteuid() == 0;
    std::vector<Case> cases{
        {"a symbolic link to a private file", "ln -s target session.token", Outcome::is_link},
        {"a dangling symbolic link", "ln -s nowhere session.token", Outcome::is_link},
        {"a FIFO (never waited on)", "mkfifo -m 600 session.token", Outcome::not_regular},
        {"a file others may read", "cp target session.token && chmod 644 session.token", Outcome::not_private},
        {"a file its group may write", "cp target session.token && chmod 620 session.token", Outcome::not_private},
    };
    if (root) {
        cases.push_back({"a file of another user", "cp target session.token && chown 1:1 session.token",
                         Outcome::foreign_owner});
    }
    for (const Case& c : cases) {
        PathString dir = fresh_dir("hostile");
        ASSERT_TRUE(store::create_directory(dir).ok());
        // The target is a valid private token, so a refusal of the link or of the altered copy
        // comes from what the setup did and not from the content.
        write_ok(dir, "target", token(1));
        // The steps are joined by &&, so a setup that fails half-way stops the test instead of
        // checking the wrong thing.
        ASSERT_EQ(std::system(("cd '" + dir + "' && " + c.setup).c_str()), 0) << c.what;
        EXPECT_EQ(read_outcome(dir, "session.token"), c.expected) << c.what;
        // A save replaces whatever it was with a private file.
        write_ok(dir, "session.token", token(2));
        EXPECT_EQ(read_outcome(dir, "session.token"), Outcome::ok) << c.what;
    }
}

TEST(StorePosix, NewFilesAndDirectoriesAreOwnerOnly) {
    PathString parent = fresh_dir("modes");
    PathString dir = parent + "/store";
    // With the mask cleared, the modes seen below are exactly those the store asked for. Under a
    // mask of 077 even a request for 0777 would show as 0700 and the test would prove nothing.
    mode_t old = umask(0);
    store::Result r = store::create_directory(dir);
    write_ok(dir, "session.token", token(1));
    // Restored before the first assertion in this body, so a failure cannot leave the rest of the
    // program with an empty mask.
    umask(old);
    ASSERT_TRUE(r.ok());
    struct stat st {};
    for (const PathString& path : {parent, dir}) {
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        // st_mode also holds the file type, which the mask removes.
        EXPECT_EQ(st.st_mode & 0777, 0700u) << path;
    }
    ASSERT_EQ(stat((dir + "/session.token").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(StorePosix, SealingIsUnavailable) {
    // can_seal has to agree with seal and unseal, which both answer `unavailable` here.
    EXPECT_FALSE(store::can_seal());
    auto key = bytes_of("key");
    store::WipedBytes out;
    EXPECT_EQ(store::seal(key, out).outcome, Outcome::unavailable);
    EXPECT_EQ(store::unseal(key, out).outcome, Outcome::unavailable);
}

#endif // _WIN32

namespace {

#if defined(_WIN32)
std::wstring wide_arg(const char* s) {
    // With length -1 the count includes the terminator: "C:\t" taken as four characters gives n =
    // 5 and a string of 4. An empty argument gives 1, a failed conversion 0, and both end as an
    // empty string.
    int n = MultiByteToWideChar(CP_UTF8, 0, s, -1, nullptr, 0);
    std::wstring w(static_cast<std::size_t>(n > 0 ? n - 1 : 0), L'\0');
    if (n > 1) MultiByteToWideChar(CP_UTF8, 0, s, -1, w.data(), n);
    return w;
}
#endif

// --seal FILE / --unseal FILE: for the two-prefix check (tests/store/other_prefix.sh).
int seal_mode(bool sealing, const char* file) {
#if defined(_WIN32)
    // Both modes share this text, so the opening run can tell the right key from a blob that
    // merely opens. Exit codes: 0 for sealed or opened, 1 for refused or another key, 2 when the
    // check could not be carried out.
    auto key = bytes_of("a key sealed in one Wine prefix!");
    if (sealing) {
        store::WipedBytes sealed;
        store::Result r = store::seal(key, sealed);
        if (!r.ok()) return 2;
        FILE* f = std::fopen(file, "wb");
        if (f == nullptr) return 2;
        std::fwrite(sealed.data(), 1, sealed.size(), f);
        std::fclose(f);
        std::printf("sealed %zu bytes\n", sealed.size());
        return 0;
    }
    std::vector<unsigned char> blob(store::max_file_bytes);
    FILE* f = std::fopen(file, "rb");
    if (f == nullptr) return 2;
    // The buffer starts at the store's size limit and shrinks to what was read.
    blob.resize(std::fread(blob.data(), 1, blob.size(), f));
    std::fclose(f);
    store::WipedBytes plain;
    store::Result r = store::unseal(blob, plain);
    if (r.ok() && string_of(plain) == "a key sealed in one Wine prefix!") {
        std::printf("opened\n");
        return 0;
    }
    std::printf("refused: %s\n", store::describe(r).c_str());
    return 1;
#else
    (void)sealing;
    (void)file;
    return 2;
#endif
}

} // namespace

int main(int argc, char** argv) {
    // The special modes are handled before googletest starts, so its output cannot mix with the
    // reports that a parent reads from the pipe.
    if (argc >= 3 && (std::strcmp(argv[1], "--seal") == 0 || std::strcmp(argv[1], "--unseal") == 0)) {
        return seal_mode(std::strcmp(argv[1], "--seal") == 0, argv[2]);
    }
    if (argc >= 5 && std::strcmp(argv[1], "--child") == 0) {
#if defined(_WIN32)
        PathString dir = wide_arg(argv[3]);
#else
        PathString dir = argv[3];
#endif
        if (std::strcmp(argv[2], "save-loop") == 0) return child_save_loop(dir, std::strtoul(argv[4], nullptr, 10));
        // share takes one argument more than save-loop, so argc is checked again.
        if (std::strcmp(argv[2], "share") == 0 && argc >= 6) {
            return child_share(dir, std::strtoul(argv[4], nullptr, 10), std::strtoul(argv[5], nullptr, 10));
        }
        // An unknown mode or a missing argument; 2 differs from the codes the child modes return
        // themselves.
        return 2;
    }
    testing::InitGoogleTest(&argc, argv);
    testing::AddGlobalTestEnvironment(std::make_unique<RemoveMadeDirs>().release()); // gtest owns it
    return RUN_ALL_TESTS();
}
