#include "bridge/diagnostics.h"

#include <cstdio>

namespace quorvel::diag {
namespace {
constexpr std::string_view kPrefix = "[DiscordSDK] ";

void put(std::string_view bytes) noexcept {
    if (!bytes.empty()) (void)std::fwrite(bytes.data(), 1, bytes.size(), stderr);
}
} // namespace

void line(std::string_view first, std::string_view second, std::string_view third) noexcept {
    put(kPrefix);
    put(first);
    put(second);
    put(third);
    put("\n");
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
