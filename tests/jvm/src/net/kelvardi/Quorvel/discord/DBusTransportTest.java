package net.kelvardi.Quorvel.discord;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTimeoutPreemptively;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.nio.file.Path;
import java.time.Duration;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/**
 * Whole messages out of a socket however the peer cuts them, within the
 * deadline, and an interrupted thread's flag kept for the caller.
 */
class DBusTransportTest {
    private static final Duration NO_HANG = Duration.ofSeconds(15);

    @TempDir
    Path dir;

    private static byte[] concat(byte[]... parts) {
        int n = 0;
        for (byte[] p : parts) {
            n += p.length;
        }
        byte[] out = new byte[n];
        int at = 0;
        for (byte[] p : parts) {
            System.arraycopy(p, 0, out, at, p.length);
            at += p.length;
        }
        return out;
    }

    private static List<byte[]> pieces(byte[] b, int n) {
        List<byte[]> out = new ArrayList<>();
        for (int at = 0; at < b.length; at += n) {
            out.add(Arrays.copyOfRange(b, at, Math.min(b.length, at + n)));
        }
        return out;
    }

    @Test
    void messagesAreReadWholeHoweverTheyAreCut() throws Exception {
        byte[] small = DBusFrames.reply("s", e -> e.string("small"));
        byte[] bigValue = new byte[100_000]; // far past the transport's first buffer of 8 KiB
        Arrays.fill(bigValue, (byte) 7);
        byte[] big = DBusFrames.reply("ay", e -> e.value("ay", 0, bigValue, 0, 0));
        // name, the chunks the peer writes, the bodies' first values in order
        record Case(String name, List<byte[]> chunks, List<Object> values) {}
        List<Case> cases = List.of(
                new Case("in pieces of 5 bytes, one across the fixed header's end", pieces(small, 5), List.of("small")),
                new Case("two in one write", List.of(concat(small, small)), List.of("small", "small")),
                new Case("the second begun with the first", List.of(concat(small, Arrays.copyOf(small, 5)),
                        Arrays.copyOfRange(small, 5, small.length)), List.of("small", "small")),
                new Case("a big one, then a small one", List.of(concat(big, small)), List.of(bigValue, "small")));
        for (Case c : cases) {
            try (ScriptedPeer peer = new ScriptedPeer(dir, false, c.chunks(), false)) {
                long deadline = System.nanoTime() + Duration.ofSeconds(10).toNanos();
                try (DBusTransport t = DBusTransport.connect(peer.socket, deadline)) {
                    for (Object want : c.values()) {
                        DBusMessage m = assertTimeoutPreemptively(NO_HANG, () -> t.readMessage(deadline), c.name());
                        Object got = m.body.get(0);
                        if (want instanceof byte[] bytes) {
                            assertArrayEquals(bytes, (byte[]) got, c.name());
                        } else {
                            assertEquals(want, got, c.name());
                        }
                    }
                }
            }
        }
    }

    @Test
    void whatNoWholeMessageComesOfIsAnIOException() throws Exception {
        byte[] small = DBusFrames.reply("s", e -> e.string("small"));
        byte[] huge = small.clone();
        DBusFrames.u32At(huge, 4, DBusTypes.MAX_MESSAGE_BYTES); // a body of 1 MiB announced
        // name, the chunks, whether the peer closes after them, the failure
        record Case(String name, List<byte[]> chunks, boolean closes, String failure) {}
        List<Case> cases = List.of(
                new Case("closed mid-header", List.of(Arrays.copyOf(small, 10)), true,
                        "the D-Bus connection was closed by the other side"),
                new Case("closed mid-body", List.of(Arrays.copyOf(small, small.length - 1)), true,
                        "the D-Bus connection was closed by the other side"),
                new Case("too big, refused from its header alone", List.of(Arrays.copyOf(huge, 16)), false,
                        "a D-Bus message too big for this client"),
                new Case("a header only, then nothing", List.of(Arrays.copyOf(small, 16)), false,
                        "no answer from D-Bus in time"),
                new Case("bad bytes in a whole frame", List.of(DBusFrames.patched(small, 1, 9)), false,
                        "a D-Bus message of an unknown type"));
        for (Case c : cases) {
            try (ScriptedPeer peer = new ScriptedPeer(dir, false, c.chunks(), c.closes())) {
                long deadline = System.nanoTime() + Duration.ofMillis(500).toNanos();
                try (DBusTransport t = DBusTransport.connect(peer.socket, deadline)) {
                    IOException e = assertThrows(IOException.class,
                            () -> assertTimeoutPreemptively(NO_HANG, () -> t.readMessage(deadline)), c.name());
                    assertEquals(c.failure(), e.getMessage(), c.name());
                }
            }
        }
    }

    @Test
    void anInterruptIsKeptForTheCallerNotLost() throws Exception {
        byte[] small = DBusFrames.reply("s", e -> e.string("late"));
        // The answer comes after a pause, so the read has to wait for it.
        List<byte[]> chunks = List.of(new byte[0], new byte[0], new byte[0], small);
        try (ScriptedPeer peer = new ScriptedPeer(dir, false, chunks, false)) {
            long deadline = System.nanoTime() + Duration.ofSeconds(10).toNanos();
            try (DBusTransport t = DBusTransport.connect(peer.socket, deadline)) {
                Thread.currentThread().interrupt();
                try {
                    DBusMessage m = t.readMessage(deadline);
                    assertEquals(List.of("late"), m.body, "the wait went on despite the interrupt");
                    assertFalse(Thread.currentThread().isInterrupted(), "taken off while waiting");
                    t.restoreInterrupt();
                    assertTrue(Thread.currentThread().isInterrupted(), "and given back");
                } finally {
                    Thread.interrupted();
                }
            }
        }
    }
}
