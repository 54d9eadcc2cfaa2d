// Tokens: the end of both roads into a session, the interactive sign-in and
// the restore of a saved refresh token.
#pragma once

#include <string>
#include <string_view>

#include "bridge/session.h"

namespace quorvel {

// Decides whether a token pair is usable (successful result, non-empty
// access token) and installs the access token into the client; the refresh
// token is parked for the host once the SDK confirms the install, and the
// client is told to connect. An unusable pair shows a failure text that
// depends only on restoringSession. Runs inside the callback pump.
void acceptDiscordTokens(WeakClientRef client, discordpp::ClientResult result, std::string accessToken,
                         std::string refreshToken, discordpp::AuthorizationTokenType tokenType, bool restoringSession);

// Ends a sign-in or restore that failed: shows the text and clears
// authInProgress. Nothing happens when the client that made the request is
// gone: the line and the flag then belong to whatever replaced it (nativeInit
// and nativeShutdown reset both), and a late failure of a dropped client
// would otherwise overwrite the new session's line and let a second sign-in
// start while one is under way.
void endFailedSignIn(const WeakClientRef& client, std::string_view text);

} // namespace quorvel
