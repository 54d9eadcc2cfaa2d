// The status line the player sees: the handler that turns the client's
// connection changes into lines (the lines themselves are in
// bridge/status_lines.h).
#pragma once

#include <cstdint>

#include "bridge/session.h"
#include "bridge/status_lines.h"
#include "platform/discordpp.h"

namespace quorvel {

// Connection changes of the client of `session`: 3, 4 and 0 become status
// lines; other values change nothing. Registered on every client by
// nativeInit; runs only inside the SDK's callback pump, on the pumping thread,
// never takes clientMutex, and changes nothing once the session is over.
void onStatusChanged(SessionNumber session, discordpp::Client::Status status, discordpp::Client::Error error,
                     int32_t errorDetail);

} // namespace quorvel
