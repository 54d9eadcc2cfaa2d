package net.kelvardi.Quorvel.discord;

import java.io.IOException;
import java.nio.channels.SeekableByteChannel;
import java.nio.file.DirectoryStream;
import java.nio.file.FileSystemException;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.NoSuchFileException;
import java.nio.file.NotDirectoryException;
import java.nio.file.OpenOption;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;
import java.nio.file.attribute.FileAttribute;
import java.nio.file.attribute.PosixFileAttributes;
import java.util.ArrayList;
import java.util.List;
import java.util.Set;

/**
 * A {@link StoreDirectory} by path, where no secure directory stream exists:
 * the directory's real path is resolved once (so a link re-pointed later is
 * not followed again), and before every step the directory found there must
 * still be the one first opened, else the step fails ("the directory was
 * replaced").
 *
 * <p>Holds nothing open; one load or save's.
 */
final class PathStoreDirectory extends StoreDirectory {
    private final Path real;
    private final Object identity;

    PathStoreDirectory(Path dir) throws IOException {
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
