package net.kelvardi.quorvel.jvmtests;

import static org.junit.jupiter.api.Assertions.assertAll;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.util.List;
import java.util.Map;
import net.kelvardi.Quorvel.discord.DiscordSession;
import net.kelvardi.Quorvel.discord.loader.LoadPlan;
import net.kelvardi.Quorvel.discord.loader.TrustFixtures;
import net.kelvardi.offlinediscord.OfflineDiscordScript;
import net.kelvardi.quorvel.jvmtests.support.ChildVm;
import net.kelvardi.quorvel.jvmtests.support.Module;
import net.kelvardi.quorvel.jvmtests.support.Standin;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.EnumSource;

/**
 * Which SDK library a VM binds, each in a fresh child VM: the offline
 * Discord only by a deliberate act (its first use, or the property a build's
 * test configuration sets), one diagnostic line whenever it is bound, a
 * clear refusal when it comes too late, and no library another user could
 * have written.
 */
public class LoaderChoiceTest {
    private static final String NOTICE = "[DiscordSession] Discord is the offline Discord here";

    @TempDir Path tmp;

    private static Path standin() {
        for (String dir : System.getProperty("java.library.path").split(":")) {
            Path candidate = Path.of(dir, "libdiscord_partner_sdk.so");
            if (!dir.isEmpty() && Files.isRegularFile(candidate)) return candidate;
        }
        throw new IllegalStateException("no stand-in on java.library.path");
    }

    private static long notices(ChildVm.Result child) {
        return child.stderrText().lines().filter(l -> l.startsWith(NOTICE)).count();
    }

    @Test
    void theOfflineDiscordUsedFirstIsTheSdkAndTheVmSaysSoOnce() {
        ChildVm.Result child = ChildVm.run(LoaderChoiceTest.class, "offlineFirst");
        child.assertClean();
        assertEquals(1, notices(child), child::describe);
    }

    /** Runs in the child VM: what docs/offline-discord.md tells every test to do first. */
    public static void offlineFirst() {
        OfflineDiscordScript.reset();
        assertTrue(DiscordSession.available(), DiscordSession.unavailableReason());
        assertTrue(net.kelvardi.Quorvel.discord.SocialSdkBackend.nativeInit(Module.APP_ID, null, null));
        assertNotEquals(0, Standin.lastClient(), "the module did not create its client in the offline Discord");
        net.kelvardi.Quorvel.discord.SocialSdkBackend.nativeShutdown();
    }

    @Test
    void thePropertyChoosesTheOfflineDiscordBeforeAnyOtherUse() {
        ChildVm.Result child = ChildVm.run(LoaderChoiceTest.class, "backendFirstThenOffline",
                List.of("-D" + LoadPlan.OFFLINE_PROPERTY + "=true"), Map.of());
        child.assertClean();
        assertEquals(1, notices(child), child::describe);
    }

    /** Runs in the child VM. */
    public static void backendFirstThenOffline() {
        assertTrue(DiscordSession.available(), DiscordSession.unavailableReason());
        OfflineDiscordScript.reset();
        assertTrue(net.kelvardi.Quorvel.discord.SocialSdkBackend.nativeInit(Module.APP_ID, null, null));
        assertNotEquals(0, Standin.lastClient(), "the module did not create its client in the offline Discord");
        net.kelvardi.Quorvel.discord.SocialSdkBackend.nativeShutdown();
    }

    /** A real SDK (here a copy of the stand-in elsewhere: another file) bound first: the offline Discord refuses. */
    @Test
    void theOfflineDiscordAfterTheModuleBoundAnotherSdkIsRefusedInOneSentence() throws IOException {
        Path sdk = Files.copy(standin(), Files.createDirectories(tmp.resolve("game")).resolve("libdiscord_partner_sdk.so"));
        ChildVm.Result child = ChildVm.run(LoaderChoiceTest.class, "offlineTooLate",
                List.of("-D" + LoadPlan.SDK_PROPERTY + "=" + sdk), Map.of());
        child.assertClean();
        assertAll(() -> assertTrue(child.stdoutText().contains("refused: The offline Discord cannot be used: "
                        + "quorvel-discord is already bound to Discord's SDK library " + sdk.toRealPath()
                        + " in this VM"), child::describe),
                () -> assertEquals(0, notices(child), child::describe));
    }

    @Test
    void theOfflineDiscordAfterTheModuleWasFoundUnavailableIsRefusedInOneSentence() {
        ChildVm.Result child = ChildVm.run(LoaderChoiceTest.class, "offlineTooLate",
                List.of("-D" + LoadPlan.SDK_PROPERTY + "=" + tmp.resolve("none.so")), Map.of());
        child.assertClean();
        assertTrue(child.stdoutText().contains("refused: The offline Discord cannot be used: quorvel-discord was used "
                + "first in this VM and found Discord unavailable (Discord is not available: -Dquorvel.discord.sdk "
                + "names " + tmp.resolve("none.so")), child::describe);
    }

    /** Runs in the child VM. */
    public static void offlineTooLate() {
        DiscordSession.available();
        UnsatisfiedLinkError e = assertThrows(UnsatisfiedLinkError.class, OfflineDiscordScript::reset);
        String sentence = e.getMessage();
        assertTrue(sentence.endsWith(".") && !sentence.contains(". "), "one sentence: " + sentence);
        System.out.println("refused: " + sentence);
    }

    /** Where the named SDK library lies; the last five are places another user could have written. */
    enum Layout {
        PRIVATE_DIRECTORY(false, false),
        STICKY_DIRECTORY_OF_ALL(false, false),
        /** Writable by this VM's primary group: loaded exactly when the account files make it our private group. */
        GROUP_WRITABLE_BY_OUR_GROUP(false, false),
        /** Writable by a group that is not this VM's primary group. */
        GROUP_WRITABLE_DIRECTORY(true, true),
        FILE_OTHERS_MAY_WRITE(true, false),
        LINK_INTO_A_DIRECTORY_OF_ALL(true, false),
        FILE_OF_ANOTHER_USER(true, true),
        DIRECTORY_OF_ANOTHER_USER(true, true);

        final boolean refused;
        final boolean needsRoot;

        Layout(boolean refused, boolean needsRoot) {
            this.refused = refused;
            this.needsRoot = needsRoot;
        }
    }

    @ParameterizedTest
    @EnumSource(Layout.class)
    void loadsNoLibraryAnotherUserCouldHaveWritten(Layout layout) throws IOException {
        assumeTrue(!layout.needsRoot || TrustFixtures.root(), "planting another user's files needs root");
        Path dir = Files.createDirectories(tmp.resolve("sdk"));
        Files.setAttribute(dir, "unix:mode", 0755);
        Path sdk = Files.copy(standin(), dir.resolve("libdiscord_partner_sdk.so"));
        Files.setAttribute(sdk, "unix:mode", 0644);
        Path named = sdk;
        switch (layout) {
            case PRIVATE_DIRECTORY -> {}
            case STICKY_DIRECTORY_OF_ALL -> Files.setAttribute(dir, "unix:mode", 01777);
            case GROUP_WRITABLE_DIRECTORY -> {
                Files.setAttribute(dir, "unix:mode", 0775);
                Files.setAttribute(dir, "unix:gid", TrustFixtures.OTHER_GID);
            }
            case GROUP_WRITABLE_BY_OUR_GROUP -> {
                Files.setAttribute(dir, "unix:mode", 0775);
                Files.setAttribute(dir, "unix:gid", Files.getAttribute(Path.of("/proc/self"), "unix:gid"));
            }
            case FILE_OTHERS_MAY_WRITE -> Files.setAttribute(sdk, "unix:mode", 0646);
            case LINK_INTO_A_DIRECTORY_OF_ALL -> {
                Files.setAttribute(dir, "unix:mode", 0777);
                named = Files.createSymbolicLink(Files.createDirectories(tmp.resolve("game")).resolve(
                        "libdiscord_partner_sdk.so"), sdk);
            }
            case FILE_OF_ANOTHER_USER -> Files.setAttribute(sdk, "unix:uid", 4242);
            case DIRECTORY_OF_ANOTHER_USER -> Files.setAttribute(dir, "unix:uid", 4242, LinkOption.NOFOLLOW_LINKS);
        }
        ChildVm.Result child = ChildVm.run(LoaderChoiceTest.class, "availability",
                List.of("-D" + LoadPlan.SDK_PROPERTY + "=" + named), Map.of());
        child.assertClean();
        String out = child.stdoutText();
        boolean refused = layout == Layout.GROUP_WRITABLE_BY_OUR_GROUP ? !TrustFixtures.ourGroupIsPrivate()
                : layout.refused;
        if (refused) {
            assertAll(() -> assertTrue(out.contains("available false"), child::describe),
                    () -> assertTrue(out.contains("reason Discord is not available: " + sdk + " is not loaded, as "
                            + "another user could have changed it ("), child::describe),
                    () -> assertTrue(layout != Layout.GROUP_WRITABLE_DIRECTORY || out.contains(dir + " may be written "
                            + "by its group (gid " + TrustFixtures.OTHER_GID + "), which is not this user's private "
                            + "group"), child::describe));
        } else {
            assertTrue(out.contains("available true"), child::describe);
        }
    }

    /** Runs in the child VM. */
    public static void availability() {
        System.out.println("available " + DiscordSession.available());
        if (!DiscordSession.available()) System.out.println("reason " + DiscordSession.unavailableReason());
        assertFalse(DiscordSession.available() && DiscordSession.unavailableReason() != null);
    }
}
