package net.kelvardi.Quorvel.discord.loader;

import java.io.IOException;
import java.nio.channels.FileChannel;
import java.nio.channels.FileLock;
import java.nio.channels.OverlappingFileLockException;
import java.nio.file.DirectoryStream;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.StandardOpenOption;

/**
 * This VM's private temporary directory, where natives go when the per-user
 * cache cannot serve: {@code <java.io.tmpdir>/quorvel-discord-<random>/},
 * created owner-only on first use and checked private from {@code /} down,
 * its {@code .lock} held while the VM lives ("in use"), removed as a whole
 * at exit by a shutdown hook. Before it is made, the directories of VMs that
 * are gone (killed: their lock is free; or older than a day without a lock)
 * are removed, if they are this user's.
 *
 * <p>Off the warm path: loaded only when a fallback is made. Its state (the
 * directory, the held lock) is guarded by {@code TempFallback.class}, taken
 * inside {@code NativeLoader.class} when the loader asks.
 */
final class TempFallback {
    static final String PREFIX = "quorvel-discord-";

    private static Path directory;     // this VM's temporary directory, once made
    private static FileChannel lock;   // held while this VM lives: "in use"

    private TempFallback() {}

    /** This VM's own temporary directory, made (and the stale ones removed) on first use. */
    static synchronized Path directory() throws IOException {
        if (directory == null) {
            Path tmp = Path.of(System.getProperty("java.io.tmpdir")).toAbsolutePath().toRealPath();
            removeStale(tmp);
            Path dir = FileTrust.POSIX ? Files.createTempDirectory(tmp, PREFIX, FileTrust.ownerOnlyDir())
                                       : Files.createTempDirectory(tmp, PREFIX);
            boolean kept = false;
            try {
                FileTrust.checkPrivatePath(dir, true);
                FileChannel held = FileChannel.open(dir.resolve(NativeCache.LOCK_FILE), StandardOpenOption.CREATE_NEW,
                        StandardOpenOption.WRITE);
                held.lock();
                lock = held;
                Runtime.getRuntime().addShutdownHook(new Remover(dir));
                kept = true;
            } finally {
                if (!kept) TreeRemover.removeTree(dir);
            }
            directory = dir;
        }
        return directory;
    }

    /** Removes our fallback directories under {@code tmp} that no live VM holds. */
    private static void removeStale(Path tmp) {
        try (DirectoryStream<Path> entries = Files.newDirectoryStream(tmp)) {
            for (Path dir : entries) {
                if (!dir.getFileName().toString().startsWith(PREFIX)) continue;
                try {
                    if (!FileTrust.privateEntry(dir, true) || (FileTrust.POSIX && !FileTrust.ownedByMe(dir))) continue;
                    Path lockFile = dir.resolve(NativeCache.LOCK_FILE);
                    if (Files.isRegularFile(lockFile, LinkOption.NOFOLLOW_LINKS)) {
                        try (FileChannel channel = FileChannel.open(lockFile, StandardOpenOption.WRITE,
                                LinkOption.NOFOLLOW_LINKS)) {
                            FileLock free = channel.tryLock();
                            if (free != null) TreeRemover.removeTree(dir);
                        } catch (OverlappingFileLockException e) {
                            // ours: this VM's own
                        }
                    } else if (System.currentTimeMillis() - Files.getLastModifiedTime(dir, LinkOption.NOFOLLOW_LINKS)
                            .toMillis() > NativeCache.DAY_MILLIS) {
                        TreeRemover.removeTree(dir); // an older version's, or a VM killed before it took its lock
                    }
                } catch (IOException | RuntimeException e) {
                    // another time
                }
            }
        } catch (IOException | RuntimeException e) {
            // housekeeping only
        }
    }

    /** The shutdown hook removing this VM's temporary directory (mapped libraries stay mapped on Linux). */
    private static final class Remover extends Thread {
        private final Path dir;

        Remover(Path dir) {
            super("quorvel-discord temporary directory removal");
            this.dir = dir;
        }

        @Override
        public void run() {
            TreeRemover.removeTree(dir);
        }
    }
}
