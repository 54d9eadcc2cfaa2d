package net.kelvardi.Quorvel.discord.loader;

import java.io.IOException;
import java.nio.channels.FileChannel;
import java.nio.channels.FileLock;
import java.nio.file.DirectoryStream;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.StandardOpenOption;
import java.nio.file.attribute.FileAttribute;
import java.nio.file.attribute.FileTime;
import java.util.Set;

/**
 * The cache's pruning (see {@link NativeCache} for its layout): a version
 * marks itself used at most once a day, and then removes the versions
 * beside it and the SDK directories below it that no VM used for
 * {@link NativeCache#UNUSED_MILLIS}, and the part files of extractions a
 * killed VM left. VMs agree through each version's {@code .lock}: shared
 * while one marks the version used, exclusive while one removes it, so that
 * a version is never removed under a VM that is starting with it.
 *
 * <p>Off the warm path: loaded only on a version's first use of a day.
 * Stateless; called under {@code NativeLoader.class}, but the file locks are
 * what keeps VMs apart. Every failure leaves the cache serving, and the
 * sweep for another day.
 */
final class CachePruner {
    private CachePruner() {}

    /**
     * Marks a version used today: under its shared lock (so that no VM
     * prunes it meanwhile) its {@code .used} time is set; then prunes.
     *
     * @param version the checked version directory
     * @param used its {@code .used} file
     * @param now the time to mark, and to judge the others by
     */
    static void markUsed(Path version, Path used, long now) {
        FileAttribute<?>[] ownerOnly = FileTrust.POSIX ? new FileAttribute<?>[] {FileTrust.ownerOnlyFile()}
                : new FileAttribute<?>[0];
        try (FileChannel channel = FileChannel.open(version.resolve(NativeCache.LOCK_FILE),
                Set.of(StandardOpenOption.CREATE, StandardOpenOption.READ, StandardOpenOption.WRITE,
                        LinkOption.NOFOLLOW_LINKS), ownerOnly)) {
            channel.lock(0, Long.MAX_VALUE, true);
            if (!Files.exists(used, LinkOption.NOFOLLOW_LINKS)) {
                Files.newByteChannel(used, Set.of(StandardOpenOption.CREATE_NEW, StandardOpenOption.WRITE),
                        ownerOnly).close();
            } else {
                Files.setLastModifiedTime(used, FileTime.fromMillis(now));
            }
        } catch (IOException | RuntimeException e) {
            return; // housekeeping only: the cache serves without it
        }
        prune(version, now);
    }

    /** Removes the versions beside this one and the SDK directories below it not used for a while. */
    private static void prune(Path version, long now) {
        try (DirectoryStream<Path> versions = Files.newDirectoryStream(version.getParent())) {
            for (Path other : versions) {
                if (!other.equals(version)) pruneVersion(other, now);
            }
        } catch (IOException | RuntimeException e) {
            // another day
        }
        try (DirectoryStream<Path> platforms = Files.newDirectoryStream(version)) {
            for (Path platform : platforms) {
                if (!Files.isDirectory(platform, LinkOption.NOFOLLOW_LINKS)) continue;
                try (DirectoryStream<Path> entries = Files.newDirectoryStream(platform)) {
                    for (Path entry : entries) {
                        String name = entry.getFileName().toString();
                        if (name.startsWith("sdk-") && unused(entry, now)) {
                            TreeRemover.removeTree(entry);
                        } else if (name.startsWith(".") && name.endsWith(".part")
                                && now - Files.getLastModifiedTime(entry, LinkOption.NOFOLLOW_LINKS).toMillis()
                                        > NativeCache.DAY_MILLIS) {
                            Files.deleteIfExists(entry); // a VM killed while extracting
                        }
                    }
                }
            }
        } catch (IOException | RuntimeException e) {
            // another day
        }
    }

    /**
     * Removes another version's directory when unused for long: under its
     * exclusive lock (no VM is marking it used), checked again there.
     */
    private static void pruneVersion(Path other, long now) {
        try {
            if (!FileTrust.privateEntry(other, true)) return;
            Path used = other.resolve(NativeCache.USED_FILE);
            Path stamp = Files.exists(used, LinkOption.NOFOLLOW_LINKS) ? used : other;
            if (!unused(stamp, now)) return;
            try (FileChannel channel = FileChannel.open(other.resolve(NativeCache.LOCK_FILE), StandardOpenOption.CREATE,
                    StandardOpenOption.READ, StandardOpenOption.WRITE, LinkOption.NOFOLLOW_LINKS)) {
                FileLock free = channel.tryLock();
                if (free != null && unused(stamp, now)) TreeRemover.removeTree(other); // no VM holds it
            }
        } catch (IOException | RuntimeException e) {
            // held by a VM (here: OverlappingFileLockException), or gone: not now
        }
    }

    private static boolean unused(Path stamp, long now) throws IOException {
        return now - Files.getLastModifiedTime(stamp, LinkOption.NOFOLLOW_LINKS).toMillis() > NativeCache.UNUSED_MILLIS;
    }
}
