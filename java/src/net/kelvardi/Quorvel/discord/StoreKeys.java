package net.kelvardi.Quorvel.discord;

import java.io.IOException;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFileAttributes;
import java.security.GeneralSecurityException;
import java.security.MessageDigest;
import java.security.SecureRandom;
import java.util.Arrays;
import java.util.function.Consumer;

/**
 * Where one POSIX store's key is: in the desktop keyring when one answers
 * ({@link KeyringKey}), else in the owner-only key file
 * ({@link OwnerOnlyKeyFile}), and the move from the one to the other.
 *
 * <p>A save uses the keyring's key when it can; a keyring that fails is one
 * warning line per store (the fallback's), and the key file it is. A load
 * tries the keys of both that it can reach, the key file's first (no call
 * to make), as the token was written under one of them. A directory with a
 * key file where a keyring answers (0.9.0's layout, or a fallback's) moves
 * under the keyring: the token saved again under the keyring's key, then
 * the key file removed ({@link #moveToKeyring}, {@link #afterSave}).
 *
 * <p>Threads: one per store, used by all its loads and saves at once; the
 * only state, whether the fallback was told, is guarded by this object.
 */
final class StoreKeys {
    private final Path dir;
    private final Consumer<String> warnings;
    private final SecureRandom random;
    private boolean fallbackWarned; // guarded by this

    StoreKeys(Path dir, Consumer<String> warnings, SecureRandom random) {
        this.dir = dir;
        this.warnings = warnings;
        this.random = random;
    }

    /** A key to write under: from the key file, or the keyring item that {@code id} names. */
    record Key(byte[] raw, String id) {
        boolean inKeyring() {
            return id != null;
        }

        void clear() {
            Arrays.fill(raw, (byte) 0);
        }
    }

    /** The keyring the store may use now, or null (none, or it failed a moment ago). */
    static KeyringAccess.Keyring keyring() {
        return KeyringAccess.get();
    }

    // ---- reading

    /** What the keys found in a token file: the token and whether its key was the keyring's, else why not. */
    record Opened(String token, boolean inKeyring, String problem) {}

    /**
     * The token {@code file} holds (its header checked), under the key file
     * or the keyring's key, whichever of {@code keyAttrs} and
     * {@code idAttrs} (null: no such file) it was written under. Without a
     * token, the problem to warn of, or null when every key there was
     * usable and none opened it (the files may be from two saves). A
     * keyring failure is told in that problem, and counts as the store's
     * fallback warning.
     */
    Opened open(StoreDirectory d, byte[] file, PosixFileAttributes keyAttrs, PosixFileAttributes idAttrs)
            throws IOException, GeneralSecurityException, TokenFileCodec.Replaced {
        String fileProblem = null;
        if (keyAttrs != null) {
            OwnerOnlyKeyFile.Read key = OwnerOnlyKeyFile.forReading(d, keyAttrs);
            fileProblem = key.problem();
            if (key.raw() != null) {
                String token = openText(key.raw(), file);
                if (token != null) return new Opened(token, false, null);
            }
        }
        if (idAttrs == null) return new Opened(null, false, fileProblem);
        String ringProblem = null;
        String id = KeyringKey.readId(d, idAttrs);
        KeyringAccess.Keyring ring = id == null ? null : keyring();
        if (id == null) {
            ringProblem = "its keyring id file is damaged or not a private file of this user";
        } else if (ring == null) {
            ringProblem = "its key is in the desktop keyring, which is not available";
        } else {
            try {
                KeyringKey.Found key = KeyringKey.lookup(ring, id);
                ringProblem = key.problem();
                if (key.raw() != null) {
                    String token = openText(key.raw(), file);
                    if (token != null) return new Opened(token, true, null);
                }
            } catch (KeyringKey.KeyringFailure e) {
                // Told once: by the warning of this load when nothing could
                // be read, else by the fallback's.
                KeyringAccess.failed(ring, e.failure() instanceof KeyringLockedException);
                ringProblem = "its key is in the desktop keyring, which " + trouble(e.failure());
                // This load's line tells of it; the store then keeps its key
                // in the key file without another.
                markFallbackWarned();
            }
        }
        return new Opened(null, false, ringProblem != null ? ringProblem : fileProblem);
    }

    /** The token {@code file} holds under the key {@code raw} (which is cleared), or null when it is another key's. */
    private static String openText(byte[] raw, byte[] file) throws GeneralSecurityException {
        try {
            return TokenFileCodec.openText(raw, file);
        } finally {
            Arrays.fill(raw, (byte) 0);
        }
    }

    /** Whether a token just read must be saved again to move the directory under the keyring. */
    static boolean moveToKeyring(StoreDirectory d) throws IOException {
        return OwnerOnlyKeyFile.presentAndOurs(d) && keyring() != null;
    }

    // ---- writing

    /**
     * The key to write under: the keyring's when there is one that answers,
     * else the key file's. A keyring that fails (locked, refusing, gone) is
     * one warning, and the key file it is. The caller clears the key.
     */
    Key forWriting(StoreDirectory d) throws IOException {
        KeyringAccess.Keyring ring = keyring();
        if (ring != null) {
            try {
                KeyringKey.Written key = KeyringKey.forWriting(d, ring, random);
                if (key != null) return new Key(key.raw(), key.id());
                // The id file is a link or not a file: not one to use or replace; the key file it is.
            } catch (KeyringKey.KeyringFailure e) {
                KeyringAccess.failed(ring, e.failure() instanceof KeyringLockedException);
                warnFallback("the desktop keyring " + trouble(e.failure()));
            }
        }
        return new Key(OwnerOnlyKeyFile.forWriting(d, random), null);
    }

    /** Whether {@code key} is still the one in place (another save may have repaired it meanwhile). */
    static boolean stillInPlace(StoreDirectory d, Key key) throws IOException {
        if (key.inKeyring()) {
            try {
                return key.id().equals(KeyringKey.readId(d, d.attributes(KeyringKey.ID_FILE)));
            } catch (TokenFileCodec.Replaced e) {
                return false;
            }
        }
        byte[] now = OwnerOnlyKeyFile.current(d);
        try {
            return now != null && MessageDigest.isEqual(now, key.raw());
        } finally {
            if (now != null) Arrays.fill(now, (byte) 0);
        }
    }

    /**
     * After a token under {@code key} was put in place as {@code written}:
     * under the keyring's key, the key file is not needed any more.
     */
    static void afterSave(StoreDirectory d, Key key, String tokenName, PosixFileAttributes written) throws IOException {
        if (key.inKeyring()) OwnerOnlyKeyFile.removeAfterMove(d, tokenName, written);
    }

    // ---- the fallback's one warning

    /** The one warning of a store whose keyring failed; {@code why} holds no secret. */
    private void warnFallback(String why) {
        if (!markFallbackWarned()) return;
        warnings.accept("warning: " + why + "; the Discord session in " + dir
                + " is kept with an owner-only key file meanwhile");
    }

    /** Whether this is the store's first fallback (its warning is still to come). */
    private synchronized boolean markFallbackWarned() {
        if (fallbackWarned) return false;
        fallbackWarned = true;
        return true;
    }

    private static String trouble(IOException e) {
        return e instanceof KeyringLockedException ? "is locked" : "failed (" + e.getClass().getSimpleName() + ")";
    }
}
