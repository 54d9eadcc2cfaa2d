package net.kelvardi.quorvel.jvmtests;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;
import java.util.ArrayList;
import java.util.Collections;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.stream.Stream;
import net.kelvardi.Quorvel.discord.RefreshTokenStore;
import net.kelvardi.Quorvel.discord.RefreshTokenStore.Protection;
import net.kelvardi.Quorvel.discord.StoreKeyrings;
import net.kelvardi.quorvel.jvmtests.support.StoreFiles;
import net.kelvardi.quorvel.jvmtests.support.Tokens;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/**
 * Where the encrypted store keeps its key: in the desktop keyring when one
 * serves the session, else in an owner-only file; and what happens between
 * the two (a 0.9.0 directory, a keyring that is locked, refuses or goes
 * away), played with a keyring of the test's own that fails on demand. Each
 * case ends with the token readable or, where it cannot be, one warning line
 * without it; never a session lost that could be kept.
 */
class TokenStoreKeyringTest {
    @TempDir
    Path dir;

    private final List<String> warnings = Collections.synchronizedList(new ArrayList<>());
    private final String token = Tokens.fresh();

    /** An in-memory keyring; {@link #failure} makes every call throw it. */
    static final class FakeKeyring implements StoreKeyrings.Keyring {
        final Map<Map<String, String>, byte[]> items = new HashMap<>();
        final List<String> labels = new ArrayList<>();
        volatile IOException failure;
        /** Run (once) inside the next store call, before the item is stored: another save racing this one. */
        volatile IORunnable beforeStore;

        interface IORunnable {
            void run() throws IOException;
        }

        @Override
        public synchronized byte[] lookup(Map<String, String> attributes) throws IOException {
            fail();
            byte[] secret = items.get(attributes);
            return secret == null ? null : secret.clone();
        }

        @Override
        public synchronized void store(String label, Map<String, String> attributes, byte[] secret) throws IOException {
            fail();
            IORunnable racing = beforeStore;
            beforeStore = null;
            if (racing != null) racing.run();
            items.put(Map.copyOf(attributes), secret.clone());
            labels.add(label);
        }

        @Override
        public synchronized boolean remove(Map<String, String> attributes) throws IOException {
            fail();
            return items.remove(attributes) != null;
        }

        private void fail() throws IOException {
            IOException e = failure;
            if (e != null) throw e;
        }
    }

    @AfterEach
    void sessionBusAgain() {
        StoreKeyrings.useSessionBus();
    }

    private RefreshTokenStore store(Path where) {
        return RefreshTokenStore.encryptedFile(where, warnings::add);
    }

    private List<String> names(Path where) throws IOException {
        try (Stream<Path> files = Files.list(where)) {
            return files.map(p -> p.getFileName().toString()).sorted().toList();
        }
    }

    private void assertOneWarningWithoutTheToken(String why) {
        assertEquals(1, warnings.size(), () -> why + ": " + warnings);
        assertFalse(warnings.get(0).contains(token), "a warning holds the token");
        assertFalse(warnings.get(0).contains("\n"), "a warning is one line");
    }

    /**
     * A game's store finds the keyring on the session bus by itself: with one
     * (jvm_token_store_keyring runs these tests under with_keyring.sh) its key
     * goes there, without one (jvm_suite has no bus) into the key file.
     */
    @Test
    void theSessionBusDecidesWhereTheKeyGoes() throws IOException {
        boolean bus = System.getenv("DBUS_SESSION_BUS_ADDRESS") != null;
        RefreshTokenStore store = store(dir);
        store.save(token);
        assertEquals(bus ? Protection.DESKTOP_KEYRING : Protection.OWNER_ONLY_FILES, store.protection());
        assertEquals(List.of(bus ? StoreFiles.ID_FILE : StoreFiles.KEY_FILE, StoreFiles.TOKEN_FILE), names(dir));
        assertEquals(token, store(dir).load());
        assertEquals(List.of(), warnings);
        StoreKeyrings.forget(dir);
    }

    @Test
    void withAKeyringTheKeyIsThereAndTheDirectoryHoldsOnlyItsIdAndTheToken() throws IOException {
        FakeKeyring keyring = new FakeKeyring();
        StoreKeyrings.use(keyring);
        RefreshTokenStore store = store(dir);
        assertEquals(Protection.DESKTOP_KEYRING, store.protection(), "before the first save");
        store.save(token);
        assertEquals(List.of(StoreFiles.ID_FILE, StoreFiles.TOKEN_FILE), names(dir));
        assertEquals(Protection.DESKTOP_KEYRING, store.protection());
        String id = Files.readString(dir.resolve(StoreFiles.ID_FILE), StandardCharsets.US_ASCII);
        assertEquals(Map.of("application", "quorvel-discord", "quorvel-discord-store", id),
                keyring.items.keySet().iterator().next());
        assertEquals(32, keyring.items.values().iterator().next().length);
        assertTrue(keyring.labels.get(0).contains(dir.toString()), keyring.labels::toString);
        assertEquals(token, store(dir).load());

        // Another directory: its own id and key.
        Path other = dir.resolve("other");
        store(other).save(token);
        assertEquals(2, keyring.items.size());
        assertFalse(id.equals(Files.readString(other.resolve(StoreFiles.ID_FILE), StandardCharsets.US_ASCII)));
        assertEquals(List.of(), warnings);
    }

    /**
     * The point of the keyring: the directory alone (a backup, a synced
     * folder, a copy to another account or machine) holds no key, so it opens
     * nowhere the keyring is not. Elsewhere it is one warning and no session,
     * and the next save there starts afresh.
     */
    @Test
    void aCopiedDirectoryOpensNowhereElse() throws IOException {
        StoreKeyrings.use(new FakeKeyring());
        store(dir).save(token);
        Path copy = Files.createDirectory(dir.resolve("copy"));
        for (String name : List.of(StoreFiles.ID_FILE, StoreFiles.TOKEN_FILE)) {
            Files.copy(dir.resolve(name), copy.resolve(name), StandardCopyOption.COPY_ATTRIBUTES);
        }
        // Another machine: another keyring, and none at all.
        for (FakeKeyring elsewhere : new FakeKeyring[] {new FakeKeyring(), null}) {
            StoreKeyrings.use(elsewhere);
            warnings.clear();
            assertNull(store(copy).load());
            assertOneWarningWithoutTheToken(elsewhere == null ? "no keyring" : "another keyring");
            assertTrue(warnings.get(0).contains("keyring"), warnings::toString);
        }
        StoreKeyrings.use(new FakeKeyring());
        warnings.clear();
        String next = Tokens.fresh();
        store(copy).save(next);
        assertEquals(next, store(copy).load());
        assertEquals(List.of(), warnings);
    }

    /**
     * A directory of 0.9.0's store (owner-only session.key beside the token,
     * made here by the store itself with no keyring) is read by the first
     * load where a keyring serves, and saved again under a key in the
     * keyring; only then is the key file removed.
     */
    @Test
    void aDirectoryOfTheKeyFileStoreIsReadAndMovedUnderTheKeyring() throws IOException {
        StoreKeyrings.use(null);
        RefreshTokenStore old = store(dir);
        old.save(token);
        assertEquals(Protection.OWNER_ONLY_FILES, old.protection());
        assertEquals(List.of(StoreFiles.KEY_FILE, StoreFiles.TOKEN_FILE), names(dir));
        byte[] oldKey = Files.readAllBytes(dir.resolve(StoreFiles.KEY_FILE));

        FakeKeyring keyring = new FakeKeyring();
        StoreKeyrings.use(keyring);
        RefreshTokenStore store = store(dir);
        assertEquals(token, store.load());
        assertEquals(Protection.DESKTOP_KEYRING, store.protection());
        assertEquals(List.of(StoreFiles.ID_FILE, StoreFiles.TOKEN_FILE), names(dir));
        assertEquals(1, keyring.items.size());
        assertFalse(java.util.Arrays.equals(oldKey, keyring.items.values().iterator().next()), "the old key was kept");
        assertEquals(token, store(dir).load());
        assertEquals(List.of(), warnings);

        // Now only the keyring opens it.
        StoreKeyrings.use(new FakeKeyring());
        assertNull(store(dir).load());
        assertOneWarningWithoutTheToken("without its keyring");
    }

    /**
     * The load that moves a 0.9.0 directory under the keyring saves the token
     * it read again; a newer token that another process saved meanwhile must
     * stay, as the one read may already be retired by Discord.
     */
    @Test
    void movingUnderTheKeyringNeverPutsTheTokenReadOverANewerOne() throws IOException {
        StoreKeyrings.use(null);
        store(dir).save(token);
        FakeKeyring keyring = new FakeKeyring();
        StoreKeyrings.use(keyring);
        String newer = Tokens.fresh();
        keyring.beforeStore = () -> store(dir).save(newer);
        assertEquals(token, store(dir).load(), "the load read what was there");
        assertEquals(newer, store(dir).load(), "the newer token was replaced by the older one");
        assertEquals(List.of(StoreFiles.ID_FILE, StoreFiles.TOKEN_FILE), names(dir));
        assertEquals(List.of(), warnings);
    }

    /**
     * A keyring that is locked or refuses when a token is to be saved: the
     * token in hand is saved under an owner-only key file instead, with one
     * warning, and every later save and load of that store goes on quietly.
     */
    @Test
    void aKeyringThatRefusesASaveLeavesTheTokenUnderTheKeyFileWithOneWarning() throws IOException {
        for (IOException failure : List.of(StoreKeyrings.locked(), new IOException("org.freedesktop.DBus.Error.NoReply"))) {
            Path where = dir.resolve(failure.getClass().getSimpleName());
            FakeKeyring keyring = new FakeKeyring();
            StoreKeyrings.use(keyring);
            keyring.failure = failure;
            warnings.clear();
            RefreshTokenStore store = store(where);
            store.save(token);
            assertOneWarningWithoutTheToken(failure.toString());
            assertEquals(Protection.OWNER_ONLY_FILES, store.protection());
            assertEquals(List.of(StoreFiles.KEY_FILE, StoreFiles.TOKEN_FILE), names(where));
            String next = Tokens.fresh();
            store.save(next);
            assertEquals(next, store.load());
            assertEquals(1, warnings.size(), warnings::toString);
        }
    }

    /**
     * The keyring holding the key is locked, or gone, at the next start: the
     * token cannot be read (one warning, no session); the token the game then
     * gets is saved under the key file, quietly, and read from there; and once
     * the keyring serves again, the next load moves it back under the keyring.
     */
    @Test
    void aKeyringLockedOrGoneAtLoadCostsThatSessionOnlyAndTheStoreGoesOn() throws IOException {
        for (IOException failure : List.of(StoreKeyrings.locked(), new IOException("the bus went away"))) {
            Path where = dir.resolve(failure.getClass().getSimpleName());
            FakeKeyring keyring = new FakeKeyring();
            StoreKeyrings.use(keyring);
            store(where).save(token);
            keyring.failure = failure;
            warnings.clear();
            RefreshTokenStore store = store(where);
            assertNull(store.load());
            assertOneWarningWithoutTheToken(failure.toString());
            String next = Tokens.fresh();
            store.save(next);
            assertEquals(next, store.load());
            assertEquals(Protection.OWNER_ONLY_FILES, store.protection());
            assertEquals(1, warnings.size(), warnings::toString);

            // It serves again (the pause after a failure over, here at once).
            keyring.failure = null;
            StoreKeyrings.use(keyring);
            warnings.clear();
            RefreshTokenStore later = store(where);
            assertEquals(next, later.load());
            assertEquals(Protection.DESKTOP_KEYRING, later.protection());
            assertEquals(List.of(StoreFiles.ID_FILE, StoreFiles.TOKEN_FILE), names(where));
            assertEquals(List.of(), warnings);
        }
    }

    /**
     * The keyring goes away while the game runs, between saves: the next save
     * falls back to the key file with one warning and loses nothing, and the
     * store does not ask the keyring again in every save meanwhile.
     */
    @Test
    void aKeyringGoingAwayMidRunFallsBackAtTheNextSave() throws IOException {
        FakeKeyring keyring = new FakeKeyring();
        StoreKeyrings.use(keyring);
        RefreshTokenStore store = store(dir);
        store.save(Tokens.fresh());
        assertEquals(Protection.DESKTOP_KEYRING, store.protection());
        keyring.failure = new IOException("org.freedesktop.DBus.Error.ServiceUnknown");
        store.save(token);
        assertOneWarningWithoutTheToken("gone mid-run");
        assertEquals(Protection.OWNER_ONLY_FILES, store.protection());
        assertEquals(token, store.load());
        assertEquals(token, store(dir).load());
        assertFalse(StoreKeyrings.available(), "a failed keyring was offered again at once");
        for (int i = 0; i < 3; i++) store.save(token);
        assertEquals(1, warnings.size(), warnings::toString);
    }
}
