package net.kelvardi.quorvelhost;

import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.channels.FileChannel;
import java.nio.charset.CharacterCodingException;
import java.nio.charset.CodingErrorAction;
import java.nio.charset.StandardCharsets;
import java.nio.file.FileAlreadyExistsException;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.NoSuchFileException;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;
import java.nio.file.StandardOpenOption;
import java.nio.file.attribute.FileAttribute;
import java.nio.file.attribute.PosixFilePermission;
import java.nio.file.attribute.PosixFilePermissions;
import java.security.GeneralSecurityException;
import java.security.SecureRandom;
import java.util.Arrays;
import java.util.EnumSet;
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
 *     UTF-8 token encrypted with AES/GCM and its 16-byte tag. The six header
 *     bytes are authenticated too. Written to a temporary file and moved over
 *     the old one, so a crash leaves the old token or the new one, never half.
 * </ul>
 *
 * <p>Nothing here ever prints or logs a token. A missing directory, a missing
 * or unusable key, or a token file that is damaged, changed or encrypted with
 * another key is one warning line to the warning sink and "no saved session";
 * no method throws.
 *
 * <p>Threading: one store is used from one thread at a time (the host's
 * game loop saves (in its refresh-token listener), its main thread loads
 * between sessions).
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
    private static final int MAX_FILE_BYTES = 64 * 1024;

    private static final Set<PosixFilePermission> OWNER_ONLY_FILE = PosixFilePermissions.fromString("rw-------");
    private static final Set<PosixFilePermission> OWNER_ONLY_DIR = PosixFilePermissions.fromString("rwx------");
    private static final FileAttribute<Set<PosixFilePermission>> FILE_ATTR =
            PosixFilePermissions.asFileAttribute(OWNER_ONLY_FILE);

    private final Path dir;
    private final Consumer<String> warnings;
    private final SecureRandom random = new SecureRandom();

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
            Path tokenFile = dir.resolve(TOKEN_FILE);
            if (!Files.exists(tokenFile, LinkOption.NOFOLLOW_LINKS)) return Optional.empty();
            SecretKeySpec key = readKey();
            if (key == null) return Optional.empty();
            byte[] file = readBounded(tokenFile);
            if (file == null) return Optional.empty();
            plain = decrypt(key, file);
            if (plain == null) return Optional.empty();
            return Optional.of(StandardCharsets.UTF_8.newDecoder()
                    .onMalformedInput(CodingErrorAction.REPORT)
                    .onUnmappableCharacter(CodingErrorAction.REPORT)
                    .decode(ByteBuffer.wrap(plain)).toString());
        } catch (CharacterCodingException e) {
            warn("the decrypted token is not text");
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
        byte[] plain = token.getBytes(StandardCharsets.UTF_8);
        Path temp = null;
        try {
            if (!Files.isDirectory(dir)) Files.createDirectories(dir, PosixFilePermissions.asFileAttribute(OWNER_ONLY_DIR));
            SecretKeySpec key = keyForWriting();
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
            return true;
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
        if (!Files.exists(keyFile, LinkOption.NOFOLLOW_LINKS)) {
            warn("its key file is missing");
            return null;
        }
        if (!Files.isRegularFile(keyFile, LinkOption.NOFOLLOW_LINKS)
                || !OWNER_ONLY_FILE.containsAll(Files.getPosixFilePermissions(keyFile, LinkOption.NOFOLLOW_LINKS))) {
            warn("its key file is not a private file (it must be rw------- and not a link)");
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

    /** The existing key when it is usable, else a new one in its place. */
    private SecretKeySpec keyForWriting() throws IOException {
        Path keyFile = dir.resolve(KEY_FILE);
        if (Files.exists(keyFile, LinkOption.NOFOLLOW_LINKS)) {
            SecretKeySpec existing = readKeyQuietly(keyFile);
            if (existing != null) return existing;
            // Unusable (damaged, too open, not a file): whatever it encrypted
            // is lost anyway, and a fresh private key replaces it.
            Files.delete(keyFile);
        }
        byte[] raw = new byte[KEY_BYTES];
        random.nextBytes(raw);
        try {
            // CREATE_NEW with the attribute: the file is owner-only from the
            // moment it exists, and two writers cannot both create it.
            try (FileChannel file = FileChannel.open(keyFile,
                    EnumSet.of(StandardOpenOption.CREATE_NEW, StandardOpenOption.WRITE), FILE_ATTR)) {
                ByteBuffer out = ByteBuffer.wrap(raw);
                while (out.hasRemaining()) file.write(out);
                file.force(true);
            } catch (FileAlreadyExistsException raced) {
                SecretKeySpec theirs = readKeyQuietly(keyFile);
                if (theirs == null) throw raced;
                return theirs;
            }
            return new SecretKeySpec(raw, "AES");
        } finally {
            Arrays.fill(raw, (byte) 0);
        }
    }

    private static SecretKeySpec readKeyQuietly(Path keyFile) throws IOException {
        if (!Files.isRegularFile(keyFile, LinkOption.NOFOLLOW_LINKS)
                || !OWNER_ONLY_FILE.containsAll(Files.getPosixFilePermissions(keyFile, LinkOption.NOFOLLOW_LINKS))
                || Files.size(keyFile) != KEY_BYTES) {
            return null;
        }
        byte[] raw = Files.readAllBytes(keyFile);
        try {
            return raw.length == KEY_BYTES ? new SecretKeySpec(raw, "AES") : null;
        } finally {
            Arrays.fill(raw, (byte) 0);
        }
    }

    /** The file's bytes, or null after a warning when it is too big to be ours. */
    private byte[] readBounded(Path file) throws IOException {
        try {
            if (Files.size(file) > MAX_FILE_BYTES) {
                warn(file.getFileName() + " is too big to be a saved session");
                return null;
            }
            return Files.readAllBytes(file);
        } catch (NoSuchFileException e) {
            warn(file.getFileName() + " disappeared while being read");
            return null;
        }
    }

    private void warn(String why) {
        warnings.accept("warning: saved Discord session in " + dir + " not used: " + why
                + "; starting without a saved session");
    }
}
