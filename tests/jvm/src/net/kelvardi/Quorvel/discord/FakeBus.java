package net.kelvardi.Quorvel.discord;

import java.io.IOException;
import java.net.StandardProtocolFamily;
import java.net.UnixDomainSocketAddress;
import java.nio.ByteBuffer;
import java.nio.channels.ServerSocketChannel;
import java.nio.channels.SocketChannel;
import java.nio.charset.StandardCharsets;
import java.nio.file.Path;
import java.util.function.Function;

/**
 * A bus on a socket of the test: authenticates anyone (answering the AUTH
 * line with what the test chose), then hands each call the client sends to
 * {@code answer}, which writes anything (or nothing) back. One client; the
 * bus's thread ends when the client goes or the bus is closed.
 */
final class FakeBus implements AutoCloseable {
    /** What a bus answers a client it lets in. */
    static final String OK = "OK 0123456789abcdef0123456789abcdef\r\n";

    final String address;
    private final ServerSocketChannel server;
    private final Thread thread;

    FakeBus(Path dir, String authAnswer, Function<DBusMessage, byte[]> answer) throws IOException {
        this(dir, authAnswer, answer, null);
    }

    /** With {@code noise}: after the first call, that noise written again and again until the client leaves. */
    FakeBus(Path dir, String authAnswer, Function<DBusMessage, byte[]> answer, byte[] noise) throws IOException {
        Path socket = dir.resolve("bus-" + System.nanoTime());
        server = ServerSocketChannel.open(StandardProtocolFamily.UNIX);
        server.bind(UnixDomainSocketAddress.of(socket));
        address = "unix:path=" + socket;
        thread = new Thread(() -> serve(authAnswer, answer, noise), "fake D-Bus");
        thread.setDaemon(true);
        thread.start();
    }

    private void serve(String authAnswer, Function<DBusMessage, byte[]> answer, byte[] noise) {
        try (SocketChannel c = server.accept()) {
            ByteBuffer in = ByteBuffer.allocate(1 << 16);
            readUntil(c, in, "\r\n");
            c.write(ByteBuffer.wrap(authAnswer.getBytes(StandardCharsets.US_ASCII)));
            readUntil(c, in, "BEGIN\r\n");
            int begin = indexOf(in, "BEGIN\r\n") + 7;
            in.flip();
            in.position(begin);
            in.compact();
            while (true) {
                while (in.position() < 16) {
                    if (c.read(in) < 0) {
                        return;
                    }
                }
                in.flip();
                int total = DBusMessage.frameLength(in);
                in.compact();
                while (in.position() < total) {
                    if (c.read(in) < 0) {
                        return;
                    }
                }
                in.flip();
                byte[] raw = new byte[total];
                in.get(raw);
                in.compact();
                byte[] out = answer.apply(DBusMessage.decode(raw));
                while (noise != null) { // until the client closes its end
                    ByteBuffer o = ByteBuffer.wrap(noise);
                    while (o.hasRemaining()) {
                        c.write(o);
                    }
                }
                if (out != null) {
                    ByteBuffer o = ByteBuffer.wrap(out);
                    while (o.hasRemaining()) {
                        c.write(o);
                    }
                }
            }
        } catch (IOException e) {
            // The client went away: the test is over.
        }
    }

    private void readUntil(SocketChannel c, ByteBuffer in, String marker) throws IOException {
        while (indexOf(in, marker) < 0) {
            if (c.read(in) < 0) {
                throw new IOException("closed");
            }
        }
    }

    private int indexOf(ByteBuffer in, String marker) {
        String seen = new String(in.array(), 0, in.position(), StandardCharsets.ISO_8859_1);
        return seen.indexOf(marker);
    }

    @Override
    public void close() throws IOException {
        server.close();
        thread.interrupt();
        try {
            thread.join(10_000);
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
    }
}

