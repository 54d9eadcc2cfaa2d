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
import net.kelvardi.quorvel.jvmtests.support.Tokens;
import net.kelvardi.Quorvel.discord.RefreshTokenStore;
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
        Path where = Path.of(System.getProperty(CHILD_DIR));
        List<String> childWarnings = new ArrayList<>();
        RefreshTokenStore mine = RefreshTokenStore.encryptedFile(where, childWarnings::add);
        for (int i = 0; i < SAVES; i++) mine.save(Tokens.fresh());
        if (!childWarnings.isEmpty()) throw new AssertionError(childWarnings.toString());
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
            assertTrue(List.of(KEY_FILE, TOKEN_FILE).containsAll(names), () -> d + " holds " + names.size() + " files: "
                    + names.subList(0, Math.min(5, names.size())));
            if (names.contains(TOKEN_FILE)) {
                warnings.clear();
                assertTrue(store(d).load() != null, () -> d + " no longer loads: " + warnings);
            }
        }
    }
}
