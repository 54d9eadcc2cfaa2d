package net.kelvardi.quorvel.jvmtests;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertSame;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicReference;
import java.util.function.Consumer;
import java.util.stream.Stream;
import net.kelvardi.Quorvel.discord.DiscordSession;
import net.kelvardi.Quorvel.discord.DiscordStatus;
import net.kelvardi.Quorvel.discord.SessionHooks;
import net.kelvardi.offlinediscord.OfflineDiscordScript;
import net.kelvardi.quorvel.jvmtests.support.ModuleTestBase;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * How a session ends: against a start on another thread, and against
 * listeners that throw anything at all, close() finishes and hands over
 * every token before the next session can begin.
 */
class SessionCloseTest extends ModuleTestBase {
    private static final long APP = 1234;
    private static final int PUMP_LIMIT = 64;

    private final List<DiscordSession> opened = new ArrayList<>();

    @AfterEach
    void closeAll() {
        SessionHooks.afterShutdown(null);
        for (DiscordSession s : opened) {
            try {
                s.close();
            } catch (Throwable ignored) {
                // A test's throwing listener; the session is closed all the same.
            }
        }
    }

    private DiscordSession start(String saved) {
        DiscordSession s = DiscordSession.start(APP, null, saved);
        opened.add(s);
        return s;
    }

    @Test
    void aStartRacingCloseWaitsUntilTheOldSessionHandedOverItsLastToken() throws Exception {
        OfflineDiscordScript discord = OfflineDiscordScript.current();
        DiscordSession old = start(discord.savedSession());
        List<DiscordStatus> lines = new ArrayList<>();
        old.onStatusChanged(lines::add);
        for (int i = 0; i < PUMP_LIMIT && !lines.contains(DiscordStatus.CONNECTED); i++) old.pump();
        assertTrue(lines.contains(DiscordStatus.CONNECTED), lines::toString);
        // The rotated token waits in the module: close() hands it over after
        // releasing the client. Another thread's start in just that moment
        // must be refused, or its new client would take the token's place.
        List<String> tokens = new ArrayList<>();
        old.onRefreshToken(tokens::add);
        AtomicReference<Object> inTheWindow = new AtomicReference<>();
        SessionHooks.afterShutdown(() -> {
            Thread other = new Thread(() -> {
                try {
                    inTheWindow.set(start(null));
                } catch (IllegalStateException refused) {
                    inTheWindow.set(refused);
                }
            }, "racing-start");
            other.start();
            try {
                other.join(TimeUnit.SECONDS.toMillis(30));
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
            }
        });
        old.close();
        SessionHooks.afterShutdown(null);
        assertEquals(1, tokens.size(), "the old session's last token was lost to the next start");
        assertEquals(DiscordStatus.NOT_SIGNED_IN, lines.get(lines.size() - 1));
        assertTrue(inTheWindow.get() instanceof IllegalStateException,
                () -> "a session started while the old one was still closing: " + inTheWindow.get());
        // Once close() returned, the next session starts.
        assertNotNull(start(null));
    }

    /** What a listener may throw besides a RuntimeException. */
    static Stream<Throwable> throwables() {
        return Stream.of(new AssertionError("a logging listener's assertion"), new StackOverflowError(),
                new IOException("thrown past the compiler"));
    }

    @SuppressWarnings("unchecked")
    private static <E extends Throwable> void sneakyThrow(Throwable t) throws E {
        throw (E) t;
    }

    private static <T> Consumer<T> throwing(Throwable t) {
        return value -> sneakyThrow(t);
    }

    @ParameterizedTest
    @MethodSource("throwables")
    void anythingAListenerThrowsStopsNeitherTheListenersAfterItNorTheEvents(Throwable thrown) {
        OfflineDiscordScript discord = OfflineDiscordScript.current();
        DiscordSession session = start(discord.savedSession());
        List<DiscordStatus> after = new ArrayList<>();
        List<String> stored = new ArrayList<>();
        session.onStatusChanged(throwing(thrown));
        session.onStatusChanged(after::add);
        session.onRefreshToken(throwing(thrown));
        session.onRefreshToken(stored::add);
        List<Throwable> seen = new ArrayList<>();
        for (int i = 0; i < PUMP_LIMIT && !(after.contains(DiscordStatus.CONNECTED) && !stored.isEmpty()); i++) {
            try {
                session.pump();
            } catch (Throwable t) {
                seen.add(t);
                seen.addAll(Arrays.asList(t.getSuppressed()));
            }
        }
        assertEquals(List.of(DiscordStatus.RESTORING_SESSION, DiscordStatus.CONNECTING, DiscordStatus.CONNECTED), after);
        assertEquals(1, stored.size(), "the storing listener after the throwing one got no token");
        assertTrue(seen.contains(thrown), "the listener's throwable was not rethrown: " + seen);
        // close() finishes, then rethrows what the listener threw at "Not signed in".
        assertSame(thrown, assertThrows(Throwable.class, session::close));
        assertEquals(DiscordStatus.NOT_SIGNED_IN, after.get(after.size() - 1));
    }

    @ParameterizedTest
    @MethodSource("throwables")
    void anythingAListenerThrowsDuringClosesGraceStillClosesTheSession(Throwable thrown) {
        OfflineDiscordScript discord = OfflineDiscordScript.current();
        DiscordSession session = start(discord.savedSession());
        List<String> stored = new ArrayList<>();
        session.onStatusChanged(throwing(thrown));
        session.onRefreshToken(stored::add);
        // Closed at once, during the restore: the grace pumps, and the listener throws there.
        assertSame(thrown, assertThrows(Throwable.class, session::close));
        assertEquals(1, stored.size(), "the rotated token was lost");
        assertSame(DiscordStatus.NOT_SIGNED_IN, session.status());
        assertSame(DiscordStatus.NOT_SIGNED_IN, DiscordSession.currentStatus());
        // Not left open: the next session starts.
        assertNotNull(start(stored.get(0)));
    }
}
