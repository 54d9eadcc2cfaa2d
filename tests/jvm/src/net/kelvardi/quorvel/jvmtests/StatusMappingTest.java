package net.kelvardi.quorvel.jvmtests;

import static net.kelvardi.quorvel.jvmtests.support.Module.traceUntil;
import static org.junit.jupiter.api.Assertions.assertEquals;

import java.util.List;
import net.kelvardi.quorvel.jvmtests.support.Module;
import net.kelvardi.quorvel.jvmtests.support.ModuleTestBase;
import net.kelvardi.quorvel.jvmtests.support.Standin;
import net.kelvardi.quorvel.jvmtests.support.Status;
import org.junit.jupiter.api.Test;

/**
 * Connection changes that Discord reports on its own, after the session is
 * up, and the lines the player sees for them. The stand-in passes through its
 * intermediate states (1 and 2) on every reconnect; they must not show.
 */
class StatusMappingTest extends ModuleTestBase {
    @Test
    void droppedConnectionAsksThePlayerToConnect() {
        long client = Module.connectRestored();
        Standin.dropConnection(client, 1, 0);
        assertEquals(List.of(Status.CONNECTED, Status.DISCONNECTED), traceUntil(Status.DISCONNECTED));
        // Nothing more happens on its own.
        assertEquals(List.of(Status.DISCONNECTED), Module.trace(5));
    }

    @Test
    void reconnectAfterADropComesBackToConnected() {
        long client = Module.connectRestored();
        Standin.dropConnection(client, 1, 0);
        traceUntil(Status.DISCONNECTED);
        Standin.reconnect(client);
        assertEquals(List.of(Status.DISCONNECTED, Status.RECONNECTING, Status.CONNECTED),
                traceUntil(Status.CONNECTED));
    }

    @Test
    void reconnectWhileConnectedShowsReconnectingThenConnected() {
        long client = Module.connectRestored();
        Standin.reconnect(client);
        assertEquals(List.of(Status.CONNECTED, Status.RECONNECTING, Status.CONNECTED), Module.trace(Module.PUMP_LIMIT));
    }
}
