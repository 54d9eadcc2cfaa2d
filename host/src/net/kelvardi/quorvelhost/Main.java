package net.kelvardi.quorvelhost;

import java.time.LocalTime;
import java.time.format.DateTimeFormatter;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.locks.LockSupport;
import net.kelvardi.Quorvel.discord.SocialSdkBackend;
import net.kelvardi.offlinediscord.OfflineDiscord;

/**
 * A minimal host for the module, doing what the game does: nativeInit with
 * the refresh token saved by an earlier run, one nativeRunCallbacks per frame
 * at about 60 frames a second, a status line on screen, and nativeShutdown on
 * exit. The offline stand-in plays Discord: it issues the session whose
 * refresh token stands for the saved one, so the restore path runs without an
 * interactive sign-in.
 *
 * <p>Exits 0 only when it saw "Connected to Discord" and, after the shutdown,
 * "Not signed in to Discord". Tokens are never printed, only their length.
 */
public final class Main {
    private static final long APPLICATION_ID = 1234;
    private static final String CONNECTED = "Connected to Discord";
    private static final String NOT_SIGNED_IN = "Not signed in to Discord";
    private static final long FRAME_NANOS = TimeUnit.SECONDS.toNanos(1) / 60;
    /** Frames to wait for the connection before giving up: ten seconds' worth. */
    private static final int MAX_FRAMES = 600;
    private static final DateTimeFormatter CLOCK = DateTimeFormatter.ofPattern("HH:mm:ss.SSS");

    private static String lastStatus;

    private Main() {}

    public static void main(String[] args) {
        OfflineDiscord.reset();
        String saved = OfflineDiscord.issueSession();
        say("saved session token found (" + saved.length() + " characters, not shown)");

        if (!SocialSdkBackend.nativeInit(APPLICATION_ID, "quorvel --from-discord", saved)) {
            say("nativeInit failed");
            System.exit(1);
        }
        saved = null;
        showStatus();

        boolean connected = false;
        long nextFrame = System.nanoTime();
        for (int frame = 0; frame < MAX_FRAMES && !connected; frame++) {
            SocialSdkBackend.nativeRunCallbacks();
            connected = CONNECTED.equals(showStatus());
            nextFrame += FRAME_NANOS;
            LockSupport.parkNanos(nextFrame - System.nanoTime());
        }
        if (!connected) say("gave up waiting for the connection after " + MAX_FRAMES + " frames");

        String next = SocialSdkBackend.nativeTakeRefreshToken();
        if (next != null) say("new session token to save (" + next.length() + " characters, not shown)");

        SocialSdkBackend.nativeShutdown();
        boolean signedOut = NOT_SIGNED_IN.equals(showStatus());

        String leaks = OfflineDiscord.leakReport();
        if (!leaks.isEmpty()) say("stand-in reports unreleased resources: " + leaks);

        boolean ok = connected && signedOut && leaks.isEmpty();
        say(ok ? "done: connected, then signed out" : "FAILED");
        System.exit(ok ? 0 : 1);
    }

    /** Prints the status line when it differs from the last one printed; returns it. */
    private static String showStatus() {
        String status = SocialSdkBackend.nativeSocialStatus();
        if (!status.equals(lastStatus)) {
            say("status: " + status);
            lastStatus = status;
        }
        return status;
    }

    private static void say(String line) {
        System.out.println("[" + LocalTime.now().format(CLOCK) + "] " + line);
    }
}
