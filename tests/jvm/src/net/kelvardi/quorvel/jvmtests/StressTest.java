package net.kelvardi.quorvel.jvmtests;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.HashSet;
import java.util.HexFormat;
import java.util.List;
import java.util.Map;
import java.util.Random;
import java.util.Set;
import net.kelvardi.Quorvel.discord.SocialSdkBackend;
import net.kelvardi.quorvel.jvmtests.support.Module;
import net.kelvardi.quorvel.jvmtests.support.ModuleTestBase;
import net.kelvardi.quorvel.jvmtests.support.Race;
import net.kelvardi.quorvel.jvmtests.support.Standin;
import net.kelvardi.quorvel.jvmtests.support.Status;
import org.junit.jupiter.api.Test;

/**
 * Every native from eight threads at once in the real VM under -Xcheck:jni:
 * six threads call all of them with mixed arguments while Discord's side
 * drops, reconnects and delivers join secrets, one thread pumps, and one
 * alternates nativeInit and nativeShutdown. Each result must be one the
 * module can give; at the end the stand-in must hold nothing unreleased.
 * The run is short (a few thousand calls); a hang fails with every thread's
 * stack rather than stalling the suite.
 */
public class StressTest extends ModuleTestBase {
    private static final int CALLERS = 6;
    private static final int CALLS_PER_CALLER = 600;
    private static final int MAX_INIT_CYCLES = 400;

    private static final Set<String> STATUS_LINES = Status.STATUS_LINES;
    private static final Set<String> INVITE_OUTCOMES = Status.INVITE_OUTCOMES;

    /** Join secrets Discord delivers (hex) and what the game may poll for each. */
    private static final Map<String, String> JOIN_SECRETS = Map.of(
            "7374726573732d61", "stress-a",
            "7374726573732df09f9880", "stress-\uD83D\uDE00",
            "6375740068657265", "cut\u0000here");

    private static final List<String> TEXTS = Arrays.asList(null, "", "\u0000", "\uD83D\uDE00", "\uD83D", "\uDE00",
            "Exploring", "caf\u00e9", "42", "100", "000100", "18446744073709551615", "x".repeat(1 << 16));
    private static final long[] LONGS = {Long.MIN_VALUE, -1, 0, 1, Module.APP_ID, Long.MAX_VALUE};
    private static final int[] INTS = {Integer.MIN_VALUE, -1, 0, 1, 4, Integer.MAX_VALUE};

    private final Set<String> takenTokens = Collections.synchronizedSet(new HashSet<>());
    private final List<String> takenTwice = Collections.synchronizedList(new ArrayList<>());

    private static void scriptFriends() {
        for (int i = 1; i <= 40; i++) {
            byte[] name = HexFormat.of().parseHex(i % 5 == 0 ? "626164ff" : "467269656e6420f09f9880");
            Standin.addRelationship(i % 7 == 0 ? 4 : 1, i == 1 ? 100 : i, true, name,
                    ("https://cdn.example/" + i).getBytes(StandardCharsets.US_ASCII), i % 3);
        }
    }

    private static void check(boolean ok, String what) {
        if (!ok) throw new AssertionError(what);
    }

    private void take() {
        String token = SocialSdkBackend.nativeTakeRefreshToken();
        if (token != null && !takenTokens.add(token)) takenTwice.add(token);
    }

    /** One call of a randomly chosen native, or of Discord's side, with its result checked. */
    private void callOne(Random random) {
        String a = TEXTS.get(random.nextInt(TEXTS.size()));
        String b = TEXTS.get(random.nextInt(TEXTS.size()));
        switch (random.nextInt(17)) {
            case 0 -> {
                long id = LONGS[random.nextInt(LONGS.length)];
                // Sometimes a real saved session, so that restores race too.
                String saved = random.nextBoolean() ? Standin.issueSession() : b;
                boolean created = SocialSdkBackend.nativeInit(id, a, saved);
                check(created == id > 0, "nativeInit gave " + created + " for id " + id);
            }
            case 1 -> SocialSdkBackend.nativeShutdown();
            case 2 -> SocialSdkBackend.nativeRunCallbacks();
            case 3, 4 -> {
                String status = SocialSdkBackend.nativeSocialStatus();
                check(STATUS_LINES.contains(status), "status line " + status);
            }
            case 5 -> SocialSdkBackend.nativeAuthorize();
            case 6 -> take();
            case 7 -> SocialSdkBackend.nativeUpdatePresence(a, b, LONGS[random.nextInt(LONGS.length)], b, a,
                    random.nextBoolean() ? "ship" : a, b, random.nextBoolean() ? "party-1" : a,
                    INTS[random.nextInt(INTS.length)], INTS[random.nextInt(INTS.length)], random.nextBoolean(),
                    random.nextBoolean() ? "secret-1" : b);
            case 8 -> SocialSdkBackend.nativeClearPresence();
            case 9 -> {
                String[] friends = SocialSdkBackend.nativeGetFriends();
                check(friends != null && friends.length <= 2000, "friends array");
                for (String entry : friends) {
                    check(entry.equals("[invalid Unicode]") || entry.split("\t", -1).length == 4, "entry " + entry);
                }
            }
            case 10 -> SocialSdkBackend.nativeSendActivityInvite(a);
            case 11 -> {
                String outcome = SocialSdkBackend.nativePollInviteResult();
                check(outcome == null || INVITE_OUTCOMES.contains(outcome), "invite outcome " + outcome);
            }
            case 12 -> {
                String secret = SocialSdkBackend.nativePollJoinSecret();
                check(secret == null || JOIN_SECRETS.containsValue(secret), "join secret " + secret);
            }
            case 13 -> {
                List<String> hex = new ArrayList<>(JOIN_SECRETS.keySet());
                Standin.deliverJoinSecret(Standin.lastClient(),
                        HexFormat.of().parseHex(hex.get(random.nextInt(hex.size()))));
            }
            case 14 -> Standin.dropConnection(Standin.lastClient(), 1, 0);
            case 15 -> Standin.reconnect(Standin.lastClient());
            default -> SocialSdkBackend.nativeSendActivityInvite(random.nextBoolean() ? "100" : "42");
        }
    }

    @Test
    void eightThreadsOnEveryNativeAtOnce() throws InterruptedException {
        scriptFriends();
        Race race = new Race();
        List<Thread> callers = new ArrayList<>();
        for (int t = 0; t < CALLERS; t++) {
            long seed = 0x5eed0000L + t;
            callers.add(race.start("caller-" + t, () -> {
                Random random = new Random(seed);
                for (int i = 0; i < CALLS_PER_CALLER && !race.stopping(); i++) callOne(random);
            }));
        }
        Thread pumper = race.start("pumper", () -> {
            while (!race.stopping()) {
                SocialSdkBackend.nativeRunCallbacks();
                Thread.yield();
            }
        });
        Thread cycler = race.start("init-shutdown", () -> {
            for (int i = 0; i < MAX_INIT_CYCLES && !race.stopping(); i++) {
                String saved = i % 2 == 0 ? Standin.issueSession() : null;
                check(SocialSdkBackend.nativeInit(Module.APP_ID, "stress --join", saved), "nativeInit refused");
                SocialSdkBackend.nativeAuthorize();
                Thread.yield();
                SocialSdkBackend.nativeShutdown();
                take();
            }
        });

        race.go();
        race.finish(callers, List.of(pumper, cycler));

        // Whatever state the race left, a plain session still works afterwards.
        SocialSdkBackend.nativeShutdown();
        for (int i = 0; i < Module.PUMP_LIMIT; i++) SocialSdkBackend.nativeRunCallbacks();
        Module.connectRestored();
        take();
        SocialSdkBackend.nativeShutdown();
        for (int i = 0; i < Module.PUMP_LIMIT; i++) SocialSdkBackend.nativeRunCallbacks();

        assertEquals(List.of(), takenTwice, "refresh tokens handed out more than once");
        Set<String> issued = new HashSet<>();
        for (byte[] token : Standin.issuedTokens()) issued.add(new String(token, StandardCharsets.ISO_8859_1));
        for (String token : takenTokens) assertTrue(issued.contains(token), "a token Discord never issued");
        assertEquals("", Standin.leakReport());
    }
}
