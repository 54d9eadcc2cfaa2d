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
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.concurrent.CyclicBarrier;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/**
 * Where a POSIX store's key is, without a desktop: an in-memory keyring in
 * place of the Secret Service (one that can be made to fail or lock), the
 * key file in a temporary directory. Which key a save writes under, which
 * a load finds and why it refuses one, the fallback's one warning, the move
 * of a key file directory under the keyring, and first-writer-wins
 * publishing of a new key or id.
 */
class StoreKeysTest {
    private static final SecureRandom RANDOM = new SecureRandom();
    private static final byte[] PLAIN = "a-token".getBytes(StandardCharsets.UTF_8);

    @TempDir
    Path dir;

    private final List<String> warnings = Collections.synchronizedList(new ArrayList<>());
    private final MemoryKeyring ring = new MemoryKeyring();

    @AfterEach
    void sessionBusAgain() {
        KeyringAccess.use(null);
    }

    /** The Secret Service's three calls over a map; {@link #failure} makes every call throw it. */
    static final class MemoryKeyring implements KeyringAccess.Keyring {
        final Map<Map<String, String>, byte[]> items = Collections.synchronizedMap(new HashMap<>());
        volatile IOException failure;

        @Override
        public byte[] lookup(Map<String, String> attributes) throws IOException {
            if (failure != null) throw failure;
            byte[] secret = items.get(attributes);
            return secret == null ? null : secret.clone();
        }

        @Override
        public void store(String label, Map<String, String> attributes, byte[] secret) throws IOException {
            if (failure != null) throw failure;
            items.put(attributes, secret.clone());
        }

        @Override
        public boolean remove(Map<String, String> attributes) throws IOException {
            if (failure != null) throw failure;
            return items.remove(attributes) != null;
        }
    }

    private void withKeyring() {
        KeyringAccess.use(() -> ring);
    }

    private static void withoutKeyring() {
        KeyringAccess.use(() -> null);
    }

    private StoreKeys keys() {
        return new StoreKeys(dir, warnings::add, RANDOM);
    }

    private StoreKeys.Key write(StoreKeys keys) throws IOException {
        try (StoreDirectory d = StoreDirectory.open(dir, false)) {
            return keys.forWriting(d);
        }
    }

    /** A token file sealed under {@code key}, then what {@code keys} open of it. */
    private StoreKeys.Opened sealAndOpen(StoreKeys keys, byte[] key) throws Exception {
        byte[] file = TokenFileCodec.seal(key, PLAIN, RANDOM);
        try (StoreDirectory d = StoreDirectory.open(dir, false)) {
            return keys.open(d, file, d.attributes(OwnerOnlyKeyFile.NAME), d.attributes(KeyringKey.ID_FILE));
        }
    }

    private String id() throws IOException {
        return Files.readString(dir.resolve(KeyringKey.ID_FILE), StandardCharsets.US_ASCII);
    }

    @Test
    void withoutAKeyringTheKeyIsAnOwnerOnlyFileKeptWhileUsable() throws Exception {
        withoutKeyring();
        StoreKeys keys = keys();
        StoreKeys.Key first = write(keys);
        assertFalse(first.inKeyring());
        Path keyFile = dir.resolve(OwnerOnlyKeyFile.NAME);
        assertEquals("rw-------", PosixFilePermissions.toString(Files.getPosixFilePermissions(keyFile)));
        assertArrayEquals(first.raw(), Files.readAllBytes(keyFile));
        assertArrayEquals(first.raw(), write(keys()).raw(), "a usable key was replaced");
        assertEquals("a-token", sealAndOpen(keys, first.raw()).token());
        assertEquals(List.of(), warnings);
    }

    @Test
    void withAKeyringTheKeyIsItsItemUnderTheIdFileNames() throws Exception {
        withKeyring();
        StoreKeys.Key first = write(keys());
        assertTrue(first.inKeyring());
        assertTrue(id().matches("[0-9a-f]{32}"), id());
        assertEquals(first.id(), id());
        assertArrayEquals(first.raw(), ring.items.get(KeyringKey.attributes(id())));
        assertFalse(Files.exists(dir.resolve(OwnerOnlyKeyFile.NAME)), "a key file beside the keyring's key");
        StoreKeys.Key again = write(keys());
        assertEquals(first.id(), again.id());
        assertArrayEquals(first.raw(), again.raw());
        StoreKeys.Opened opened = sealAndOpen(keys(), first.raw());
        assertEquals("a-token", opened.token());
        assertTrue(opened.inKeyring());
        // The item gone (the player removed it, or the directory was copied
        // from elsewhere): a new key under the same id.
        ring.items.clear();
        StoreKeys.Key fresh = write(keys());
        assertEquals(first.id(), fresh.id());
        assertFalse(Arrays.equals(first.raw(), fresh.raw()));
        assertEquals(List.of(), warnings);
    }

    /** A key that cannot be read, and the words of the one warning a load gives. */
    @Test
    void aLoadSaysWhyNoKeyOpensTheToken() throws Exception {
        withKeyring();
        byte[] key = write(keys()).raw();
        String id = id();
        Path idFile = dir.resolve(KeyringKey.ID_FILE);
        // what to do to the directory or the keyring, the problem a load gives
        Object[][] cases = {
            {(Runnable) () -> ring.items.clear(), "its key is not in this desktop keyring"},
            {(Runnable) () -> ring.items.put(KeyringKey.attributes(id), new byte[31]), "its key in the desktop keyring is damaged"},
            {(Runnable) () -> rewrite(idFile, "not-an-id-not-an-id-not-an-id-!!"),
                "its keyring id file is damaged or not a private file of this user"},
            {(Runnable) () -> withoutKeyring(), "its key is in the desktop keyring, which is not available"},
            {(Runnable) () -> ring.failure = new IOException("gone"), "its key is in the desktop keyring, which failed (IOException)"},
            {(Runnable) () -> ring.failure = new KeyringLockedException(), "its key is in the desktop keyring, which is locked"},
            {(Runnable) () -> ring.items.put(KeyringKey.attributes(id), key(32)), null}, // another key: GCM refuses
        };
        for (Object[] c : cases) {
            ring.items.put(KeyringKey.attributes(id), key.clone());
            ring.failure = null;
            rewrite(idFile, id);
            withKeyring();
            ((Runnable) c[0]).run();
            StoreKeys.Opened opened = sealAndOpen(keys(), key);
            assertNull(opened.token(), String.valueOf(c[1]));
            assertEquals(c[1], opened.problem());
        }
        assertEquals(List.of(), warnings, "a load's problem is the load's own line, not another");
    }

    @Test
    void aKeyFileThatCannotBeUsedIsRefusedWithItsReason() throws Exception {
        withoutKeyring();
        byte[] key = write(keys()).raw();
        Path keyFile = dir.resolve(OwnerOnlyKeyFile.NAME);
        // mode, bytes, the problem a load gives
        Object[][] cases = {
            {"rw-r--r--", key, "its key file is not a private file (it must be rw------- and not a link)"},
            {"rw-------", Arrays.copyOf(key, 31), "its key file is damaged"},
            {"rw-------", key(32), null},
        };
        for (Object[] c : cases) {
            Files.write(keyFile, (byte[]) c[1]);
            Files.setPosixFilePermissions(keyFile, PosixFilePermissions.fromString((String) c[0]));
            StoreKeys.Opened opened = sealAndOpen(keys(), key);
            assertNull(opened.token());
            assertEquals(c[2], opened.problem(), (String) c[0]);
        }
        // An unusable key is replaced by a save, by a private one.
        byte[] exposed = Files.readAllBytes(keyFile);
        Files.setPosixFilePermissions(keyFile, PosixFilePermissions.fromString("rw-r--r--"));
        StoreKeys.Key fresh = write(keys());
        assertFalse(Arrays.equals(exposed, fresh.raw()), "a key readable by others was kept");
        assertArrayEquals(fresh.raw(), Files.readAllBytes(keyFile));
        assertEquals("rw-------", PosixFilePermissions.toString(Files.getPosixFilePermissions(keyFile)));
    }

    /**
     * A keyring that fails or is locked when a save asks: the key file, and
     * one warning per store, whether the save or a load met the failure first.
     */
    @Test
    void aFailingKeyringFallsBackToTheKeyFileWithOneWarningPerStore() throws Exception {
        for (IOException failure : List.of(new IOException("gone"), new KeyringLockedException())) {
            String words = failure instanceof KeyringLockedException ? "is locked" : "failed (IOException)";
            warnings.clear();
            withKeyring();
            ring.failure = failure;
            StoreKeys keys = keys();
            StoreKeys.Key key = write(keys);
            assertFalse(key.inKeyring());
            assertTrue(Files.exists(dir.resolve(OwnerOnlyKeyFile.NAME)));
            assertEquals(List.of("warning: the desktop keyring " + words + "; the Discord session in " + dir
                    + " is kept with an owner-only key file meanwhile"), warnings);
            withKeyring(); // offered again at once: still one line for this store
            write(keys);
            assertEquals(1, warnings.size(), warnings::toString);
            // A load that met the failure first told of it: no fallback line after.
            warnings.clear();
            Files.write(dir.resolve(KeyringKey.ID_FILE), "0123456789abcdef0123456789abcdef".getBytes(StandardCharsets.US_ASCII));
            Files.setPosixFilePermissions(dir.resolve(KeyringKey.ID_FILE), PosixFilePermissions.fromString("rw-------"));
            StoreKeys another = keys();
            withKeyring();
            assertEquals(words, sealAndOpen(another, key(32)).problem().replace("its key is in the desktop keyring, which ", ""));
            withKeyring();
            write(another);
            assertEquals(List.of(), warnings);
            ring.failure = null;
            for (Path p : Files.list(dir).toList()) Files.delete(p);
        }
    }

    /** 0.9.0's layout (the key file only) where a keyring answers: moved under it, the key file removed after. */
    @Test
    void aKeyFileDirectoryMovesUnderTheKeyring() throws Exception {
        withoutKeyring();
        write(keys());
        try (StoreDirectory d = StoreDirectory.open(dir, false)) {
            assertFalse(StoreKeys.moveToKeyring(d), "no keyring to move under");
            withKeyring();
            assertTrue(StoreKeys.moveToKeyring(d));
            StoreKeys.Key key = keys().forWriting(d);
            assertTrue(key.inKeyring());
            // A later save's token in place: the key file stays, that save's business.
            Files.write(dir.resolve("session.token"), new byte[1]);
            StoreKeys.afterSave(d, key, "session.token", null);
            assertTrue(Files.exists(dir.resolve(OwnerOnlyKeyFile.NAME)));
            StoreKeys.afterSave(d, key, "session.token", d.attributes("session.token"));
            assertFalse(Files.exists(dir.resolve(OwnerOnlyKeyFile.NAME)));
            assertFalse(StoreKeys.moveToKeyring(d));
        }
    }

    @Test
    void aKeyIsAcknowledgedOnlyWhileItIsStillInPlace() throws Exception {
        for (boolean keyring : new boolean[] {false, true}) {
            if (keyring) withKeyring(); else withoutKeyring();
            try (StoreDirectory d = StoreDirectory.open(dir, false)) {
                StoreKeys.Key key = keys().forWriting(d);
                assertTrue(StoreKeys.stillInPlace(d, key));
                // Another save repaired it meanwhile.
                Path file = dir.resolve(keyring ? KeyringKey.ID_FILE : OwnerOnlyKeyFile.NAME);
                rewrite(file, keyring ? "fedcba9876543210fedcba9876543210" : new String(new char[32]).replace('\0', 'k'));
                assertFalse(StoreKeys.stillInPlace(d, key), keyring ? "id" : "key file");
            }
            for (Path p : Files.list(dir).toList()) Files.delete(p);
        }
    }

    /** First saves at once, each making a key: every one must end up with the winner's. */
    @Test
    void concurrentFirstKeysAreOneKey() throws Exception {
        ExecutorService pool = Executors.newFixedThreadPool(4);
        try {
            for (boolean keyring : new boolean[] {false, true}) {
                if (keyring) withKeyring(); else withoutKeyring();
                for (int round = 0; round < 50; round++) {
                    CyclicBarrier together = new CyclicBarrier(4);
                    List<Future<StoreKeys.Key>> got = new ArrayList<>();
                    for (int w = 0; w < 4; w++) {
                        got.add(pool.submit(() -> {
                            StoreKeys mine = keys();
                            together.await();
                            return write(mine);
                        }));
                    }
                    byte[] winner = got.get(0).get().raw();
                    for (Future<StoreKeys.Key> k : got) {
                        assertArrayEquals(winner, k.get().raw(), (keyring ? "keyring" : "key file") + ", round " + round);
                    }
                    if (keyring) assertEquals(1, ring.items.size(), "an item left behind by a losing save");
                    ring.items.clear();
                    for (Path p : Files.list(dir).toList()) Files.delete(p);
                }
            }
        } finally {
            pool.shutdownNow();
        }
        assertEquals(List.of(), warnings);
    }

    @Test
    void anotherUsersKeyFileIsNeitherUsedNorReplaced() throws Exception {
        org.junit.jupiter.api.Assumptions.assumeTrue(Integer.valueOf(0).equals(Files.getAttribute(Path.of("/proc/self"), "unix:uid")),
                "changing a file's owner needs root");
        for (String name : List.of(OwnerOnlyKeyFile.NAME, KeyringKey.ID_FILE)) {
            if (name.equals(KeyringKey.ID_FILE)) withKeyring(); else withoutKeyring();
            write(keys());
            Files.setAttribute(dir.resolve(name), "unix:uid", 4242);
            byte[] theirs = Files.readAllBytes(dir.resolve(name));
            IOException e = assertThrows(IOException.class, () -> write(keys()));
            assertTrue(e.getMessage().contains("belongs to another user"), e.getMessage());
            assertArrayEquals(theirs, Files.readAllBytes(dir.resolve(name)));
            for (Path p : Files.list(dir).toList()) Files.delete(p);
        }
    }

    private static byte[] key(int length) {
        byte[] k = new byte[length];
        RANDOM.nextBytes(k);
        return k;
    }

    private static void rewrite(Path file, String text) {
        try {
            Files.writeString(file, text, StandardCharsets.US_ASCII);
            Files.setPosixFilePermissions(file, PosixFilePermissions.fromString("rw-------"));
        } catch (IOException e) {
            throw new java.io.UncheckedIOException(e);
        }
    }
}
