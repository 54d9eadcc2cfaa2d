// Prints the module's status lines and invite outcomes, one a line, each
// after its kind ("status " or "invite "): the module's half of the
// status_texts check (see check_status_texts.cmake).
#include <cstdio>
#include <string_view>

#include "bridge/status.h"
#include "social/social.h"

namespace {
void print(const char* kind, std::string_view text) {
    std::printf("%s %.*s\n", kind, static_cast<int>(text.size()), text.data());
}
}  // namespace

int main() {
    for (std::string_view text : quorvel::status::kAll) print("status", text);
    for (std::string_view text : {quorvel::kInviteSent, quorvel::kInviteRejected}) print("invite", text);
    return 0;
}
