package net.kelvardi.offlinediscord;

import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;
import net.kelvardi.Quorvel.discord.loader.NativeLoader;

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
        // From java.library.path, else from this jar's natives, as the module
        // is; the lambda keeps System.load's caller in this class.
        NativeLoader.loadOfflineControl(file -> System.load(file));
    }

    public static final int AUTH_APPROVE = 0;
    public static final int AUTH_CANCEL = 1;
    public static final int AUTH_EMPTY_CODE = 2;
    public static final int AUTH_HOLD = 3;

    public static final int VERDICT_NATURAL = 0;
    public static final int VERDICT_FAIL = 1;
    public static final int VERDICT_EMPTY_ACCESS = 2;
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
     */
    public static native void setCallDelay(int maxMicroseconds);

    public static native void reset();

    public static native long pumpCount();

    public static native long pendingEvents();

    // ---- clients

    public static native long lastClient();

    public static native long liveClients();

    public static native boolean clientAlive(long client);

    public static native long clientApplicationId(long client);

    /** The last launch command registered on the client, or null when none was. */
    public static native byte[] clientLaunchCommand(long client);

    public static String clientLaunchCommandText(long client) {
        return text(clientLaunchCommand(client));
    }

    public static native int clientLogMinSeverity(long client);

    public static native boolean clientHasToken(long client);

    public static native int clientStatus(long client);

    // ---- connection

    public static native void setStatus(long client, int status, boolean notify);

    public static native void dropConnection(long client, int error, int errorDetail);

    public static native void reconnect(long client);

    public static native void restartDiscord(long client);

    public static native void deliverStatus(long client, int status, int error, int errorDetail);

    // ---- sign-in

    public static native void scriptAuthorize(int mode);

    public static native long authorizeCount();

    public static native long heldAuthorizeCount();

    public static native void releaseHeld(int mode);

    /** The client id Authorize request i carried, 0 when it set none. */
    public static native long authorizeClientId(long i);

    public static native byte[] authorizeScopes(long i);

    public static native byte[] authorizeChallenge(long i);

    public static native boolean authorizeChallengeKnown(long i);

    public static native void setRedirectUri(byte[] bytes);

    public static void setRedirectUri(String uri) {
        setRedirectUri(utf8(uri));
    }

    public static native long issuedVerifierCount();

    public static native byte[] issuedVerifier(long i);

    public static List<byte[]> issuedVerifiers() {
        List<byte[]> out = new ArrayList<>();
        long count = issuedVerifierCount();
        for (long i = 0; i < count; i++) out.add(issuedVerifier(i));
        return out;
    }

    public static native void scriptExchange(int verdict);

    public static native void scriptRefresh(int verdict);

    public static native void scriptUpdateToken(boolean accept);

    public static native void setIssuedTokenType(int tokenType);

    /** Issues a session outside any sign-in; returns its refresh token. */
    public static native byte[] issueSessionBytes();

    /** {@link #issueSessionBytes()} as text (tokens are printable ASCII). */
    public static String issueSession() {
        return text(issueSessionBytes());
    }

    public static native void expireSessions();

    /** The next refresh token issued has exactly these bytes instead of random ones, once. */
    public static native void setNextRefreshToken(byte[] bytes);

    public static native long issuedTokenCount();

    public static native byte[] issuedToken(long i);

    /**
     * What Discord makes of the bytes as a refresh token: 1 a current one, 0
     * one issued but rotated away or expired, -1 not a refresh token it issued.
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
     * Keeps the sessions Discord knows in the directory {@code path} (its
     * bytes; null or empty stops keeping) and reads what earlier processes
     * kept there; returns one of the {@code KEPT_} values.
     */
    public static native int keepStateIn(byte[] path);

    /** {@link #keepStateIn(byte[])} with the path in UTF-8. */
    public static int keepStateIn(String path) {
        return keepStateIn(utf8(path));
    }

    /** Every access and refresh token issued so far, oldest first. */
    public static List<byte[]> issuedTokens() {
        List<byte[]> out = new ArrayList<>();
        long count = issuedTokenCount();
        for (long i = 0; i < count; i++) out.add(issuedToken(i));
        return out;
    }

    // ---- presence

    public static native void scriptPresenceResult(int resultType);

    /** A field of the client's current activity, or null when unset or no activity. */
    public static native byte[] activityField(long client, String field);

    public static String activityFieldText(long client, String field) {
        return text(activityField(client, field));
    }

    public static native boolean hasActivity(long client);

    public static native boolean activityHas(long client, String part);

    /** At most {@code updates} accepted in any {@code windowMillis} per client; 0 updates: no limit. */
    public static native void limitPresenceRate(int updates, long windowMillis);

    public static native long presenceRateLimited();

    /** The stand-in's clock stopped at {@code millis} (0 or more), or running on the steady clock (negative). */
    public static native void setClock(long millis);

    // ---- relationships

    public static native void clearRelationships();

    public static native void addRelationship(int type, long id, boolean hasUser, byte[] name, byte[] avatar,
                                              int status);

    public static void addRelationship(int type, long id, boolean hasUser, String name, String avatar, int status) {
        addRelationship(type, id, hasUser, utf8(name), utf8(avatar), status);
    }

    /** {animatedType, staticType} of the last AvatarUrl call. */
    public static native int[] lastAvatarArgs();

    // ---- invites, joins, logs

    public static native void scriptInvite(int verdict);

    public static native void deliverJoinSecret(long client, byte[] secret);

    public static void deliverJoinSecret(long client, String secret) {
        deliverJoinSecret(client, utf8(secret));
    }

    public static native void emitLog(long client, byte[] message, int severity, boolean unfiltered);

    public static void emitLog(long client, String message, int severity, boolean unfiltered) {
        emitLog(client, utf8(message), severity, unfiltered);
    }

    // ---- call record

    public static native void recordEverything(boolean all);

    public static native long callCount();

    public static native String callName(long i);

    public static native long callArgCount(long i);

    /** Argument j of call i exactly as recorded. */
    public static native byte[] callArg(long i, long j);

    public static String callArgText(long i, long j) {
        return text(callArg(i, j));
    }

    public static native void clearCalls();

    /** Standin_SetCallLimit; a negative limit keeps every call. */
    public static native void setCallLimit(long limit);

    /** Standin_CallLimit; -1 when every call is kept. */
    public static native long callLimit();

    public static native long callsDropped();

    // ---- accounting

    /** Live handles of one kind ("client", "result", ...); -1 for an unknown kind. */
    public static native long liveHandles(String kind);

    public static native long outstandingStrings();

    public static native long outstandingSpans();

    public static native long badFrees();

    public static native long badUses();

    public static native long unfreedRegistrations();

    /** What is not clean, one line each; empty when clean. */
    public static native String leakReport();
}
