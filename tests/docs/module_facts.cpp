// Prints the numbers README.md and docs/ repeat that live in C++: the
// module's (src/), its token store's (src/platform/store) and the offline
// Discord's (standin/include), one "name=value" line each, for
// check_doc_facts.sh, which compares every statement of one with this.
// Built from the very headers those libraries compile with, by the
// machine's own build only.
//
// A value goes out in the unit the docs state it in (KiB, minutes, seconds);
// one that is no whole number of that unit is printed as what it is, which
// no doc's statement equals, so the check names it.
#include <cstdint>
#include <cstdio>

#include "auth/auth.h"
#include "platform/store/file_store.h"
#include "presence/presence.h"
#include "social/social.h"
#include "standin_control.h"

namespace {

void print(const char* name, std::uint64_t value) {
    std::printf("%s=%llu\n", name, static_cast<unsigned long long>(value));
}

// `value` in units of `unit` ("64" for 65536 in KiB), or, when it is no
// whole number of them, as it is with what it counts ("65537 bytes").
void print_in(const char* name, std::uint64_t value, std::uint64_t unit, const char* what) {
    if (value % unit == 0) {
        print(name, value / unit);
    } else {
        std::printf("%s=%llu %s\n", name, static_cast<unsigned long long>(value), what);
    }
}

}  // namespace

int main() {
    print("saved_token_min", quorvel::kMinSavedToken);
    print("saved_token_max", quorvel::kMaxSavedToken);
    print("friends_max", quorvel::kMaxFriends);
    print("user_id_digits", quorvel::kMaxIdDigits);
    print("presence_min_text", quorvel::kMinPresenceText);
    print_in("store_file_kib", quorvel::store::max_file_bytes, 1024, "bytes");
    print_in("store_stale_minutes", static_cast<std::uint64_t>(quorvel::store::stale_after_seconds), 60, "seconds");
    print_in("store_share_retry_seconds", quorvel::store::share_retry_ms, 1000, "ms");
    print("standin_call_limit", STANDIN_DEFAULT_CALL_LIMIT);
    print("standin_history_limit", STANDIN_HISTORY_LIMIT);
    print("standin_dead_clients", STANDIN_DEAD_CLIENT_LIMIT);
    print("standin_rate_limited", STANDIN_RESULT_RATE_LIMITED);
    return 0;
}
