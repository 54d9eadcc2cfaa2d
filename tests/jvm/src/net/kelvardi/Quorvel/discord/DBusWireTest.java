package net.kelvardi.Quorvel.discord;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTimeoutPreemptively;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assertions.fail;

import java.io.IOException;
import java.net.StandardProtocolFamily;
import java.net.UnixDomainSocketAddress;
import java.nio.ByteBuffer;
import java.nio.channels.ServerSocketChannel;
import java.nio.channels.SocketChannel;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.time.Duration;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.Random;
import java.util.function.Consumer;
import java.util.function.Function;
import net.kelvardi.Quorvel.discord.DBusMessage.Encoder;
import net.kelvardi.Quorvel.discord.DBusMessage.Variant;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/**
 * The D-Bus wire format as this client reads it: values that go out come
 * back the same, and bytes that no honest peer sends (short, huge, of the
 * wrong type, nested without end, mutated at random) are an IOException,
 * never another exception, a hang, or an allocation a length field asked for.
 * Then whole hostile buses on a socket: open() says null within its bound.
 */
class DBusWireTest {
    @TempDir
    Path dir;

    // ---- frames, built byte by byte ----

    /** A header field: its code, its variant's signature and value. */
    private record Field(int code, String signature, Object value) {}

    private static byte[] bytes(Encoder e) {
        return Arrays.copyOf(e.buffer().array(), e.length());
    }

    /**
     * A frame of {@code type} with these header fields, a SIGNATURE field of
     * {@code bodySignature} (written unchecked) unless it is empty, and the
     * body that {@code body} writes (unchecked too).
     */
    private static byte[] frame(int type, List<Field> fields, String bodySignature, Consumer<Encoder> body) {
        Encoder b = new Encoder();
        body.accept(b);
        Encoder out = new Encoder();
        out.u8('l');
        out.u8(type);
        out.u8(0);
        out.u8(1);
        out.u32(b.length());
        out.u32(7);
        int at = out.beginArray(8);
        for (Field f : fields) {
            out.align(8);
            out.u8(f.code());
            out.signature(f.signature());
            out.value(f.signature(), 0, f.value(), 0, 0);
        }
        if (!bodySignature.isEmpty()) {
            out.align(8);
            out.u8(8);
            out.signature("g");
            out.signature(bodySignature);
        }
        out.endArray(at, 8);
        out.align(8);
        byte[] bodyBytes = bytes(b);
        out.bytes(bodyBytes, 0, bodyBytes.length);
        return bytes(out);
    }

    /** A method return to serial 1 with this body. */
    private static byte[] reply(String bodySignature, Consumer<Encoder> body) {
        return frame(DBusMessage.METHOD_RETURN, List.of(new Field(5, "u", 1L)), bodySignature, body);
    }

    private static byte[] patched(byte[] frame, int at, int... values) {
        byte[] b = frame.clone();
        for (int k = 0; k < values.length; k++) {
            b[at + k] = (byte) values[k];
        }
        return b;
    }

    private static void u32At(byte[] b, int at, long v) {
        for (int k = 0; k < 4; k++) {
            b[at + k] = (byte) (v >>> (8 * k));
        }
    }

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
        Map<String, Variant> props = new LinkedHashMap<>();
        props.put("org.freedesktop.Secret.Item.Label", new Variant("s", "label"));
        props.put("org.freedesktop.Secret.Item.Attributes", new Variant("a{ss}", attrs));
        Map<String, List<Object>> secrets = new LinkedHashMap<>();
        secrets.put("/org/freedesktop/secrets/collection/login/1",
                List.of("/org/freedesktop/secrets/session/s1", new byte[0], secret, "text/plain"));
        String sig = "sobuyva{ss}a{sv}(oayays)a{o(oayays)}aoasayqnixtd";
        List<Object> args = List.of("text", "/a/b_1", true, 4000000000L, (byte) 0xfe, new Variant("ay", secret),
                attrs, props, secrets.values().iterator().next(), secrets, List.of("/", "/x"), List.of("", "y"),
                secret, 65535, -2, -7, Long.MIN_VALUE, -1L, 0.5);
        Encoder call = DBusMessage.methodCall(42, "org.freedesktop.secrets", "/org/freedesktop/secrets",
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
        assertTrue(allZero((byte[]) ((Variant) m.body.get(5)).value()), "wipe() reaches into variants");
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
        } else if (sent instanceof Variant v) {
            Variant g = (Variant) got;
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
                new Object[] {"v", List.of(new Variant("zz", 1))});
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
                e -> e.value("v", 0, new Variant("a{sv}", Map.of("k", new Variant("i", 5))), 0, 0)));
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
        u32At(head, 4, DBusMessage.MAX_MESSAGE_BYTES);
        assertThrows(IOException.class, () -> DBusMessage.frameLength(ByteBuffer.wrap(head)));
        assertThrows(IOException.class, () -> DBusMessage.frameLength(ByteBuffer.wrap(head, 0, 15)));
        byte[] fine = reply("s", e -> e.string("x"));
        assertEquals(fine.length, DBusMessage.frameLength(ByteBuffer.wrap(fine)));
    }

    // ---- hostile buses on a socket ----

    /**
     * A bus on a socket of the test: authenticates anyone, then hands each
     * call the client sends to {@code answer}, which writes anything (or
     * nothing) back.
     */
    private final class FakeBus implements AutoCloseable {
        final String address;
        private final ServerSocketChannel server;
        private final Thread thread;

        FakeBus(String authAnswer, Function<DBusMessage, byte[]> answer) throws IOException {
            this(authAnswer, answer, null);
        }

        /** With {@code noise}: after the first call, that noise written again and again until the client leaves. */
        FakeBus(String authAnswer, Function<DBusMessage, byte[]> answer, byte[] noise) throws IOException {
            Path socket = dir.resolve("bus-" + System.nanoTime());
            server = ServerSocketChannel.open(StandardProtocolFamily.UNIX);
            server.bind(UnixDomainSocketAddress.of(socket));
            address = "unix:path=" + socket;
            thread = new Thread(() -> serve(authAnswer, answer, noise), "fake D-Bus");
            thread.setDaemon(true);
            thread.start();
        }

        private void serve(String authAnswer, Function<DBusMessage, byte[]> answer, byte[] noise) {
            try (SocketChannel c = server.accept()) {
                ByteBuffer in = ByteBuffer.allocate(1 << 16);
                readUntil(c, in, "\r\n");
                c.write(ByteBuffer.wrap(authAnswer.getBytes(StandardCharsets.US_ASCII)));
                readUntil(c, in, "BEGIN\r\n");
                int begin = indexOf(in, "BEGIN\r\n") + 7;
                in.flip();
                in.position(begin);
                in.compact();
                while (true) {
                    while (in.position() < 16) {
                        if (c.read(in) < 0) {
                            return;
                        }
                    }
                    in.flip();
                    int total = DBusMessage.frameLength(in);
                    in.compact();
                    while (in.position() < total) {
                        if (c.read(in) < 0) {
                            return;
                        }
                    }
                    in.flip();
                    byte[] raw = new byte[total];
                    in.get(raw);
                    in.compact();
                    byte[] out = answer.apply(DBusMessage.decode(raw));
                    while (noise != null) { // until the client closes its end
                        ByteBuffer o = ByteBuffer.wrap(noise);
                        while (o.hasRemaining()) {
                            c.write(o);
                        }
                    }
                    if (out != null) {
                        ByteBuffer o = ByteBuffer.wrap(out);
                        while (o.hasRemaining()) {
                            c.write(o);
                        }
                    }
                }
            } catch (IOException e) {
                // The client went away: the test is over.
            }
        }

        private void readUntil(SocketChannel c, ByteBuffer in, String marker) throws IOException {
            while (indexOf(in, marker) < 0) {
                if (c.read(in) < 0) {
                    throw new IOException("closed");
                }
            }
        }

        private int indexOf(ByteBuffer in, String marker) {
            String seen = new String(in.array(), 0, in.position(), StandardCharsets.ISO_8859_1);
            return seen.indexOf(marker);
        }

        @Override
        public void close() throws IOException {
            server.close();
            thread.interrupt();
            try {
                thread.join(10_000);
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
            }
        }
    }

    private static final String OK = "OK 0123456789abcdef0123456789abcdef\r\n";
    /** A bound on a hung open() only: the client gives up after about 1 s. */
    private static final Duration NO_HANG = Duration.ofSeconds(15);

    /** A frame answering {@code call} with this body. */
    private static byte[] answer(DBusMessage call, String sig, Consumer<Encoder> body) {
        return frame(DBusMessage.METHOD_RETURN, List.of(new Field(5, "u", call.serial)), sig, body);
    }

    @Test
    void hostileBusesMeanNoKeyringWithinTheBound() throws Exception {
        // Noise that costs the client far more to read than the bus to send
        // (a signal of 20,000 short strings), so its reads never wait.
        List<String> many = java.util.Collections.nCopies(20_000, "x");
        byte[] noise = frame(DBusMessage.SIGNAL, List.of(new Field(1, "o", "/x"), new Field(3, "s", "Noise")),
                "as", e -> e.value("as", 0, many, 0, 0));
        // A bus that never stops sending never makes a read wait: the
        // client must stop at its deadline all the same.
        try (FakeBus bus = new FakeBus(OK, m -> null, noise)) {
            IOException e = assertThrows(IOException.class, () -> assertTimeoutPreemptively(NO_HANG,
                    () -> DBusConnection.open(bus.address, System.nanoTime() + 1_000_000_000L)));
            assertEquals("no answer from D-Bus in time", e.getMessage());
        }
        Map<String, Object[]> cases = new LinkedHashMap<>();
        cases.put("refuses the user", new Object[] {"REJECTED EXTERNAL\r\n", (Function<DBusMessage, byte[]>) m -> null});
        cases.put("an endless auth line", new Object[] {"x".repeat(4096), (Function<DBusMessage, byte[]>) m -> null});
        cases.put("never answers", new Object[] {OK, (Function<DBusMessage, byte[]>) m -> null});
        cases.put("answers another serial", new Object[] {OK, (Function<DBusMessage, byte[]>) m ->
                frame(DBusMessage.METHOD_RETURN, List.of(new Field(5, "u", m.serial + 100)), "s", e -> e.string(":1.1"))});
        cases.put("announces a huge answer", new Object[] {OK, (Function<DBusMessage, byte[]>) m -> {
            byte[] b = answer(m, "s", e -> e.string(":1.1"));
            u32At(b, 4, 0x7fffffffL);
            return b;
        }});
        cases.put("answers garbage", new Object[] {OK, (Function<DBusMessage, byte[]>) m -> new byte[64]});
        cases.put("answers Hello with the wrong type", new Object[] {OK, (Function<DBusMessage, byte[]>) m ->
                answer(m, "u", e -> e.u32(1))});
        cases.put("is a bus whose service belongs to someone else", new Object[] {OK,
                (Function<DBusMessage, byte[]>) m -> switch (m.member) {
                    case "Hello" -> answer(m, "s", e -> e.string(":1.1"));
                    case "GetNameOwner" -> answer(m, "s", e -> e.string(":1.7"));
                    case "GetConnectionUnixUser" -> answer(m, "u", e -> e.u32(4242424L));
                    case "OpenSession" -> answer(m, "vo", e -> {
                        e.value("v", 0, new Variant("s", ""), 0, 0);
                        e.value("o", 0, "/s", 0, 0);
                    });
                    default -> answer(m, "o", e -> e.string("/org/freedesktop/secrets/collection/login"));
                }});
        cases.put("answers OpenSession with the wrong type", new Object[] {OK,
                (Function<DBusMessage, byte[]>) m -> switch (m.member) {
                    case "Hello" -> answer(m, "s", e -> e.string(":1.1"));
                    case "GetNameOwner" -> answer(m, "s", e -> e.string(":1.7"));
                    case "GetConnectionUnixUser" -> answer(m, "u", e -> e.u32(ownUid()));
                    default -> answer(m, "s", e -> e.string("/s"));
                }});
        for (byte[] key : List.of(new byte[] {1}, new byte[0], SecretSession.PRIME.subtract(java.math.BigInteger.ONE)
                .toByteArray())) {
            // Public values that would make the session key known to anyone on the bus.
            cases.put("offers the public key " + java.util.HexFormat.of().formatHex(key).replaceAll("(.{8}).+", "$1..."),
                    new Object[] {OK, (Function<DBusMessage, byte[]>) m -> switch (m.member) {
                        case "Hello" -> answer(m, "s", e -> e.string(":1.1"));
                        case "GetNameOwner" -> answer(m, "s", e -> e.string(":1.7"));
                    case "GetConnectionUnixUser" -> answer(m, "u", e -> e.u32(ownUid()));
                        case "OpenSession" -> answer(m, "vo", e -> {
                            e.value("v", 0, new Variant("ay", key), 0, 0);
                            e.value("o", 0, "/s", 0, 0);
                        });
                        default -> answer(m, "o", e -> e.string("/org/freedesktop/secrets/collection/login"));
                    }});
        }
        cases.put("has no default collection", new Object[] {OK,
                (Function<DBusMessage, byte[]>) m -> switch (m.member) {
                    case "Hello" -> answer(m, "s", e -> e.string(":1.1"));
                    case "GetNameOwner" -> answer(m, "s", e -> e.string(":1.7"));
                    case "GetConnectionUnixUser" -> answer(m, "u", e -> e.u32(ownUid()));
                    case "OpenSession" -> answer(m, "vo", e -> {
                        e.value("v", 0, new Variant("s", ""), 0, 0);
                        e.value("o", 0, "/s", 0, 0);
                    });
                    default -> answer(m, "o", e -> e.string("/"));
                }});
        for (Map.Entry<String, Object[]> c : cases.entrySet()) {
            @SuppressWarnings("unchecked")
            Function<DBusMessage, byte[]> answer = (Function<DBusMessage, byte[]>) c.getValue()[1];
            try (FakeBus bus = new FakeBus((String) c.getValue()[0], answer)) {
                assertNull(assertTimeoutPreemptively(NO_HANG, () -> SecretServiceKeyring.open(bus.address), c.getKey()),
                        c.getKey());
            }
        }
    }

    private static long ownUid() {
        try {
            return ((Number) Files.getAttribute(Path.of("/proc/self"), "unix:uid")).longValue();
        } catch (IOException e) {
            throw new AssertionError(e);
        }
    }

    // ---- a scripted Secret Service: the paths gnome-keyring does not take ----

    private static final String ITEM = "/org/freedesktop/secrets/collection/login/1";
    private static final byte[] SECRET = "do-not-show-this".getBytes(StandardCharsets.UTF_8);

    private static byte[] error(DBusMessage call, String name) {
        return frame(DBusMessage.ERROR, List.of(new Field(5, "u", call.serial), new Field(4, "s", name)), "",
                e -> { });
    }

    /** Answers open()'s calls, a search that finds {@link #ITEM}, and {@code script} for the rest. */
    private static Function<DBusMessage, byte[]> service(Map<String, String> attrs, List<String> calls,
                                                         Function<DBusMessage, byte[]> script) {
        return m -> {
            calls.add(m.member);
            if (!m.destination.equals(DBusConnection.BUS_NAME) && !m.destination.equals(":1.7")) {
                // Only the process whose user open() checked may get a call (and a secret).
                return error(m, "org.freedesktop.DBus.Error.ServiceUnknown");
            }
            return switch (m.member) {
                case "Hello" -> answer(m, "s", e -> e.string(":1.1"));
                case "GetNameOwner" -> answer(m, "s", e -> e.string(":1.7"));
                case "GetConnectionUnixUser" -> answer(m, "u", e -> e.u32(ownUid()));
                // A service that only offers plain sessions: the client falls back to it.
                case "OpenSession" -> !m.body.get(0).equals(SecretSession.PLAIN)
                        ? error(m, "org.freedesktop.DBus.Error.NotSupported")
                        : answer(m, "vo", e -> {
                            e.value("v", 0, new Variant("s", ""), 0, 0);
                            e.value("o", 0, "/org/freedesktop/secrets/session/s1", 0, 0);
                        });
                case "ReadAlias" -> answer(m, "o", e -> e.string("/org/freedesktop/secrets/collection/login"));
                default -> {
                    byte[] scripted = script.apply(m);
                    if (scripted != null) {
                        yield scripted;
                    }
                    yield switch (m.member) {
                        case "SearchItems" -> answer(m, "aoao", e -> {
                            e.value("ao", 0, List.of(ITEM), 0, 0);
                            e.value("ao", 0, List.of(), 0, 0);
                        });
                        case "Get" -> answer(m, "v", e -> e.value("v", 0, new Variant("a{ss}", attrs), 0, 0));
                        case "Unlock" -> answer(m, "aoo", e -> {
                            e.value("ao", 0, List.of("/org/freedesktop/secrets/collection/login"), 0, 0);
                            e.value("o", 0, "/", 0, 0);
                        });
                        case "Dismiss" -> answer(m, "", e -> { });
                        default -> error(m, "org.freedesktop.DBus.Error.UnknownMethod");
                    };
                }
            };
        };
    }

    private static byte[] nothingFound(DBusMessage m) {
        return answer(m, "aoao", e -> {
            e.value("ao", 0, List.of(), 0, 0);
            e.value("ao", 0, List.of(), 0, 0);
        });
    }

    @Test
    void aServiceThatRefusesOrMisbehavesIsReportedWithoutTheSecret() throws Exception {
        Map<String, String> attrs = Map.of("application", "quorvel-discord-test");
        record Case(String name, Function<DBusMessage, byte[]> script, String call, boolean locked,
                    String mustBeCalled) {}
        List<Case> cases = List.of(
                new Case("GetSecrets says the item is locked",
                        m -> m.member.equals("GetSecrets") ? error(m, "org.freedesktop.Secret.Error.IsLocked") : null,
                        "lookup", true, null),
                new Case("GetSecrets answers in another session", m -> !m.member.equals("GetSecrets") ? null
                        : answer(m, "a{o(oayays)}", e -> e.value("a{o(oayays)}", 0, Map.of(ITEM,
                                List.of("/org/freedesktop/secrets/session/other", new byte[0], SECRET, "")), 0, 0)),
                        "lookup", false, null),
                new Case("GetSecrets answers with the wrong type", m -> !m.member.equals("GetSecrets") ? null
                        : answer(m, "ay", e -> e.value("ay", 0, SECRET, 0, 0)), "lookup", false, null),
                new Case("SearchItems finds more items than any store of this module makes",
                        m -> switch (m.member) {
                            case "SearchItems" -> answer(m, "aoao", e -> {
                                List<String> many = new ArrayList<>();
                                for (int i = 0; i <= SecretServiceKeyring.MAX_CANDIDATES; i++) {
                                    many.add(ITEM + i);
                                }
                                e.value("ao", 0, many, 0, 0);
                                e.value("ao", 0, List.of(), 0, 0);
                            });
                            // What a client walking them all would find in the end.
                            case "GetSecrets" -> answer(m, "a{o(oayays)}", e -> e.value("a{o(oayays)}", 0,
                                    Map.of(ITEM + "0", List.of("/org/freedesktop/secrets/session/s1", new byte[0],
                                            SECRET, "")), 0, 0));
                            default -> null;
                        }, "lookup", false, null),
                new Case("SearchItems answers with the wrong type", m -> !m.member.equals("SearchItems") ? null
                        : answer(m, "ao", e -> e.value("ao", 0, List.of(ITEM), 0, 0)), "lookup", false, null),
                new Case("an error whose name is no name", m -> !m.member.equals("SearchItems") ? null
                        : error(m, "org.x " + new String(SECRET, StandardCharsets.UTF_8)), "lookup", false, null),
                new Case("CreateItem needs a prompt", m -> switch (m.member) {
                    case "SearchItems" -> nothingFound(m);
                    case "CreateItem" -> answer(m, "oo", e -> {
                        e.value("o", 0, "/", 0, 0);
                        e.value("o", 0, "/org/freedesktop/secrets/prompt/p1", 0, 0);
                    });
                    default -> null;
                }, "store", true, "Dismiss"),
                new Case("SetSecret says the item is locked",
                        m -> m.member.equals("SetSecret") ? error(m, "org.freedesktop.Secret.Error.IsLocked") : null,
                        "store", true, null),
                new Case("Unlock needs a prompt", m -> !m.member.equals("Unlock") ? null
                        : answer(m, "aoo", e -> {
                            e.value("ao", 0, List.of(), 0, 0);
                            e.value("o", 0, "/org/freedesktop/secrets/prompt/p2", 0, 0);
                        }), "store", true, "Dismiss"),
                new Case("Delete needs a prompt", m -> !m.member.equals("Delete") ? null
                        : answer(m, "o", e -> e.value("o", 0, "/org/freedesktop/secrets/prompt/p3", 0, 0)),
                        "remove", true, "Dismiss"),
                new Case("CreateItem stores nothing", m -> switch (m.member) {
                    case "SearchItems" -> nothingFound(m);
                    case "CreateItem" -> answer(m, "oo", e -> {
                        e.value("o", 0, "/", 0, 0);
                        e.value("o", 0, "/", 0, 0);
                    });
                    default -> null;
                }, "store", false, null));
        for (Case c : cases) {
            List<String> calls = java.util.Collections.synchronizedList(new ArrayList<>());
            try (FakeBus bus = new FakeBus(OK, service(attrs, calls, c.script()));
                 SecretServiceKeyring k = PrivateKeyring.open(bus.address)) {
                assertNotNull(k, c.name());
                IOException e = assertThrows(IOException.class, () -> assertTimeoutPreemptively(NO_HANG, () -> {
                    switch (c.call()) {
                        case "lookup" -> k.lookup(attrs);
                        case "store" -> k.store("label", attrs, SECRET.clone());
                        default -> k.remove(attrs);
                    }
                    return null;
                }), c.name());
                assertEquals(c.locked(), e instanceof KeyringLockedException, c.name() + ": " + e);
                for (Throwable t = e; t != null; t = t.getCause()) {
                    assertFalse(String.valueOf(t.getMessage()).contains("do-not-show"), c.name() + ": " + t);
                }
                if (c.mustBeCalled() != null) {
                    assertTrue(calls.contains(c.mustBeCalled()), c.name() + ": " + calls);
                }
            }
        }
    }

    /** An item found locked, then unlocked without a prompt, counts only when its attributes are exactly the ones asked for. */
    @Test
    void anItemUnlockedOnTheWayIsStillMatchedExactly() throws Exception {
        Map<String, String> asked = Map.of("application", "quorvel-discord-test");
        Map<String, String> more = Map.of("application", "quorvel-discord-test", "other", "x");
        for (Map<String, String> has : List.of(asked, more)) {
            List<String> calls = java.util.Collections.synchronizedList(new ArrayList<>());
            Function<DBusMessage, byte[]> script = m -> switch (m.member) {
                case "SearchItems" -> answer(m, "aoao", e -> {
                    e.value("ao", 0, List.of(), 0, 0);
                    e.value("ao", 0, List.of(ITEM), 0, 0);
                });
                case "Unlock" -> answer(m, "aoo", e -> {
                    e.value("ao", 0, List.of(ITEM), 0, 0);
                    e.value("o", 0, "/", 0, 0);
                });
                case "Get" -> answer(m, "v", e -> e.value("v", 0, new Variant("a{ss}", has), 0, 0));
                case "GetSecrets" -> answer(m, "a{o(oayays)}", e -> e.value("a{o(oayays)}", 0, Map.of(ITEM,
                        List.of("/org/freedesktop/secrets/session/s1", new byte[0], SECRET, "")), 0, 0));
                default -> null;
            };
            try (FakeBus bus = new FakeBus(OK, service(asked, calls, script));
                 SecretServiceKeyring k = PrivateKeyring.open(bus.address)) {
                byte[] found = assertTimeoutPreemptively(NO_HANG, () -> k.lookup(asked));
                if (has == asked) {
                    assertArrayEquals(SECRET, found);
                } else {
                    assertNull(found, "an item with more attributes than asked for: " + calls);
                }
            }
        }
    }

    // ---- the encrypted session's constants ----

    @Test
    void theSessionsGroupAndKeyDerivationAreTheStandardOnes() throws Exception {
        // RFC 2409's group: a safe prime of 1024 bits with generator 2.
        assertEquals(1024, SecretSession.PRIME.bitLength());
        assertTrue(SecretSession.PRIME.isProbablePrime(64));
        assertTrue(SecretSession.PRIME.shiftRight(1).isProbablePrime(64));
        // RFC 5869 test case 3 (SHA-256, no salt, no info): the first 16 bytes of its OKM.
        byte[] ikm = new byte[22];
        Arrays.fill(ikm, (byte) 0x0b);
        assertEquals("8da4e775a563c18f715f802a063c5a31",
                java.util.HexFormat.of().formatHex(SecretSession.hkdfSha256(ikm, 16)));
    }
}
