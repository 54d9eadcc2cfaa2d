package net.kelvardi.quorvel.jvmtests;

import static net.kelvardi.offlinediscord.OfflineDiscord.AUTH_APPROVE;
import static net.kelvardi.offlinediscord.OfflineDiscord.AUTH_CANCEL;
import static net.kelvardi.offlinediscord.OfflineDiscord.AUTH_EMPTY_CODE;
import static net.kelvardi.offlinediscord.OfflineDiscord.AUTH_HOLD;
import static net.kelvardi.offlinediscord.OfflineDiscord.VERDICT_EMPTY_REFRESH;
import static net.kelvardi.offlinediscord.OfflineDiscord.VERDICT_FAIL;
import static net.kelvardi.offlinediscord.OfflineDiscord.VERDICT_NATURAL;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assertions.fail;

import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Collections;
import java.util.HashSet;
import java.util.List;
import java.util.Map;
import java.util.Random;
import java.util.Set;
import java.util.concurrent.atomic.AtomicLong;
import net.kelvardi.Quorvel.discord.SocialSdkBackend;
import net.kelvardi.quorvel.jvmtests.support.Module;
import net.kelvardi.quorvel.jvmtests.support.ModuleTestBase;
import net.kelvardi.quorvel.jvmtests.support.Race;
import net.kelvardi.quorvel.jvmtests.support.Standin;
import net.kelvardi.quorvel.jvmtests.support.Status;
import org.junit.jupiter.api.Test;

/**
 * Sessions racing each other: several threads call nativeInit (with and
 * without saved tokens, among them ones the host took), nativeShutdown,
 * nativeAuthorize, the pump and nativeTakeRefreshToken at random, while
 * Discord answers sign-ins, exchanges and refreshes at random. Once every
 * answer has run, the state must be one a single session explains:
 *
 * <ul>
 *   <li>with a client installed, the line is one its own session can show
 *       and that nothing still in flight would change, the application id
 *       that a sign-in asks Discord for is that client's, and the sign-in
 *       flag is clear (nothing is awaited any more);
 *   <li>without one, {@code NOT_SIGNED_IN};
 *   <li>no refresh token Discord issued after the last nativeInit is lost:
 *       one of them reached the host, and it restores the session.
 * </ul>
 *
 * <p>Seeds are fixed, so a failure repeats with the same calls (their
 * interleaving still varies). A hang fails with every thread's stack.
 */
public class SessionStressTest extends ModuleTestBase {
    private static final int ROUNDS = 60;
    private static final int WORKERS = 4;
    private static final int CALLS_PER_WORKER = 15;
    /** Each call into Discord's side first waits up to this long, so that steps of racing calls interleave. */
    private static final int CALL_DELAY_MICROS = 300;
    private static final long[] APP_IDS = {5001, 5002, 5003};
    private static final int SETTLE_PUMPS = 400;

    /** Lines that only an answer still on its way would change. */
    private static final Set<String> IN_FLIGHT =
            Set.of(Status.OPENING, Status.EXCHANGING, Status.RESTORING, Status.CONNECTING);
    private static final Set<String> SIGN_IN_FAILURES =
            Set.of(Status.CANCELLED, Status.EXCHANGE_FAILED, Status.TOKEN_UPDATE_FAILED);

    private final Set<String> taken = Collections.synchronizedSet(new HashSet<>());
    private final List<String> takenTwice = Collections.synchronizedList(new ArrayList<>());
    private final List<String> savedPool = Collections.synchronizedList(new ArrayList<>());
    private final Set<String> issuedByTest = Collections.synchronizedSet(new HashSet<>());
    /** Tokens issued before this index may have been discarded by a nativeInit, as documented. */
    private final AtomicLong issuedBeforeLastInit = new AtomicLong();
    /** When the last nativeInit returned (System.nanoTime), and every take with the time it started. */
    private final AtomicLong lastInitReturned = new AtomicLong(Long.MIN_VALUE);
    private final List<Map.Entry<Long, String>> takes = Collections.synchronizedList(new ArrayList<>());

    private void take() {
        long started = System.nanoTime();
        String token = SocialSdkBackend.nativeTakeRefreshToken();
        if (token == null) return;
        takes.add(Map.entry(started, token));
        if (!taken.add(token)) takenTwice.add(token);
        savedPool.add(token);
    }

    private String savedToken(Random random) {
        int pick = random.nextInt(10);
        if (pick < 3) return null;
        if (pick < 7) {
            String fresh = Standin.issueSession();
            issuedByTest.add(fresh);
            return fresh;
        }
        if (pick < 9) {
            synchronized (savedPool) {
                if (!savedPool.isEmpty()) return savedPool.get(random.nextInt(savedPool.size()));
            }
            return null;
        }
        return "not-a-session-" + random.nextInt(1000) + "-".repeat(20);
    }

    private void callOne(Random random) {
        switch (random.nextInt(12)) {
            case 0, 1 -> {
                long id = APP_IDS[random.nextInt(APP_IDS.length)];
                if (!SocialSdkBackend.nativeInit(id, null, savedToken(random))) {
                    throw new AssertionError("nativeInit refused id " + id);
                }
                lastInitReturned.accumulateAndGet(System.nanoTime(), Math::max);
                issuedBeforeLastInit.accumulateAndGet(Standin.issuedTokenCount(), Math::max);
            }
            case 2 -> SocialSdkBackend.nativeShutdown();
            case 3, 4 -> SocialSdkBackend.nativeAuthorize();
            case 5, 6 -> SocialSdkBackend.nativeRunCallbacks();
            case 7 -> take();
            // Calls that hold the client a while, also one already replaced.
            case 8 -> SocialSdkBackend.nativeUpdatePresence("Racing", "round", 1, "map", "The map", null, null,
                    "party", 1, 4, true, "secret");
            case 9 -> SocialSdkBackend.nativeClearPresence();
            case 10 -> SocialSdkBackend.nativeGetFriends();
            default -> Thread.yield();
        }
    }

    /** Discord's side: the next answers, at random. */
    private static void answerAtRandom(Random random) {
        switch (random.nextInt(6)) {
            case 0 -> Standin.scriptAuthorize(
                    new int[] {AUTH_APPROVE, AUTH_APPROVE, AUTH_CANCEL, AUTH_EMPTY_CODE, AUTH_HOLD}[random.nextInt(5)]);
            case 1 -> Standin.releaseHeld(random.nextBoolean() ? AUTH_APPROVE : AUTH_CANCEL);
            case 2 -> Standin.scriptExchange(
                    new int[] {VERDICT_NATURAL, VERDICT_NATURAL, VERDICT_FAIL, VERDICT_EMPTY_REFRESH}[random.nextInt(4)]);
            case 3 -> Standin.scriptRefresh(
                    new int[] {VERDICT_NATURAL, VERDICT_NATURAL, VERDICT_FAIL, VERDICT_EMPTY_REFRESH}[random.nextInt(4)]);
            default -> Thread.yield();
        }
    }

    @Test
    void sessionsRacingEachOtherSettleIntoOneSessionsState() throws InterruptedException {
        // A token an earlier test left waiting is not one of this world's.
        SocialSdkBackend.nativeTakeRefreshToken();
        for (int round = 0; round < ROUNDS; round++) {
            final int r = round;
            try {
                raceAndSettle(round);
                checkOneSessionsState();
                checkNoIssuedTokenLost();
            } catch (AssertionError e) {
                throw new AssertionError("round " + r + ": " + e.getMessage(), e);
            }
        }
        assertEquals(List.of(), takenTwice, "refresh tokens handed out more than once");
    }

    private void raceAndSettle(int round) throws InterruptedException {
        Standin.clearCalls();
        takes.clear();
        issuedBeforeLastInit.set(Standin.issuedTokenCount());
        lastInitReturned.set(System.nanoTime());
        Standin.setCallDelay(CALL_DELAY_MICROS);
        Race race = new Race();
        List<Thread> workers = new ArrayList<>();
        for (int t = 0; t < WORKERS; t++) {
            long seed = 0x5e5510L + 100L * round + t;
            workers.add(race.start("worker-" + t, () -> {
                Random random = new Random(seed);
                for (int i = 0; i < CALLS_PER_WORKER && !race.stopping(); i++) callOne(random);
            }));
        }
        Thread discord = race.start("discord", () -> {
            Random random = new Random(0xd15c0dL + round);
            while (!race.stopping()) answerAtRandom(random);
        });
        race.go();
        race.finish(workers, List.of(discord));

        // Settle: Discord answers everything still asked, naturally.
        Standin.setCallDelay(0);
        Standin.scriptAuthorize(AUTH_APPROVE);
        Standin.scriptExchange(VERDICT_NATURAL);
        Standin.scriptRefresh(VERDICT_NATURAL);
        Standin.releaseHeld(AUTH_APPROVE);
        for (int i = 0; i < SETTLE_PUMPS && (Standin.pendingEvents() > 0 || Standin.heldAuthorizeCount() > 0); i++) {
            SocialSdkBackend.nativeRunCallbacks();
            take();
        }
        assertEquals(0, Standin.pendingEvents(), "answers still pending after settling");
        take();
    }

    private void checkOneSessionsState() {
        String line = Module.status();
        long live = Standin.liveClients();
        assertTrue(live <= 1, live + " clients alive after settling");
        if (live == 0) {
            assertEquals(Status.NOT_SIGNED_IN, line, "no client, yet the line is another session's");
            return;
        }
        long client = Standin.lastClient();
        assertTrue(Standin.clientAlive(client), "the live client is not the newest one");
        String self = "client#" + client;
        boolean restored = madeOn("Discord_Client_RefreshToken", self);
        boolean signedIn = madeOn("Discord_Client_Authorize", self);
        boolean installed = madeOn("Discord_Client_UpdateToken", self);
        String session = "client " + client + " (restore " + restored + ", sign-in " + signedIn + ", install "
                + installed + ")";
        assertFalse(line.equals(Status.NOT_SIGNED_IN), "a client is installed, yet the line reads " + line);
        boolean ready = Standin.clientStatus(client) == 3;
        if (line.equals(Status.CONNECTING)) {
            // A sign-in may start while a restore's connection is still
            // coming up (status 0 until its first report); its own install
            // then asks a client that is already connecting to connect, and
            // nothing reports after it: the last line stays.
            assertTrue(ready, "line " + line + " with nothing in flight, " + session);
        } else if (ready && signedIn && SIGN_IN_FAILURES.contains(line)) {
            // The same road the other way round: a sign-in that started
            // while a restore's connection was coming up, and failed after
            // the client became ready, leaves its failure line; no later
            // report replaces it.
        } else {
            assertFalse(IN_FLIGHT.contains(line), "line " + line + " with nothing in flight, " + session);
            assertEquals(ready, line.equals(Status.CONNECTED), "line " + line + " for status "
                    + Standin.clientStatus(client) + ", " + session);
        }
        Map<String, Boolean> explainedBy = Map.of(
                Status.AUTHORIZATION_REQUIRED, !restored && !signedIn,
                Status.SESSION_EXPIRED, restored,
                Status.CANCELLED, signedIn,
                Status.EXCHANGE_FAILED, signedIn,
                Status.TOKEN_UPDATE_FAILED, installed,
                Status.CONNECTING, installed,
                Status.CONNECTED, installed);
        assertTrue(explainedBy.getOrDefault(line, false), "line " + line + " is not one " + session + " can show");
        // Nothing is awaited any more, so the flag is clear and a sign-in
        // starts, for this client's application id.
        if (ready) Standin.setStatus(client, 0, false);
        Standin.scriptAuthorize(AUTH_HOLD);
        long requests = Standin.authorizeCount();
        assertTrue(SocialSdkBackend.nativeAuthorize(), "the sign-in flag is still set, " + session);
        assertEquals(requests + 1, Standin.authorizeCount());
        assertEquals(Standin.clientApplicationId(client), Standin.authorizeClientId(requests),
                "the sign-in asked Discord for another application id, " + session);
        Standin.releaseHeld(AUTH_CANCEL);
        Standin.scriptAuthorize(AUTH_APPROVE);
    }

    private static boolean madeOn(String function, String client) {
        return Standin.calls(function).stream().anyMatch(c -> c.argText(0).equals(client));
    }

    private void checkNoIssuedTokenLost() {
        List<byte[]> issued = Standin.issuedTokens();
        Set<String> all = new HashSet<>();
        for (byte[] token : issued) all.add(new String(token, StandardCharsets.ISO_8859_1));
        for (String token : taken) assertTrue(all.contains(token), "a token Discord never issued");
        // Refresh tokens Discord issued to the module after the last
        // nativeInit returned: none of them can have been discarded by it.
        List<String> issuedAfter = new ArrayList<>();
        for (int i = (int) issuedBeforeLastInit.get(); i < issued.size(); i++) {
            String token = new String(issued.get(i), StandardCharsets.ISO_8859_1);
            if (Standin.refreshTokenState(token) >= 0 && !issuedByTest.contains(token)) issuedAfter.add(token);
        }
        // What the host took after it: a newer token may replace one not yet
        // taken, so the host may see only some of them, but never none.
        List<String> takenAfter = new ArrayList<>();
        synchronized (takes) {
            for (Map.Entry<Long, String> take : takes) {
                if (take.getKey() - lastInitReturned.get() > 0) takenAfter.add(take.getValue());
            }
        }
        if (issuedAfter.isEmpty()) return;
        assertFalse(takenAfter.isEmpty(), issuedAfter.size()
                + " refresh tokens issued after the last nativeInit, none reached the host");
        for (String token : takenAfter) {
            assertEquals(1, Standin.refreshTokenState(token), "the host got a token Discord no longer accepts");
        }
        // The newest one is the player's way back in, for the application
        // it was issued to (a wrong id fails without retiring it).
        String newest = takenAfter.get(takenAfter.size() - 1);
        List<String> lines = new ArrayList<>();
        for (long id : APP_IDS) {
            SocialSdkBackend.nativeShutdown();
            for (int i = 0; i < Module.PUMP_LIMIT && Standin.pendingEvents() > 0; i++) {
                SocialSdkBackend.nativeRunCallbacks();
            }
            assertTrue(SocialSdkBackend.nativeInit(id, null, newest));
            String line = Module.status();
            for (int i = 0; i < Module.PUMP_LIMIT && IN_FLIGHT.contains(line); i++) {
                SocialSdkBackend.nativeRunCallbacks();
                line = Module.status();
            }
            lines.add(id + ": " + line);
            if (line.equals(Status.CONNECTED)) {
                take();
                return;
            }
        }
        fail("the newest refresh token the host got restores no session: " + lines);
    }
}
