#include "platform/discordpp.h"

#include <memory>

namespace discordpp {
namespace {

// The SDK's userData for a closure of type F: a heap box the SDK gives back to
// freeBox<F> exactly once.
template <class F> void freeBox(void* userData) noexcept {
    std::unique_ptr<F> owned(static_cast<F*>(userData));
}

template <class F> void* box(F&& closure) {
    return std::make_unique<std::decay_t<F>>(std::forward<F>(closure)).release();
}

template <class F> F& unbox(void* userData) noexcept {
    return *static_cast<F*>(userData);
}

// Every trampoline below follows one pattern: guards that give the SDK's
// strings and result back are constructed first (they cannot fail), then the
// strings are copied and the closure runs inside a catch-all, so neither a
// failed copy nor a throwing closure unwinds into the SDK. The two sign-in
// trampolines run their closure even when a copy failed, with empty strings
// (see discordpp.h); the others drop such an event.

void resultTrampoline(Discord_ClientResult* result, void* userData) noexcept {
    ClientResult owned = ClientResult::adopt(result);
    try {
        unbox<Client::ResultCallback>(userData)(owned);
    } catch (...) {
    }
}

void authorizationTrampoline(Discord_ClientResult* result, Discord_String code, Discord_String redirectUri,
                             void* userData) noexcept {
    ClientResult owned = ClientResult::adopt(result);
    SdkString codeGuard(code);
    SdkString redirectGuard(redirectUri);
    quorvel::Secret codeCopy;
    std::string redirectCopy;
    try {
        codeCopy = codeGuard.secret();
        redirectCopy = redirectGuard.copy();
    } catch (...) {
        codeCopy.clear(); // out of memory: the closure sees no code, a failed authorization
    }
    try {
        unbox<Client::AuthorizationCallback>(userData)(owned, std::move(codeCopy), std::move(redirectCopy));
    } catch (...) {
    }
}

void tokenTrampoline(Discord_ClientResult* result, Discord_String accessToken, Discord_String refreshToken,
                     int32_t tokenType, int32_t expiresIn, Discord_String scopes, void* userData) noexcept {
    ClientResult owned = ClientResult::adopt(result);
    SdkString accessGuard(accessToken);
    SdkString refreshGuard(refreshToken);
    SdkString scopesGuard(scopes);
    quorvel::Secret accessCopy;
    quorvel::Secret refreshCopy;
    std::string scopesCopy;
    try {
        accessCopy = accessGuard.secret();
        refreshCopy = refreshGuard.secret();
        scopesCopy = scopesGuard.copy();
    } catch (...) {
        // Out of memory: the closure sees no tokens, an unusable answer.
        accessCopy.clear();
        refreshCopy.clear();
    }
    try {
        unbox<Client::TokenExchangeCallback>(userData)(owned, std::move(accessCopy), std::move(refreshCopy),
                                                       static_cast<AuthorizationTokenType>(tokenType), expiresIn,
                                                       std::move(scopesCopy));
    } catch (...) {
    }
}

void joinTrampoline(Discord_String joinSecret, void* userData) noexcept {
    SdkString guard(joinSecret);
    try {
        unbox<Client::ActivityJoinCallback>(userData)(guard.view());
    } catch (...) {
    }
}

void logTrampoline(Discord_String message, int32_t severity, void* userData) noexcept {
    SdkString guard(message);
    try {
        unbox<Client::LogCallback>(userData)(guard.copy(), static_cast<LoggingSeverity>(severity));
    } catch (...) {
    }
}

void statusTrampoline(int32_t status, int32_t error, int32_t errorDetail, void* userData) noexcept {
    try {
        unbox<Client::StatusChangedCallback>(userData)(static_cast<Client::Status>(status), error, errorDetail);
    } catch (...) {
    }
}

} // namespace

quorvel::Secret AuthorizationCodeVerifier::verifier() {
    Discord_String out{nullptr, 0};
    Discord_AuthorizationCodeVerifier_Verifier(raw(), &out);
    return SdkString(out).secret();
}

AuthorizationCodeChallenge AuthorizationCodeVerifier::challenge() {
    return AuthorizationCodeChallenge(
        [this](Discord_AuthorizationCodeChallenge* h) { Discord_AuthorizationCodeVerifier_Challenge(raw(), h); });
}

SdkString UserHandle::displayNameText() noexcept {
    Discord_String out{nullptr, 0};
    Discord_UserHandle_DisplayName(raw(), &out);
    return SdkString(out);
}

SdkString UserHandle::avatarUrlText(int32_t animatedType, int32_t staticType) noexcept {
    Discord_String out{nullptr, 0};
    Discord_UserHandle_AvatarUrl(raw(), animatedType, staticType, &out);
    return SdkString(out);
}

std::optional<UserHandle> RelationshipHandle::user() {
    Discord_UserHandle h{nullptr};
    if (!Discord_RelationshipHandle_User(raw(), &h)) return std::nullopt;
    return UserHandle(UserHandle::Adopt{}, h);
}

void Client::addLogCallback(LogCallback cb, LoggingSeverity minSeverity) {
    void* userData = box(std::move(cb));
    Discord_Client_AddLogCallback(raw(), logTrampoline, freeBox<LogCallback>, userData,
                                  static_cast<int32_t>(minSeverity));
}

void Client::setActivityJoinCallback(ActivityJoinCallback cb) {
    void* userData = box(std::move(cb));
    Discord_Client_SetActivityJoinCallback(raw(), joinTrampoline, freeBox<ActivityJoinCallback>, userData);
}

void Client::setStatusChangedCallback(StatusChangedCallback cb) {
    void* userData = box(std::move(cb));
    Discord_Client_SetStatusChangedCallback(raw(), statusTrampoline, freeBox<StatusChangedCallback>, userData);
}

AuthorizationCodeVerifier Client::createAuthorizationCodeVerifier() noexcept {
    return AuthorizationCodeVerifier(
        [this](Discord_AuthorizationCodeVerifier* h) { Discord_Client_CreateAuthorizationCodeVerifier(raw(), h); });
}

std::string Client::getDefaultPresenceScopes() {
    Discord_String out{nullptr, 0};
    Discord_Client_GetDefaultPresenceScopes(&out);
    return SdkString(out).copy();
}

void Client::authorize(AuthorizationArgs& args, AuthorizationCallback cb) {
    void* userData = box(std::move(cb));
    Discord_Client_Authorize(raw(), args.raw(), authorizationTrampoline, freeBox<AuthorizationCallback>, userData);
}

void Client::getToken(uint64_t applicationId, std::string_view code, std::string_view codeVerifier,
                      std::string_view redirectUri, TokenExchangeCallback cb) {
    void* userData = box(std::move(cb));
    Discord_Client_GetToken(raw(), applicationId, sdkString(code), sdkString(codeVerifier), sdkString(redirectUri),
                            tokenTrampoline, freeBox<TokenExchangeCallback>, userData);
}

void Client::refreshToken(uint64_t applicationId, std::string_view token, TokenExchangeCallback cb) {
    void* userData = box(std::move(cb));
    Discord_Client_RefreshToken(raw(), applicationId, sdkString(token), tokenTrampoline, freeBox<TokenExchangeCallback>,
                                userData);
}

void Client::updateToken(AuthorizationTokenType type, std::string_view token, ResultCallback cb) {
    void* userData = box(std::move(cb));
    Discord_Client_UpdateToken(raw(), static_cast<int32_t>(type), sdkString(token), resultTrampoline,
                               freeBox<ResultCallback>, userData);
}

void Client::updateRichPresence(Activity& activity, ResultCallback cb) {
    void* userData = box(std::move(cb));
    Discord_Client_UpdateRichPresence(raw(), activity.raw(), resultTrampoline, freeBox<ResultCallback>, userData);
}

std::vector<RelationshipHandle> Client::getRelationships() {
    Discord_RelationshipHandleSpan span{nullptr, 0};
    Discord_Client_GetRelationships(raw(), &span);
    // Until a handle is adopted into the vector it still belongs to the span:
    // if sizing the vector fails, the guard drops every handle not taken and
    // gives the array back, so nothing leaks on any path.
    struct SpanGuard {
        Discord_RelationshipHandleSpan span;
        size_t taken = 0;
        ~SpanGuard() {
            for (size_t i = taken; i < span.size; ++i)
                Discord_RelationshipHandle_Drop(&span.ptr[i]);
            Discord_Free(span.ptr);
        }
    } guard{span};
    std::vector<RelationshipHandle> handles;
    handles.reserve(span.size);
    for (; guard.taken < span.size; ++guard.taken) {
        // Cannot throw: the capacity is reserved and the move is noexcept.
        handles.push_back(RelationshipHandle(RelationshipHandle::Adopt{}, span.ptr[guard.taken]));
    }
    return handles;
}

void Client::sendActivityInvite(uint64_t userId, std::string_view content, ResultCallback cb) {
    void* userData = box(std::move(cb));
    Discord_Client_SendActivityInvite(raw(), userId, sdkString(content), resultTrampoline, freeBox<ResultCallback>,
                                      userData);
}

} // namespace discordpp
