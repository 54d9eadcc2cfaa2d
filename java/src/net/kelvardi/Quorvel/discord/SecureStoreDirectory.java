package net.kelvardi.Quorvel.discord;

import java.io.IOException;
import java.nio.channels.SeekableByteChannel;
import java.nio.file.FileSystemException;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.NoSuchFileException;
import java.nio.file.OpenOption;
import java.nio.file.Path;
import java.nio.file.SecureDirectoryStream;
import java.nio.file.attribute.FileAttribute;
import java.nio.file.attribute.PosixFileAttributeView;
import java.nio.file.attribute.PosixFileAttributes;
import java.util.ArrayList;
import java.util.List;
import java.util.Set;

/**
 * A {@link StoreDirectory} relative to an open directory descriptor (a
 * {@link SecureDirectoryStream}, openat(2) and friends): re-pointing the
 * path meanwhile changes nothing. Only the hard link of
 * {@link #linkIfAbsent} exists by path alone; {@link #where} checks that the
 * path still leads to this directory first.
 *
 * <p>Owns its stream, which {@link #close} closes; one load or save's.
 */
final class SecureStoreDirectory extends StoreDirectory {
    private final SecureDirectoryStream<Path> stream;
    private final Object identity;

    SecureStoreDirectory(Path path, SecureDirectoryStream<Path> stream) throws IOException {
        super(path);
        this.stream = stream;
        identity = self().fileKey();
    }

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
