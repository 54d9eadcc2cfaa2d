package net.kelvardi.quorvel.jvmtests.support;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.util.ArrayList;
import java.util.List;
import net.kelvardi.Quorvel.discord.SocialSdkBackend;

/** Driving the module the way the game does: init, one pump per frame, status polls. */
public final class Module {
    /** An application id the stand-in accepts like any other. */
    public static final long APP_ID = 1234;

    /**
     * More pumps than any scripted sequence of the stand-in needs (its longest,
     * a restore, takes about six); a bound on the loop, not a timing condition.
     */
    public static final int PUMP_LIMIT = 64;

    private Module() {}

    public static String status() {
        return SocialSdkBackend.nativeSocialStatus();
    }

    /**
     * The status line now and after each of {@code pumps} pumps, with
     * consecutive repeats collapsed: the sequence of lines a player would see.
     */
    public static List<String> trace(int pumps) {
        List<String> seen = new ArrayList<>();
        seen.add(status());
        for (int i = 0; i < pumps; i++) {
            SocialSdkBackend.nativeRunCallbacks();
            String now = status();
            if (!now.equals(seen.get(seen.size() - 1))) seen.add(now);
        }
        return seen;
    }

    /** Like {@link #trace} but stops once the line is {@code target}; fails if it never is. */
    public static List<String> traceUntil(String target) {
        List<String> seen = new ArrayList<>();
        seen.add(status());
        for (int i = 0; i < PUMP_LIMIT && !target.equals(seen.get(seen.size() - 1)); i++) {
            SocialSdkBackend.nativeRunCallbacks();
            String now = status();
            if (!now.equals(seen.get(seen.size() - 1))) seen.add(now);
        }
        assertEquals(target, seen.get(seen.size() - 1), () -> "status lines seen: " + seen);
        return seen;
    }

    /**
     * Restores a session the stand-in issued, as the game does with a saved
     * token on start-up, and pumps until connected. Returns the client.
     */
    public static long connectRestored() {
        return connectRestored(Standin.issueSession());
    }

    /** The same with a given saved token, one the stand-in issued. */
    public static long connectRestored(String saved) {
        long before = Standin.lastClient();
        assertTrue(SocialSdkBackend.nativeInit(APP_ID, null, saved));
        long client = Standin.lastClient();
        assertNotEquals(before, client, "nativeInit created no client");
        assertEquals(List.of(Status.RESTORING, Status.CONNECTING, Status.CONNECTED), traceUntil(Status.CONNECTED));
        return client;
    }
}
