import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;
import java.util.concurrent.CyclicBarrier;
import java.util.stream.Collectors;
import net.kelvardi.Quorvel.discord.DiscordSession;
import net.kelvardi.Quorvel.discord.DiscordStatus;
import net.kelvardi.Quorvel.discord.SocialSdkBackend;

/**
 * What a game does in one VM started by DistTest, with only the published
 * jars on its class path and no library path; prints "probe: ..." lines that
 * the test reads, and exits 0 when the mode's expectations held.
 *
 *   signin    sign in against the offline Discord (its jar on the class path), used first as a test does
 *   late      the same with the facade used before the offline Discord (-Dquorvel.discord.offline=true)
 *   threads   the offline Discord and the facade first used by two threads at once
 *             (-Dquorvel.discord.offline=true): both finish, then sign in
 *   init      Discord available; a client created (the offline Discord not used: the SDK found or named)
 *   missing   Discord unavailable: the reason, start's exception, a raw native's error (with the reason)
 *             twice, and the game goes on
 *   unsupported  the same on a CPU without natives, where the raw natives' errors are the VM's
 */
public final class DistProbe {
    public static void main(String[] args) throws Exception {
        switch (args[0]) {
            case "signin" -> signIn(true);
            case "late" -> signIn(false);
            case "threads" -> threads();
            case "init" -> init();
            case "missing" -> missing(true);
            case "unsupported" -> missing(false);
            default -> throw new IllegalArgumentException(args[0]);
        }
        System.out.println("probe: sdk mappings " + sdkMappings());
        System.out.println("probe: done");
    }

    private static void signIn(boolean offlineFirst) throws Exception {
        if (!offlineFirst) check(DiscordSession.available(), "unavailable: " + DiscordSession.unavailableReason());
        // Through reflection, so that the "init" mode runs without the offline jar.
        Class<?> script = Class.forName("net.kelvardi.offlinediscord.OfflineDiscordScript");
        script.getMethod("reset").invoke(null);
        check(DiscordSession.available(), "unavailable: " + DiscordSession.unavailableReason());
        try (DiscordSession discord = DiscordSession.start(1234, null, (String) null)) {
            pumpUntil(discord, DiscordStatus.AUTHORIZATION_REQUIRED);
            check(discord.authorize(), "no sign-in started");
            pumpUntil(discord, DiscordStatus.CONNECTED);
            System.out.println("probe: connected");
        }
    }

    private static void threads() throws Exception {
        Class<?> script = Class.forName("net.kelvardi.offlinediscord.OfflineDiscordScript");
        CyclicBarrier start = new CyclicBarrier(2);
        Throwable[] failures = new Throwable[2];
        Thread offline = new Thread(() -> {
            try {
                start.await();
                script.getMethod("reset").invoke(null);
            } catch (Throwable t) {
                failures[0] = t;
            }
        });
        Thread facade = new Thread(() -> {
            try {
                start.await();
                if (!DiscordSession.available()) throw new IllegalStateException(DiscordSession.unavailableReason());
            } catch (Throwable t) {
                failures[1] = t;
            }
        });
        offline.start();
        facade.start();
        // Bounds on a deadlock, not timing conditions.
        offline.join(60_000);
        facade.join(60_000);
        check(!offline.isAlive() && !facade.isAlive(), "the two loaders did not finish (a deadlock?)");
        check(failures[0] == null && failures[1] == null, "a loader failed: " + failures[0] + " / " + failures[1]);
        System.out.println("probe: both loaders done");
        signIn(false);
    }

    private static void init() {
        check(DiscordSession.available(), "unavailable: " + DiscordSession.unavailableReason());
        try (DiscordSession discord = DiscordSession.start(1234, null, (String) null)) {
            pumpUntil(discord, DiscordStatus.AUTHORIZATION_REQUIRED);
            System.out.println("probe: client created");
        }
    }

    /** With reasonInErrors, the raw natives' errors carry the reason (the jar's unavailable natives bound). */
    private static void missing(boolean reasonInErrors) {
        check(!DiscordSession.available(), "available although it should not be");
        String reason = DiscordSession.unavailableReason();
        System.out.println("probe: reason " + reason);
        try {
            DiscordSession.start(1234, null, (String) null);
            check(false, "start did not throw");
        } catch (IllegalStateException e) {
            check(reason.equals(e.getMessage()), "start's message: " + e.getMessage());
        }
        for (int i = 0; i < 2; i++) {
            try {
                SocialSdkBackend.nativeSocialStatus();
                check(false, "a raw native did not throw");
            } catch (UnsatisfiedLinkError e) {
                check(!reasonInErrors || reason.equals(e.getMessage()), "a raw native's message: " + e.getMessage());
                System.out.println("probe: raw native UnsatisfiedLinkError");
            }
        }
        check(DiscordSession.currentStatus() == DiscordStatus.NOT_SIGNED_IN, "currentStatus");
        System.out.println("probe: game goes on");
    }

    private static void pumpUntil(DiscordSession discord, DiscordStatus wanted) {
        for (int i = 0; i < 200 && discord.status() != wanted; i++) {
            discord.pump();
            try {
                Thread.sleep(5);
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
                return;
            }
        }
        check(discord.status() == wanted, "status " + discord.status() + " instead of " + wanted);
    }

    /** The distinct files named like Discord's SDK library (or a game's copy, "discord-sdk-*") mapped into this process. */
    private static String sdkMappings() throws Exception {
        Path maps = Path.of("/proc/self/maps");
        if (!Files.exists(maps)) return "unknown";
        List<String> files = Files.readAllLines(maps).stream().map(l -> l.replaceFirst("^(\\S+\\s+){5}", ""))
                .filter(f -> f.contains("discord_partner_sdk") || f.contains("discord-sdk")).distinct().collect(Collectors.toList());
        return files.size() + " " + files;
    }

    private static void check(boolean ok, String what) {
        if (!ok) {
            System.out.println("probe: FAILED " + what);
            System.exit(1);
        }
    }
}
