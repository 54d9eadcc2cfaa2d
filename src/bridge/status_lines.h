// The status lines the player sees: every text the status line can hold.
// Apart from the handler in bridge/status.h so that the session state, which
// keeps the current line, can name them without the handler's dependencies.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace quorvel {

// Status lines for the player. Plain ASCII; the only texts statusText holds.
namespace status {
inline constexpr std::string_view kNotSignedIn = "Not signed in to Discord";
inline constexpr std::string_view kAuthorizationRequired = "Discord authorization required";
inline constexpr std::string_view kRestoring = "Restoring encrypted Discord session";
inline constexpr std::string_view kOpeningAuthorization = "Opening Discord authorization";
inline constexpr std::string_view kAuthorizationCouldNotStart = "Discord authorization could not start";
inline constexpr std::string_view kAuthorizationCancelled = "Discord authorization cancelled or failed";
inline constexpr std::string_view kExchangingCode = "Exchanging Discord authorization code";
inline constexpr std::string_view kExchangeFailed = "Discord token exchange failed; check public-client settings";
inline constexpr std::string_view kSessionExpired = "Saved Discord session expired; authorize Discord again";
inline constexpr std::string_view kTokenUpdateFailed = "Discord token update failed";
inline constexpr std::string_view kConnecting = "Connecting to Discord";
inline constexpr std::string_view kConnected = "Connected to Discord";
inline constexpr std::string_view kReconnecting = "Reconnecting to Discord";
inline constexpr std::string_view kDisconnected = "Discord disconnected: click Connect";

// Every one of them: the table the build's status_texts check holds equal to
// the Java enum DiscordStatus.
inline constexpr std::array kAll = {kNotSignedIn, kAuthorizationRequired, kRestoring, kOpeningAuthorization,
                                    kAuthorizationCouldNotStart, kAuthorizationCancelled, kExchangingCode,
                                    kExchangeFailed, kSessionExpired, kTokenUpdateFailed, kConnecting, kConnected,
                                    kReconnecting, kDisconnected};

// The longest of them: statusText has room for it from load on, so that
// writing a line never allocates (a failure path can always report itself).
inline constexpr std::size_t kLongest = [] {
    std::size_t longest = 0;
    for (std::string_view text : kAll) {
        if (text.size() > longest) longest = text.size();
    }
    return longest;
}();
} // namespace status

} // namespace quorvel
