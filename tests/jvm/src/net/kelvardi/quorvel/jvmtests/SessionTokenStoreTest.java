package net.kelvardi.quorvel.jvmtests;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertSame;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.atomic.AtomicLong;
import java.util.function.BooleanSupplier;
import net.kelvardi.Quorvel.discord.DiscordSession;
import net.kelvardi.Quorvel.discord.DiscordStatus;
import net.kelvardi.Quorvel.discord.RefreshTokenStore;
import net.kelvardi.Quorvel.discord.SaveClocks;
import net.kelvardi.offlinediscord.OfflineDiscordScript;
import net.kelvardi.quorvel.jvmtests.support.ModuleTestBase;
import net.kelvardi.quorvel.jvmtests.support.Standin;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/**
 * A session that keeps the refresh token in a {@link RefreshTokenStore}:
 * every token Discord hands over is saved before any listener hears of it,
 * a store that fails keeps nothing from being saved later, and the next
 * start restores from the store.
 */
class SessionTokenStoreTest extends ModuleTestBase {
    private static final long APP = 1234;
    private static final int PUMP_LIMIT = 64;
    /** A frame of a 60 Hz game, in nanoseconds of the simulated clock. */
    private static final long FRAME_NANOS = 16_666_667L;

    /** An in-memory store that refuses to save while told to, and counts. */
    static final class FlakyStore implements RefreshTokenStore {
        final RefreshTokenStore kept = RefreshTokenStore.inMemory();
        int refusals; // saves still to refuse
        int saves;
        int attempts;
        IOException loadFailure;

        @Override
        public String load() throws IOException {
            if (loadFailure != null) throw loadFailure;
            return kept.load();
        }

        @Override
        public void save(String token) throws IOException {
            attempts++;
            if (refusals > 0) {
                refusals--;
                throw new IOException("disk full");
            }
            kept.save(token);
            saves++;
        }

        String token() throws IOException {
            return kept.load();
        }
    }

    private OfflineDiscordScript discord;
    private DiscordSession session;
    private final List<DiscordStatus> lines = new ArrayList<>();
    private final List<Throwable> errors = new ArrayList<>();
    private final ByteArrayOutputStream stderr = new ByteArrayOutputStream();
    private PrintStream realErr;

    @BeforeEach
    void setUp() {
        discord = OfflineDiscordScript.current();
        realErr = System.err;
        System.setErr(new PrintStream(stderr, true, StandardCharsets.UTF_8));
    }

    @AfterEach
    void tearDown() {
        System.setErr(realErr);
        if (session != null) session.close();
    }

    private DiscordSession start(RefreshTokenStore store) {
        lines.clear();
        session = DiscordSession.start(APP, null, store);
        session.onStatusChanged(lines::add);
        session.onError(errors::add);
        return session;
    }

    /** The session's save retries timed by a clock that moves only when told to (see pumpFrames). */
    private final AtomicLong now = new AtomicLong(1_000_000_000L);

    private void simulatedSaveClock() {
        SaveClocks.use(session, now::get);
    }

    /** Pumps {@code frames} frames of a 60 Hz game on the simulated clock. */
    private void pumpFrames(int frames) {
        for (int i = 0; i < frames; i++) {
            now.addAndGet(FRAME_NANOS);
            session.pump();
        }
    }

    private void pumpUntil(BooleanSupplier done) {
        for (int i = 0; i < PUMP_LIMIT && !done.getAsBoolean(); i++) session.pump();
        assertTrue(done.getAsBoolean(), () -> "not within " + PUMP_LIMIT + " pumps; lines " + lines);
    }

    private void restartAndExpectARestore(RefreshTokenStore store) {
        session.close();
        long asked = discord.signInsOpened();
        start(store);
        pumpUntil(() -> lines.contains(DiscordStatus.CONNECTED) || lines.contains(DiscordStatus.SESSION_EXPIRED));
        assertEquals(List.of(DiscordStatus.RESTORING_SESSION, DiscordStatus.CONNECTING, DiscordStatus.CONNECTED), lines);
        assertEquals(asked, discord.signInsOpened(), "the player was asked again");
    }

    @Test
    void everyTokenIsSavedBeforeTheListenersHearOfItAndTheNextStartRestores() throws IOException {
        FlakyStore store = new FlakyStore();
        start(store);
        List<String> heard = new ArrayList<>();
        session.onRefreshToken(token -> {
            try {
                assertEquals(token, store.token(), "a listener heard of a token before it was saved");
            } catch (IOException e) {
                throw new AssertionError(e);
            }
            heard.add(token);
        });
        session.pump();
        assertTrue(session.authorize());
        pumpUntil(() -> lines.contains(DiscordStatus.CONNECTED) && !heard.isEmpty());
        assertEquals(1, store.saves);
        assertEquals(1, Standin.refreshTokenState(store.token()), "the saved token is not one Discord accepts");

        restartAndExpectARestore(store);
        // The restore rotated the token: the store holds the new one.
        pumpUntil(() -> store.saves == 2);
        assertEquals(1, Standin.refreshTokenState(store.token()));
        assertEquals(List.of(), errors);
    }

    @Test
    void aStoreWhoseFirstSavesFailLosesNothingAndReportsOnce() throws IOException {
        FlakyStore store = new FlakyStore();
        store.refusals = 3;
        start(store);
        simulatedSaveClock();
        session.pump();
        assertTrue(session.authorize());
        // Tried again after 0.1, 0.2 and 0.4 s: well within two seconds of frames.
        for (int frames = 0; frames < 120 && store.saves == 0; frames++) pumpFrames(1);
        assertEquals(1, store.saves, "the refused token was not tried again");
        assertEquals(4, store.attempts);
        assertEquals(1, errors.size(), () -> "reported more than once: " + errors);
        assertEquals("disk full", errors.get(0).getMessage());
        String diagnostics = stderr.toString(StandardCharsets.UTF_8);
        assertTrue(diagnostics.contains("[DiscordSession] the Discord refresh token could not be saved"), diagnostics);
        assertFalse(discord.containsSecret(diagnostics), "the diagnostics hold the token");

        restartAndExpectARestore(store);
    }

    @Test
    void aTokenTheStoreRefusedUntilCloseIsSavedByClose() throws IOException {
        FlakyStore store = new FlakyStore();
        store.kept.save(discord.savedSession());
        store.refusals = Integer.MAX_VALUE;
        start(store);
        pumpUntil(() -> lines.contains(DiscordStatus.CONNECTED) && store.attempts > 0);
        assertEquals(0, store.saves);
        store.refusals = 0;
        session.close();
        assertEquals(1, store.saves, "close() did not try the refused token again");
        restartAndExpectARestore(store);
    }

    /**
     * A store that keeps refusing costs a save only now and then: the tries
     * come ever further apart (0.1 s doubling up to 5 s), not in every frame,
     * and close() still tries the token a last time.
     */
    @Test
    void aStoreThatKeepsRefusingIsTriedAfterGrowingPausesAndAgainAtClose() throws IOException {
        FlakyStore store = new FlakyStore();
        store.kept.save(discord.savedSession());
        store.refusals = Integer.MAX_VALUE;
        start(store);
        simulatedSaveClock();
        for (int frames = 0; frames < PUMP_LIMIT * 4 && store.attempts == 0; frames++) pumpFrames(1);
        assertEquals(1, store.attempts, "the restore's rotated token was not offered to the store");
        // One simulated minute of frames: tries after 0.1, 0.3, 0.7, 1.5, 3.1,
        // 6.3 s and then every 5 s, about 17 in all (3,600 without a pause).
        pumpFrames(3600);
        assertTrue(store.attempts >= 12 && store.attempts <= 20,
                () -> store.attempts + " save attempts in 3,600 frames");
        // The pause has reached its longest: the next 4 s of frames bring at most one try.
        int before = store.attempts;
        pumpFrames(240);
        assertTrue(store.attempts - before <= 1, () -> (store.attempts - before) + " attempts in 240 frames");
        assertEquals(0, store.saves);
        assertEquals(1, errors.size(), () -> "reported more than once: " + errors);
        store.refusals = 0;
        session.close();
        assertEquals(1, store.saves, "close() did not try the refused token again");
        restartAndExpectARestore(store);
    }

    @Test
    void closingDuringARestoreWithOnlyAStoreWaitsForTheRotatedToken() throws IOException {
        FlakyStore store = new FlakyStore();
        String saved = discord.savedSession();
        store.kept.save(saved);
        start(store);
        assertSame(DiscordStatus.RESTORING_SESSION, session.status());
        session.close();
        assertEquals(1, store.saves, "the rotated token was lost at close");
        assertEquals(0, Standin.refreshTokenState(saved), "Discord did not retire the saved token");
        restartAndExpectARestore(store);
    }

    @Test
    void aStoreThatCannotLoadStartsWithoutASessionAndTellsTheErrorListener() {
        FlakyStore store = new FlakyStore();
        store.loadFailure = new IOException("unreadable");
        start(store);
        List<Throwable> removed = new ArrayList<>();
        session.onError(removed::add).remove();
        assertEquals(List.of(), errors, "an error listener ran before the first pump");
        session.pump();
        assertEquals(List.of(DiscordStatus.AUTHORIZATION_REQUIRED), lines);
        assertEquals(List.of(store.loadFailure), errors);
        assertEquals(List.of(), removed, "a removed error listener was called");
        assertTrue(stderr.toString(StandardCharsets.UTF_8).contains("could not be loaded (IOException: unreadable)"));
    }

    @Test
    void theEncryptedFileStoreKeepsTheSessionAcrossStarts(@TempDir Path dir) throws IOException {
        List<String> warnings = new ArrayList<>();
        RefreshTokenStore store = RefreshTokenStore.encryptedFile(dir.resolve("discord"), warnings::add);
        start(store);
        // The directory does not exist before the first save: a first launch, no warning.
        assertEquals(List.of(), warnings);
        session.pump();
        assertTrue(session.authorize());
        pumpUntil(() -> lines.contains(DiscordStatus.CONNECTED));
        pumpUntil(() -> {
            try {
                return RefreshTokenStore.encryptedFile(dir.resolve("discord"), warnings::add).load() != null;
            } catch (IOException e) {
                throw new AssertionError(e);
            }
        });
        restartAndExpectARestore(RefreshTokenStore.encryptedFile(dir.resolve("discord"), warnings::add));
        assertEquals(List.of(), warnings);
        assertNotNull(store.load());
    }
}
