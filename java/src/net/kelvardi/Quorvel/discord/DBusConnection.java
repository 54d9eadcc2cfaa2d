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
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Arrays;
import java.util.List;
import java.util.concurrent.TimeUnit;

/**
 * A client connection to a D-Bus message bus over a Unix domain socket, in
 * pure Java: address parsing, SASL EXTERNAL authentication, Hello, and method
 * calls whose answers are matched by serial. Messages that answer nothing of
 * ours (signals such as NameAcquired, calls to us) are read and dropped.
 *
 * <p>Addresses: each {@code ;}-separated entry is tried in turn, and only
 * {@code unix:path=...} is used. {@code unix:abstract=...} (a Linux abstract
 * socket name, what some older desktops put in DBUS_SESSION_BUS_ADDRESS)
 * cannot be reached: Java's UnixDomainSocketAddress takes file system paths
 * only, so such an entry is skipped and, alone, means no bus. TCP and the
 * others are skipped too: a token's key only ever goes over a socket of
 * this machine.
 *
 * <p>Time: nothing blocks without a bound. The channel is non-blocking and
 * every wait is a select on this connection's own selector with the time left
 * until the call's deadline; no thread is started, so none is left behind.
 *
 * <p>Faults: a reply that is malformed, too big, late or missing, or a socket
 * that fails, is an IOException, and the connection is closed by it (it may
 * be out of step with the bus); later calls fail at once. An error reply of
 * the peer is a {@link RemoteError} and leaves the connection usable.
 * Exception texts never hold the bytes of a message.
 *
 * <p>Thread-safety: synchronized; one call at a time on a connection.
 */
final class DBusConnection implements Closeable {
    static final String BUS_NAME = "org.freedesktop.DBus";
    static final String BUS_PATH = "/org/freedesktop/DBus";

    private static final int INITIAL_BUFFER = 8192;
    /** An authentication line longer than this is no D-Bus server. */
    private static final int MAX_AUTH_LINE = 512;

    /** An error answer of the peer: its D-Bus error name (checked, printable). */
    static final class RemoteError extends IOException {
        private static final long serialVersionUID = 1L;
        final String name;

        RemoteError(String name) {
            super("the D-Bus peer answered " + name);
            this.name = name;
        }
    }

    private final SocketChannel channel;
    private final Selector selector;
    private final SelectionKey key;
    /** Bytes read and not yet consumed, between position 0 and {@link #filled}. */
    private byte[] in = new byte[INITIAL_BUFFER];
    private int filled;
    private long nextSerial = 1;
    private boolean closed;
    private String uniqueName;
    /** An interrupt taken off the calling thread during a wait, given back when its call ends. */
    private boolean interruptPending;

    private DBusConnection(SocketChannel channel, Selector selector) throws IOException {
        this.channel = channel;
        this.selector = selector;
        this.key = channel.register(selector, 0);
    }

    /**
     * Connects to the first reachable entry of {@code address}, authenticates
     * as this process's user and says Hello, all before {@code deadline}
     * (System.nanoTime()).
     *
     * @throws IOException when no entry can be used, with the last reason
     */
    static DBusConnection open(String address, long deadline) throws IOException {
        if (address == null || address.isBlank()) {
            throw new IOException("no D-Bus address");
        }
        IOException last = null;
        for (String entry : address.split(";")) {
            Path path;
            try {
                path = unixPath(entry);
            } catch (IOException e) {
                last = e;
                continue;
            }
            if (path == null) {
                continue;
            }
            try {
                return open(path, deadline);
            } catch (IOException e) {
                last = e;
            }
        }
        throw last != null ? last : new IOException("no D-Bus address this client can reach (only unix:path=)");
    }

    /**
     * The socket path of one address entry, or null for an entry of another
     * kind (abstract, tcp, ...).
     */
    static Path unixPath(String entry) throws IOException {
        int colon = entry.indexOf(':');
        if (colon < 0 || !entry.substring(0, colon).equals("unix")) {
            return null;
        }
        String path = null;
        for (String kv : entry.substring(colon + 1).split(",")) {
            int eq = kv.indexOf('=');
            if (eq < 0) {
                throw new IOException("a D-Bus address entry without key=value");
            }
            String k = kv.substring(0, eq);
            if (k.equals("path")) {
                path = unescape(kv.substring(eq + 1));
            } else if (k.equals("abstract") || k.equals("runtime") || k.equals("dir") || k.equals("tmpdir")) {
                return null; // an abstract name cannot be reached from Java; the rest are for servers
            }
        }
        if (path == null || path.isEmpty() || path.indexOf('\0') >= 0) {
            return null;
        }
        try {
            return Path.of(path);
        } catch (RuntimeException e) {
            throw new IOException("a D-Bus address whose path is not one");
        }
    }

    /** Undoes a D-Bus address value's %xx escapes (the bytes are UTF-8). */
    private static String unescape(String v) throws IOException {
        if (v.indexOf('%') < 0) {
            return v;
        }
        byte[] out = new byte[v.length()];
        int n = 0;
        for (int i = 0; i < v.length(); i++) {
            char c = v.charAt(i);
            if (c == '%') {
                if (i + 2 >= v.length()) {
                    throw new IOException("a D-Bus address with a bad escape");
                }
                int hi = Character.digit(v.charAt(i + 1), 16);
                int lo = Character.digit(v.charAt(i + 2), 16);
                if (hi < 0 || lo < 0) {
                    throw new IOException("a D-Bus address with a bad escape");
                }
                out[n++] = (byte) (hi * 16 + lo);
                i += 2;
            } else if (c < 0x80) {
                out[n++] = (byte) c;
            } else {
                throw new IOException("a D-Bus address with a character that should be escaped");
            }
        }
        return new String(out, 0, n, StandardCharsets.UTF_8);
    }

    private static DBusConnection open(Path socket, long deadline) throws IOException {
        SocketChannel channel = null;
        Selector selector = null;
        DBusConnection c = null;
        try {
            channel = SocketChannel.open(StandardProtocolFamily.UNIX);
            channel.configureBlocking(false);
            selector = Selector.open();
            c = new DBusConnection(channel, selector);
            if (!channel.connect(UnixDomainSocketAddress.of(socket))) {
                c.await(SelectionKey.OP_CONNECT, deadline);
                while (!channel.finishConnect()) {
                    c.await(SelectionKey.OP_CONNECT, deadline);
                }
            }
            c.authenticate(deadline);
            DBusMessage hello = c.call(BUS_NAME, BUS_PATH, BUS_NAME, "Hello", "", List.of(), deadline);
            try {
                if (!hello.signature.equals("s")) {
                    throw new IOException("the bus answered Hello with an unexpected signature");
                }
                c.uniqueName = (String) hello.body.get(0);
            } finally {
                hello.wipe();
            }
            return c;
        } catch (IOException | RuntimeException e) {
            if (c != null) {
                c.close();
            } else {
                closeQuietly(selector);
                closeQuietly(channel);
            }
            if (e instanceof IOException io) {
                throw io;
            }
            // InvalidPathException, a path too long for a socket address, ...
            throw new IOException("the D-Bus socket cannot be reached");
        } finally {
            if (c != null && c.interruptPending) {
                c.interruptPending = false;
                Thread.currentThread().interrupt();
            }
        }
    }

    /** The bus's name for this connection (from Hello). */
    synchronized String uniqueName() {
        return uniqueName;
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

    private void authenticate(long deadline) throws IOException {
        send(ByteBuffer.wrap(("\0AUTH EXTERNAL " + saslIdentity() + "\r\n").getBytes(StandardCharsets.US_ASCII)),
                deadline);
        String answer = readAuthLine(deadline);
        if (!answer.startsWith("OK ")) {
            throw new IOException("the D-Bus bus refused this user's authentication");
        }
        send(ByteBuffer.wrap("BEGIN\r\n".getBytes(StandardCharsets.US_ASCII)), deadline);
    }

    private String readAuthLine(long deadline) throws IOException {
        while (true) {
            for (int i = 0; i + 1 < filled; i++) {
                if (in[i] == '\r' && in[i + 1] == '\n') {
                    String line = new String(in, 0, i, StandardCharsets.US_ASCII);
                    consume(i + 2);
                    return line;
                }
            }
            if (filled > MAX_AUTH_LINE) {
                throw new IOException("no D-Bus server (authentication line too long)");
            }
            fill(deadline);
        }
    }

    /**
     * Calls {@code member} and waits for its answer until {@code deadline}
     * (System.nanoTime()). The caller wipes the returned message when its
     * body may hold a secret; the call's own bytes are wiped here.
     *
     * @throws RemoteError when the peer answers with an error
     * @throws IOException when there is no answer in time or the connection fails
     */
    synchronized DBusMessage call(String destination, String path, String iface, String member,
                                  String signature, List<?> args, long deadline) throws IOException {
        if (closed) {
            throw new IOException("the D-Bus connection is closed");
        }
        try {
            return exchange(destination, path, iface, member, signature, args, deadline);
        } finally {
            if (interruptPending) {
                interruptPending = false;
                Thread.currentThread().interrupt();
            }
        }
    }

    private DBusMessage exchange(String destination, String path, String iface, String member,
                                 String signature, List<?> args, long deadline) throws IOException {
        long serial = nextSerial++;
        if (nextSerial > 0xffffffffL) {
            nextSerial = 1;
        }
        DBusMessage.Encoder out = DBusMessage.methodCall(serial, destination, path, iface, member, signature, args);
        try {
            send(out.buffer(), deadline);
        } catch (IOException | RuntimeException e) {
            close();
            throw e instanceof IOException io ? io : new IOException("the D-Bus connection failed");
        } finally {
            out.wipe();
        }
        try {
            while (true) {
                DBusMessage m = readMessage(deadline);
                if ((m.type == DBusMessage.METHOD_RETURN || m.type == DBusMessage.ERROR) && m.replySerial == serial) {
                    if (m.type == DBusMessage.ERROR) {
                        String name = printableName(m.errorName);
                        m.wipe();
                        throw new RemoteError(name);
                    }
                    return m;
                }
                m.wipe(); // not ours: a signal, a call to us, a late answer
                // A bus that keeps sending never makes a read wait, so the
                // deadline is checked here too.
                if (deadline - System.nanoTime() <= 0) {
                    throw new IOException("no answer from D-Bus in time");
                }
            }
        } catch (RemoteError e) {
            throw e;
        } catch (IOException | RuntimeException e) {
            close();
            throw e instanceof IOException io ? io : new IOException("the D-Bus connection failed");
        }
    }

    /** An error name as a peer sent it, if it looks like one; never arbitrary bytes. */
    private static String printableName(String name) {
        if (name == null || name.isEmpty() || name.length() > 255) {
            return "an unnamed error";
        }
        for (int i = 0; i < name.length(); i++) {
            char c = name.charAt(i);
            if (!(c >= 'A' && c <= 'Z' || c >= 'a' && c <= 'z' || c >= '0' && c <= '9' || c == '_' || c == '.')) {
                return "an error with an invalid name";
            }
        }
        return name;
    }

    private DBusMessage readMessage(long deadline) throws IOException {
        while (filled < DBusMessage.FIXED_HEADER_BYTES) {
            fill(deadline);
        }
        int total = DBusMessage.frameLength(ByteBuffer.wrap(in, 0, filled));
        if (in.length < total) {
            byte[] grown = Arrays.copyOf(in, Math.max(total, Math.min(in.length * 2, DBusMessage.MAX_MESSAGE_BYTES)));
            Arrays.fill(in, (byte) 0);
            in = grown;
        }
        while (filled < total) {
            fill(deadline);
        }
        byte[] raw = Arrays.copyOf(in, total);
        consume(total);
        if (in.length > INITIAL_BUFFER && filled <= INITIAL_BUFFER) {
            // A big answer is rare: the connection does not keep its buffer.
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

    private void send(ByteBuffer data, long deadline) throws IOException {
        while (data.hasRemaining()) {
            if (channel.write(data) == 0) {
                await(SelectionKey.OP_WRITE, deadline);
            }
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
            // A game may interrupt the thread that saves its token; select
            // would then return at once, every time. The flag is kept for
            // the caller and set again when the call ends.
            if (Thread.interrupted()) {
                interruptPending = true;
            }
        }
    }

    @Override
    public synchronized void close() {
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
