package net.kelvardi.Quorvel.discord;

import static net.kelvardi.Quorvel.discord.DBusFrames.answer;
import static net.kelvardi.Quorvel.discord.DBusFrames.error;
import static net.kelvardi.Quorvel.discord.DBusFrames.frame;
import static net.kelvardi.Quorvel.discord.FakeBus.OK;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTimeoutPreemptively;

import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.nio.file.Path;
import java.time.Duration;
import java.util.List;
import java.util.function.Function;
import net.kelvardi.Quorvel.discord.DBusFrames.Field;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/**
 * Calls and their answers on a bus a test plays: an answer is matched by
 * its serial and whatever comes before it is dropped, an error answer is a
 * RemoteError that leaves the connection usable, and any other fault closes
 * it, so that later calls fail at once.
 */
class DBusConnectionTest {
    private static final Duration NO_HANG = Duration.ofSeconds(15);

    @TempDir
    Path dir;

    private static byte[] concat(byte[]... parts) {
        ByteArrayOutputStream out = new ByteArrayOutputStream();
        for (byte[] p : parts) {
            out.writeBytes(p);
        }
        return out.toByteArray();
    }

    /** Hello answered with :1.1; "Echo" with its argument, after what {@code before} puts ahead of it. */
    private static Function<DBusMessage, byte[]> bus(Function<DBusMessage, byte[]> before) {
        return m -> m.member.equals("Hello") ? answer(m, "s", e -> e.string(":1.1"))
                : concat(before.apply(m), answer(m, "s", e -> e.string((String) m.body.get(0))));
    }

    private static DBusMessage echo(DBusConnection c, String text) throws IOException {
        return c.call("d.e", "/", "i.f", "Echo", "s", List.of(text), System.nanoTime() + 2_000_000_000L);
    }

    @Test
    void theAnswerToTheCallIsTheOneWithItsSerial() throws Exception {
        // name, what the bus sends ahead of the answer
        record Case(String name, Function<DBusMessage, byte[]> before) {}
        List<Case> cases = List.of(
                new Case("nothing", m -> new byte[0]),
                new Case("a signal", m -> frame(DBusMessage.SIGNAL, List.of(new Field(1, "o", "/org/freedesktop/DBus"),
                        new Field(3, "s", "NameAcquired")), "s", e -> e.string(":1.1"))),
                new Case("an answer to another serial", m -> frame(DBusMessage.METHOD_RETURN,
                        List.of(new Field(5, "u", m.serial + 100)), "s", e -> e.string("not yours"))),
                new Case("an error to another serial", m -> frame(DBusMessage.ERROR,
                        List.of(new Field(5, "u", m.serial - 1), new Field(4, "s", "x.Late")), "", e -> { })),
                new Case("a call to us", m -> frame(DBusMessage.METHOD_CALL, List.of(new Field(1, "o", "/"),
                        new Field(3, "s", "Ping")), "", e -> { })));
        for (Case c : cases) {
            try (FakeBus bus = new FakeBus(dir, OK, bus(c.before()));
                 DBusConnection conn = DBusConnection.open(bus.address, System.nanoTime() + 5_000_000_000L)) {
                assertEquals(":1.1", conn.uniqueName(), c.name());
                for (String text : List.of("one", "two")) {
                    DBusMessage m = assertTimeoutPreemptively(NO_HANG, () -> echo(conn, text), c.name());
                    assertEquals(List.of(text), m.body, c.name());
                }
            }
        }
    }

    @Test
    void anErrorAnswerLeavesTheConnectionUsable() throws Exception {
        Function<DBusMessage, byte[]> answers = m -> switch (m.member) {
            case "Hello" -> answer(m, "s", e -> e.string(":1.1"));
            case "Fail" -> error(m, (String) m.body.get(0));
            default -> answer(m, "s", e -> e.string((String) m.body.get(0)));
        };
        // the error name the peer sends, the name the client reports
        String[][] names = {
            {"org.freedesktop.DBus.Error.UnknownMethod", "org.freedesktop.DBus.Error.UnknownMethod"},
            {"x.Bad name\u00e9", "an error with an invalid name"},
            {"x." + "y".repeat(300), "an unnamed error"},
        };
        try (FakeBus bus = new FakeBus(dir, OK, answers);
             DBusConnection conn = DBusConnection.open(bus.address, System.nanoTime() + 5_000_000_000L)) {
            for (String[] n : names) {
                DBusConnection.RemoteError e = assertThrows(DBusConnection.RemoteError.class, () -> conn.call("d.e",
                        "/", "i.f", "Fail", "s", List.of(n[0]), System.nanoTime() + 2_000_000_000L), n[0]);
                assertEquals(n[1], e.name);
                assertEquals("the D-Bus peer answered " + n[1], e.getMessage());
                assertEquals(List.of("still here"), echo(conn, "still here").body, n[0]);
            }
        }
    }

    @Test
    void aFaultClosesTheConnectionAndLaterCallsFailAtOnce() throws Exception {
        // name, the bus's answer to the first call after Hello, the client's failure
        record Case(String name, Function<DBusMessage, byte[]> answer, String failure) {}
        List<Case> cases = List.of(
                new Case("garbage", m -> new byte[64], "no D-Bus message (unknown byte order)"),
                new Case("no answer", m -> null, "no answer from D-Bus in time"),
                new Case("an answer too big", m -> {
                    byte[] b = answer(m, "s", e -> e.string("x"));
                    DBusFrames.u32At(b, 4, 0x7fffffffL);
                    return b;
                }, "a D-Bus message too big for this client"));
        for (Case c : cases) {
            Function<DBusMessage, byte[]> answers = m -> m.member.equals("Hello")
                    ? answer(m, "s", e -> e.string(":1.1")) : c.answer().apply(m);
            try (FakeBus bus = new FakeBus(dir, OK, answers);
                 DBusConnection conn = DBusConnection.open(bus.address, System.nanoTime() + 5_000_000_000L)) {
                IOException e = assertThrows(IOException.class, () -> assertTimeoutPreemptively(NO_HANG,
                        () -> conn.call("d.e", "/", "i.f", "M", "", List.of(), System.nanoTime() + 500_000_000L)),
                        c.name());
                assertEquals(c.failure(), e.getMessage(), c.name());
                IOException later = assertThrows(IOException.class, () -> echo(conn, "again"), c.name());
                assertEquals("the D-Bus connection is closed", later.getMessage(), c.name());
            }
        }
    }

    /** A call refused before anything of it is written leaves the bus and the connection in step. */
    @Test
    void argumentsThatDoNotFitAreRefusedBeforeAnythingIsSent() throws Exception {
        try (FakeBus bus = new FakeBus(dir, OK, bus(m -> new byte[0]));
             DBusConnection conn = DBusConnection.open(bus.address, System.nanoTime() + 5_000_000_000L)) {
            IOException e = assertThrows(IOException.class, () -> conn.call("d.e", "/", "i.f", "Echo", "s",
                    List.of(1), System.nanoTime() + 2_000_000_000L));
            assertEquals("an argument that does not fit its signature", e.getMessage());
            assertEquals(List.of("after"), echo(conn, "after").body);
        }
    }
}
