package net.kelvardi.quorvel.jvmtests;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.function.BooleanSupplier;
import net.kelvardi.Quorvel.discord.DiscordSession;
import net.kelvardi.Quorvel.discord.DiscordStatus;
import net.kelvardi.Quorvel.discord.Friend;
import net.kelvardi.Quorvel.discord.InviteOutcome;
import net.kelvardi.Quorvel.discord.Presence;
import net.kelvardi.offlinediscord.OfflineDiscord;
import net.kelvardi.offlinediscord.OfflineDiscordScript;

/**
 * A game's frame loop over the facade and the offline Discord, for a long
 * time, in its own VM: sign-ins (a fresh one every tenth round, a restore of
 * the saved session otherwise), presence updates, the friends list, invites
 * and joins, round after round, with no reset of the offline Discord between
 * them. The process's resident memory must stay flat once warmed up: nothing
 * the module, the facade or the offline Discord keeps may grow with the
 * number of rounds.
 *
 * <p>Run as a program (CTest {@code facade_soak}); it exits 0 when flat, 1
 * otherwise. {@code QUORVEL_FACADE_SOAK_SECONDS} sets how long it runs (30 s
 * by default; the first quarter, at least 5 s, warms up). Under a sanitizer's
 * allocator (a sanitizer runtime in {@code LD_PRELOAD}) resident memory says
 * nothing about the program, so the soak then runs 5 s and checks only that
 * every round reached its states.
 *
 * <p>The VM should run with a fixed, pre-touched heap ({@code -Xms} equal to
 * {@code -Xmx}, {@code -XX:+AlwaysPreTouch}), so that the heap's own growth
 * does not count.
 */
public final class FacadeSoak {
    /** Resident growth allowed after the warm-up: room for the VM's own caches. */
    private static final long FLAT_BYTES = 24L << 20;
    private static final int FRIENDS = 25;
    private static final int PUMP_LIMIT = 64;

    private FacadeSoak() {}

    private static final class Game {
        DiscordStatus status;
        String savedToken;
        InviteOutcome outcome;
        final List<String> joins = new ArrayList<>();
    }

    public static void main(String[] args) throws IOException {
        String preload = System.getenv().getOrDefault("LD_PRELOAD", "");
        boolean sanitized = preload.contains("asan") || preload.contains("tsan") || preload.contains("ubsan");
        long seconds = sanitized ? 5 : Long.parseLong(System.getenv().getOrDefault("QUORVEL_FACADE_SOAK_SECONDS", "30"));
        long warmupNanos = Math.max(5, seconds / 4) * 1_000_000_000L;
        long endNanos = seconds * 1_000_000_000L;

        OfflineDiscordScript discord = OfflineDiscordScript.reset();
        for (int i = 0; i < FRIENDS; i++) discord.addFriend(900_000_000_000L + i, "Pilot \u2726 " + i, i % 7);
        discord.answerInvites(OfflineDiscordScript.InviteAnswer.NATURAL);

        Game game = new Game();
        long start = System.nanoTime();
        long rounds = 0;
        long baseline = -1;
        long peak = 0;
        long nextReport = start;
        while (System.nanoTime() - start < endNanos) {
            round(discord, game, rounds++);
            long now = System.nanoTime();
            if (baseline < 0 && now - start >= warmupNanos) {
                baseline = residentBytes();
                System.out.printf("warmed up after %d rounds: resident %d MiB%n", rounds, baseline >> 20);
            }
            if (baseline >= 0) peak = Math.max(peak, residentBytes());
            if (now >= nextReport) {
                System.out.printf("%5.1f s: %d rounds, resident %d MiB, call record %d kept, %d dropped%n",
                        (now - start) / 1e9, rounds, residentBytes() >> 20, OfflineDiscord.callCount(),
                        OfflineDiscord.callsDropped());
                nextReport = now + 5_000_000_000L;
            }
        }
        long end = residentBytes();
        String leaks = discord.leakReport();
        System.out.printf("%d rounds in %d s; resident after warm-up %d MiB, at the end %d MiB, peak %d MiB%n",
                rounds, seconds, baseline >> 20, end >> 20, peak >> 20);
        if (!leaks.isEmpty()) {
            System.out.println("FAILED: the offline Discord holds what the module did not release:\n" + leaks);
            System.exit(1);
        }
        if (sanitized) {
            System.out.println("under a sanitizer: resident memory not judged");
        } else if (baseline < 0 || peak - baseline > FLAT_BYTES) {
            System.out.printf("FAILED: resident memory grew by %d MiB after the warm-up (allowed %d MiB)%n",
                    (peak - baseline) >> 20, FLAT_BYTES >> 20);
            System.exit(1);
        }
        System.out.println("ok: flat");
    }

    /** One round: a session from sign-in to close, with everything a game does in it. */
    private static void round(OfflineDiscordScript discord, Game game, long round) {
        String saved = round % 10 == 0 ? null : game.savedToken;
        game.status = null; // the first pump reports the new session's line
        try (DiscordSession session = DiscordSession.start(1234, "soak --from-discord", saved)) {
            session.onStatusChanged(s -> game.status = s);
            session.onRefreshToken(t -> game.savedToken = t);
            session.onInviteOutcome(o -> game.outcome = o);
            session.onJoinSecret(game.joins::add);
            pumpUntil(session, () -> game.status != null && game.status.offer() != DiscordStatus.Offer.WAIT);
            if (game.status != DiscordStatus.CONNECTED) {
                check(game.status == DiscordStatus.AUTHORIZATION_REQUIRED, game, round, "a sign-in to offer");
                check(session.authorize(), game, round, "a sign-in started");
                pumpUntil(session, () -> game.status == DiscordStatus.CONNECTED);
            }
            check(game.status == DiscordStatus.CONNECTED, game, round, "connected");

            session.updatePresence(Presence.builder().details("Soak round " + round).state("Turn " + (round % 500))
                    .startMillis(1_700_000_000_000L + round).largeImage("galaxy_map", "Sector " + (round % 9))
                    .party("party-" + (round % 100), 1 + (int) (round % 4), 4, Presence.PartyPrivacy.PUBLIC)
                    .joinSecret("join-" + round).build());
            session.pump();
            List<Friend> friends = session.friends();
            check(friends.size() == FRIENDS, game, round, FRIENDS + " friends, not " + friends.size());

            game.outcome = null;
            check(session.invite(friends.get((int) (round % FRIENDS))), game, round, "an invite handed over");
            pumpUntil(session, () -> game.outcome != null);
            check(game.outcome == InviteOutcome.SENT, game, round, "the invite sent");

            game.joins.clear();
            discord.deliverJoinSecret("galaxy-" + round);
            pumpUntil(session, () -> !game.joins.isEmpty());
            check(game.joins.equals(List.of("galaxy-" + round)), game, round, "the join secret");
            session.clearPresence();
        }
        check(game.savedToken != null, game, round, "a refresh token kept");
    }

    private static void pumpUntil(DiscordSession session, BooleanSupplier done) {
        for (int i = 0; i < PUMP_LIMIT && !done.getAsBoolean(); i++) session.pump();
    }

    private static void check(boolean ok, Game game, long round, String what) {
        if (ok) return;
        System.out.println("FAILED in round " + round + ": expected " + what + "; status " + game.status);
        System.exit(1);
    }

    /** VmRSS of this process. */
    private static long residentBytes() {
        try {
            for (String line : Files.readAllLines(Path.of("/proc/self/status"))) {
                if (line.startsWith("VmRSS:")) return Long.parseLong(line.replaceAll("[^0-9]", "")) * 1024;
            }
        } catch (IOException e) {
            throw new IllegalStateException(e);
        }
        throw new IllegalStateException("no VmRSS in /proc/self/status");
    }
}
