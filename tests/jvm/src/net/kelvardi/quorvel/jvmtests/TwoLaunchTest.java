package net.kelvardi.quorvel.jvmtests;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.stream.Stream;
import net.kelvardi.Quorvel.discord.DiscordSession;
import net.kelvardi.Quorvel.discord.DiscordStatus;
import net.kelvardi.offlinediscord.OfflineDiscordScript;
import net.kelvardi.offlinediscord.OfflineDiscordScript.KeptState;
import net.kelvardi.quorvel.jvmtests.support.ChildVm;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/**
 * The player signs in once, quits, and the next launch of the game restores
 * the session without asking: two processes, as a game really runs. Each
 * launch is a fresh VM, so nothing but the directory carries over: the
 * game's saved refresh token, and what the offline Discord remembers
 * ({@code keepStateIn}).
 */
public class TwoLaunchTest {
    private static final long APP = 1234;
    private static final String DIRECTORY = "twolaunch.directory";
    private static final String SAVED_TOKEN = "saved-refresh-token";
    private static final int FRAMES = 64;

    @Test
    void signedInInOneLaunchRestoresInTheNextWithoutAskingThePlayer(@TempDir Path directory) {
        List<String> options = List.of("-D" + DIRECTORY + "=" + directory);
        ChildVm.Result first = ChildVm.run(TwoLaunchTest.class, "firstLaunch", options, Map.of());
        first.assertClean();
        ChildVm.Result second = ChildVm.run(TwoLaunchTest.class, "secondLaunch", options, Map.of());
        second.assertClean();
    }

    /** The first launch, in its own VM: the player approves the sign-in. */
    public static void firstLaunch() throws IOException {
        Path directory = Path.of(System.getProperty(DIRECTORY));
        OfflineDiscordScript discord = OfflineDiscordScript.reset();
        assertEquals(KeptState.NONE, discord.keepStateIn(directory));
        discord.playerApproves();
        List<String> tokens = new ArrayList<>();
        try (DiscordSession session = DiscordSession.start(APP, "game --from-discord", null)) {
            session.onRefreshToken(tokens::add);
            runUntil(session, DiscordStatus.AUTHORIZATION_REQUIRED);
            assertTrue(session.authorize());
            runUntil(session, DiscordStatus.CONNECTED);
        }
        assertEquals(1, discord.signInsOpened());
        assertEquals(1, tokens.size(), "one refresh token to save");
        save(directory, tokens.get(0));
        // What Discord keeps there holds no token anyone could sign in with.
        try (Stream<Path> files = Files.list(directory)) {
            for (Path file : files.filter(f -> !f.endsWith(SAVED_TOKEN)).toList()) {
                assertFalse(discord.containsSecret(Files.readAllBytes(file)), file + " holds a token");
            }
        }
    }

    /** The next launch, in a fresh VM: the saved session restores, the player is not asked. */
    public static void secondLaunch() throws IOException {
        Path directory = Path.of(System.getProperty(DIRECTORY));
        OfflineDiscordScript discord = OfflineDiscordScript.reset();
        assertEquals(KeptState.READ, discord.keepStateIn(directory));
        String saved = Files.readString(directory.resolve(SAVED_TOKEN));
        List<DiscordStatus> lines = new ArrayList<>();
        List<String> tokens = new ArrayList<>();
        try (DiscordSession session = DiscordSession.start(APP, "game --from-discord", saved)) {
            session.onStatusChanged(lines::add).onRefreshToken(tokens::add);
            runUntil(session, DiscordStatus.CONNECTED);
            assertEquals(List.of(DiscordStatus.RESTORING_SESSION, DiscordStatus.CONNECTING, DiscordStatus.CONNECTED),
                    lines);
        }
        assertEquals(0, discord.signInsOpened(), "the player was asked to sign in again");
        assertEquals(1, tokens.size(), "Discord rotates the refresh token at the restore");
        assertNotEquals(saved, tokens.get(0));
        discord.assertNothingLeaked();
    }

    private static void runUntil(DiscordSession session, DiscordStatus wanted) {
        for (int frame = 0; frame < FRAMES && session.status() != wanted; frame++) session.pump();
        assertEquals(wanted, session.status(), "not within " + FRAMES + " frames");
    }

    // The game's own store, reduced to a file in the test's directory (which
    // only its user can enter; a game keeps the token encrypted at rest).
    private static void save(Path directory, String token) throws IOException {
        Files.writeString(directory.resolve(SAVED_TOKEN), token);
    }
}
