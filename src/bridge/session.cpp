#include "bridge/session.h"

#include "platform/jni_util.h"

#include <cstring>

namespace quorvel {

// Static destruction runs in reverse order of definition: the texts and the
// queue go first, then the client, whose last release drops it.
Mutex clientMutex{LockLevel::Client, "clientMutex"};
Mutex joinMutex{LockLevel::Join, "joinMutex"};
Mutex stateMutex{LockLevel::State, "stateMutex"};

ClientRef sharedClient;
std::deque<std::string> joinSecrets;
uint64_t applicationId = 0;
bool authInProgress = false;
std::string statusText{status::kNotSignedIn};
std::string inviteResult;
std::string pendingRefreshToken;

void setStatus(std::string_view text) {
    MutexLock lock(stateMutex);
    statusText.assign(text);
}

ClientRef copyClient() {
    MutexLock lock(clientMutex);
    return sharedClient;
}

void discardJoinSecrets() {
    std::deque<std::string>().swap(joinSecrets);
}

std::string joinSurrogatePairs(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    const auto byte = [&in](size_t i) { return static_cast<unsigned char>(in[i]); };
    size_t i = 0;
    while (i < in.size()) {
        // A high surrogate's encoding is ED A0..AF xx, a low one's ED B0..BF xx.
        if (i + 6 <= in.size() && byte(i) == 0xED && (byte(i + 1) & 0xF0) == 0xA0 && (byte(i + 2) & 0xC0) == 0x80 &&
            byte(i + 3) == 0xED && (byte(i + 4) & 0xF0) == 0xB0 && (byte(i + 5) & 0xC0) == 0x80) {
            const uint32_t high = 0xD000u | ((byte(i + 1) & 0x3Fu) << 6) | (byte(i + 2) & 0x3Fu);
            const uint32_t low = 0xD000u | ((byte(i + 4) & 0x3Fu) << 6) | (byte(i + 5) & 0x3Fu);
            const uint32_t cp = 0x10000u + ((high - 0xD800u) << 10) + (low - 0xDC00u);
            out.push_back(static_cast<char>(0xF0u | (cp >> 18)));
            out.push_back(static_cast<char>(0x80u | ((cp >> 12) & 0x3Fu)));
            out.push_back(static_cast<char>(0x80u | ((cp >> 6) & 0x3Fu)));
            out.push_back(static_cast<char>(0x80u | (cp & 0x3Fu)));
            i += 6;
        } else {
            out.push_back(in[i]);
            ++i;
        }
    }
    return out;
}

std::string fromJavaString(JNIEnv* env, jstring str) {
    jni::ScopedUtfChars chars(env, str);
    if (chars.get() == nullptr) return {};
    const std::string_view bytes(chars.get());
    // Most texts hold no supplementary character: copy them as they are.
    if (bytes.find('\xED') == std::string_view::npos) return std::string(bytes);
    return joinSurrogatePairs(bytes);
}

} // namespace quorvel
