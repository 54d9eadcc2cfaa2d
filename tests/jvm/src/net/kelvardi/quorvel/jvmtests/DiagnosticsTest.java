package net.kelvardi.quorvel.jvmtests;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.charset.StandardCharsets;
import java.util.HexFormat;
import java.util.List;
import net.kelvardi.Quorvel.discord.SocialSdkBackend;
import net.kelvardi.quorvel.jvmtests.support.ChildVm;
import net.kelvardi.quorvel.jvmtests.support.Module;
import net.kelvardi.quorvel.jvmtests.support.Standin;
import net.kelvardi.quorvel.jvmtests.support.Status;
import org.junit.jupiter.api.Test;

/**
 * What the module writes to the process's standard error (fd 2), read from a
 * child VM (see ChildVm for why).
 */
public class DiagnosticsTest {
    private static final int INFO = 2;
    private static final int WARNING = 3;
    private static final int ERROR = 4;

    @Test
    void sdkWarningsAndErrorsAreRelayedAsTheyAreAndNothingLess() {
        ChildVm.Result child = ChildVm.run(DiagnosticsTest.class, "relaySdkLogs");
        child.assertClean();
        assertEquals(List.of("sdk warning caf\u00e9", "sdk error"), child.moduleLines(), child::describe);
        // Byte for byte: the message's UTF-8 bytes are written as they came.
        String raw = new String(child.stderr(), StandardCharsets.ISO_8859_1);
        assertTrue(raw.contains("[DiscordSDK] sdk warning caf\u00c3\u00a9\n"), child::describe);
    }

    /** Runs in the child VM. */
    public static void relaySdkLogs() {
        assertTrue(SocialSdkBackend.nativeInit(Module.APP_ID, null, null));
        long client = Standin.lastClient();
        Standin.emitLog(client, "sdk info".getBytes(StandardCharsets.UTF_8), INFO, false);
        // Past the SDK's own filter: the module must drop it itself.
        Standin.emitLog(client, "sdk info unfiltered".getBytes(StandardCharsets.UTF_8), INFO, true);
        Standin.emitLog(client, "sdk warning caf\u00e9".getBytes(StandardCharsets.UTF_8), WARNING, false);
        Standin.emitLog(client, "sdk error".getBytes(StandardCharsets.UTF_8), ERROR, false);
        Module.trace(3);
        SocialSdkBackend.nativeShutdown();
        assertEquals("", Standin.leakReport());
    }

    @Test
    void noTokenEverReachesStandardError() {
        ChildVm.Result child = ChildVm.run(DiagnosticsTest.class, "restoreAndPrintTokens");
        child.assertClean();
        List<String> tokens = child.stdoutText().lines()
                .filter(l -> l.startsWith("TOKEN "))
                .map(l -> l.substring("TOKEN ".length()))
                .toList();
        assertFalse(tokens.isEmpty(), child::describe);
        String stderr = HexFormat.of().formatHex(child.stderr());
        for (String token : tokens) {
            // Hex on both sides, compared at byte boundaries only.
            int at = stderr.indexOf(token);
            while (at >= 0 && at % 2 != 0) at = stderr.indexOf(token, at + 1);
            assertEquals(-1, at, () -> "a token appears on fd 2:\n" + child.stderrText());
        }
    }

    /** Runs in the child VM: a restore that succeeds, one that is refused, and shutdowns. */
    public static void restoreAndPrintTokens() {
        Module.connectRestored();
        assertNotNull(SocialSdkBackend.nativeTakeRefreshToken());
        SocialSdkBackend.nativeShutdown();
        String expired = Standin.issueSession();
        Standin.expireSessions();
        assertTrue(SocialSdkBackend.nativeInit(Module.APP_ID, null, expired));
        Module.traceUntil(Status.SESSION_EXPIRED);
        SocialSdkBackend.nativeShutdown();
        for (byte[] token : Standin.issuedTokens()) System.out.println("TOKEN " + HexFormat.of().formatHex(token));
    }
}
