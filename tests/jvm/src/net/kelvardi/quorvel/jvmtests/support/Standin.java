package net.kelvardi.quorvel.jvmtests.support;

import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;
import net.kelvardi.offlinediscord.OfflineDiscord;

/**
 * Discord's side of the tests: the few stand-in controls the suite uses, over
 * the stand-in's Java control class. Kept in one place so that the tests read
 * as what they check, and a change of the control class touches only this file.
 */
public final class Standin {
    /** One recorded SDK call: its function name and its arguments as raw bytes. */
    public record Call(String name, List<byte[]> args) {
        public String argText(int i) {
            return new String(args.get(i), StandardCharsets.ISO_8859_1);
        }
    }

    private Standin() {}

    public static void reset() {
        OfflineDiscord.reset();
    }

    /** Every call into the offline Discord sleeps up to this long first (0: off; reset turns it off). */
    public static void setCallDelay(int maxMicroseconds) {
        OfflineDiscord.setCallDelay(maxMicroseconds);
    }

    /** The stand-in's leak report; empty when clean. */
    public static String leakReport() {
        return OfflineDiscord.leakReport();
    }

    /** The newest client created, 0 if none. */
    public static long lastClient() {
        return OfflineDiscord.lastClient();
    }

    public static long liveClients() {
        return OfflineDiscord.liveClients();
    }

    public static boolean clientAlive(long client) {
        return OfflineDiscord.clientAlive(client);
    }

    public static long clientApplicationId(long client) {
        return OfflineDiscord.clientApplicationId(client);
    }

    /** The launch command registered on the client as raw bytes, or null when none was. */
    public static byte[] clientLaunchCommand(long client) {
        return OfflineDiscord.clientLaunchCommand(client);
    }

    /** A fresh session's refresh token, as a saved one of a past run would be. */
    public static String issueSession() {
        return OfflineDiscord.issueSession();
    }

    /** Retires every refresh token issued so far, as expired sessions. */
    public static void expireSessions() {
        OfflineDiscord.expireSessions();
    }

    /** The next refresh token issued has exactly these bytes, once. */
    public static void setNextRefreshToken(byte[] bytes) {
        OfflineDiscord.setNextRefreshToken(bytes);
    }

    /** Every access and refresh token the stand-in has issued so far. */
    public static List<byte[]> issuedTokens() {
        return OfflineDiscord.issuedTokens();
    }

    public static long issuedTokenCount() {
        return OfflineDiscord.issuedTokenCount();
    }

    /** 1 a refresh token Discord still accepts, 0 one rotated away or expired, -1 no refresh token at all. */
    public static int refreshTokenState(String token) {
        return OfflineDiscord.refreshTokenState(token.getBytes(StandardCharsets.ISO_8859_1));
    }

    /** GetToken's verdict for the following exchanges (STANDIN_VERDICT_*). */
    public static void scriptExchange(int verdict) {
        OfflineDiscord.scriptExchange(verdict);
    }

    /** RefreshToken's verdict for the following refreshes (STANDIN_VERDICT_*). */
    public static void scriptRefresh(int verdict) {
        OfflineDiscord.scriptRefresh(verdict);
    }

    /** The client's status as GetStatus reports it now. */
    public static int clientStatus(long client) {
        return OfflineDiscord.clientStatus(client);
    }

    /** The client id that Authorize request i (0-based) carried; 0 when none. */
    public static long authorizeClientId(long i) {
        return OfflineDiscord.authorizeClientId(i);
    }

    public static void dropConnection(long client, int error, int errorDetail) {
        OfflineDiscord.dropConnection(client, error, errorDetail);
    }

    public static void reconnect(long client) {
        OfflineDiscord.reconnect(client);
    }

    public static void emitLog(long client, byte[] message, int severity, boolean unfiltered) {
        OfflineDiscord.emitLog(client, message, severity, unfiltered);
    }

    public static void scriptAuthorize(int mode) {
        OfflineDiscord.scriptAuthorize(mode);
    }

    public static long authorizeCount() {
        return OfflineDiscord.authorizeCount();
    }

    public static long heldAuthorizeCount() {
        return OfflineDiscord.heldAuthorizeCount();
    }

    public static void releaseHeld(int mode) {
        OfflineDiscord.releaseHeld(mode);
    }

    /** Every PKCE code verifier the stand-in has handed out so far: secrets like the tokens. */
    public static List<byte[]> issuedVerifiers() {
        return OfflineDiscord.issuedVerifiers();
    }

    /** A field of the client's current activity as raw bytes, or null when unset or no activity. */
    public static byte[] activityField(long client, String field) {
        return OfflineDiscord.activityField(client, field);
    }

    public static boolean hasActivity(long client) {
        return OfflineDiscord.hasActivity(client);
    }

    /** Whether the activity carries "timestamps", "assets", "party" or "secrets". */
    public static boolean activityHas(long client, String part) {
        return OfflineDiscord.activityHas(client, part);
    }

    public static void scriptPresenceResult(int resultType) {
        OfflineDiscord.scriptPresenceResult(resultType);
    }

    /** A relationship of the signed-in account; the name and avatar are any bytes. */
    public static void addRelationship(int type, long id, boolean hasUser, byte[] name, byte[] avatar, int status) {
        OfflineDiscord.addRelationship(type, id, hasUser, name, avatar, status);
    }

    public static void clearRelationships() {
        OfflineDiscord.clearRelationships();
    }

    public static void scriptInvite(int verdict) {
        OfflineDiscord.scriptInvite(verdict);
    }

    /** A join secret (any bytes) for the client, delivered on the next pump. */
    public static void deliverJoinSecret(long client, byte[] secret) {
        OfflineDiscord.deliverJoinSecret(client, secret);
    }

    public static void setStatus(long client, int status, boolean notify) {
        OfflineDiscord.setStatus(client, status, notify);
    }

    public static void clearCalls() {
        OfflineDiscord.clearCalls();
    }

    public static long pendingEvents() {
        return OfflineDiscord.pendingEvents();
    }

    /** The recorded calls of one SDK function, in order. */
    public static List<Call> calls(String function) {
        List<Call> out = new ArrayList<>();
        int count = (int) OfflineDiscord.callCount();
        for (int i = 0; i < count; i++) {
            if (!function.equals(OfflineDiscord.callName(i))) continue;
            List<byte[]> args = new ArrayList<>();
            int argc = (int) OfflineDiscord.callArgCount(i);
            for (int j = 0; j < argc; j++) args.add(OfflineDiscord.callArg(i, j));
            out.add(new Call(function, args));
        }
        return out;
    }
}
