package net.kelvardi.quorvel.jvmtests;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTimeoutPreemptively;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import java.io.IOException;
import java.nio.channels.FileChannel;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardOpenOption;
import java.nio.file.attribute.PosixFilePermissions;
import java.time.Duration;
import java.util.ArrayList;
import java.util.Collections;
import java.util.List;
import java.util.Set;
import java.util.concurrent.CyclicBarrier;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import net.kelvardi.quorvel.jvmtests.support.StoreFiles;
import net.kelvardi.quorvel.jvmtests.support.Tokens;
import net.kelvardi.Quorvel.discord.RefreshTokenStore;
import net.kelvardi.Quorvel.discord.StoreKeyrings;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/**
 * The jar's encrypted token store against files a hostile or careless environment
 * leaves in its directory, and against two writers at once: each case ends in
 * one warning and no session (or a sound save), never a hang, an error
 * escaping, or a token under a key that is gone.
 */
class TokenStoreHostileTest {
    private static final String KEY_FILE = "session.key";
    private static final String TOKEN_FILE = "session.token";
    /**
     * Rounds of two first saves at once. A store that lets a second writer
     * see the first one's key file before it is complete fails within the
     * first few rounds (a failed save) and, about once in 700, loses the key
     * its token was written under; more rounds: -Dquorvel.tokenstore.raceRounds.
     */
    private static final int RACE_ROUNDS = Integer.getInteger("quorvel.tokenstore.raceRounds", 1000);

    @TempDir
    Path dir;

    private final List<String> warnings = Collections.synchronizedList(new ArrayList<>());

    @AfterEach
    void keyringAsTheSessionHasIt() {
        StoreKeyrings.useSessionBus();
    }

    private RefreshTokenStore store(Path where) {
        return RefreshTokenStore.encryptedFile(where, warnings::add);
    }

    /** A good key beside the planted token file, so that only the token file is at fault. */
    private void saveAGoodSession() throws IOException {
        store(dir).save(Tokens.fresh());
        warnings.clear();
    }

    /** Loads through a new store, within a bound, and expects no session and one warning line. */
    private void assertRefusedWithOneWarning(String why) {
        String loaded = assertTimeoutPreemptively(Duration.ofSeconds(20), () -> store(dir).load(), why);
        assertNull(loaded, why);
        assertEquals(1, warnings.size(), () -> why + ": " + warnings);
        assertFalse(warnings.get(0).contains("\n"), "a warning is one line");
    }

    private static void mkfifo(Path path) throws IOException, InterruptedException {
        Process p = new ProcessBuilder("mkfifo", path.toString()).inheritIO().start();
        assertEquals(0, p.waitFor(), "mkfifo");
    }

    /** Opens a FIFO read-write (which never blocks) and closes it: a reader stuck in open() goes on. */
    private static void release(Path fifo) throws IOException {
        FileChannel.open(fifo, StandardOpenOption.READ, StandardOpenOption.WRITE).close();
    }

    @Test
    void fifoAsTheTokenFileIsRefusedWithoutWaitingForAWriter() throws Exception {
        saveAGoodSession();
        Path token = dir.resolve(TOKEN_FILE);
        Files.delete(token);
        mkfifo(token);
        try {
            assertRefusedWithOneWarning("a FIFO as the token file");
        } finally {
            // Should a reader hang in open(), a read-write open (which never
            // blocks on a FIFO) lets it go.
            release(token);
        }
    }

    @Test
    void fifoAsTheStoreDirectoryOrItsLinkIsRefusedWithoutWaitingForAWriter() throws Exception {
        Path fifo = dir.resolve("fifo");
        mkfifo(fifo);
        Path link = dir.resolve("link");
        Files.createSymbolicLink(link, fifo);
        try {
            for (Path where : List.of(fifo, link)) {
                warnings.clear();
                String loaded = assertTimeoutPreemptively(Duration.ofSeconds(20), () -> store(where).load(), where::toString);
                assertNull(loaded, where::toString);
                assertEquals(1, warnings.size(), () -> where + ": " + warnings);
                assertTrue(warnings.get(0).contains("not a directory"), warnings::toString);
                assertThrows(IOException.class, () -> assertTimeoutPreemptively(Duration.ofSeconds(20),
                        () -> store(where).save(Tokens.fresh())), where::toString);
            }
            assertTrue(Files.isSymbolicLink(link) && !Files.isDirectory(fifo), "both left as they were");
        } finally {
            release(fifo);
            release(fifo);
        }
    }

    @Test
    void fifoAsTheKeyFileIsRefused() throws Exception {
        TokenStoreTest.keyInAFile();
        saveAGoodSession();
        Path key = dir.resolve(KEY_FILE);
        Files.delete(key);
        mkfifo(key);
        Files.setPosixFilePermissions(key, PosixFilePermissions.fromString("rw-------"));
        try {
            assertRefusedWithOneWarning("a FIFO as the key file");
        } finally {
            release(key);
        }
    }

    @Test
    void linksAsTheTokenFileAreRefusedAndNeverFollowed() throws Exception {
        // A device that never ends, and a file elsewhere: a link is refused
        // whatever it points to, and nothing behind it is read.
        Path elsewhere = Files.writeString(Files.createTempFile("quorvel-elsewhere-", ".token"), "x".repeat(100));
        try {
            for (Path target : List.of(Path.of("/dev/zero"), elsewhere)) {
                saveAGoodSession();
                Path token = dir.resolve(TOKEN_FILE);
                Files.delete(token);
                Files.createSymbolicLink(token, target);
                assertRefusedWithOneWarning("a link to " + target);
            }
        } finally {
            Files.delete(elsewhere);
        }
    }

    @Test
    void oversizedTokenFileIsRefusedAfterReadingAtMostTheBound() throws Exception {
        saveAGoodSession();
        Files.write(dir.resolve(TOKEN_FILE), new byte[1 << 20]);
        assertRefusedWithOneWarning("a 1 MiB token file");
    }

    @Test
    void twoFirstSavesAtOnceLeaveOneKeyAndATokenThatDecrypts() throws Exception {
        // Many rounds of first saves, each asking the keyring: a loaded machine must not turn a slow answer into a fallback.
        StoreKeyrings.useSessionBus(TokenStoreRaceTest.KEYRING_BOUND);
        ExecutorService writers = Executors.newFixedThreadPool(2);
        try {
            for (int round = 0; round < RACE_ROUNDS; round++) {
                Path store = Files.createDirectory(dir.resolve("r" + round),
                        PosixFilePermissions.asFileAttribute(PosixFilePermissions.fromString("rwx------")));
                String a = Tokens.fresh();
                String b = Tokens.fresh();
                CyclicBarrier together = new CyclicBarrier(2);
                Future<Boolean> first = writers.submit(() -> {
                    together.await();
                    store(store).save(a);
                    return true;
                });
                Future<Boolean> second = writers.submit(() -> {
                    together.await();
                    store(store).save(b);
                    return true;
                });
                final int r = round;
                assertTrue(first.get(), () -> "round " + r + ": the first save failed: " + warnings);
                assertTrue(second.get(), () -> "round " + r + ": the second save failed: " + warnings);
                String saved = store(store).load();
                assertTrue(saved != null && Set.of(a, b).contains(saved),
                        () -> "round " + r + ": the saved token does not decrypt: " + warnings);
                assertEquals(List.of(), warnings, "round " + r);
                StoreFiles.deleteStore(store);
            }
        } finally {
            writers.shutdownNow();
        }
    }

    /**
     * Writers making their first save (and so the key) at the same instant,
     * each loading right after its own save, as two or four game processes
     * started together do: none may find nothing. A key published by
     * replacing (a rename over a key that appeared after the writer looked)
     * fails this within a few dozen rounds: the token acknowledged under the
     * first key becomes unreadable.
     */
    @Test
    void firstSavesAtOnceEachFindASessionRightAfterTheirOwnSave() throws Exception {
        for (int writers : new int[] {2, 4}) {
            ExecutorService pool = Executors.newFixedThreadPool(writers);
            try {
                for (int round = 0; round < RACE_ROUNDS / 4; round++) {
                    Path store = Files.createDirectory(dir.resolve("w" + writers + "r" + round),
                            PosixFilePermissions.asFileAttribute(PosixFilePermissions.fromString("rwx------")));
                    CyclicBarrier together = new CyclicBarrier(writers);
                    List<Future<String>> loads = new ArrayList<>();
                    for (int w = 0; w < writers; w++) {
                        loads.add(pool.submit(() -> {
                            RefreshTokenStore mine = store(store);
                            together.await();
                            mine.save(Tokens.fresh());
                            return mine.load();
                        }));
                    }
                    for (Future<String> load : loads) {
                        String got = load.get();
                        final int r = round;
                        assertTrue(got != null, () -> writers + " writers, round " + r + ": a load after its own save found nothing: "
                                + warnings);
                    }
                    assertEquals(List.of(), warnings, writers + " writers, round " + round);
                    StoreFiles.deleteStore(store);
                }
            } finally {
                pool.shutdownNow();
            }
        }
    }

    @Test
    void storeDirectoryOpenToOthersIsAWarningOnce() throws IOException {
        Files.setPosixFilePermissions(dir, PosixFilePermissions.fromString("rwxrwxrwx"));
        RefreshTokenStore store = store(dir);
        String token = Tokens.fresh();
        store.save(token);
        assertEquals(token, store.load());
        assertEquals(1, warnings.size(), warnings::toString);
        assertTrue(warnings.get(0).contains("other users"), warnings.get(0));
        assertFalse(warnings.get(0).contains(token));

        // A private directory is quiet.
        warnings.clear();
        Files.setPosixFilePermissions(dir, PosixFilePermissions.fromString("rwx------"));
        assertEquals(token, store(dir).load());
        assertEquals(List.of(), warnings);
    }

    @Test
    void keyFileOwnedByAnotherUserIsRefusedAndLeftAlone() throws IOException {
        assumeTrue(Integer.valueOf(0).equals(Files.getAttribute(Path.of("/proc/self"), "unix:uid")),
                "changing a file's owner needs root");
        TokenStoreTest.keyInAFile();
        String token = Tokens.fresh();
        store(dir).save(token);
        Path key = dir.resolve(KEY_FILE);
        byte[] theirs = Files.readAllBytes(key);
        Files.setAttribute(key, "unix:uid", 4242);
        assertRefusedWithOneWarning("a key file of uid 4242");
        assertTrue(warnings.get(0).contains("another user"), warnings.get(0));

        // Nor is it replaced or used for saving.
        warnings.clear();
        IOException refused = assertThrows(IOException.class, () -> store(dir).save(Tokens.fresh()));
        assertTrue(refused.getMessage().contains("another user"), refused.getMessage());
        assertEquals(4242, Files.getAttribute(key, "unix:uid"));
        assertTrue(java.util.Arrays.equals(theirs, Files.readAllBytes(key)), "the other user's key was changed");
    }
}
