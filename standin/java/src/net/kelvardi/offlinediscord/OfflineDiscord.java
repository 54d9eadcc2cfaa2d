package net.kelvardi.offlinediscord;

import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;
import net.kelvardi.Quorvel.discord.loader.NativeLoader;

// One class, past the usual size, by design: it is the binding of the
// stand-in's control library, one method per Standin_* function of
// standin_control.h, and each native is bound by its JNI name
// (Java_net_kelvardi_offlinediscord_OfflineDiscord_*), so moving one to
// another class would rename an export of that library and break games'
// tests that call it. What is not binding is a line or two each (the UTF-8
// overloads, the lists of issued secrets); most lines are the Javadoc of
// public members. The test-facing script and its parts are beside it.

/**
 * Discord's side of the offline stand-in, for JVM tests and the host program:
 * each method is the Standin_* function of the same name in
 * standin_control.h, whose comments say what it does.
 *
 * <p>Byte strings cross as {@code byte[]} holding any bytes (zero bytes and
 * invalid UTF-8 included); a null array reads as empty, and methods that read
 * an optional value back return null when it is unset. The {@code String}
 * overloads encode or decode UTF-8. Clients are the stand-in's serial numbers.
 *
 * <p>Threading: any method from any thread; nothing here runs a Discord
 * callback (those run only inside the module's pump).
 */
public final class OfflineDiscord {
    static {
        // On the class path beside quorvel-discord as a named module (a
        // modular game's tests), the loader's package is exported to this
        // class's module at run time, before this class first links to it.
        try {
            Class.forName("net.kelvardi.Quorvel.discord.loader.OfflineAccess", true,
                    OfflineDiscord.class.getClassLoader());
        } catch (ClassNotFoundException e) {
            // a quorvel-discord of another version: the link below says what is missing
        }
        // From java.library.path, else from this jar's natives, as the module
        // is; the lambda keeps System.load's caller in this class.
        NativeLoader.loadOfflineControl(file -> System.load(file));
    }

    /**
     * {@link #scriptAuthorize}: the player approves; the answer carries a code and the redirect URI (the default).
     */
    public static final int AUTH_APPROVE = 0;
    /** {@link #scriptAuthorize}: the player refuses; a failed result (type 1) with no code. */
    public static final int AUTH_CANCEL = 1;
    /** {@link #scriptAuthorize}: a successful result with an empty code. */
    public static final int AUTH_EMPTY_CODE = 2;
    /** {@link #scriptAuthorize}: no answer until {@link #releaseHeld}. */
    public static final int AUTH_HOLD = 3;

    /** {@link #scriptExchange}, {@link #scriptRefresh}: Discord's own checks decide (the default). */
    public static final int VERDICT_NATURAL = 0;
    /** A failed result with empty tokens, whatever the request. */
    public static final int VERDICT_FAIL = 1;
    /** A successful result with an empty access token. */
    public static final int VERDICT_EMPTY_ACCESS = 2;
    /** A successful result, an access token issued, an empty refresh token. */
    public static final int VERDICT_EMPTY_REFRESH = 3;

    /** The result type of an update {@link #limitPresenceRate}'s limit refused. */
    public static final int RESULT_RATE_LIMITED = 429;

    /** {@link #scriptInvite} value restoring the friend-and-joinable-party rule. */
    public static final int INVITE_NATURAL = -1;

    private OfflineDiscord() {}

    private static byte[] utf8(String text) {
        return text == null ? null : text.getBytes(StandardCharsets.UTF_8);
    }

    private static String text(byte[] bytes) {
        return bytes == null ? null : new String(bytes, StandardCharsets.UTF_8);
    }

    // ---- whole world

    /**
     * Every later call into the offline Discord first sleeps a random time of
     * 0 to {@code maxMicroseconds}, to widen the windows between a caller's
     * steps in stress tests; 0 (the default after {@link #reset()}) turns it off.
     * @param maxMicroseconds the longest sleep; 0 or below: none
     */
    public static native void setCallDelay(int maxMicroseconds);

    /**
     * Forgets every client, event, token, relationship, script and record and
     * zeroes the accounting; pending registrations and completions are released
     * (their free functions run, their bodies do not). Call between tests.
     */
    public static native void reset();

    /**
     * How often Discord's callbacks were run.
     * @return the number of Discord_RunCallbacks calls since the load or the last reset
     */
    public static native long pumpCount();

    /**
     * What waits for a pump.
     * @return the number of queued events and completions that have not run yet
     */
    public static native long pendingEvents();

    // ---- clients

    /**
     * The newest client.
     * @return the serial number of the newest client created, 0 when none was
     */
    public static native long lastClient();

    /** {@return the number of clients not yet dropped} */
    public static native long liveClients();

    /**
     * {@return whether that client exists and was not dropped}
     * @param client a client's serial number
     */
    public static native boolean clientAlive(long client);

    /**
     * {@return the application id the client was created for, 0 for an unknown client}
     * @param client a client's serial number
     */
    public static native long clientApplicationId(long client);

    /**
     * The last launch command registered on the client.
     * @param client a client's serial number
     * @return its bytes, or null when none was registered
     */
    public static native byte[] clientLaunchCommand(long client);

    /**
     * {@link #clientLaunchCommand} decoded as UTF-8.
     * @param client a client's serial number
     * @return the command, or null when none was registered
     */
    public static String clientLaunchCommandText(long client) {
        return text(clientLaunchCommand(client));
    }

    /**
     * {@return the minimum severity of its newest log callback (1 verbose to 4 error), -1 when it has none}
     * @param client a client's serial number
     */
    public static native int clientLogMinSeverity(long client);

    /**
     * {@return whether the client accepted an access token (UpdateToken)}
     * @param client a client's serial number
     */
    public static native boolean clientHasToken(long client);

    /**
     * The client's status as GetStatus reports it now.
     * @param client a client's serial number
     * @return 0 disconnected, 1 connecting, 2 connected, 3 ready, 4 reconnecting, ...; 0 for an unknown client
     */
    public static native int clientStatus(long client);

    // ---- connection

    /**
     * Puts the client's status to {@code status} at once (GetStatus sees it
     * now), e.g. 3 to have a ready client without signing in; cancels the steps
     * of an earlier connect or reconnect that have not run.
     * @param client a client's serial number
     * @param status the new status number
     * @param notify also deliver it to the status callback on the next pump
     */
    public static native void setStatus(long client, int status, boolean notify);

    /**
     * Drops the connection: status 0 with this error on the next pump.
     * @param client a client's serial number
     * @param error the error the status callback receives
     * @param errorDetail its detail
     */
    public static native void dropConnection(long client, int error, int errorDetail);

    /**
     * Reconnects: status 4 on the next pump, then 1, 2 and 3 on the following ones.
     * @param client a client's serial number
     */
    public static native void reconnect(long client);

    /**
     * Discord restarts under the client: on the next pump it forgets the
     * client's activity and the updates its rate limit counted, and the
     * connection drops (status 0, error 1); then it comes back as with
     * {@link #reconnect}.
     * @param client a client's serial number
     */
    public static native void restartDiscord(long client);

    /**
     * Delivers any status value through the status callback on the next pump,
     * changing GetStatus as well.
     * @param client a client's serial number
     * @param status the status number, also one Discord never sends
     * @param error the error delivered with it
     * @param errorDetail its detail
     */
    public static native void deliverStatus(long client, int status, int error, int errorDetail);

    // ---- sign-in

    /**
     * What the following Authorize requests answer, until changed.
     * @param mode one of the {@code AUTH_} values
     */
    public static native void scriptAuthorize(int mode);

    /** {@return the number of Authorize requests since the last reset} */
    public static native long authorizeCount();

    /** {@return the number of Authorize requests held by {@link #AUTH_HOLD}, not yet answered} */
    public static native long heldAuthorizeCount();

    /**
     * Answers every held Authorize request on the next pump.
     * @param mode how: one of the {@code AUTH_} values
     */
    public static native void releaseHeld(int mode);

    /**
     * The client id Authorize request i carried, 0 when it set none.
     * @param i the request's index, 0 for the first since the reset
     * @return the client id, 0 when none was set or there is no such request
     */
    public static native long authorizeClientId(long i);

    /**
     * {@return the scopes it asked for, or null when it set none or there is no such request}
     * @param i an Authorize request's index
     */
    public static native byte[] authorizeScopes(long i);

    /**
     * {@return the PKCE code challenge it carried, or null when it set none or there is no such request}
     * @param i an Authorize request's index
     */
    public static native byte[] authorizeChallenge(long i);

    /**
     * {@return whether it carried the challenge of a code verifier the offline Discord made}
     * @param i an Authorize request's index
     */
    public static native boolean authorizeChallengeKnown(long i);

    /**
     * The redirect URI handed out with authorization codes (default
     * "http://127.0.0.1/callback").
     * @param bytes any bytes; null reads as empty
     */
    public static native void setRedirectUri(byte[] bytes);

    /**
     * {@link #setRedirectUri(byte[])} with the URI in UTF-8.
     * @param uri the redirect URI
     */
    public static void setRedirectUri(String uri) {
        setRedirectUri(utf8(uri));
    }

    /** {@return the number of PKCE code verifiers handed out and still remembered} */
    public static native long issuedVerifierCount();

    /**
     * {@return the verifier's bytes, for leak scans}
     * @param i a verifier's index, oldest first
     */
    public static native byte[] issuedVerifier(long i);

    /**
     * Every code verifier handed out and still remembered, oldest first, for leak scans.
     * @return their bytes
     */
    public static List<byte[]> issuedVerifiers() {
        List<byte[]> out = new ArrayList<>();
        long count = issuedVerifierCount();
        for (long i = 0; i < count; i++) out.add(issuedVerifier(i));
        return out;
    }

    /**
     * How the following GetToken requests (the code exchange) are answered.
     * @param verdict one of the {@code VERDICT_} values
     */
    public static native void scriptExchange(int verdict);

    /**
     * How the following RefreshToken requests are answered.
     * @param verdict one of the {@code VERDICT_} values
     */
    public static native void scriptRefresh(int verdict);

    /**
     * Whether UpdateToken may accept an access token.
     * @param accept false: it fails whatever the token; true: only tokens Discord issued (the default)
     */
    public static native void scriptUpdateToken(boolean accept);

    /**
     * The token type reported with issued tokens.
     * @param tokenType 0 user, 1 bearer (the default)
     */
    public static native void setIssuedTokenType(int tokenType);

    /**
     * Issues a session outside any sign-in, as a refresh token saved by an
     * earlier run would be (good for any application id).
     * @return the session's refresh token
     */
    public static native byte[] issueSessionBytes();

    /**
     * {@link #issueSessionBytes()} as text (tokens are printable ASCII).
     * @return the session's refresh token
     */
    public static String issueSession() {
        return text(issueSessionBytes());
    }

    /** Retires every refresh token issued so far: the sessions expire. */
    public static native void expireSessions();

    /**
     * The next refresh token issued has exactly these bytes instead of random ones, once.
     * @param bytes the token; null or empty takes the setting back
     */
    public static native void setNextRefreshToken(byte[] bytes);

    /** {@return the number of access and refresh tokens issued and still remembered} */
    public static native long issuedTokenCount();

    /**
     * {@return the token's bytes, for leak scans}
     * @param i a token's index, oldest first
     */
    public static native byte[] issuedToken(long i);

    /**
     * What Discord makes of the bytes as a refresh token.
     * @param token the bytes
     * @return 1 a current one, 0 one issued but rotated away or expired, -1 not a refresh token it issued
     */
    public static native int refreshTokenState(byte[] token);

    /** {@link #keepStateIn}: not a directory that can be opened, nothing is kept. */
    public static final int KEPT_UNUSABLE = -1;
    /** {@link #keepStateIn}: no state there yet, or keeping stopped. */
    public static final int KEPT_NONE = 0;
    /** {@link #keepStateIn}: the sessions kept there are known again. */
    public static final int KEPT_READ = 1;
    /** {@link #keepStateIn}: a state file was there but refused, and is replaced. */
    public static final int KEPT_REFUSED = 2;

    /**
     * Keeps the sessions Discord knows in the directory {@code path} and reads
     * what earlier processes kept there, so that a game signed in by one process
     * restores in the next.
     * @param path the directory's bytes (it must exist); null or empty stops keeping
     * @return one of the {@code KEPT_} values
     */
    public static native int keepStateIn(byte[] path);

    /**
     * {@link #keepStateIn(byte[])} with the path in UTF-8.
     * @param path the directory; null or empty stops keeping
     * @return one of the {@code KEPT_} values
     */
    public static int keepStateIn(String path) {
        return keepStateIn(utf8(path));
    }

    /**
     * Every access and refresh token issued so far and still remembered, oldest first.
     * @return their bytes
     */
    public static List<byte[]> issuedTokens() {
        List<byte[]> out = new ArrayList<>();
        long count = issuedTokenCount();
        for (long i = 0; i < count; i++) out.add(issuedToken(i));
        return out;
    }

    // ---- presence

    /**
     * How the following UpdateRichPresence requests are answered.
     * @param resultType 0 succeeds (the default); any other value fails with that result type
     */
    public static native void scriptPresenceResult(int resultType);

    /**
     * A field of the client's current activity.
     * @param client a client's serial number
     * @param field "details", "state", "start", "largeImage", "partyId", "partySize", "joinSecret", ...
     * @return its bytes (integers in decimal), or null when unset or the client has no activity
     */
    public static native byte[] activityField(long client, String field);

    /**
     * {@link #activityField} decoded as UTF-8.
     * @param client a client's serial number
     * @param field the field's name
     * @return its text, or null when unset or the client has no activity
     */
    public static String activityFieldText(long client, String field) {
        return text(activityField(client, field));
    }

    /**
     * {@return whether the client has a current activity}
     * @param client a client's serial number
     */
    public static native boolean hasActivity(long client);

    /**
     * {@return whether the current activity has that part attached}
     * @param client a client's serial number
     * @param part "timestamps", "assets", "party" or "secrets"
     */
    public static native boolean activityHas(long client, String part);

    /**
     * At most {@code updates} accepted in any {@code windowMillis} per client; 0 updates: no limit.
     * @param updates the updates accepted in a window; 0 or below turns the limit off (the default)
     * @param windowMillis the window, on the offline Discord's clock ({@link #setClock})
     */
    public static native void limitPresenceRate(int updates, long windowMillis);

    /** {@return the number of presence updates the rate limit refused since the last reset} */
    public static native long presenceRateLimited();

    /**
     * The stand-in's clock stopped at {@code millis} (0 or more), or running on the steady clock (negative).
     * @param millis the time to stop at, or negative to run on the steady clock again
     */
    public static native void setClock(long millis);

    // ---- relationships

    /** Removes every relationship of the signed-in account. */
    public static native void clearRelationships();

    /**
     * Appends a relationship of the signed-in account (shared by all clients).
     * @param type 1 friend, 2 blocked, 3 pending incoming, 4 pending outgoing, 5 implicit
     * @param id the user id
     * @param hasUser false: the relationship reports no user
     * @param name the user's name, any bytes
     * @param avatar the avatar hash, any bytes
     * @param status the user's online status
     */
    public static native void addRelationship(int type, long id, boolean hasUser, byte[] name, byte[] avatar,
                                              int status);

    /**
     * {@link #addRelationship(int, long, boolean, byte[], byte[], int)} with name and avatar in UTF-8.
     * @param type 1 friend, 2 blocked, 3 pending incoming, 4 pending outgoing, 5 implicit
     * @param id the user id
     * @param hasUser false: the relationship reports no user
     * @param name the user's name
     * @param avatar the avatar hash
     * @param status the user's online status
     */
    public static void addRelationship(int type, long id, boolean hasUser, String name, String avatar, int status) {
        addRelationship(type, id, hasUser, utf8(name), utf8(avatar), status);
    }

    /**
     * The image formats the last AvatarUrl call asked for.
     * @return {animatedType, staticType}
     */
    public static native int[] lastAvatarArgs();

    // ---- invites, joins, logs

    /**
     * How the following activity invites are answered.
     * @param verdict {@link #INVITE_NATURAL} (the default), 0 always succeed, any other value fail with that result type
     */
    public static native void scriptInvite(int verdict);

    /**
     * Delivers a join secret to the client's activity-join callback on the next pump.
     * @param client a client's serial number
     * @param secret any bytes
     */
    public static native void deliverJoinSecret(long client, byte[] secret);

    /**
     * {@link #deliverJoinSecret(long, byte[])} with the secret in UTF-8.
     * @param client a client's serial number
     * @param secret the secret
     */
    public static void deliverJoinSecret(long client, String secret) {
        deliverJoinSecret(client, utf8(secret));
    }

    /**
     * Delivers a log message to the client's log callbacks on the next pump,
     * skipping those whose minimum severity is above {@code severity}.
     * @param client a client's serial number
     * @param message any bytes
     * @param severity 1 verbose, 2 info, 3 warning, 4 error
     * @param unfiltered deliver to every log callback, whatever its minimum severity
     */
    public static native void emitLog(long client, byte[] message, int severity, boolean unfiltered);

    /**
     * {@link #emitLog(long, byte[], int, boolean)} with the message in UTF-8.
     * @param client a client's serial number
     * @param message the message
     * @param severity 1 verbose, 2 info, 3 warning, 4 error
     * @param unfiltered deliver to every log callback, whatever its minimum severity
     */
    public static void emitLog(long client, String message, int severity, boolean unfiltered) {
        emitLog(client, utf8(message), severity, unfiltered);
    }

    // ---- call record

    /**
     * Whether the call record also keeps Discord_Free, Discord_RunCallbacks and the *_Drop calls.
     * @param all true to record them too
     */
    public static native void recordEverything(boolean all);

    /** {@return the number of SDK calls kept in the record} */
    public static native long callCount();

    /**
     * {@return the SDK function's name}
     * @param i a kept call's index, oldest first
     */
    public static native String callName(long i);

    /**
     * {@return the number of its arguments, one per C parameter}
     * @param i a kept call's index
     */
    public static native long callArgCount(long i);

    /**
     * Argument j of call i exactly as recorded.
     * @param i a kept call's index
     * @param j the argument's index
     * @return the argument rendered as the record writes it (integers in decimal, strings as their bytes, handles as "kind#N")
     */
    public static native byte[] callArg(long i, long j);

    /**
     * {@link #callArg} decoded as UTF-8.
     * @param i a kept call's index
     * @param j the argument's index
     * @return the argument's text
     */
    public static String callArgText(long i, long j) {
        return text(callArg(i, j));
    }

    /** Empties the call record. */
    public static native void clearCalls();

    /**
     * Standin_SetCallLimit; a negative limit keeps every call.
     * @param limit how many of the newest calls the record keeps; 0 keeps none
     */
    public static native void setCallLimit(long limit);

    /**
     * Standin_CallLimit; -1 when every call is kept.
     * @return the number of newest calls the record keeps
     */
    public static native long callLimit();

    /**
     * {@return the number of calls recorded since the last reset or {@link #clearCalls} that are no longer kept}
     */
    public static native long callsDropped();

    // ---- accounting

    /**
     * Live handles of one kind ("client", "result", ...); -1 for an unknown kind.
     * @param kind "client", "result", "verifier", "activity", "relationship", "user", ...
     * @return the number alive
     */
    public static native long liveHandles(String kind);

    /** {@return the strings handed out and not yet freed} */
    public static native long outstandingStrings();

    /** {@return the spans handed out and not yet freed} */
    public static native long outstandingSpans();

    /** {@return the double or unknown frees and drops} */
    public static native long badFrees();

    /** {@return the calls given a null, unknown, dropped or wrong-kind handle (each was ignored)} */
    public static native long badUses();

    /** {@return the callback registrations whose free function has not run, those of live clients aside} */
    public static native long unfreedRegistrations();

    /**
     * What is not clean, one line each; empty when clean.
     * @return the report, never null
     */
    public static native String leakReport();
}
