package net.kelvardi.Quorvel.discord;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertTimeoutPreemptively;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.time.Duration;
import java.util.ArrayList;
import java.util.Collections;
import java.util.List;
import java.util.stream.Stream;
import net.kelvardi.Quorvel.discord.RefreshTokenStore.Protection;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/**
 * The encrypted file store against a real gnome-keyring-daemon on a private
 * bus (see PrivateKeyring): the key in the keyring, a bus without a Secret
 * Service, a 0.9.0 directory moved under the keyring, and a keyring that is
 * locked, killed or stopped while the game runs. Every store call stays
 * within a few seconds (each keyring call is bounded by about one), and the
 * token is never lost where it could be kept.
 */
class EncryptedFileStoreKeyringTest {
    /** Far above the keyring's bounds (about a second for a connect, one per call). */
    private static final Duration NO_HANG = Duration.ofSeconds(10);

    @TempDir
    Path dir;

    private final List<String> warnings = Collections.synchronizedList(new ArrayList<>());
    private final String token = "token-" + Long.toUnsignedString(new java.security.SecureRandom().nextLong(), 36);

    @AfterEach
    void sessionBusAgain() {
        KeyringAccess.use(null);
    }

    /** Stores of this VM reach the keyring (or bus) of {@code own}, each connect anew. */
    private static void useKeyringOf(PrivateKeyring own) {
        KeyringAccess.use(() -> KeyringAccess.of(SecretServiceKeyring.open(own.address)));
    }

    private RefreshTokenStore store() {
        return new EncryptedFileStore(dir, warnings::add);
    }

    private List<String> names() throws IOException {
        try (Stream<Path> files = Files.list(dir)) {
            return files.map(p -> p.getFileName().toString()).sorted().toList();
        }
    }

    private byte[] itemOf(PrivateKeyring own) throws IOException {
        String id = Files.readString(dir.resolve(EncryptedFileStore.ID_FILE), StandardCharsets.US_ASCII);
        try (SecretServiceKeyring k = SecretServiceKeyring.open(own.address)) {
            return k.lookup(KeyringKey.attributes(id));
        }
    }

    private void save(RefreshTokenStore store, String t) {
        assertTimeoutPreemptively(NO_HANG, () -> store.save(t));
    }

    private String load(RefreshTokenStore store) {
        return assertTimeoutPreemptively(NO_HANG, store::load);
    }

    private void assertOneWarningWithoutTheToken(String why) {
        assertEquals(1, warnings.size(), () -> why + ": " + warnings);
        assertFalse(warnings.get(0).contains(token), "a warning holds the token");
    }

    @Test
    void theKeyIsInTheKeyringAndNowhereInTheDirectory() throws Exception {
        try (PrivateKeyring own = PrivateKeyring.start()) {
            useKeyringOf(own);
            RefreshTokenStore store = store();
            save(store, token);
            assertEquals(Protection.DESKTOP_KEYRING, store.protection());
            assertEquals(List.of(EncryptedFileStore.ID_FILE, EncryptedFileStore.TOKEN_FILE), names());
            byte[] key = itemOf(own);
            assertNotNull(key, "no item under the store's id");
            assertEquals(32, key.length);
            for (String name : names()) {
                String bytes = new String(Files.readAllBytes(dir.resolve(name)), StandardCharsets.ISO_8859_1);
                assertFalse(bytes.contains(new String(key, StandardCharsets.ISO_8859_1)), name + " holds the key");
            }
            assertEquals(token, load(store()));
            assertEquals(List.of(), warnings);
        }
    }

    /** A server's or container's bus: no Secret Service on it, so the key file, quietly and at once. */
    @Test
    void aBusWithoutASecretServiceMeansTheKeyFile() throws Exception {
        try (PrivateKeyring bus = PrivateKeyring.startBusOnly()) {
            useKeyringOf(bus);
            RefreshTokenStore store = store();
            save(store, token);
            assertEquals(Protection.OWNER_ONLY_FILES, store.protection());
            assertEquals(List.of(EncryptedFileStore.KEY_FILE, EncryptedFileStore.TOKEN_FILE), names());
            assertEquals(token, load(store()));
            assertEquals(List.of(), warnings);
        }
    }

    @Test
    void aDirectoryOfTheKeyFileStoreMovesUnderTheKeyringAtTheFirstLoad() throws Exception {
        KeyringAccess.use(() -> null);
        save(store(), token); // 0.9.0's layout: session.key and session.token
        assertEquals(List.of(EncryptedFileStore.KEY_FILE, EncryptedFileStore.TOKEN_FILE), names());
        try (PrivateKeyring own = PrivateKeyring.start()) {
            useKeyringOf(own);
            RefreshTokenStore store = store();
            assertEquals(token, load(store));
            assertEquals(Protection.DESKTOP_KEYRING, store.protection());
            assertEquals(List.of(EncryptedFileStore.ID_FILE, EncryptedFileStore.TOKEN_FILE), names());
            assertNotNull(itemOf(own));
            assertEquals(token, load(store()));
            assertEquals(List.of(), warnings);
        }
    }

    /**
     * Locked after the key went in (the player locked it, or a session that
     * logs in without unlocking it): the saved token cannot be read then (one
     * warning, never a prompt), the next token is saved under the key file
     * without another warning, and read from there; a start while it is
     * still locked says so once.
     */
    @Test
    void aLockedKeyringCostsOneWarningAndTheNextTokenGoesToTheKeyFile() throws Exception {
        try (PrivateKeyring own = PrivateKeyring.start()) {
            useKeyringOf(own);
            save(store(), token);
            lockDefaultCollection(own);
            useKeyringOf(own); // the next start of the game
            RefreshTokenStore store = store();
            assertNull(load(store));
            assertOneWarningWithoutTheToken("locked at load");
            assertTrue(warnings.get(0).contains("locked"), warnings::toString);
            String next = token + "-next";
            save(store, next);
            assertEquals(Protection.OWNER_ONLY_FILES, store.protection());
            assertEquals(next, load(store));
            assertEquals(1, warnings.size(), warnings::toString);
            // And the next start, the keyring still locked, reads it from the
            // key file (and says once that it stays there).
            useKeyringOf(own);
            warnings.clear();
            RefreshTokenStore later = store();
            assertEquals(next, load(later));
            assertEquals(Protection.OWNER_ONLY_FILES, later.protection());
            assertOneWarningWithoutTheToken("locked at the next start");
            assertTrue(warnings.get(0).contains("locked"), warnings::toString);
        }
    }

    /**
     * The keyring daemon killed, or stopped (it never answers), while the
     * game runs: the next save is bounded, falls back to the key file with
     * one warning, and the token is there at the next load.
     */
    @Test
    void aKeyringKilledOrStoppedMidRunFallsBackWithoutLosingTheToken() throws Exception {
        for (String how : List.of("killed", "stopped")) {
            try (PrivateKeyring own = PrivateKeyring.start()) {
                useKeyringOf(own);
                warnings.clear();
                for (Path file : Files.list(dir).toList()) Files.delete(file);
                RefreshTokenStore store = store();
                save(store, "before-" + token);
                assertEquals(Protection.DESKTOP_KEYRING, store.protection());
                if (how.equals("killed")) {
                    own.keyringProcess().destroyForcibly();
                    own.keyringProcess().waitFor();
                } else {
                    PrivateKeyring.signal(own.keyringProcess(), "STOP");
                }
                save(store, token);
                assertOneWarningWithoutTheToken(how);
                assertEquals(Protection.OWNER_ONLY_FILES, store.protection(), how);
                assertEquals(token, load(store), how);
                assertEquals(token, load(store()), how);
                assertEquals(1, warnings.size(), () -> how + ": " + warnings);
            }
        }
    }

    private static void lockDefaultCollection(PrivateKeyring own) throws IOException {
        long deadline = System.nanoTime() + Duration.ofSeconds(5).toNanos();
        try (DBusConnection c = DBusConnection.open(own.address, deadline)) {
            DBusMessage alias = c.call(SecretService.SERVICE, SecretService.SERVICE_PATH,
                    SecretService.SERVICE_INTERFACE, "ReadAlias", "s", List.of("default"), deadline);
            String collection = (String) alias.body.get(0);
            c.call(SecretService.SERVICE, SecretService.SERVICE_PATH,
                    SecretService.SERVICE_INTERFACE, "Lock", "ao", List.of(List.of(collection)), deadline);
        }
    }
}
