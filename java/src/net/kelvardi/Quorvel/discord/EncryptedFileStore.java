package net.kelvardi.Quorvel.discord;

import java.io.Closeable;
import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.channels.FileChannel;
import java.nio.channels.SeekableByteChannel;
import java.nio.charset.StandardCharsets;
import java.nio.file.DirectoryStream;
import java.nio.file.FileAlreadyExistsException;
import java.nio.file.FileSystemException;
import java.nio.file.FileSystemLoopException;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.NoSuchFileException;
import java.nio.file.NotDirectoryException;
import java.nio.file.OpenOption;
import java.nio.file.Path;
import java.nio.file.SecureDirectoryStream;
import java.nio.file.StandardCopyOption;
import java.nio.file.StandardOpenOption;
import java.nio.file.attribute.BasicFileAttributes;
import java.nio.file.attribute.FileAttribute;
import java.nio.file.attribute.PosixFileAttributeView;
import java.nio.file.attribute.PosixFileAttributes;
import java.nio.file.attribute.PosixFilePermission;
import java.nio.file.attribute.PosixFilePermissions;
import java.nio.file.attribute.UserPrincipal;
import java.security.GeneralSecurityException;
import java.security.MessageDigest;
import java.security.SecureRandom;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.HexFormat;
import java.util.List;
import java.util.Map;
import java.util.Objects;
import java.util.Set;
import java.util.function.Consumer;
import java.util.regex.Pattern;

/**
 * {@link RefreshTokenStore#encryptedFile(Path, Consumer)} on a POSIX file
 * system: the token under AES-GCM in a directory, its key in the desktop
 * keyring where there is one, else in an owner-only file beside it; hardened
 * against hostile files and concurrent users (the rules are on that method).
 *
 * <p>Where the key is: {@code session.keyid} names an item of the desktop
 * keyring (the Secret Service) by a random store id, so two directories never
 * share a key and a copied directory opens only where that keyring is;
 * {@code session.key} is the key itself, owner-only (0.9.0's layout, and
 * where there is no keyring or it failed). A load tries the keys of both that
 * it can reach, as the token was written under one of them; a save uses the
 * keyring's when it can and then removes the key file, else the key file's.
 *
 * <p>Every load and save opens the directory once and names files only
 * relative to that open directory (a {@link SecureDirectoryStream}), so a
 * path re-pointed between two steps cannot send the key to one directory and
 * the token to another. Where the platform gives no such stream, the
 * directory's real path is resolved once and its identity checked before
 * each step. (Publishing a new key is a hard link made by path, then checked
 * through the open directory.)
 *
 * <p>Interruption: file channels give up at once on a thread whose interrupt
 * flag is set (ClosedByInterruptException), and a game often interrupts its
 * game thread to make it quit and then closes the session there, so load and
 * save clear the flag while they work and set it again when they return. An
 * interrupt arriving meanwhile still fails that one load or save.
 *
 * <p>Concurrency: a token, key or id file only ever appears complete (written
 * under a temporary name, then moved into place), so readers never lock. A
 * new key or id is published first-writer-wins (a hard link, which fails when
 * the name exists), and everyone else then reads the winner: a key in place is
 * never replaced while it is usable, so a token acknowledged under it stays
 * readable until a later save replaces the token. A save acknowledges its
 * token only once it was written under the key still in place, and writes it
 * again otherwise. A reader that finds a file replaced between looking at it
 * and opening it reads again. Temporaries left by a writer that was killed
 * are removed by later loads and saves once they are older than
 * {@link #STALE_NANOS} (a live writer keeps one for milliseconds).
 */
final class EncryptedFileStore implements RefreshTokenStore {
    static final String KEY_FILE = "session.key";
    static final String ID_FILE = "session.keyid";
    static final String TOKEN_FILE = "session.token";
    private static final int KEY_BYTES = TokenFileCodec.KEY_BYTES;
    /** A store id: 16 random bytes as 32 lowercase hex digits. */
    private static final int ID_BYTES = 16;
    private static final Pattern ID = Pattern.compile("[0-9a-f]{32}");
    /** Far above any token Discord issues; a bigger file is not one of ours. */
    private static final int MAX_FILE_BYTES = 64 * 1024;
    private static final int SAVE_ATTEMPTS = TokenFileCodec.SAVE_ATTEMPTS;
    /** A temporary file of ours older than this is a killed writer's leftover. */
    static final long STALE_NANOS = 120_000_000_000L;
    /** The names of this store's temporaries (see writeTemporary). */
    private static final Pattern TEMPORARY = Pattern.compile("\\.session\\.(token|key|keyid)-[0-9a-z]{1,13}\\.tmp");
    /** The attributes of every key item; the store's own id is added to them. */
    static final String APPLICATION_ATTRIBUTE = "application";
    static final String APPLICATION = "quorvel-discord";
    static final String STORE_ATTRIBUTE = "quorvel-discord-store";

    private static final Set<PosixFilePermission> OWNER_ONLY_FILE = PosixFilePermissions.fromString("rw-------");
    private static final FileAttribute<Set<PosixFilePermission>> FILE_ATTR =
            PosixFilePermissions.asFileAttribute(OWNER_ONLY_FILE);
    private static final FileAttribute<Set<PosixFilePermission>> DIR_ATTR =
            PosixFilePermissions.asFileAttribute(PosixFilePermissions.fromString("rwx------"));
    private static final Set<OpenOption> READ = Set.of(StandardOpenOption.READ, LinkOption.NOFOLLOW_LINKS);
    private static final Set<OpenOption> CREATE =
            Set.of(StandardOpenOption.WRITE, StandardOpenOption.CREATE_NEW, LinkOption.NOFOLLOW_LINKS);

    /** Tests only: work by path even where the platform opens directories securely. */
    static volatile boolean forcePathFallback;

    private final Path dir;
    private final Consumer<String> warnings;
    private final SecureRandom random = new SecureRandom();
    private boolean directoryWarned; // guarded by this
    private boolean fallbackWarned; // guarded by this
    /** What the last load or save used; null before the first. */
    private volatile Protection used;

    /** Where a key came from: the key file, or the keyring item that {@code id} names. */
    private record Key(byte[] raw, String id) {
        boolean inKeyring() {
            return id != null;
        }

        void clear() {
            Arrays.fill(raw, (byte) 0);
        }
    }

    EncryptedFileStore(Path dir, Consumer<String> warnings) {
        this.dir = dir;
        this.warnings = warnings;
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
        return KeyringAccess.get() != null ? Protection.DESKTOP_KEYRING : Protection.OWNER_ONLY_FILES;
    }

    @Override
    public String toString() {
        return "RefreshTokenStore.encryptedFile(" + dir + ")";
    }

    static Map<String, String> keyAttributes(String id) {
        return Map.of(APPLICATION_ATTRIBUTE, APPLICATION, STORE_ATTRIBUTE, id);
    }

    private String keyLabel() {
        return "Discord sign-in key of a game (" + dir + ")";
    }

    // ---- load

    @Override
    public String load() {
        boolean interrupted = Thread.interrupted();
        try {
            return loadFromDisk();
        } finally {
            if (interrupted) Thread.currentThread().interrupt();
        }
    }

    private String loadFromDisk() {
        String token = null;
        PosixFileAttributes resaveOver = null;
        try (Dir d = Dir.open(dir)) {
            checkDirectory(d);
            removeStaleTemporaries(d);
            Loaded loaded = TokenFileCodec.readSettled(() -> loadOnce(d), this::warn);
            if (loaded == null) return null;
            token = loaded.token;
            used = loaded.inKeyring ? Protection.DESKTOP_KEYRING : Protection.OWNER_ONLY_FILES;
            // Read under the key file (0.9.0's store, or a fallback)
            // or with one still lying about: saved again under the
            // keyring when there is one, which removes the key file.
            PosixFileAttributes keyFile = d.attributes(KEY_FILE);
            if (keyFile != null && ownedByUs(keyFile) && keyring() != null) resaveOver = loaded.file;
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
    private Loaded loadOnce(Dir d) throws IOException, GeneralSecurityException, TokenFileCodec.Replaced {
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
        String fileProblem = null;
        String ringProblem = null;
        boolean ringFailed = false;
        // The key file first when there is one (no call to make), then the
        // keyring's: the token was written under one of them.
        if (keyAttrs != null) {
            String[] why = new String[1];
            byte[] raw = keyFileForReading(d, keyAttrs, why);
            fileProblem = why[0];
            if (raw != null) {
                String token = decryptText(raw, file);
                if (token != null) return new Loaded(token, false, tokenAttrs);
            }
        }
        if (idAttrs != null) {
            String[] why = new String[2];
            Key ringKey = keyringKeyForReading(d, idAttrs, why);
            ringProblem = why[0];
            ringFailed = why[1] != null;
            if (ringKey != null) {
                String token = decryptText(ringKey.raw, file);
                ringKey.clear();
                if (token != null) return new Loaded(token, true, tokenAttrs);
            }
        }
        String problem = idAttrs != null && ringProblem != null ? ringProblem : fileProblem != null ? fileProblem : ringProblem;
        if (problem == null) {
            // A key repaired or a first save racing this load: the files
            // read may be from two saves. Read again when one changed.
            if (!sameFile(d.attributes(TOKEN_FILE), tokenAttrs) || !sameOrBothMissing(d.attributes(KEY_FILE), keyAttrs)
                    || !sameOrBothMissing(d.attributes(ID_FILE), idAttrs)) {
                throw new TokenFileCodec.Replaced();
            }
            problem = "the token file was changed or damaged, or belongs to another key";
        }
        // A keyring that failed is told in this line; the store then keeps
        // its key in the key file without another.
        if (ringFailed) markFallbackWarned();
        warn(problem);
        return null;
    }

    /** The token {@code file} holds under the key {@code raw} (which is cleared), or null when it is another key's. */
    private static String decryptText(byte[] raw, byte[] file) throws GeneralSecurityException {
        try {
            return TokenFileCodec.openText(raw, file);
        } finally {
            Arrays.fill(raw, (byte) 0);
        }
    }

    /** The key file's 32 bytes, or null with the reason in {@code why[0]}. */
    private byte[] keyFileForReading(Dir d, PosixFileAttributes keyAttrs, String[] why) throws IOException, TokenFileCodec.Replaced {
        if (!keyAttrs.isRegularFile() || !OWNER_ONLY_FILE.containsAll(keyAttrs.permissions())) {
            why[0] = "its key file is not a private file (it must be rw------- and not a link)";
            return null;
        }
        if (!ownedByUs(keyAttrs)) {
            why[0] = "its key file belongs to another user";
            return null;
        }
        if (keyAttrs.size() != KEY_BYTES) {
            why[0] = "its key file is damaged";
            return null;
        }
        byte[] raw = readAtMost(d, KEY_FILE, keyAttrs);
        if (raw != null && raw.length == KEY_BYTES) return raw;
        if (raw != null) Arrays.fill(raw, (byte) 0);
        why[0] = "its key file is damaged";
        return null;
    }

    /**
     * The keyring's key that the id file names, or null with the reason in
     * {@code why[0]} (and {@code why[1]} set when the keyring itself failed).
     */
    private Key keyringKeyForReading(Dir d, PosixFileAttributes idAttrs, String[] why) throws IOException, TokenFileCodec.Replaced {
        String id = readId(d, idAttrs);
        if (id == null) {
            why[0] = "its keyring id file is damaged or not a private file of this user";
            return null;
        }
        KeyringAccess.Keyring ring = keyring();
        if (ring == null) {
            why[0] = "its key is in the desktop keyring, which is not available";
            return null;
        }
        try {
            byte[] raw = ring.lookup(keyAttributes(id));
            if (raw != null && raw.length == KEY_BYTES) return new Key(raw, id);
            if (raw != null) Arrays.fill(raw, (byte) 0);
            why[0] = raw == null ? "its key is not in this desktop keyring" : "its key in the desktop keyring is damaged";
        } catch (IOException e) {
            // Told once: by the warning of this load when nothing could be
            // read, else by the fallback's (see loadOnce).
            KeyringAccess.failed(ring, e instanceof KeyringLockedException);
            why[0] = "its key is in the desktop keyring, which " + keyringTrouble(e);
            why[1] = "";
        }
        return null;
    }

    /** The store id in the id file: a private regular file of ours with 32 hex digits; else null. */
    private String readId(Dir d, PosixFileAttributes attrs) throws IOException, TokenFileCodec.Replaced {
        if (attrs == null || !attrs.isRegularFile() || !OWNER_ONLY_FILE.containsAll(attrs.permissions())
                || attrs.size() != ID_BYTES * 2 || !ownedByUs(attrs)) {
            return null;
        }
        byte[] raw = readAtMost(d, ID_FILE, attrs);
        if (raw == null) return null;
        String id = new String(raw, StandardCharsets.US_ASCII);
        return ID.matcher(id).matches() ? id : null;
    }

    // ---- the keyring

    /** The keyring this store may use now, or null (none, or it failed a moment ago). */
    private static KeyringAccess.Keyring keyring() {
        return KeyringAccess.get();
    }

    /** Notes a failed keyring call: one warning per store, and no keyring for a while. */
    private void keyringFailed(KeyringAccess.Keyring ring, IOException e) {
        KeyringAccess.failed(ring, e instanceof KeyringLockedException);
        warnFallback("the desktop keyring " + keyringTrouble(e));
    }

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

    private static String keyringTrouble(IOException e) {
        return e instanceof KeyringLockedException ? "is locked" : "failed (" + e.getClass().getSimpleName() + ")";
    }

    // ---- save

    @Override
    public void save(String token) throws IOException {
        Objects.requireNonNull(token, "token");
        boolean interrupted = Thread.interrupted();
        try {
            saveToDisk(token, null);
        } finally {
            if (interrupted) Thread.currentThread().interrupt();
        }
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
            if (!Files.isDirectory(dir)) Files.createDirectories(dir, DIR_ATTR);
            try (Dir d = Dir.open(dir)) {
                checkDirectory(d);
                removeStaleTemporaries(d);
                for (int attempt = 0; attempt < SAVE_ATTEMPTS; attempt++) {
                    Key key = keyForWriting(d);
                    try {
                        String temp = writeTemporary(d, TOKEN_FILE, TokenFileCodec.seal(key.raw, plain, random));
                        PosixFileAttributes written = d.attributes(temp);
                        if (onlyOver != null && !sameFile(d.attributes(TOKEN_FILE), onlyOver)) {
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
                        if (!stillInPlace(d, key)) continue;
                        used = key.inKeyring() ? Protection.DESKTOP_KEYRING : Protection.OWNER_ONLY_FILES;
                        if (key.inKeyring()) removeKeyFile(d, written);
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

    private boolean stillInPlace(Dir d, Key key) throws IOException {
        if (key.inKeyring()) {
            PosixFileAttributes attrs = d.attributes(ID_FILE);
            try {
                return key.id.equals(readId(d, attrs));
            } catch (TokenFileCodec.Replaced e) {
                return false;
            }
        }
        byte[] now = currentKey(d);
        try {
            return now != null && MessageDigest.isEqual(now, key.raw);
        } finally {
            if (now != null) Arrays.fill(now, (byte) 0);
        }
    }

    /**
     * Removes the key file once a token under the keyring's key is in place
     * (0.9.0's key, or one of a fallback): while the token file is still the
     * one this save wrote, nothing in the directory needs it any more.
     */
    private void removeKeyFile(Dir d, PosixFileAttributes written) throws IOException {
        PosixFileAttributes keyAttrs = d.attributes(KEY_FILE);
        if (keyAttrs == null || !ownedByUs(keyAttrs)) return;
        if (written == null || !sameFile(d.attributes(TOKEN_FILE), written)) return; // a later save's token: its business
        d.deleteQuietly(KEY_FILE);
    }

    /**
     * The key to write under: the keyring's when there is one that answers,
     * else the key file's (see {@link #keyFileForWriting}). A keyring that
     * fails (locked, refusing, gone) is one warning, and the key file it is.
     */
    private Key keyForWriting(Dir d) throws IOException {
        KeyringAccess.Keyring ring = keyring();
        if (ring != null) {
            try {
                Key key = keyringKeyForWriting(d, ring);
                if (key != null) return key;
                // The id file is a link or not a file: not one to use or replace; the key file it is.
            } catch (KeyringFailure e) {
                keyringFailed(ring, e.failure());
            }
        }
        return new Key(keyFileForWriting(d), null);
    }

    /** A call of the keyring failed (it is locked, refused, or went away): the key file is the way. */
    private static final class KeyringFailure extends IOException {
        private static final long serialVersionUID = 1L;

        KeyringFailure(IOException cause) {
            super(cause.getMessage(), cause);
        }

        IOException failure() {
            return (IOException) getCause();
        }
    }

    /** One call of the keyring, its failure told apart from the file system's. */
    private interface RingCall<T> {
        T call() throws IOException;
    }

    private static <T> T ask(RingCall<T> call) throws KeyringFailure {
        try {
            return call.call();
        } catch (IOException e) {
            throw new KeyringFailure(e);
        }
    }

    /**
     * The keyring's key of this directory: the one the id file names, else a
     * new one under a new id, published first-writer-wins. An id whose item
     * is missing from the keyring (removed by the player, or a directory
     * copied from another account or machine) gets a new key under the same
     * id: what the old one encrypted cannot be read here anyway. Null when the
     * id file is not a regular file (a link, a FIFO), which is neither used
     * nor replaced. An id file of another user fails the save, as a key file
     * does.
     *
     * @throws KeyringFailure when a call of the keyring failed
     */
    private Key keyringKeyForWriting(Dir d, KeyringAccess.Keyring ring) throws IOException {
        for (int attempt = 0; attempt < SAVE_ATTEMPTS; attempt++) {
            PosixFileAttributes attrs = d.attributes(ID_FILE);
            if (attrs != null && !ownedByUs(attrs)) throw new IOException("the keyring id file in " + dir + " belongs to another user");
            String id;
            try {
                id = readId(d, attrs);
            } catch (TokenFileCodec.Replaced e) {
                continue;
            }
            if (id != null) {
                String named = id;
                byte[] raw = ask(() -> ring.lookup(keyAttributes(named)));
                if (raw != null && raw.length == KEY_BYTES) return new Key(raw, id);
                if (raw != null) Arrays.fill(raw, (byte) 0);
                byte[] fresh = newKey();
                raw = fresh;
                try {
                    ask(() -> {
                        ring.store(keyLabel(), keyAttributes(named), fresh);
                        return null;
                    });
                } catch (IOException | RuntimeException e) {
                    Arrays.fill(raw, (byte) 0);
                    throw e;
                }
                return new Key(raw, id);
            }
            if (attrs != null && !attrs.isRegularFile()) return null;
            // None yet (or a damaged one): a new id, its key in the keyring
            // before the id file names it.
            byte[] idBytes = new byte[ID_BYTES];
            random.nextBytes(idBytes);
            String fresh = HexFormat.of().formatHex(idBytes);
            byte[] raw = newKey();
            boolean stored = false;
            boolean published = false;
            try {
                ask(() -> {
                    ring.store(keyLabel(), keyAttributes(fresh), raw);
                    return null;
                });
                stored = true;
                published = publish(d, ID_FILE, fresh.getBytes(StandardCharsets.US_ASCII), attrs);
                if (published) return new Key(raw, fresh);
            } finally {
                if (!published) Arrays.fill(raw, (byte) 0);
                if (stored && !published) {
                    try {
                        ring.remove(keyAttributes(fresh));
                    } catch (IOException e) {
                        // An unused item under an id no directory names; the failure is reported by the caller if it matters.
                    }
                }
            }
            // Another save published its id meanwhile: use that one.
        }
        throw new IOException("the keyring id file in " + dir + " kept changing");
    }

    private byte[] newKey() {
        byte[] raw = new byte[KEY_BYTES];
        random.nextBytes(raw);
        return raw;
    }

    /**
     * Puts a new file {@code name} with {@code bytes} in place, written whole
     * under a temporary name first: when there was none ({@code unusable}
     * null), only if still none (a hard link, which fails when the name
     * exists: the first writer wins); else in place of the unusable file
     * {@code unusable}, only if that is still the one there.
     *
     * @return whether it is in place; false when another save's file is there now
     */
    private boolean publish(Dir d, String name, byte[] bytes, PosixFileAttributes unusable) throws IOException {
        String temp = writeTemporary(d, name, bytes);
        try {
            if (unusable == null) return d.linkIfAbsent(temp, name);
            // Damaged, too open or not a file: whatever it held is lost anyway.
            if (!sameFile(d.attributes(name), unusable)) return false;
            d.rename(temp, name);
            temp = null;
            return true;
        } finally {
            if (temp != null) d.deleteQuietly(temp);
        }
    }

    /**
     * The raw bytes of the existing key file when it is usable, else of a new
     * one put in its place (first-writer-wins, see {@link #publish}). Throws
     * when the key file belongs to another user (which is neither used nor
     * replaced). The caller clears the bytes.
     */
    private byte[] keyFileForWriting(Dir d) throws IOException {
        for (int attempt = 0; attempt < SAVE_ATTEMPTS; attempt++) {
            PosixFileAttributes attrs = d.attributes(KEY_FILE);
            if (attrs != null && !ownedByUs(attrs)) {
                throw new IOException("the key file in " + dir + " belongs to another user");
            }
            byte[] existing = currentKey(d);
            if (existing != null) return existing;
            if (attrs != null && !sameFile(d.attributes(KEY_FILE), attrs)) continue; // replaced meanwhile: look again
            byte[] raw = newKey();
            boolean published = false;
            try {
                published = publish(d, KEY_FILE, raw, attrs);
                if (published) return raw;
            } finally {
                if (!published) Arrays.fill(raw, (byte) 0);
            }
            // Another save published a key meanwhile: use that one.
        }
        throw new IOException("the key file in " + dir + " kept changing");
    }

    /**
     * The key's bytes when the key file is a private regular file of ours
     * with 32 bytes; else null (also when it changed while being read).
     */
    private byte[] currentKey(Dir d) throws IOException {
        PosixFileAttributes attrs = d.attributes(KEY_FILE);
        if (attrs == null || !attrs.isRegularFile() || !OWNER_ONLY_FILE.containsAll(attrs.permissions())
                || attrs.size() != KEY_BYTES || !ownedByUs(attrs)) {
            return null;
        }
        byte[] raw;
        try {
            raw = readAtMost(d, KEY_FILE, attrs);
        } catch (TokenFileCodec.Replaced e) {
            return null;
        }
        if (raw != null && raw.length == KEY_BYTES) return raw;
        if (raw != null) Arrays.fill(raw, (byte) 0);
        return null;
    }

    /** Writes {@code bytes} to a new owner-only file with a fresh temporary name; returns the name. */
    private String writeTemporary(Dir d, String base, byte[] bytes) throws IOException {
        for (int attempt = 0; ; attempt++) {
            String name = "." + base + "-" + Long.toUnsignedString(random.nextLong(), 36) + ".tmp";
            SeekableByteChannel out;
            try {
                out = d.open(name, CREATE, FILE_ATTR);
            } catch (FileAlreadyExistsException e) {
                if (attempt < 8) continue;
                throw e;
            }
            try {
                try (SeekableByteChannel file = out) {
                    ByteBuffer buf = ByteBuffer.wrap(bytes);
                    while (buf.hasRemaining()) file.write(buf);
                    d.force(file);
                }
                return name;
            } catch (IOException | RuntimeException e) {
                d.deleteQuietly(name);
                throw e;
            }
        }
    }

    /**
     * Removes the temporaries that writers killed mid-save left (an old token
     * or key under a temporary name): only names this store makes, only once
     * they are older than {@link #STALE_NANOS}, so never one that a live
     * writer is still to move into place.
     */
    private static void removeStaleTemporaries(Dir d) throws IOException {
        long cutoff = System.currentTimeMillis() - STALE_NANOS / 1_000_000;
        for (String name : d.names()) {
            if (!TEMPORARY.matcher(name).matches()) continue;
            PosixFileAttributes attrs = d.attributes(name);
            if (attrs != null && attrs.lastModifiedTime().toMillis() < cutoff) d.deleteQuietly(name);
        }
    }

    // ---- reading files

    /**
     * The file's bytes, or null after a warning when it is not a regular
     * file or is too big to be ours.
     */
    private byte[] readBounded(Dir d, String name, PosixFileAttributes attrs) throws IOException, TokenFileCodec.Replaced {
        if (!attrs.isRegularFile()) {
            warn(name + " is not a regular file (a link, a FIFO or a device)");
            return null;
        }
        byte[] bytes = readAtMost(d, name, attrs);
        if (bytes == null) warn(name + " is too big to be a saved session");
        return bytes;
    }

    /**
     * Reads a file that was a regular file with {@code attrs}: opened without
     * following links (a link put in its place fails the open), checked to be
     * the same file once open, then read up to one byte past the bound. Null
     * when too big; Replaced when it is no longer the file looked at.
     */
    private static byte[] readAtMost(Dir d, String name, PosixFileAttributes attrs) throws IOException, TokenFileCodec.Replaced {
        try (SeekableByteChannel in = d.open(name, READ)) {
            if (!sameFile(d.attributes(name), attrs)) throw new TokenFileCodec.Replaced();
            ByteBuffer buf = ByteBuffer.allocate(MAX_FILE_BYTES + 1);
            while (buf.hasRemaining() && in.read(buf) >= 0) {
                // Reads until the end or one byte past the bound.
            }
            byte[] bytes = buf.position() > MAX_FILE_BYTES ? null : Arrays.copyOf(buf.array(), buf.position());
            Arrays.fill(buf.array(), (byte) 0);
            return bytes;
        } catch (NoSuchFileException | FileSystemLoopException e) {
            // Gone, or a link put in its place (O_NOFOLLOW's ELOOP).
            throw new TokenFileCodec.Replaced();
        } catch (FileSystemException e) {
            if (e.getMessage() != null && e.getMessage().contains("symbolic link")) throw new TokenFileCodec.Replaced();
            throw e;
        }
    }

    private static boolean sameOrBothMissing(PosixFileAttributes now, PosixFileAttributes before) {
        return before == null ? now == null : sameFile(now, before);
    }

    private static boolean sameFile(PosixFileAttributes now, PosixFileAttributes before) {
        return now != null && now.isRegularFile() == before.isRegularFile()
                && Objects.equals(now.fileKey(), before.fileKey()) && now.lastModifiedTime().equals(before.lastModifiedTime());
    }

    // ---- ownership and the directory

    private static volatile UserPrincipal ourUser;

    /** Whether the file belongs to this process's (effective) user. */
    private static boolean ownedByUs(PosixFileAttributes attrs) throws IOException {
        return attrs.owner().equals(ourUser());
    }

    private static UserPrincipal ourUser() throws IOException {
        UserPrincipal user = ourUser;
        if (user != null) return user;
        Path self = Path.of("/proc/self"); // belongs to the process's effective user
        if (Files.isDirectory(self)) {
            user = Files.getOwner(self);
        } else {
            // A file the process creates is the effective user's.
            Path probe = Files.createTempFile("quorvel-owner-", ".probe", FILE_ATTR);
            try {
                user = Files.getOwner(probe, LinkOption.NOFOLLOW_LINKS);
            } finally {
                Files.deleteIfExists(probe);
            }
        }
        ourUser = user;
        return user;
    }

    /** Warns, once per store, when others may write to the store's directory. */
    private void checkDirectory(Dir d) throws IOException {
        Set<PosixFilePermission> perms = d.self().permissions();
        if (!perms.contains(PosixFilePermission.GROUP_WRITE) && !perms.contains(PosixFilePermission.OTHERS_WRITE)) {
            return;
        }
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

    // ---- one opened directory

    /** The directory of one load or save; every name is a plain file name in it. */
    private abstract static class Dir implements Closeable {
        /** The directory's path as given, for the calls that only exist by path. */
        final Path path;

        Dir(Path path) {
            this.path = path;
        }

        static Dir open(Path dir) throws IOException {
            // The JDK opens a directory stream with a plain open(2), which
            // waits for a writer when a FIFO stands where the directory
            // should be: look first (through a link, as the open does).
            if (!Files.readAttributes(dir, BasicFileAttributes.class).isDirectory()) {
                throw new NotDirectoryException(dir.toString());
            }
            if (!forcePathFallback) {
                DirectoryStream<Path> stream = Files.newDirectoryStream(dir);
                if (stream instanceof SecureDirectoryStream<Path> secure) return new Secure(dir, secure);
                stream.close();
            }
            return new ByPath(dir);
        }

        /** The entry's attributes, not following a link; null when there is none. */
        abstract PosixFileAttributes attributes(String name) throws IOException;

        abstract PosixFileAttributes self() throws IOException;

        abstract SeekableByteChannel open(String name, Set<OpenOption> options, FileAttribute<?>... attrs)
                throws IOException;

        /** Renames {@code from} to {@code to} atomically, replacing what {@code to} was. */
        abstract void rename(String from, String to) throws IOException;

        abstract void delete(String name) throws IOException;

        /** The names of the directory's entries. */
        abstract List<String> names() throws IOException;

        /**
         * Gives the file {@code from} the name {@code to} as well, unless
         * {@code to} exists (link(2) fails then: no check-then-act window).
         * Where the file system has no hard links, a rename into a name
         * found free a moment before.
         *
         * @return false when {@code to} exists
         */
        boolean linkIfAbsent(String from, String to) throws IOException {
            if (attributes(from) == null) throw new NoSuchFileException(from);
            Path link = where(to);
            Path existing = where(from);
            try {
                Files.createLink(link, existing);
            } catch (FileAlreadyExistsException e) {
                return false;
            } catch (UnsupportedOperationException | FileSystemException e) {
                if (e instanceof NoSuchFileException) throw (NoSuchFileException) e;
                if (attributes(to) != null) return false;
                rename(from, to);
                return true;
            }
            // By path: the link must have landed in this very directory.
            if (!sameFile(attributes(to), attributes(from))) {
                throw new FileSystemException(path.toString(), null, "the directory was replaced");
            }
            return true;
        }

        /** The path of {@code name} for a call by path, after checking that the directory is still the one open. */
        abstract Path where(String name) throws IOException;

        /** Flushes a file written through {@link #open} to the disk (both kinds open file channels). */
        void force(SeekableByteChannel file) throws IOException {
            if (file instanceof FileChannel channel) channel.force(true);
        }

        void deleteQuietly(String name) {
            try {
                delete(name);
            } catch (IOException | RuntimeException ignored) {
                // Only an encrypted leftover under a temporary name; the caller reports its own failure.
            }
        }
    }

    /** Relative to an open directory descriptor: re-pointing the path meanwhile changes nothing. */
    private static final class Secure extends Dir {
        private final SecureDirectoryStream<Path> stream;

        Secure(Path path, SecureDirectoryStream<Path> stream) throws IOException {
            super(path);
            this.stream = stream;
            identity = self().fileKey();
        }

        private final Object identity;

        @Override
        List<String> names() throws IOException {
            List<String> names = new ArrayList<>();
            try (SecureDirectoryStream<Path> again = stream.newDirectoryStream(Path.of("."), LinkOption.NOFOLLOW_LINKS)) {
                for (Path entry : again) names.add(entry.getFileName().toString());
            }
            return names;
        }

        @Override
        Path where(String name) throws IOException {
            Object now = Files.readAttributes(path, PosixFileAttributes.class).fileKey();
            if (identity == null || !identity.equals(now)) {
                throw new FileSystemException(path.toString(), null, "the directory was replaced");
            }
            return path.resolve(name);
        }

        @Override
        PosixFileAttributes attributes(String name) throws IOException {
            try {
                return stream.getFileAttributeView(Path.of(name), PosixFileAttributeView.class,
                        LinkOption.NOFOLLOW_LINKS).readAttributes();
            } catch (NoSuchFileException e) {
                return null;
            }
        }

        @Override
        PosixFileAttributes self() throws IOException {
            return stream.getFileAttributeView(PosixFileAttributeView.class).readAttributes();
        }

        @Override
        SeekableByteChannel open(String name, Set<OpenOption> options, FileAttribute<?>... attrs) throws IOException {
            return stream.newByteChannel(Path.of(name), options, attrs);
        }

        @Override
        void rename(String from, String to) throws IOException {
            stream.move(Path.of(from), stream, Path.of(to));
        }

        @Override
        void delete(String name) throws IOException {
            try {
                stream.deleteFile(Path.of(name));
            } catch (NoSuchFileException e) {
                // Already gone.
            }
        }

        @Override
        public void close() throws IOException {
            stream.close();
        }
    }

    /**
     * By path, where no secure directory stream exists: the directory's real
     * path is resolved once (so a link re-pointed later is not followed
     * again), and before every step the directory found there must still be
     * the one first opened.
     */
    private static final class ByPath extends Dir {
        private final Path real;
        private final Object identity;

        ByPath(Path dir) throws IOException {
            super(dir);
            real = dir.toRealPath();
            PosixFileAttributes attrs = Files.readAttributes(real, PosixFileAttributes.class, LinkOption.NOFOLLOW_LINKS);
            if (!attrs.isDirectory()) throw new NotDirectoryException(dir.toString());
            identity = attrs.fileKey();
        }

        private Path resolve(String name) throws IOException {
            Object now = Files.readAttributes(real, PosixFileAttributes.class, LinkOption.NOFOLLOW_LINKS).fileKey();
            if (identity == null || !identity.equals(now)) {
                throw new FileSystemException(real.toString(), null, "the directory was replaced");
            }
            return real.resolve(name);
        }

        @Override
        Path where(String name) throws IOException {
            return resolve(name);
        }

        @Override
        List<String> names() throws IOException {
            List<String> names = new ArrayList<>();
            try (DirectoryStream<Path> entries = Files.newDirectoryStream(resolve("."))) {
                for (Path entry : entries) names.add(entry.getFileName().toString());
            }
            return names;
        }

        @Override
        PosixFileAttributes attributes(String name) throws IOException {
            try {
                return Files.readAttributes(resolve(name), PosixFileAttributes.class, LinkOption.NOFOLLOW_LINKS);
            } catch (NoSuchFileException e) {
                return null;
            }
        }

        @Override
        PosixFileAttributes self() throws IOException {
            return Files.readAttributes(resolve("."), PosixFileAttributes.class, LinkOption.NOFOLLOW_LINKS);
        }

        @Override
        SeekableByteChannel open(String name, Set<OpenOption> options, FileAttribute<?>... attrs) throws IOException {
            return Files.newByteChannel(resolve(name), options, attrs);
        }

        @Override
        void rename(String from, String to) throws IOException {
            Files.move(resolve(from), resolve(to), StandardCopyOption.ATOMIC_MOVE, StandardCopyOption.REPLACE_EXISTING);
        }

        @Override
        void delete(String name) throws IOException {
            Files.deleteIfExists(resolve(name));
        }

        @Override
        public void close() {
            // Nothing open.
        }
    }
}
