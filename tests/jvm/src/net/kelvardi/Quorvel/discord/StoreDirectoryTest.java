package net.kelvardi.Quorvel.discord;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTimeoutPreemptively;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.nio.channels.FileChannel;
import java.nio.file.FileSystemException;
import java.nio.file.Files;
import java.nio.file.NoSuchFileException;
import java.nio.file.NotDirectoryException;
import java.nio.file.Path;
import java.nio.file.StandardOpenOption;
import java.nio.file.attribute.FileTime;
import java.nio.file.attribute.PosixFileAttributes;
import java.nio.file.attribute.PosixFilePermissions;
import java.security.SecureRandom;
import java.time.Duration;
import java.time.Instant;
import java.util.List;
import java.util.Map;
import java.util.stream.Stream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.ValueSource;

/**
 * The store's POSIX file work against a real temporary directory, each case
 * both ways a directory is opened (relative to an open descriptor, and by
 * its checked real path): owner-only temporaries moved into place,
 * first-writer-wins publishing, bounded reads that never follow a link,
 * leftovers of killed writers, a directory swapped under an open one, and
 * the interrupt flag.
 */
class StoreDirectoryTest {
    private static final SecureRandom RANDOM = new SecureRandom();

    @TempDir
    Path dir;

    private StoreDirectory open(boolean byPath) throws IOException {
        return StoreDirectory.open(dir, byPath);
    }

    private List<String> names() throws IOException {
        try (Stream<Path> files = Files.list(dir)) {
            return files.map(p -> p.getFileName().toString()).sorted().toList();
        }
    }

    private static String perms(Path file) throws IOException {
        return PosixFilePermissions.toString(Files.getPosixFilePermissions(file));
    }

    @ParameterizedTest(name = "by path: {0}")
    @ValueSource(booleans = {false, true})
    void aTemporaryIsOwnerOnlyFromTheStartAndNamedForCleanUp(boolean byPath) throws IOException {
        Files.setPosixFilePermissions(dir, PosixFilePermissions.fromString("rwx------"));
        try (StoreDirectory d = open(byPath)) {
            String a = d.writeTemporary("session.token", new byte[] {1, 2, 3}, RANDOM);
            String b = d.writeTemporary("session.token", new byte[] {4}, RANDOM);
            assertNotEquals(a, b);
            for (String name : List.of(a, b)) {
                assertTrue(name.matches("\\.session\\.token-[0-9a-z]{1,13}\\.tmp"), name);
                assertEquals("rw-------", perms(dir.resolve(name)));
            }
            assertArrayEquals(new byte[] {1, 2, 3}, Files.readAllBytes(dir.resolve(a)));
        }
    }

    @ParameterizedTest(name = "by path: {0}")
    @ValueSource(booleans = {false, true})
    void theFirstWriterWinsAndTheLaterOneLeavesNothingBehind(boolean byPath) throws IOException {
        try (StoreDirectory d = open(byPath)) {
            assertTrue(d.publish("session.key", new byte[] {'a'}, null, RANDOM));
            assertFalse(d.publish("session.key", new byte[] {'b'}, null, RANDOM), "a key in place was replaced");
            assertArrayEquals(new byte[] {'a'}, Files.readAllBytes(dir.resolve("session.key")));
            assertEquals("rw-------", perms(dir.resolve("session.key")));
            assertEquals(List.of("session.key"), names());
        }
    }

    @ParameterizedTest(name = "by path: {0}")
    @ValueSource(booleans = {false, true})
    void anUnusableFileIsReplacedOnlyWhileItIsStillTheOneLookedAt(boolean byPath) throws IOException {
        Path key = Files.write(dir.resolve("session.key"), new byte[] {'x'});
        try (StoreDirectory d = open(byPath)) {
            PosixFileAttributes unusable = d.attributes("session.key");
            // Another save repairs it first: a new file moved over it.
            Path other = Files.write(dir.resolve("other"), new byte[] {'o'});
            Files.setLastModifiedTime(other, FileTime.from(Instant.now().plusSeconds(5)));
            Files.move(other, key, java.nio.file.StandardCopyOption.ATOMIC_MOVE);
            assertFalse(d.publish("session.key", new byte[] {'b'}, unusable, RANDOM), "another save's repair was replaced");
            assertArrayEquals(new byte[] {'o'}, Files.readAllBytes(key));
            // Still the one looked at: replaced.
            assertTrue(d.publish("session.key", new byte[] {'c'}, d.attributes("session.key"), RANDOM));
            assertArrayEquals(new byte[] {'c'}, Files.readAllBytes(key));
            assertEquals(List.of("session.key"), names());
        }
    }

    @ParameterizedTest(name = "by path: {0}")
    @ValueSource(booleans = {false, true})
    void readsAreBoundedAndOnlyOfTheFileLookedAt(boolean byPath) throws Exception {
        int max = StoreDirectory.MAX_FILE_BYTES;
        Files.write(dir.resolve("full"), new byte[max]);
        Files.write(dir.resolve("over"), new byte[max + 1]);
        Path elsewhere = Files.write(dir.resolve("elsewhere"), new byte[] {'e'});
        Path swapped = Files.write(dir.resolve("swapped"), new byte[] {'s'});
        try (StoreDirectory d = open(byPath)) {
            assertEquals(max, d.readAtMost("full", d.attributes("full")).length);
            assertNull(d.readAtMost("over", d.attributes("over")), "a file past the bound was read");
            // Looked at as a regular file, then a link put in its place: never followed.
            PosixFileAttributes before = d.attributes("swapped");
            Files.delete(swapped);
            Files.createSymbolicLink(swapped, elsewhere);
            assertThrows(TokenFileCodec.Replaced.class, () -> d.readAtMost("swapped", before));
            // Gone meanwhile.
            PosixFileAttributes gone = d.attributes("full");
            Files.delete(dir.resolve("full"));
            assertThrows(TokenFileCodec.Replaced.class, () -> d.readAtMost("full", gone));
            assertNull(d.attributes("full"));
        }
    }

    /** A file as a key may be kept in: only a private regular file of ours of the size asked for is read. */
    @ParameterizedTest(name = "by path: {0}")
    @ValueSource(booleans = {false, true})
    void onlyPrivateFilesOfTheRightSizeAreReadAsSecrets(boolean byPath) throws IOException {
        Map<String, String> modes = Map.of("private", "rw-------", "readable", "rw-r--r--", "writable", "rw--w----",
                "read-only", "r--------");
        for (Map.Entry<String, String> m : modes.entrySet()) {
            Path file = Files.write(dir.resolve(m.getKey()), new byte[4]);
            Files.setPosixFilePermissions(file, PosixFilePermissions.fromString(m.getValue()));
        }
        Files.createSymbolicLink(dir.resolve("link"), dir.resolve("private"));
        try (StoreDirectory d = open(byPath)) {
            Map<String, Boolean> read = Map.of("private", true, "read-only", true, "readable", false, "writable", false,
                    "link", false);
            for (Map.Entry<String, Boolean> e : read.entrySet()) {
                byte[] got = d.readPrivate(e.getKey(), d.attributes(e.getKey()), 4);
                assertEquals(e.getValue(), got != null, e.getKey());
            }
            assertNull(d.readPrivate("private", d.attributes("private"), 5), "a file of another size");
            assertNull(d.readPrivate("missing", d.attributes("missing"), 4));
        }
    }

    @ParameterizedTest(name = "by path: {0}")
    @ValueSource(booleans = {false, true})
    void onlyOldTemporariesOfTheStoreAreRemoved(boolean byPath) throws IOException {
        FileTime old = FileTime.from(Instant.now().minus(Duration.ofMinutes(10)));
        // name, old, removed
        Object[][] cases = {
            {".session.token-1x2y3z.tmp", true, true},
            {".session.key-9q8w7e.tmp", true, true},
            {".session.keyid-abc.tmp", true, true},
            {".session.token-4r5t6y.tmp", false, false}, // a live writer's
            {".session.token-notes.txt", true, false},
            {".session.other-1x2y3z.tmp", true, false},
            {".session.token-UPPER.tmp", true, false},
            {"session.token", true, false},
        };
        for (Object[] c : cases) {
            Path p = Files.write(dir.resolve((String) c[0]), new byte[8]);
            if ((Boolean) c[1]) Files.setLastModifiedTime(p, old);
        }
        try (StoreDirectory d = open(byPath)) {
            d.removeStaleTemporaries();
        }
        for (Object[] c : cases) {
            assertEquals(!(Boolean) c[2], Files.exists(dir.resolve((String) c[0])), (String) c[0]);
        }
    }

    /**
     * The path re-pointed at another directory while one is open: relative
     * to the open descriptor, the store keeps working in the first one; by
     * path, every step refuses.
     */
    @ParameterizedTest(name = "by path: {0}")
    @ValueSource(booleans = {false, true})
    void aDirectorySwappedUnderAnOpenOneIsNeverMixedWithIt(boolean byPath) throws IOException {
        Path store = Files.createDirectory(dir.resolve("store"));
        Files.write(store.resolve("session.token"), new byte[] {'t'});
        try (StoreDirectory d = StoreDirectory.open(store, byPath)) {
            Files.move(store, dir.resolve("moved"));
            Files.createDirectory(store);
            Files.write(store.resolve("session.token"), new byte[] {'u', 'u'});
            if (byPath) {
                assertThrows(FileSystemException.class, () -> d.attributes("session.token"));
                assertThrows(FileSystemException.class, () -> d.writeTemporary("session.token", new byte[1], RANDOM));
            } else {
                assertEquals(1, d.attributes("session.token").size(), "read the new directory's file");
                String temp = d.writeTemporary("session.token", new byte[1], RANDOM);
                assertTrue(Files.exists(dir.resolve("moved").resolve(temp)));
                // The hard link is made by path: refused, not made in the new directory.
                assertThrows(FileSystemException.class, () -> d.linkIfAbsent(temp, "session.key"));
                assertFalse(Files.exists(store.resolve("session.key")));
            }
        }
    }

    @Test
    void onlyADirectoryIsOpenedAndAFifoIsNeverWaitedFor() throws Exception {
        Path fifo = dir.resolve("fifo");
        assertEquals(0, new ProcessBuilder("mkfifo", fifo.toString()).inheritIO().start().waitFor());
        Path file = Files.write(dir.resolve("file"), new byte[1]);
        try {
            for (boolean byPath : new boolean[] {false, true}) {
                for (Path p : List.of(fifo, file)) {
                    assertThrows(NotDirectoryException.class, () -> assertTimeoutPreemptively(Duration.ofSeconds(20),
                            () -> StoreDirectory.open(p, byPath).close()), p::toString);
                }
                assertThrows(NoSuchFileException.class, () -> StoreDirectory.open(dir.resolve("missing"), byPath));
            }
        } finally {
            FileChannel.open(fifo, StandardOpenOption.READ, StandardOpenOption.WRITE).close();
        }
    }

    @Test
    void aDirectoryOthersMayWriteToIsTold() throws IOException {
        // mode, open to others
        Object[][] cases = {
            {"rwx------", false}, {"rwxr-xr-x", false}, {"rwxrwx---", true}, {"rwx---rwx", true}, {"rwx-w----", true},
        };
        for (Object[] c : cases) {
            Files.setPosixFilePermissions(dir, PosixFilePermissions.fromString((String) c[0]));
            try (StoreDirectory d = open(false)) {
                assertEquals(c[1], d.openToOthers() != null, (String) c[0]);
            }
        }
        Files.setPosixFilePermissions(dir, PosixFilePermissions.fromString("rwx------"));
    }

    @Test
    void aMissingDirectoryIsCreatedOwnerOnlyWithItsParents() throws IOException {
        Path store = dir.resolve("a").resolve("b");
        StoreDirectory.createIfMissing(store);
        assertEquals("rwx------", perms(store));
        assertEquals("rwx------", perms(store.getParent()));
        StoreDirectory.createIfMissing(store); // there already: nothing
        assertTrue(Files.isDirectory(store));
    }

    /** File channels fail at once on an interrupted thread: the work runs with the flag cleared, and it is set again. */
    @Test
    void workRunsWithTheInterruptFlagClearedAndItIsSetAgain() throws IOException {
        Path file = dir.resolve("f");
        for (boolean interrupted : new boolean[] {false, true}) {
            try {
                if (interrupted) Thread.currentThread().interrupt();
                boolean[] flagInside = {true};
                StoreDirectory.uninterrupted(() -> {
                    flagInside[0] = Thread.currentThread().isInterrupted();
                    try (FileChannel out = FileChannel.open(file, StandardOpenOption.CREATE, StandardOpenOption.WRITE)) {
                        out.write(java.nio.ByteBuffer.wrap(new byte[] {1}));
                    }
                    return null;
                });
                assertFalse(flagInside[0], "the flag was set inside");
                assertEquals(interrupted, Thread.currentThread().isInterrupted(), "the flag afterwards");
                IOException e = assertThrows(IOException.class, () -> StoreDirectory.uninterrupted(() -> {
                    throw new IOException("failed");
                }));
                assertNotNull(e);
                assertEquals(interrupted, Thread.currentThread().isInterrupted(), "the flag after a failure");
            } finally {
                Thread.interrupted();
            }
        }
    }
}
