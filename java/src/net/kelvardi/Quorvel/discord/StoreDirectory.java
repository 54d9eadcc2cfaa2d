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
import java.nio.file.StandardOpenOption;
import java.nio.file.attribute.BasicFileAttributes;
import java.nio.file.attribute.FileAttribute;
import java.nio.file.attribute.PosixFileAttributes;
import java.nio.file.attribute.PosixFilePermission;
import java.nio.file.attribute.PosixFilePermissions;
import java.nio.file.attribute.UserPrincipal;
import java.security.SecureRandom;
import java.util.Arrays;
import java.util.List;
import java.util.Objects;
import java.util.Set;
import java.util.regex.Pattern;

/**
 * The POSIX file work of the encrypted file store: one directory, opened
 * once for a load or a save, in which every name is a plain file name.
 * Relative to the open directory where the platform allows it
 * ({@link SecureStoreDirectory}), so a path re-pointed between two steps
 * cannot send the key to one directory and the token to another; else by
 * the directory's real path, its identity checked before each step
 * ({@link PathStoreDirectory}).
 *
 * <p>What it guarantees to the store: files are read without following
 * links, only when still the file looked at, and only up to
 * {@link #MAX_FILE_BYTES}; every file is created owner-only, written whole
 * under a temporary name and then moved into place (so a reader never sees
 * half of one and needs no lock); a new file is published first-writer-wins
 * ({@link #publish}); temporaries of writers killed mid-save are removed
 * once they are {@link #STALE_NANOS} old. What the files hold and which to
 * trust is the store's and its key's business.
 *
 * <p>Threads: an instance belongs to the one load or save that opened it
 * and is closed by it; other stores, in this process or others, work in
 * the same directory at the same time through their own.
 */
abstract class StoreDirectory implements Closeable {
    /** Far above any token Discord issues; a bigger file is not one of ours. */
    static final int MAX_FILE_BYTES = 64 * 1024;
    /** A temporary file of ours older than this is a killed writer's leftover. */
    static final long STALE_NANOS = 120_000_000_000L;
    /** The names of this store's temporaries (see writeTemporary). */
    private static final Pattern TEMPORARY = Pattern.compile("\\.session\\.(token|key|keyid)-[0-9a-z]{1,13}\\.tmp");
    private static final FileAttribute<Set<PosixFilePermission>> DIR_ATTR =
            PosixFilePermissions.asFileAttribute(PosixFilePermissions.fromString("rwx------"));
    static final Set<OpenOption> READ = Set.of(StandardOpenOption.READ, LinkOption.NOFOLLOW_LINKS);
    private static final Set<OpenOption> CREATE =
            Set.of(StandardOpenOption.WRITE, StandardOpenOption.CREATE_NEW, LinkOption.NOFOLLOW_LINKS);

    /** The directory's path as given, for the calls that only exist by path and for messages. */
    final Path path;

    StoreDirectory(Path path) {
        this.path = path;
    }

    /**
     * Opens {@code dir}: securely where the platform gives a secure directory
     * stream and {@code byPath} is false (tests set it to check the other way).
     *
     * @throws NoSuchFileException when there is no such directory (a first launch)
     * @throws NotDirectoryException when something else is there (never opened, as a FIFO would block)
     */
    static StoreDirectory open(Path dir, boolean byPath) throws IOException {
        // The JDK opens a directory stream with a plain open(2), which
        // waits for a writer when a FIFO stands where the directory
        // should be: look first (through a link, as the open does).
        if (!Files.readAttributes(dir, BasicFileAttributes.class).isDirectory()) {
            throw new NotDirectoryException(dir.toString());
        }
        if (!byPath) {
            DirectoryStream<Path> stream = Files.newDirectoryStream(dir);
            if (stream instanceof SecureDirectoryStream<Path> secure) return new SecureStoreDirectory(dir, secure);
            stream.close();
        }
        return new PathStoreDirectory(dir);
    }

    /** Creates {@code dir} and its missing parents, owner-only, unless it is a directory already. */
    static void createIfMissing(Path dir) throws IOException {
        if (!Files.isDirectory(dir)) Files.createDirectories(dir, DIR_ATTR);
    }

    /** A load or a save, and what it may throw. */
    interface Work<T, E extends Exception> {
        T run() throws E;
    }

    /**
     * Runs {@code work} with the thread's interrupt flag cleared, and sets it
     * again afterwards when it was set. File channels give up at once on a
     * thread whose flag is set (ClosedByInterruptException), and a game often
     * interrupts its game thread to make it quit and then closes the session
     * there: its last token must still reach the disk. An interrupt arriving
     * meanwhile still fails that one call.
     */
    static <T, E extends Exception> T uninterrupted(Work<T, E> work) throws E {
        boolean interrupted = Thread.interrupted();
        try {
            return work.run();
        } finally {
            if (interrupted) Thread.currentThread().interrupt();
        }
    }

    // ---- the primitives, relative to the open directory or by checked path

    /** The entry's attributes, not following a link; null when there is none. */
    abstract PosixFileAttributes attributes(String name) throws IOException;

    /** The directory's own attributes. */
    abstract PosixFileAttributes self() throws IOException;

    abstract SeekableByteChannel open(String name, Set<OpenOption> options, FileAttribute<?>... attrs)
            throws IOException;

    /** Renames {@code from} to {@code to} atomically, replacing what {@code to} was. */
    abstract void rename(String from, String to) throws IOException;

    /** Deletes {@code name}; nothing when it is gone already. */
    abstract void delete(String name) throws IOException;

    /** The names of the directory's entries. */
    abstract List<String> names() throws IOException;

    /** The path of {@code name} for a call by path, after checking that the directory is still the one open. */
    abstract Path where(String name) throws IOException;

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
        if (!PrivateFiles.sameFile(attributes(to), attributes(from))) {
            throw new FileSystemException(path.toString(), null, "the directory was replaced");
        }
        return true;
    }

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

    // ---- the store's file work

    /** The directory's permissions when others may write to it (and so replace its files), else null. */
    Set<PosixFilePermission> openToOthers() throws IOException {
        Set<PosixFilePermission> perms = self().permissions();
        boolean open = perms.contains(PosixFilePermission.GROUP_WRITE) || perms.contains(PosixFilePermission.OTHERS_WRITE);
        return open ? perms : null;
    }

    /**
     * Reads a file that was a regular file with {@code attrs}: opened without
     * following links (a link put in its place fails the open), checked to be
     * the same file once open, then read up to one byte past the bound. Null
     * when too big; Replaced when it is no longer the file looked at.
     */
    byte[] readAtMost(String name, PosixFileAttributes attrs) throws IOException, TokenFileCodec.Replaced {
        try (SeekableByteChannel in = open(name, READ)) {
            if (!PrivateFiles.sameFile(attributes(name), attrs)) throw new TokenFileCodec.Replaced();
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
        } catch (IOException e) {
            // The JDK reports O_NOFOLLOW's ELOOP in more than one way (a
            // plain IOException from a channel's open on JDK 17): whatever
            // the failure, a file that is no longer the one looked at is
            // another save's (or a link planted meanwhile), to be looked at again.
            if (!PrivateFiles.sameFile(attributes(name), attrs)) throw new TokenFileCodec.Replaced();
            throw e;
        }
    }

    /**
     * The bytes of {@code name} when {@code attrs} say it is a private
     * regular file of ours ({@code rw-------} at most, owned by this user)
     * of exactly {@code size} bytes, and it still is when read; else null
     * (also when it changed while being read).
     */
    byte[] readPrivate(String name, PosixFileAttributes attrs, int size) throws IOException {
        if (!PrivateFiles.isPrivateOfOurs(attrs) || attrs.size() != size) return null;
        byte[] raw;
        try {
            raw = readAtMost(name, attrs);
        } catch (TokenFileCodec.Replaced e) {
            return null;
        }
        if (raw != null && raw.length == size) return raw;
        if (raw != null) Arrays.fill(raw, (byte) 0);
        return null;
    }

    /** Writes {@code bytes} to a new owner-only file with a fresh temporary name; returns the name. */
    String writeTemporary(String base, byte[] bytes, SecureRandom random) throws IOException {
        for (int attempt = 0; ; attempt++) {
            String name = "." + base + "-" + Long.toUnsignedString(random.nextLong(), 36) + ".tmp";
            SeekableByteChannel out;
            try {
                out = open(name, CREATE, PrivateFiles.FILE_ATTR);
            } catch (FileAlreadyExistsException e) {
                if (attempt < 8) continue;
                throw e;
            }
            try {
                try (SeekableByteChannel file = out) {
                    ByteBuffer buf = ByteBuffer.wrap(bytes);
                    while (buf.hasRemaining()) file.write(buf);
                    force(file);
                }
                return name;
            } catch (IOException | RuntimeException e) {
                deleteQuietly(name);
                throw e;
            }
        }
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
    boolean publish(String name, byte[] bytes, PosixFileAttributes unusable, SecureRandom random) throws IOException {
        String temp = writeTemporary(name, bytes, random);
        try {
            if (unusable == null) return linkIfAbsent(temp, name);
            // Damaged, too open or not a file: whatever it held is lost anyway.
            if (!PrivateFiles.sameFile(attributes(name), unusable)) return false;
            rename(temp, name);
            temp = null;
            return true;
        } finally {
            if (temp != null) deleteQuietly(temp);
        }
    }

    /**
     * Removes the temporaries that writers killed mid-save left (an old token
     * or key under a temporary name): only names this store makes, only once
     * they are older than {@link #STALE_NANOS}, so never one that a live
     * writer is still to move into place.
     */
    void removeStaleTemporaries() throws IOException {
        long cutoff = System.currentTimeMillis() - STALE_NANOS / 1_000_000;
        for (String name : names()) {
            if (!TEMPORARY.matcher(name).matches()) continue;
            PosixFileAttributes attrs = attributes(name);
            if (attrs != null && attrs.lastModifiedTime().toMillis() < cutoff) deleteQuietly(name);
        }
    }
}
