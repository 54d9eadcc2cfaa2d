package net.kelvardi.Quorvel.discord;

import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.net.StandardProtocolFamily;
import java.net.UnixDomainSocketAddress;
import java.nio.ByteBuffer;
import java.nio.channels.ServerSocketChannel;
import java.nio.channels.SocketChannel;
import java.nio.charset.StandardCharsets;
import java.nio.file.Path;
import java.util.List;

/**
 * The other end of one socket, played from a script: it waits for the
 * client's first line (up to CRLF, or for nothing), writes the script's
 * chunks with a pause between them, then either closes at once or reads
 * until the client closes. Everything the client sent is kept for the test
 * to compare. Its thread ends with the client, or when the peer is closed.
 */
final class ScriptedPeer implements AutoCloseable {
    final Path socket;
    private final ServerSocketChannel server;
    private final Thread thread;
    private final ByteArrayOutputStream received = new ByteArrayOutputStream();

    /**
     * @param waitForLine whether to read the client's first line before writing
     * @param chunks what to write, in order, about 20 ms apart
     * @param closeAfter whether to close right after the chunks instead of reading on
     */
    ScriptedPeer(Path dir, boolean waitForLine, List<byte[]> chunks, boolean closeAfter) throws IOException {
        socket = dir.resolve("peer-" + System.nanoTime());
        server = ServerSocketChannel.open(StandardProtocolFamily.UNIX);
        server.bind(UnixDomainSocketAddress.of(socket));
        thread = new Thread(() -> serve(waitForLine, chunks, closeAfter), "scripted D-Bus peer");
        thread.setDaemon(true);
        thread.start();
    }

    private void serve(boolean waitForLine, List<byte[]> chunks, boolean closeAfter) {
        try (SocketChannel c = server.accept()) {
            ByteBuffer in = ByteBuffer.allocate(1 << 16);
            while (waitForLine && !receivedText().contains("\r\n")) {
                if (!readSome(c, in)) {
                    return;
                }
            }
            for (byte[] chunk : chunks) {
                ByteBuffer out = ByteBuffer.wrap(chunk);
                while (out.hasRemaining()) {
                    c.write(out);
                }
                Thread.sleep(20);
            }
            while (!closeAfter && readSome(c, in)) {
                // Everything until the client closes its end.
            }
        } catch (IOException | InterruptedException e) {
            // The client or the test went away: the script is over.
        }
    }

    private boolean readSome(SocketChannel c, ByteBuffer in) throws IOException {
        in.clear();
        int n = c.read(in);
        if (n < 0) {
            return false;
        }
        synchronized (received) {
            received.write(in.array(), 0, n);
        }
        return true;
    }

    private String receivedText() {
        synchronized (received) {
            return received.toString(StandardCharsets.ISO_8859_1);
        }
    }

    /** What the client sent until now (all of it, once {@link #close()} returned). */
    byte[] received() {
        synchronized (received) {
            return received.toByteArray();
        }
    }

    /** Stops listening and waits for the script's end (the client should have closed first). */
    @Override
    public void close() throws IOException {
        server.close();
        try {
            thread.join(10_000);
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
        thread.interrupt();
    }
}
