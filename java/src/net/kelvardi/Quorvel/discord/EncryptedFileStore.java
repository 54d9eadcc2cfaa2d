package net.kelvardi.Quorvel.discord;

import java.io.IOException;
import java.nio.file.NoSuchFileException;
import java.nio.file.NotDirectoryException;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFileAttributes;
import java.nio.file.attribute.PosixFilePermission;
import java.nio.file.attribute.PosixFilePermissions;
import java.security.GeneralSecurityException;
import java.security.SecureRandom;
import java.util.Arrays;
import java.util.Objects;
import java.util.Set;
import java.util.function.Consumer;

/**
 * {@link RefreshTokenStore#encryptedFile(Path, Consumer)} on a POSIX file
 * system: the token under AES-GCM in a directory, its key in the desktop
 * keyring where there is one, else in an owner-only file beside it; hardened
 * against hostile files and concurrent users (the rules are on that method).
 * This class decides what a load and a save do with the token file, and
 * says what went wrong; its parts do the rest:
 * <ul>
 * <li>{@link TokenFileCodec}: the token file's bytes (shared with Windows);
 * <li>{@link StoreDirectory}: the file system work, in one opened directory
 *     (no links followed, owner-only files moved into place whole,
 *     first-writer-wins publishing, leftovers of killed writers removed);
 * <li>{@link StoreKeys}: where the key is ({@link KeyringKey} in the
 *     keyring under the id in {@code session.keyid}, or
 *     {@link OwnerOnlyKeyFile} in {@code session.key}), the fallback from
 *     the one to the other and the move back.
 * </ul>
 *
 * <p>Concurrency: any number of stores over one directory, in this process
 * or others, load and save at once without a lock: a file only ever appears
 * complete, and a key in place is never replaced while it is usable, so a
 * token acknowledged under it stays readable until a later save replaces
 * the token. A save acknowledges its token only once it was written under
 * the key still in place, and writes it again otherwise. A load that finds
 * a file replaced while it reads reads again. One store object may be used
 * from several threads; its own state (the warnings told once, what it
 * used last) is guarded by the object or volatile.
 *
 * <p>Interruption: load and save run with the thread's interrupt flag
 * cleared and set it again when they return (see
 * {@link StoreDirectory#uninterrupted}).
 */
final class EncryptedFileStore implements RefreshTokenStore {
    static final String KEY_FILE = OwnerOnlyKeyFile.NAME;
    static final String ID_FILE = KeyringKey.ID_FILE;
    static final String TOKEN_FILE = "session.token";

    /** Tests only: work by path even where the platform opens directories securely. */
    static volatile boolean forcePathFallback;

    private final Path dir;
    private final Consumer<String> warnings;
    private final SecureRandom random = new SecureRandom();
    private final StoreKeys keys;
    private boolean directoryWarned; // guarded by this
    /** What the last load or save used; null before the first. */
    private volatile Protection used;

    EncryptedFileStore(Path dir, Consumer<String> warnings) {
        this.dir = dir;
        this.warnings = warnings;
        this.keys = new StoreKeys(dir, warnings, random);
        TokenFileCodec.warmUp(random);
    }

    /**
     * What the last load or save used: {@link Protection#DESKTOP_KEYRING} when
     * the key was the keyring's, else {@link Protection#OWNER_ONLY_FILES};
     * before the first, what a save would use now (which may connect to the
     * keyring, bounded).
     */
    @Override
    public Protection protection() {
        Protection now = used;
        if (now != null) return now;
        return StoreKeys.keyring() != null ? Protection.DESKTOP_KEYRING : Protection.OWNER_ONLY_FILES;
    }

    @Override
    public String toString() {
        return "RefreshTokenStore.encryptedFile(" + dir + ")";
    }

    private StoreDirectory openDirectory() throws IOException {
        return StoreDirectory.open(dir, forcePathFallback);
    }

    // ---- load

    @Override
    public String load() {
        return StoreDirectory.uninterrupted(this::loadFromDisk);
    }

    private String loadFromDisk() {
        String token = null;
        PosixFileAttributes resaveOver = null;
        try (StoreDirectory d = openDirectory()) {
            checkDirectory(d);
            d.removeStaleTemporaries();
            Loaded loaded = TokenFileCodec.readSettled(() -> loadOnce(d), this::warn);
            if (loaded == null) return null;
            token = loaded.token;
            used = loaded.inKeyring ? Protection.DESKTOP_KEYRING : Protection.OWNER_ONLY_FILES;
            // Read under the key file (0.9.0's store, or a fallback)
            // or with one still lying about: saved again under the
            // keyring when there is one, which removes the key file.
            if (StoreKeys.moveToKeyring(d)) resaveOver = loaded.file;
        } catch (NoSuchFileException e) {
            // A first launch: the directory comes with the first save.
            return null;
        } catch (NotDirectoryException e) {
            warn("it is not a directory");
            return null;
        } catch (IOException | GeneralSecurityException | RuntimeException e) {
            warn("reading it failed (" + e.getClass().getSimpleName() + ")");
            return null;
        }
        if (resaveOver != null) {
            try {
                saveToDisk(token, resaveOver);
            } catch (IOException e) {
                // Still readable as it is; the next save tries again.
            }
        }
        return token;
    }

    /** A token read, whether under the keyring's key, and the token file it was read from. */
    private record Loaded(String token, boolean inKeyring, PosixFileAttributes file) {}

    /** The token and its key, or null (after a warning, unless there is no token file). */
    private Loaded loadOnce(StoreDirectory d) throws IOException, GeneralSecurityException, TokenFileCodec.Replaced {
        PosixFileAttributes tokenAttrs = d.attributes(TOKEN_FILE);
        if (tokenAttrs == null) return null;
        PosixFileAttributes keyAttrs = d.attributes(KEY_FILE);
        PosixFileAttributes idAttrs = d.attributes(ID_FILE);
        if (keyAttrs == null && idAttrs == null) {
            warn("its key file is missing");
            return null;
        }
        // The token first, then its key: asking the keyring takes a moment,
        // in which another save may replace the token file.
        byte[] file = readBounded(d, TOKEN_FILE, tokenAttrs);
        if (file == null) return null;
        String header = TokenFileCodec.headerProblem(file);
        if (header != null) {
            warn(header);
            return null;
        }
        StoreKeys.Opened opened = keys.open(d, file, keyAttrs, idAttrs);
        if (opened.token() != null) return new Loaded(opened.token(), opened.inKeyring(), tokenAttrs);
        String problem = opened.problem();
        if (problem == null) {
            // A key repaired or a first save racing this load: the files
            // read may be from two saves. Read again when one changed.
            if (!PrivateFiles.sameFile(d.attributes(TOKEN_FILE), tokenAttrs)
                    || !PrivateFiles.sameOrBothMissing(d.attributes(KEY_FILE), keyAttrs)
                    || !PrivateFiles.sameOrBothMissing(d.attributes(ID_FILE), idAttrs)) {
                throw new TokenFileCodec.Replaced();
            }
            problem = "the token file was changed or damaged, or belongs to another key";
        }
        warn(problem);
        return null;
    }

    /**
     * The file's bytes, or null after a warning when it is not a regular
     * file or is too big to be ours.
     */
    private byte[] readBounded(StoreDirectory d, String name, PosixFileAttributes attrs)
            throws IOException, TokenFileCodec.Replaced {
        if (!attrs.isRegularFile()) {
            warn(name + " is not a regular file (a link, a FIFO or a device)");
            return null;
        }
        byte[] bytes = d.readAtMost(name, attrs);
        if (bytes == null) warn(name + " is too big to be a saved session");
        return bytes;
    }

    // ---- save

    @Override
    public void save(String token) throws IOException {
        Objects.requireNonNull(token, "token");
        StoreDirectory.uninterrupted(() -> {
            saveToDisk(token, null);
            return null;
        });
    }

    /**
     * Saves {@code token}; with {@code onlyOver}, only in place of that very
     * token file (a load's re-save under the keyring must not put the token
     * it read over a newer one that another save wrote meanwhile).
     */
    private void saveToDisk(String token, PosixFileAttributes onlyOver) throws IOException {
        // The token's own bytes, also where they are not UTF-8 (see MachineText).
        byte[] plain = MachineText.encode(token);
        try {
            StoreDirectory.createIfMissing(dir);
            try (StoreDirectory d = openDirectory()) {
                checkDirectory(d);
                d.removeStaleTemporaries();
                for (int attempt = 0; attempt < TokenFileCodec.SAVE_ATTEMPTS; attempt++) {
                    StoreKeys.Key key = keys.forWriting(d);
                    try {
                        String temp = d.writeTemporary(TOKEN_FILE, TokenFileCodec.seal(key.raw(), plain, random), random);
                        PosixFileAttributes written = d.attributes(temp);
                        if (onlyOver != null && !PrivateFiles.sameFile(d.attributes(TOKEN_FILE), onlyOver)) {
                            d.deleteQuietly(temp);
                            return; // a newer token is in place: that save's business
                        }
                        try {
                            d.rename(temp, TOKEN_FILE);
                        } catch (IOException | RuntimeException e) {
                            d.deleteQuietly(temp);
                            throw e;
                        }
                        onlyOver = null; // the token file is this save's now
                        // Acknowledged only when the key it was written under
                        // is still the one in place (another save may have
                        // repaired it meanwhile); else written again.
                        if (!StoreKeys.stillInPlace(d, key)) continue;
                        used = key.inKeyring() ? Protection.DESKTOP_KEYRING : Protection.OWNER_ONLY_FILES;
                        StoreKeys.afterSave(d, key, TOKEN_FILE, written);
                        return;
                    } finally {
                        key.clear();
                    }
                }
                throw new IOException("the key of " + dir + " kept changing");
            }
        } catch (GeneralSecurityException e) {
            throw new IOException("encrypting the Discord session failed (" + e.getClass().getSimpleName() + ")", e);
        } catch (RuntimeException e) {
            throw new IOException("the Discord session could not be saved in " + dir + " ("
                    + e.getClass().getSimpleName() + ")", e);
        } finally {
            Arrays.fill(plain, (byte) 0);
        }
    }

    // ---- warnings

    /** Warns, once per store, when others may write to the store's directory. */
    private void checkDirectory(StoreDirectory d) throws IOException {
        Set<PosixFilePermission> perms = d.openToOthers();
        if (perms == null) return;
        synchronized (this) {
            if (directoryWarned) return;
            directoryWarned = true;
        }
        warnings.accept("warning: the Discord session store " + dir + " is open to other users ("
                + PosixFilePermissions.toString(perms) + "); make it rwx------ so that no one else can replace its files");
    }

    private void warn(String why) {
        warnings.accept("warning: saved Discord session in " + dir + " not used: " + why
                + "; starting without a saved session");
    }
}
