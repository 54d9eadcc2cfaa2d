// C++ convenience over the stand-in's C control API, for C++ tests.
// Header-only; every function is a thin wrapper that copies text out into
// std::string (any bytes, zero bytes included). Thread rules are those of the
// C API: any thread, any time.
#ifndef STANDIN_CONTROL_HPP
#define STANDIN_CONTROL_HPP

#include "standin_control.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace standin {

struct Call {
    std::string name;
    std::vector<std::string> args;
};

namespace detail {
// Reads text from a `size_t f(char* buf, size_t cap)` source, retrying if it
// grew between the length query and the copy.
template <class F>
std::string readText(F&& read) {
    std::string out;
    size_t len = read(nullptr, 0);
    for (;;) {
        out.resize(len);
        const size_t now = read(out.data(), out.size());
        if (now <= out.size()) {
            out.resize(now);
            return out;
        }
        len = now;
    }
}
// Same for `bool f(char* buf, size_t cap, size_t* len)` sources.
template <class F>
std::optional<std::string> readOptional(F&& read) {
    size_t len = 0;
    if (!read(nullptr, 0, &len)) return std::nullopt;
    std::string out;
    for (;;) {
        out.resize(len);
        size_t now = 0;
        if (!read(out.data(), out.size(), &now)) return std::nullopt;
        if (now <= out.size()) {
            out.resize(now);
            return out;
        }
        len = now;
    }
}
}  // namespace detail

inline void reset() { Standin_Reset(); }

// ---- call record
inline std::vector<Call> calls() {
    std::vector<Call> out;
    const size_t count = Standin_CallCount();
    out.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        Call call;
        call.name = detail::readText([i](char* b, size_t c) { return Standin_CallName(i, b, c); });
        const size_t args = Standin_CallArgCount(i);
        for (size_t j = 0; j < args; ++j)
            call.args.push_back(detail::readText([i, j](char* b, size_t c) { return Standin_CallArg(i, j, b, c); }));
        out.push_back(std::move(call));
    }
    return out;
}
// The recorded calls of one function, in order.
inline std::vector<Call> calls(std::string_view name) {
    std::vector<Call> out;
    for (Call& call : calls())
        if (call.name == name) out.push_back(std::move(call));
    return out;
}

// ---- accounting
inline std::string leakReport() {
    return detail::readText([](char* b, size_t c) { return Standin_LeakReport(b, c); });
}

// ---- clients and presence
inline std::optional<std::string> launchCommand(uint64_t client) {
    return detail::readOptional(
        [client](char* b, size_t c, size_t* l) { return Standin_ClientLaunchCommand(client, b, c, l); });
}
inline std::optional<std::string> activityField(uint64_t client, const std::string& field) {
    return detail::readOptional(
        [&](char* b, size_t c, size_t* l) { return Standin_ActivityField(client, field.c_str(), b, c, l); });
}

// ---- sign-in
// Issues exactly one session: Standin_IssueSession issues on every call, so
// it is called once, into a buffer far larger than any token it issues.
inline std::string issueSession() {
    std::string out(512, '\0');
    out.resize(std::min(out.size(), Standin_IssueSession(out.data(), out.size())));
    return out;
}
inline std::vector<std::string> issuedTokens() {
    std::vector<std::string> out;
    const size_t count = Standin_IssuedTokenCount();
    for (size_t i = 0; i < count; ++i)
        out.push_back(detail::readText([i](char* b, size_t c) { return Standin_IssuedToken(i, b, c); }));
    return out;
}
inline std::vector<std::string> issuedVerifiers() {
    std::vector<std::string> out;
    const size_t count = Standin_IssuedVerifierCount();
    for (size_t i = 0; i < count; ++i)
        out.push_back(detail::readText([i](char* b, size_t c) { return Standin_IssuedVerifier(i, b, c); }));
    return out;
}
inline std::optional<std::string> authorizeScopes(size_t i) {
    return detail::readOptional([i](char* b, size_t c, size_t* l) { return Standin_AuthorizeScopes(i, b, c, l); });
}
inline std::optional<std::string> authorizeChallenge(size_t i) {
    return detail::readOptional(
        [i](char* b, size_t c, size_t* l) { return Standin_AuthorizeChallenge(i, b, c, l); });
}
inline std::optional<uint64_t> authorizeClientId(size_t i) {
    uint64_t id = 0;
    return Standin_AuthorizeClientId(i, &id) ? std::optional<uint64_t>(id) : std::nullopt;
}
inline void setRedirectUri(std::string_view bytes) { Standin_SetRedirectUri(bytes.data(), bytes.size()); }
inline void setNextRefreshToken(std::string_view bytes) { Standin_SetNextRefreshToken(bytes.data(), bytes.size()); }
// Standin_KeepStateIn; an empty path stops keeping.
inline int32_t keepStateIn(std::string_view path) { return Standin_KeepStateIn(path.data(), path.size()); }
inline int32_t refreshTokenState(std::string_view token) { return Standin_RefreshTokenState(token.data(), token.size()); }

// ---- relationships, joins, logs (any bytes)
inline void addRelationship(int32_t type, uint64_t id, bool hasUser, std::string_view name,
                            std::string_view avatar, int32_t status) {
    Standin_AddRelationship(type, id, hasUser, name.data(), name.size(), avatar.data(), avatar.size(), status);
}
inline void deliverJoinSecret(uint64_t client, std::string_view secret) {
    Standin_DeliverJoinSecret(client, secret.data(), secret.size());
}
inline void emitLog(uint64_t client, std::string_view message, int32_t severity, bool unfiltered = false) {
    Standin_EmitLog(client, message.data(), message.size(), severity, unfiltered);
}
}  // namespace standin

#endif
