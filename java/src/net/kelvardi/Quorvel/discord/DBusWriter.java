package net.kelvardi.Quorvel.discord;

import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.charset.StandardCharsets;
import java.util.Arrays;
import java.util.Collection;
import java.util.Map;

/**
 * Marshals D-Bus values into a growing little-endian buffer, the only byte
 * order this client sends in. Alignment is counted from the buffer's first
 * byte, which is a message's first byte: a writer holds one message (or, for
 * {@link DBusMessage}, one body, whose start is 8-aligned in the message).
 *
 * <p>Values, by signature code: {@code y} a Number's low byte, {@code b}
 * Boolean, {@code n q} a Number's low 16 bits, {@code i u h} a Number's low
 * 32 bits, {@code x t} Long, {@code d} Double, {@code s o g} String,
 * {@code v} {@link DBusVariant}, {@code ay} byte[], {@code a{..}} a Map (in
 * its iteration order), any other array a Collection, a struct a Collection
 * of its fields. A value that does not fit its signature (a wrong class, an
 * object path that is not one, too deep, too big) is an
 * IllegalArgumentException or ClassCastException, which the message layer
 * turns into an IOException.
 *
 * <p>Secrets: the buffer may come to hold one, so every array it outgrows is
 * zeroed, and its owner calls {@link #wipe()} when the bytes are sent.
 * Padding bytes are zero because a buffer is only ever zeroed, never reused
 * dirty.
 *
 * <p>Not thread-safe: a writer belongs to the thread that made it.
 */
final class DBusWriter {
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
            if (want > DBusTypes.MAX_MESSAGE_BYTES + 8L) {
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
        if (n > DBusTypes.MAX_ARRAY_BYTES) {
            throw new IllegalArgumentException("array too big");
        }
        for (int k = 0; k < 4; k++) {
            buf[lengthAt + k] = (byte) (n >>> (8 * k));
        }
    }

    /**
     * Writes {@code v} as the complete type at {@code sig[i]}; {@code arrays}
     * and {@code structs} are the depths it is nested at (0 at the top).
     */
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
                if (!DBusTypes.isObjectPath((String) v)) {
                    throw new IllegalArgumentException("not an object path");
                }
                string((String) v);
            }
            case 'g' -> {
                try {
                    DBusTypes.checkSignature((String) v);
                } catch (IOException e) {
                    throw new IllegalArgumentException("not a signature");
                }
                signature((String) v);
            }
            case 'v' -> {
                DBusVariant var = (DBusVariant) v;
                if (structs + 1 > DBusTypes.MAX_DEPTH) {
                    throw new IllegalArgumentException("too deep");
                }
                try {
                    DBusTypes.checkSingleType(var.signature());
                } catch (IOException e) {
                    throw new IllegalArgumentException("not a variant's signature");
                }
                signature(var.signature());
                value(var.signature(), 0, var.value(), arrays, structs + 1);
            }
            case 'a' -> array(sig, i, v, arrays, structs);
            case '(' -> {
                align(8);
                Collection<?> fields = (Collection<?>) v;
                int j = i + 1;
                for (Object f : fields) {
                    if (sig.charAt(j) == ')') {
                        throw new IllegalArgumentException("too many struct fields");
                    }
                    value(sig, j, f, arrays, structs + 1);
                    j = DBusTypes.typeEnd(sig, j);
                }
                if (sig.charAt(j) != ')') {
                    throw new IllegalArgumentException("too few struct fields");
                }
            }
            default -> throw new IllegalArgumentException("unknown type code");
        }
    }

    private void array(String sig, int i, Object v, int arrays, int structs) {
        char e = sig.charAt(i + 1);
        int lengthAt = beginArray(DBusTypes.alignment(e));
        if (e == 'y') {
            byte[] b = (byte[]) v;
            bytes(b, 0, b.length);
        } else if (e == '{') {
            int valueAt = DBusTypes.typeEnd(sig, i + 2);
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
        endArray(lengthAt, DBusTypes.alignment(e));
    }
}
