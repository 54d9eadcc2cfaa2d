package net.kelvardi.Quorvel.discord;

import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;

/**
 * The SASL exchange that opens every D-Bus connection, in the one mechanism
 * this client speaks: EXTERNAL, where the bus takes the user from the
 * socket's peer credentials and the client only names it. The client sends
 * the NUL byte and {@code AUTH EXTERNAL <hex of its uid's decimal text>},
 * wants a line starting {@code OK }, and sends {@code BEGIN}; from then on
 * the socket carries messages. Anything else (REJECTED, an error, a line
 * longer than {@link #MAX_AUTH_LINE}, the socket closed) is an IOException,
 * and no other mechanism is tried.
 *
 * <p>Stateless; runs on the thread opening the connection, on a transport
 * not yet shared.
 */
final class DBusAuth {
    /** An authentication line longer than this is no D-Bus server. */
    static final int MAX_AUTH_LINE = 512;

    private DBusAuth() {}

    /** Authenticates on {@code transport} before {@code deadline}; bytes after the OK line stay unread. */
    static void authenticate(DBusTransport transport, long deadline) throws IOException {
        transport.send(ByteBuffer.wrap(("\0AUTH EXTERNAL " + saslIdentity() + "\r\n")
                .getBytes(StandardCharsets.US_ASCII)), deadline);
        String answer = transport.readLine(MAX_AUTH_LINE, deadline);
        if (!answer.startsWith("OK ")) {
            throw new IOException("the D-Bus bus refused this user's authentication");
        }
        transport.send(ByteBuffer.wrap("BEGIN\r\n".getBytes(StandardCharsets.US_ASCII)), deadline);
    }

    /** This process's user id as the SASL EXTERNAL identity: the hex of its decimal text. */
    static String saslIdentity() throws IOException {
        Object uid;
        try {
            uid = Files.getAttribute(Path.of("/proc/self"), "unix:uid");
        } catch (IOException | RuntimeException e) {
            throw new IOException("this process's user id is unknown");
        }
        StringBuilder hex = new StringBuilder();
        for (byte b : String.valueOf(uid).getBytes(StandardCharsets.US_ASCII)) {
            hex.append(String.format("%02x", b));
        }
        return hex.toString();
    }
}
