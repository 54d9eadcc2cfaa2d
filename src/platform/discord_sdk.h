/* Flat C declarations of the SDK library libdiscord_partner_sdk.so
 * (discord_partner_sdk.dll on Windows, libdiscord_partner_sdk.dylib on macOS).
 *
 * This is the whole seam between the module and the SDK: every build of the
 * library (the offline stand-in used by the tests, the real one shipped with a
 * game) exports exactly these functions with exactly these types, so either
 * can be dropped in without rebuilding the module.
 *
 * Ownership rules, shared by every function below:
 *  - Handles are structs holding one opaque pointer. `_Init`, `_Clone(dest, src)`
 *    and every `returnValue` handle belong to the caller, who calls the matching
 *    `_Drop` exactly once. Setters that take a handle copy it.
 *  - Strings passed in are read during the call only.
 *  - Strings handed out (returnValue strings, every Discord_String argument of a
 *    callback) and the span array of GetRelationships belong to the receiver,
 *    which passes `ptr` to Discord_Free once (for callback strings: after the
 *    callback body has returned). Relationship handles in a span are the
 *    caller's, each dropped once.
 *  - The Discord_ClientResult* given to a callback is owned by the callback.
 *  - Callbacks are (function, free function, user data); they run only inside
 *    Discord_RunCallbacks on the calling thread. The free function runs once.
 */
#ifndef QUORVEL_PLATFORM_DISCORD_SDK_H
#define QUORVEL_PLATFORM_DISCORD_SDK_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The library that defines these functions builds with DISCORD_SDK_BUILDING
 * defined. On Windows the SDK's exports are the functions marked dllexport,
 * and its users call them through the import table. */
#if defined(_WIN32)
#if defined(DISCORD_SDK_BUILDING)
#define DISCORD_API __declspec(dllexport)
#else
#define DISCORD_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
/* Keeps the functions exported and linkable even when a build hides symbols by default. */
#define DISCORD_API __attribute__((visibility("default")))
#else
#define DISCORD_API
#endif

/* Bytes with an explicit length; no terminating zero is promised, so read exactly `size` bytes and
   never pass `ptr` to a C string function. */
typedef struct Discord_String {
    uint8_t* ptr;
    size_t size;
} Discord_String;
/* Receives the same user data pointer as its callback. State the callback needs is released here
   and not in the callback body, or it would be freed twice. */
typedef void (*Discord_FreeFn)(void* userData);

/* Each handle kind is its own struct type, though all hold one pointer, so the compiler rejects a
   mix-up. Assigning the struct copies only the pointer: both copies then name one object, and just
   one of them may be dropped. */
typedef struct Discord_Client {
    void* opaque;
} Discord_Client;
typedef struct Discord_ClientResult {
    void* opaque;
} Discord_ClientResult;
typedef struct Discord_AuthorizationCodeVerifier {
    void* opaque;
} Discord_AuthorizationCodeVerifier;
typedef struct Discord_AuthorizationCodeChallenge {
    void* opaque;
} Discord_AuthorizationCodeChallenge;
typedef struct Discord_AuthorizationArgs {
    void* opaque;
} Discord_AuthorizationArgs;
typedef struct Discord_Activity {
    void* opaque;
} Discord_Activity;
typedef struct Discord_ActivityTimestamps {
    void* opaque;
} Discord_ActivityTimestamps;
typedef struct Discord_ActivityAssets {
    void* opaque;
} Discord_ActivityAssets;
typedef struct Discord_ActivityParty {
    void* opaque;
} Discord_ActivityParty;
typedef struct Discord_ActivitySecrets {
    void* opaque;
} Discord_ActivitySecrets;
typedef struct Discord_RelationshipHandle {
    void* opaque;
} Discord_RelationshipHandle;
typedef struct Discord_UserHandle {
    void* opaque;
} Discord_UserHandle;
/* Released in two levels: with size 2, drop ptr[0] and ptr[1], then pass ptr to Discord_Free.
   Freeing the array first would lose the handles still to be dropped. */
typedef struct Discord_RelationshipHandleSpan {
    Discord_RelationshipHandle* ptr;
    size_t size;
} Discord_RelationshipHandleSpan;

/* Shared by token updates, presence updates and invites. Nothing in the arguments tells which
   request finished, so the user data has to carry that. */
typedef void (*Discord_Client_ResultCallback)(Discord_ClientResult* result, void* userData);
/* The code and redirect URI are what Discord_Client_GetToken takes next. Both strings are freed
   after the body returns, so a handler that needs them later must copy them. */
typedef void (*Discord_Client_AuthorizationCallback)(Discord_ClientResult* result, Discord_String code,
                                                     Discord_String redirectUri, void* userData);
/* Serves both the code exchange and the refresh. Three strings come with each call and all need
   freeing, also when the result is a failure. tokenType and expiresIn are neighbours of the same
   type, so swapping them compiles without a warning. */
typedef void (*Discord_Client_TokenExchangeCallback)(Discord_ClientResult* result, Discord_String accessToken,
                                                     Discord_String refreshToken, int32_t tokenType, int32_t expiresIn,
                                                     Discord_String scopes, void* userData);
typedef void (*Discord_Client_ActivityJoinCallback)(Discord_String joinSecret, void* userData);
typedef void (*Discord_Client_LogCallback)(Discord_String message, int32_t severity, void* userData);
/* Carries integers only, so there is nothing to free. It names no client either: the session
   number that onStatusChanged checks has to travel in the user data. */
typedef void (*Discord_Client_OnStatusChanged)(int32_t status, int32_t error, int32_t errorDetail, void* userData);

/* For strings and the span array only; handles go to their own Drop function. Memory from the
   library must not reach the module's own free or delete, which may belong to another heap. */
DISCORD_API void Discord_Free(void* ptr);
/* Handlers run inside this call and take the module's locks: onStatusChanged, for one, locks
   stateMutex. Pumping while holding that mutex would make the thread wait for itself, or abort in
   lock-order builds. */
DISCORD_API void Discord_RunCallbacks(void);

DISCORD_API void Discord_Client_Init(Discord_Client* self);
DISCORD_API void Discord_Client_Drop(Discord_Client* self);
DISCORD_API void Discord_Client_SetApplicationId(Discord_Client* self, uint64_t applicationId);
/* Reports its result directly as a bool, with no callback to follow, so a caller that ignores the
   return value misses a failure. */
DISCORD_API bool Discord_Client_RegisterLaunchCommand(Discord_Client* self, uint64_t applicationId,
                                                      Discord_String command);
/* Unlike the other registrations, this one has a further argument after the user data: the
   severity threshold comes last. */
DISCORD_API void Discord_Client_AddLogCallback(Discord_Client* self, Discord_Client_LogCallback callback,
                                               Discord_FreeFn callbackFree, void* callbackUserData,
                                               int32_t minSeverity);
DISCORD_API void Discord_Client_SetActivityJoinCallback(Discord_Client* self,
                                                        Discord_Client_ActivityJoinCallback callback,
                                                        Discord_FreeFn callbackFree, void* callbackUserData);
/* The status can change many times, so the user data must stay valid across calls until the free
   function runs. */
DISCORD_API void Discord_Client_SetStatusChangedCallback(Discord_Client* self, Discord_Client_OnStatusChanged callback,
                                                         Discord_FreeFn callbackFree, void* callbackUserData);
DISCORD_API int32_t Discord_Client_GetStatus(Discord_Client* self);
/* Returns nothing and takes no callback; progress shows through the status callback or
   Discord_Client_GetStatus. */
DISCORD_API void Discord_Client_Connect(Discord_Client* self);
DISCORD_API void Discord_Client_ClearRichPresence(Discord_Client* self);

/* Starts the PKCE sign-in. The verifier object yields a challenge, which goes into the
   authorization arguments, and a verifier string, which goes to Discord_Client_GetToken. Both must
   come from the same object, or the server refuses the exchange. */
DISCORD_API void Discord_Client_CreateAuthorizationCodeVerifier(Discord_Client* self,
                                                                Discord_AuthorizationCodeVerifier* returnValue);
/* The string is needed only after the player has authorized, so it has to be kept until the
   authorization callback, beyond the life of this handle if that is dropped earlier. */
DISCORD_API void Discord_AuthorizationCodeVerifier_Verifier(Discord_AuthorizationCodeVerifier* self,
                                                            Discord_String* returnValue);
/* The challenge is a separate handle with a Drop of its own; dropping the verifier does not
   release it. */
DISCORD_API void Discord_AuthorizationCodeVerifier_Challenge(Discord_AuthorizationCodeVerifier* self,
                                                             Discord_AuthorizationCodeChallenge* returnValue);
DISCORD_API void Discord_AuthorizationCodeVerifier_Drop(Discord_AuthorizationCodeVerifier* self);
DISCORD_API void Discord_AuthorizationCodeChallenge_Drop(Discord_AuthorizationCodeChallenge* self);
DISCORD_API void Discord_AuthorizationArgs_Init(Discord_AuthorizationArgs* self);
DISCORD_API void Discord_AuthorizationArgs_Drop(Discord_AuthorizationArgs* self);
DISCORD_API void Discord_AuthorizationArgs_SetClientId(Discord_AuthorizationArgs* self, uint64_t value);
DISCORD_API void Discord_AuthorizationArgs_SetScopes(Discord_AuthorizationArgs* self, Discord_String value);
/* Copies the challenge, so the caller's handle can be dropped straight after this call and still
   must be. */
DISCORD_API void Discord_AuthorizationArgs_SetCodeChallenge(Discord_AuthorizationArgs* self,
                                                            Discord_AuthorizationCodeChallenge* value);
/* Needs no client. The returned string can go straight into Discord_AuthorizationArgs_SetScopes
   and be freed once that call returns. */
DISCORD_API void Discord_Client_GetDefaultPresenceScopes(Discord_String* returnValue);
/* The outcome arrives through the callback during a later pump, so a host that stops calling
   Discord_RunCallbacks never sees it. */
DISCORD_API void Discord_Client_Authorize(Discord_Client* self, Discord_AuthorizationArgs* args,
                                          Discord_Client_AuthorizationCallback callback, Discord_FreeFn callbackFree,
                                          void* callbackUserData);

/* Three strings of one type stand in a row: code, verifier, redirect URI. A wrong order compiles
   and fails only at the exchange. The redirect URI must be the one the authorization callback
   delivered. */
DISCORD_API void Discord_Client_GetToken(Discord_Client* self, uint64_t applicationId, Discord_String code,
                                         Discord_String codeVerifier, Discord_String redirectUri,
                                         Discord_Client_TokenExchangeCallback callback, Discord_FreeFn callbackFree,
                                         void* callbackUserData);
/* Uses the same callback type as the code exchange, so the answer can bring a new refresh token
   too. parkRefreshToken ignores an empty one, leaving a token already waiting in place. */
DISCORD_API void Discord_Client_RefreshToken(Discord_Client* self, uint64_t applicationId, Discord_String refreshToken,
                                             Discord_Client_TokenExchangeCallback callback, Discord_FreeFn callbackFree,
                                             void* callbackUserData);
/* tokenType is the value the exchange callback delivered with the access token. The token string
   may be wiped as soon as this call returns, without waiting for the callback. */
DISCORD_API void Discord_Client_UpdateToken(Discord_Client* self, int32_t tokenType, Discord_String token,
                                            Discord_Client_ResultCallback callback, Discord_FreeFn callbackFree,
                                            void* callbackUserData);

/* Read the result before dropping it; the callback owns the handle and has to drop it on the
   failure path as well. */
DISCORD_API bool Discord_ClientResult_Successful(Discord_ClientResult* self);
DISCORD_API int32_t Discord_ClientResult_Type(Discord_ClientResult* self);
/* Destination first, source second. The clone is a handle of its own, so the source and the clone
   each need one drop. */
DISCORD_API void Discord_ClientResult_Clone(Discord_ClientResult* self, Discord_ClientResult const* other);
DISCORD_API void Discord_ClientResult_Drop(Discord_ClientResult* self);

/* Activities are built from the inside out: fill a part, hand it to its setter, then send the
   whole. Setters copy, so changing a part afterwards leaves the activity unchanged, and each part
   is still the caller's to drop. */
DISCORD_API void Discord_Activity_Init(Discord_Activity* self);
DISCORD_API void Discord_Activity_Drop(Discord_Activity* self);
DISCORD_API void Discord_Activity_SetType(Discord_Activity* self, int32_t value);
DISCORD_API void Discord_Activity_SetSupportedPlatforms(Discord_Activity* self, int32_t value);
DISCORD_API void Discord_Activity_SetDetails(Discord_Activity* self, Discord_String value);
DISCORD_API void Discord_Activity_SetState(Discord_Activity* self, Discord_String value);
DISCORD_API void Discord_Activity_SetTimestamps(Discord_Activity* self, Discord_ActivityTimestamps* value);
DISCORD_API void Discord_Activity_SetAssets(Discord_Activity* self, Discord_ActivityAssets* value);
DISCORD_API void Discord_Activity_SetParty(Discord_Activity* self, Discord_ActivityParty* value);
DISCORD_API void Discord_Activity_SetSecrets(Discord_Activity* self, Discord_ActivitySecrets* value);
DISCORD_API void Discord_ActivityTimestamps_Init(Discord_ActivityTimestamps* self);
DISCORD_API void Discord_ActivityTimestamps_Drop(Discord_ActivityTimestamps* self);
/* A real copy of the object, as a C++ wrapper's copy constructor needs; a plain struct copy would
   lead to two drops of one object. */
DISCORD_API void Discord_ActivityTimestamps_Clone(Discord_ActivityTimestamps* self,
                                                  Discord_ActivityTimestamps const* other);
DISCORD_API void Discord_ActivityTimestamps_SetStart(Discord_ActivityTimestamps* self, uint64_t value);
DISCORD_API void Discord_ActivityAssets_Init(Discord_ActivityAssets* self);
DISCORD_API void Discord_ActivityAssets_Drop(Discord_ActivityAssets* self);
DISCORD_API void Discord_ActivityAssets_Clone(Discord_ActivityAssets* self, Discord_ActivityAssets const* other);
DISCORD_API void Discord_ActivityAssets_SetLargeImage(Discord_ActivityAssets* self, Discord_String value);
DISCORD_API void Discord_ActivityAssets_SetLargeText(Discord_ActivityAssets* self, Discord_String value);
DISCORD_API void Discord_ActivityAssets_SetSmallImage(Discord_ActivityAssets* self, Discord_String value);
DISCORD_API void Discord_ActivityAssets_SetSmallText(Discord_ActivityAssets* self, Discord_String value);
DISCORD_API void Discord_ActivityParty_Init(Discord_ActivityParty* self);
DISCORD_API void Discord_ActivityParty_Drop(Discord_ActivityParty* self);
DISCORD_API void Discord_ActivityParty_Clone(Discord_ActivityParty* self, Discord_ActivityParty const* other);
DISCORD_API void Discord_ActivityParty_SetId(Discord_ActivityParty* self, Discord_String value);
/* Current and maximum size are set by separate calls that return nothing, so neither reports a
   pair that does not fit together; the caller has to keep them consistent. */
DISCORD_API void Discord_ActivityParty_SetCurrentSize(Discord_ActivityParty* self, int32_t value);
DISCORD_API void Discord_ActivityParty_SetMaxSize(Discord_ActivityParty* self, int32_t value);
DISCORD_API void Discord_ActivityParty_SetPrivacy(Discord_ActivityParty* self, int32_t value);
DISCORD_API void Discord_ActivitySecrets_Init(Discord_ActivitySecrets* self);
DISCORD_API void Discord_ActivitySecrets_Drop(Discord_ActivitySecrets* self);
DISCORD_API void Discord_ActivitySecrets_Clone(Discord_ActivitySecrets* self, Discord_ActivitySecrets const* other);
/* The secret set here is what a joining player's client later receives through the activity join
   callback. It is machine text, so its bytes must pass through unaltered. */
DISCORD_API void Discord_ActivitySecrets_SetJoin(Discord_ActivitySecrets* self, Discord_String value);
/* The activity stays the caller's and still needs its drop; whether Discord accepted it is known
   only in the callback. */
DISCORD_API void Discord_Client_UpdateRichPresence(Discord_Client* self, Discord_Activity* activity,
                                                   Discord_Client_ResultCallback callback, Discord_FreeFn callbackFree,
                                                   void* callbackUserData);

DISCORD_API void Discord_Client_GetRelationships(Discord_Client* self, Discord_RelationshipHandleSpan* returnValue);
DISCORD_API int32_t Discord_RelationshipHandle_DiscordRelationshipType(Discord_RelationshipHandle* self);
/* false: the relationship has no user, and returnValue is left untouched. */
DISCORD_API bool Discord_RelationshipHandle_User(Discord_RelationshipHandle* self, Discord_UserHandle* returnValue);
/* Asks the relationship itself and needs no user handle, unlike the display name, avatar and
   status below. */
DISCORD_API uint64_t Discord_RelationshipHandle_Id(Discord_RelationshipHandle* self);
DISCORD_API void Discord_RelationshipHandle_Drop(Discord_RelationshipHandle* self);
/* The string is the caller's own, to be freed separately from the user handle. */
DISCORD_API void Discord_UserHandle_DisplayName(Discord_UserHandle* self, Discord_String* returnValue);
/* The animated format comes before the static one; both are int32_t, so a swap goes unnoticed by
   the compiler. */
DISCORD_API void Discord_UserHandle_AvatarUrl(Discord_UserHandle* self, int32_t animatedType, int32_t staticType,
                                              Discord_String* returnValue);
DISCORD_API int32_t Discord_UserHandle_Status(Discord_UserHandle* self);
/* Call it only after Discord_RelationshipHandle_User returned true. On false the handle was never
   written, and dropping it would use whatever pointer it held before. */
DISCORD_API void Discord_UserHandle_Drop(Discord_UserHandle* self);

/* The content may be a temporary, as it is read during the call, but the user data must outlive
   it: the callback comes in a later pump. */
DISCORD_API void Discord_Client_SendActivityInvite(Discord_Client* self, uint64_t userId, Discord_String content,
                                                   Discord_Client_ResultCallback callback, Discord_FreeFn callbackFree,
                                                   void* callbackUserData);

#ifdef __cplusplus
}
#endif

#endif /* QUORVEL_PLATFORM_DISCORD_SDK_H */
