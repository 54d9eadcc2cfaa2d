package net.kelvardi.quorvel.jvmtests;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;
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
import net.kelvardi.Quorvel.discord.RefreshTokenStore;
import net.kelvardi.offlinediscord.OfflineDiscordScript;
import net.kelvardi.offlinediscord.OfflineDiscordScript.KeptState;
import net.kelvardi.quorvel.jvmtests.support.ChildVm;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/**
 * The player signs in once, quits, and the next launch of the game restores
 * the session without asking: two processes, as a game really runs. Each
 * launch is a fresh VM, so nothing but the directory carries over: the
 * game's encrypted refresh token ({@code RefreshTokenStore}), and what the
 * offline Discord remembers ({@code keepStateIn}).
 */
public class TwoLaunchTest {
    private static final long APP = 1234;
    private static final String DIRECTORY = "twolaunch.directory";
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
        RefreshTokenStore store = RefreshTokenStore.encryptedFile(directory.resolve("game"));
        try (DiscordSession session = DiscordSession.start(APP, "game --from-discord", store)) {
            runUntil(session, DiscordStatus.AUTHORIZATION_REQUIRED);
            assertTrue(session.authorize());
            runUntil(session, DiscordStatus.CONNECTED);
        }
        assertEquals(1, discord.signInsOpened());
        assertNotNull(store.load(), "the game stored the refresh token");
        assertNoTokenIn(directory, discord);
    }

    /** The next launch, in a fresh VM: the saved session restores, the player is not asked. */
    public static void secondLaunch() throws IOException {
        Path directory = Path.of(System.getProperty(DIRECTORY));
        OfflineDiscordScript discord = OfflineDiscordScript.reset();
        assertEquals(KeptState.READ, discord.keepStateIn(directory));
        RefreshTokenStore store = RefreshTokenStore.encryptedFile(directory.resolve("game"));
        String saved = store.load();
        List<DiscordStatus> lines = new ArrayList<>();
        try (DiscordSession session = DiscordSession.start(APP, "game --from-discord", store)) {
            session.onStatusChanged(lines::add);
            runUntil(session, DiscordStatus.CONNECTED);
            assertEquals(List.of(DiscordStatus.RESTORING_SESSION, DiscordStatus.CONNECTING, DiscordStatus.CONNECTED),
                    lines);
        }
        assertEquals(0, discord.signInsOpened(), "the player was asked to sign in again");
        assertNotEquals(saved, store.load(), "Discord rotated the token at the restore: the store holds the new one");
        discord.assertNothingLeaked();
        assertNoTokenIn(directory, discord);
    }

    private static void runUntil(DiscordSession session, DiscordStatus wanted) {
        for (int frame = 0; frame < FRAMES && session.status() != wanted; frame++) session.pump();
        assertEquals(wanted, session.status(), "not within " + FRAMES + " frames");
    }

    // Neither the game's store nor what Discord keeps holds a token in the clear.
    private static void assertNoTokenIn(Path directory, OfflineDiscordScript discord) throws IOException {
        try (Stream<Path> files = Files.walk(directory)) {
            for (Path file : files.filter(Files::isRegularFile).toList()) {
                assertFalse(discord.containsSecret(Files.readAllBytes(file)), file + " holds a token");
            }
        }
    }
}
