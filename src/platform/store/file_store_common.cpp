// What the Windows and POSIX halves of the store share: wiped buffers,
// temporary-file names and the one-line descriptions of results.
#include "platform/store/file_store.h"

#include "platform/secure_wipe.h"

#include <utility>

namespace quorvel::store {

WipedBytes::WipedBytes(WipedBytes&& other) noexcept : bytes_(std::move(other.bytes_)) {
    // A moved vector hands over its buffer: nothing is left behind to wipe.
    other.bytes_.clear();
}

WipedBytes& WipedBytes::operator=(WipedBytes&& other) noexcept {
    if (this != &other) {
        clear();
        bytes_ = std::move(other.bytes_);
        other.bytes_.clear();
    }
    return *this;
}

WipedBytes::~WipedBytes() {
    clear();
}

void WipedBytes::assign(const unsigned char* data, std::size_t size) {
    clear();
    // One allocation of exactly this size, so no unwiped older buffer exists.
    bytes_.reserve(size);
    bytes_.assign(data, data + size);
}

void WipedBytes::clear() noexcept {
    secureWipe(bytes_.data(), bytes_.capacity());
    bytes_.clear();
    bytes_.shrink_to_fit();
}

namespace {

template <class Char> std::basic_string<Char> widen(const std::string& ascii) {
    return std::basic_string<Char>(ascii.begin(), ascii.end());
}

std::string hex(std::uint64_t value) {
    static constexpr char digits[] = "0123456789abcdef";
    char buffer[16];
    std::size_t at = sizeof(buffer);
    do {
        buffer[--at] = digits[value & 0xf];
        value >>= 4;
    } while (value != 0 && at > 0);
    return std::string(buffer + at, sizeof(buffer) - at);
}

} // namespace

// ".<name>-<pid>-<unique>.tmp": the pid tells remove_stale whether the
// writer may still be running.
PathString temporary_name(const PathString& name, std::uint32_t pid, std::uint64_t unique) {
    using Char = PathString::value_type;
    // Appended piece by piece (GCC 12's -O3 sees a false overlap in
    // operator+ of a literal and a temporary string).
    std::string tail = "-";
    tail.append(std::to_string(pid));
    tail.append("-");
    tail.append(hex(unique));
    tail.append(".tmp");
    PathString out = widen<Char>(".");
    out.append(name);
    out.append(widen<Char>(tail));
    return out;
}

std::string describe(const Result& result) {
    switch (result.outcome) {
    case Outcome::ok: return "done";
    case Outcome::absent: return "there is no such file";
    case Outcome::exists: return "the file already exists";
    case Outcome::is_link: return "it is a link or another reparse point";
    case Outcome::not_regular: return "it is not a regular file";
    case Outcome::foreign_owner: return "it belongs to another user";
    case Outcome::not_private: return "other users may open it";
    case Outcome::too_big: return "it is too big to be a saved session";
    case Outcome::not_directory: return "it is not a directory";
    case Outcome::bad_name: return "the file name is not a plain name";
    case Outcome::unavailable: return "sealing for the user is not available on this platform";
    case Outcome::refused:
        return "it was not sealed for this user on this computer, or it was changed (error " +
               std::to_string(result.os_error) + ")";
    case Outcome::failed:
        return std::string(result.step) + " failed (error " + std::to_string(result.os_error) + ")";
    }
    return "unknown outcome";
}

} // namespace quorvel::store
