package net.kelvardi.Quorvel.discord;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Map;

/**
 * The tests' way to choose the desktop keyring that the encrypted file
 * stores of this VM use (package-private in the facade): none, a test's own,
 * or the session bus's again.
 */
public final class StoreKeyrings {
    private StoreKeyrings() {}

    /** What a store asks of a keyring; each call may throw as a real one does. */
    public interface Keyring {
        byte[] lookup(Map<String, String> attributes) throws IOException;

        void store(String label, Map<String, String> attributes, byte[] secret) throws IOException;

        boolean remove(Map<String, String> attributes) throws IOException;
    }

    /** A keyring that is locked: every call throws this (the facade's own exception type). */
    public static IOException locked() {
        return new KeyringLockedException();
    }

    /** Stores of this VM use {@code keyring} from now on (null: none at all), as if the desktop had it. */
    public static void use(Keyring keyring) {
        KeyringAccess.use(() -> keyring == null ? null : new KeyringAccess.Keyring() {
            @Override
            public byte[] lookup(Map<String, String> attributes) throws IOException {
                return keyring.lookup(attributes);
            }

            @Override
            public void store(String label, Map<String, String> attributes, byte[] secret) throws IOException {
                keyring.store(label, attributes, secret);
            }

            @Override
            public boolean remove(Map<String, String> attributes) throws IOException {
                return keyring.remove(attributes);
            }
        });
    }

    /** Stores of this VM reach the keyring of the session bus again, as in a game. */
    public static void useSessionBus() {
        KeyringAccess.use(null);
    }

    /**
     * The session bus's keyring with {@code bound} on opening it and on each
     * call instead of the stores' own second: for races of many stores and
     * processes at once, where a keyring slowed down by a loaded machine is
     * not what is tested (the bound itself is tested over scripted buses).
     */
    public static void useSessionBus(java.time.Duration bound) {
        KeyringAccess.use(() -> KeyringAccess.openSessionBus(bound));
    }

    /**
     * Removes the keyring item of the store in {@code dir} (the one its id
     * file names), so that tests making many stores leave the keyring as
     * small as they found it. Nothing when there is no id file or keyring.
     */
    public static void forget(Path dir) throws IOException {
        Path idFile = dir.resolve(EncryptedFileStore.ID_FILE);
        KeyringAccess.Keyring keyring = KeyringAccess.get();
        if (keyring == null || !Files.isRegularFile(idFile)) return;
        keyring.remove(KeyringKey.attributes(Files.readString(idFile, StandardCharsets.US_ASCII)));
    }

    /** Whether the stores of this VM would find a keyring now. */
    public static boolean available() {
        return KeyringAccess.get() != null;
    }
}
