package net.kelvardi.Quorvel.discord;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assertions.fail;

import static net.kelvardi.Quorvel.discord.DBusFrames.bytes;
import static net.kelvardi.Quorvel.discord.DBusFrames.frame;
import static net.kelvardi.Quorvel.discord.DBusFrames.patched;
import static net.kelvardi.Quorvel.discord.DBusFrames.reply;
import static net.kelvardi.Quorvel.discord.DBusFrames.u32At;

import java.io.IOException;
import java.nio.ByteBuffer;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.Random;
import net.kelvardi.Quorvel.discord.DBusFrames.Field;
import org.junit.jupiter.api.Test;

/**
 * The D-Bus wire format as this client reads it: values that go out come
 * back the same, and bytes that no honest peer sends (short, huge, of the
 * wrong type, nested without end, mutated at random) are an IOException,
 * never another exception, a hang, or an allocation a length field asked for.
 */
class DBusWireTest {
    /** Decodes {@code raw}, which may be anything: only a message or an IOException may come of it. */
    private static DBusMessage decodeAnything(byte[] raw) throws IOException {
        try {
            return DBusMessage.decode(raw);
        } catch (IOException e) {
            assertFalse(e.getMessage().isEmpty());
            throw e;
        } catch (Throwable t) {
            throw new AssertionError("not an IOException: " + t, t);
        }
    }

    // ---- values ----

    @Test
    void everyTypeTheClientUsesComesBackTheSame() throws IOException {
        byte[] secret = new byte[256];
        for (int i = 0; i < secret.length; i++) {
            secret[i] = (byte) i;
        }
        Map<String, String> attrs = new LinkedHashMap<>();
        attrs.put("application", "quorvel");
        attrs.put("caf\u00e9", "\u2603 snow");
        Map<String, DBusVariant> props = new LinkedHashMap<>();
        props.put("org.freedesktop.Secret.Item.Label", new DBusVariant("s", "label"));
        props.put("org.freedesktop.Secret.Item.Attributes", new DBusVariant("a{ss}", attrs));
        Map<String, List<Object>> secrets = new LinkedHashMap<>();
        secrets.put("/org/freedesktop/secrets/collection/login/1",
                List.of("/org/freedesktop/secrets/session/s1", new byte[0], secret, "text/plain"));
        String sig = "sobuyva{ss}a{sv}(oayays)a{o(oayays)}aoasayqnixtd";
        List<Object> args = List.of("text", "/a/b_1", true, 4000000000L, (byte) 0xfe, new DBusVariant("ay", secret),
                attrs, props, secrets.values().iterator().next(), secrets, List.of("/", "/x"), List.of("", "y"),
                secret, 65535, -2, -7, Long.MIN_VALUE, -1L, 0.5);
        DBusWriter call = DBusMessage.methodCall(42, "org.freedesktop.secrets", "/org/freedesktop/secrets",
                "org.freedesktop.Secret.Service", "Member", sig, args);
        DBusMessage m = decodeAnything(bytes(call));
        assertEquals(DBusMessage.METHOD_CALL, m.type);
        assertEquals(42, m.serial);
        assertEquals("org.freedesktop.secrets", m.destination);
        assertEquals("/org/freedesktop/secrets", m.path);
        assertEquals("org.freedesktop.Secret.Service", m.iface);
        assertEquals("Member", m.member);
        assertEquals(sig, m.signature);
        assertEquals(args.size(), m.body.size());
        for (int i = 0; i < args.size(); i++) {
            assertEquivalent(args.get(i), m.body.get(i), "argument " + i);
        }
        m.wipe();
        assertTrue(allZero((byte[]) ((DBusVariant) m.body.get(5)).value()), "wipe() reaches into variants");
        assertTrue(allZero((byte[]) m.body.get(12)), "wipe() zeroes byte arrays");
        call.wipe();
        assertTrue(allZero(call.buffer().array()), "the encoder's buffer is wiped");
    }

    private static boolean allZero(byte[] b) {
        for (byte x : b) {
            if (x != 0) {
                return false;
            }
        }
        return true;
    }

    private static void assertEquivalent(Object sent, Object got, String what) {
        if (sent instanceof byte[] s) {
            assertArrayEquals(s, (byte[]) got, what);
        } else if (sent instanceof DBusVariant v) {
            DBusVariant g = (DBusVariant) got;
            assertEquals(v.signature(), g.signature(), what);
            assertEquivalent(v.value(), g.value(), what);
        } else if (sent instanceof List<?> l) {
            List<?> g = (List<?>) got;
            assertEquals(l.size(), g.size(), what);
            for (int i = 0; i < l.size(); i++) {
                assertEquivalent(l.get(i), g.get(i), what + "[" + i + "]");
            }
        } else if (sent instanceof Map<?, ?> map) {
            Map<?, ?> g = (Map<?, ?>) got;
            assertEquals(new ArrayList<>(map.keySet()), new ArrayList<>(g.keySet()), what);
            for (Object k : map.keySet()) {
                assertEquivalent(map.get(k), g.get(k), what + "[" + k + "]");
            }
        } else if (sent instanceof Number n && got instanceof Number g && !(sent instanceof Double)) {
            assertEquals(n.longValue(), g.longValue(), what);
        } else {
            assertEquals(sent, got, what);
        }
    }

    /**
     * Method calls' bytes, worked out by hand: the fixed header, the fields
     * in the order PATH, INTERFACE, MEMBER, DESTINATION, SIGNATURE, each on 8
     * (the fields' length without the padding after the last), and the body
     * on 8.
     */
    @Test
    void methodCallsAreTheseBytes() throws IOException {
        // serial, destination, path, interface, member, signature, arguments, bytes
        record Case(long serial, String destination, String path, String iface, String member, String signature,
                    List<?> args, String hex) {}
        List<Case> cases = List.of(
                new Case(1, null, "/", null, "M", "", List.of(),
                        "6c010001 00000000 01000000 1a000000"
                        + " 01016f00 01000000 2f00 000000000000"
                        + " 03017300 01000000 4d00 000000000000"),
                new Case(0xfffffffeL, "d", "/", "i", "M", "u", List.of(5L),
                        "6c010001 04000000 feffffff 47000000"
                        + " 01016f00 01000000 2f00 000000000000"
                        + " 02017300 01000000 6900 000000000000"
                        + " 03017300 01000000 4d00 000000000000"
                        + " 06017300 01000000 6400 000000000000"
                        + " 08016700 017500 00"
                        + " 05000000"));
        for (Case c : cases) {
            DBusWriter w = DBusMessage.methodCall(c.serial(), c.destination(), c.path(), c.iface(), c.member(),
                    c.signature(), c.args());
            assertEquals(c.hex().replace(" ", ""), java.util.HexFormat.of().formatHex(bytes(w)), c.member());
            assertEquals(w.length(), DBusMessage.frameLength(w.buffer()), "its header says its length");
        }
    }

    @Test
    void argumentsThatDoNotFitTheirSignatureAreRefused() {
        List<Object[]> cases = List.of(
                new Object[] {"s", List.of(1)},
                new Object[] {"o", List.of("not/a/path")},
                new Object[] {"o", List.of("/double//slash")},
                new Object[] {"s", List.of("nul\0inside")},
                new Object[] {"ss", List.of("only one")},
                new Object[] {"s", List.of("one", "two")},
                new Object[] {"a", List.of(List.of())},
                new Object[] {"(s)", List.of(List.of("a", "b"))},
                new Object[] {"v", List.of(new DBusVariant("zz", 1))});
        for (Object[] c : cases) {
            String sig = (String) c[0];
            List<?> args = (List<?>) c[1];
            assertThrows(IOException.class, () -> DBusMessage.methodCall(1, "d.e", "/", "i.f", "M", sig, args), sig);
        }
    }

    // ---- malformed frames ----

    @Test
    void malformedFramesAreIOExceptions() {
        byte[] good = reply("s", e -> e.string("fine"));
        Map<String, byte[]> cases = new LinkedHashMap<>();
        cases.put("empty", new byte[0]);
        cases.put("shorter than a header", Arrays.copyOf(good, 12));
        cases.put("unknown byte order", patched(good, 0, 'x'));
        cases.put("protocol version 2", patched(good, 3, 2));
        cases.put("type 0", patched(good, 1, 0));
        cases.put("type 9", patched(good, 1, 9));
        cases.put("serial 0", patched(good, 8, 0, 0, 0, 0));
        byte[] hugeBody = good.clone();
        u32At(hugeBody, 4, 0xffffffffL);
        cases.put("a body of 4 GiB", hugeBody);
        byte[] hugeFields = good.clone();
        u32At(hugeFields, 12, 0x7ffffff0L);
        cases.put("header fields of 2 GiB", hugeFields);
        byte[] longer = good.clone();
        u32At(longer, 4, 1000);
        cases.put("a body longer than the bytes", longer);
        cases.put("bytes after the frame", Arrays.copyOf(good, good.length + 8));
        cases.put("a string without its NUL", reply("s", e -> {
            e.u32(3);
            e.u8('a');
            e.u8('b');
            e.u8('c');
            e.u8('d');
        }));
        cases.put("a string that is not UTF-8", reply("s", e -> {
            e.u32(2);
            e.u8(0xc3);
            e.u8(0x28);
            e.u8(0);
        }));
        cases.put("a NUL inside a string", reply("s", e -> {
            e.u32(3);
            e.u8('a');
            e.u8(0);
            e.u8('b');
            e.u8(0);
        }));
        cases.put("a string length past the end", reply("s", e -> {
            e.u32(0x7fffffff);
            e.u8(0);
        }));
        cases.put("an array length past the end", reply("ay", e -> {
            e.u32(0x00ffffff);
            e.u8(1);
        }));
        cases.put("an array of 4 GiB", reply("ao", e -> e.u32(0xffffffffL)));
        cases.put("an array element past the array", reply("as", e -> {
            e.u32(4);
            e.u32(5);
            e.u8('h');
            e.u8('e');
            e.u8('l');
            e.u8('l');
            e.u8('o');
            e.u8(0);
        }));
        cases.put("a boolean 2", reply("b", e -> e.u32(2)));
        cases.put("an object path that is not one", reply("o", e -> e.string("no/leading")));
        cases.put("an object path ending in /", reply("o", e -> e.string("/a/")));
        cases.put("a signature with an unknown code", reply("z", e -> e.u8(0)));
        cases.put("a signature that ends inside an array", reply("a", e -> e.u32(0)));
        cases.put("a struct that is not closed", reply("(s", e -> e.string("x")));
        cases.put("an empty struct", reply("()", e -> e.u8(0)));
        cases.put("a dictionary with a variant key", reply("a{vs}", e -> e.u32(0)));
        cases.put("a dictionary entry of three", reply("a{sss}", e -> e.u32(0)));
        cases.put("a body shorter than its signature", reply("ss", e -> e.string("one")));
        cases.put("a body longer than its signature", reply("s", e -> {
            e.string("one");
            e.string("two");
        }));
        cases.put("non-zero padding", reply("ys", e -> {
            e.u8(1);
            e.u8(0xaa);
            e.u8(0);
            e.u8(0);
            e.string("x");
        }));
        cases.put("a variant of two types", reply("v", e -> {
            e.signature("ss");
            e.string("a");
            e.string("b");
        }));
        // Deep enough to overflow the stack of a decoder without a bound on nesting.
        cases.put("variants nested 200,000 deep", reply("v", e -> {
            for (int i = 0; i < 200_000; i++) {
                e.signature("v");
            }
            e.signature("y");
            e.u8(1);
        }));
        cases.put("arrays nested 33 deep", reply("a".repeat(33) + "y", e -> {
            for (int i = 0; i < 33; i++) {
                e.u32(0);
            }
        }));
        cases.put("a signature of 256 bytes", reply("y".repeat(256), e -> {
            for (int i = 0; i < 256; i++) {
                e.u8(0);
            }
        }));
        cases.put("a reply without a reply serial",
                frame(DBusMessage.METHOD_RETURN, List.of(), "s", e -> e.string("x")));
        cases.put("a reply serial that is a string",
                frame(DBusMessage.METHOD_RETURN, List.of(new Field(5, "s", "1")), "", e -> { }));
        cases.put("an error without a name",
                frame(DBusMessage.ERROR, List.of(new Field(5, "u", 1L)), "", e -> { }));
        cases.put("a signal without a path",
                frame(DBusMessage.SIGNAL, List.of(new Field(3, "s", "Member")), "", e -> { }));
        cases.put("a path field that is a string",
                frame(DBusMessage.SIGNAL, List.of(new Field(1, "s", "/x"), new Field(3, "s", "M")), "", e -> { }));
        for (Map.Entry<String, byte[]> c : cases.entrySet()) {
            assertThrows(IOException.class, () -> decodeAnything(c.getValue()), c.getKey());
        }
        // The table's frames are right apart from what each case breaks.
        assertDoesDecode(good);
    }

    private static void assertDoesDecode(byte[] frame) {
        try {
            DBusMessage m = decodeAnything(frame);
            assertEquals(List.of("fine"), m.body);
        } catch (IOException e) {
            fail("a good frame refused: " + e.getMessage());
        }
    }

    @Test
    void everyTruncationAndRandomMutationIsAMessageOrAnIOException() {
        List<byte[]> seeds = new ArrayList<>();
        seeds.add(reply("a{o(oayays)}", e -> {
            int at = e.beginArray(8);
            e.align(8);
            e.value("o", 0, "/org/freedesktop/secrets/collection/login/1", 0, 0);
            e.value("(oayays)", 0, List.of("/s/1", new byte[] {1}, new byte[] {1, 2, 3}, "text/plain"), 0, 0);
            e.endArray(at, 8);
        }));
        seeds.add(reply("aoao", e -> {
            e.value("ao", 0, List.of("/a/b", "/c"), 0, 0);
            e.value("ao", 0, List.of("/d"), 0, 0);
        }));
        seeds.add(frame(DBusMessage.SIGNAL, List.of(new Field(1, "o", "/org/freedesktop/DBus"),
                new Field(2, "s", "org.freedesktop.DBus"), new Field(3, "s", "NameAcquired")), "v",
                e -> e.value("v", 0, new DBusVariant("a{sv}", Map.of("k", new DBusVariant("i", 5))), 0, 0)));
        for (byte[] seed : seeds) {
            for (int n = 0; n < seed.length; n++) {
                byte[] cut = Arrays.copyOf(seed, n);
                assertThrows(IOException.class, () -> decodeAnything(cut), "cut at " + n);
            }
        }
        Random random = new Random(20261231L);
        int decoded = 0;
        for (int round = 0; round < 30000; round++) {
            byte[] b = seeds.get(round % seeds.size()).clone();
            int flips = 1 + random.nextInt(4);
            for (int k = 0; k < flips; k++) {
                int at = random.nextInt(b.length);
                b[at] = switch (random.nextInt(4)) {
                    case 0 -> (byte) 0xff;
                    case 1 -> 0;
                    default -> (byte) random.nextInt(256);
                };
            }
            try {
                decodeAnything(b);
                decoded++;
            } catch (IOException e) {
                // As it should be, for most.
            }
        }
        // Some mutations only change a value (a byte of a string): the decoder is not a wall.
        assertTrue(decoded > 0, "no mutation decoded at all");
    }

    @Test
    void aHeaderAnnouncingAHugeMessageIsRefusedBeforeItIsRead() throws IOException {
        byte[] head = reply("s", e -> e.string("x"));
        u32At(head, 4, DBusTypes.MAX_MESSAGE_BYTES);
        assertThrows(IOException.class, () -> DBusMessage.frameLength(ByteBuffer.wrap(head)));
        assertThrows(IOException.class, () -> DBusMessage.frameLength(ByteBuffer.wrap(head, 0, 15)));
        byte[] fine = reply("s", e -> e.string("x"));
        assertEquals(fine.length, DBusMessage.frameLength(ByteBuffer.wrap(fine)));
    }
}
