package net.kelvardi.Quorvel.discord;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTimeoutPreemptively;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.time.Duration;
import java.util.List;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/**
 * The SASL EXTERNAL exchange against a peer that plays the bus's side from
 * a script: the bytes the client sends, and what it makes of each answer.
 */
class DBusAuthTest {
    /** A bound on a hung exchange only; each case's own deadline is far shorter. */
    private static final Duration NO_HANG = Duration.ofSeconds(15);

    @TempDir
    Path dir;

    private static byte[] ascii(String s) {
        return s.getBytes(StandardCharsets.US_ASCII);
    }

    private static String ownUid() throws IOException {
        return String.valueOf(Files.getAttribute(Path.of("/proc/self"), "unix:uid"));
    }

    @Test
    void theIdentityIsTheHexOfTheUidsDecimalText() throws IOException {
        StringBuilder hex = new StringBuilder();
        for (char c : ownUid().toCharArray()) {
            hex.append(Integer.toHexString(c)); // digits are 0x30..0x39: always two hex digits
        }
        assertEquals(hex.toString(), DBusAuth.saslIdentity());
    }

    @Test
    void theClientAsksForExternalAndBeginsOnlyAfterOk() throws Exception {
        String auth = "\0AUTH EXTERNAL " + DBusAuth.saslIdentity() + "\r\n";
        // name, the peer's answer in chunks, whether it closes right after, the failure (null: none)
        record Case(String name, List<byte[]> answer, boolean closes, String failure) {}
        List<Case> cases = List.of(
                new Case("OK", List.of(ascii("OK 0123456789abcdef\r\n")), false, null),
                new Case("OK in pieces, CR and LF apart", List.of(ascii("OK 01"), ascii("23\r"), ascii("\n")), false,
                        null),
                new Case("REJECTED", List.of(ascii("REJECTED EXTERNAL\r\n")), false,
                        "the D-Bus bus refused this user's authentication"),
                new Case("an ERROR", List.of(ascii("ERROR\r\n")), false,
                        "the D-Bus bus refused this user's authentication"),
                new Case("OK without its space", List.of(ascii("OK\r\n")), false,
                        "the D-Bus bus refused this user's authentication"),
                new Case("a line that never ends", List.of(ascii("x".repeat(DBusAuth.MAX_AUTH_LINE + 1))), false,
                        "no D-Bus server (authentication line too long)"),
                new Case("closed before an answer", List.of(), true,
                        "the D-Bus connection was closed by the other side"),
                new Case("closed mid-line", List.of(ascii("OK 01")), true,
                        "the D-Bus connection was closed by the other side"),
                new Case("no answer", List.of(), false, "no answer from D-Bus in time"));
        for (Case c : cases) {
            ScriptedPeer peer = new ScriptedPeer(dir, true, c.answer(), c.closes());
            try {
                long deadline = System.nanoTime() + Duration.ofMillis(500).toNanos();
                try (DBusTransport t = DBusTransport.connect(peer.socket, deadline)) {
                    if (c.failure() == null) {
                        assertTimeoutPreemptively(NO_HANG, () -> DBusAuth.authenticate(t, deadline), c.name());
                    } else {
                        IOException e = assertThrows(IOException.class, () -> assertTimeoutPreemptively(NO_HANG,
                                () -> DBusAuth.authenticate(t, deadline)), c.name());
                        assertEquals(c.failure(), e.getMessage(), c.name());
                    }
                }
            } finally {
                peer.close(); // after the client's end closed: all it sent has been read
            }
            byte[] sent = peer.received();
            String expected = c.failure() == null ? auth + "BEGIN\r\n" : auth;
            assertArrayEquals(ascii(expected), sent, c.name() + ": " + new String(sent, StandardCharsets.US_ASCII));
        }
    }

    /** What follows the OK line in the same read is the first message, not part of the exchange. */
    @Test
    void bytesAfterTheOkLineAreTheFirstMessage() throws Exception {
        byte[] ok = ascii("OK 0123456789abcdef\r\n");
        byte[] hello = DBusFrames.reply("s", e -> e.string(":1.42"));
        byte[] both = new byte[ok.length + hello.length];
        System.arraycopy(ok, 0, both, 0, ok.length);
        System.arraycopy(hello, 0, both, ok.length, hello.length);
        try (ScriptedPeer peer = new ScriptedPeer(dir, true, List.of(both), false)) {
            long deadline = System.nanoTime() + Duration.ofSeconds(5).toNanos();
            try (DBusTransport t = DBusTransport.connect(peer.socket, deadline)) {
                DBusAuth.authenticate(t, deadline);
                DBusMessage m = t.readMessage(deadline);
                assertEquals(List.of(":1.42"), m.body);
                assertTrue(m.replySerial == 1);
            }
        }
    }
}
