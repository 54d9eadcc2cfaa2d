package net.kelvardi.quorvel.startupbench;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import net.kelvardi.Quorvel.discord.DiscordSession;
import net.kelvardi.Quorvel.discord.SocialSdkBackend;

/**
 * One sample of the start-up benchmark, in a VM of its own that
 * {@link StartupBench} starts: from right before the first use of the
 * library to right after the first native call returns (t0 and t1 of
 * {@link System#nanoTime}), bracketed by the loads of {@link WindowStart}
 * and {@link WindowEnd} for the class-load log.
 *
 * <p>Arguments: {@code quorvel} (DiscordSession.available(), then
 * nativeSocialStatus()), {@code floor SDK MODULE} (the two System.load calls
 * of those files), or {@code jna} (see {@link JnaProbe}). Prints
 * {@code window-ns N}; for {@code quorvel} also the files the VM mapped
 * ({@code mapped PATH}), which the floor then loads. Exit status 1 when the
 * library did not load (its reason on standard error).
 *
 * <p>Nothing before t0 uses a lambda, string concatenation or any other
 * part of the JDK that the window might otherwise be the first to load:
 * the window holds what a game's first use costs in a VM that has done
 * nothing else.
 */
public final class Probe {
    private Probe() {}

    public static void main(String[] args) throws IOException {
        long window;
        switch (args.length == 0 ? "" : args[0]) {
            case "quorvel" -> {
                WindowStart.mark();
                long t0 = System.nanoTime();
                boolean available = DiscordSession.available();
                String status = available ? SocialSdkBackend.nativeSocialStatus() : null;
                long t1 = System.nanoTime();
                WindowEnd.mark();
                if (!available || status == null || status.isEmpty()) {
                    System.err.println("startup probe: Discord did not load: " + DiscordSession.unavailableReason());
                    System.exit(1);
                }
                window = t1 - t0;
                for (String line : Files.readAllLines(Path.of("/proc/self/maps"))) {
                    int slash = line.indexOf('/');
                    if (slash > 0 && (line.endsWith("/libquorvel_discord.so") || line.endsWith("/libdiscord_partner_sdk.so"))) {
                        System.out.println("mapped " + line.substring(slash));
                    }
                }
            }
            case "floor" -> {
                String sdk = args[1];
                String module = args[2];
                WindowStart.mark();
                long t0 = System.nanoTime();
                System.load(sdk);
                System.load(module);
                long t1 = System.nanoTime();
                WindowEnd.mark();
                window = t1 - t0;
            }
            case "jna" -> {
                window = JnaProbe.run();
                if (window < 0) {
                    System.err.println("startup probe: JNA's getpid() did not return this process's id");
                    System.exit(1);
                }
            }
            default -> {
                System.err.println("usage: Probe quorvel | floor SDK MODULE | jna");
                System.exit(2);
                return;
            }
        }
        System.out.println("window-ns " + window);
    }
}
