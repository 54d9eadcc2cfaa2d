package net.kelvardi.quorvel.jvmtests;

import static org.junit.jupiter.api.Assertions.assertAll;
import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.List;
import java.util.concurrent.CyclicBarrier;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.stream.Stream;
import net.kelvardi.Quorvel.discord.RefreshTokenStore;
import net.kelvardi.Quorvel.discord.WindowsStoreHooks;
import net.kelvardi.quorvel.jvmtests.support.Tokens;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * The Windows token store's Java class over the Linux build of its native
 * helper (the same JNI glue as quorvel_store.dll, with POSIX files): the
 * natives load through the module's loader, sealing is absent here and the
 * class says so, and with a stand-in for DPAPI the class's own decisions
 * (key publication, repairs, hostile files, interrupted threads, concurrent
 * first saves) run against the real files. The Windows half of the natives
 * is tested under Wine (tests/store); the Windows-only rules of the class
 * (os.name, paths) are tables here.
 */
class WindowsFileStoreTest {
    private static final String KEY_FILE = "session.key";
    private static final String TOKEN_FILE = "session.token";

    @TempDir
    Path dir;

    private final List<String> warnings = Collections.synchronizedList(new ArrayList<>());

    private RefreshTokenStore store(String user) {
        return WindowsStoreHooks.storeSealedFor(user, dir, warnings::add);
    }

    private void assertNoTokenIn(List<String> lines, String token) {
        for (String line : lines) assertFalse(line.contains(token), "a warning holds the token: " + line);
    }

    @Test
    void theHelperLoadsAndSaysThatNothingSealsHere() throws IOException {
        assertNull(WindowsStoreHooks.nativesUnavailableReason(), "quorvel_store did not load");
        assertFalse(WindowsStoreHooks.canSeal());
        String why = WindowsStoreHooks.unavailableReason();
        assertNotNull(why);
        assertTrue(why.contains("DPAPI"), why);
        RefreshTokenStore store = WindowsStoreHooks.store(dir, warnings::add);
        assertEquals(RefreshTokenStore.Protection.SEALED_BY_WINDOWS, store.protection());
        assertNull(store.load());
        assertEquals(1, warnings.size(), warnings.toString());
        assertTrue(warnings.get(0).contains(why), warnings.get(0));
        String token = Tokens.fresh();
        IOException e = assertThrows(IOException.class, () -> store.save(token));
        assertTrue(e.getMessage().contains(why), e.getMessage());
        assertFalse(e.getMessage().contains(token));
        try (Stream<Path> files = Files.list(dir)) {
            assertEquals(0, files.count(), "a store that cannot seal wrote files");
        }
    }

    @Test
    void savesAndLoadsInTheTokenFileFormatWithOwnerOnlyFiles() throws IOException {
        Path where = dir.resolve("a").resolve("b");
        RefreshTokenStore first = WindowsStoreHooks.storeSealedFor("ada", where, warnings::add);
        assertNull(first.load());
        String one = Tokens.fresh();
        String two = Tokens.fresh();
        first.save(one);
        assertEquals(one, first.load());
        first.save(two);
        assertEquals(two, WindowsStoreHooks.storeSealedFor("ada", where, warnings::add).load());
        assertEquals(List.of(), warnings);
        byte[] file = Files.readAllBytes(where.resolve(TOKEN_FILE));
        assertArrayEquals(new byte[] {'Q', 'V', 'T', 'K', 1, 12}, Arrays.copyOf(file, 6));
        assertEquals(6 + 12 + two.getBytes(StandardCharsets.UTF_8).length + 16, file.length);
        String key = new String(Files.readAllBytes(where.resolve(KEY_FILE)), StandardCharsets.ISO_8859_1);
        assertFalse(new String(file, StandardCharsets.ISO_8859_1).contains(two));
        assertFalse(key.contains(two));
        for (Path p : List.of(where.resolve(TOKEN_FILE), where.resolve(KEY_FILE))) {
            assertEquals("rw-------", PosixFilePermissions.toString(Files.getPosixFilePermissions(p)), p.toString());
        }
        for (Path p : List.of(dir.resolve("a"), where)) {
            assertEquals("rwx------", PosixFilePermissions.toString(Files.getPosixFilePermissions(p)), p.toString());
        }
        try (Stream<Path> files = Files.list(where)) {
            assertEquals(List.of(KEY_FILE, TOKEN_FILE), files.map(p -> p.getFileName().toString()).sorted().toList());
        }
    }

    @Test
    void aCopiedDirectoryOpensForNoOtherUserWhoThenStartsAfresh() throws IOException {
        String token = Tokens.fresh();
        store("ada").save(token);
        assertNull(store("bob").load());
        assertEquals(1, warnings.size(), warnings.toString());
        assertTrue(warnings.get(0).contains("sealed for another Windows user or computer"), warnings.get(0));
        assertNoTokenIn(warnings, token);
        warnings.clear();
        // Bob's first save replaces the key he cannot open; the old token is lost to him anyway.
        String his = Tokens.fresh();
        store("bob").save(his);
        assertEquals(his, store("bob").load());
        assertNull(store("ada").load());
    }

    /** One row: what is planted, whether a later save repairs it. */
    record Plant(String name, String command, boolean saveRepairs, String warning) {
        @Override
        public String toString() {
            return name;
        }
    }

    static Stream<Plant> plants() {
        return Stream.of(
                new Plant("the token file a link to a file of ours", "ln -sf session.key session.token", true, "link"),
                new Plant("the key file a link", "mv session.key k && ln -s k session.key", true, "link"),
                new Plant("the token file a FIFO", "rm session.token && mkfifo -m 600 session.token", true,
                        "not a regular file"),
                new Plant("the token file a directory", "rm session.token && mkdir session.token", false,
                        "not a regular file"),
                new Plant("the key file readable by others", "chmod 644 session.key", true, "other users may open it"),
                new Plant("the token file over 64 KiB", "head -c 70000 /dev/zero >> session.token", true, "too big"),
                new Plant("the token file cut short", "truncate -s 20 session.token", true, "damaged"),
                new Plant("the key file damaged", "printf x >> session.key", true, "sealed for another"),
                new Plant("the key file missing", "rm session.key", true, "key file is missing"),
                new Plant("the key file of another user", "chown 1:1 session.key", false, "belongs to another user"));
    }

    @ParameterizedTest
    @MethodSource("plants")
    void hostileFilesAreOneWarningAndNoSession(Plant plant) throws Exception {
        if (plant.command().contains("chown")) assumeTrue("root".equals(System.getProperty("user.name")));
        String token = Tokens.fresh();
        store("ada").save(token);
        Process p = new ProcessBuilder("sh", "-c", plant.command()).directory(dir.toFile()).inheritIO().start();
        assertEquals(0, p.waitFor(), plant.command());
        assertNull(store("ada").load());
        assertEquals(1, warnings.size(), warnings.toString());
        assertTrue(warnings.get(0).contains(plant.warning()), warnings.get(0));
        assertNoTokenIn(warnings, token);
        warnings.clear();
        String next = Tokens.fresh();
        if (plant.saveRepairs()) {
            store("ada").save(next);
            assertEquals(next, store("ada").load());
            assertEquals(List.of(), warnings);
        } else {
            IOException e = assertThrows(IOException.class, () -> store("ada").save(next));
            assertFalse(e.getMessage().contains(next));
        }
    }

    @Test
    void worksOnAnInterruptedThreadAndLeavesTheFlagSet() throws IOException {
        String token = Tokens.fresh();
        Thread.currentThread().interrupt();
        try {
            store("ada").save(token);
            assertTrue(Thread.currentThread().isInterrupted());
            assertEquals(token, store("ada").load());
            assertTrue(Thread.currentThread().isInterrupted());
        } finally {
            Thread.interrupted();
        }
        assertEquals(List.of(), warnings);
    }

    @Test
    void aSaveRemovesTheTemporariesOfWritersThatDied() throws IOException {
        store("ada").save(Tokens.fresh());
        // Pids above Linux's highest (2^22) belong to no process.
        Path leftover = dir.resolve(".session.token-4194303-1f.tmp");
        Files.write(leftover, new byte[] {1, 2, 3});
        Files.setPosixFilePermissions(leftover, PosixFilePermissions.fromString("rw-------"));
        Path ours = dir.resolve(".session.token-" + ProcessHandle.current().pid() + "-2f.tmp");
        Files.write(ours, new byte[] {4});
        store("ada").save(Tokens.fresh());
        assertFalse(Files.exists(leftover), "a dead writer's temporary is still there");
        assertTrue(Files.exists(ours), "a live writer's temporary was removed");
    }

    /**
     * Stores making their first save at the same instant, a fresh directory
     * each round: the first key published is the one every store takes, so
     * each store's load after its own save finds a session.
     */
    @Test
    void concurrentFirstSavesAllLoadASession() throws Exception {
        int stores = 4;
        int rounds = Integer.getInteger("quorvel.winstore.raceRounds", 100);
        ExecutorService pool = Executors.newFixedThreadPool(stores);
        try {
            for (int round = 0; round < rounds; round++) {
                Path where = dir.resolve("round" + round);
                CyclicBarrier start = new CyclicBarrier(stores);
                List<Future<String>> loads = new ArrayList<>();
                for (int i = 0; i < stores; i++) {
                    loads.add(pool.submit(() -> {
                        RefreshTokenStore mine = WindowsStoreHooks.storeSealedFor("ada", where, warnings::add);
                        start.await();
                        mine.save(Tokens.fresh());
                        return mine.load();
                    }));
                }
                for (Future<String> load : loads) assertNotNull(load.get(), "round " + round + ": " + warnings);
                int r = round;
                assertAll(() -> assertEquals(List.of(), warnings, "round " + r));
            }
        } finally {
            pool.shutdownNow();
        }
    }

    /** The dispatch's choice by os.name: this store on Windows only. */
    @ParameterizedTest
    @MethodSource("systems")
    void appliesToWindowsOnly(String osName, boolean windows) {
        assertEquals(windows, WindowsStoreHooks.appliesTo(osName), osName);
    }

    static Stream<Arguments> systems() {
        return Stream.of(Arguments.of("Windows 10", true), Arguments.of("Windows 11", true),
                Arguments.of("Windows Server 2022", true), Arguments.of("windows 7", true),
                Arguments.of("Linux", false), Arguments.of("Mac OS X", false), Arguments.of("FreeBSD", false),
                Arguments.of("", false), Arguments.of(null, false));
    }

    /** Windows paths the store takes (null) or refuses, with the reason's words. */
    @ParameterizedTest
    @MethodSource("paths")
    void windowsPathRules(String path, String problem) {
        String said = WindowsStoreHooks.pathProblem(path);
        if (problem == null) {
            assertNull(said, path);
        } else {
            assertNotNull(said, path);
            assertTrue(said.contains(problem), path + ": " + said);
        }
    }

    static Stream<Arguments> paths() {
        return Stream.of(
                Arguments.of("C:\\Users\\Ada\\AppData\\Local\\Quest\\discord", null),
                Arguments.of("D:/Games/Quest/session", null),
                Arguments.of("\\\\server\\share\\quest", null),
                Arguments.of("C:\\Users\\Ad\u00e9\\AppData\\Local\\\u6e38\u620f", null),
                Arguments.of("C:\\Quest\\session.v2", null),
                Arguments.of("Quest\\session", "not an absolute path"),
                Arguments.of("C:Quest", "not an absolute path"),
                Arguments.of("\\Quest", "not an absolute path"),
                Arguments.of("", "empty"),
                Arguments.of("\\\\server", "not a \\\\server\\share path"),
                Arguments.of("\\\\?\\C:\\Quest", "device or"),
                Arguments.of("\\\\.\\COM1", "device or"),
                Arguments.of("C:\\Quest\\NUL", "device name NUL"),
                Arguments.of("C:\\Quest\\com1.txt\\x", "device name com1"),
                Arguments.of("C:\\Quest\\data:stream", "character ':'"),
                Arguments.of("C:\\Quest\\a?b", "character '?'"),
                Arguments.of("C:\\Quest\\tab\there", "U+0009"),
                Arguments.of("C:\\Quest\\trailing.", "ends in a dot or a space"),
                Arguments.of("C:\\Quest\\trailing \\x", "ends in a dot or a space"),
                Arguments.of("C:\\Quest\\..\\Other", "\"..\""));
    }
}
