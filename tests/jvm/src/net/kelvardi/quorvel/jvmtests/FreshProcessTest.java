package net.kelvardi.quorvel.jvmtests;

import static net.kelvardi.quorvel.jvmtests.support.Module.status;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNull;

import java.util.List;
import net.kelvardi.Quorvel.discord.SocialSdkBackend;
import net.kelvardi.quorvel.jvmtests.support.ChildVm;
import net.kelvardi.quorvel.jvmtests.support.Standin;
import net.kelvardi.quorvel.jvmtests.support.Status;
import org.junit.jupiter.api.Test;

/**
 * The module as the game finds it right after loading it: checked in a child
 * VM, because the suite's own VM has long since run nativeInit in other tests.
 */
public class FreshProcessTest {
    @Test
    void beforeAnyInitTheModuleIsSignedOutHasNothingWaitingAndSaysNothing() {
        ChildVm.Result child = ChildVm.run(FreshProcessTest.class, "beforeAnyInit");
        child.assertClean();
        assertEquals(List.of(), child.moduleLines(), child::describe);
    }

    /** Runs in the child VM. */
    public static void beforeAnyInit() {
        assertEquals(Status.NOT_SIGNED_IN, status());
        assertNull(SocialSdkBackend.nativePollJoinSecret());
        assertNull(SocialSdkBackend.nativePollInviteResult());
        assertNull(SocialSdkBackend.nativeTakeRefreshToken());
        // A game may pump and shut down before it ever signs in.
        SocialSdkBackend.nativeRunCallbacks();
        SocialSdkBackend.nativeShutdown();
        SocialSdkBackend.nativeShutdown();
        assertEquals(Status.NOT_SIGNED_IN, status());
        assertEquals(0, Standin.lastClient(), "a client was created without nativeInit");
        assertEquals("", Standin.leakReport());
    }
}
