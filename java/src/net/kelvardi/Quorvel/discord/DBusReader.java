package net.kelvardi.Quorvel.discord;

import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.CharBuffer;
import java.nio.charset.CharacterCodingException;
import java.nio.charset.CodingErrorAction;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;

/**
 * Unmarshals D-Bus values from one message's bytes, in the byte order the
 * buffer is set to (the message's first byte says which); alignment is
 * counted from the buffer's index 0, the message's first byte.
 *
 * <p>Values come out in the forms {@link DBusWriter} takes, with these
 * exact classes: {@code y} Byte, {@code b} Boolean, {@code n q i} Integer,
 * {@code u h} Long (unsigned 32-bit), {@code x t} Long, {@code d} Double,
 * {@code s o g} String, {@code v} {@link DBusVariant}, {@code ay} byte[] (a
 * copy), {@code a{..}} LinkedHashMap in wire order, any other array an
 * ArrayList, a struct an ArrayList of its fields.
 *
 * <p>Trusts nothing in the bytes: every length is checked against what is
 * left before anything is allocated, an element may not run past its array,
 * padding must be zero, strings must be valid UTF-8 (object paths and
 * signatures ASCII) without NUL, and nesting is bounded as
 * {@link DBusTypes} says. The signature it is given must have been checked
 * by {@link DBusTypes#checkSignature}. Any fault is an IOException whose text
 * never quotes the bytes.
 *
 * <p>Not thread-safe: a reader belongs to the thread decoding its message;
 * it reads the buffer's array and never writes it.
 */
final class DBusReader {
    private final ByteBuffer b;
    private int pos;
    private int limit;

    /** Reads {@code b}'s backing array from index 0 up to {@code limit}. */
    DBusReader(ByteBuffer b, int limit) {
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

    /**
     * Reads the complete type at {@code sig[i]}; {@code arrays} and
     * {@code structs} are the depths it is nested at (0 at the top).
     */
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
                if (!DBusTypes.isObjectPath(p)) {
                    throw new IOException("a D-Bus object path that is not one");
                }
                return p;
            }
            case 'g': {
                String s = text(u8(), false);
                DBusTypes.checkSignature(s);
                return s;
            }
            case 'v': {
                if (structs + 1 > DBusTypes.MAX_DEPTH) {
                    throw new IOException("a D-Bus value nested too deeply");
                }
                String s = text(u8(), false);
                DBusTypes.checkSingleType(s);
                return new DBusVariant(s, value(s, 0, arrays, structs + 1));
            }
            case 'a':
                return array(sig, i, arrays, structs);
            case '(': {
                if (structs + 1 > DBusTypes.MAX_DEPTH) {
                    throw new IOException("a D-Bus value nested too deeply");
                }
                align(8);
                List<Object> fields = new ArrayList<>();
                int j = i + 1;
                while (sig.charAt(j) != ')') {
                    fields.add(value(sig, j, arrays, structs + 1));
                    j = DBusTypes.typeEnd(sig, j);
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
        if (arrays + 1 > DBusTypes.MAX_DEPTH) {
            throw new IOException("a D-Bus value nested too deeply");
        }
        long n = u32();
        if (n > DBusTypes.MAX_ARRAY_BYTES) {
            throw new IOException("a D-Bus array too long");
        }
        char e = sig.charAt(i + 1);
        align(DBusTypes.alignment(e));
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
                int valueAt = DBusTypes.typeEnd(sig, i + 2);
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
