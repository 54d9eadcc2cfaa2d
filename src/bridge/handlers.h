// Bodies of the callbacks that nativeInit registers on every client, each
// living with the feature it serves. All run only inside the SDK's callback
// pump, on the pumping thread, and never take clientMutex. Each is given the
// session of the client it was registered on and changes nothing once that
// session is over (see SessionNumber in bridge/session.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "bridge/session.h"

namespace quorvel {

// Connection changes: 3, 4 and 0 become status lines; other values change nothing.
void onStatusChanged(SessionNumber session, discordpp::Client::Status status, discordpp::Client::Error error,
                     int32_t errorDetail);

// A join secret chosen in Discord: queued unless empty.
void onActivityJoin(SessionNumber session, std::string joinSecret);

// The completion of the refresh of a saved session. Holds the client weakly
// and shares the text whose bytes were handed to the SDK; wipes that text
// when the refresh completes, then installs the outcome as a restore.
discordpp::Client::TokenExchangeCallback makeSessionRefreshedHandler(WeakClientRef client, SessionNumber session,
                                                                     std::shared_ptr<Secret> savedToken);

} // namespace quorvel
