package net.kelvardi.Quorvel.discord;

import java.io.Closeable;
import java.io.IOException;
import java.net.StandardProtocolFamily;
import java.net.UnixDomainSocketAddress;
import java.nio.ByteBuffer;
import java.nio.channels.SelectionKey;
import java.nio.channels.Selector;
import java.nio.channels.SocketChannel;
import java.nio.charset.StandardCharsets;
import java.nio.file.Path;
import java.util.Arrays;
import java.util.concurrent.TimeUnit;

/**
 * The socket under a {@link DBusConnection}: a Unix domain socket in
 * non-blocking mode, the bytes read from it and not yet consumed, and the
 * two ways of taking them, an authentication line or a whole message.
 *
 * <p>Time: nothing blocks without a bound. Every wait is a select on this
 * transport's own selector with the time left until the caller's deadline
 * (System.nanoTime()); no thread is started, so none is left behind.
 *
 * <p>Interrupts: a game may interrupt the thread that saves its token, and
 * select would then return at once, every time. So a wait takes the flag
 * off the thread and keeps it, and {@link #restoreInterrupt()} sets it again
 * when the caller's call ends.
 *
 * <p>Secrets: what was read may hold one, so every byte consumed, every
 * buffer outgrown and the buffer at close are zeroed.
 *
 * <p>Not thread-safe: owned by one DBusConnection, under its lock (or by the
 * thread opening it, before it is shared).
 */
final class DBusTransport implements Closeable {
    private static final int INITIAL_BUFFER = 8192;

    private final SocketChannel channel;
    private final Selector selector;
    private final SelectionKey key;
    /** Bytes read and not yet consumed, between position 0 and {@link #filled}. */
    private byte[] in = new byte[INITIAL_BUFFER];
    private int filled;
    /** An interrupt taken off the calling thread during a wait, given back by restoreInterrupt(). */
    private boolean interruptPending;
    private boolean closed;

    private DBusTransport(SocketChannel channel, Selector selector) throws IOException {
        this.channel = channel;
        this.selector = selector;
        this.key = channel.register(selector, 0);
    }

    /**
     * Connects to the socket at {@code socket} before {@code deadline}. The
     * caller owns the transport it returns: it closes it, and calls
     * restoreInterrupt() when its own call ends. A connect that fails has
     * closed what it opened and given back the interrupt flag already.
     */
    static DBusTransport connect(Path socket, long deadline) throws IOException {
        SocketChannel channel = null;
        Selector selector = null;
        DBusTransport t = null;
        try {
            channel = SocketChannel.open(StandardProtocolFamily.UNIX);
            channel.configureBlocking(false);
            selector = Selector.open();
            t = new DBusTransport(channel, selector);
            if (!channel.connect(UnixDomainSocketAddress.of(socket))) {
                t.await(SelectionKey.OP_CONNECT, deadline);
                while (!channel.finishConnect()) {
                    t.await(SelectionKey.OP_CONNECT, deadline);
                }
            }
            return t;
        } catch (IOException | RuntimeException e) {
            if (t != null) {
                t.close();
                t.restoreInterrupt();
            } else {
                closeQuietly(selector);
                closeQuietly(channel);
            }
            throw e;
        }
    }

    /** Gives the calling thread back an interrupt a wait took off it. */
    void restoreInterrupt() {
        if (interruptPending) {
            interruptPending = false;
            Thread.currentThread().interrupt();
        }
    }

    /** Writes all of {@code data}, waiting until the deadline. */
    void send(ByteBuffer data, long deadline) throws IOException {
        while (data.hasRemaining()) {
            if (channel.write(data) == 0) {
                await(SelectionKey.OP_WRITE, deadline);
            }
        }
    }

    /**
     * The next line up to its CRLF (which is consumed, not returned), as
     * ASCII; bytes after it stay for the next read. Only the authentication
     * reads lines, and the failure's text says so.
     *
     * @throws IOException when more than {@code maxLength} bytes come without a line end
     */
    String readLine(int maxLength, long deadline) throws IOException {
        while (true) {
            for (int i = 0; i + 1 < filled; i++) {
                if (in[i] == '\r' && in[i + 1] == '\n') {
                    String line = new String(in, 0, i, StandardCharsets.US_ASCII);
                    consume(i + 2);
                    return line;
                }
            }
            if (filled > maxLength) {
                throw new IOException("no D-Bus server (authentication line too long)");
            }
            fill(deadline);
        }
    }

    /**
     * The next whole message: its fixed header says how long it is, and the
     * buffer grows to that (bounded by {@link DBusTypes#MAX_MESSAGE_BYTES})
     * before the rest is read. The message owns the bytes it was read from.
     */
    DBusMessage readMessage(long deadline) throws IOException {
        while (filled < DBusMessage.FIXED_HEADER_BYTES) {
            fill(deadline);
        }
        int total = DBusMessage.frameLength(ByteBuffer.wrap(in, 0, filled));
        if (in.length < total) {
            byte[] grown = Arrays.copyOf(in, Math.max(total, Math.min(in.length * 2, DBusTypes.MAX_MESSAGE_BYTES)));
            Arrays.fill(in, (byte) 0);
            in = grown;
        }
        while (filled < total) {
            fill(deadline);
        }
        byte[] raw = Arrays.copyOf(in, total);
        consume(total);
        if (in.length > INITIAL_BUFFER && filled <= INITIAL_BUFFER) {
            // A big answer is rare: the transport does not keep its buffer.
            byte[] small = Arrays.copyOf(in, INITIAL_BUFFER);
            Arrays.fill(in, (byte) 0);
            in = small;
        }
        try {
            return DBusMessage.decode(raw);
        } catch (IOException e) {
            Arrays.fill(raw, (byte) 0); // a bad answer may still hold a secret
            throw e;
        }
    }

    /** Drops the first {@code n} bytes read; zeroes where they were (they may have been a secret). */
    private void consume(int n) {
        System.arraycopy(in, n, in, 0, filled - n);
        Arrays.fill(in, filled - n, filled, (byte) 0);
        filled -= n;
    }

    /** Reads what the socket has (at least one byte), waiting until the deadline. */
    private void fill(long deadline) throws IOException {
        if (filled == in.length) {
            // Only while authenticating or for a frame whose size is known and grown for.
            throw new IOException("a D-Bus message larger than its buffer");
        }
        while (true) {
            int n = channel.read(ByteBuffer.wrap(in, filled, in.length - filled));
            if (n < 0) {
                throw new IOException("the D-Bus connection was closed by the other side");
            }
            if (n > 0) {
                filled += n;
                return;
            }
            await(SelectionKey.OP_READ, deadline);
        }
    }

    private void await(int ops, long deadline) throws IOException {
        long left = deadline - System.nanoTime();
        if (left <= 0) {
            throw new IOException("no answer from D-Bus in time");
        }
        key.interestOps(ops);
        try {
            selector.select(Math.max(1, TimeUnit.NANOSECONDS.toMillis(left)));
        } finally {
            selector.selectedKeys().clear();
            if (key.isValid()) {
                key.interestOps(0);
            }
            if (Thread.interrupted()) {
                interruptPending = true;
            }
        }
    }

    /** Closes the socket and zeroes what was read. Idempotent; never throws. */
    @Override
    public void close() {
        if (closed) {
            return;
        }
        closed = true;
        closeQuietly(selector);
        closeQuietly(channel);
        Arrays.fill(in, (byte) 0);
        filled = 0;
    }

    private static void closeQuietly(Closeable c) {
        if (c == null) {
            return;
        }
        try {
            c.close();
        } catch (IOException e) {
            // Nothing more to do with a socket that fails to close.
        }
    }
}
