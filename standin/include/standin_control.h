/* Control API of the offline stand-in for libdiscord_partner_sdk.so.
 *
 * The stand-in is an offline Discord: it implements every Discord_* function
 * of the SDK seam, and these extra Standin_* functions (exported from the same
 * library) let tests script Discord's side, read back what the module did and
 * check that nothing leaked. The module never calls anything declared here.
 *
 * Threading: every function may be called from any thread. The stand-in holds
 * its own lock only inside its functions, never while a callback runs.
 *
 * Timing: scripted events and completions are queued and run only inside
 * Discord_RunCallbacks, on the calling thread. An event queued with a delay of
 * N pumps runs in the Nth Discord_RunCallbacks that starts after it was queued
 * (delay 0 and 1 both mean "the next pump"). Work queued while a pump runs
 * never runs in that same pump.
 *
 * Clients are named by a serial number (1, 2, ... in creation order; 0 means
 * none). Byte strings are (pointer, length) and may hold any bytes.
 * Functions that return text copy it into (buf, cap), always return the full
 * length, and write at most cap bytes (no terminating zero is added).
 */
#ifndef STANDIN_CONTROL_H
#define STANDIN_CONTROL_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#if defined(STANDIN_BUILDING)
#define STANDIN_API __declspec(dllexport)
#else
#define STANDIN_API __declspec(dllimport)
#endif
#else
#define STANDIN_API __attribute__((visibility("default")))
#endif

/* ---- whole-world control ------------------------------------------------ */

/* Forgets every client, event, token, relationship, script and record, and
 * zeroes the accounting. Pending registrations and completions are released
 * (their free functions run, their bodies do not). Call between tests. */
STANDIN_API void Standin_Reset(void);

/* Makes every later call into the stand-in (SDK and control functions, and
 * each event a pump runs) first sleep a random time of 0 to maxMicroseconds,
 * holding no lock of its own: a stress test's way of widening the windows
 * between a caller's steps. 0, the default after a reset, turns it off. */
STANDIN_API void Standin_SetCallDelay(uint32_t maxMicroseconds);

/* Number of Discord_RunCallbacks calls since load or the last reset. */
STANDIN_API uint64_t Standin_PumpCount(void);
/* Number of queued events/completions that have not run yet. */
STANDIN_API size_t Standin_PendingEvents(void);

/* ---- clients ------------------------------------------------------------ */

STANDIN_API uint64_t Standin_LastClient(void);       /* newest client created, 0 if none */
STANDIN_API size_t Standin_LiveClients(void);        /* clients not yet dropped */
STANDIN_API bool Standin_ClientAlive(uint64_t client);
STANDIN_API uint64_t Standin_ClientApplicationId(uint64_t client);
/* The launch command registered on the client (last one), and whether any was. */
STANDIN_API bool Standin_ClientLaunchCommand(uint64_t client, char* buf, size_t cap, size_t* len);
STANDIN_API int32_t Standin_ClientLogMinSeverity(uint64_t client); /* of the newest log callback; -1 when none */
STANDIN_API bool Standin_ClientHasToken(uint64_t client);          /* an accepted UpdateToken */
/* The client's status as GetStatus would report it now (0 for unknown clients). */
STANDIN_API int32_t Standin_ClientStatus(uint64_t client);

/* ---- connection --------------------------------------------------------- */

/* After Discord_Client_Connect on a client holding an accepted token, the
 * stand-in reports status 1, 2 and 3 over the next three pumps (through the
 * status callback and GetStatus). Connect without a token reports status 0
 * with error 1 on the next pump. Connect on a client whose status is not 0
 * reports nothing. GetStatus changes when a report runs, also for a client
 * without a status callback. The control functions below that script the
 * connection anew (SetStatus, DropConnection, Reconnect) cancel the steps of
 * an earlier Connect or Reconnect that have not run yet. */

/* Puts the client's status to `status` at once (GetStatus sees it now) and,
 * when notify is true, delivers it to the status callback on the next pump.
 * Used to put a client in status 3 without signing in. */
STANDIN_API void Standin_SetStatus(uint64_t client, int32_t status, bool notify);
/* Drops the connection: status 0 with the given error and detail, on the next pump. */
STANDIN_API void Standin_DropConnection(uint64_t client, int32_t error, int32_t errorDetail);
/* Reconnects: status 4 on the next pump, then 1, 2, 3 on the following pumps. */
STANDIN_API void Standin_Reconnect(uint64_t client);
/* Delivers an arbitrary status value through the status callback on the next
 * pump, changing GetStatus as well. */
STANDIN_API void Standin_DeliverStatus(uint64_t client, int32_t status, int32_t error, int32_t errorDetail);

/* ---- sign-in scripting -------------------------------------------------- */

enum {
    STANDIN_AUTH_APPROVE = 0,    /* default: the player approves; code + redirect URI */
    STANDIN_AUTH_CANCEL = 1,     /* failed result (type 1), empty code */
    STANDIN_AUTH_EMPTY_CODE = 2, /* successful result but an empty code */
    STANDIN_AUTH_HOLD = 3        /* never answers until Standin_ReleaseHeld */
};
/* What the next Discord_Client_Authorize calls answer (persists until changed). */
STANDIN_API void Standin_ScriptAuthorize(int32_t mode);
/* Number of Authorize requests received, and how many are held. */
STANDIN_API size_t Standin_AuthorizeCount(void);
STANDIN_API size_t Standin_HeldAuthorizeCount(void);
/* What Authorize request i (0-based, in arrival order) carried; false when the
 * args did not set it (or there is no request i). */
STANDIN_API bool Standin_AuthorizeClientId(size_t i, uint64_t* clientId);
STANDIN_API bool Standin_AuthorizeScopes(size_t i, char* buf, size_t cap, size_t* len);
STANDIN_API bool Standin_AuthorizeChallenge(size_t i, char* buf, size_t cap, size_t* len);
/* Whether request i carried the challenge of a verifier the stand-in created. */
STANDIN_API bool Standin_AuthorizeChallengeKnown(size_t i);
/* Every code verifier handed out so far, for leak scans: verifier i. */
STANDIN_API size_t Standin_IssuedVerifierCount(void);
STANDIN_API size_t Standin_IssuedVerifier(size_t i, char* buf, size_t cap);
/* Answers every held request now (on the next pump) with the given mode. */
STANDIN_API void Standin_ReleaseHeld(int32_t mode);
/* The redirect URI handed out with authorization codes (default
 * "http://127.0.0.1/callback"); any bytes. */
STANDIN_API void Standin_SetRedirectUri(const char* bytes, size_t len);

/* Token scripting. By default GetToken succeeds only for (application id of
 * the request, an unused code, the verifier of the request that issued it,
 * the redirect URI handed out with it); RefreshToken succeeds only for the
 * current refresh token of a session (each success rotates it); UpdateToken
 * accepts only access tokens the stand-in issued. Each success issues a new
 * random access token and refresh token of 40+ bytes. A code is used up by
 * the first GetToken that presents it, whether that exchange succeeds or
 * not. Failures answer with a
 * failed result (type 2), empty tokens. The overrides below apply to the
 * following requests until changed; STANDIN_VERDICT_NATURAL restores the
 * default checks. */
enum {
    STANDIN_VERDICT_NATURAL = 0,
    STANDIN_VERDICT_FAIL = 1,          /* failed result, empty tokens */
    STANDIN_VERDICT_EMPTY_ACCESS = 2,  /* successful result but empty access token */
    STANDIN_VERDICT_EMPTY_REFRESH = 3  /* successful, access token issued, empty refresh token */
};
STANDIN_API void Standin_ScriptExchange(int32_t verdict);  /* GetToken */
STANDIN_API void Standin_ScriptRefresh(int32_t verdict);   /* RefreshToken */
STANDIN_API void Standin_ScriptUpdateToken(bool accept);   /* false: UpdateToken fails whatever the token; true: natural */
/* Token type the stand-in reports with issued tokens (default 1, bearer). */
STANDIN_API void Standin_SetIssuedTokenType(int32_t tokenType);
/* Issues a fresh session outside any sign-in, as a saved refresh token of a
 * past run would be (good for any application id); returns the refresh
 * token's length. The overrides EMPTY_ACCESS/EMPTY_REFRESH skip every check
 * and issue the non-empty token of a new session. */
STANDIN_API size_t Standin_IssueSession(char* buf, size_t cap);
/* The next refresh token issued (by an exchange, a refresh or
 * Standin_IssueSession) has exactly these bytes instead of random ones, once;
 * len 0 takes the setting back. For tests of how tokens of any bytes travel. */
STANDIN_API void Standin_SetNextRefreshToken(const char* bytes, size_t len);
/* Retires every refresh token issued so far (sessions expire). */
STANDIN_API void Standin_ExpireSessions(void);
/* Every access and refresh token issued so far, for leak scans: token i. */
STANDIN_API size_t Standin_IssuedTokenCount(void);
STANDIN_API size_t Standin_IssuedToken(size_t i, char* buf, size_t cap);
/* What Discord makes of the bytes as a refresh token: 1 a current one (a
 * RefreshToken with it would succeed), 0 one issued but rotated away or
 * expired, -1 not a refresh token the stand-in issued (an access token,
 * for example). */
STANDIN_API int32_t Standin_RefreshTokenState(const char* bytes, size_t len);

/* ---- memory across launches ------------------------------------------------- */

/* Like Discord, which remembers the sessions a player approved after the game
 * quits, the stand-in can keep what it knows of sessions in a directory, so
 * that a game signed in by one process restores in the next. Without it,
 * every process starts with a Discord that has never seen a token, and a
 * refresh token saved by an earlier process reads as expired.
 *
 * Standin_KeepStateIn(path, len): from now on the sessions are kept in the
 * directory `path` (bytes, UTF-8 on Windows; the directory must exist): the
 * tokens issued (access and refresh), the rotation and expiry of refresh
 * tokens, and what each session was approved for (application id, scopes).
 * What the directory holds from earlier processes is read first and behaves
 * as if issued here (RefreshToken, UpdateToken, Standin_RefreshTokenState and
 * Standin_ExpireSessions see it); then the state, this process's tokens
 * included, is written at once and after every change, before the call that
 * made the change returns. A process's own tokens also stay readable by
 * Standin_IssuedToken*; those of earlier ones do not (the file holds only
 * their SHA-256, nothing to sign in with).
 *
 * The state file (offline-discord-state) is written whole, owner-only, and
 * renamed into place. It is read only if it is a regular file (not a link)
 * of this user that no other may write and holds exactly what the stand-in
 * writes; anything else is refused whole: nothing in it is remembered and it
 * is replaced. The directory is opened once; later reads and writes go
 * through that descriptor. A write that fails (disk full) leaves the last
 * file; the next change tries again.
 *
 * Returns one of STANDIN_KEPT_*. A null path or len 0 stops keeping; so does
 * Standin_Reset (neither touches the directory). Another directory replaces
 * the first: what was read from the first is forgotten. Sessions older than
 * STANDIN_HISTORY_LIMIT issued tokens are let go, as in memory. */
enum {
    STANDIN_KEPT_UNUSABLE = -1, /* not a directory that can be opened: nothing is kept */
    STANDIN_KEPT_NONE = 0,      /* no state there yet (or keeping stopped) */
    STANDIN_KEPT_READ = 1,      /* the sessions kept there are known again */
    STANDIN_KEPT_REFUSED = 2    /* a state file was there but refused (see above) */
};
STANDIN_API int32_t Standin_KeepStateIn(const char* path, size_t len);

/* ---- presence ------------------------------------------------------------ */

/* Verdict for following UpdateRichPresence requests: 0 succeeds (the activity
 * becomes the client's current one); any other value fails with that result
 * type and leaves the current activity unchanged. */
STANDIN_API void Standin_ScriptPresenceResult(int32_t resultType);
/* Reads a field of the client's current activity. Field names: "type",
 * "platforms", "details", "state", "start", "largeImage", "largeText",
 * "smallImage", "smallText", "partyId", "partySize", "partyMax",
 * "partyPrivacy", "joinSecret". Integers are rendered in decimal. Returns
 * false when the client has no current activity or the field was not set
 * (an unset sub-object means all its fields are unset). */
STANDIN_API bool Standin_ActivityField(uint64_t client, const char* field, char* buf, size_t cap, size_t* len);
STANDIN_API bool Standin_HasActivity(uint64_t client);
/* Whether the sub-object was attached: "timestamps", "assets", "party", "secrets". */
STANDIN_API bool Standin_ActivityHas(uint64_t client, const char* part);

/* Discord's limit on activity updates. With a limit set, an UpdateRichPresence
 * request that the scripted verdict lets succeed fails instead with result
 * type STANDIN_RESULT_RATE_LIMITED, leaving the current activity unchanged,
 * when `updates` requests of the same client were accepted in the
 * `windowMilliseconds` before it (a refused request does not count).
 * Counted per client on the stand-in's clock (Standin_SetClock).
 * ClearRichPresence is never refused and not counted. updates 0, the default
 * after a reset, turns the limit off. The result type is the stand-in's own
 * number, not one of the real SDK. */
#define STANDIN_RESULT_RATE_LIMITED 429
STANDIN_API void Standin_LimitPresenceRate(uint32_t updates, uint64_t windowMilliseconds);
/* UpdateRichPresence requests that limit refused since the last reset. */
STANDIN_API uint64_t Standin_PresenceRateLimited(void);
/* The stand-in's clock, which only the presence limit reads: the process's
 * steady clock by default and after a reset. milliseconds 0 or more stops it
 * at that time (call again to move it on); a negative value lets it run on the
 * steady clock again. Switching between the two forgets the accepted updates
 * the limit counted, as their times do not compare. */
STANDIN_API void Standin_SetClock(int64_t milliseconds);
/* Discord restarts under the client: on the next pump Discord forgets the
 * client's activity and the updates its limit counted, and the connection
 * drops (status 0, error 1); on the following pumps it comes back as with
 * Standin_Reconnect (status 4, then 1, 2, 3). Like Reconnect it cancels the
 * steps of an earlier Connect or Reconnect, and a later SetStatus,
 * DropConnection, Reconnect or restart cancels the steps of this one that have
 * not run yet. */
STANDIN_API void Standin_RestartDiscord(uint64_t client);

/* ---- relationships ---------------------------------------------------------- */

STANDIN_API void Standin_ClearRelationships(void);
/* Appends a relationship of the signed-in account (shared by all clients).
 * hasUser false: Discord_RelationshipHandle_User reports no user. */
STANDIN_API void Standin_AddRelationship(int32_t type, uint64_t id, bool hasUser, const char* name, size_t nameLen,
                                         const char* avatar, size_t avatarLen, int32_t status);
/* The avatar image-format arguments of the last AvatarUrl call. */
STANDIN_API void Standin_LastAvatarArgs(int32_t* animatedType, int32_t* staticType);

/* ---- invites and joins ------------------------------------------------------ */

/* An invite succeeds when the recipient is a friend (type 1) and the sender's
 * current activity carries a party and a join secret; otherwise it fails with
 * result type 3. Override: -1 natural (default), 0 always succeed, any other
 * value fail with that type. */
STANDIN_API void Standin_ScriptInvite(int32_t verdict);
/* Delivers a join secret to the client's activity-join callback on the next pump. */
STANDIN_API void Standin_DeliverJoinSecret(uint64_t client, const char* bytes, size_t len);

/* ---- logs ----------------------------------------------------------------- */

/* Delivers a log message to the client's log callbacks on the next pump; like
 * the real SDK it skips callbacks whose minimum severity is above `severity`,
 * unless unfiltered is true (to exercise the module's own check). */
STANDIN_API void Standin_EmitLog(uint64_t client, const char* bytes, size_t len, int32_t severity, bool unfiltered);

/* ---- call record ----------------------------------------------------------- */

/* Every Discord_* call is recorded in order (also those from callbacks) with
 * its arguments rendered as text: integers and bools in decimal, strings as
 * their raw bytes, client handles as "client#N", other handles as
 * "<kind>#N" (for example "activity#3"), callbacks as "callback". The
 * record excludes Discord_Free, Discord_RunCallbacks and the *_Drop calls
 * unless Standin_RecordEverything(true).
 * There is one text per C parameter, in order: a callback and a free
 * function render as "callback" (or "null"), user data as "userdata" (or
 * "null"), a handle that is unknown or dropped as "invalid". A returnValue
 * parameter renders what was handed out: the new handle ("verifier#2"), the
 * string's bytes, the number of handles of a span; "none" when
 * RelationshipHandle_User reports no user, "null" when nothing was. With
 * everything recorded, Discord_Free renders its pointer as "string", "span",
 * "invalid" or "null". */
STANDIN_API void Standin_RecordEverything(bool all);
/* The record is bounded: it keeps the newest `limit` calls (default
 * STANDIN_DEFAULT_CALL_LIMIT, restored by Standin_Reset) and counts the older
 * ones it let go, so a long run over the stand-in (a game's soak test) stays
 * within a fixed amount of memory, about 200 bytes a kept call at most with
 * typical arguments (twice the limit is held before the oldest are let go).
 * Indices 0 .. Standin_CallCount()-1 are always the kept calls, oldest first.
 * 0 records nothing (every call counts as dropped); SIZE_MAX keeps every
 * call, as this record did before it was bounded. Lowering the limit drops
 * the oldest calls at once. */
#define STANDIN_DEFAULT_CALL_LIMIT 65536u
/* The rest of the stand-in's history is bounded too, so that sign-ins in a
 * loop stay flat: it remembers the newest STANDIN_HISTORY_LIMIT issued tokens
 * (older sessions expire: their refresh tokens no longer restore, their
 * access tokens are refused), verifiers and sign-in requests (a held request
 * is kept until answered), and the newest STANDIN_DEAD_CLIENT_LIMIT dropped
 * clients (an older dropped client reads as unknown). Standin_IssuedToken*
 * and Standin_IssuedVerifier* count and index what is remembered, oldest
 * first; Standin_AuthorizeCount counts every sign-in since the reset, and the
 * Standin_Authorize* readers take that index (a forgotten request reads as
 * none). Each history is trimmed only when it holds twice its limit. */
#define STANDIN_HISTORY_LIMIT 4096u
#define STANDIN_DEAD_CLIENT_LIMIT 64u
STANDIN_API void Standin_SetCallLimit(size_t limit);
STANDIN_API size_t Standin_CallLimit(void);
/* Calls recorded since the last reset or Standin_ClearCalls that are no
 * longer kept. */
STANDIN_API uint64_t Standin_CallsDropped(void);
STANDIN_API size_t Standin_CallCount(void);
STANDIN_API size_t Standin_CallName(size_t i, char* buf, size_t cap);
STANDIN_API size_t Standin_CallArgCount(size_t i);
STANDIN_API size_t Standin_CallArg(size_t i, size_t j, char* buf, size_t cap);
STANDIN_API void Standin_ClearCalls(void);

/* ---- accounting -------------------------------------------------------------- */

/* Live handles of one kind: "client", "result", "verifier", "challenge",
 * "authArgs", "activity", "timestamps", "assets", "party", "secrets",
 * "relationship", "user"; -1 for any other name. */
STANDIN_API int64_t Standin_LiveHandles(const char* kind);
STANDIN_API int64_t Standin_OutstandingStrings(void); /* handed out, not yet Discord_Free'd */
STANDIN_API int64_t Standin_OutstandingSpans(void);
STANDIN_API int64_t Standin_BadFrees(void);            /* double or unknown frees and drops */
/* Calls (other than drops) given a null, unknown, dropped or wrong-kind
 * handle, or a null returnValue; each such call is ignored. */
STANDIN_API int64_t Standin_BadUses(void);
STANDIN_API int64_t Standin_UnfreedRegistrations(void);/* user data whose free function has not run,
                                                          excluding registrations of live clients
                                                          (a pending completion counts until it has run) */
/* A human-readable report of everything above that is not clean; returns 0
 * (and writes nothing) when clean: no live handle of any kind other than
 * live clients and their registrations, no outstanding string or span, no
 * bad free, no bad use. */
STANDIN_API size_t Standin_LeakReport(char* buf, size_t cap);

#ifdef __cplusplus
}
#endif

#endif /* STANDIN_CONTROL_H */
