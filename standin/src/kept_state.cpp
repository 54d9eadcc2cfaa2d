// Discord's memory of sessions across launches: the state file's format, the
// directory it lives in, and how the world reads and writes it.
//
// The format, one token a line after a header, every field checked on the
// way back in:
//   offline-discord-state 1
//   refresh <current 0|1> <application id> <sha-256, 64 hex> <scopes, hex>
//   access <sha-256, 64 hex>
#include "kept_state.h"

#include "sha256.h"
#include "world.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <system_error>
#include <unordered_set>

#if !defined(_WIN32)
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace standin {

namespace {

// Converts token records to text and back, moves that text to and from one file, and keeps the
// file in step with the State's token tables. keepStateIn loads the file into earlierTokens,
// indexes it by digest in earlierByDigest and writes a fresh file before it returns. After that
// sessionsChanged only raises keptDirty, and flushKept does the encoding and writing when it finds
// the flag up. earlierToken answers from the loaded list by hashing the token it is asked about.
// The directory class has one body built on std::filesystem for Windows and one on POSIX
// descriptors.
constexpr std::string_view kHeader = "offline-discord-state 1";
constexpr const char* kFileName = "offline-discord-state";
// Sits in the same directory as the real file, so the rename at the end of a write stays within
// one file system.
constexpr const char* kTempName = "offline-discord-state.new";
// Far above what STANDIN_HISTORY_LIMIT tokens with ordinary scopes take; a
// larger file is not one the stand-in wrote.
constexpr size_t kMaxFileBytes = size_t{16} << 20;

void appendHex(std::string& out, std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    for (const char ch : bytes) {
        // Where char is signed, a byte such as 0xAF would be negative and its shift would index
        // before kDigits. As unsigned it gives 0xA and 0xF, so "af".
        const auto b = static_cast<unsigned char>(ch);
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 0xF]);
    }
}

// Upper case is refused, not folded: appendHex writes lower case only, and decoding accepts just
// the spelling that encoding produces.
int hexValue(char ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    return -1;
}

// Empty input is valid and gives an empty string, which is how empty scopes come back. A nullopt
// means an odd length or a character hexValue refuses.
std::optional<std::string> fromHex(std::string_view hex) {
    if (hex.size() % 2 != 0) return std::nullopt;
    std::string out;
    out.reserve(hex.size() / 2);
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int hi = hexValue(hex[i]);
        const int lo = hexValue(hex[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<char>((hi << 4) | lo));
    }
    return out;
}

std::optional<uint64_t> decimal(std::string_view text) {
    uint64_t value = 0;
    // A number has one accepted spelling: "0" passes, while "" and "007" are refused, because
    // std::to_string in encodeKept would write neither.
    if (text.empty() || (text.size() > 1 && text[0] == '0')) return std::nullopt;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops quietly at the first character it can't use, so "12x" is caught by the end
    // check. A value above 64 bits is reported through the error code.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Splits at each single space and keeps empty fields, so "a  b" gives three. A refresh line with
// empty scopes ends in a space and still counts as five fields. The views point into the line and
// must not outlive its text.
std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> out;
    for (size_t start = 0;;) {
        const size_t space = line.find(' ', start);
        out.push_back(line.substr(start, space == std::string_view::npos ? std::string_view::npos : space - start));
        if (space == std::string_view::npos) return out;
        start = space + 1;
    }
}

std::optional<KeptToken> decodeLine(std::string_view line) {
    const std::vector<std::string_view> f = fields(line);
    KeptToken token;
    std::optional<std::string> digest;
    if (f.size() == 2 && f[0] == "access") {
        digest = fromHex(f[1]);
    } else if (f.size() == 5 && f[0] == "refresh" && (f[1] == "0" || f[1] == "1")) {
        const auto app = decimal(f[2]);
        auto scopes = fromHex(f[4]);
        if (!app || !scopes) return std::nullopt;
        token.refresh = true;
        token.current = f[1] == "1";
        token.applicationId = *app;
        token.scopes = std::move(*scopes);
        digest = fromHex(f[3]);
    }
    // The common way out for bad lines: an unknown word, a wrong number of fields or unreadable
    // hex has left digest empty by now. A digest of any length but 32 bytes goes the same way.
    if (!digest || digest->size() != 32) return std::nullopt;
    token.digest = std::move(*digest);
    return token;
}

// Gives the raw 32 bytes, the same form fromHex yields for a stored digest, so that both can serve
// as the same key in earlierByDigest.
std::string digestOf(std::string_view token) {
    const auto d = sha256(token);
    return std::string(reinterpret_cast<const char*>(d.data()), d.size());
}

}  // namespace

// A current refresh token for application 42 with scopes "ab" becomes "refresh 1 42 <64 hex
// digits> 6162". The scopes go out as hex because a space or newline inside them would otherwise
// break the line into wrong fields. Each line, the last included, ends in a newline, which
// decodeKept insists on.
std::string encodeKept(const std::vector<KeptToken>& tokens) {
    std::string out(kHeader);
    out.push_back('\n');
    for (const KeptToken& t : tokens) {
        if (t.refresh) {
            out += t.current ? "refresh 1 " : "refresh 0 ";
            out += std::to_string(t.applicationId);
            out.push_back(' ');
            appendHex(out, t.digest);
            out.push_back(' ');
            appendHex(out, t.scopes);
        } else {
            out += "access ";
            appendHex(out, t.digest);
        }
        out.push_back('\n');
    }
    return out;
}

std::optional<std::vector<KeptToken>> decodeKept(std::string_view text) {
    // A text cut off in the middle of a line lacks the final newline and is refused. The newline
    // is then removed so that the loop doesn't see one more, empty line behind it.
    if (text.empty() || text.back() != '\n') return std::nullopt;
    text.remove_suffix(1);
    std::vector<KeptToken> out;
    bool header = true;
    // The bound is <= so that an empty last line is still decoded, and refused, instead of being
    // skipped. After the real last line start is size + 1, which ends the loop.
    for (size_t start = 0; start <= text.size();) {
        const size_t end = std::min(text.find('\n', start), text.size());
        const std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (header) {
            if (line != kHeader) return std::nullopt;
            header = false;
            continue;
        }
        // Tested before the line is decoded: a list of exactly the limit is accepted, and one line
        // more refuses the whole text.
        if (out.size() == STANDIN_HISTORY_LIMIT) return std::nullopt;
        auto token = decodeLine(line);
        if (!token) return std::nullopt;
        out.push_back(std::move(*token));
    }
    return out;
}

// ---- the directory -------------------------------------------------------------

#if defined(_WIN32)

std::unique_ptr<KeptDirectory> KeptDirectory::open(std::string_view path) {
    if (path.empty() || path.find('\0') != std::string_view::npos) return nullptr;
    // Going through u8string makes the path read as UTF-8 and not in the system's narrow code
    // page.
    std::filesystem::path dir(std::u8string(path.begin(), path.end()));
    std::error_code error;
    if (!std::filesystem::is_directory(dir, error)) return nullptr;
    return std::make_unique<KeptDirectory>(std::filesystem::absolute(dir, error));
}

KeptDirectory::~KeptDirectory() = default;

KeptDirectory::Read KeptDirectory::read(std::string& text) const {
    const std::filesystem::path file = dir_ / kFileName;
    std::error_code error;
    // symlink_status doesn't follow a link, so a link at this name shows its own type and fails
    // the test for a regular file.
    const auto status = std::filesystem::symlink_status(file, error);
    // Asked before the error code is looked at, because a missing file may set that too, and it
    // must count as None and not as Refused.
    if (status.type() == std::filesystem::file_type::not_found) return Read::None;
    if (error || status.type() != std::filesystem::file_type::regular) return Read::Refused;
    const auto size = std::filesystem::file_size(file, error);
    if (error || size > kMaxFileBytes) return Read::Refused;
    text.assign(static_cast<size_t>(size), '\0');
    std::ifstream in(file, std::ios::binary);
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // Shorter than its size said: changed while read.
    return in && in.gcount() == static_cast<std::streamsize>(text.size()) ? Read::Text : Read::Refused;
}

bool KeptDirectory::write(std::string_view text) const {
    const std::filesystem::path temp = dir_ / kTempName;
    std::error_code error;
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        // Closed by hand so that a failure to flush the last bytes shows in the stream's state
        // before it is tested. It also has to be closed before the rename, which Windows can
        // refuse for an open file.
        out.close();
        if (!out) {
            std::filesystem::remove(temp, error);
            return false;
        }
    }
    std::filesystem::rename(temp, dir_ / kFileName, error);
    if (error) std::filesystem::remove(temp, error);
    return !error;
}

#else

namespace {
// Closes the descriptor on each way out of read and write; a negative one is a failed open and is
// left alone. It must not be copied, since each copy would close the same descriptor.
struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};
}  // namespace

std::unique_ptr<KeptDirectory> KeptDirectory::open(std::string_view path) {
    // c_str ends at the first zero byte for the system call, so a path with one inside would open
    // some other, shorter path.
    if (path.empty() || path.find('\0') != std::string_view::npos) return nullptr;
    const std::string p(path);
    const int fd = ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    return std::make_unique<KeptDirectory>(fd);
}

KeptDirectory::~KeptDirectory() {
    if (fd_ >= 0) ::close(fd_);
}

KeptDirectory::Read KeptDirectory::read(std::string& text) const {
    // O_NONBLOCK: a FIFO put there must not hang the open.
    const Fd file{::openat(fd_, kFileName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
    // Only a missing file is None. A symbolic link fails the open through O_NOFOLLOW with another
    // errno and so is Refused.
    if (file.fd < 0) return errno == ENOENT ? Read::None : Read::Refused;
    struct stat st {};
    // The checks are made on the open descriptor and not on the name, so the file that is checked
    // is the very one read below, even if the name is re-pointed in between.
    if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & (S_IWGRP | S_IWOTH)) != 0 || st.st_size < 0 ||
        static_cast<uint64_t>(st.st_size) > kMaxFileBytes)
        return Read::Refused;
    text.clear();
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(file.fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return Read::Refused;
        if (got == 0) return Read::Text;
        text.append(buffer, static_cast<size_t>(got));
        if (text.size() > kMaxFileBytes) return Read::Refused;  // grew while read
    }
}

bool KeptDirectory::write(std::string_view text) const {
    ::unlinkat(fd_, kTempName, 0);  // left by a launch that died mid-write
    // O_EXCL insists on creating the file, so the text never lands in something that already stood
    // under this name. This is why a leftover has to be unlinked first.
    const Fd file{::openat(fd_, kTempName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
    if (file.fd < 0) return false;
    // The umask can only take bits away; owner read and write must stay.
    bool ok = ::fchmod(file.fd, 0600) == 0;
    // write may take fewer bytes than offered, so each round goes on from done. A result of zero
    // counts as failure, otherwise the loop could spin without progress.
    for (size_t done = 0; ok && done < text.size();) {
        const ssize_t wrote = ::write(file.fd, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        ok = wrote > 0;
        if (ok) done += static_cast<size_t>(wrote);
    }
    // The rename puts the new file in place in one step: whoever opens the name gets the whole old
    // text or the whole new one. It is reached only after all bytes were written; on any failure
    // the temporary file is removed.
    ok = ok && ::renameat(fd_, kTempName, fd_, kFileName) == 0;
    if (!ok) ::unlinkat(fd_, kTempName, 0);
    return ok;
}

#endif

// ---- the world's side ------------------------------------------------------------

int32_t keepStateIn(State& st, std::string_view path) {
    // What an earlier directory supplied is forgotten first, so a call with an empty path simply
    // stops the keeping.
    st.kept.reset();
    st.keptDirty = false;
    st.earlierTokens.clear();
    st.earlierByDigest.clear();
    if (path.empty()) return STANDIN_KEPT_NONE;
    st.kept = KeptDirectory::open(path);
    // kept stays null here, which makes sessionsChanged and flushKept do nothing from now on.
    if (!st.kept) return STANDIN_KEPT_UNUSABLE;
    std::string text;
    int32_t verdict = STANDIN_KEPT_NONE;
    switch (st.kept->read(text)) {
        case KeptDirectory::Read::None:
            break;
        case KeptDirectory::Read::Refused:
            verdict = STANDIN_KEPT_REFUSED;
            break;
        case KeptDirectory::Read::Text:
            if (auto tokens = decodeKept(text)) {
                verdict = STANDIN_KEPT_READ;
                // The index stored by emplace is the position the push_back then fills. With
                // digests A, B, A the first two take 0 and 1; the third finds 0 and overwrites it,
                // so the list has two entries.
                for (KeptToken& t : *tokens) {
                    // A digest written twice (the same bytes issued again): the later line wins.
                    const auto [it, fresh] = st.earlierByDigest.emplace(t.digest, st.earlierTokens.size());
                    if (fresh)
                        st.earlierTokens.push_back(std::move(t));
                    else
                        st.earlierTokens[it->second] = std::move(t);
                }
            } else {
                verdict = STANDIN_KEPT_REFUSED;
            }
            break;
    }
    // At once, so the file holds what this Discord knows from now on (a
    // refused one is replaced).
    st.keptDirty = true;
    flushKept(st);
    return verdict;
}

void flushKept(State& st) {
    if (!st.keptDirty || !st.kept) return;
    st.keptDirty = false;
    // This launch's tokens, then those of earlier ones not issued again; the
    // newest STANDIN_HISTORY_LIMIT of them, oldest first, as in memory.
    std::vector<KeptToken> now;
    std::unordered_set<std::string> issuedNow;
    // issuedTokens gives the order of issue for both kinds, and the two tables tell which kind a
    // token is. One found in neither table is left out of the file.
    for (const Bytes& token : st.issuedTokens) {
        KeptToken t;
        t.digest = digestOf(token);
        if (const auto r = st.refreshTokens.find(token); r != st.refreshTokens.end()) {
            t.refresh = true;
            t.current = r->second.current;
            t.applicationId = r->second.applicationId;
            t.scopes = r->second.scopes;
        } else if (st.accessTokens.count(token) == 0) {
            continue;
        }
        // The digest is noted before t is moved from. The set lets the loop below drop an earlier
        // launch's entry for a token issued again, so that its old state doesn't come back.
        issuedNow.insert(t.digest);
        now.push_back(std::move(t));
    }
    std::vector<KeptToken> all;
    for (const KeptToken& t : st.earlierTokens)
        if (issuedNow.count(t.digest) == 0) all.push_back(t);
    all.insert(all.end(), std::make_move_iterator(now.begin()), std::make_move_iterator(now.end()));
    // With three tokens too many, the first three go, and those are the oldest. Without the cut
    // decodeKept would refuse the file at the next launch.
    if (all.size() > STANDIN_HISTORY_LIMIT)
        all.erase(all.begin(), all.end() - static_cast<std::ptrdiff_t>(STANDIN_HISTORY_LIMIT));
    // A failed write leaves the last good file; the next change tries again
    // (not every call: this runs at the end of each).
    st.kept->write(encodeKept(all));
}

void sessionsChanged(State& st) {
    if (st.kept) st.keptDirty = true;
}

// A token that is known but of the other kind gives null as well. The pointer goes into
// earlierTokens and is good only until that list changes, as it does in keepStateIn. Changes made
// through it reach the file with the next flushKept that writes.
KeptToken* earlierToken(State& st, std::string_view token, bool refresh) {
    if (st.earlierTokens.empty()) return nullptr;
    const auto it = st.earlierByDigest.find(digestOf(token));
    if (it == st.earlierByDigest.end()) return nullptr;
    KeptToken& t = st.earlierTokens[it->second];
    return t.refresh == refresh ? &t : nullptr;
}

}  // namespace standin
