package net.kelvardi.Quorvel.discord;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFilePermissions;
import java.security.SecureRandom;
import java.util.Arrays;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/**
 * The Windows store's key file over the Linux build of the helper library,
 * with a sealer that plays DPAPI by the user's name (a blob of one user
 * opens for no other): which key file a save keeps, which it replaces,
 * which it refuses to touch, and when a key is no longer the one in place.
 */
class SealedKeyFileTest {
    private static final SecureRandom RANDOM = new SecureRandom();

    @TempDir
    Path dir;

    /** Seals as "user:" followed by the bytes; opens only the user's own. */
    private static SealedKeyFile.Sealer sealerOf(String user) {
        byte[] prefix = (user + ":").getBytes(StandardCharsets.UTF_8);
        return new SealedKeyFile.Sealer() {
            @Override
            public byte[] seal(byte[] plain) {
                byte[] out = Arrays.copyOf(prefix, prefix.length + plain.length);
                System.arraycopy(plain, 0, out, prefix.length, plain.length);
                return out;
            }

            @Override
            public byte[] unseal(byte[] sealed) throws IOException {
                if (sealed.length < prefix.length || !Arrays.equals(sealed, 0, prefix.length, prefix, 0, prefix.length)) {
                    throw new StoreNatives.Refused("the key: not sealed for this user", StoreNatives.Refused.NOT_OURS);
                }
                return Arrays.copyOfRange(sealed, prefix.length, sealed.length);
            }
        };
    }

    private SealedKeyFile keyOf(String user) {
        return new SealedKeyFile(dir, dir.toAbsolutePath().toString(), sealerOf(user), RANDOM);
    }

    private Path keyFile() {
        return dir.resolve(SealedKeyFile.NAME);
    }

    @Test
    void aFirstSavePublishesAKeyThatLaterSavesKeep() throws IOException {
        SealedKeyFile.Key first = keyOf("alice").forWriting();
        assertEquals(32, first.raw().length);
        assertArrayEquals(first.sealed(), Files.readAllBytes(keyFile()));
        assertArrayEquals(first.raw(), keyOf("alice").unseal(Files.readAllBytes(keyFile())));
        SealedKeyFile.Key again = keyOf("alice").forWriting();
        assertArrayEquals(first.raw(), again.raw(), "a usable key was replaced");
        assertTrue(keyOf("alice").stillInPlace(first));
    }

    /** A key file that cannot be used, and whether a save replaces it (true) or refuses to touch it (false). */
    @Test
    void anUnusableKeyIsReplacedAndOnlyANonFileIsRefused() throws Exception {
        // what is at the key file's name, replaced by a save
        Object[][] cases = {
            {"sealed for another user", true},
            {"a key of 31 bytes", true},
            {"readable by others", true},
            {"a link", true},
            {"a directory", false},
        };
        for (Object[] c : cases) {
            String what = (String) c[0];
            Files.deleteIfExists(keyFile());
            Files.deleteIfExists(dir.resolve("elsewhere"));
            switch (what) {
                case "sealed for another user" -> Files.write(keyFile(), sealerOf("bob").seal(new byte[32]));
                case "a key of 31 bytes" -> Files.write(keyFile(), sealerOf("alice").seal(new byte[31]));
                case "readable by others" -> {
                    Files.write(keyFile(), sealerOf("alice").seal(new byte[32]));
                    Files.setPosixFilePermissions(keyFile(), PosixFilePermissions.fromString("rw-r--r--"));
                }
                case "a link" -> Files.createSymbolicLink(keyFile(),
                        Files.write(dir.resolve("elsewhere"), sealerOf("alice").seal(new byte[32])));
                case "a directory" -> Files.createDirectory(keyFile());
                default -> throw new AssertionError(what);
            }
            if ((Boolean) c[1]) {
                SealedKeyFile.Key key = keyOf("alice").forWriting();
                assertFalse(Arrays.equals(new byte[32], key.raw()), what + ": the unusable key was taken");
                assertTrue(Files.isRegularFile(keyFile(), java.nio.file.LinkOption.NOFOLLOW_LINKS), what);
                assertEquals("rw-------", PosixFilePermissions.toString(Files.getPosixFilePermissions(keyFile())), what);
                assertArrayEquals(key.sealed(), Files.readAllBytes(keyFile()), what);
            } else {
                StoreNatives.Refused e = assertThrows(StoreNatives.Refused.class, () -> keyOf("alice").forWriting(), what);
                assertEquals(StoreNatives.Refused.NOT_REGULAR, e.code, what);
                assertTrue(Files.isDirectory(keyFile()), what + ": left as it was");
                Files.delete(keyFile());
            }
        }
    }

    @Test
    void aKeyRepairedByAnotherSaveIsNoLongerInPlace() throws IOException {
        SealedKeyFile.Key mine = keyOf("alice").forWriting();
        // Another store finds the key sealed for someone else meanwhile and repairs it.
        Files.write(keyFile(), sealerOf("bob").seal(new byte[32]));
        SealedKeyFile.Key repaired = keyOf("alice").forWriting();
        assertFalse(keyOf("alice").stillInPlace(mine));
        assertTrue(keyOf("alice").stillInPlace(repaired));
        Files.delete(keyFile());
        assertFalse(keyOf("alice").stillInPlace(repaired), "a missing key file");
    }

    @Test
    void onlyTheUsersOwnKeyUnseals() throws IOException {
        byte[] bobs = sealerOf("bob").seal(new byte[32]);
        assertNull(keyOf("alice").unseal(bobs));
        assertEquals(32, keyOf("bob").unseal(bobs).length);
        SealedKeyFile failing = new SealedKeyFile(dir, dir.toString(), new SealedKeyFile.Sealer() {
            @Override
            public byte[] seal(byte[] plain) {
                return plain;
            }

            @Override
            public byte[] unseal(byte[] sealed) throws IOException {
                throw new StoreNatives.Refused("nothing seals here", StoreNatives.Refused.UNAVAILABLE);
            }
        }, RANDOM);
        assertThrows(StoreNatives.Refused.class, () -> failing.unseal(bobs), "only NOT_OURS means another user's key");
    }
}
