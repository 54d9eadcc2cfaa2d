package net.kelvardi.Quorvel.discord;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Path;

/**
 * The entries of a D-Bus address (what DBUS_SESSION_BUS_ADDRESS holds) that
 * this client can reach: {@code unix:path=...} only, the value's %xx escapes
 * undone.
 *
 * <p>{@code unix:abstract=...} (a Linux abstract socket name, what some
 * older desktops put in DBUS_SESSION_BUS_ADDRESS) cannot be reached: Java's
 * UnixDomainSocketAddress takes file system paths only, so such an entry is
 * skipped. TCP and the others are skipped too: a token's key only ever goes
 * over a socket of this machine. The keys that only a server listens on
 * (runtime, dir, tmpdir) make an entry no client's either.
 *
 * <p>Stateless; any thread.
 */
final class DBusAddress {
    private DBusAddress() {}

    /** The {@code ;}-separated entries of {@code address}, in the order they are to be tried. */
    static String[] entries(String address) {
        return address.split(";");
    }

    /**
     * The socket path of one address entry, or null for an entry of another
     * kind (abstract, tcp, ...) or without a path.
     *
     * @throws IOException when the entry is no address entry at all (no key=value, a bad escape)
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
}
