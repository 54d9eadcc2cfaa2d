package net.kelvardi.quorvel.jvmtests;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.util.ArrayList;
import java.util.List;
import net.kelvardi.Quorvel.discord.DiscordStatus;
import net.kelvardi.Quorvel.discord.InviteOutcome;
import net.kelvardi.Quorvel.discord.SocialSdkBackend;
import net.kelvardi.offlinediscord.OfflineDiscordScript;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;

/** A game's own test of its Discord glue, against the offline Discord. */
class ExampleHostTest {
    /** The game's side: what it does once a frame. In a game this is its own class. */
    static final class DiscordGlue {
        final List<String> statusLines = new ArrayList<>();
        final List<String> joinSecrets = new ArrayList<>();
        final StringBuilder log = new StringBuilder();
        String savedToken; // a real game keeps it encrypted on disk
        String inviteOutcome;

        boolean start() {
            return SocialSdkBackend.nativeInit(1234, "mygame --from-discord", savedToken);
        }

        void frame() {
            SocialSdkBackend.nativeRunCallbacks();
            String status = SocialSdkBackend.nativeSocialStatus();
            if (statusLines.isEmpty() || !status.equals(status())) {
                statusLines.add(status);
                log.append("status: ").append(status).append('\n');
            }
            for (String secret; (secret = SocialSdkBackend.nativePollJoinSecret()) != null; ) joinSecrets.add(secret);
            String outcome = SocialSdkBackend.nativePollInviteResult();
            if (outcome != null) inviteOutcome = outcome;
            String token = SocialSdkBackend.nativeTakeRefreshToken();
            if (token != null) {
                savedToken = token;
                log.append("refresh token saved\n");
            }
        }

        String status() {
            return statusLines.get(statusLines.size() - 1);
        }

        /** Runs frames until the status line reads {@code wanted}: at most 100, never forever. */
        void framesUntil(String wanted) {
            frame();
            for (int i = 0; i < 100 && !wanted.equals(status()); i++) frame();
            assertEquals(wanted, status(), () -> "status lines: " + statusLines);
        }
    }

    private OfflineDiscordScript discord;
    private DiscordGlue game;

    @BeforeEach
    void freshDiscord() {
        SocialSdkBackend.nativeShutdown();
        discord = OfflineDiscordScript.reset();
        game = new DiscordGlue();
    }

    @AfterEach
    void nothingLeaked() {
        SocialSdkBackend.nativeShutdown();
        discord.assertNothingLeaked(game.log);
    }

    @Test
    void signInPlayInviteJoinAndRestoreNextTime() {
        discord.addFriend(100, "Ada", 0);
        assertTrue(game.start());
        game.framesUntil(DiscordStatus.AUTHORIZATION_REQUIRED.text());

        assertTrue(SocialSdkBackend.nativeAuthorize()); // the player clicks Connect...
        game.framesUntil(DiscordStatus.CONNECTED.text()); // ...and approves in Discord
        assertNotNull(game.savedToken);

        SocialSdkBackend.nativeUpdatePresence("Exploring", "Turn 42", 0, "galaxy_map", "Sector 7", null, null,
                "party-1", 1, 4, true, "secret-1");
        game.frame();
        assertEquals("Exploring", discord.presence().details());
        assertTrue(discord.presence().joinable());

        assertArrayEquals(new String[] {"100\tAda\t0\thttps://cdn.example/avatars/100"},
                SocialSdkBackend.nativeGetFriends());
        assertTrue(SocialSdkBackend.nativeSendActivityInvite("100"));
        game.frame();
        assertEquals(InviteOutcome.SENT.text(), game.inviteOutcome);

        discord.deliverJoinSecret("galaxy-7"); // a friend's invite, accepted in Discord
        game.frame();
        assertEquals(List.of("galaxy-7"), game.joinSecrets);

        // The next start of the game restores the session without asking the player.
        SocialSdkBackend.nativeShutdown();
        assertTrue(game.start());
        game.framesUntil(DiscordStatus.CONNECTED.text());
        assertEquals(1, discord.signInsOpened());
    }

    @Test
    void refusedSignInKeepsNoSession() {
        discord.playerCancels();
        assertTrue(game.start());
        assertTrue(SocialSdkBackend.nativeAuthorize());
        game.framesUntil(DiscordStatus.AUTHORIZATION_CANCELLED.text());
        assertNull(game.savedToken);
    }

    @Test
    void expiredSessionAsksAgain() {
        game.savedToken = discord.savedSession();
        discord.expireSessions();
        assertTrue(game.start());
        game.framesUntil(DiscordStatus.SESSION_EXPIRED.text());
        assertTrue(SocialSdkBackend.nativeAuthorize());
        game.framesUntil(DiscordStatus.CONNECTED.text());
    }

    @Test
    void droppedConnectionComesBack() {
        game.savedToken = discord.savedSession();
        assertTrue(game.start());
        game.framesUntil(DiscordStatus.CONNECTED.text());
        discord.dropConnection();
        game.framesUntil(DiscordStatus.DISCONNECTED.text());
        discord.restoreConnection();
        game.framesUntil(DiscordStatus.CONNECTED.text());
        assertEquals(List.of(DiscordStatus.DISCONNECTED.text(), DiscordStatus.RECONNECTING.text(),
                DiscordStatus.CONNECTED.text()),
                game.statusLines.subList(game.statusLines.size() - 3, game.statusLines.size()));
    }
}
