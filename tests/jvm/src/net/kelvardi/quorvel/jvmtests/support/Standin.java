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

    /** Every access and refresh token the stand-in has issued so far. */
    public static List<byte[]> issuedTokens() {
        return OfflineDiscord.issuedTokens();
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
