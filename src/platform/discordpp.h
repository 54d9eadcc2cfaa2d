// A thin C++ binding over the SDK's flat C functions (platform/discord_sdk.h).
//
// Ownership: every SDK handle is held by exactly one move-only object of this
// file, which calls the handle's _Drop once in its destructor. ClientResult is
// the one copyable handle (copies go through _Clone). Strings handed out by
// the SDK are copied into std::string (or, for a join secret, shown to the
// closure in place) and their buffers given back with Discord_Free, also when
// the copy fails.
//
// Callbacks are std::function closures. The binding boxes each closure on the
// heap and gives the SDK a trampoline, a free function and the box; the SDK
// runs the trampoline only inside Discord_RunCallbacks on the pumping thread
// and runs the free function exactly once. A trampoline copies the SDK's
// strings, runs the closure, gives the strings back after the closure
// returns, and drops the result it was handed. No exception ever leaves a
// trampoline: the SDK is C, and unwinding through it is undefined.
//
// Secrets (tokens, authorization codes, the code verifier) reach the module
// as quorvel::Secret, which wipes its bytes before it releases them. When a
// sign-in trampoline runs out of memory copying Discord's strings, its
// closure still runs, with empty strings: an answer without a code or an
// access token, which the module handles as a failed step, so a sign-in
// never waits for a closure that did not run.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/discord_sdk.h"
#include "platform/secret.h"

namespace discordpp {

enum class LoggingSeverity : int32_t { Verbose = 1, Info = 2, Warning = 3, Error = 4 };
enum class AuthorizationTokenType : int32_t { User = 0, Bearer = 1 };
enum class ActivityTypes : int32_t { Playing = 0 };
enum class ActivityGamePlatforms : int32_t { Desktop = 1 };
enum class ActivityPartyPrivacy : int32_t { Private = 0, Public = 1 };
enum class RelationshipType : int32_t {
    None = 0,
    Friend = 1,
    Blocked = 2,
    PendingIncoming = 3,
    PendingOutgoing = 4,
    Implicit = 5
};

// A string argument for the SDK: a view of caller-owned bytes, read during
// the call only.
inline Discord_String sdkString(std::string_view text) noexcept {
    return Discord_String{reinterpret_cast<uint8_t*>(const_cast<char*>(text.data())), text.size()};
}

// Takes a string the SDK handed out; gives its buffer back on destruction.
class SdkString {
public:
    explicit SdkString(Discord_String s) noexcept : s_(s) {}
    ~SdkString() { Discord_Free(s_.ptr); }
    SdkString(SdkString&& other) noexcept : s_(std::exchange(other.s_, Discord_String{nullptr, 0})) {}
    SdkString& operator=(SdkString&&) = delete;
    SdkString(const SdkString&) = delete;
    SdkString& operator=(const SdkString&) = delete;

    std::string_view view() const noexcept {
        return s_.ptr == nullptr ? std::string_view()
                                 : std::string_view(reinterpret_cast<const char*>(s_.ptr), s_.size);
    }
    std::string copy() const { return std::string(view()); }
    quorvel::Secret secret() const { return quorvel::Secret(view()); }

private:
    Discord_String s_;
};

// Base of every owned handle: holds the C handle and drops it once.
template <class H, void (*DropFn)(H*)> class Owned {
public:
    Owned(Owned&& other) noexcept : h_(other.h_), live_(std::exchange(other.live_, false)) {}
    Owned& operator=(Owned&& other) noexcept {
        if (this != &other) {
            reset();
            h_ = other.h_;
            live_ = std::exchange(other.live_, false);
        }
        return *this;
    }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    ~Owned() { reset(); }

    // The C handle, for the SDK's `self` and handle arguments.
    H* raw() noexcept { return &h_; }
    const H* raw() const noexcept { return &h_; }

protected:
    // Fills the handle through an SDK function that writes it (an _Init, a
    // returnValue getter); the object owns the handle from then on.
    template <class Fill> explicit Owned(Fill&& fill) noexcept {
        std::forward<Fill>(fill)(&h_);
        live_ = true;
    }
    struct Adopt {};
    Owned(Adopt, H h) noexcept : h_(h), live_(true) {}

    void reset() noexcept {
        if (live_) {
            live_ = false;
            DropFn(&h_);
        }
    }

private:
    H h_{nullptr};
    bool live_ = false;
};

class ClientResult : public Owned<Discord_ClientResult, Discord_ClientResult_Drop> {
public:
    // Takes ownership of a result the SDK handed to a callback.
    static ClientResult adopt(Discord_ClientResult* given) noexcept { return ClientResult(Adopt{}, *given); }
    ClientResult(const ClientResult& other) noexcept
        : Owned([&other](Discord_ClientResult* h) { Discord_ClientResult_Clone(h, other.raw()); }) {}
    ClientResult& operator=(const ClientResult& other) noexcept {
        if (this != &other) *this = ClientResult(other);
        return *this;
    }
    ClientResult(ClientResult&&) noexcept = default;
    ClientResult& operator=(ClientResult&&) noexcept = default;
    ~ClientResult() = default;

    bool successful() const noexcept {
        return Discord_ClientResult_Successful(const_cast<Discord_ClientResult*>(raw()));
    }
    int32_t type() const noexcept { return Discord_ClientResult_Type(const_cast<Discord_ClientResult*>(raw())); }

private:
    using Owned::Owned;
};

class AuthorizationCodeChallenge
    : public Owned<Discord_AuthorizationCodeChallenge, Discord_AuthorizationCodeChallenge_Drop> {
    friend class AuthorizationCodeVerifier;
    using Owned::Owned;
};

class AuthorizationCodeVerifier
    : public Owned<Discord_AuthorizationCodeVerifier, Discord_AuthorizationCodeVerifier_Drop> {
public:
    quorvel::Secret verifier();
    AuthorizationCodeChallenge challenge();

private:
    friend class Client;
    using Owned::Owned;
};

class AuthorizationArgs : public Owned<Discord_AuthorizationArgs, Discord_AuthorizationArgs_Drop> {
public:
    AuthorizationArgs() noexcept : Owned(Discord_AuthorizationArgs_Init) {}
    void setClientId(uint64_t id) noexcept { Discord_AuthorizationArgs_SetClientId(raw(), id); }
    void setScopes(std::string_view scopes) noexcept { Discord_AuthorizationArgs_SetScopes(raw(), sdkString(scopes)); }
    void setCodeChallenge(AuthorizationCodeChallenge& c) noexcept {
        Discord_AuthorizationArgs_SetCodeChallenge(raw(), c.raw());
    }
};

class ActivityTimestamps : public Owned<Discord_ActivityTimestamps, Discord_ActivityTimestamps_Drop> {
public:
    ActivityTimestamps() noexcept : Owned(Discord_ActivityTimestamps_Init) {}
    void setStart(uint64_t start) noexcept { Discord_ActivityTimestamps_SetStart(raw(), start); }
};

class ActivityAssets : public Owned<Discord_ActivityAssets, Discord_ActivityAssets_Drop> {
public:
    ActivityAssets() noexcept : Owned(Discord_ActivityAssets_Init) {}
    void setLargeImage(std::string_view v) noexcept { Discord_ActivityAssets_SetLargeImage(raw(), sdkString(v)); }
    void setLargeText(std::string_view v) noexcept { Discord_ActivityAssets_SetLargeText(raw(), sdkString(v)); }
    void setSmallImage(std::string_view v) noexcept { Discord_ActivityAssets_SetSmallImage(raw(), sdkString(v)); }
    void setSmallText(std::string_view v) noexcept { Discord_ActivityAssets_SetSmallText(raw(), sdkString(v)); }
};

class ActivityParty : public Owned<Discord_ActivityParty, Discord_ActivityParty_Drop> {
public:
    ActivityParty() noexcept : Owned(Discord_ActivityParty_Init) {}
    void setId(std::string_view v) noexcept { Discord_ActivityParty_SetId(raw(), sdkString(v)); }
    void setCurrentSize(int32_t v) noexcept { Discord_ActivityParty_SetCurrentSize(raw(), v); }
    void setMaxSize(int32_t v) noexcept { Discord_ActivityParty_SetMaxSize(raw(), v); }
    void setPrivacy(ActivityPartyPrivacy v) noexcept {
        Discord_ActivityParty_SetPrivacy(raw(), static_cast<int32_t>(v));
    }
};

class ActivitySecrets : public Owned<Discord_ActivitySecrets, Discord_ActivitySecrets_Drop> {
public:
    ActivitySecrets() noexcept : Owned(Discord_ActivitySecrets_Init) {}
    void setJoin(std::string_view v) noexcept { Discord_ActivitySecrets_SetJoin(raw(), sdkString(v)); }
};

// Setters that take a sub-object copy it, so the caller keeps (and drops) its own.
class Activity : public Owned<Discord_Activity, Discord_Activity_Drop> {
public:
    Activity() noexcept : Owned(Discord_Activity_Init) {}
    void setType(ActivityTypes t) noexcept { Discord_Activity_SetType(raw(), static_cast<int32_t>(t)); }
    void setSupportedPlatforms(ActivityGamePlatforms p) noexcept {
        Discord_Activity_SetSupportedPlatforms(raw(), static_cast<int32_t>(p));
    }
    void setDetails(std::string_view v) noexcept { Discord_Activity_SetDetails(raw(), sdkString(v)); }
    void setState(std::string_view v) noexcept { Discord_Activity_SetState(raw(), sdkString(v)); }
    void setTimestamps(ActivityTimestamps& t) noexcept { Discord_Activity_SetTimestamps(raw(), t.raw()); }
    void setAssets(ActivityAssets& a) noexcept { Discord_Activity_SetAssets(raw(), a.raw()); }
    void setParty(ActivityParty& p) noexcept { Discord_Activity_SetParty(raw(), p.raw()); }
    void setSecrets(ActivitySecrets& s) noexcept { Discord_Activity_SetSecrets(raw(), s.raw()); }
};

class UserHandle : public Owned<Discord_UserHandle, Discord_UserHandle_Drop> {
public:
    // The user's texts in the SDK's own buffers, for reading without a copy;
    // each goes back to the SDK when the SdkString is destroyed.
    SdkString displayNameText() noexcept;
    SdkString avatarUrlText(int32_t animatedType, int32_t staticType) noexcept;
    int32_t status() noexcept { return Discord_UserHandle_Status(raw()); }

private:
    friend class RelationshipHandle;
    using Owned::Owned;
};

class RelationshipHandle : public Owned<Discord_RelationshipHandle, Discord_RelationshipHandle_Drop> {
public:
    int32_t type() noexcept { return Discord_RelationshipHandle_DiscordRelationshipType(raw()); }
    uint64_t id() noexcept { return Discord_RelationshipHandle_Id(raw()); }
    // The relationship's user, or nothing when the SDK reports none.
    std::optional<UserHandle> user();

private:
    friend class Client;
    using Owned::Owned;
};

class Client : public Owned<Discord_Client, Discord_Client_Drop> {
public:
    enum class Status : int32_t {
        Disconnected = 0,
        Connecting = 1,
        Connected = 2,
        Ready = 3,
        Reconnecting = 4,
        Disconnecting = 5,
        HttpWait = 6
    };
    using Error = int32_t;

    // Closure types. Strings are copies owned by the closure's call, except
    // the join secret: a view of the SDK's own buffer, valid during the call
    // only (the closure copies what it keeps, straight into its own storage).
    // Results are owned by the trampoline and dropped after the closure
    // returns.
    using ResultCallback = std::function<void(const ClientResult&)>;
    using AuthorizationCallback =
        std::function<void(const ClientResult&, quorvel::Secret code, std::string redirectUri)>;
    using TokenExchangeCallback =
        std::function<void(const ClientResult&, quorvel::Secret accessToken, quorvel::Secret refreshToken,
                           AuthorizationTokenType tokenType, int32_t expiresIn, std::string scopes)>;
    using ActivityJoinCallback = std::function<void(std::string_view joinSecret)>;
    using LogCallback = std::function<void(std::string message, LoggingSeverity severity)>;
    using StatusChangedCallback = std::function<void(Status status, Error error, int32_t errorDetail)>;

    Client() noexcept : Owned(Discord_Client_Init) {}

    void setApplicationId(uint64_t id) noexcept { Discord_Client_SetApplicationId(raw(), id); }
    bool registerLaunchCommand(uint64_t id, std::string_view command) noexcept {
        return Discord_Client_RegisterLaunchCommand(raw(), id, sdkString(command));
    }
    void addLogCallback(LogCallback cb, LoggingSeverity minSeverity);
    void setActivityJoinCallback(ActivityJoinCallback cb);
    void setStatusChangedCallback(StatusChangedCallback cb);
    Status getStatus() noexcept { return static_cast<Status>(Discord_Client_GetStatus(raw())); }
    void connect() noexcept { Discord_Client_Connect(raw()); }
    void clearRichPresence() noexcept { Discord_Client_ClearRichPresence(raw()); }

    AuthorizationCodeVerifier createAuthorizationCodeVerifier() noexcept;
    static std::string getDefaultPresenceScopes();
    void authorize(AuthorizationArgs& args, AuthorizationCallback cb);
    void getToken(uint64_t applicationId, std::string_view code, std::string_view codeVerifier,
                  std::string_view redirectUri, TokenExchangeCallback cb);
    void refreshToken(uint64_t applicationId, std::string_view refreshToken, TokenExchangeCallback cb);
    void updateToken(AuthorizationTokenType type, std::string_view token, ResultCallback cb);

    void updateRichPresence(Activity& activity, ResultCallback cb);
    // Every relationship of the account, each handle owned by the vector.
    std::vector<RelationshipHandle> getRelationships();
    void sendActivityInvite(uint64_t userId, std::string_view content, ResultCallback cb);
};

// Runs every due SDK callback on the calling thread.
inline void runCallbacks() noexcept {
    Discord_RunCallbacks();
}

} // namespace discordpp
