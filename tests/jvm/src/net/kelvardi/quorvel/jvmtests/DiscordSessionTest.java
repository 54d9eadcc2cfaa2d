package net.kelvardi.quorvel.jvmtests;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertSame;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.EnumSet;
import java.util.List;
import java.util.concurrent.CopyOnWriteArrayList;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;
import java.util.function.BiFunction;
import java.util.function.BooleanSupplier;
import java.util.function.Consumer;
import net.kelvardi.Quorvel.discord.DiscordSession;
import net.kelvardi.Quorvel.discord.DiscordStatus;
import net.kelvardi.Quorvel.discord.Friend;
import net.kelvardi.Quorvel.discord.InviteOutcome;
import net.kelvardi.Quorvel.discord.ListenerHandle;
import net.kelvardi.Quorvel.discord.OnlineStatus;
import net.kelvardi.Quorvel.discord.Presence;
import net.kelvardi.Quorvel.discord.SocialSdkBackend;
import net.kelvardi.offlinediscord.OfflineDiscord;
import net.kelvardi.offlinediscord.OfflineDiscordScript;
import net.kelvardi.quorvel.jvmtests.support.ModuleTestBase;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;

/**
 * The session facade over the offline Discord: every listener, every status
 * line a sign-in can reach, what close() does, and the friends list as typed
 * records. (The presence builder has its own test.)
 */
class DiscordSessionTest extends ModuleTestBase {
    private static final long APP = 1234;
    private static final int PUMP_LIMIT = 64;

    /** What the listeners of one session received, in order. */
    static final class Heard {
        final List<DiscordStatus> statuses = new ArrayList<>();
        final List<String> tokens = new ArrayList<>();
        final List<String> joins = new ArrayList<>();
        final List<InviteOutcome> outcomes = new ArrayList<>();
        final List<String> threads = new ArrayList<>();

        DiscordSession listen(DiscordSession session) {
            session.onStatusChanged(on(statuses));
            session.onRefreshToken(on(tokens));
            session.onJoinSecret(on(joins));
            session.onInviteOutcome(on(outcomes));
            return session;
        }

        private <T> Consumer<T> on(List<T> list) {
            return value -> {
                list.add(value);
                threads.add(Thread.currentThread().getName());
            };
        }

        DiscordStatus last() {
            return statuses.isEmpty() ? null : statuses.get(statuses.size() - 1);
        }
    }

    private OfflineDiscordScript discord;
    private DiscordSession session;
    private final Heard heard = new Heard();

    @BeforeEach
    void script() {
        discord = OfflineDiscordScript.current();
    }

    @AfterEach
    void closeSession() {
        if (session != null) session.close();
    }

    private DiscordSession start(String saved) {
        session = heard.listen(DiscordSession.start(APP, "game --from-discord", saved));
        return session;
    }

    private void pumpUntil(BooleanSupplier done) {
        for (int i = 0; i < PUMP_LIMIT && !done.getAsBoolean(); i++) session.pump();
        assertTrue(done.getAsBoolean(), () -> "not within " + PUMP_LIMIT + " pumps; statuses " + heard.statuses);
    }

    private void pumpUntil(DiscordStatus status) {
        pumpUntil(() -> heard.last() == status);
    }

    @Test
    void firstSignInReportsEveryLineOnThePumpingThreadAndHandsTheTokenOnce() {
        start(null);
        assertTrue(heard.statuses.isEmpty(), "a listener ran before the first pump");
        session.pump();
        assertEquals(List.of(DiscordStatus.AUTHORIZATION_REQUIRED), heard.statuses);
        assertEquals(DiscordStatus.Offer.CONNECT, heard.last().offer());

        assertTrue(session.authorize());
        pumpUntil(DiscordStatus.CONNECTED);
        // "Opening" is seen although the very next callbacks replace it.
        assertEquals(List.of(DiscordStatus.AUTHORIZATION_REQUIRED, DiscordStatus.OPENING_AUTHORIZATION,
                DiscordStatus.EXCHANGING_CODE, DiscordStatus.CONNECTING, DiscordStatus.CONNECTED), heard.statuses);
        assertEquals(1, heard.tokens.size(), "the refresh token, once");
        assertTrue(discord.containsSecret(heard.tokens.get(0)), "not a token Discord issued");
        assertNull(SocialSdkBackend.nativeTakeRefreshToken(), "the module still holds the token");
        for (int i = 0; i < 5; i++) session.pump();
        assertEquals(1, heard.tokens.size(), "a token came twice");
        assertEquals(List.of(Thread.currentThread().getName()), heard.threads.stream().distinct().toList());
        assertFalse(session.authorize(), "a sign-in while connected");
        assertSame(DiscordStatus.CONNECTED, session.status());
    }

    /** One road a session can take, and the lines it shows. */
    record Road(String name, Runnable script, boolean savedSession, boolean signIn, List<DiscordStatus> lines) {}

    @Test
    void everyReachableStatusArrivesAsItsConstant() {
        List<Road> roads = List.of(
                new Road("restore", () -> {}, true, false, List.of(DiscordStatus.RESTORING_SESSION,
                        DiscordStatus.CONNECTING, DiscordStatus.CONNECTED)),
                new Road("expired", discord::expireSessions, true, false, List.of(DiscordStatus.RESTORING_SESSION,
                        DiscordStatus.SESSION_EXPIRED)),
                new Road("cancelled", discord::playerCancels, false, true, List.of(
                        DiscordStatus.AUTHORIZATION_REQUIRED, DiscordStatus.OPENING_AUTHORIZATION,
                        DiscordStatus.AUTHORIZATION_CANCELLED)),
                new Road("exchange failed", () -> OfflineDiscord.scriptExchange(OfflineDiscord.VERDICT_FAIL), false,
                        true, List.of(DiscordStatus.AUTHORIZATION_REQUIRED, DiscordStatus.OPENING_AUTHORIZATION,
                                DiscordStatus.EXCHANGING_CODE, DiscordStatus.TOKEN_EXCHANGE_FAILED)),
                new Road("token refused", () -> OfflineDiscord.scriptUpdateToken(false), true, false, List.of(
                        DiscordStatus.RESTORING_SESSION, DiscordStatus.TOKEN_UPDATE_FAILED)));
        EnumSet<DiscordStatus> seen = EnumSet.noneOf(DiscordStatus.class);
        for (Road road : roads) {
            OfflineDiscordScript.reset();
            discord = OfflineDiscordScript.current();
            String saved = road.savedSession() ? discord.savedSession() : null;
            road.script().run();
            Heard mine = new Heard();
            session = mine.listen(DiscordSession.start(APP, null, saved));
            session.pump();
            if (road.signIn()) assertTrue(session.authorize(), road.name());
            DiscordStatus end = road.lines().get(road.lines().size() - 1);
            for (int i = 0; i < PUMP_LIMIT && mine.last() != end; i++) session.pump();
            assertEquals(road.lines(), mine.statuses, road.name());
            session.close();
            assertEquals(DiscordStatus.NOT_SIGNED_IN, mine.last(), road.name() + ": close reports the end");
            session = null;
            seen.addAll(mine.statuses);
        }

        // The connection's own lines, on a restored session.
        OfflineDiscordScript.reset();
        start(discord.savedSession());
        pumpUntil(DiscordStatus.CONNECTED);
        discord.dropConnection();
        pumpUntil(DiscordStatus.DISCONNECTED);
        assertEquals(DiscordStatus.Offer.CONNECT, heard.last().offer());
        discord.restoreConnection();
        pumpUntil(DiscordStatus.CONNECTED);
        assertEquals(List.of(DiscordStatus.DISCONNECTED, DiscordStatus.RECONNECTING, DiscordStatus.CONNECTED),
                heard.statuses.subList(heard.statuses.size() - 3, heard.statuses.size()));
        seen.addAll(heard.statuses);

        // Only the out-of-memory line cannot be produced from here.
        assertEquals(EnumSet.complementOf(EnumSet.of(DiscordStatus.AUTHORIZATION_COULD_NOT_START)), seen);
    }

    @Test
    void eachTextMapsToItsConstantAndOffersFitTheLine() {
        assertEquals(14, DiscordStatus.values().length);
        for (DiscordStatus s : DiscordStatus.values()) {
            assertSame(s, DiscordStatus.fromText(s.text()).orElseThrow(), s.name());
            boolean connect = s.text().contains("authoriz") && !s.text().startsWith("Opening")
                    && !s.text().startsWith("Exchanging") || s.text().contains("failed") || s.text().contains("click");
            // Lines that ask for a sign-in, or report one that failed, offer Connect.
            assertEquals(connect, s.offer() == DiscordStatus.Offer.CONNECT, s.name());
        }
        assertTrue(DiscordStatus.fromText("Connected to discord").isEmpty(), "texts are exact");
        assertSame(DiscordStatus.NOT_SIGNED_IN, DiscordSession.currentStatus());
    }

    @Test
    void invitesAndJoinsReachTheirListeners() {
        discord.addFriend(100, "Ada", 0);
        discord.addFriend(200, "Bo", 0);
        start(discord.savedSession());
        pumpUntil(DiscordStatus.CONNECTED);
        session.updatePresence(Presence.builder().details("Exploring")
                .party("party-1", 1, 4, Presence.PartyPrivacy.PUBLIC)
                .joinSecret("secret-1").build());
        session.pump();

        List<Friend> friends = session.friends();
        assertTrue(session.invite(friends.get(0)));
        pumpUntil(() -> !heard.outcomes.isEmpty());
        assertEquals(List.of(InviteOutcome.SENT), heard.outcomes);

        discord.answerInvites(OfflineDiscordScript.InviteAnswer.REJECT);
        assertTrue(session.invite("200"));
        pumpUntil(() -> heard.outcomes.size() == 2);
        assertEquals(InviteOutcome.REJECTED, heard.outcomes.get(1));
        assertFalse(session.invite("0"), "id 0");
        assertFalse(session.invite("12a"), "not digits");

        discord.deliverJoinSecret("galaxy-7");
        discord.deliverJoinSecret("galaxy-\uD83D\uDE80");
        pumpUntil(() -> heard.joins.size() == 2);
        assertEquals(List.of("galaxy-7", "galaxy-\uD83D\uDE80"), heard.joins);
    }

    @Test
    void aStatusListenerAddedLateHearsTheCurrentLineAtTheNextPump() {
        start(discord.savedSession());
        pumpUntil(DiscordStatus.CONNECTED);
        int early = heard.statuses.size();
        List<DiscordStatus> panel = new ArrayList<>();
        session.onStatusChanged(panel::add);
        assertEquals(List.of(), panel, "a listener ran outside a pump");
        session.pump();
        assertEquals(List.of(DiscordStatus.CONNECTED), panel, "the panel opened while connected");
        for (int i = 0; i < 5; i++) session.pump();
        assertEquals(List.of(DiscordStatus.CONNECTED), panel, "the same line twice");
        assertEquals(early, heard.statuses.size(), "an earlier listener heard an unchanged line again");

        // Both hear a change once; a new registration of the same listener hears the line it missed.
        discord.dropConnection();
        pumpUntil(DiscordStatus.DISCONNECTED);
        assertEquals(List.of(DiscordStatus.CONNECTED, DiscordStatus.DISCONNECTED), panel);
        List<DiscordStatus> reopened = new ArrayList<>();
        session.onStatusChanged(reopened::add).remove();
        session.onStatusChanged(reopened::add);
        session.pump();
        assertEquals(List.of(DiscordStatus.DISCONNECTED), reopened);
    }

    /**
     * A kind of listener: how to register one, and what makes one event of
     * that kind once connected (null: the one event is the restore's token).
     */
    record Kind(String name, BiFunction<DiscordSession, Consumer<Object>, ListenerHandle> on, Consumer<DiscordSession> event) {}

    @Test
    void eachHandleRemovesItsOwnRegistrationOnlyFromAnyThreadAnyNumberOfTimes() throws InterruptedException {
        Presence joinable = Presence.builder().party("party-1", 1, 4, Presence.PartyPrivacy.PUBLIC)
                .joinSecret("secret-1").build();
        List<Kind> kinds = List.of(
                new Kind("status", (s, l) -> s.onStatusChanged(l::accept), s -> {
                    if (s.status() == DiscordStatus.CONNECTED) discord.dropConnection();
                    else discord.restoreConnection();
                }),
                new Kind("refresh token", (s, l) -> s.onRefreshToken(l::accept), null),
                new Kind("join secret", (s, l) -> s.onJoinSecret(l::accept), s -> discord.deliverJoinSecret("j-1")),
                new Kind("invite outcome", (s, l) -> s.onInviteOutcome(l::accept), s -> {
                    s.updatePresence(joinable);
                    assertTrue(s.invite("100"));
                }));
        for (Kind kind : kinds) {
            OfflineDiscordScript.reset();
            discord = OfflineDiscordScript.current();
            discord.addFriend(100, "Ada", 0);
            session = DiscordSession.start(APP, null, discord.savedSession());
            List<Object> gone = new ArrayList<>();
            List<Object> kept = new ArrayList<>();
            Consumer<Object> twice = kept::add;
            ListenerHandle removed = kind.on().apply(session, gone::add);
            ListenerHandle first = kind.on().apply(session, twice);
            ListenerHandle second = kind.on().apply(session, twice);
            Thread other = new Thread(removed::remove);
            other.start();
            other.join();
            removed.remove();
            first.remove();
            first.remove(); // idempotent: the second registration of the same listener stays

            List<DiscordStatus> lines = new ArrayList<>();
            session.onStatusChanged(lines::add);
            pumpUntil(() -> lines.contains(DiscordStatus.CONNECTED));
            int before = kept.size();
            if (kind.event() != null) {
                kind.event().accept(session);
                pumpUntil(() -> kept.size() > before);
            }
            for (int i = 0; i < 5; i++) session.pump();
            assertEquals(List.of(), gone, kind.name() + ": a removed listener heard");
            assertEquals(kept.stream().distinct().count(), kept.size(), kind.name() + ": one event heard twice");
            assertFalse(kept.isEmpty(), kind.name() + ": the kept registration heard nothing");

            second.remove();
            int now = kept.size();
            if (kind.event() != null) kind.event().accept(session);
            for (int i = 0; i < 8; i++) session.pump();
            assertEquals(now, kept.size(), kind.name() + ": heard after its last handle was removed");
            session.close();
            session = null;
        }
    }

    @Test
    void aListenerRemovingItselfHearsNoLaterPump() {
        start(null);
        List<DiscordStatus> once = new ArrayList<>();
        ListenerHandle[] handle = new ListenerHandle[1];
        handle[0] = session.onStatusChanged(s -> {
            once.add(s);
            handle[0].remove();
        });
        session.pump();
        assertTrue(session.authorize());
        pumpUntil(DiscordStatus.CONNECTED);
        assertEquals(List.of(DiscordStatus.AUTHORIZATION_REQUIRED), once);
    }

    @Test
    void withoutAListenerNothingIsTakenFromTheModule() {
        discord.addFriend(100, "Ada", 0);
        session = DiscordSession.start(APP, null, discord.savedSession());
        for (int i = 0; i < 10; i++) session.pump();
        discord.deliverJoinSecret("waits");
        session.pump();
        // The token and the secret wait for a listener.
        List<String> tokens = new ArrayList<>();
        List<String> joins = new ArrayList<>();
        session.onRefreshToken(tokens::add);
        session.onJoinSecret(joins::add);
        session.pump();
        assertEquals(1, tokens.size());
        assertEquals(List.of("waits"), joins);
    }

    /**
     * A listener registered by a listener inside a pump counts from the
     * pump's next look on: a status listener hears the line at the look
     * after the callbacks, and the polls of the same pump take the secret
     * and the token that waited in the module for a listener.
     */
    @Test
    void listenersRegisteredInsideAPumpAreHeardInThatPump() {
        session = DiscordSession.start(APP, null, discord.savedSession());
        List<DiscordStatus> lines = new ArrayList<>();
        session.onStatusChanged(lines::add);
        pumpUntil(() -> lines.contains(DiscordStatus.CONNECTED));
        for (int i = 0; i < 5; i++) session.pump(); // quiet frames: the line is the one heard
        discord.deliverJoinSecret("waits");
        session.pump();
        int heardBefore = lines.size();
        List<DiscordStatus> late = new ArrayList<>();
        List<String> joins = new ArrayList<>();
        List<String> tokens = new ArrayList<>();
        DiscordSession mine = session;
        session.onStatusChanged(status -> {
            if (!late.isEmpty() || !joins.isEmpty() || !tokens.isEmpty()) return;
            mine.onStatusChanged(late::add);
            mine.onJoinSecret(joins::add);
            mine.onRefreshToken(tokens::add);
        });
        session.pump();
        assertEquals(List.of(DiscordStatus.CONNECTED), late);
        assertEquals(List.of("waits"), joins);
        assertEquals(1, tokens.size(), "the token that waited in the module");
        for (int i = 0; i < 5; i++) session.pump();
        assertEquals(List.of(DiscordStatus.CONNECTED), late, "the same line again");
        assertEquals(heardBefore, lines.size(), "the first listener heard an unchanged line again");
    }

    /**
     * One thread dispatches at a time: a close() and a second pump made
     * while a listener runs inside a pump wait for that pump (the listener
     * may pump again itself), then run one after the other, and the session
     * reports its last line once.
     */
    @Test
    void aPumpInProgressHoldsOffCloseAndOtherPumps() throws Exception {
        session = DiscordSession.start(APP, null, discord.savedSession());
        List<DiscordStatus> lines = new CopyOnWriteArrayList<>();
        session.onStatusChanged(lines::add);
        pumpUntil(() -> lines.contains(DiscordStatus.CONNECTED));
        CountDownLatch inside = new CountDownLatch(1);
        CountDownLatch release = new CountDownLatch(1);
        List<Throwable> failed = new CopyOnWriteArrayList<>();
        DiscordSession mine = session;
        session.onStatusChanged(status -> {
            if (status != DiscordStatus.CONNECTED || inside.getCount() == 0) return;
            mine.pump(); // again, from inside: the same thread holds the pump
            inside.countDown();
            try {
                release.await();
            } catch (InterruptedException e) {
                failed.add(e);
            }
        });
        Thread pumper = new Thread(() -> {
            try {
                mine.pump();
            } catch (Throwable e) {
                failed.add(e);
            }
        });
        pumper.start();
        assertTrue(inside.await(30, TimeUnit.SECONDS), "the listener did not run");
        Thread closer = new Thread(mine::close);
        Thread second = new Thread(mine::pump);
        closer.start();
        second.start();
        closer.join(200);
        second.join(50);
        assertTrue(closer.isAlive(), "close went ahead of a pump in progress");
        assertTrue(second.isAlive(), "a second pump ran beside the first");
        assertFalse(lines.contains(DiscordStatus.NOT_SIGNED_IN), "closed while a listener ran");
        release.countDown();
        for (Thread t : List.of(pumper, closer, second)) {
            t.join(30_000);
            assertFalse(t.isAlive(), t + " still waits");
        }
        assertEquals(List.of(), failed);
        assertEquals(DiscordStatus.NOT_SIGNED_IN, lines.get(lines.size() - 1));
        assertEquals(1, lines.stream().filter(s -> s == DiscordStatus.NOT_SIGNED_IN).count());
        session = null;
    }

    @Test
    void aThrowingListenerStopsNeitherTheOthersNorTheEvents() {
        RuntimeException first = new IllegalStateException("first");
        RuntimeException second = new IllegalArgumentException("second");
        List<DiscordStatus> after = new ArrayList<>();
        List<String> tokens = new ArrayList<>();
        session = DiscordSession.start(APP, null, discord.savedSession());
        session.onStatusChanged(s -> {
            throw first;
        });
        session.onStatusChanged(after::add);
        session.onRefreshToken(t -> {
            throw second;
        });
        session.onRefreshToken(tokens::add);
        List<Throwable> thrown = new ArrayList<>();
        for (int i = 0; i < PUMP_LIMIT && !after.contains(DiscordStatus.CONNECTED); i++) {
            try {
                session.pump();
            } catch (RuntimeException e) {
                thrown.add(e);
                thrown.addAll(Arrays.asList(e.getSuppressed()));
            }
        }
        assertEquals(List.of(DiscordStatus.RESTORING_SESSION, DiscordStatus.CONNECTING, DiscordStatus.CONNECTED), after);
        assertEquals(1, tokens.size(), "the token reached the listener after the one that threw");
        assertTrue(thrown.contains(first), "the status listener's exception was lost");
        assertTrue(thrown.contains(second), "the token listener's exception was lost");
        // close() still shuts down, and then reports the listener's exception.
        assertSame(first, assertThrows(IllegalStateException.class, session::close));
        session = null;
        assertEquals(DiscordStatus.NOT_SIGNED_IN, after.get(after.size() - 1));
    }

    @Test
    void oneSessionAtATimeAndAClosedOneDoesNothing() {
        assertThrows(IllegalArgumentException.class, () -> DiscordSession.start(0, null, (String) null));
        start(discord.savedSession());
        assertThrows(IllegalStateException.class, () -> DiscordSession.start(APP, null, (String) null));
        pumpUntil(DiscordStatus.CONNECTED);
        discord.addFriend(100, "Ada", 0);
        session.close();
        session.close();
        assertEquals(DiscordStatus.NOT_SIGNED_IN, heard.last());
        assertEquals(1, heard.statuses.stream().filter(s -> s == DiscordStatus.NOT_SIGNED_IN).count());
        long pumps = OfflineDiscord.pumpCount();
        session.pump();
        assertEquals(pumps, OfflineDiscord.pumpCount(), "a closed session pumped");
        assertEquals(List.of(), session.friends());
        assertFalse(session.invite("100"));
        assertFalse(session.authorize());
        assertSame(DiscordStatus.NOT_SIGNED_IN, session.status());

        // The next session starts, and the old object cannot reach it.
        DiscordSession old = session;
        start(null);
        session.pump();
        old.updatePresence(Presence.builder().details("stale").build());
        old.pump();
        assertNull(discord.presence(), "a closed session published");
    }

    @Test
    void aListenerMayCloseTheSession() {
        session = DiscordSession.start(APP, null, discord.savedSession());
        List<DiscordStatus> lines = new ArrayList<>();
        DiscordSession mine = session;
        session.onStatusChanged(s -> {
            lines.add(s);
            if (s == DiscordStatus.CONNECTED) mine.close();
        });
        for (int i = 0; i < PUMP_LIMIT && !lines.contains(DiscordStatus.NOT_SIGNED_IN); i++) session.pump();
        assertEquals(List.of(DiscordStatus.RESTORING_SESSION, DiscordStatus.CONNECTING, DiscordStatus.CONNECTED,
                DiscordStatus.NOT_SIGNED_IN), lines);
        assertEquals(DiscordStatus.NOT_SIGNED_IN.text(), SocialSdkBackend.nativeSocialStatus());
    }

    @Test
    void closingWhileRestoringWaitsForTheRotatedToken() {
        String saved = discord.savedSession();
        start(saved);
        // The game quits at once: Discord has the saved token, retires it,
        // and its answer with the new one is on its way.
        assertSame(DiscordStatus.RESTORING_SESSION, session.status());
        session.close();
        assertEquals(1, heard.tokens.size(), "the rotated token was lost at close");
        assertEquals(DiscordStatus.NOT_SIGNED_IN, heard.last());
        session = null;

        // The token close delivered restores the next session; the old one no longer does.
        Heard next = new Heard();
        session = next.listen(DiscordSession.start(APP, null, heard.tokens.get(0)));
        for (int i = 0; i < PUMP_LIMIT && next.last() != DiscordStatus.CONNECTED; i++) session.pump();
        assertEquals(DiscordStatus.CONNECTED, next.last());
        session.close();
        session = null;
        Heard stale = new Heard();
        session = stale.listen(DiscordSession.start(APP, null, saved));
        for (int i = 0; i < PUMP_LIMIT && stale.last() != DiscordStatus.SESSION_EXPIRED; i++) session.pump();
        assertEquals(DiscordStatus.SESSION_EXPIRED, stale.last());
    }

    @Test
    void closingInAnyOtherStateDoesNotWait() {
        start(null);
        session.pump();
        long pumps = OfflineDiscord.pumpCount();
        session.close();
        // At most the module's own last run of the callbacks.
        assertTrue(OfflineDiscord.pumpCount() - pumps <= 1, "close pumped while no restore was under way");
        assertEquals(List.of(), heard.tokens);
    }

    @Test
    void friendsAreTypedRecordsAndTheInvalidEntryIsLeftOut() {
        byte[] invalid = {'B', (byte) 0xC3, '(', 'd'};
        discord.addFriend(100, "Tab\there", 0);
        discord.addFriend(-1, "Max \uD83D\uDE80", 4); // id 2^64-1
        OfflineDiscord.addRelationship(OfflineDiscordScript.FRIEND, 300, true, invalid,
                "https://cdn.example/avatars/300".getBytes(StandardCharsets.UTF_8), 0);
        discord.addFriend(400, "Rene\u0301e", 42);
        discord.addFriend(500, "Line\nbreak\rs", 3);
        start(discord.savedSession());
        assertEquals(List.of(), session.friends(), "friends before the connection");
        pumpUntil(DiscordStatus.CONNECTED);

        List<Friend> friends = session.friends();
        assertEquals(List.of(
                new Friend("100", "Tab here", 0, "https://cdn.example/avatars/100"),
                new Friend("18446744073709551615", "Max \uD83D\uDE80", 4,
                        "https://cdn.example/avatars/18446744073709551615"),
                new Friend("400", "Rene\u0301e", 42, "https://cdn.example/avatars/400"),
                new Friend("500", "Line break s", 3, "https://cdn.example/avatars/500")), friends);
        assertEquals(List.of(OnlineStatus.ONLINE, OnlineStatus.DO_NOT_DISTURB, OnlineStatus.UNKNOWN,
                OnlineStatus.IDLE), friends.stream().map(Friend::status).toList());
        assertEquals(-1L, friends.get(1).idBits());
        assertEquals(42, friends.get(2).statusCode());
        assertThrows(UnsupportedOperationException.class, () -> friends.remove(0));
        assertTrue(Arrays.asList(SocialSdkBackend.nativeGetFriends()).contains("[invalid Unicode]"),
                "the fixture has no invalid entry");
        assertNotNull(session.friends());
    }
}
