// Tokens: the end of both roads into a session, the interactive sign-in and
// the restore of a saved refresh token.
//
// Every handler here carries the session of the client that made the request
// (bridge/session.h) and writes the line and the flag only while that session
// is current. A client that is gone, or was replaced while another thread
// still holds it, gets no further request made on its behalf; a refresh
// token Discord issued to it is still parked for the host, as it is the
// player's only way back into that session.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "bridge/session.h"

namespace quorvel {

// A saved refresh token that nativeInit is given is kept only within these
// byte lengths (of its UTF-8, after the conversion of the Java string);
// anything else counts as no token and the session starts signed out.
inline constexpr size_t kMinSavedToken = 16;
inline constexpr size_t kMaxSavedToken = 4096;

// Decides whether a token pair is usable (successful result, non-empty
// access token) and installs the access token into the client; the refresh
// token is parked for the host once the SDK confirms the install, and the
// client is told to connect. On a restore (restoringSession) it is parked
// also when the install fails: the refresh has retired the saved token. An
// unusable pair shows a failure text that depends only on restoringSession.
// Runs inside the callback pump.
void acceptDiscordTokens(WeakClientRef client, SessionNumber session, discordpp::ClientResult result,
                         Secret accessToken, Secret refreshToken, discordpp::AuthorizationTokenType tokenType,
                         bool restoringSession);

// Ends a sign-in or restore of `session` that failed: shows the text and
// clears authInProgress, in one step. Nothing happens once the session is
// over: the line and the flag then belong to whatever came after it.
void endSignIn(SessionNumber session, std::string_view text) noexcept;

// The completion of the refresh of a saved session, which nativeInit hands
// to the SDK with the request. Holds the client weakly and shares the text
// whose bytes were handed to the SDK; wipes that text when the refresh
// completes, then installs the outcome as a restore. Runs only inside the
// callback pump, on the pumping thread, and never takes clientMutex.
discordpp::Client::TokenExchangeCallback makeSessionRefreshedHandler(WeakClientRef client, SessionNumber session,
                                                                     std::shared_ptr<Secret> savedToken);

} // namespace quorvel
