package net.kelvardi.quorvel.jvmtests;

import static net.kelvardi.quorvel.jvmtests.support.Module.APP_ID;
import static net.kelvardi.quorvel.jvmtests.support.Module.status;
import static net.kelvardi.quorvel.jvmtests.support.Module.trace;
import static net.kelvardi.quorvel.jvmtests.support.Module.traceUntil;
import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.charset.StandardCharsets;
import java.util.List;
import net.kelvardi.Quorvel.discord.SocialSdkBackend;
import net.kelvardi.quorvel.jvmtests.support.Module;
import net.kelvardi.quorvel.jvmtests.support.ModuleTestBase;
import net.kelvardi.quorvel.jvmtests.support.Standin;
import net.kelvardi.quorvel.jvmtests.support.Status;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;
import org.junit.jupiter.params.provider.ValueSource;

/** nativeInit, nativeRunCallbacks and nativeShutdown, and the status lines they lead to. */
class LifecycleTest extends ModuleTestBase {
    private static final String REFRESH = "Discord_Client_RefreshToken";

    @ParameterizedTest
    @ValueSource(longs = {0, -1, Long.MIN_VALUE})
    void nonPositiveIdIsRefusedAndCreatesNothing(long id) {
        assertFalse(SocialSdkBackend.nativeInit(id, "game --join", Standin.issueSession()));
        assertEquals(0, Standin.lastClient(), "a client was created for a refused id");
        assertEquals(List.of(), Standin.calls(REFRESH));
        assertEquals(List.of(Status.NOT_SIGNED_IN), trace(3));
    }

    @ParameterizedTest
    @ValueSource(longs = {0, -1, Long.MIN_VALUE})
    void nonPositiveIdLeavesARunningSessionAlone(long id) {
        long client = Module.connectRestored();
        assertFalse(SocialSdkBackend.nativeInit(id, null, null));
        assertEquals(client, Standin.lastClient());
        assertTrue(Standin.clientAlive(client));
        assertEquals(List.of(Status.CONNECTED), trace(3));
    }

    @Test
    void initWithoutSavedTokenAsksForAuthorizationAndWaits() {
        assertTrue(SocialSdkBackend.nativeInit(APP_ID, null, null));
        long client = Standin.lastClient();
        assertNotEquals(0, client);
        assertEquals(APP_ID, Standin.clientApplicationId(client));
        assertNull(Standin.clientLaunchCommand(client), "a launch command was registered for null");
        assertEquals(List.of(), Standin.calls(REFRESH));
        assertEquals(List.of(Status.AUTHORIZATION_REQUIRED), trace(5));
    }

    @Test
    void savedSessionIsRestoredAndItsSuccessorWaitsForTheGameOnce() {
        String saved = Standin.issueSession();
        Module.connectRestored(saved);
        List<Standin.Call> refreshes = Standin.calls(REFRESH);
        assertEquals(1, refreshes.size());
        assertEquals(Long.toString(APP_ID), refreshes.get(0).argText(1));
        assertEquals(saved, refreshes.get(0).argText(2));

        String successor = SocialSdkBackend.nativeTakeRefreshToken();
        assertNotNull(successor);
        assertNotEquals(saved, successor, "the saved token was handed back instead of its successor");
        assertTrue(Standin.issuedTokens().stream().anyMatch(t -> successor.equals(new String(t, StandardCharsets.ISO_8859_1))),
                "the token to save is not one the stand-in issued");
        assertNull(SocialSdkBackend.nativeTakeRefreshToken(), "the token was handed out twice");
    }

    /** Saved tokens outside 16..4096 bytes count as none; inside, they are sent as they are. */
    @ParameterizedTest
    @CsvSource({"0, false", "1, false", "15, false", "16, true", "4096, true", "4097, false"})
    void savedTokenLengthDecidesWhetherARestoreIsTried(int length, boolean kept) {
        String token = "k".repeat(length);
        assertTrue(SocialSdkBackend.nativeInit(APP_ID, null, token));
        if (kept) {
            assertEquals(Status.RESTORING, status());
            List<Standin.Call> refreshes = Standin.calls(REFRESH);
            assertEquals(1, refreshes.size());
            assertArrayEquals(token.getBytes(StandardCharsets.US_ASCII), refreshes.get(0).args().get(2));
            // Not a session the stand-in issued: the restore fails, and says so.
            assertEquals(List.of(Status.RESTORING, Status.SESSION_EXPIRED), traceUntil(Status.SESSION_EXPIRED));
        } else {
            assertEquals(List.of(), Standin.calls(REFRESH));
            assertEquals(List.of(Status.AUTHORIZATION_REQUIRED), trace(5));
        }
    }

    @Test
    void initReplacesTheRunningClient() {
        long first = Module.connectRestored();
        assertTrue(SocialSdkBackend.nativeInit(APP_ID + 1, null, null));
        long second = Standin.lastClient();
        assertNotEquals(first, second);
        assertFalse(Standin.clientAlive(first), "the replaced client was not released");
        assertEquals(APP_ID + 1, Standin.clientApplicationId(second));
        assertEquals(List.of(Status.AUTHORIZATION_REQUIRED), trace(3));
    }

    @Test
    void shutdownSignsOutReleasesTheClientAndMayBeRepeated() {
        long client = Module.connectRestored();
        SocialSdkBackend.nativeShutdown();
        assertEquals(Status.NOT_SIGNED_IN, status());
        assertFalse(Standin.clientAlive(client));
        assertEquals(0, Standin.liveClients());
        SocialSdkBackend.nativeShutdown();
        assertEquals(List.of(Status.NOT_SIGNED_IN), trace(3));
        assertEquals("", Standin.leakReport());
    }

    @Test
    void initAfterShutdownStartsAfresh() {
        long first = Module.connectRestored();
        SocialSdkBackend.nativeShutdown();
        assertTrue(SocialSdkBackend.nativeInit(APP_ID, null, null));
        assertNotEquals(first, Standin.lastClient());
        assertEquals(List.of(Status.AUTHORIZATION_REQUIRED), trace(3));
    }
}
