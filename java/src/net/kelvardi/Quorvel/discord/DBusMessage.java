package net.kelvardi.Quorvel.discord;

import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collection;
import java.util.List;
import java.util.Map;

/**
 * One D-Bus message: its fixed header, its header fields and its body, for
 * {@link DBusConnection}. It frames what this module sends (method calls,
 * always little-endian) and reads any message, in either byte order; the
 * values themselves are marshalled by {@link DBusWriter} and
 * {@link DBusReader}, in the forms they list.
 *
 * <p>Decoding trusts nothing in the bytes: the whole length is checked from
 * the fixed header before the rest is read (a message is at most
 * {@link DBusTypes#MAX_MESSAGE_BYTES}), the header fields must have their
 * types, the fields each type of message needs must be there, the body must
 * fill the length the header gives exactly, and any fault is an
 * {@link IOException} whose text never quotes the bytes.
 *
 * <p>Secrets: a message's raw bytes and the byte arrays of its body may hold
 * a secret; {@link #wipe()} zeroes them, and the writer {@link #methodCall}
 * returns is wiped by its owner after sending.
 *
 * <p>Not thread-safe: a message belongs to the thread that made or read it.
 */
final class DBusMessage {
    static final byte METHOD_CALL = 1;
    static final byte METHOD_RETURN = 2;
    static final byte ERROR = 3;
    static final byte SIGNAL = 4;

    /** The fixed part of the header, and the header fields' array length. */
    static final int FIXED_HEADER_BYTES = 16;

    private static final int FIELD_PATH = 1;
    private static final int FIELD_INTERFACE = 2;
    private static final int FIELD_MEMBER = 3;
    private static final int FIELD_ERROR_NAME = 4;
    private static final int FIELD_REPLY_SERIAL = 5;
    private static final int FIELD_DESTINATION = 6;
    private static final int FIELD_SENDER = 7;
    private static final int FIELD_SIGNATURE = 8;

    final byte type;
    final int flags;
    final long serial;
    final String path;
    final String iface;
    final String member;
    final String errorName;
    /** The serial this answers, or 0 (serials are never 0). */
    final long replySerial;
    final String destination;
    final String sender;
    final String signature;
    final List<Object> body;
    /** The bytes it was read from (null for a message made here). */
    private final byte[] raw;

    private DBusMessage(byte type, int flags, long serial, String path, String iface, String member,
                        String errorName, long replySerial, String destination, String sender,
                        String signature, List<Object> body, byte[] raw) {
        this.type = type;
        this.flags = flags;
        this.serial = serial;
        this.path = path;
        this.iface = iface;
        this.member = member;
        this.errorName = errorName;
        this.replySerial = replySerial;
        this.destination = destination;
        this.sender = sender;
        this.signature = signature;
        this.body = body;
        this.raw = raw;
    }

    /** Zeroes the bytes this message was read from and every byte array in its body. */
    void wipe() {
        if (raw != null) {
            Arrays.fill(raw, (byte) 0);
        }
        wipeValue(body);
    }

    private static void wipeValue(Object value) {
        if (value instanceof byte[] bytes) {
            Arrays.fill(bytes, (byte) 0);
        } else if (value instanceof Collection<?> items) {
            for (Object item : items) {
                wipeValue(item);
            }
        } else if (value instanceof Map<?, ?> map) {
            for (Map.Entry<?, ?> e : map.entrySet()) {
                wipeValue(e.getKey());
                wipeValue(e.getValue());
            }
        } else if (value instanceof DBusVariant v) {
            wipeValue(v.value());
        }
    }

    // ---- encoding: method calls ----

    /**
     * The bytes of a method call, little-endian; the caller wipes the
     * returned writer when it has sent them (the arguments may hold a secret).
     *
     * @param signature the arguments' signature ("" for none)
     */
    static DBusWriter methodCall(long serial, String destination, String path, String iface, String member,
                                 String signature, List<?> args) throws IOException {
        DBusWriter body = new DBusWriter();
        DBusWriter out = new DBusWriter();
        try {
            DBusTypes.checkSignature(signature);
            int i = 0;
            int n = 0;
            while (i < signature.length()) {
                if (n >= args.size()) {
                    throw new IOException("fewer arguments than the signature has");
                }
                body.value(signature, i, args.get(n++), 0, 0);
                i = DBusTypes.typeEnd(signature, i);
            }
            if (n != args.size()) {
                throw new IOException("more arguments than the signature has");
            }
            out.u8('l');
            out.u8(METHOD_CALL);
            out.u8(0);
            out.u8(1);
            out.u32(body.length());
            out.u32(serial);
            int fieldsAt = out.beginArray(8);
            field(out, FIELD_PATH, "o", path);
            if (iface != null) {
                field(out, FIELD_INTERFACE, "s", iface);
            }
            field(out, FIELD_MEMBER, "s", member);
            if (destination != null) {
                field(out, FIELD_DESTINATION, "s", destination);
            }
            if (!signature.isEmpty()) {
                field(out, FIELD_SIGNATURE, "g", signature);
            }
            out.endArray(fieldsAt, 8);
            out.align(8);
            out.bytes(body.buffer().array(), 0, body.length());
            if (out.length() > DBusTypes.MAX_MESSAGE_BYTES) {
                throw new IOException("a message too big to send");
            }
            return out;
        } catch (IOException | RuntimeException e) {
            out.wipe();
            throw e instanceof IOException io ? io : new IOException("an argument that does not fit its signature");
        } finally {
            body.wipe();
        }
    }

    /** One header field: its code, then its value as a variant of {@code sig} ("g" or a string type). */
    private static void field(DBusWriter out, int code, String sig, String value) {
        out.align(8);
        out.u8(code);
        out.signature(sig);
        if (sig.equals("g")) {
            out.signature(value);
        } else {
            out.string(value);
        }
    }

    // ---- decoding ----

    /**
     * The whole length of the message whose first {@link #FIXED_HEADER_BYTES}
     * bytes are {@code head} (read from its position, which is kept).
     *
     * @throws IOException when it is no D-Bus message or too big
     */
    static int frameLength(ByteBuffer head) throws IOException {
        int at = head.position();
        if (head.remaining() < FIXED_HEADER_BYTES) {
            throw new IOException("a short D-Bus header");
        }
        ByteOrder order = byteOrder(head.get(at));
        if (head.get(at + 3) != 1) {
            throw new IOException("a D-Bus message of an unknown protocol version");
        }
        ByteBuffer b = head.duplicate().order(order);
        long bodyLength = Integer.toUnsignedLong(b.getInt(at + 4));
        long fieldsLength = Integer.toUnsignedLong(b.getInt(at + 12));
        long total = FIXED_HEADER_BYTES + ((fieldsLength + 7) & ~7L) + bodyLength;
        if (total > DBusTypes.MAX_MESSAGE_BYTES) {
            throw new IOException("a D-Bus message too big for this client");
        }
        return (int) total;
    }

    private static ByteOrder byteOrder(byte endian) throws IOException {
        if (endian == 'l') {
            return ByteOrder.LITTLE_ENDIAN;
        }
        if (endian == 'B') {
            return ByteOrder.BIG_ENDIAN;
        }
        throw new IOException("no D-Bus message (unknown byte order)");
    }

    /**
     * Decodes one whole message, which from now on owns {@code raw} (wiped by
     * {@link #wipe()}). Never throws anything but IOException for bad bytes.
     */
    static DBusMessage decode(byte[] raw) throws IOException {
        try {
            return decodeChecked(raw);
        } catch (IOException e) {
            throw e;
        } catch (RuntimeException e) {
            // Every check above should have caught it first; a message that
            // slips past one is still only a bad message, never a crash.
            throw new IOException("a malformed D-Bus message");
        }
    }

    private static DBusMessage decodeChecked(byte[] raw) throws IOException {
        if (raw.length < FIXED_HEADER_BYTES) {
            throw new IOException("a short D-Bus message");
        }
        ByteBuffer b = ByteBuffer.wrap(raw);
        if (frameLength(b) != raw.length) {
            throw new IOException("a D-Bus message whose length does not match its header");
        }
        b.order(byteOrder(raw[0]));
        DBusReader d = new DBusReader(b, raw.length);
        d.u8(); // the byte order, read above
        int type = d.u8();
        if (type < METHOD_CALL || type > SIGNAL) {
            throw new IOException("a D-Bus message of an unknown type");
        }
        int flags = d.u8();
        d.u8(); // version, checked by frameLength
        long bodyLength = d.u32();
        long serial = d.u32();
        if (serial == 0) {
            throw new IOException("a D-Bus message with serial 0");
        }
        String path = null;
        String iface = null;
        String member = null;
        String errorName = null;
        long replySerial = 0;
        String destination = null;
        String sender = null;
        String signature = "";
        Object fields = d.value("a(yv)", 0, 0, 0);
        for (Object f : (List<?>) fields) {
            List<?> field = (List<?>) f;
            int code = ((Byte) field.get(0)) & 0xff;
            DBusVariant v = (DBusVariant) field.get(1);
            switch (code) {
                case FIELD_PATH -> path = fieldValue(v, "o");
                case FIELD_INTERFACE -> iface = fieldValue(v, "s");
                case FIELD_MEMBER -> member = fieldValue(v, "s");
                case FIELD_ERROR_NAME -> errorName = fieldValue(v, "s");
                case FIELD_REPLY_SERIAL -> {
                    if (!v.signature().equals("u")) {
                        throw new IOException("a D-Bus header field of the wrong type");
                    }
                    replySerial = (Long) v.value();
                }
                case FIELD_DESTINATION -> destination = fieldValue(v, "s");
                case FIELD_SENDER -> sender = fieldValue(v, "s");
                case FIELD_SIGNATURE -> signature = fieldValue(v, "g");
                default -> { } // unknown fields are ignored, as the protocol requires
            }
        }
        d.align(8);
        if (d.remaining() != bodyLength) {
            throw new IOException("a D-Bus message whose body length does not match");
        }
        // Method returns and errors need a reply serial; the rest what routes them.
        if ((type == METHOD_RETURN || type == ERROR) && replySerial == 0
                || type == ERROR && errorName == null
                || (type == METHOD_CALL || type == SIGNAL) && (path == null || member == null)) {
            throw new IOException("a D-Bus message without a required header field");
        }
        List<Object> body = new ArrayList<>();
        int i = 0;
        while (i < signature.length()) {
            body.add(d.value(signature, i, 0, 0));
            i = DBusTypes.typeEnd(signature, i);
        }
        if (d.remaining() != 0) {
            throw new IOException("a D-Bus message with bytes after its body");
        }
        return new DBusMessage((byte) type, flags, serial, path, iface, member, errorName, replySerial,
                destination, sender, signature, body, raw);
    }

    private static String fieldValue(DBusVariant v, String sig) throws IOException {
        if (!v.signature().equals(sig)) {
            throw new IOException("a D-Bus header field of the wrong type");
        }
        return (String) v.value();
    }
}
