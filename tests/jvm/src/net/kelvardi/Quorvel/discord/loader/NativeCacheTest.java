package net.kelvardi.Quorvel.discord.loader;

import static net.kelvardi.Quorvel.discord.loader.TrustFixtures.OTHER_GID;
import static net.kelvardi.Quorvel.discord.loader.TrustFixtures.OTHER_UID;
import static net.kelvardi.Quorvel.discord.loader.TrustFixtures.chownTree;
import static net.kelvardi.Quorvel.discord.loader.TrustFixtures.mode;
import static net.kelvardi.Quorvel.discord.loader.TrustFixtures.ourGroupIsPrivate;
import static net.kelvardi.Quorvel.discord.loader.TrustFixtures.root;
import static org.junit.jupiter.api.Assertions.assertAll;
import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import java.io.IOException;
import java.net.URL;
import java.net.URLClassLoader;
import java.nio.charset.StandardCharsets;
import java.nio.channels.FileChannel;
import java.nio.file.Files;
import java.nio.file.StandardOpenOption;
import java.nio.file.attribute.FileTime;
import java.nio.file.Path;
import java.nio.file.attribute.BasicFileAttributes;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import net.kelvardi.quorvel.jvmtests.support.ChildVm;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.EnumSource;

/**
 * The native loader's cache, as a table over its states: empty, current,
 * tampered, unwritable, not private, and places another user could write or
 * made in advance. A jar is played by a directory of resources; what must
 * hold in every state is that the file handed out has the listed bytes,
 * owner-only, in a directory only this user can write, and that a good one
 * is not rewritten. Then its housekeeping: hard links instead of copies,
 * pruning, and the removal of the private temporary directory.
 *
 * <p>The states of another user's files need root (CI runs as root): they
 * chown what they plant to a uid of no one here.
 */
public class NativeCacheTest {
    private static final byte[] LIBRARY = "the module's bytes".getBytes(StandardCharsets.UTF_8);
    private static final String ENTRY = "linux-x86_64/libquorvel_discord.so";

    @TempDir Path tmp;
    private Path cacheBase;
    private NativeCache cache;

    enum CacheState {
        EMPTY, CURRENT, TAMPERED, UNWRITABLE, SHARED_WITH_OTHERS,
        /** The cache base may be written by anyone and is not sticky: refused before anything is made in it. */
        SHARED_BASE,
        /** A directory above the cache base is writable by a group of others: its group could swap the cache. */
        GROUP_WRITABLE_ABOVE(true),
        /**
         * A directory above the cache base is writable by this VM's primary group: used exactly when the
         * account files say that group holds only this user (see {@link TrustFixtures#ourGroupIsPrivate()}).
         */
        GROUP_WRITABLE_ABOVE_OUR_GROUP,
        /** The cache base is sticky and world-writable (like /tmp), the cache below it ours: fine. */
        STICKY_BASE,
        /** In a sticky base, another user made the "quorvel" directory first (its name is predictable). */
        STICKY_BASE_ENTRY_OF_ANOTHER_USER(true),
        /** Another user made the version directory first, with a genuine module in it (theirs, 0644). */
        PREMADE_BY_ANOTHER_USER(true),
        /** The cache base is a link to another user's directory. */
        LINK_TO_ANOTHER_USERS_DIRECTORY(true),
        /** A cached file that belongs to another user (only root could have put it there): replaced. */
        FILE_OF_ANOTHER_USER(true);

        final boolean needsRoot;

        CacheState() {
            this(false);
        }

        CacheState(boolean needsRoot) {
            this.needsRoot = needsRoot;
        }
    }

    @BeforeEach
    void jar() throws IOException {
        Path jar = tmp.resolve("jar");
        Files.createDirectories(jar.resolve("natives/linux-x86_64"));
        Files.write(jar.resolve("natives/" + ENTRY), LIBRARY);
        cacheBase = tmp.resolve("above/cache");
        cache = listing(jar, LIBRARY);
    }

    /** The version directory the cache extracts to (found by extracting once). */
    private Path versionDir() throws IOException {
        return cache.extract("linux-x86_64", "libquorvel_discord.so", false).getParent().getParent();
    }

    private NativeCache listing(Path jar, byte[] listed) throws IOException {
        return cacheOver(jar, listed, cacheBase);
    }

    /** A cache under {@code cacheBase} of a "jar" (a directory of resources) listing {@code listed}'s SHA-256. */
    static NativeCache cacheOver(Path jar, byte[] listed, Path cacheBase) throws IOException {
        String list = "version 0.9.0\n" + JarNatives.sha256(listed) + "  " + ENTRY + "\n";
        ClassLoader resources = new URLClassLoader(new URL[] {jar.toUri().toURL()}, null);
        return new NativeCache(JarNatives.parse(resources, null, "quorvel-discord",
                list.getBytes(StandardCharsets.UTF_8)), cacheBase);
    }

    private Object fileKey(Path file) throws IOException {
        return Files.readAttributes(file, BasicFileAttributes.class).fileKey();
    }

    @ParameterizedTest
    @EnumSource(CacheState.class)
    void handsOutOnlyTheListedBytes(CacheState state) throws IOException {
        assumeTrue(!state.needsRoot || root(), "planting another user's files needs root");
        Object before = null;
        switch (state) {
            case EMPTY -> {}
            case CURRENT -> before = fileKey(cache.extract("linux-x86_64", "libquorvel_discord.so", false));
            case TAMPERED -> {
                Path cached = cache.extract("linux-x86_64", "libquorvel_discord.so", false);
                Files.write(cached, "changed".getBytes(StandardCharsets.UTF_8));
                before = fileKey(cached);
            }
            case UNWRITABLE -> { // a file where the directory should be
                Files.createDirectories(cacheBase.getParent());
                Files.write(cacheBase, new byte[0]);
            }
            case SHARED_WITH_OTHERS -> {
                Path cached = cache.extract("linux-x86_64", "libquorvel_discord.so", false);
                Files.setPosixFilePermissions(cached.getParent(), PosixFilePermissions.fromString("rwxrwxrwx"));
            }
            case SHARED_BASE -> {
                Files.createDirectories(cacheBase);
                mode(cacheBase, 0777);
            }
            case GROUP_WRITABLE_ABOVE -> {
                Files.createDirectories(cacheBase);
                mode(cacheBase.getParent(), 0775);
                Files.setAttribute(cacheBase.getParent(), "unix:gid", OTHER_GID);
            }
            case GROUP_WRITABLE_ABOVE_OUR_GROUP -> {
                Files.createDirectories(cacheBase);
                mode(cacheBase.getParent(), 0775);
                Object ourGid = Files.getAttribute(Path.of("/proc/self"), "unix:gid");
                Files.setAttribute(cacheBase.getParent(), "unix:gid", ourGid);
            }
            case STICKY_BASE -> {
                Files.createDirectories(cacheBase);
                mode(cacheBase, 01777);
            }
            case STICKY_BASE_ENTRY_OF_ANOTHER_USER -> {
                Files.createDirectories(cacheBase.resolve("quorvel"));
                mode(cacheBase, 01777);
                mode(cacheBase.resolve("quorvel"), 0755);
                chownTree(cacheBase.resolve("quorvel"), OTHER_UID);
            }
            case PREMADE_BY_ANOTHER_USER -> {
                Path version = versionDir();
                chownTree(version, OTHER_UID);
                try (var walk = Files.walk(version)) {
                    for (Path p : walk.toList()) mode(p, Files.isDirectory(p) ? 0755 : 0644);
                }
            }
            case LINK_TO_ANOTHER_USERS_DIRECTORY -> {
                Path theirs = Files.createDirectories(tmp.resolve("theirs"));
                mode(theirs, 0755);
                chownTree(theirs, OTHER_UID);
                Files.createDirectories(cacheBase.getParent());
                Files.createSymbolicLink(cacheBase, theirs);
            }
            case FILE_OF_ANOTHER_USER -> {
                Path cached = cache.extract("linux-x86_64", "libquorvel_discord.so", false);
                Files.setAttribute(cached, "unix:uid", OTHER_UID);
                before = fileKey(cached);
            }
        }
        Path file = cache.extract("linux-x86_64", "libquorvel_discord.so", false);

        assertArrayEquals(LIBRARY, Files.readAllBytes(file));
        cache.verify(file);
        assertEquals("rw-------", PosixFilePermissions.toString(Files.getPosixFilePermissions(file)));
        assertEquals("rwx------", PosixFilePermissions.toString(Files.getPosixFilePermissions(file.getParent())));
        assertEquals(Files.getAttribute(Path.of("/proc/self"), "unix:uid"), Files.getAttribute(file, "unix:uid"));
        boolean inCache = file.startsWith(cacheBase) || file.startsWith(cacheBase.toRealPath());
        switch (state) {
            case EMPTY, STICKY_BASE -> assertTrue(inCache, file::toString);
            case GROUP_WRITABLE_ABOVE_OUR_GROUP -> assertEquals(ourGroupIsPrivate(), inCache, file::toString);
            case CURRENT -> assertEquals(before, fileKey(file), "a current file was written again");
            case TAMPERED, FILE_OF_ANOTHER_USER -> assertNotEquals(before, fileKey(file), "the file was not replaced");
            case UNWRITABLE, SHARED_WITH_OTHERS, SHARED_BASE, GROUP_WRITABLE_ABOVE, STICKY_BASE_ENTRY_OF_ANOTHER_USER,
                    PREMADE_BY_ANOTHER_USER, LINK_TO_ANOTHER_USERS_DIRECTORY ->
                assertFalse(inCache, "not the private fallback: " + file);
        }
        if (state == CacheState.SHARED_BASE || state == CacheState.GROUP_WRITABLE_ABOVE) {
            try (var entries = Files.list(cacheBase)) {
                assertEquals(List.of(), entries.toList(), "directories made in a cache that was then refused");
            }
        }
    }

    @ParameterizedTest
    @EnumSource(value = CacheState.class, names = {"EMPTY", "CURRENT"})
    void refusesAJarWhoseNativeDoesNotMatchItsList(CacheState state) throws IOException {
        if (state == CacheState.CURRENT) cache.extract("linux-x86_64", "libquorvel_discord.so", false);
        NativeCache lying = listing(tmp.resolve("jar"), "other bytes".getBytes(StandardCharsets.UTF_8));
        IOException e = assertThrows(IOException.class,
                () -> lying.extract("linux-x86_64", "libquorvel_discord.so", false));
        assertTrue(e.getMessage().contains("does not match its checksum"), e.getMessage());
    }

    @Test
    void aFileChangedAfterExtractionFailsItsCheck() throws IOException {
        Path file = cache.extract("linux-x86_64", "libquorvel_discord.so", false);
        Files.write(file, "changed".getBytes(StandardCharsets.UTF_8));
        assertThrows(IOException.class, () -> cache.verify(file));
    }

    /** One extracted module for every SDK location: hard links, each beside a link named as the module's dependency. */
    @Test
    void theModuleIsExtractedOnceForEverySdkBesideALinkNamedAsItsDependency() throws IOException {
        Path module = cache.extract("linux-x86_64", "libquorvel_discord.so", false);
        Path first = Files.write(Files.createDirectories(tmp.resolve("sdk one")).resolve("discord-sdk-1.6.so"),
                new byte[] {1});
        Path second = Files.write(Files.createDirectories(tmp.resolve("sdk two")).resolve("libdiscord_partner_sdk.so"),
                new byte[] {2});
        for (Path sdk : List.of(first, second, first)) {
            Path linked = cache.extractModule("linux-x86_64", "libquorvel_discord.so", sdk, false);
            assertNotEquals(module, linked);
            assertEquals(fileKey(module), fileKey(linked), "the module was copied, not linked: " + linked);
            cache.verify(linked);
            Path dependency = linked.resolveSibling("libdiscord_partner_sdk.so");
            assertEquals(sdk, Files.readSymbolicLink(dependency), dependency::toString);
        }
        try (var walk = Files.walk(cacheBase)) {
            assertEquals(1, walk.filter(p -> p.getFileName().toString().equals("libquorvel_discord.so"))
                    .map(p -> {
                        try {
                            return fileKey(p);
                        } catch (IOException e) {
                            throw new IllegalStateException(e);
                        }
                    }).distinct().count(), "more than one copy of the module");
        }
    }

    /**
     * Versions not used for a month go, unless a VM holds them; so do SDK
     * directories not used for a month. The sweep runs when a VM first uses
     * its version on a new day.
     */
    @Test
    void prunesWhatWasNotUsedForAMonthAndNothingAVmHolds() throws IOException {
        Path ours = versionDir();
        Path versions = ours.getParent();
        long day = 24L * 60 * 60 * 1000;
        long now = System.currentTimeMillis();
        Path unused = oldVersion(versions, "quorvel-discord-0.8.0-00000000", now - 40 * day);
        Path held = oldVersion(versions, "quorvel-discord-0.8.1-00000000", now - 40 * day);
        Path recent = oldVersion(versions, "quorvel-discord-0.8.2-00000000", now - 10 * day);
        Path oldSdk = Files.createDirectories(ours.resolve("linux-x86_64/sdk-0badc0de"));
        Files.setLastModifiedTime(oldSdk, FileTime.fromMillis(now - 40 * day));
        Path killed = Files.write(ours.resolve("linux-x86_64/.libquorvel_discord.so-1.part"), new byte[] {1});
        Files.setLastModifiedTime(killed, FileTime.fromMillis(now - 2 * day));
        Files.setLastModifiedTime(ours.resolve(".used"), FileTime.fromMillis(now - 2 * day));
        try (FileChannel hold = FileChannel.open(held.resolve(".lock"), StandardOpenOption.CREATE,
                StandardOpenOption.READ, StandardOpenOption.WRITE)) {
            hold.lock(0, Long.MAX_VALUE, true);
            // A second VM's first use today: a cache of its own.
            listing(tmp.resolve("jar"), LIBRARY).extract("linux-x86_64", "libquorvel_discord.so", false);
        }
        assertAll(() -> assertFalse(Files.exists(unused), "an unused version was kept"),
                () -> assertTrue(Files.isDirectory(held), "a version a VM holds was removed"),
                () -> assertTrue(Files.isDirectory(recent), "a version used ten days ago was removed"),
                () -> assertFalse(Files.exists(oldSdk), "an unused SDK directory was kept"),
                () -> assertFalse(Files.exists(killed), "a killed extraction's part file was kept"),
                () -> assertTrue(Files.isRegularFile(ours.resolve("linux-x86_64/libquorvel_discord.so"))),
                () -> assertTrue(System.currentTimeMillis() - Files.getLastModifiedTime(ours.resolve(".used"))
                        .toMillis() < day, "the version's use was not marked"));
    }

    private static Path oldVersion(Path versions, String name, long usedAt) throws IOException {
        Path dir = Files.createDirectories(versions.resolve(name).resolve("linux-x86_64"));
        Files.write(dir.resolve("libquorvel_discord.so"), LIBRARY);
        mode(dir.getParent(), 0700);
        Path used = Files.write(dir.getParent().resolve(".used"), new byte[0]);
        Files.setLastModifiedTime(used, FileTime.fromMillis(usedAt));
        return dir.getParent();
    }

    /** The private temporary directory, in child VMs with a temporary directory of the test's. */
    @Test
    void thePrivateTemporaryDirectoryGoesAtExitAndAfterAKillAtTheNextStart() throws IOException {
        Path temporary = Files.createDirectories(tmp.resolve("temporary"));
        List<String> options = List.of("-Djava.io.tmpdir=" + temporary, "-Dtest.jar=" + tmp.resolve("jar"),
                "-Dtest.cache=" + tmp.resolve("unusable"));
        Files.write(tmp.resolve("unusable"), new byte[0]); // a file where the cache should be

        ChildVm.Result exits = ChildVm.run(NativeCacheTest.class, "extractIntoTheFallback", options, Map.of());
        exits.assertClean();
        assertTrue(exits.stdoutText().contains("extracted " + temporary.toRealPath()), exits::describe);
        assertEquals(List.of(), entries(temporary), "left behind at exit");

        ChildVm.Result killed = ChildVm.run(NativeCacheTest.class, "extractIntoTheFallbackAndDie", options, Map.of());
        assertEquals(3, killed.exitStatus(), killed::describe);
        assertEquals(1, entries(temporary).size(), "a killed VM's directory is there until the next start");

        ChildVm.Result next = ChildVm.run(NativeCacheTest.class, "extractIntoTheFallback", options, Map.of());
        next.assertClean();
        assertTrue(next.stdoutText().contains("beside: []"), next::describe);
        assertEquals(List.of(), entries(temporary), "the killed VM's directory was not removed");
    }

    private static List<String> entries(Path dir) throws IOException {
        try (var list = Files.list(dir)) {
            return list.map(p -> p.getFileName().toString()).sorted().toList();
        }
    }

    private static Path childExtract() throws IOException {
        Path jar = Path.of(System.getProperty("test.jar"));
        NativeCache child = cacheOver(jar, LIBRARY, Path.of(System.getProperty("test.cache")));
        Path file = child.extract("linux-x86_64", "libquorvel_discord.so", false);
        System.out.println("extracted " + file);
        return file;
    }

    /** Runs in the child VM. */
    public static void extractIntoTheFallback() throws IOException {
        Path file = childExtract();
        Path own = Path.of(System.getProperty("java.io.tmpdir")).toRealPath().relativize(file).getName(0);
        List<String> others = new ArrayList<>(entries(Path.of(System.getProperty("java.io.tmpdir"))));
        others.remove(own.toString());
        System.out.println("beside: " + others);
    }

    /** Runs in the child VM: killed (no shutdown hooks) once its directory is made. */
    public static void extractIntoTheFallbackAndDie() throws IOException {
        childExtract();
        System.out.flush();
        Runtime.getRuntime().halt(3);
    }
}
