package net.kelvardi.examplegame;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;
import java.util.stream.Stream;
import net.kelvardi.Quorvel.discord.DiscordStatus;
import net.kelvardi.Quorvel.discord.RefreshTokenStore;
import net.kelvardi.offlinediscord.OfflineDiscordScript;
import net.kelvardi.offlinediscord.OfflineDiscordScript.KeptState;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/**
 * The player signs in once, quits, and the next launch restores the session
 * without asking: two launches of the game, each a VM of its own, with
 * nothing but a directory between them (the game's encrypted token, and what
 * the offline Discord remembers of its sessions).
 */
class TwoLaunchTest {
    @Test
    void signedInOnceTheNextLaunchRestoresWithoutAsking(@TempDir Path directory) throws Exception {
        assertTrue(NextLaunch.run(TwoLaunchTest.class, "first", directory.toString()).contains("first: connected"));
        assertTrue(NextLaunch.run(TwoLaunchTest.class, "second", directory.toString()).contains("second: restored"));
    }

    /** One launch of the game, in its own VM: {@code first} or {@code second}, then the directory. */
    public static void main(String[] args) throws Exception {
        Path directory = Path.of(args[1]);
        OfflineDiscordScript discord = OfflineDiscordScript.reset();
        RefreshTokenStore store = RefreshTokenStore.encryptedFile(directory.resolve("game"));
        if (args[0].equals("first")) {
            assertEquals(KeptState.NONE, discord.keepStateIn(directory));
            try (DiscordFeatures game = DiscordFeatures.start(store)) {
                framesUntil(game, DiscordStatus.AUTHORIZATION_REQUIRED);
                assertTrue(game.connect()); // the player approves in Discord
                framesUntil(game, DiscordStatus.CONNECTED);
                assertEquals(List.of(), game.problems());
            }
            assertEquals(1, discord.signInsOpened());
            assertNotNull(store.load(), "the game kept no session");
            System.out.println("first: connected");
        } else {
            assertEquals(KeptState.READ, discord.keepStateIn(directory));
            String saved = store.load();
            try (DiscordFeatures game = DiscordFeatures.start(store)) {
                framesUntil(game, DiscordStatus.CONNECTED);
                assertEquals(List.of(), game.problems());
            }
            assertEquals(0, discord.signInsOpened(), "the player was asked to sign in again");
            assertNotEquals(saved, store.load(), "Discord rotated the token at the restore: the store holds the new one");
            System.out.println("second: restored");
        }
        discord.assertNothingLeaked();
        try (Stream<Path> files = Files.walk(directory)) {
            for (Path file : files.filter(Files::isRegularFile).toList()) {
                assertFalse(discord.containsSecret(Files.readAllBytes(file)), file + " holds a token in the clear");
            }
        }
    }

    private static void framesUntil(DiscordFeatures game, DiscordStatus wanted) {
        for (int frame = 0; frame < 64 && game.status() != wanted; frame++) game.frame();
        assertEquals(wanted, game.status(), "not within 64 frames");
    }
}
