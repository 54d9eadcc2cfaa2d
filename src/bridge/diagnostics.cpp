#include "bridge/diagnostics.h"

#include <array>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/uio.h>

#include <cerrno>
#endif

namespace quorvel::diag {
namespace {
constexpr std::string_view kPrefix = "[DiscordSDK] ";

#if defined(_WIN32)
// Straight to the process's standard error handle, past the C runtime's
// stderr: that one is in text mode (each "\n" would become "\r\n") and
// buffered (a killed process would lose the line).
void writeAll(HANDLE out, const char* data, std::size_t size) noexcept {
    while (size > 0) {
        const DWORD chunk = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
        DWORD written = 0;
        if (!WriteFile(out, data, chunk, &written, nullptr) || written == 0) return;
        data += written;
        size -= written;
    }
}

void writeLine(const std::array<std::string_view, 5>& parts) noexcept {
    HANDLE out = GetStdHandle(STD_ERROR_HANDLE);
    if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
    try {
        std::string whole;
        for (std::string_view part : parts)
            whole += part;
        writeAll(out, whole.data(), whole.size());
    } catch (...) {
        // No memory for the line: its pieces, one after the other.
        for (std::string_view part : parts)
            writeAll(out, part.data(), part.size());
    }
}
#else
// One writev on fd 2: the whole line in one system call, unbuffered, past
// stdio (and any buffering or redirection of the VM's System.err). Only a
// short write (a full pipe, a signal) continues with a second call.
void writeLine(const std::array<std::string_view, 5>& parts) noexcept {
    std::array<iovec, 5> io{};
    int count = 0;
    for (std::string_view part : parts) {
        if (part.empty()) continue;
        io[static_cast<std::size_t>(count)].iov_base = const_cast<char*>(part.data());
        io[static_cast<std::size_t>(count)].iov_len = part.size();
        ++count;
    }
    iovec* next = io.data();
    while (count > 0) {
        ssize_t written = ::writev(2, next, count);
        if (written < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (written == 0) return;
        while (count > 0 && static_cast<std::size_t>(written) >= next->iov_len) {
            written -= static_cast<ssize_t>(next->iov_len);
            ++next;
            --count;
        }
        if (count > 0) {
            next->iov_base = static_cast<char*>(next->iov_base) + written;
            next->iov_len -= static_cast<std::size_t>(written);
        }
    }
}
#endif
} // namespace

void line(std::string_view first, std::string_view second, std::string_view third) noexcept {
    writeLine({kPrefix, first, second, third, "\n"});
}

void exception(std::string_view what, const std::exception& e) noexcept {
    const char* message = e.what();
    line(what, message == nullptr ? std::string_view() : std::string_view(message));
}

void currentException(std::string_view native) noexcept {
    try {
        throw; // the exception being handled, to tell its kind
    } catch (const std::exception& e) {
        const char* message = e.what();
        line(native, " exception: ", message == nullptr ? std::string_view() : std::string_view(message));
    } catch (...) {
        line(native, " unknown exception");
    }
}

void relaySdkLog(const std::string& message, discordpp::LoggingSeverity severity) noexcept {
    if (static_cast<int32_t>(severity) < static_cast<int32_t>(kMinSeverity)) return;
    line(message);
}

} // namespace quorvel::diag
