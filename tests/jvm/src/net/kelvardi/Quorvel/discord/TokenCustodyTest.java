package net.kelvardi.Quorvel.discord;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.PrintStream;
import java.io.UncheckedIOException;
import java.math.BigDecimal;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.atomic.AtomicLong;
import java.util.stream.Stream;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * The token custody alone, with a store of the test's own and a clock that
 * moves only when told: what is saved before the listeners hear of it, when
 * a refused token is offered again, what is reported, and what close gives up.
 */
class TokenCustodyTest {
    private static final long MS = 1_000_000L;

    /** A store that refuses while {@link #refusing} is set, and writes down each try with the clock's time. */
    private final class FakeStore implements RefreshTokenStore {
        String saved;
        Throwable refusing; // thrown by save() while set
        Throwable loadFailure;
        final List<String> tries = new ArrayList<>();

        @Override
        public String load() throws IOException {
            if (loadFailure != null) throw TokenCustodyTest.<IOException>sneaky(loadFailure);
            return saved;
        }

        @Override
        public void save(String token) throws IOException {
            tries.add(token + "@" + BigDecimal.valueOf(now.get(), 9).stripTrailingZeros().toPlainString());
            if (refusing != null) throw TokenCustodyTest.<IOException>sneaky(refusing);
            saved = token;
        }
    }

    private final AtomicLong now = new AtomicLong();
    private final FakeStore store = new FakeStore();
    private final Listeners listeners = new Listeners();
    private final TokenCustody custody = new TokenCustody(store, listeners);
    private final List<Throwable> errors = new ArrayList<>();
    private final List<String> heard = new ArrayList<>();
    private final ByteArrayOutputStream stderr = new ByteArrayOutputStream();
    private PrintStream realErr;

    @BeforeEach
    void setUp() {
        realErr = System.err;
        System.setErr(new PrintStream(stderr, true, StandardCharsets.UTF_8));
        custody.clock(now::get);
        listeners.onError(errors::add);
    }

    @AfterEach
    void tearDown() {
        System.setErr(realErr);
    }

    private String lines() {
        return stderr.toString(StandardCharsets.UTF_8);
    }

    @SuppressWarnings("unchecked")
    private static <E extends Throwable> E sneaky(Throwable t) throws E {
        throw (E) t;
    }

    /** Frames of {@code stepMs} until {@code untilMs}, each delivering nothing new. */
    private void framesUntil(long untilMs, long stepMs) {
        while (now.get() < untilMs * MS) {
            now.addAndGet(stepMs * MS);
            assertNull(custody.deliver(null, null));
        }
    }

    @Test
    void aTokenIsSavedBeforeAnyListenerHearsOfItAndEachOnce() {
        listeners.onToken(token -> heard.add(token + (token.equals(store.saved) ? " saved" : " NOT saved")));
        assertNull(custody.deliver("token-1", null));
        assertNull(custody.deliver(null, null));
        assertNull(custody.deliver("token-2", null));
        assertEquals(List.of("token-1 saved", "token-2 saved"), heard);
        assertEquals(List.of("token-1@0", "token-2@0"), store.tries, "saved again without a new token");
        assertEquals(2, custody.delivered(), "the grace of close stops at a new token by this");
        assertEquals("", lines());
    }

    @Test
    void withoutAStoreTheTokensGoToTheListenersAloneAndOnlyWhenThereIsOne() {
        TokenCustody own = new TokenCustody(null, listeners);
        assertFalse(own.takesTokens(), "taken from the module with nobody to keep it");
        assertNull(own.load());
        ListenerHandle handle = listeners.onToken(heard::add);
        assertTrue(own.takesTokens());
        assertNull(own.deliverLast("token-1", null));
        handle.remove();
        assertFalse(own.takesTokens());
        assertEquals(List.of("token-1"), heard);
        assertTrue(custody.takesTokens(), "a store takes every token, listener or not");
        assertEquals("", lines());
    }

    /**
     * A store that keeps refusing is offered the token after pauses of 0.1 s
     * doubling up to 5 s, not in every frame; the failure is reported once,
     * and the lines never hold the token.
     */
    @Test
    void aRefusingStoreIsTriedAfterDoublingPausesAndReportedOnce() {
        store.refusing = new IOException("disk full");
        listeners.onToken(heard::add);
        assertNull(custody.deliver("token-1", null));
        framesUntil(20_000, 10);
        assertEquals(List.of("token-1@0", "token-1@0.1", "token-1@0.3", "token-1@0.7", "token-1@1.5", "token-1@3.1",
                "token-1@6.3", "token-1@11.3", "token-1@16.3"), store.tries);
        assertEquals(List.of("token-1"), heard, "the listeners wait for no save");
        assertEquals(List.of(store.refusing), errors);
        assertEquals("[DiscordSession] the Discord refresh token could not be saved (IOException: disk full);"
                + " keeping it and trying again" + System.lineSeparator(), lines());

        // The store takes it at last: the next refusal is news again, after the shortest pause.
        store.refusing = null;
        framesUntil(21_300, 10);
        assertEquals("token-1", store.saved);
        store.refusing = new IOException("disk full again");
        assertNull(custody.deliver("token-2", null));
        framesUntil(21_500, 10);
        assertEquals(List.of("token-2@21.3", "token-2@21.4"), store.tries.subList(store.tries.size() - 2, store.tries.size()));
        assertEquals(List.of(store.refusing), errors.subList(1, errors.size()));
    }

    @Test
    void aNewerTokenTakesTheRefusedOnesPlaceAndIsTriedAtOnce() {
        store.refusing = new IOException("disk full");
        custody.deliver("token-1", null);
        framesUntil(5_000, 10); // the pause has grown to 3.2 s: the next try would be at 6.3 s
        store.refusing = null;
        custody.deliver("token-2", null);
        assertEquals("token-2", store.saved);
        framesUntil(30_000, 100);
        assertEquals(List.of("token-1@0", "token-1@0.1", "token-1@0.3", "token-1@0.7", "token-1@1.5", "token-1@3.1",
                "token-2@5"), store.tries, "not at once, or a token offered again after its save");
    }

    static Stream<Arguments> refusals() {
        return Stream.of(
                // what save() throws, whether it goes to the error listeners, whether the pump rethrows it
                Arguments.of(new IOException("disk full"), true, false),
                Arguments.of(new IllegalStateException("store closed"), true, false),
                Arguments.of(new OutOfMemoryError("store's buffer"), false, true),
                Arguments.of(new StackOverflowError(), false, true));
    }

    /**
     * An exception of the store is the error listeners' (once); an error of
     * the store is the pump's to rethrow, every time. Either way the token
     * is kept and tried again, and close tries it a last time.
     */
    @ParameterizedTest
    @MethodSource("refusals")
    void whatTheStoreThrowsGoesWhereItBelongsAndTheTokenIsKept(Throwable thrown, boolean reported, boolean rethrown) {
        store.refusing = thrown;
        Throwable failure = custody.deliver("token-1", null);
        assertEquals(rethrown ? thrown : null, failure);
        assertEquals(reported ? List.of(thrown) : List.of(), errors);
        now.set(100 * MS);
        assertEquals(rethrown ? thrown : null, custody.deliver(null, null), "not tried again after the pause");
        assertEquals(reported ? List.of(thrown) : List.of(), errors, "reported twice");
        store.refusing = null;
        assertNull(custody.deliverLast(null, null));
        assertEquals("token-1", store.saved, "close did not try the kept token");
        assertEquals(List.of("token-1@0", "token-1@0.1", "token-1@0.1"), store.tries);
    }

    @Test
    void closeTriesTheRefusedTokenAtOnceAndGivesUpWhatTheStoreStillRefuses() {
        store.refusing = new IOException("disk full");
        custody.deliver("token-1", null);
        now.set(50 * MS); // within the pause
        custody.deliver(null, null);
        assertNull(custody.deliverLast("token-2", null));
        assertEquals(List.of("token-1@0", "token-2@0.05"), store.tries);
        assertTrue(lines().endsWith("[DiscordSession] the last Discord refresh token could not be saved and is lost;"
                + " the next start will ask the player to sign in" + System.lineSeparator()), this::lines);
        // Given up: nothing is tried any more, also not by another close.
        store.refusing = null;
        custody.deliverLast(null, null);
        assertEquals(List.of("token-1@0", "token-2@0.05"), store.tries, "a lost token offered again");
        assertNull(store.saved);
    }

    @Test
    void theLinesNeverHoldTheToken() {
        String token = "secret-token-" + Long.toUnsignedString(new java.security.SecureRandom().nextLong(), 36);
        store.refusing = new IOException("cannot write " + token + " to disk");
        custody.deliver(token, null);
        custody.deliverLast(null, null);
        assertFalse(lines().contains(token), this::lines);
        assertTrue(lines().contains("could not be saved (IOException); keeping it"), this::lines);
        assertEquals("IllegalStateException", TokenCustody.describe(new IllegalStateException(""), null));
        assertEquals("IOException", TokenCustody.describe(new IOException((String) null), "t"));
        assertEquals("IOException: gone", TokenCustody.describe(new IOException("gone"), "t0ken"));
    }

    static Stream<Arguments> loadFailures() {
        return Stream.of(
                Arguments.of(new IOException("unreadable"), "could not be loaded (IOException: unreadable)"),
                Arguments.of(new UncheckedIOException(new IOException("bad")), "could not be loaded (UncheckedIOException: java.io.IOException: bad)"),
                Arguments.of(new IllegalArgumentException(), "could not be loaded (IllegalArgumentException)"));
    }

    /** A store that cannot load starts the session without a token; the error listeners hear why at the first pump. */
    @ParameterizedTest
    @MethodSource("loadFailures")
    void aStoreThatCannotLoadIsAStartWithoutAToken(Exception thrown, String line) {
        store.saved = "token-0";
        store.loadFailure = thrown;
        assertNull(custody.load());
        assertTrue(lines().contains("[DiscordSession] the saved Discord session could not be loaded ("), this::lines);
        assertTrue(lines().contains(line + "; starting without it"), this::lines);
        assertEquals(List.of(), errors, "heard before the first pump");
        assertNull(listeners.deliverErrors(null));
        assertEquals(List.of(thrown), errors);

        store.loadFailure = null;
        assertEquals("token-0", custody.load());
    }
}
