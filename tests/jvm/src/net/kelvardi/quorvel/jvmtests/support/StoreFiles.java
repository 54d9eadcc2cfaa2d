package net.kelvardi.quorvel.jvmtests.support;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.stream.Stream;
import net.kelvardi.Quorvel.discord.RefreshTokenStore;
import net.kelvardi.Quorvel.discord.StoreKeyrings;

/**
 * The files of the jar's encrypted store, for tests that look at them. The
 * key is either in {@code session.key} or, where a desktop keyring serves the
 * store, in the keyring under the id in {@code session.keyid}.
 */
public final class StoreFiles {
    public static final String KEY_FILE = "session.key";
    public static final String ID_FILE = "session.keyid";
    public static final String TOKEN_FILE = "session.token";

    private StoreFiles() {}

    /** Whether stores of this process keep their keys in a keyring (one is serving). */
    public static boolean keyring(RefreshTokenStore store) {
        return store.protection() == RefreshTokenStore.Protection.DESKTOP_KEYRING;
    }

    /** The file beside the token that says where its key is: the key file, or the keyring id file. */
    public static String keyReference(RefreshTokenStore store) {
        return keyring(store) ? ID_FILE : KEY_FILE;
    }

    /** Deletes a store directory, its files and its keyring item. */
    public static void deleteStore(Path dir) throws IOException {
        StoreKeyrings.forget(dir);
        try (Stream<Path> files = Files.list(dir)) {
            for (Path file : files.toList()) Files.delete(file);
        }
        Files.delete(dir);
    }
}
