package net.kelvardi.quorvel.jvmtests;

import static net.kelvardi.quorvel.jvmtests.support.Module.APP_ID;
import static net.kelvardi.quorvel.jvmtests.support.Module.status;
import static net.kelvardi.quorvel.jvmtests.support.Module.traceUntil;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.HexFormat;
import java.util.List;
import java.util.concurrent.CyclicBarrier;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.stream.Stream;
import net.kelvardi.Quorvel.discord.SocialSdkBackend;
import net.kelvardi.offlinediscord.OfflineDiscord;
import net.kelvardi.quorvel.jvmtests.support.ChildVm;
import net.kelvardi.quorvel.jvmtests.support.Module;
import net.kelvardi.quorvel.jvmtests.support.ModuleTestBase;
import net.kelvardi.quorvel.jvmtests.support.Standin;
import net.kelvardi.quorvel.jvmtests.support.Status;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;
import org.junit.jupiter.params.provider.ValueSource;

/**
 * Signing in end to end in the real VM: the interactive sign-in, the restore
 * of its token in a later module lifetime, the failures the player can recover
 * from, concurrent requests, and the text of saved tokens on its way to the SDK.
 */
public class AuthFlowTest extends ModuleTestBase {
    private static final String OPENING = Status.OPENING;
    private static final String EXCHANGING = Status.EXCHANGING;
    private static final String CANCELLED = Status.CANCELLED;
    private static final String REFRESH = "Discord_Client_RefreshToken";
    private static final HexFormat HEX = HexFormat.of();

    /** The status lines from now through a nativeAuthorize that must start a request, until connected. */
    private static List<String> authorizeUntil(String target) {
        List<String> seen = new ArrayList<>();
        seen.add(status());
        assertTrue(SocialSdkBackend.nativeAuthorize(), "nativeAuthorize started no request");
        List<String> after = traceUntil(target);
        if (!after.get(0).equals(seen.get(0))) seen.add(after.get(0));
        seen.addAll(after.subList(1, after.size()));
        return seen;
    }

    private static boolean issued(String token) {
        byte[] bytes = token.getBytes(StandardCharsets.ISO_8859_1);
        return Standin.issuedTokens().stream().anyMatch(t -> Arrays.equals(t, bytes));
    }

    @Test
    void firstSignInThenRestoreInTheNextLifetimeRotatesTheToken() {
        assertTrue(SocialSdkBackend.nativeInit(APP_ID, null, null));
        assertNull(SocialSdkBackend.nativeTakeRefreshToken(), "a token before any sign-in");
        assertEquals(List.of(Status.AUTHORIZATION_REQUIRED, OPENING, EXCHANGING, Status.CONNECTING, Status.CONNECTED),
                authorizeUntil(Status.CONNECTED));
        assertEquals(1, Standin.authorizeCount());
        String token = SocialSdkBackend.nativeTakeRefreshToken();
        assertNotNull(token, "no refresh token after a sign-in");
        assertTrue(issued(token), "the token handed out is not one Discord issued");
        assertNull(SocialSdkBackend.nativeTakeRefreshToken(), "the token was handed out twice");

        // The next run of the game.
        SocialSdkBackend.nativeShutdown();
        assertNull(SocialSdkBackend.nativeTakeRefreshToken());
        Standin.clearCalls();
        assertTrue(SocialSdkBackend.nativeInit(APP_ID, null, token));
        assertEquals(List.of(Status.RESTORING, Status.CONNECTING, Status.CONNECTED), traceUntil(Status.CONNECTED));
        List<Standin.Call> refreshes = Standin.calls(REFRESH);
        assertEquals(1, refreshes.size());
        assertEquals(token, refreshes.get(0).argText(2));
        assertEquals(1, Standin.authorizeCount(), "a restore must not ask the player again");
        String rotated = SocialSdkBackend.nativeTakeRefreshToken();
        assertNotNull(rotated, "no successor token after a restore");
        assertNotEquals(token, rotated);
        assertTrue(issued(rotated));
        assertNull(SocialSdkBackend.nativeTakeRefreshToken());
    }

    /** A token used up by an earlier restore, and one whose session Discord retired. */
    @ParameterizedTest(name = "{0}")
    @ValueSource(strings = {"rotated away", "session expired"})
    void retiredSavedTokenAsksForSignInWhichThenWorks(String how) {
        String saved = Standin.issueSession();
        Module.connectRestored(saved);
        String successor = SocialSdkBackend.nativeTakeRefreshToken();
        assertNotNull(successor);
        SocialSdkBackend.nativeShutdown();
        String stale = saved;
        if (how.equals("session expired")) {
            Standin.expireSessions();
            stale = successor;
        }
        assertTrue(SocialSdkBackend.nativeInit(APP_ID, null, stale));
        assertEquals(List.of(Status.RESTORING, Status.SESSION_EXPIRED), traceUntil(Status.SESSION_EXPIRED));
        assertEquals(List.of(Status.SESSION_EXPIRED), Module.trace(5), "the line must stay for the player");
        assertNull(SocialSdkBackend.nativeTakeRefreshToken());

        assertEquals(List.of(Status.SESSION_EXPIRED, OPENING, EXCHANGING, Status.CONNECTING, Status.CONNECTED),
                authorizeUntil(Status.CONNECTED));
        String fresh = SocialSdkBackend.nativeTakeRefreshToken();
        assertNotNull(fresh);
        assertNotEquals(stale, fresh);
    }

    @ParameterizedTest(name = "mode {0}")
    @ValueSource(ints = {OfflineDiscord.AUTH_CANCEL, OfflineDiscord.AUTH_EMPTY_CODE})
    void refusedSignInCanBeRetried(int mode) {
        assertTrue(SocialSdkBackend.nativeInit(APP_ID, null, null));
        Standin.scriptAuthorize(mode);
        assertEquals(List.of(Status.AUTHORIZATION_REQUIRED, OPENING, CANCELLED), authorizeUntil(CANCELLED));
        assertEquals(List.of(CANCELLED), Module.trace(5));
        assertEquals(List.of(), Standin.calls("Discord_Client_GetToken"), "a refused sign-in was exchanged");
        assertNull(SocialSdkBackend.nativeTakeRefreshToken());

        Standin.scriptAuthorize(OfflineDiscord.AUTH_APPROVE);
        assertEquals(List.of(CANCELLED, OPENING, EXCHANGING, Status.CONNECTING, Status.CONNECTED),
                authorizeUntil(Status.CONNECTED));
        assertEquals(2, Standin.authorizeCount());
        assertNotNull(SocialSdkBackend.nativeTakeRefreshToken());
    }

    /**
     * Eight threads released together call nativeAuthorize, in many rounds:
     * a check of the flag apart from its setting would let two through now
     * and then, and only a simultaneous start gives that window a chance.
     * Between rounds the held request is cancelled, which clears the flag.
     */
    @Test
    void concurrentAuthorizeFromEightThreadsStartsExactlyOneRequest() throws Exception {
        assertTrue(SocialSdkBackend.nativeInit(APP_ID, null, null));
        // Held: each round's request stays open for as long as the threads race.
        Standin.scriptAuthorize(OfflineDiscord.AUTH_HOLD);
        int threads = 8;
        int rounds = 300;
        CyclicBarrier barrier = new CyclicBarrier(threads + 1);
        AtomicInteger started = new AtomicInteger();
        List<Thread> racers = new ArrayList<>();
        List<Throwable> failures = Collections.synchronizedList(new ArrayList<>());
        for (int t = 0; t < threads; t++) {
            Thread racer = new Thread(() -> {
                try {
                    for (int r = 0; r < rounds; r++) {
                        barrier.await(60, TimeUnit.SECONDS);
                        if (SocialSdkBackend.nativeAuthorize()) started.incrementAndGet();
                        barrier.await(60, TimeUnit.SECONDS);
                    }
                } catch (Throwable e) {
                    failures.add(e);
                }
            }, "authorize-" + t);
            racer.setDaemon(true);
            racer.start();
            racers.add(racer);
        }
        List<String> wrongRounds = new ArrayList<>();
        for (int r = 0; r < rounds; r++) {
            started.set(0);
            long before = Standin.authorizeCount();
            barrier.await(60, TimeUnit.SECONDS);
            barrier.await(60, TimeUnit.SECONDS);
            long requests = Standin.authorizeCount() - before;
            if (started.get() != 1 || requests != 1) {
                wrongRounds.add("round " + r + ": " + started.get() + " true, " + requests + " requests");
            }
            assertEquals(OPENING, status());
            if (r + 1 < rounds) {
                Standin.releaseHeld(OfflineDiscord.AUTH_CANCEL);
                traceUntil(CANCELLED);
            }
        }
        for (Thread racer : racers) {
            racer.join(TimeUnit.SECONDS.toMillis(120));
            assertFalse(racer.isAlive(), () -> racer.getName() + " hangs");
        }
        assertEquals(List.of(), failures);
        assertEquals(List.of(), wrongRounds, "rounds where other than exactly one nativeAuthorize started a request");

        Standin.releaseHeld(OfflineDiscord.AUTH_APPROVE);
        assertEquals(List.of(OPENING, EXCHANGING, Status.CONNECTING, Status.CONNECTED), traceUntil(Status.CONNECTED));
        assertNotNull(SocialSdkBackend.nativeTakeRefreshToken());
    }

    /**
     * Saved tokens are measured and sent in the bytes the SDK gets: UTF-8,
     * a surrogate pair as its four-byte sequence, U+0000 as the zero byte, a
     * lone surrogate as U+FFFD, and an escape U+DC80..U+DCFF as the one byte it
     * stands for, as the module hands out a token's bytes
     * (RefreshTokenBytesTest). These rows sit at
     * the 16 and 4096 byte edges, where counting chars or CESU-8 bytes instead
     * would flip the verdict. None of these is a session the stand-in issued,
     * so a sent one ends as an expired session.
     */
    static Stream<Arguments> savedTokenTexts() {
        String emoji = "\uD83D\uDE00";
        return Stream.of(
                Arguments.of("1024 emoji: 4096 bytes, 6144 as CESU-8", emoji.repeat(1024), "f09f9880".repeat(1024)),
                Arguments.of("1024 emoji and one letter: 4097 bytes", emoji.repeat(1024) + "a", null),
                Arguments.of("seven U+0000 and nine letters: 16 bytes", "\u0000".repeat(7) + "abcdefghi",
                        "00".repeat(7) + "616263646566676869"),
                Arguments.of("seven U+0000 and eight letters: 15 bytes", "\u0000".repeat(7) + "abcdefgh", null),
                Arguments.of("five lone low surrogates and a letter: 16 bytes", "\uDE00".repeat(5) + "a",
                        "efbfbd".repeat(5) + "61"),
                Arguments.of("five lone low surrogates: 15 bytes", "\uDE00".repeat(5), null),
                Arguments.of("mixed: emoji, U+0000, lone low, lone high, letters: 16 bytes",
                        emoji + "\u0000\uDFFF\uD800abcde", "f09f988000efbfbdefbfbd6162636465"),
                Arguments.of("two highs then a low: only the last two pair", "\uD83D\uD83D\uDE00" + "x".repeat(9),
                        "efbfbdf09f9880" + "78".repeat(9)),
                Arguments.of("low-high thrice: the inner high-lows pair, 14 bytes", "\uDE00\uD83D".repeat(3), null),
                Arguments.of("the same and two letters: 16 bytes", "\uDE00\uD83D".repeat(3) + "ab",
                        "efbfbd" + "f09f9880".repeat(2) + "efbfbd" + "6162"),
                Arguments.of("fifteen escapes and a letter: 16 bytes", "\uDC80".repeat(15) + "a", "80".repeat(15) + "61"),
                Arguments.of("fifteen escapes: 15 bytes", "\uDCFF".repeat(15), null));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("savedTokenTexts")
    void savedTokenTextReachesTheSdkInItsSdkBytes(String name, String token, String expectedHexOrDropped) {
        assertTrue(SocialSdkBackend.nativeInit(APP_ID, null, token));
        List<Standin.Call> refreshes = Standin.calls(REFRESH);
        if (expectedHexOrDropped == null) {
            assertEquals(List.of(), refreshes, "a token outside 16..4096 bytes was sent");
            assertEquals(List.of(Status.AUTHORIZATION_REQUIRED), Module.trace(5));
        } else {
            assertEquals(1, refreshes.size(), "the token was not sent");
            assertEquals(expectedHexOrDropped, HEX.formatHex(refreshes.get(0).args().get(2)));
            assertEquals(List.of(Status.RESTORING, Status.SESSION_EXPIRED), traceUntil(Status.SESSION_EXPIRED));
        }
        // The game can still sign in afterwards.
        authorizeUntil(Status.CONNECTED);
    }

    @Test
    void noIssuedSecretReachesStandardErrorOrAStatusLine() {
        ChildVm.Result child = ChildVm.run(AuthFlowTest.class, "signInRestoreAndPrintSecrets");
        child.assertClean();
        // Only the scripted SDK warning: it proves fd 2 was captured, and the
        // module had nothing of its own to say about these sign-ins.
        assertEquals(List.of("sdk warning during sign-in"), child.moduleLines(), child::describe);
        List<String> secrets = prefixed(child, "SECRET ");
        List<String> statuses = prefixed(child, "STATUS ");
        // Access and refresh tokens of the sign-in, the restore, the expired
        // session, and the PKCE verifier.
        assertTrue(secrets.size() >= 7, child::describe);
        assertTrue(statuses.contains(HEX.formatHex(Status.CONNECTED.getBytes(StandardCharsets.UTF_8))),
                child::describe);
        String stderr = HEX.formatHex(child.stderr());
        for (String secret : secrets) {
            assertFalse(containsAtByteBoundary(stderr, secret), () -> "a secret appears on fd 2:\n" + child.describe());
            for (String line : statuses) {
                assertFalse(containsAtByteBoundary(line, secret), "a secret appears in a status line");
            }
        }
    }

    private static List<String> prefixed(ChildVm.Result child, String prefix) {
        return child.stdoutText().lines().filter(l -> l.startsWith(prefix)).map(l -> l.substring(prefix.length()))
                .toList();
    }

    /** Whether hex text holds the hex of a byte string, starting at a whole byte. */
    private static boolean containsAtByteBoundary(String hex, String needle) {
        for (int at = hex.indexOf(needle); at >= 0; at = hex.indexOf(needle, at + 1)) {
            if (at % 2 == 0) return true;
        }
        return false;
    }

    /**
     * Runs in the child VM: an interactive sign-in, the restore of its token,
     * the restore of an expired session, every status line printed as seen,
     * and then every secret Discord issued.
     */
    public static void signInRestoreAndPrintSecrets() {
        List<String> seen = new ArrayList<>();
        assertTrue(SocialSdkBackend.nativeInit(APP_ID, "game --join", null));
        Standin.emitLog(Standin.lastClient(), "sdk warning during sign-in".getBytes(StandardCharsets.UTF_8), 3, false);
        seen.addAll(authorizeUntil(Status.CONNECTED));
        String token = SocialSdkBackend.nativeTakeRefreshToken();
        assertNotNull(token);
        SocialSdkBackend.nativeShutdown();
        seen.add(status());

        assertTrue(SocialSdkBackend.nativeInit(APP_ID, "game --join", token));
        seen.addAll(traceUntil(Status.CONNECTED));
        assertNotNull(SocialSdkBackend.nativeTakeRefreshToken());
        SocialSdkBackend.nativeShutdown();

        String expired = Standin.issueSession();
        Standin.expireSessions();
        assertTrue(SocialSdkBackend.nativeInit(APP_ID, null, expired));
        seen.addAll(traceUntil(Status.SESSION_EXPIRED));
        SocialSdkBackend.nativeShutdown();
        seen.add(status());
        assertEquals("", Standin.leakReport());

        for (String line : seen) System.out.println("STATUS " + HEX.formatHex(line.getBytes(StandardCharsets.UTF_8)));
        for (byte[] t : Standin.issuedTokens()) System.out.println("SECRET " + HEX.formatHex(t));
        for (byte[] v : Standin.issuedVerifiers()) System.out.println("SECRET " + HEX.formatHex(v));
    }
}
