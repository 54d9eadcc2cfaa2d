package net.kelvardi.Quorvel.discord;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertThrows;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.security.SecureRandom;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.function.UnaryOperator;
import java.util.stream.Stream;
import javax.crypto.Cipher;
import javax.crypto.spec.GCMParameterSpec;
import javax.crypto.spec.SecretKeySpec;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * The token file's format without a file system: the exact bytes a save
 * writes (both stores' files depend on them), and every damaged or foreign
 * input refused with the warning a store shows, or not opening under the key.
 */
class TokenFileCodecTest {
    private static final SecureRandom RANDOM = new SecureRandom();
    private static final byte[] KEY = key();
    private static final byte[] PLAIN = "a-refresh-token".getBytes(StandardCharsets.UTF_8);
    private static final String DAMAGED = "the token file is damaged";

    private static byte[] key() {
        byte[] k = new byte[TokenFileCodec.KEY_BYTES];
        RANDOM.nextBytes(k);
        return k;
    }

    private static byte[] sealed() throws Exception {
        return TokenFileCodec.seal(KEY, PLAIN, RANDOM);
    }

    @Test
    void aSealedFileIsTheHeaderTheIvAndGcmOverTheHeader() throws Exception {
        byte[] file = sealed();
        assertArrayEquals(new byte[] {'Q', 'V', 'T', 'K', 1, 12}, Arrays.copyOf(file, 6));
        assertEquals(6 + 12 + PLAIN.length + 16, file.length);
        // Opened by the JDK alone, the header as associated data: this is the
        // format on disk, not only whatever the codec reads back.
        Cipher c = Cipher.getInstance("AES/GCM/NoPadding");
        c.init(Cipher.DECRYPT_MODE, new SecretKeySpec(KEY, "AES"), new GCMParameterSpec(128, file, 6, 12));
        c.updateAAD(file, 0, 6);
        assertArrayEquals(PLAIN, c.doFinal(file, 18, file.length - 18));
        assertNull(TokenFileCodec.headerProblem(file));
        assertArrayEquals(PLAIN, TokenFileCodec.open(KEY, file));
        assertEquals("a-refresh-token", TokenFileCodec.openText(KEY, file));
    }

    @Test
    void everySealHasItsOwnIv() throws Exception {
        byte[] a = sealed();
        byte[] b = sealed();
        assertFalse(Arrays.equals(a, 6, 18, b, 6, 18), "an IV was reused");
    }

    /** A change to a sealed file, and the header warning it gets (null: the header passes and GCM refuses it). */
    static Stream<Arguments> damaged() {
        List<Arguments> cases = new ArrayList<>();
        cases.add(Arguments.of("empty", (UnaryOperator<byte[]>) f -> new byte[0], DAMAGED));
        cases.add(Arguments.of("the header alone", (UnaryOperator<byte[]>) f -> Arrays.copyOf(f, 6), DAMAGED));
        cases.add(Arguments.of("one byte short of an IV and a tag",
                (UnaryOperator<byte[]>) f -> Arrays.copyOf(f, 6 + 12 + 15), DAMAGED));
        cases.add(Arguments.of("another magic", set(0, 'q'), DAMAGED));
        cases.add(Arguments.of("another file's magic", set(3, 'X'), DAMAGED));
        cases.add(Arguments.of("version 0", set(4, 0), "the token file has format version 0, not 1"));
        cases.add(Arguments.of("version 2", set(4, 2), "the token file has format version 2, not 1"));
        cases.add(Arguments.of("version 255", set(4, 255), "the token file has format version 255, not 1"));
        cases.add(Arguments.of("a 16-byte IV", set(5, 16), DAMAGED));
        cases.add(Arguments.of("no IV", set(5, 0), DAMAGED));
        cases.add(Arguments.of("an IV byte", flip(6), null));
        cases.add(Arguments.of("a ciphertext byte", flip(18), null));
        cases.add(Arguments.of("the tag's last byte", (UnaryOperator<byte[]>) f -> flipAt(f, f.length - 1), null));
        cases.add(Arguments.of("cut by one", (UnaryOperator<byte[]>) f -> Arrays.copyOf(f, f.length - 1), null));
        cases.add(Arguments.of("one byte appended", (UnaryOperator<byte[]>) f -> Arrays.copyOf(f, f.length + 1), null));
        cases.add(Arguments.of("no plaintext left", (UnaryOperator<byte[]>) f -> Arrays.copyOf(f, 6 + 12 + 16), null));
        cases.add(Arguments.of("a foreign file", (UnaryOperator<byte[]>) f -> "{\"token\":\"x\"} and more text".getBytes(
                StandardCharsets.US_ASCII), DAMAGED));
        return cases.stream();
    }

    private static UnaryOperator<byte[]> set(int at, int value) {
        return f -> {
            byte[] g = f.clone();
            g[at] = (byte) value;
            return g;
        };
    }

    private static UnaryOperator<byte[]> flip(int at) {
        return f -> flipAt(f, at);
    }

    private static byte[] flipAt(byte[] f, int at) {
        byte[] g = f.clone();
        g[at] ^= 0x01;
        return g;
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("damaged")
    void aDamagedOrForeignFileIsRefused(String what, UnaryOperator<byte[]> change, String headerProblem) throws Exception {
        byte[] file = change.apply(sealed());
        assertEquals(headerProblem, TokenFileCodec.headerProblem(file), what);
        if (headerProblem == null) {
            assertNull(TokenFileCodec.open(KEY, file), what + " opened");
            assertNull(TokenFileCodec.openText(KEY, file), what + " opened as text");
        }
    }

    @Test
    void anotherKeyDoesNotOpenIt() throws Exception {
        byte[] file = sealed();
        assertNull(TokenFileCodec.headerProblem(file));
        assertNull(TokenFileCodec.open(key(), file));
    }

    @Test
    void aReadIsRepeatedWhileItsFilesAreReplacedAndGivenUpWithOneWarning() throws Exception {
        // Replaced n times, then found: found when n is within the attempts.
        for (int replacements : new int[] {0, 1, TokenFileCodec.LOAD_ATTEMPTS - 1, TokenFileCodec.LOAD_ATTEMPTS}) {
            int[] reads = {0};
            List<String> warnings = new ArrayList<>();
            String got = TokenFileCodec.readSettled(() -> {
                if (reads[0]++ < replacements) throw new TokenFileCodec.Replaced();
                return "found";
            }, warnings::add);
            if (replacements < TokenFileCodec.LOAD_ATTEMPTS) {
                assertEquals("found", got, replacements + " replacements");
                assertEquals(List.of(), warnings);
            } else {
                assertNull(got);
                assertEquals(List.of("it kept being replaced while being read"), warnings);
            }
        }
        // Any other failure is the caller's, at once.
        int[] reads = {0};
        assertThrows(IOException.class, () -> TokenFileCodec.readSettled(() -> {
            reads[0]++;
            throw new IOException("disk");
        }, w -> {}));
        assertEquals(1, reads[0], "a failed read was repeated");
    }
}
