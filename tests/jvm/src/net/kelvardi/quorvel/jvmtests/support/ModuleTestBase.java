package net.kelvardi.quorvel.jvmtests.support;

import static org.junit.jupiter.api.Assertions.assertEquals;

import net.kelvardi.Quorvel.discord.SocialSdkBackend;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;

/**
 * Base of the tests that drive the module in the suite's own VM. The module
 * and the stand-in are process-wide, so each test starts from a shut-down
 * module and a reset stand-in, and ends by shutting the module down, checking
 * that the stand-in holds nothing the module failed to release, and resetting
 * it, whatever the test did.
 */
public abstract class ModuleTestBase {
    @BeforeEach
    void startClean() {
        SocialSdkBackend.nativeShutdown();
        Standin.reset();
    }

    @AfterEach
    void endClean() {
        String leaks;
        try {
            SocialSdkBackend.nativeShutdown();
            leaks = Standin.leakReport();
        } finally {
            Standin.reset();
        }
        assertEquals("", leaks, "the stand-in's leak report after nativeShutdown");
        assertEquals(Status.NOT_SIGNED_IN, Module.status());
    }
}
