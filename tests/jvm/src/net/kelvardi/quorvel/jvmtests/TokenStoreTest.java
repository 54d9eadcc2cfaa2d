package net.kelvardi.quorvel.jvmtests;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.attribute.FileTime;
import java.nio.file.attribute.PosixFilePermissions;
import java.security.SecureRandom;
import java.time.Duration;
import java.time.Instant;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import net.kelvardi.quorvel.jvmtests.support.Tokens;
import net.kelvardi.Quorvel.discord.RefreshTokenStore;
import net.kelvardi.Quorvel.discord.StoreKeyrings;
import net.kelvardi.quorvel.jvmtests.support.StoreFiles;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/**
 * The jar's encrypted store of the refresh token: what it keeps on disk, and
 * that every way a saved session can be unusable is one warning line and no
 * session, never an exception and never the token in the clear.
 *
 * <p>The tests run with the keyring of the session bus when there is one
 * (see with_keyring.sh), so that they hold for both places of the key; those
 * about the key file itself keep the key there ({@link #keyInAFile}).
 */
class TokenStoreTest {
    private static final String KEY_FILE = "session.key";
    private static final String TOKEN_FILE = "session.token";
    /** Layout of a token file: "QVTK", version, IV length, IV, then ciphertext and tag. */
    private static final int VERSION_AT = 4;
    private static final int IV_AT = 6;
    private static final int IV_BYTES = 12;
    private static final int TAG_BYTES = 16;

    @TempDir
    Path dir;

    private final List<String> warnings = new ArrayList<>();
    private final String token = Tokens.fresh();

    @AfterEach
    void keyringAsTheSessionHasIt() {
        StoreKeyrings.useSessionBus();
    }

    /** Stores keep their keys in the key file for the rest of the test, as where there is no keyring. */
    static void keyInAFile() {
        StoreKeyrings.use(null);
    }

    private RefreshTokenStore store(Path where) {
        return RefreshTokenStore.encryptedFile(where, warnings::add);
    }

    private Path tokenFile() {
        return dir.resolve(TOKEN_FILE);
    }

    private Path keyFile() {
        return dir.resolve(KEY_FILE);
    }

    /** Loads through a new store object, as the next run would, and expects no session and one warning. */
    private void assertRefusedWithOneWarning(String why) throws IOException {
        warnings.clear();
        assertNull(store(dir).load(), why);
        assertEquals(1, warnings.size(), () -> why + ": " + warnings);
        String line = warnings.get(0);
        assertFalse(line.contains("\n"), "a warning is one line");
        assertFalse(line.contains(token), "a warning holds the token");
    }

    @Test
    void savedTokenComesBackInTheNextRun() throws IOException {
        store(dir).save(token);
        assertEquals(token, store(dir).load());
        // A second save replaces the first.
        String next = Tokens.fresh();
        store(dir).save(next);
        assertEquals(next, store(dir).load());
        assertEquals(List.of(), warnings);
    }

    // A refresh token arrives from the module as a machine text: bytes that
    // are not UTF-8 as the lone chars U+DC80 to U+DCFF, a zero byte as
    // U+0000, emoji as pairs. Each comes back from the store as it went in,
    // so the next start hands Discord the bytes it issued.
    @Test
    void tokensHoldingAnyBytesComeBackUnchanged() throws IOException {
        String[] tokens = {
            "\uDC80", "tok\uDCFFen\uDC80\uDCC3", "a\u0000b", "emoji \uD83D\uDE00 and \u00E9\u4E2D",
            "\uDCED\uDCA0\uDC80 an encoded surrogate's bytes",
        };
        for (String t : tokens) {
            store(dir).save(t);
            assertEquals(t, store(dir).load(), () -> "token " + t.chars().mapToObj(Integer::toHexString).toList());
        }
        assertEquals(List.of(), warnings);
    }

    /**
     * A game often interrupts its game thread to make it quit, and closes the
     * session on it afterwards: the last token must still reach the disk, and
     * the next start on such a thread must still find it. The thread's flag
     * is left as it was.
     */
    @Test
    void anInterruptedThreadSavesAndLoadsAndStaysInterrupted() throws IOException {
        store(dir).save(Tokens.fresh());
        String next = Tokens.fresh();
        try {
            Thread.currentThread().interrupt();
            store(dir).save(next);
            assertTrue(Thread.currentThread().isInterrupted(), "the flag after save");
            assertEquals(next, store(dir).load());
            assertTrue(Thread.currentThread().isInterrupted(), "the flag after load");
        } finally {
            Thread.interrupted();
        }
        assertEquals(List.of(), warnings);
        assertEquals(next, store(dir).load());
    }

    @Test
    void noSavedSessionIsNotAWarning() throws IOException {
        assertNull(store(dir).load());
        assertEquals(List.of(), warnings);
    }

    @Test
    void fileIsVersionedAndEveryWriteHasAFreshIv() throws IOException {
        RefreshTokenStore store = store(dir);
        store.save(token);
        byte[] first = Files.readAllBytes(tokenFile());
        store.save(token);
        byte[] second = Files.readAllBytes(tokenFile());
        for (byte[] file : List.of(first, second)) {
            assertEquals("QVTK", new String(file, 0, 4, StandardCharsets.US_ASCII));
            assertEquals(1, file[VERSION_AT]);
            assertEquals(IV_BYTES, file[VERSION_AT + 1]);
            assertEquals(IV_AT + IV_BYTES + token.length() + TAG_BYTES, file.length);
        }
        assertFalse(Arrays.equals(Arrays.copyOfRange(first, IV_AT, IV_AT + IV_BYTES),
                Arrays.copyOfRange(second, IV_AT, IV_AT + IV_BYTES)), "the IV was reused");
        assertEquals(token, store.load());
        // Only the two files are left: the temporary file was moved into place.
        try (var files = Files.list(dir)) {
            assertEquals(List.of(StoreFiles.keyReference(store), TOKEN_FILE),
                    files.map(p -> p.getFileName().toString()).sorted().toList());
        }
    }

    /**
     * A save killed mid-way (SIGKILL, a power cut) leaves its temporary: an
     * encrypted token or key under a name only the store makes. The next load
     * or save removes such a leftover once it is older than a live writer's
     * ever is, and leaves a fresh one (a writer still at work) and any other
     * file alone.
     */
    @Test
    void leftoversOfKilledSavesAreRemovedAndAWritersFreshOneIsKept() throws IOException {
        RefreshTokenStore store = store(dir);
        store.save(token);
        FileTime tenMinutesAgo = FileTime.from(Instant.now().minus(Duration.ofMinutes(10)));
        for (boolean byLoad : new boolean[] {true, false}) {
            List<Path> stale = List.of(dir.resolve(".session.token-1x2y3z.tmp"), dir.resolve(".session.key-9q8w7e.tmp"),
                    dir.resolve(".session.keyid-abc.tmp"));
            Path fresh = dir.resolve(".session.token-4r5t6y.tmp");
            Path notOurs = dir.resolve(".session.token-notes.txt");
            for (Path p : stale) {
                Files.write(p, new byte[40]);
                Files.setLastModifiedTime(p, tenMinutesAgo);
            }
            Files.write(fresh, new byte[40]);
            Files.write(notOurs, new byte[4]);
            Files.setLastModifiedTime(notOurs, tenMinutesAgo);
            if (byLoad) {
                assertEquals(token, store(dir).load());
            } else {
                store(dir).save(token);
            }
            for (Path p : stale) assertFalse(Files.exists(p), () -> (byLoad ? "load" : "save") + " left " + p.getFileName());
            assertTrue(Files.exists(fresh), "a writer's fresh temporary was removed");
            assertTrue(Files.exists(notOurs), "a file the store does not make was removed");
            Files.delete(fresh);
            Files.delete(notOurs);
        }
        assertEquals(token, store(dir).load());
        assertEquals(List.of(), warnings);
    }

    @Test
    void tokenNeverAppearsInTheFilesInPlainForm() throws IOException {
        keyInAFile();
        store(dir).save(token);
        byte[] plain = token.getBytes(StandardCharsets.UTF_8);
        for (Path file : List.of(tokenFile(), keyFile())) {
            byte[] bytes = Files.readAllBytes(file);
            for (int i = 0; i + plain.length <= bytes.length; i++) {
                assertFalse(Arrays.equals(bytes, i, i + plain.length, plain, 0, plain.length),
                        file.getFileName() + " holds the token in the clear");
            }
            // Nor a long piece of it: a cipher that leaked the plaintext's bytes would show here.
            assertFalse(new String(bytes, StandardCharsets.ISO_8859_1).contains(token.substring(0, 8)));
        }
    }

    @Test
    void keyAndTokenFilesAreOwnerOnly() throws IOException {
        keyInAFile();
        store(dir).save(token);
        assertEquals("rw-------", PosixFilePermissions.toString(Files.getPosixFilePermissions(keyFile())));
        assertEquals("rw-------", PosixFilePermissions.toString(Files.getPosixFilePermissions(tokenFile())));
        assertEquals(32, Files.size(keyFile()));
    }

    @Test
    void everyChangedByteOfTheTokenFileIsRefused() throws IOException {
        store(dir).save(token);
        byte[] good = Files.readAllBytes(tokenFile());
        for (int i = 0; i < good.length; i++) {
            byte[] bad = good.clone();
            bad[i] ^= 0x01;
            Files.write(tokenFile(), bad);
            assertRefusedWithOneWarning("byte " + i + " changed");
        }
    }

    @Test
    void cutOrExtendedTokenFileIsRefused() throws IOException {
        store(dir).save(token);
        byte[] good = Files.readAllBytes(tokenFile());
        for (int length = 0; length < good.length; length++) {
            Files.write(tokenFile(), Arrays.copyOf(good, length));
            assertRefusedWithOneWarning("cut to " + length + " bytes");
        }
        Files.write(tokenFile(), Arrays.copyOf(good, good.length + 1));
        assertRefusedWithOneWarning("one byte appended");
    }

    @Test
    void unknownFormatVersionIsRefused() throws IOException {
        store(dir).save(token);
        byte[] file = Files.readAllBytes(tokenFile());
        file[VERSION_AT] = 2;
        Files.write(tokenFile(), file);
        assertRefusedWithOneWarning("version 2");
        assertTrue(warnings.get(0).contains("version 2"), warnings.get(0));
    }

    @Test
    void anotherKeyIsRefusedAndTheNextSaveStillWorks() throws IOException {
        keyInAFile();
        store(dir).save(token);
        byte[] other = new byte[32];
        new SecureRandom().nextBytes(other);
        Files.write(keyFile(), other);
        assertRefusedWithOneWarning("another key");

        warnings.clear();
        store(dir).save(token);
        assertEquals(token, store(dir).load());
        assertEquals(List.of(), warnings);
    }

    @Test
    void missingOrDamagedKeyIsRefused() throws IOException {
        keyInAFile();
        store(dir).save(token);
        byte[] key = Files.readAllBytes(keyFile());
        Files.write(keyFile(), Arrays.copyOf(key, 31));
        assertRefusedWithOneWarning("short key");
        Files.delete(keyFile());
        assertRefusedWithOneWarning("no key");
    }

    @Test
    void keyReadableByOthersIsRefusedAndReplacedByAPrivateOne() throws IOException {
        keyInAFile();
        store(dir).save(token);
        byte[] exposed = Files.readAllBytes(keyFile());
        Files.setPosixFilePermissions(keyFile(), PosixFilePermissions.fromString("rw-r--r--"));
        assertRefusedWithOneWarning("key readable by others");

        warnings.clear();
        store(dir).save(token);
        assertEquals("rw-------", PosixFilePermissions.toString(Files.getPosixFilePermissions(keyFile())));
        assertFalse(Arrays.equals(exposed, Files.readAllBytes(keyFile())), "the exposed key was kept");
        assertEquals(token, store(dir).load());
        assertEquals(List.of(), warnings);
    }

    @Test
    void missingDirectoryIsAFirstLaunchAndSaveCreatesItPrivate() throws IOException {
        // A game's first launch: no session, and nothing worth a warning.
        Path missing = dir.resolve("not-there").resolve("store");
        assertNull(store(missing).load());
        assertEquals(List.of(), warnings);
        assertFalse(Files.exists(missing), "loading created the directory");

        warnings.clear();
        store(missing).save(token);
        assertEquals("rwx------", PosixFilePermissions.toString(Files.getPosixFilePermissions(missing)));
        assertEquals(token, store(missing).load());
        assertEquals(List.of(), warnings);
    }

    @Test
    void unwritableDirectoryIsAnIOExceptionWithoutTheToken() throws IOException {
        Path file = dir.resolve("a-file");
        Files.writeString(file, "not a directory");
        IOException e = assertThrows(IOException.class, () -> store(file).save(token));
        assertFalse(String.valueOf(e.getMessage()).contains(token), "the exception holds the token");
        assertEquals(List.of(), warnings);
        // Loading from a path that is a file is no session, with a warning.
        assertNull(store(file).load());
        assertEquals(1, warnings.size(), warnings::toString);
    }
}
