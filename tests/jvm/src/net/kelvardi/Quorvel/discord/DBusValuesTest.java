package net.kelvardi.Quorvel.discord;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.util.HexFormat;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.Objects;
import org.junit.jupiter.api.Test;

/**
 * The marshalling of single values, against bytes worked out by hand from
 * the protocol's rules (little-endian for what the writer makes; either
 * order for what the reader takes): alignment counted from the first byte,
 * padding zero, array lengths without the padding before the first element,
 * dictionary entries and structs on 8, a variant's signature before its value.
 */
class DBusValuesTest {
    /** A value as it is written, its bytes (hex, spaces for reading), and what the reader makes of them. */
    private record Row(String signature, Object written, String hex, Object read) {}

    private static Map<String, Object> map(String key, Object value) {
        Map<String, Object> m = new LinkedHashMap<>();
        m.put(key, value);
        return m;
    }

    private static final List<Row> LITTLE_ENDIAN = List.of(
            new Row("y", (byte) 0xfe, "fe", (byte) 0xfe),
            new Row("b", true, "01000000", true),
            new Row("b", false, "00000000", false),
            new Row("n", -2, "feff", -2),
            new Row("q", 65535, "ffff", 65535),
            new Row("i", -7, "f9ffffff", -7),
            new Row("u", 4000000000L, "00286bee", 4000000000L),
            new Row("h", 3L, "03000000", 3L),
            new Row("x", Long.MIN_VALUE, "0000000000000080", Long.MIN_VALUE),
            new Row("t", -1L, "ffffffffffffffff", -1L),
            new Row("d", 0.5, "000000000000e03f", 0.5),
            new Row("s", "caf\u00e9", "05000000 636166c3a9 00", "caf\u00e9"),
            new Row("s", "", "00000000 00", ""),
            new Row("o", "/a", "02000000 2f61 00", "/a"),
            new Row("g", "a{sv}", "05 617b73767d 00", "a{sv}"),
            // The value after its signature is aligned as its type wants, from the frame's start.
            new Row("v", new DBusVariant("u", 7L), "01 75 00 00 07000000", new DBusVariant("u", 7L)),
            new Row("ay", new byte[] {1, 2, 3}, "03000000 010203", new byte[] {1, 2, 3}),
            // The length counts the element only, not the padding to its alignment.
            new Row("ax", List.of(1L), "08000000 00000000 0100000000000000", List.of(1L)),
            new Row("ax", List.of(), "00000000 00000000", List.of()),
            new Row("as", List.of("a", "bc"), "0f000000 01000000 6100 0000 02000000 626300", List.of("a", "bc")),
            new Row("a{sy}", map("k", (byte) 9), "07000000 00000000 01000000 6b00 09", map("k", (byte) 9)),
            new Row("(yu)", List.of(1, 2L), "01 000000 02000000", List.of((byte) 1, 2L)),
            new Row("(yx)", List.of(1, 2L), "01 00000000000000 0200000000000000", List.of((byte) 1, 2L)),
            new Row("(ay)", List.of((Object) new byte[0]), "00000000", List.of((Object) new byte[0])));

    private static final List<Row> BIG_ENDIAN = List.of(
            new Row("n", null, "fffe", -2),
            new Row("u", null, "ee6b2800", 4000000000L),
            new Row("x", null, "8000000000000000", Long.MIN_VALUE),
            new Row("d", null, "3fe0000000000000", 0.5),
            new Row("s", null, "00000002 616200", "ab"),
            new Row("(yu)", null, "01 000000 00000002", List.of((byte) 1, 2L)),
            new Row("ax", null, "00000008 00000000 0000000000000001", List.of(1L)));

    private static byte[] hex(String spaced) {
        return HexFormat.of().parseHex(spaced.replace(" ", ""));
    }

    private static Object read(Row r, ByteOrder order) throws IOException {
        byte[] b = hex(r.hex());
        DBusReader reader = new DBusReader(ByteBuffer.wrap(b).order(order), b.length);
        Object v = reader.value(r.signature(), 0, 0, 0);
        assertEquals(0, reader.remaining(), r.signature() + ": bytes left over");
        return v;
    }

    /** Equal, and of the same classes all the way down (a Byte is no Integer), byte arrays by content. */
    private static boolean same(Object a, Object b) {
        if (a instanceof List<?> x && b instanceof List<?> y) {
            if (x.size() != y.size()) {
                return false;
            }
            for (int i = 0; i < x.size(); i++) {
                if (!same(x.get(i), y.get(i))) {
                    return false;
                }
            }
            return true;
        }
        if (a instanceof DBusVariant x && b instanceof DBusVariant y) {
            return x.signature().equals(y.signature()) && same(x.value(), y.value());
        }
        return a != null && b != null && a.getClass() == b.getClass() && Objects.deepEquals(a, b);
    }

    @Test
    void theWriterMakesTheseBytes() {
        for (Row r : LITTLE_ENDIAN) {
            DBusWriter w = new DBusWriter();
            w.value(r.signature(), 0, r.written(), 0, 0);
            assertEquals(r.hex().replace(" ", ""), HexFormat.of().formatHex(DBusFrames.bytes(w)), r.signature());
        }
    }

    @Test
    void theReaderMakesTheseValuesInEitherByteOrder() throws IOException {
        for (Row r : LITTLE_ENDIAN) {
            Object v = read(r, ByteOrder.LITTLE_ENDIAN);
            assertTrue(same(r.read(), v), r.signature() + ": " + v);
        }
        for (Row r : BIG_ENDIAN) {
            Object v = read(r, ByteOrder.BIG_ENDIAN);
            assertTrue(same(r.read(), v), r.signature() + " big-endian: " + v);
        }
    }

    @Test
    void theWriterRefusesValuesThatDoNotFitTheirType() {
        List<Object[]> cases = List.of(
                new Object[] {"o", "/a/"},
                new Object[] {"o", "relative"},
                new Object[] {"s", "a\0b"},
                new Object[] {"g", "a"},
                new Object[] {"v", new DBusVariant("uu", 1L)},
                new Object[] {"(yu)", List.of(1)},
                new Object[] {"(y)", List.of(1, 2)},
                new Object[] {"u", "1"});
        for (Object[] c : cases) {
            DBusWriter w = new DBusWriter();
            assertThrows(RuntimeException.class, () -> w.value((String) c[0], 0, c[1], 0, 0), (String) c[0]);
        }
    }

    @Test
    void anOutgrownBufferIsZeroedAndTheLastOneWiped() {
        DBusWriter w = new DBusWriter();
        byte[] first = w.buffer().array();
        byte[] secret = new byte[1000];
        java.util.Arrays.fill(secret, (byte) 0x5a);
        w.value("ay", 0, secret, 0, 0);
        assertTrue(first != w.buffer().array(), "a 256-byte buffer grows for 1004 bytes");
        for (byte b : first) {
            assertEquals(0, b, "the outgrown buffer is zeroed");
        }
        w.wipe();
        for (byte b : w.buffer().array()) {
            assertEquals(0, b, "wipe() zeroes the buffer");
        }
        assertEquals(0, w.length());
    }
}
