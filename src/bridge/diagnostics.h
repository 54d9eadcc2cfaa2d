// Diagnostic lines on the process's standard error, the module's only
// diagnostic channel.
//
// Every line is "[DiscordSDK] ", its content, and one line feed, written
// whole, at once and in binary: one writev on fd 2 (POSIX), one WriteFile on
// the standard error handle (Windows), never through the C runtime's
// buffered, text-mode stderr. Lines from different threads do not mix within
// a write. Write errors are ignored. No token or other secret is
// ever part of a line the module composes itself.
#pragma once

#include <exception>
#include <string_view>

#include "platform/discordpp.h"

namespace quorvel::diag {

// Writes "[DiscordSDK] " + first + second + third + "\n".
void line(std::string_view first, std::string_view second = {}, std::string_view third = {}) noexcept;

// The line for a caught exception: `what` followed by the exception's
// message, e.g. exception("nativeInit exception: ", e).
void exception(std::string_view what, const std::exception& e) noexcept;

// The line for the exception being handled, named after the native method
// that caught it: "<native> exception: " and the message of a standard
// exception, "<native> unknown exception" for any other. Only to be called
// inside a catch block (bridge/boundary.h).
void currentException(std::string_view native) noexcept;

// Body of the SDK log relay registered on every client: messages of severity
// 3 (warning) and above are written byte for byte.
inline constexpr discordpp::LoggingSeverity kMinSeverity = discordpp::LoggingSeverity::Warning;
void relaySdkLog(const std::string& message, discordpp::LoggingSeverity severity) noexcept;

} // namespace quorvel::diag
