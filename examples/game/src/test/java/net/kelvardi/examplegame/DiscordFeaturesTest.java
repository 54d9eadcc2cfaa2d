package net.kelvardi.examplegame;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.util.List;
import java.util.function.BooleanSupplier;
import net.kelvardi.Quorvel.discord.DiscordStatus;
import net.kelvardi.Quorvel.discord.InviteOutcome;
import net.kelvardi.offlinediscord.OfflineDiscordScript;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;

/** The game's Discord code against the offline Discord (test scope): no Discord, no library path. */
class DiscordFeaturesTest {
    private OfflineDiscordScript discord;
    private DiscordFeatures game;

    @BeforeEach
    void start() {
        discord = OfflineDiscordScript.reset();
        discord.addFriend(100, "Ada", 0);
        game = DiscordFeatures.start(null);
        assertTrue(game.unavailableReason().isEmpty(), () -> game.unavailableReason().get());
    }

    @AfterEach
    void stop() {
        game.close();
        discord.assertNothingLeaked();
    }

    private void framesUntil(BooleanSupplier done, String what) {
        for (int i = 0; i < 200 && !done.getAsBoolean(); i++) game.frame();
        assertTrue(done.getAsBoolean(), what + "; status " + game.status());
    }

    @Test
    void signInShowTheMatchInviteAFriendAndJoin() {
        framesUntil(() -> game.status() == DiscordStatus.AUTHORIZATION_REQUIRED, "asks to connect");
        assertTrue(game.connect()); // the offline Discord's player approves
        framesUntil(() -> game.status() == DiscordStatus.CONNECTED, "connected");
        assertNotNull(game.savedToken());

        game.showMatch("Glacier", 2, 4, "match-7");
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
    void aRefusedSignInLeavesTheGameWithoutASession() {
        discord.playerCancels();
        framesUntil(() -> game.status() == DiscordStatus.AUTHORIZATION_REQUIRED, "asks to connect");
        assertTrue(game.connect());
        framesUntil(() -> game.status() == DiscordStatus.AUTHORIZATION_CANCELLED, "the refusal");
        assertNull(game.savedToken());
        assertEquals(List.of(), game.takeJoins());
    }
}
