package net.kelvardi.quorvel.jvmtests;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.ArrayList;
import java.util.Collections;
import java.util.List;
import java.util.Map;
import java.util.Set;
import java.util.concurrent.ConcurrentHashMap;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.stream.Stream;
import net.kelvardi.quorvel.jvmtests.support.ChildVm;
import net.kelvardi.quorvel.jvmtests.support.Race;
import net.kelvardi.quorvel.jvmtests.support.StoreFiles;
import net.kelvardi.quorvel.jvmtests.support.Tokens;
import net.kelvardi.Quorvel.discord.RefreshTokenStore;
import net.kelvardi.Quorvel.discord.StoreKeyrings;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/**
 * The jar's encrypted token store under concurrent use: loads while another thread or
 * process saves, and saves while another actor re-points the store's path.
 */
public class TokenStoreRaceTest {
    private static final String KEY_FILE = "session.key";
    private static final String TOKEN_FILE = "session.token";
    /** Saves per run; a load that misses the file being replaced fails about once in a hundred. */
    private static final int SAVES = Integer.getInteger("quorvel.tokenstore.saves", 2000);
    private static final String CHILD_DIR = "quorvel.test.storeDir";

    /**
     * The keyring's bound in these races, parent and children alike: with a
     * desktop keyring, several processes saving at once on a loaded machine
     * can wait longer than a game's second for it (then the store warns and
     * falls back, correctly, but the race under test did not run).
     */
    static final java.time.Duration KEYRING_BOUND = java.time.Duration.ofSeconds(30);

    @BeforeAll
    static void patientKeyring() {
        StoreKeyrings.useSessionBus(KEYRING_BOUND);
    }

    @AfterAll
    static void keyringAsAGameHasIt() {
        StoreKeyrings.useSessionBus();
    }

    @TempDir
    Path dir;

    private final List<String> warnings = Collections.synchronizedList(new ArrayList<>());

    private RefreshTokenStore store(Path where) {
        return RefreshTokenStore.encryptedFile(where, warnings::add);
    }

    private static Path privateDir(Path path) throws IOException {
        return Files.createDirectory(path, PosixFilePermissions.asFileAttribute(PosixFilePermissions.fromString("rwx------")));
    }

    @Test
    void aLoadDuringSavesOnAnotherThreadSeesTheOldTokenOrTheNew() throws Exception {
        Set<String> saved = ConcurrentHashMap.newKeySet();
        String first = Tokens.fresh();
        saved.add(first);
        store(dir).save(first);
        Race race = new Race();
        Thread writer = race.start("writer", () -> {
            RefreshTokenStore mine = store(dir);
            for (int i = 0; i < SAVES && !race.stopping(); i++) {
                String token = Tokens.fresh();
                saved.add(token);
                try {
                    mine.save(token);
                } catch (IOException e) {
                    throw new AssertionError("save " + i + " failed: " + warnings, e);
                }
            }
        });
        AtomicInteger loads = new AtomicInteger();
        Thread reader = race.start("reader", () -> {
            RefreshTokenStore mine = store(dir);
            while (!race.stopping()) {
                String got = load(mine);
                loads.incrementAndGet();
                if (got == null || !saved.contains(got)) {
                    throw new AssertionError("load " + loads.get() + " read " + (got == null ? "no session" : "a token never saved")
                            + ": " + warnings);
                }
            }
        });
        race.go();
        race.finish(List.of(writer), List.of(reader));
        assertTrue(loads.get() > 0, "no load ran");
        assertEquals(List.of(), warnings);
    }

    /** The child's side of the two-process run: saves {@link #SAVES} fresh tokens into the directory it is given. */
    public static void saveInALoop() throws IOException {
        patientKeyring();
        Path where = Path.of(System.getProperty(CHILD_DIR));
        List<String> childWarnings = new ArrayList<>();
        RefreshTokenStore mine = RefreshTokenStore.encryptedFile(where, childWarnings::add);
        for (int i = 0; i < SAVES; i++) mine.save(Tokens.fresh());
        if (!childWarnings.isEmpty()) throw new AssertionError(childWarnings.toString());
    }

    private static final String CHILD_ROUNDS = "quorvel.test.rounds";
    private static final String CHILD_NAME = "quorvel.test.name";
    /** Rounds of first saves by several processes at once (see firstSavesOfSeveralProcesses...). */
    private static final int PROCESS_ROUNDS = Integer.getInteger("quorvel.tokenstore.processRounds", 100);

    /**
     * The child's side of the first-save race: for each round, waits for the
     * parent's go (the round's directory appearing), saves a fresh token into
     * it and loads right after, and reports by a file of its own; a load
     * that finds nothing fails the child.
     */
    public static void firstSaveRounds() throws Exception {
        patientKeyring();
        Path base = Path.of(System.getProperty(CHILD_DIR));
        int rounds = Integer.getInteger(CHILD_ROUNDS);
        String name = System.getProperty(CHILD_NAME);
        for (int round = 0; round < rounds; round++) {
            Path where = base.resolve("r" + round);
            long deadline = System.nanoTime() + 60_000_000_000L;
            while (!Files.isDirectory(where)) {
                if (System.nanoTime() - deadline > 0) throw new AssertionError("no round " + round);
                Thread.onSpinWait();
            }
            List<String> childWarnings = new ArrayList<>();
            RefreshTokenStore mine = RefreshTokenStore.encryptedFile(where, childWarnings::add);
            mine.save(Tokens.fresh());
            String got = mine.load();
            if (got == null || !childWarnings.isEmpty()) {
                throw new AssertionError("round " + round + ": a load after its own save read "
                        + (got == null ? "nothing" : "a token") + ": " + childWarnings);
            }
            Files.createFile(base.resolve("done-" + round + "-" + name));
        }
    }

    /**
     * Two and four game processes making their first save at the same
     * instant, a fresh directory each round, each loading right after its
     * own save: none may find nothing. (A key published by a rename that
     * replaces one that appeared after the writer looked fails this in a few
     * rounds of a hundred.)
     */
    @Test
    void firstSavesOfSeveralProcessesAtOnceEachFindASession() throws Exception {
        for (int processes : new int[] {2, 4}) {
            Path base = privateDir(dir.resolve("p" + processes));
            Race race = new Race();
            List<ChildVm.Result> children = Collections.synchronizedList(new ArrayList<>());
            List<Thread> threads = new ArrayList<>();
            for (int c = 0; c < processes; c++) {
                String name = "c" + c;
                threads.add(race.start(name, () -> children.add(ChildVm.run(TokenStoreRaceTest.class, "firstSaveRounds",
                        List.of("-D" + CHILD_DIR + "=" + base, "-D" + CHILD_ROUNDS + "=" + PROCESS_ROUNDS,
                                "-D" + CHILD_NAME + "=" + name), Map.of()))));
            }
            Thread rounds = race.start("rounds", () -> {
                try {
                    for (int round = 0; round < PROCESS_ROUNDS && !race.stopping(); round++) {
                        // Made complete under another name, then renamed: the children see it whole.
                        Path next = privateDir(base.resolve("next-" + round));
                        Files.move(next, base.resolve("r" + round), StandardCopyOption.ATOMIC_MOVE);
                        final int r = round;
                        while (!race.stopping() && countDone(base, r) < processes
                                && children.size() < processes) {
                            Thread.onSpinWait();
                        }
                    }
                } catch (IOException e) {
                    throw new AssertionError(e);
                }
            });
            race.go();
            race.finish(threads, List.of(rounds));
            for (ChildVm.Result child : children) child.assertClean();
            assertEquals(processes, children.size());
        }
    }

    /** The child's side of the kill test: says it started, then saves fresh tokens until it is killed. */
    public static void saveUntilKilled() throws IOException {
        patientKeyring();
        Path where = Path.of(System.getProperty(CHILD_DIR));
        RefreshTokenStore mine = RefreshTokenStore.encryptedFile(where, line -> {});
        mine.save(Tokens.fresh());
        Files.createFile(where.resolveSibling("started"));
        while (true) mine.save(Tokens.fresh());
    }

    /**
     * Saves killed (SIGKILL) at random moments: every load after a kill
     * finds a token, and the temporaries the kills left (an old token or key
     * under a temporary name, about one kill in three) are gone after the
     * next load once they are older than a live writer's ever is.
     */
    @Test
    void savesKilledMidWayLeaveATokenAndNoLeftoverForLong() throws Exception {
        Path where = privateDir(dir.resolve("store"));
        Path started = dir.resolve("started");
        store(where).save(Tokens.fresh());
        java.util.Random random = new java.util.Random();
        int leftovers = 0;
        for (int kill = 0; kill < 8; kill++) {
            Files.deleteIfExists(started);
            java.util.concurrent.atomic.AtomicReference<ChildVm.Result> ended =
                    new java.util.concurrent.atomic.AtomicReference<>();
            Thread child = new Thread(() -> ended.set(ChildVm.run(TokenStoreRaceTest.class, "saveUntilKilled",
                    List.of("-D" + CHILD_DIR + "=" + where), Map.of())));
            child.start();
            // Generous: a VM started under qemu-user on a busy machine can take
            // a minute. A child that ended without starting says why.
            long deadline = System.nanoTime() + 180_000_000_000L;
            while (!Files.exists(started) && child.isAlive() && System.nanoTime() - deadline < 0) Thread.sleep(5);
            assertTrue(Files.exists(started), () -> "the child did not start saving: "
                    + (ended.get() == null ? "still starting after 180 s" : ended.get().describe()));
            Thread.sleep(random.nextInt(40));
            // SIGKILL, to that child only.
            ProcessHandle.current().children()
                    .filter(p -> p.info().arguments().map(a -> List.of(a).contains("saveUntilKilled")).orElse(false))
                    .forEach(ProcessHandle::destroyForcibly);
            child.join(60_000);
            assertTrue(load(store(where)) != null, () -> "no session after a kill: " + warnings);
            leftovers += temporaries(where).size();
            // As if the next start came minutes later: every leftover is old now.
            for (Path temp : temporaries(where)) {
                Files.setLastModifiedTime(temp, java.nio.file.attribute.FileTime.fromMillis(
                        System.currentTimeMillis() - 600_000));
            }
            assertTrue(load(store(where)) != null, () -> "no session: " + warnings);
            assertEquals(List.of(), temporaries(where), "leftovers of killed saves were kept");
        }
        assertEquals(List.of(), warnings);
        System.out.println("killed saves left " + leftovers + " temporaries in 8 kills");
    }

    private static List<Path> temporaries(Path where) throws IOException {
        try (Stream<Path> files = Files.list(where)) {
            return files.filter(p -> p.getFileName().toString().endsWith(".tmp")).toList();
        }
    }

    private static long countDone(Path base, int round) throws IOException {
        try (Stream<Path> files = Files.list(base)) {
            return files.filter(p -> p.getFileName().toString().startsWith("done-" + round + "-")).count();
        }
    }

    private static String load(RefreshTokenStore store) {
        try {
            return store.load();
        } catch (IOException e) {
            throw new AssertionError(e);
        }
    }

    @Test
    void aLoadDuringSavesOfAnotherProcessSeesASession() throws Exception {
        store(dir).save(Tokens.fresh());
        Race race = new Race();
        List<ChildVm.Result> child = Collections.synchronizedList(new ArrayList<>());
        Thread writer = race.start("child", () -> child.add(ChildVm.run(TokenStoreRaceTest.class, "saveInALoop",
                List.of("-D" + CHILD_DIR + "=" + dir), Map.of())));
        AtomicInteger loads = new AtomicInteger();
        Thread reader = race.start("reader", () -> {
            RefreshTokenStore mine = store(dir);
            while (!race.stopping()) {
                loads.incrementAndGet();
                if (load(mine) == null) throw new AssertionError("load " + loads.get() + " read no session: " + warnings);
            }
        });
        race.go();
        race.finish(List.of(writer), List.of(reader));
        child.get(0).assertClean();
        assertTrue(loads.get() > 0, "no load ran");
        assertEquals(List.of(), warnings);
    }

    @Test
    void savesWhileTheStorePathIsRepointedLeaveTwoSoundDirectories() throws Exception {
        Path a = privateDir(dir.resolve("a"));
        Path b = privateDir(dir.resolve("b"));
        Path link = dir.resolve("store");
        Files.createSymbolicLink(link, a);
        Race race = new Race();
        Thread writer = race.start("writer", () -> {
            RefreshTokenStore mine = store(link);
            for (int i = 0; i < SAVES && !race.stopping(); i++) {
                try {
                    mine.save(Tokens.fresh());
                } catch (IOException e) {
                    // The path pointed at neither directory for a moment: a save may fail, never mix the two.
                }
            }
        });
        // Another actor with write access flips the link between the two directories.
        Thread flipper = race.start("flipper", () -> {
            Path next = dir.resolve("store.next");
            try {
                for (int i = 0; !race.stopping(); i++) {
                    Files.deleteIfExists(next);
                    Files.createSymbolicLink(next, i % 2 == 0 ? b : a);
                    Files.move(next, link, StandardCopyOption.ATOMIC_MOVE, StandardCopyOption.REPLACE_EXISTING);
                }
            } catch (IOException e) {
                throw new AssertionError(e);
            }
        });
        race.go();
        race.finish(List.of(writer), List.of(flipper));
        for (Path d : List.of(a, b)) {
            List<String> names;
            try (Stream<Path> files = Files.list(d)) {
                names = files.map(p -> p.getFileName().toString()).sorted().toList();
            }
            assertTrue(List.of(KEY_FILE, StoreFiles.ID_FILE, TOKEN_FILE).containsAll(names), () -> d + " holds " + names.size() + " files: "
                    + names.subList(0, Math.min(5, names.size())));
            if (names.contains(TOKEN_FILE)) {
                warnings.clear();
                assertTrue(store(d).load() != null, () -> d + " no longer loads: " + warnings);
            }
        }
    }
}
