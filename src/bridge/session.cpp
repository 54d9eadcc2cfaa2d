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
SessionNumber lastSession = 0;
std::deque<std::string> joinSecrets;
SessionNumber joinSession = 0;
SessionNumber stateSession = 0;
uint64_t applicationId = 0;
bool authInProgress = false;
std::string statusText = [] {
    std::string text;
    text.reserve(status::kLongest);
    text.assign(status::kNotSignedIn);
    return text;
}();
std::string inviteResult;
Secret pendingRefreshToken;

void setStatus(SessionNumber session, std::string_view text) {
    MutexLock lock(stateMutex);
    if (isCurrent(session)) statusText.assign(text);
}

void parkRefreshToken(Secret token) {
    if (!token.empty()) pendingRefreshToken = std::move(token);
}

ClientRef copyClient() {
    MutexLock lock(clientMutex);
    return sharedClient;
}

SessionClient copySessionClient() {
    MutexLock lock(clientMutex);
    return SessionClient{sharedClient, lastSession};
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

bool readJavaString(JNIEnv* env, jstring str, std::string& out) {
    out.clear();
    if (env == nullptr || str == nullptr) return true;
    jni::ScopedUtfChars chars(env, str);
    if (chars.get() == nullptr) return false;
    const std::string_view bytes(chars.get());
    // Most texts hold no supplementary character: copy them as they are.
    if (bytes.find('\xED') == std::string_view::npos) {
        out.assign(bytes);
    } else {
        out = joinSurrogatePairs(bytes);
    }
    return true;
}

std::string fromJavaString(JNIEnv* env, jstring str) {
    std::string out;
    if (!readJavaString(env, str, out)) out.clear();
    return out;
}

} // namespace quorvel
