package net.kelvardi.quorvelhost;

import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.channels.FileChannel;
import java.nio.channels.SeekableByteChannel;
import java.nio.file.FileAlreadyExistsException;
import java.nio.file.FileSystemException;
import java.nio.file.FileSystemLoopException;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.NoSuchFileException;
import java.nio.file.OpenOption;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;
import java.nio.file.StandardOpenOption;
import java.nio.file.attribute.FileAttribute;
import java.nio.file.attribute.PosixFileAttributes;
import java.nio.file.attribute.PosixFilePermission;
import java.nio.file.attribute.PosixFilePermissions;
import java.security.GeneralSecurityException;
import java.security.MessageDigest;
import java.security.SecureRandom;
import java.util.Arrays;
import java.util.EnumSet;
import java.util.Objects;
import java.util.Optional;
import java.util.Set;
import java.util.function.Consumer;
import javax.crypto.AEADBadTagException;
import javax.crypto.Cipher;
import javax.crypto.spec.GCMParameterSpec;
import javax.crypto.spec.SecretKeySpec;

/**
 * Keeps the player's Discord refresh token between runs, encrypted at rest
 * with the JDK's own AES-GCM, so that the next start restores the session
 * without asking the player again.
 *
 * <p>Two files in one directory:
 * <ul>
 * <li>{@value #KEY_FILE}: the 32 random bytes of an AES-256 key, created
 *     once with permissions rw------- from the start (never widened and then
 *     narrowed), so no other user ever can read it;
 * <li>{@value #TOKEN_FILE}: {@code "QVTK"}, a format version byte (1), the
 *     IV length (12), a 12-byte IV drawn afresh for every write, then the
 *     token's bytes (UTF-8, and the very bytes Discord issued where they are
 *     not: see {@link MachineText}) encrypted with AES/GCM and its 16-byte tag. The six header
 *     bytes are authenticated too. Written to a temporary file and moved over
 *     the old one, so a crash leaves the old token or the new one, never half.
 * </ul>
 *
 * <p>Nothing here ever prints or logs a token. A missing directory, a missing
 * or unusable key, or a token file that is damaged, changed or encrypted with
 * another key is one warning line to the warning sink and "no saved session";
 * no method throws.
 *
 * <p>Hostile files: the two files are opened without following links, and
 * only a regular file is read, at most {@value #MAX_FILE_BYTES} bytes and one
 * more; a link, a FIFO, a device, a file that is too big, or a key file that
 * another user owns is a damaged store (one warning, no session), and the
 * other user's key is never replaced or used. A store directory that others
 * may write to is one warning per store object (the session is still used:
 * the owner-only files keep it from being read, but others could replace them).
 *
 * <p>Threading: any number of stores over one directory, in one process or
 * several, may load and save at the same time. A key file becomes visible
 * only complete (it is written under a temporary name and hard-linked into
 * place, which fails when one exists), so concurrent first saves agree on one
 * key; a save that finds the key replaced after writing its token writes it
 * again under the key now in place. The last save wins.
 */
public final class TokenStore {
    /** Name of the key file in the store's directory. */
    public static final String KEY_FILE = "session.key";
    /** Name of the encrypted token file in the store's directory. */
    public static final String TOKEN_FILE = "session.token";
    /** First bytes of a token file. */
    static final byte[] MAGIC = {'Q', 'V', 'T', 'K'};
    /** Version of the token file's layout that this class writes and reads. */
    static final byte VERSION = 1;
    static final int KEY_BYTES = 32;
    static final int IV_BYTES = 12;
    static final int TAG_BITS = 128;
    static final int HEADER_BYTES = MAGIC.length + 2;
    /** Far above any token Discord issues; a bigger file is not one of ours. */
    static final int MAX_FILE_BYTES = 64 * 1024;
    /** Saves that find their key replaced under them try again this often before giving up. */
    private static final int SAVE_ATTEMPTS = 4;

    private static final Set<PosixFilePermission> OWNER_ONLY_FILE = PosixFilePermissions.fromString("rw-------");
    private static final Set<PosixFilePermission> OWNER_ONLY_DIR = PosixFilePermissions.fromString("rwx------");
    private static final FileAttribute<Set<PosixFilePermission>> FILE_ATTR =
            PosixFilePermissions.asFileAttribute(OWNER_ONLY_FILE);

    private final Path dir;
    private final Consumer<String> warnings;
    private final SecureRandom random = new SecureRandom();
    private boolean directoryWarned; // guarded by this

    /**
     * A store in {@code dir}, which {@link #save} creates (owner-only) when
     * missing.
     *
     * @param dir the directory of the two files
     * @param warnings receives each warning as one line without a token in it
     */
    public TokenStore(Path dir, Consumer<String> warnings) {
        this.dir = dir;
        this.warnings = warnings;
        // The first use of the JDK's cryptography loads its providers and
        // seeds the generator, which takes a noticeable moment: better at
        // start-up than in the middle of a sign-in.
        try {
            Cipher.getInstance("AES/GCM/NoPadding");
        } catch (GeneralSecurityException e) {
            // Reported by the first save or load that needs it.
        }
        random.nextBytes(new byte[1]);
    }

    /**
     * The store's directory.
     *
     * @return the directory
     */
    public Path directory() {
        return dir;
    }

    /**
     * The saved token, if there is a good one.
     *
     * @return the token; empty when none was saved, or (with a warning) when
     *     the saved one cannot be used
     */
    public Optional<String> load() {
        byte[] plain = null;
        try {
            if (!Files.isDirectory(dir)) {
                warn("there is no such directory");
                return Optional.empty();
            }
            checkDirectory();
            Path tokenFile = dir.resolve(TOKEN_FILE);
            if (!Files.exists(tokenFile, LinkOption.NOFOLLOW_LINKS)) return Optional.empty();
            SecretKeySpec key = readKey();
            if (key == null) return Optional.empty();
            byte[] file = readBounded(tokenFile);
            if (file == null) return Optional.empty();
            plain = decrypt(key, file);
            if (plain == null) return Optional.empty();
            return Optional.of(MachineText.decode(plain));
        } catch (IOException | GeneralSecurityException | RuntimeException e) {
            warn("reading it failed (" + e.getClass().getSimpleName() + ")");
        } finally {
            if (plain != null) Arrays.fill(plain, (byte) 0);
        }
        return Optional.empty();
    }

    /**
     * Saves {@code token} in place of the one saved before, creating the
     * directory and the key when missing (and a new key in place of an
     * unusable one).
     *
     * @param token the refresh token; never logged
     * @return whether it was saved; false after a warning
     */
    public boolean save(String token) {
        // The token's own bytes, also where they are not UTF-8 (see MachineText).
        byte[] plain = MachineText.encode(token);
        Path temp = null;
        try {
            if (!Files.isDirectory(dir)) Files.createDirectories(dir, PosixFilePermissions.asFileAttribute(OWNER_ONLY_DIR));
            checkDirectory();
            for (int attempt = 0; attempt < SAVE_ATTEMPTS; attempt++) {
                byte[] raw = keyForWriting();
                if (raw == null) return false;
                try {
                    SecretKeySpec key = new SecretKeySpec(raw, "AES");
                    byte[] iv = new byte[IV_BYTES];
                    random.nextBytes(iv);
                    byte[] header = header(VERSION, IV_BYTES);
                    Cipher cipher = Cipher.getInstance("AES/GCM/NoPadding");
                    cipher.init(Cipher.ENCRYPT_MODE, key, new GCMParameterSpec(TAG_BITS, iv));
                    cipher.updateAAD(header);
                    byte[] sealed = cipher.doFinal(plain);

                    ByteBuffer out = ByteBuffer.allocate(header.length + iv.length + sealed.length);
                    out.put(header).put(iv).put(sealed).flip();
                    temp = Files.createTempFile(dir, "." + TOKEN_FILE + "-", ".tmp", FILE_ATTR);
                    try (FileChannel file = FileChannel.open(temp, StandardOpenOption.WRITE)) {
                        while (out.hasRemaining()) file.write(out);
                        file.force(true);
                    }
                    Files.move(temp, dir.resolve(TOKEN_FILE), StandardCopyOption.ATOMIC_MOVE,
                            StandardCopyOption.REPLACE_EXISTING);
                    temp = null;
                    // Another save may have replaced an unusable key meanwhile:
                    // then this token is under a key that is gone, and is
                    // written again under the one in place.
                    byte[] now = readKeyBytes(dir.resolve(KEY_FILE));
                    try {
                        if (now != null && MessageDigest.isEqual(now, raw)) return true;
                    } finally {
                        if (now != null) Arrays.fill(now, (byte) 0);
                    }
                } finally {
                    Arrays.fill(raw, (byte) 0);
                }
            }
            throw new IOException("the key kept changing");
        } catch (IOException | GeneralSecurityException | RuntimeException e) {
            warnings.accept("warning: the Discord session could not be saved in " + dir + " ("
                    + e.getClass().getSimpleName() + "); the next start will ask the player to sign in");
            return false;
        } finally {
            Arrays.fill(plain, (byte) 0);
            if (temp != null) {
                try {
                    Files.deleteIfExists(temp);
                } catch (IOException ignored) {
                    // Only an encrypted leftover; the warning has been given.
                }
            }
        }
    }

    /**
     * Removes both files and, when then empty, the directory: for a store
     * that should not outlive the program.
     */
    public void delete() {
        try {
            Files.deleteIfExists(dir.resolve(TOKEN_FILE));
            Files.deleteIfExists(dir.resolve(KEY_FILE));
            Files.deleteIfExists(dir);
        } catch (IOException e) {
            warnings.accept("warning: could not remove the session store " + dir + " ("
                    + e.getClass().getSimpleName() + ")");
        }
    }

    static byte[] header(byte version, int ivLength) {
        byte[] header = Arrays.copyOf(MAGIC, HEADER_BYTES);
        header[MAGIC.length] = version;
        header[MAGIC.length + 1] = (byte) ivLength;
        return header;
    }

    private byte[] decrypt(SecretKeySpec key, byte[] file) throws GeneralSecurityException {
        if (file.length < HEADER_BYTES + IV_BYTES + TAG_BITS / 8
                || !Arrays.equals(file, 0, MAGIC.length, MAGIC, 0, MAGIC.length)) {
            warn("the token file is damaged");
            return null;
        }
        if (file[MAGIC.length] != VERSION) {
            warn("the token file has format version " + (file[MAGIC.length] & 0xff) + ", not " + VERSION);
            return null;
        }
        if (file[MAGIC.length + 1] != IV_BYTES) {
            warn("the token file is damaged");
            return null;
        }
        Cipher cipher = Cipher.getInstance("AES/GCM/NoPadding");
        cipher.init(Cipher.DECRYPT_MODE, key, new GCMParameterSpec(TAG_BITS, file, HEADER_BYTES, IV_BYTES));
        cipher.updateAAD(file, 0, HEADER_BYTES);
        try {
            return cipher.doFinal(file, HEADER_BYTES + IV_BYTES, file.length - HEADER_BYTES - IV_BYTES);
        } catch (AEADBadTagException e) {
            warn("the token file was changed or damaged, or belongs to another key");
            return null;
        }
    }

    /** The key, or null after a warning. */
    private SecretKeySpec readKey() throws IOException {
        Path keyFile = dir.resolve(KEY_FILE);
        PosixFileAttributes attrs = attributes(keyFile);
        if (attrs == null) {
            warn("its key file is missing");
            return null;
        }
        if (!attrs.isRegularFile() || !OWNER_ONLY_FILE.containsAll(attrs.permissions())) {
            warn("its key file is not a private file (it must be rw------- and not a link)");
            return null;
        }
        if (!ownedByUs(keyFile)) {
            warn("its key file belongs to another user");
            return null;
        }
        byte[] raw = readBounded(keyFile);
        if (raw == null) return null;
        try {
            if (raw.length != KEY_BYTES) {
                warn("its key file is damaged");
                return null;
            }
            return new SecretKeySpec(raw, "AES");
        } finally {
            Arrays.fill(raw, (byte) 0);
        }
    }

    /**
     * The raw bytes of the existing key when it is usable, else of a new one
     * put in its place; null after a warning when the key file belongs to
     * another user (which is neither used nor replaced). The caller clears
     * the bytes.
     */
    private byte[] keyForWriting() throws IOException {
        Path keyFile = dir.resolve(KEY_FILE);
        for (int attempt = 0; attempt < SAVE_ATTEMPTS; attempt++) {
            if (attributes(keyFile) != null) {
                if (!ownedByUs(keyFile)) {
                    warnings.accept("warning: the Discord session was not saved in " + dir
                            + ": its key file belongs to another user; the next start will ask the player to sign in");
                    return null;
                }
                byte[] existing = readKeyBytes(keyFile);
                if (existing != null) return existing;
            }
            byte[] raw = new byte[KEY_BYTES];
            random.nextBytes(raw);
            // Complete on disk under a temporary name first, so that no
            // reader or writer ever sees a key file being written.
            Path temp = Files.createTempFile(dir, "." + KEY_FILE + "-", ".tmp", FILE_ATTR);
            try {
                try (FileChannel file = FileChannel.open(temp, StandardOpenOption.WRITE)) {
                    ByteBuffer out = ByteBuffer.wrap(raw);
                    while (out.hasRemaining()) file.write(out);
                    file.force(true);
                }
                if (attributes(keyFile) == null) {
                    try {
                        // link() fails when the name exists: of two first
                        // saves, one key wins and the other save uses it.
                        Files.createLink(keyFile, temp);
                        return raw;
                    } catch (FileAlreadyExistsException raced) {
                        // Read the winner's key on the next round.
                    }
                } else {
                    // Unusable (damaged, too open, not a file): whatever it
                    // encrypted is lost anyway; the rename replaces it whole.
                    Files.move(temp, keyFile, StandardCopyOption.ATOMIC_MOVE, StandardCopyOption.REPLACE_EXISTING);
                    return raw;
                }
            } catch (IOException | RuntimeException e) {
                Arrays.fill(raw, (byte) 0);
                throw e;
            } finally {
                Files.deleteIfExists(temp);
            }
            Arrays.fill(raw, (byte) 0);
        }
        throw new IOException("the key file kept changing");
    }

    /** The key's bytes when the key file is a private regular file of ours with 32 bytes; else null. */
    private byte[] readKeyBytes(Path keyFile) throws IOException {
        PosixFileAttributes attrs = attributes(keyFile);
        if (attrs == null || !attrs.isRegularFile() || !OWNER_ONLY_FILE.containsAll(attrs.permissions())
                || attrs.size() != KEY_BYTES || !ownedByUs(keyFile)) {
            return null;
        }
        byte[] raw = readAtMost(keyFile, attrs);
        if (raw != null && raw.length == KEY_BYTES) return raw;
        if (raw != null) Arrays.fill(raw, (byte) 0);
        return null;
    }

    /** The file's attributes, not following a link; null when there is no such file. */
    private static PosixFileAttributes attributes(Path file) throws IOException {
        try {
            return Files.readAttributes(file, PosixFileAttributes.class, LinkOption.NOFOLLOW_LINKS);
        } catch (NoSuchFileException e) {
            return null;
        }
    }

    /**
     * The file's bytes, or null after a warning when it is not a regular
     * file, disappeared, or is too big to be ours.
     */
    private byte[] readBounded(Path file) throws IOException {
        PosixFileAttributes attrs = attributes(file);
        if (attrs == null) {
            warn(file.getFileName() + " disappeared while being read");
            return null;
        }
        if (!attrs.isRegularFile()) {
            warn(file.getFileName() + " is not a regular file (a link, a FIFO or a device)");
            return null;
        }
        byte[] bytes = readAtMost(file, attrs);
        if (bytes == null) {
            warn(file.getFileName() + " is too big to be a saved session, or was replaced while being read");
        }
        return bytes;
    }

    /**
     * Reads a file that was a regular file with {@code attrs}: opened without
     * following links (a link put in its place fails the open) and checked to
     * be the same file once open, then read up to one byte past the bound.
     * Null when it was replaced or is too big.
     */
    private static byte[] readAtMost(Path file, PosixFileAttributes attrs) throws IOException {
        try (SeekableByteChannel in = Files.newByteChannel(file, Set.<OpenOption>of(StandardOpenOption.READ,
                LinkOption.NOFOLLOW_LINKS))) {
            PosixFileAttributes open = attributes(file);
            if (open == null || !open.isRegularFile() || !Objects.equals(open.fileKey(), attrs.fileKey())) return null;
            ByteBuffer buf = ByteBuffer.allocate(MAX_FILE_BYTES + 1);
            while (buf.hasRemaining() && in.read(buf) >= 0) {
                // Reads until the end or one byte past the bound.
            }
            if (buf.position() > MAX_FILE_BYTES) return null;
            return Arrays.copyOf(buf.array(), buf.position());
        } catch (NoSuchFileException | FileSystemLoopException e) {
            // Gone, or a link put in its place (O_NOFOLLOW's ELOOP).
            return null;
        } catch (FileSystemException e) {
            if (e.getMessage() != null && e.getMessage().contains("symbolic link")) return null;
            throw e;
        }
    }

    /** Whether the file belongs to this process's user. */
    private static boolean ownedByUs(Path file) throws IOException {
        Object owner = Files.getAttribute(file, "unix:uid", LinkOption.NOFOLLOW_LINKS);
        return owner.equals(Files.getAttribute(PROC_SELF, "unix:uid"));
    }

    /** /proc/self belongs to the process's effective user. */
    private static final Path PROC_SELF = Path.of("/proc/self");

    /** Warns, once per store, when others may write to the store's directory. */
    private void checkDirectory() throws IOException {
        Set<PosixFilePermission> perms = Files.getPosixFilePermissions(dir);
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
}
