package net.kelvardi.Quorvel.discord;

import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.CharBuffer;
import java.nio.charset.CharacterCodingException;
import java.nio.charset.CodingErrorAction;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collection;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.Objects;

/**
 * One D-Bus message and the wire format's marshalling, for
 * {@link DBusConnection}: what this module sends (method calls, always
 * little-endian) and what it reads (any message, either byte order).
 *
 * <p>Values, by signature code: {@code y} Byte, {@code b} Boolean, {@code n q i}
 * Integer, {@code u h} Long (unsigned 32-bit), {@code x t} Long, {@code d}
 * Double, {@code s o g} String, {@code v} {@link Variant}, {@code ay}
 * byte[], {@code a{..}} Map (LinkedHashMap, in wire order), any other array
 * a List, a struct a List of its fields.
 *
 * <p>Decoding trusts nothing in the bytes: every length is checked against
 * what is left of the message before anything is allocated, a message is at
 * most {@link #MAX_MESSAGE_BYTES}, signatures and nesting are validated
 * (arrays and structs at most 32 deep, variants counted as structs, so no
 * message can recurse deeply), strings must be valid UTF-8 without NUL, and
 * any fault is an {@link IOException} whose text never quotes the bytes.
 *
 * <p>Secrets: a message's raw bytes and the byte arrays of its body may hold
 * a secret; {@link #wipe()} zeroes them, and an {@link Encoder} zeroes every
 * buffer it outgrows and is wiped by its owner after sending.
 *
 * <p>Not thread-safe: a message belongs to the thread that made or read it.
 */
final class DBusMessage {
    static final byte METHOD_CALL = 1;
    static final byte METHOD_RETURN = 2;
    static final byte ERROR = 3;
    static final byte SIGNAL = 4;

    /**
     * Far above any answer of the Secret Service to this module's calls (the
     * protocol allows 128 MiB); a bigger message ends the connection.
     */
    static final int MAX_MESSAGE_BYTES = 1 << 20;
    /** The fixed part of the header, and the header fields' array length. */
    static final int FIXED_HEADER_BYTES = 16;
    private static final int MAX_ARRAY_BYTES = 64 << 20;
    private static final int MAX_DEPTH = 32;
    private static final int MAX_SIGNATURE = 255;

    private static final int FIELD_PATH = 1;
    private static final int FIELD_INTERFACE = 2;
    private static final int FIELD_MEMBER = 3;
    private static final int FIELD_ERROR_NAME = 4;
    private static final int FIELD_REPLY_SERIAL = 5;
    private static final int FIELD_DESTINATION = 6;
    private static final int FIELD_SENDER = 7;
    private static final int FIELD_SIGNATURE = 8;

    /** A variant: its value's signature (one complete type) and the value. */
    record Variant(String signature, Object value) {
        Variant {
            Objects.requireNonNull(signature, "signature");
            Objects.requireNonNull(value, "value");
        }

        @Override
        public String toString() {
            return "Variant[" + signature + "]"; // never the value: it may be a secret
        }
    }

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
        } else if (value instanceof Variant v) {
            wipeValue(v.value());
        }
    }

    // ---- encoding: method calls ----

    /**
     * The bytes of a method call, little-endian; the caller wipes the
     * returned encoder when it has sent them (the arguments may hold a secret).
     *
     * @param signature the arguments' signature ("" for none)
     */
    static Encoder methodCall(long serial, String destination, String path, String iface, String member,
                              String signature, List<?> args) throws IOException {
        Encoder body = new Encoder();
        Encoder out = new Encoder();
        try {
            checkSignature(signature);
            int i = 0;
            int n = 0;
            while (i < signature.length()) {
                if (n >= args.size()) {
                    throw new IOException("fewer arguments than the signature has");
                }
                body.value(signature, i, args.get(n++), 0, 0);
                i = typeEnd(signature, i);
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
            out.field(FIELD_PATH, "o", path);
            if (iface != null) {
                out.field(FIELD_INTERFACE, "s", iface);
            }
            out.field(FIELD_MEMBER, "s", member);
            if (destination != null) {
                out.field(FIELD_DESTINATION, "s", destination);
            }
            if (!signature.isEmpty()) {
                out.field(FIELD_SIGNATURE, "g", signature);
            }
            out.endArray(fieldsAt, 8);
            out.align(8);
            out.bytes(body.buf, 0, body.len);
            if (out.len > MAX_MESSAGE_BYTES) {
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

    /** A growing little-endian buffer; zeroes every array it outgrows. */
    static final class Encoder {
        private byte[] buf = new byte[256];
        private int len;

        int length() {
            return len;
        }

        /** The bytes written so far (the live buffer, not a copy). */
        ByteBuffer buffer() {
            return ByteBuffer.wrap(buf, 0, len);
        }

        void wipe() {
            Arrays.fill(buf, (byte) 0);
            len = 0;
        }

        private void ensure(int more) {
            if (more > buf.length - len) {
                long want = Math.max((long) buf.length * 2, (long) len + more);
                if (want > MAX_MESSAGE_BYTES + 8L) {
                    throw new IllegalArgumentException("too big");
                }
                byte[] grown = Arrays.copyOf(buf, (int) want);
                Arrays.fill(buf, (byte) 0);
                buf = grown;
            }
        }

        void align(int a) {
            int pad = (a - (len % a)) % a;
            ensure(pad);
            len += pad; // the new bytes are zero: buffers are zeroed and never reused dirty
        }

        void u8(int v) {
            ensure(1);
            buf[len++] = (byte) v;
        }

        void u32(long v) {
            align(4);
            ensure(4);
            for (int k = 0; k < 4; k++) {
                buf[len++] = (byte) (v >>> (8 * k));
            }
        }

        void u64(long v) {
            align(8);
            ensure(8);
            for (int k = 0; k < 8; k++) {
                buf[len++] = (byte) (v >>> (8 * k));
            }
        }

        void bytes(byte[] b, int off, int n) {
            ensure(n);
            System.arraycopy(b, off, buf, len, n);
            len += n;
        }

        void string(String s) {
            byte[] b = s.getBytes(StandardCharsets.UTF_8);
            if (s.indexOf('\0') >= 0) {
                throw new IllegalArgumentException("NUL in a string");
            }
            u32(b.length);
            bytes(b, 0, b.length);
            u8(0);
        }

        void signature(String s) {
            byte[] b = s.getBytes(StandardCharsets.US_ASCII);
            u8(b.length);
            bytes(b, 0, b.length);
            u8(0);
        }

        /** Writes an array's length placeholder and pads to its elements; returns where the length is. */
        int beginArray(int elementAlignment) {
            u32(0);
            int lengthAt = len - 4;
            align(elementAlignment);
            return lengthAt;
        }

        /** Fills in the length of the array begun at {@code lengthAt} (padding excluded, as the protocol has it). */
        void endArray(int lengthAt, int elementAlignment) {
            int start = lengthAt + 4;
            start += (elementAlignment - (start % elementAlignment)) % elementAlignment;
            int n = len - start;
            if (n > MAX_ARRAY_BYTES) {
                throw new IllegalArgumentException("array too big");
            }
            for (int k = 0; k < 4; k++) {
                buf[lengthAt + k] = (byte) (n >>> (8 * k));
            }
        }

        void field(int code, String sig, String value) {
            align(8);
            u8(code);
            signature(sig);
            if (sig.equals("g")) {
                signature(value);
            } else {
                string(value);
            }
        }

        /** Writes {@code v} as the complete type at {@code sig[i]}. */
        void value(String sig, int i, Object v, int arrays, int structs) {
            char c = sig.charAt(i);
            switch (c) {
                case 'y' -> u8(((Number) v).intValue());
                case 'b' -> u32(((Boolean) v) ? 1 : 0);
                case 'n', 'q' -> {
                    align(2);
                    int x = ((Number) v).intValue();
                    u8(x);
                    u8(x >>> 8);
                }
                case 'i', 'u', 'h' -> u32(((Number) v).longValue());
                case 'x', 't' -> u64(((Number) v).longValue());
                case 'd' -> u64(Double.doubleToRawLongBits(((Number) v).doubleValue()));
                case 's' -> string((String) v);
                case 'o' -> {
                    if (!isObjectPath((String) v)) {
                        throw new IllegalArgumentException("not an object path");
                    }
                    string((String) v);
                }
                case 'g' -> {
                    try {
                        checkSignature((String) v);
                    } catch (IOException e) {
                        throw new IllegalArgumentException("not a signature");
                    }
                    signature((String) v);
                }
                case 'v' -> {
                    Variant var = (Variant) v;
                    if (structs + 1 > MAX_DEPTH) {
                        throw new IllegalArgumentException("too deep");
                    }
                    try {
                        checkSingleType(var.signature());
                    } catch (IOException e) {
                        throw new IllegalArgumentException("not a variant's signature");
                    }
                    signature(var.signature());
                    value(var.signature(), 0, var.value(), arrays, structs + 1);
                }
                case 'a' -> {
                    char e = sig.charAt(i + 1);
                    int lengthAt = beginArray(alignment(e));
                    if (e == 'y') {
                        byte[] b = (byte[]) v;
                        bytes(b, 0, b.length);
                    } else if (e == '{') {
                        int valueAt = typeEnd(sig, i + 2);
                        for (Map.Entry<?, ?> entry : ((Map<?, ?>) v).entrySet()) {
                            align(8);
                            value(sig, i + 2, entry.getKey(), arrays + 1, structs + 1);
                            value(sig, valueAt, entry.getValue(), arrays + 1, structs + 1);
                        }
                    } else {
                        for (Object item : (Collection<?>) v) {
                            value(sig, i + 1, item, arrays + 1, structs);
                        }
                    }
                    endArray(lengthAt, alignment(e));
                }
                case '(' -> {
                    align(8);
                    Collection<?> fields = (Collection<?>) v;
                    int j = i + 1;
                    for (Object f : fields) {
                        if (sig.charAt(j) == ')') {
                            throw new IllegalArgumentException("too many struct fields");
                        }
                        value(sig, j, f, arrays, structs + 1);
                        j = typeEnd(sig, j);
                    }
                    if (sig.charAt(j) != ')') {
                        throw new IllegalArgumentException("too few struct fields");
                    }
                }
                default -> throw new IllegalArgumentException("unknown type code");
            }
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
        if (total > MAX_MESSAGE_BYTES) {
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
        Decoder d = new Decoder(b, raw.length);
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
            Variant v = (Variant) field.get(1);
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
            i = typeEnd(signature, i);
        }
        if (d.remaining() != 0) {
            throw new IOException("a D-Bus message with bytes after its body");
        }
        return new DBusMessage((byte) type, flags, serial, path, iface, member, errorName, replySerial,
                destination, sender, signature, body, raw);
    }

    private static String fieldValue(Variant v, String sig) throws IOException {
        if (!v.signature().equals(sig)) {
            throw new IOException("a D-Bus header field of the wrong type");
        }
        return (String) v.value();
    }

    /** Reads values from one message; alignment is from the message's first byte. */
    private static final class Decoder {
        private final ByteBuffer b;
        private int pos;
        private int limit;

        Decoder(ByteBuffer b, int limit) {
            this.b = b;
            this.limit = limit;
        }

        int remaining() {
            return limit - pos;
        }

        private void need(long n) throws IOException {
            if (n < 0 || n > limit - pos) {
                throw new IOException("a D-Bus value that runs past its end");
            }
        }

        void align(int a) throws IOException {
            int pad = (a - (pos % a)) % a;
            need(pad);
            for (int k = 0; k < pad; k++) {
                if (b.get(pos + k) != 0) {
                    throw new IOException("a D-Bus message with non-zero padding");
                }
            }
            pos += pad;
        }

        int u8() throws IOException {
            need(1);
            return b.get(pos++) & 0xff;
        }

        long u32() throws IOException {
            align(4);
            need(4);
            long v = Integer.toUnsignedLong(b.getInt(pos));
            pos += 4;
            return v;
        }

        private String text(int n, boolean checkUtf8) throws IOException {
            need(n + 1L);
            if (b.get(pos + n) != 0) {
                throw new IOException("a D-Bus string without its NUL");
            }
            String s;
            if (checkUtf8) {
                try {
                    CharBuffer chars = StandardCharsets.UTF_8.newDecoder()
                            .onMalformedInput(CodingErrorAction.REPORT)
                            .onUnmappableCharacter(CodingErrorAction.REPORT)
                            .decode(ByteBuffer.wrap(b.array(), pos, n));
                    s = chars.toString();
                } catch (CharacterCodingException e) {
                    throw new IOException("a D-Bus string that is not UTF-8");
                }
            } else {
                s = new String(b.array(), pos, n, StandardCharsets.ISO_8859_1);
            }
            if (s.indexOf('\0') >= 0) {
                throw new IOException("a D-Bus string with a NUL inside");
            }
            pos += n + 1;
            return s;
        }

        Object value(String sig, int i, int arrays, int structs) throws IOException {
            char c = sig.charAt(i);
            switch (c) {
                case 'y':
                    return (byte) u8();
                case 'b': {
                    long v = u32();
                    if (v > 1) {
                        throw new IOException("a D-Bus boolean that is neither 0 nor 1");
                    }
                    return v == 1;
                }
                case 'n':
                case 'q': {
                    align(2);
                    need(2);
                    short v = b.getShort(pos);
                    pos += 2;
                    return c == 'n' ? (int) v : v & 0xffff;
                }
                case 'i': {
                    long v = u32();
                    return (int) v;
                }
                case 'u':
                case 'h':
                    return u32();
                case 'x':
                case 't':
                case 'd': {
                    align(8);
                    need(8);
                    long v = b.getLong(pos);
                    pos += 8;
                    return c == 'd' ? (Object) Double.longBitsToDouble(v) : (Object) v;
                }
                case 's':
                    return text(checkedLength(u32()), true);
                case 'o': {
                    String p = text(checkedLength(u32()), false);
                    if (!isObjectPath(p)) {
                        throw new IOException("a D-Bus object path that is not one");
                    }
                    return p;
                }
                case 'g': {
                    String s = text(u8(), false);
                    checkSignature(s);
                    return s;
                }
                case 'v': {
                    if (structs + 1 > MAX_DEPTH) {
                        throw new IOException("a D-Bus value nested too deeply");
                    }
                    String s = text(u8(), false);
                    checkSingleType(s);
                    return new Variant(s, value(s, 0, arrays, structs + 1));
                }
                case 'a':
                    return array(sig, i, arrays, structs);
                case '(': {
                    if (structs + 1 > MAX_DEPTH) {
                        throw new IOException("a D-Bus value nested too deeply");
                    }
                    align(8);
                    List<Object> fields = new ArrayList<>();
                    int j = i + 1;
                    while (sig.charAt(j) != ')') {
                        fields.add(value(sig, j, arrays, structs + 1));
                        j = typeEnd(sig, j);
                    }
                    return fields;
                }
                default:
                    // Signatures are validated before any value is read.
                    throw new IOException("a D-Bus value of an unknown type");
            }
        }

        private int checkedLength(long n) throws IOException {
            need(n);
            return (int) n;
        }

        private Object array(String sig, int i, int arrays, int structs) throws IOException {
            if (arrays + 1 > MAX_DEPTH) {
                throw new IOException("a D-Bus value nested too deeply");
            }
            long n = u32();
            if (n > MAX_ARRAY_BYTES) {
                throw new IOException("a D-Bus array too long");
            }
            char e = sig.charAt(i + 1);
            align(alignment(e));
            need(n);
            int end = pos + (int) n;
            if (e == 'y') {
                byte[] out = Arrays.copyOfRange(b.array(), pos, end);
                pos = end;
                return out;
            }
            int outerLimit = limit;
            limit = end; // an element running past the array's end is caught by need()
            try {
                if (e == '{') {
                    int valueAt = typeEnd(sig, i + 2);
                    Map<Object, Object> map = new LinkedHashMap<>();
                    while (pos < end) {
                        align(8);
                        Object key = value(sig, i + 2, arrays + 1, structs + 1);
                        Object val = value(sig, valueAt, arrays + 1, structs + 1);
                        map.put(key, val);
                    }
                    return map;
                }
                List<Object> list = new ArrayList<>();
                while (pos < end) {
                    list.add(value(sig, i + 1, arrays + 1, structs));
                }
                return list;
            } finally {
                limit = outerLimit;
            }
        }
    }

    // ---- signatures ----

    private static int alignment(char c) {
        return switch (c) {
            case 'y', 'g', 'v' -> 1;
            case 'n', 'q' -> 2;
            case 'b', 'i', 'u', 'h', 's', 'o', 'a' -> 4;
            default -> 8; // x t d ( {
        };
    }

    private static boolean isBasic(char c) {
        return "ybnqiuxtdhsog".indexOf(c) >= 0;
    }

    /**
     * The index just past the complete type at {@code sig[i]}, for a
     * signature already checked.
     */
    static int typeEnd(String sig, int i) {
        char c = sig.charAt(i);
        if (c == 'a') {
            return typeEnd(sig, i + 1);
        }
        if (c == '(' || c == '{') {
            char close = c == '(' ? ')' : '}';
            int j = i + 1;
            while (sig.charAt(j) != close) {
                j = typeEnd(sig, j);
            }
            return j + 1;
        }
        return i + 1;
    }

    /** Checks that {@code sig} is a valid signature (any number of complete types). */
    static void checkSignature(String sig) throws IOException {
        if (sig.length() > MAX_SIGNATURE) {
            throw new IOException("a D-Bus signature too long");
        }
        int i = 0;
        while (i < sig.length()) {
            i = checkType(sig, i, 0, 0);
        }
    }

    /** Checks that {@code sig} is exactly one complete type (a variant's signature). */
    static void checkSingleType(String sig) throws IOException {
        checkSignature(sig);
        if (sig.isEmpty() || checkType(sig, 0, 0, 0) != sig.length()) {
            throw new IOException("a D-Bus variant whose signature is not one type");
        }
    }

    private static int checkType(String sig, int i, int arrays, int structs) throws IOException {
        if (i >= sig.length()) {
            throw new IOException("a D-Bus signature that ends early");
        }
        char c = sig.charAt(i);
        if (isBasic(c) || c == 'v') {
            return i + 1;
        }
        if (c == 'a') {
            if (arrays + 1 > MAX_DEPTH) {
                throw new IOException("a D-Bus signature nested too deeply");
            }
            if (i + 1 < sig.length() && sig.charAt(i + 1) == '{') {
                if (structs + 1 > MAX_DEPTH) {
                    throw new IOException("a D-Bus signature nested too deeply");
                }
                if (i + 2 >= sig.length() || !isBasic(sig.charAt(i + 2))) {
                    throw new IOException("a D-Bus dictionary with a bad key type");
                }
                int j = checkType(sig, i + 3, arrays + 1, structs + 1);
                if (j >= sig.length() || sig.charAt(j) != '}') {
                    throw new IOException("a D-Bus dictionary entry that is not a pair");
                }
                return j + 1;
            }
            return checkType(sig, i + 1, arrays + 1, structs);
        }
        if (c == '(') {
            if (structs + 1 > MAX_DEPTH) {
                throw new IOException("a D-Bus signature nested too deeply");
            }
            int j = i + 1;
            if (j < sig.length() && sig.charAt(j) == ')') {
                throw new IOException("an empty D-Bus struct");
            }
            while (j < sig.length() && sig.charAt(j) != ')') {
                j = checkType(sig, j, arrays, structs + 1);
            }
            if (j >= sig.length()) {
                throw new IOException("a D-Bus struct that is not closed");
            }
            return j + 1;
        }
        throw new IOException("a D-Bus signature with an unknown type code");
    }

    /** Whether {@code p} is a valid object path ("/" or "/a/b_1", no empty element). */
    static boolean isObjectPath(String p) {
        if (p.isEmpty() || p.charAt(0) != '/') {
            return false;
        }
        if (p.length() == 1) {
            return true;
        }
        boolean elementStart = true;
        for (int k = 1; k < p.length(); k++) {
            char c = p.charAt(k);
            if (c == '/') {
                if (elementStart) {
                    return false;
                }
                elementStart = true;
            } else if (c >= 'A' && c <= 'Z' || c >= 'a' && c <= 'z' || c >= '0' && c <= '9' || c == '_') {
                elementStart = false;
            } else {
                return false;
            }
        }
        return !elementStart;
    }
}
