package net.kelvardi.Quorvel.discord;

import java.io.Closeable;
import java.io.IOException;
import java.nio.file.Path;
import java.util.List;

/**
 * A client connection to a D-Bus message bus, in pure Java: the first
 * reachable entry of an address (see {@link DBusAddress}), authenticated
 * (see {@link DBusAuth}), Hello said, and then method calls whose answers are
 * matched by serial. Messages that answer nothing of ours (signals such as
 * NameAcquired, calls to us, late answers) are read and dropped.
 *
 * <p>Time: every call has a deadline (System.nanoTime()) and nothing waits
 * past it; the waiting itself is {@link DBusTransport}'s.
 *
 * <p>Faults: a reply that is malformed, too big, late or missing, or a socket
 * that fails, is an IOException, and the connection is closed by it (it may
 * be out of step with the bus); later calls fail at once. An error reply of
 * the peer is a {@link RemoteError} and leaves the connection usable.
 * Exception texts never hold the bytes of a message.
 *
 * <p>Thread-safety: synchronized; one call at a time on a connection. The
 * lock guards the transport, the serial counter and the closed flag; the
 * unique name is set before the connection is shared.
 */
final class DBusConnection implements Closeable {
    static final String BUS_NAME = "org.freedesktop.DBus";
    static final String BUS_PATH = "/org/freedesktop/DBus";

    /** An error answer of the peer: its D-Bus error name (checked, printable). */
    static final class RemoteError extends IOException {
        private static final long serialVersionUID = 1L;
        final String name;

        RemoteError(String name) {
            super("the D-Bus peer answered " + name);
            this.name = name;
        }
    }

    private final DBusTransport transport;
    private long nextSerial = 1;
    private boolean closed;
    private String uniqueName;

    private DBusConnection(DBusTransport transport) {
        this.transport = transport;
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
        for (String entry : DBusAddress.entries(address)) {
            Path path;
            try {
                path = DBusAddress.unixPath(entry);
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

    private static DBusConnection open(Path socket, long deadline) throws IOException {
        DBusConnection c = null;
        try {
            c = new DBusConnection(DBusTransport.connect(socket, deadline));
            DBusAuth.authenticate(c.transport, deadline);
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
            }
            if (e instanceof IOException io) {
                throw io;
            }
            // InvalidPathException, a path too long for a socket address, ...
            throw new IOException("the D-Bus socket cannot be reached");
        } finally {
            if (c != null) {
                c.transport.restoreInterrupt();
            }
        }
    }

    /** The bus's name for this connection (from Hello). */
    synchronized String uniqueName() {
        return uniqueName;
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
            transport.restoreInterrupt();
        }
    }

    private DBusMessage exchange(String destination, String path, String iface, String member,
                                 String signature, List<?> args, long deadline) throws IOException {
        long serial = nextSerial++;
        if (nextSerial > 0xffffffffL) {
            nextSerial = 1;
        }
        DBusWriter out = DBusMessage.methodCall(serial, destination, path, iface, member, signature, args);
        try {
            transport.send(out.buffer(), deadline);
        } catch (IOException | RuntimeException e) {
            close();
            throw e instanceof IOException io ? io : new IOException("the D-Bus connection failed");
        } finally {
            out.wipe();
        }
        try {
            while (true) {
                DBusMessage m = transport.readMessage(deadline);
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
    static String printableName(String name) {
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

    /** Closes the socket; later calls fail at once. Idempotent. */
    @Override
    public synchronized void close() {
        if (closed) {
            return;
        }
        closed = true;
        transport.close();
    }
}
