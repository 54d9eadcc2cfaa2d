package net.kelvardi.Quorvel.discord;

import java.io.Closeable;
import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.channels.FileChannel;
import java.nio.channels.SeekableByteChannel;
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
import java.util.Arrays;
import java.util.Objects;
import java.util.Set;
import java.util.function.Consumer;
import javax.crypto.AEADBadTagException;
import javax.crypto.Cipher;
import javax.crypto.spec.GCMParameterSpec;
import javax.crypto.spec.SecretKeySpec;

/**
 * {@link RefreshTokenStore#encryptedFile(Path, Consumer)}: the token under
 * AES-GCM in a directory, hardened against hostile files and concurrent
 * users (the rules are on that method).
 *
 * <p>Every load and save opens the directory once and names files only
 * relative to that open directory (a {@link SecureDirectoryStream}), so a
 * path re-pointed between two steps cannot send the key to one directory and
 * the token to another. Where the platform gives no such stream, the
 * directory's real path is resolved once and its identity checked before
 * each step.
 *
 * <p>Interruption: file channels give up at once on a thread whose interrupt
 * flag is set (ClosedByInterruptException), and a game often interrupts its
 * game thread to make it quit and then closes the session there, so load and
 * save clear the flag while they work and set it again when they return. An
 * interrupt arriving meanwhile still fails that one load or save.
 *
 * <p>Concurrency: a token or key file only ever appears complete (written
 * under a temporary name, then renamed into place), so readers never lock. A
 * reader that finds a file replaced between looking at it and opening it
 * reads again. A save that finds the key replaced after writing its token
 * (two first saves, or the repair of an unusable key) writes it again under
 * the key now in place.
 */
final class EncryptedFileStore implements RefreshTokenStore {
    static final String KEY_FILE = "session.key";
    static final String TOKEN_FILE = "session.token";
    private static final byte[] MAGIC = {'Q', 'V', 'T', 'K'};
    private static final byte VERSION = 1;
    private static final int KEY_BYTES = 32;
    private static final int IV_BYTES = 12;
    private static final int TAG_BITS = 128;
    private static final int HEADER_BYTES = MAGIC.length + 2;
    /** Far above any token Discord issues; a bigger file is not one of ours. */
    private static final int MAX_FILE_BYTES = 64 * 1024;
    /** Saves that find their key replaced under them try again this often before giving up. */
    private static final int SAVE_ATTEMPTS = 4;
    /**
     * A load that finds a file replaced while it reads starts again this
     * often; each replacement is another save completing, so only a writer
     * saving without pause could exhaust it.
     */
    private static final int LOAD_ATTEMPTS = 100;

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

    /** A file changed between looking at it and reading it: read again. */
    private static final class Replaced extends Exception {
        private static final long serialVersionUID = 1L;

        Replaced() {
            super(null, null, false, false);
        }
    }

    EncryptedFileStore(Path dir, Consumer<String> warnings) {
        this.dir = dir;
        this.warnings = warnings;
        // The first use of the JDK's cryptography loads its providers and
        // seeds the generator, which takes a noticeable moment: better when
        // the game sets up than in the middle of a sign-in.
        try {
            Cipher.getInstance("AES/GCM/NoPadding");
        } catch (GeneralSecurityException e) {
            // Reported by the first save or load that needs it.
        }
        random.nextBytes(new byte[1]);
    }

    @Override
    public String toString() {
        return "RefreshTokenStore.encryptedFile(" + dir + ")";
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
        try (Dir d = Dir.open(dir)) {
            checkDirectory(d);
            for (int attempt = 0; attempt < LOAD_ATTEMPTS; attempt++) {
                try {
                    return loadOnce(d);
                } catch (Replaced again) {
                    // A save completed meanwhile: its token is the one to read.
                }
            }
            warn("it kept being replaced while being read");
        } catch (NoSuchFileException e) {
            // A first launch: the directory comes with the first save.
        } catch (NotDirectoryException e) {
            warn("it is not a directory");
        } catch (IOException | GeneralSecurityException | RuntimeException e) {
            warn("reading it failed (" + e.getClass().getSimpleName() + ")");
        }
        return null;
    }

    /** The token, or null (after a warning, unless there is no token file). */
    private String loadOnce(Dir d) throws IOException, GeneralSecurityException, Replaced {
        PosixFileAttributes tokenAttrs = d.attributes(TOKEN_FILE);
        if (tokenAttrs == null) return null;
        PosixFileAttributes keyAttrs = d.attributes(KEY_FILE);
        if (keyAttrs == null) {
            warn("its key file is missing");
            return null;
        }
        if (!keyAttrs.isRegularFile() || !OWNER_ONLY_FILE.containsAll(keyAttrs.permissions())) {
            warn("its key file is not a private file (it must be rw------- and not a link)");
            return null;
        }
        if (!ownedByUs(keyAttrs)) {
            warn("its key file belongs to another user");
            return null;
        }
        byte[] raw = readBounded(d, KEY_FILE, keyAttrs);
        if (raw == null) return null;
        byte[] file;
        SecretKeySpec key;
        try {
            if (raw.length != KEY_BYTES) {
                warn("its key file is damaged");
                return null;
            }
            key = new SecretKeySpec(raw, "AES");
        } finally {
            Arrays.fill(raw, (byte) 0);
        }
        file = readBounded(d, TOKEN_FILE, tokenAttrs);
        if (file == null) return null;
        byte[] plain = decrypt(d, key, keyAttrs, tokenAttrs, file);
        if (plain == null) return null;
        try {
            return MachineText.decode(plain);
        } finally {
            Arrays.fill(plain, (byte) 0);
        }
    }

    private byte[] decrypt(Dir d, SecretKeySpec key, PosixFileAttributes keyAttrs, PosixFileAttributes tokenAttrs,
            byte[] file) throws GeneralSecurityException, IOException, Replaced {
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
            // A key repaired or a first save racing this load: the pair read
            // may be from two saves. Read again when either file changed.
            if (!sameFile(d.attributes(KEY_FILE), keyAttrs) || !sameFile(d.attributes(TOKEN_FILE), tokenAttrs)) {
                throw new Replaced();
            }
            warn("the token file was changed or damaged, or belongs to another key");
            return null;
        }
    }

    // ---- save

    @Override
    public void save(String token) throws IOException {
        Objects.requireNonNull(token, "token");
        boolean interrupted = Thread.interrupted();
        try {
            saveToDisk(token);
        } finally {
            if (interrupted) Thread.currentThread().interrupt();
        }
    }

    private void saveToDisk(String token) throws IOException {
        // The token's own bytes, also where they are not UTF-8 (see MachineText).
        byte[] plain = MachineText.encode(token);
        try {
            if (!Files.isDirectory(dir)) Files.createDirectories(dir, DIR_ATTR);
            try (Dir d = Dir.open(dir)) {
                checkDirectory(d);
                for (int attempt = 0; attempt < SAVE_ATTEMPTS; attempt++) {
                    byte[] raw = keyForWriting(d);
                    try {
                        String temp = writeTemporary(d, TOKEN_FILE, seal(raw, plain));
                        try {
                            d.rename(temp, TOKEN_FILE);
                        } catch (IOException | RuntimeException e) {
                            d.deleteQuietly(temp);
                            throw e;
                        }
                        // Another save may have replaced the key meanwhile:
                        // then this token is under a key that is gone, and is
                        // written again under the one in place.
                        byte[] now = currentKey(d);
                        try {
                            if (now != null && MessageDigest.isEqual(now, raw)) return;
                        } finally {
                            if (now != null) Arrays.fill(now, (byte) 0);
                        }
                    } finally {
                        Arrays.fill(raw, (byte) 0);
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

    private byte[] seal(byte[] raw, byte[] plain) throws GeneralSecurityException {
        byte[] iv = new byte[IV_BYTES];
        random.nextBytes(iv);
        byte[] header = Arrays.copyOf(MAGIC, HEADER_BYTES);
        header[MAGIC.length] = VERSION;
        header[MAGIC.length + 1] = IV_BYTES;
        Cipher cipher = Cipher.getInstance("AES/GCM/NoPadding");
        cipher.init(Cipher.ENCRYPT_MODE, new SecretKeySpec(raw, "AES"), new GCMParameterSpec(TAG_BITS, iv));
        cipher.updateAAD(header);
        byte[] sealed = cipher.doFinal(plain);
        byte[] out = new byte[header.length + iv.length + sealed.length];
        System.arraycopy(header, 0, out, 0, header.length);
        System.arraycopy(iv, 0, out, header.length, iv.length);
        System.arraycopy(sealed, 0, out, header.length + iv.length, sealed.length);
        return out;
    }

    /**
     * The raw bytes of the existing key when it is usable, else of a new one
     * put in its place. Throws when the key file belongs to another user
     * (which is neither used nor replaced). The caller clears the bytes.
     */
    private byte[] keyForWriting(Dir d) throws IOException {
        for (int attempt = 0; attempt < SAVE_ATTEMPTS; attempt++) {
            PosixFileAttributes attrs = d.attributes(KEY_FILE);
            if (attrs != null && !ownedByUs(attrs)) {
                throw new IOException("the key file in " + dir + " belongs to another user");
            }
            byte[] existing = currentKey(d);
            if (existing != null) return existing;
            if (attrs != null && !sameFile(d.attributes(KEY_FILE), attrs)) continue; // replaced meanwhile: look again
            byte[] raw = new byte[KEY_BYTES];
            random.nextBytes(raw);
            try {
                // Complete on disk under a temporary name first, so that no
                // reader or writer ever sees a key file being written.
                String temp = writeTemporary(d, KEY_FILE, raw);
                try {
                    byte[] theirs = currentKey(d);
                    if (theirs != null) {
                        // Another save published a key meanwhile: use that one.
                        Arrays.fill(raw, (byte) 0);
                        return theirs;
                    }
                    // Missing or unusable (damaged, too open, not a file):
                    // whatever an unusable one encrypted is lost anyway.
                    d.rename(temp, KEY_FILE);
                    temp = null;
                    return raw;
                } finally {
                    if (temp != null) d.deleteQuietly(temp);
                }
            } catch (IOException | RuntimeException e) {
                Arrays.fill(raw, (byte) 0);
                throw e;
            }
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
        } catch (Replaced e) {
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

    // ---- reading files

    /**
     * The file's bytes, or null after a warning when it is not a regular
     * file or is too big to be ours.
     */
    private byte[] readBounded(Dir d, String name, PosixFileAttributes attrs) throws IOException, Replaced {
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
    private static byte[] readAtMost(Dir d, String name, PosixFileAttributes attrs) throws IOException, Replaced {
        try (SeekableByteChannel in = d.open(name, READ)) {
            if (!sameFile(d.attributes(name), attrs)) throw new Replaced();
            ByteBuffer buf = ByteBuffer.allocate(MAX_FILE_BYTES + 1);
            while (buf.hasRemaining() && in.read(buf) >= 0) {
                // Reads until the end or one byte past the bound.
            }
            byte[] bytes = buf.position() > MAX_FILE_BYTES ? null : Arrays.copyOf(buf.array(), buf.position());
            Arrays.fill(buf.array(), (byte) 0);
            return bytes;
        } catch (NoSuchFileException | FileSystemLoopException e) {
            // Gone, or a link put in its place (O_NOFOLLOW's ELOOP).
            throw new Replaced();
        } catch (FileSystemException e) {
            if (e.getMessage() != null && e.getMessage().contains("symbolic link")) throw new Replaced();
            throw e;
        }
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
        static Dir open(Path dir) throws IOException {
            // The JDK opens a directory stream with a plain open(2), which
            // waits for a writer when a FIFO stands where the directory
            // should be: look first (through a link, as the open does).
            if (!Files.readAttributes(dir, BasicFileAttributes.class).isDirectory()) {
                throw new NotDirectoryException(dir.toString());
            }
            if (!forcePathFallback) {
                DirectoryStream<Path> stream = Files.newDirectoryStream(dir);
                if (stream instanceof SecureDirectoryStream<Path> secure) return new Secure(secure);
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

        Secure(SecureDirectoryStream<Path> stream) {
            this.stream = stream;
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
