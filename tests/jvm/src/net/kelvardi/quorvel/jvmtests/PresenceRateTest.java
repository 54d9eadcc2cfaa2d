package net.kelvardi.quorvel.jvmtests;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.time.Duration;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.atomic.AtomicLong;
import net.kelvardi.Quorvel.discord.DiscordSession;
import net.kelvardi.Quorvel.discord.DiscordStatus;
import net.kelvardi.Quorvel.discord.Presence;
import net.kelvardi.offlinediscord.OfflineDiscordScript;
import net.kelvardi.quorvel.jvmtests.support.ModuleTestBase;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;

/**
 * The presence within Discord's limit, on the offline Discord's simulated
 * clock, which the session's limit follows too (OfflineDiscordScript.clockAt,
 * the public way a game's test has): what reaches the SDK (the offline Discord's call record)
 * when the game changes its presence faster than Discord takes, and after the
 * client connects again or Discord restarts.
 */
class PresenceRateTest extends ModuleTestBase {
    private static final String UPDATE = "Discord_Client_UpdateRichPresence";
    private static final String CLEAR = "Discord_Client_ClearRichPresence";
    private static final int FPS = 60;
    private static final long SECOND = 1_000_000_000L;

    private long now;
    private OfflineDiscordScript discord;
    private DiscordSession session;

    @BeforeEach
    void connect() {
        discord = OfflineDiscordScript.current();
        session = DiscordSession.start(1234, null, discord.savedSession());
        pumpUntilConnected();
        at(0);
        discord.clearCalls();
    }

    @AfterEach
    void close() {
        session.close();
        DiscordSession.presenceRate(5, Duration.ofSeconds(20));
        discord.clockRuns(); // the suite's other tests reset the offline Discord without the script
    }

    private void pumpUntilConnected() {
        for (int i = 0; i < 64 && session.status() != DiscordStatus.CONNECTED; i++) session.pump();
        assertEquals(DiscordStatus.CONNECTED, session.status());
    }

    private int calls(String function) {
        return discord.calls(function).size();
    }

    private static Presence frame(long n) {
        return Presence.builder().details("Frame " + n).state("Turn " + n / FPS).build();
    }

    private String lastUpdateDetails() {
        List<OfflineDiscordScript.Call> set = discord.calls("Discord_Activity_SetDetails");
        return set.isEmpty() ? null : set.get(set.size() - 1).arg(1);
    }

    /** The one call that moves the game's and Discord's time on together. */
    private void at(long time) {
        now = time;
        discord.clockAt(Duration.ofNanos(time));
    }

    /** The offline Discord refuses what the real one would: five updates in twenty seconds. */
    private void discordLimits() {
        discord.limitPresenceUpdates(5, Duration.ofSeconds(20));
        at(now);
    }

    @Test
    void sixtyChangesASecondForAMinuteSendFifteenAndTheLastArrives() {
        discordLimits();
        List<Long> sentAtFrame = new ArrayList<>();
        long frames = 60L * FPS;
        for (long f = 0; f < frames; f++) {
            at(f * SECOND / FPS);
            session.updatePresence(frame(f));
            session.pump();
            while (sentAtFrame.size() < calls(UPDATE)) sentAtFrame.add(f);
        }
        assertTrue(sentAtFrame.size() <= 15, "sent in the minute: " + sentAtFrame.size());
        assertEquals(15, sentAtFrame.size(), "the limit leaves changes unsent: " + sentAtFrame);
        for (int i = 0; i + 5 < sentAtFrame.size(); i++) {
            long span = sentAtFrame.get(i + 5) - sentAtFrame.get(i);
            assertTrue(span >= 20L * FPS, "six updates within " + span + " frames: " + sentAtFrame);
        }
        assertEquals(frame(sentAtFrame.get(14)).details(), lastUpdateDetails(), "not the newest at its turn");

        // The game stops changing: its last presence arrives at the first frame the limit allows, alone.
        long f = frames;
        for (; f < frames + 20L * FPS && calls(UPDATE) == 15; f++) {
            at(f * SECOND / FPS);
            session.pump();
        }
        assertEquals(16, calls(UPDATE), "the last presence never arrived");
        assertEquals(sentAtFrame.get(10) + 20L * FPS, f - 1, "not at the first frame the limit allows");
        assertEquals(frame(frames - 1).details(), discord.presence().details());
        assertEquals(frame(frames - 1).state(), discord.presence().state());
        for (long g = f; g < f + 60L * FPS; g += FPS) {
            at(g * SECOND / FPS);
            session.pump();
        }
        assertEquals(16, calls(UPDATE), "the same presence sent again");
        assertEquals(0, discord.presenceUpdatesRefused(), "Discord refused an update");
    }

    @Test
    void withoutTheLimitDiscordRefusesTheFloodAndKeepsAnOlderPresence() {
        discordLimits();
        DiscordSession.presenceRate(1, Duration.ZERO);
        for (int f = 0; f < 10; f++) {
            session.updatePresence(frame(f));
            session.pump();
        }
        assertEquals(10, calls(UPDATE));
        assertEquals(5, discord.presenceUpdatesRefused());
        assertEquals("Frame 4", discord.presence().details(), "Discord shows what the game no longer shows");
    }

    @Test
    void onlyAChangeIsSentAndAClearOfNothingIsNone() {
        session.clearPresence();
        assertEquals(0, calls(CLEAR), "a clear with nothing shown");
        session.updatePresence(frame(1));
        session.updatePresence(frame(1));
        session.pump();
        session.updatePresence(Presence.builder().details("Frame 1").state("Turn 0").build());
        assertEquals(1, calls(UPDATE), "an equal presence sent again");
        session.clearPresence();
        session.clearPresence();
        session.pump();
        assertEquals(1, calls(CLEAR));
        assertNull(discord.presence());
        session.updatePresence(frame(1));
        assertEquals(2, calls(UPDATE), "the presence after a clear");
    }

    @Test
    void theNewestWaitingChangeWinsAndAClearTakesItsTurn() {
        for (int i = 0; i < 5; i++) session.updatePresence(frame(i));
        assertEquals(5, calls(UPDATE));
        session.updatePresence(frame(5));
        session.updatePresence(frame(6));
        session.clearPresence();
        at(20 * SECOND - 1);
        session.pump();
        assertEquals(5, calls(UPDATE), "sent within the window");
        assertEquals(0, calls(CLEAR), "cleared within the window");
        assertEquals("Frame 4", discord.presence().details());

        at(20 * SECOND);
        session.pump();
        assertEquals(1, calls(CLEAR), "the clear that replaced the waiting presences");
        assertEquals(5, calls(UPDATE), "a replaced presence was sent");
        assertNull(discord.presence());

        // The window has room again: a change goes at once, from the caller.
        session.updatePresence(frame(7));
        assertEquals(6, calls(UPDATE));
        assertEquals("Frame 7", discord.presence().details());

        // A waiting change undone before its turn leaves nothing to send.
        for (int i = 8; i < 11; i++) session.updatePresence(frame(i));
        assertEquals(9, calls(UPDATE), "within five in the window");
        session.updatePresence(frame(11));
        session.updatePresence(frame(10));
        at(60 * SECOND);
        session.pump();
        assertEquals(9, calls(UPDATE), "the presence Discord holds sent again");
    }

    @Test
    void aConnectionBackGetsThePresenceAgainWithinTheLimit() {
        discordLimits();
        session.updatePresence(frame(1));
        assertEquals(1, calls(UPDATE));
        discord.dropConnection();
        for (int i = 0; i < 64 && session.status() != DiscordStatus.DISCONNECTED; i++) session.pump();
        discord.restoreConnection();
        pumpUntilConnected();
        assertEquals(2, calls(UPDATE), "not given again on connecting");
        assertEquals("Frame 1", lastUpdateDetails());

        // With the window full, the presence is given again at the pump that allows it.
        for (int i = 2; i < 5; i++) session.updatePresence(frame(i));
        assertEquals(5, calls(UPDATE));
        discord.dropConnection();
        for (int i = 0; i < 64 && session.status() != DiscordStatus.DISCONNECTED; i++) session.pump();
        discord.restoreConnection();
        pumpUntilConnected();
        assertEquals(5, calls(UPDATE), "beyond the limit");
        at(20 * SECOND);
        session.pump();
        assertEquals(6, calls(UPDATE));
        assertEquals("Frame 4", lastUpdateDetails());

        // Connected again with the presence cleared: nothing to give.
        session.clearPresence();
        at(40 * SECOND);
        session.pump();
        int clears = calls(CLEAR);
        discord.dropConnection();
        for (int i = 0; i < 64 && session.status() != DiscordStatus.DISCONNECTED; i++) session.pump();
        discord.restoreConnection();
        pumpUntilConnected();
        assertEquals(6, calls(UPDATE));
        assertEquals(clears, calls(CLEAR));
        assertEquals(0, discord.presenceUpdatesRefused());
    }

    @Test
    void aRestartedDiscordShowsThePresenceAgain() {
        discordLimits();
        Presence shown = Presence.builder().details("Exploring").party("party-1", 1, 4, Presence.PartyPrivacy.PUBLIC)
                .joinSecret("secret-1").build();
        session.updatePresence(shown);
        for (int i = 1; i < 5; i++) session.updatePresence(frame(i));
        session.updatePresence(shown);
        session.pump();
        assertEquals(5, calls(UPDATE), "the window is full");
        assertEquals("Frame 4", discord.presence().details());

        discord.restartDiscord();
        session.pump();
        assertNull(discord.presence(), "the restarted Discord still shows a presence");
        assertEquals(DiscordStatus.DISCONNECTED, session.status());
        pumpUntilConnected();
        // The session cannot tell a restart from a connection back, so its
        // window still holds the five updates: the presence goes when it allows.
        assertEquals(5, calls(UPDATE));
        assertNull(discord.presence());
        at(20 * SECOND);
        session.pump();
        assertEquals(6, calls(UPDATE));
        assertEquals(0, discord.presenceUpdatesRefused());
        OfflineDiscordScript.Presence held = discord.presence();
        assertEquals("Exploring", held.details());
        assertTrue(held.joinable(), "friends can no longer join");
    }

    @Test
    void theClockIsProcessWideAndChangesCountedOnAnotherAreForgotten() {
        for (int i = 0; i < 6; i++) session.updatePresence(frame(i));
        assertEquals(5, calls(UPDATE), "the window on the offline Discord's clock");

        // A clock of the test's own: what was counted on the other one means nothing on it.
        AtomicLong own = new AtomicLong(7 * SECOND);
        DiscordSession.presenceClock(own::get);
        session.pump();
        assertEquals(6, calls(UPDATE), "changes counted on another clock held the waiting one back");
        for (int i = 6; i < 11; i++) session.updatePresence(frame(i));
        assertEquals(10, calls(UPDATE), "not five in the window on the new clock");
        own.set(27 * SECOND - 1);
        session.pump();
        assertEquals(10, calls(UPDATE));
        own.set(27 * SECOND);
        session.pump();
        assertEquals(11, calls(UPDATE));
        assertEquals("Frame 10", discord.presence().details());

        // null: the VM's steady clock again, which forgets as well.
        for (int i = 11; i < 15; i++) session.updatePresence(frame(i));
        assertEquals(15, calls(UPDATE));
        session.updatePresence(frame(15));
        assertEquals(15, calls(UPDATE), "beyond the limit on the test's clock");
        DiscordSession.presenceClock(null);
        session.pump();
        assertEquals(16, calls(UPDATE));

        // clockAt puts the session back on the offline Discord's clock: one more forgetting.
        for (int i = 16; i < 20; i++) session.updatePresence(frame(i));
        session.updatePresence(frame(20));
        assertEquals(20, calls(UPDATE));
        at(now);
        session.pump();
        assertEquals(21, calls(UPDATE));
        assertEquals("Frame 20", discord.presence().details());
    }

    @Test
    void theRateIsTheGamesToSetForTheOpenSessionAndTheLaterOnes() {
        DiscordSession.presenceRate(1, Duration.ofSeconds(1));
        session.updatePresence(frame(1));
        session.updatePresence(frame(2));
        at(SECOND - 1);
        session.pump();
        assertEquals(1, calls(UPDATE));
        at(SECOND);
        session.pump();
        assertEquals(2, calls(UPDATE));

        DiscordSession.presenceRate(1, Duration.ZERO);
        for (int i = 3; i < 103; i++) session.updatePresence(frame(i));
        assertEquals(102, calls(UPDATE), "no limit");

        assertThrows(IllegalArgumentException.class, () -> DiscordSession.presenceRate(0, Duration.ofSeconds(20)));
        assertThrows(IllegalArgumentException.class, () -> DiscordSession.presenceRate(5, Duration.ofSeconds(-1)));
        assertThrows(IllegalArgumentException.class, () -> DiscordSession.presenceRate(5, Duration.ofDays(365L * 300)));
        assertThrows(NullPointerException.class, () -> DiscordSession.presenceRate(5, null));
    }
}
