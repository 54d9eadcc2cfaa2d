package net.kelvardi.examplegame;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.time.Duration;
import java.util.List;
import java.util.function.BooleanSupplier;
import net.kelvardi.Quorvel.discord.DiscordStatus;
import net.kelvardi.Quorvel.discord.InviteOutcome;
import net.kelvardi.Quorvel.discord.RefreshTokenStore;
import net.kelvardi.offlinediscord.OfflineDiscordScript;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;

/** The game's Discord code against the offline Discord (test scope): no Discord, no library path. */
class DiscordFeaturesTest {
    private static final int FPS = 60;

    private OfflineDiscordScript discord;
    private final RefreshTokenStore store = RefreshTokenStore.inMemory();
    private DiscordFeatures game;

    @BeforeEach
    void freshDiscord() {
        discord = OfflineDiscordScript.reset(); // first: it also makes this VM's Discord the offline one
        discord.addFriend(100, "Ada", 0);
    }

    @AfterEach
    void stop() {
        if (game != null) {
            game.close();
            assertEquals(List.of(), game.problems());
        }
        discord.assertNothingLeaked();
    }

    private void startGame() {
        game = DiscordFeatures.start(store);
        assertTrue(game.unavailableReason().isEmpty(), () -> game.unavailableReason().get());
    }

    private void framesUntil(BooleanSupplier done, String what) {
        for (int i = 0; i < 200 && !done.getAsBoolean(); i++) game.frame();
        assertTrue(done.getAsBoolean(), what + "; status " + game.status());
    }

    @Test
    void signInShowTheMatchInviteAFriendAndJoin() throws IOException {
        startGame();
        framesUntil(() -> game.status() == DiscordStatus.AUTHORIZATION_REQUIRED, "asks to connect");
        assertTrue(game.connect()); // the offline Discord's player approves
        framesUntil(() -> game.status() == DiscordStatus.CONNECTED, "connected");
        assertNotNull(store.load(), "the session saved no refresh token");

        game.showMatch("Glacier", 0, 2, 4, "match-7");
        game.frame();
        assertEquals("Playing on Glacier", discord.presence().details());
        assertTrue(discord.presence().joinable());

        assertTrue(game.invite("Ada"));
        framesUntil(() -> !game.inviteOutcomes().isEmpty(), "an invite outcome");
        assertEquals(List.of(InviteOutcome.SENT), game.inviteOutcomes());

        discord.deliverJoinSecret("join:match-9"); // Ada's invite, accepted in Discord
        game.frame();
        assertEquals(List.of("match-9"), game.takeJoins());
    }

    @Test
    void aRefusedSignInLeavesTheGameWithoutASession() throws IOException {
        discord.playerCancels();
        startGame();
        framesUntil(() -> game.status() == DiscordStatus.AUTHORIZATION_REQUIRED, "asks to connect");
        assertTrue(game.connect());
        framesUntil(() -> game.status() == DiscordStatus.AUTHORIZATION_CANCELLED, "the refusal");
        assertNull(store.load());
        assertEquals(List.of(), game.takeJoins());
    }

    /**
     * A minute of the match screen at 60 frames a second, its score new every
     * frame, in no time: the game and the offline Discord on one simulated
     * clock. Discord takes five updates in twenty seconds; the game hands it
     * fifteen in the minute, none refused, and then the newest.
     */
    @Test
    void aMinuteOfFramesStaysWithinDiscordsLimitAndEndsOnTheNewestScore() throws IOException {
        store.save(discord.savedSession()); // signed in on an earlier run
        startGame();
        framesUntil(() -> game.status() == DiscordStatus.CONNECTED, "the session restored");
        discord.limitPresenceUpdates(5, Duration.ofSeconds(20));
        discord.clearCalls();

        long minute = 60 * FPS;
        for (long frame = 0; frame < minute; frame++) {
            discord.clockAt(Duration.ofNanos(frame * 1_000_000_000L / FPS));
            game.showMatch("Glacier", frame, 2, 4, "match-7");
            game.frame();
        }
        assertEquals(15, updatesSent(), "a minute holds three windows of five updates");

        // The score stays; its presence reaches Discord once the limit allows, within twenty seconds.
        String newest = "Score " + (minute - 1);
        for (long frame = minute; frame < minute + 20 * FPS && !newest.equals(discord.presence().state()); frame++) {
            discord.clockAt(Duration.ofNanos(frame * 1_000_000_000L / FPS));
            game.showMatch("Glacier", minute - 1, 2, 4, "match-7");
            game.frame();
        }
        assertEquals(newest, discord.presence().state(), "Discord never got the newest score");
        assertEquals(16, updatesSent());
        assertEquals(0, discord.presenceUpdatesRefused(), "the game flooded Discord");
    }

    private int updatesSent() {
        return discord.calls("Discord_Client_UpdateRichPresence").size();
    }
}
