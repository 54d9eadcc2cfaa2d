import static org.junit.jupiter.api.Assertions.assertAll;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import java.io.File;
import java.io.IOException;
import java.io.InputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.attribute.BasicFileAttributes;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Map;
import java.util.concurrent.TimeUnit;
import java.util.jar.JarEntry;
import java.util.jar.JarFile;
import java.util.jar.JarOutputStream;
import java.util.stream.Stream;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * The published jars in real VMs, as a game uses them: natives from the jar
 * with no library path, two VMs against one empty cache, a tampered cache, a
 * read-only jar location under names with spaces and non-ASCII letters, a
 * missing SDK library, an SDK library without a SONAME under another name, an
 * app image that ships the offline jar by mistake beside the real SDK, a
 * cache mounted noexec, and a user without a passwd entry. Each case runs on
 * every JDK in -Ddist.jdks; any VM warning line fails it. The cases that
 * mount or change users need root (CI runs as root) and are skipped without.
 *
 * <p>Properties: dist.repo (build/dist/maven), dist.version, dist.probe (the
 * compiled DistProbe), dist.nosoname (a stand-in built without a SONAME),
 * dist.jdks (java executables, path-separated).
 */
class DistTest {
    private static final String VERSION = System.getProperty("dist.version");
    private static final Path REPO = Path.of(System.getProperty("dist.repo"));
    private static final Path MODULE_JAR = artifact("quorvel-discord");
    private static final Path OFFLINE_JAR = artifact("quorvel-offline-discord");
    private static final Path PROBE = Path.of(System.getProperty("dist.probe"));
    private static final Path NO_SONAME = Path.of(System.getProperty("dist.nosoname"));

    @TempDir Path tmp;

    static Stream<String> jdks() {
        return Arrays.stream(System.getProperty("dist.jdks").split(File.pathSeparator));
    }

    private static Path artifact(String name) {
        return REPO.resolve("net/kelvardi/quorvel/" + name + "/" + VERSION + "/" + name + "-" + VERSION + ".jar");
    }

    record Run(int exit, String output) {
        void passed() {
            assertAll(() -> assertEquals(0, exit, output),
                    () -> assertTrue(output.contains("probe: done"), output),
                    () -> assertFalse(output.lines().anyMatch(l -> l.startsWith("WARNING") || l.contains("VM warning")),
                            "a VM warning: " + output));
        }
    }

    private ProcessBuilder vm(String java, Path cwd, Path cache, List<Path> classPath, List<String> options,
            String mode) {
        List<String> command = new ArrayList<>(List.of(java, "-Xcheck:jni"));
        if (options.stream().noneMatch(o -> o.startsWith("--enable-native-access="))) {
            command.add("--enable-native-access=ALL-UNNAMED");
        }
        command.addAll(options);
        command.add("-cp");
        command.add(String.join(File.pathSeparator, classPath.stream().map(Path::toString).toList()));
        command.add("DistProbe");
        command.add(mode);
        ProcessBuilder pb = new ProcessBuilder(command).directory(cwd.toFile()).redirectErrorStream(true);
        Map<String, String> env = pb.environment();
        env.put("XDG_CACHE_HOME", cache.toString());
        env.remove("LD_LIBRARY_PATH");
        env.putIfAbsent("LC_ALL", "C.UTF-8");
        return pb;
    }

    private static Run finish(Process p) throws Exception {
        byte[] out;
        try (InputStream in = p.getInputStream()) {
            out = in.readAllBytes();
        }
        // Only a bound on a hung VM, not a timing condition.
        assertTrue(p.waitFor(120, TimeUnit.SECONDS), "the VM hung");
        return new Run(p.exitValue(), new String(out, StandardCharsets.UTF_8));
    }

    private Run run(ProcessBuilder pb) throws Exception {
        return finish(pb.start());
    }

    /** The cached files of one artifact, below XDG_CACHE_HOME/quorvel (not the module's links per SDK). */
    private static List<Path> cached(Path cache, String artifact, String file) throws IOException {
        Path base = cache.resolve("quorvel");
        if (!Files.isDirectory(base)) return List.of();
        try (Stream<Path> walk = Files.walk(base)) {
            return walk.filter(p -> p.getFileName().toString().equals(file)
                    && base.relativize(p).toString().startsWith(artifact + "-" + VERSION + "-")
                    && !p.getParent().getFileName().toString().startsWith("sdk-")).toList();
        }
    }

    private static final String NOTICE = "[DiscordSession] Discord is the offline Discord here";

    private static long notices(Run run) {
        return run.output().lines().filter(l -> l.startsWith(NOTICE)).count();
    }

    private static boolean root() {
        try {
            return (Integer) Files.getAttribute(Path.of("/proc/self"), "unix:uid") == 0;
        } catch (IOException e) {
            return false;
        }
    }

    private static void exec(String... command) throws Exception {
        Process p = new ProcessBuilder(command).redirectErrorStream(true).start();
        String out = new String(p.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
        assertTrue(p.waitFor(60, TimeUnit.SECONDS) && p.exitValue() == 0, String.join(" ", command) + ": " + out);
    }

    private static byte[] inJar(Path jar, String entry) throws IOException {
        try (JarFile file = new JarFile(jar.toFile()); InputStream in = file.getInputStream(file.getEntry(entry))) {
            return in.readAllBytes();
        }
    }

    @ParameterizedTest
    @MethodSource("jdks")
    void signsInWithTheNativesFromTheJarsAlone(String java) throws Exception {
        Path cache = tmp.resolve("cache");
        Run run = run(vm(java, tmp, cache, List.of(PROBE, MODULE_JAR, OFFLINE_JAR), List.of(), "signin"));
        run.passed();
        assertTrue(run.output().contains("probe: connected"), run.output());
        assertTrue(run.output().contains("probe: sdk mappings 1 "), run.output());
        List<Path> module = cached(cache, "quorvel-discord", "libquorvel_discord.so");
        assertEquals(1, module.size(), module::toString);
        assertEquals("rw-------", PosixFilePermissions.toString(Files.getPosixFilePermissions(module.get(0))));
        assertEquals("rwx------", PosixFilePermissions.toString(Files.getPosixFilePermissions(cache.resolve("quorvel"))));
        assertEquals(1, notices(run), run.output());
        // The module beside its SDK link is the one extracted file, linked.
        Path sdkDir;
        try (Stream<Path> dirs = Files.list(module.get(0).getParent())) {
            sdkDir = dirs.filter(p -> p.getFileName().toString().startsWith("sdk-")).findFirst().orElseThrow();
        }
        assertEquals(Files.readAttributes(module.get(0), BasicFileAttributes.class).fileKey(),
                Files.readAttributes(sdkDir.resolve("libquorvel_discord.so"), BasicFileAttributes.class).fileKey());
    }

    /** The facade used first, the offline Discord chosen by the property a build's test configuration sets. */
    @ParameterizedTest
    @MethodSource("jdks")
    void thePropertyChoosesTheOfflineDiscordFromItsJar(String java) throws Exception {
        Run run = run(vm(java, tmp, tmp.resolve("cache"), List.of(PROBE, MODULE_JAR, OFFLINE_JAR),
                List.of("-Dquorvel.discord.offline=true"), "late"));
        run.passed();
        assertTrue(run.output().contains("probe: connected"), run.output());
        assertEquals(1, notices(run), run.output());
    }

    /** The offline Discord's first use and the facade's in two threads at once, on an empty cache: no deadlock. */
    @ParameterizedTest
    @MethodSource("jdks")
    void bothLoadersInTwoThreadsAtOnce(String java) throws Exception {
        for (int i = 0; i < 3; i++) {
            Run run = run(vm(java, tmp, tmp.resolve("cache" + i), List.of(PROBE, MODULE_JAR, OFFLINE_JAR),
                    List.of("-Dquorvel.discord.offline=true"), "threads"));
            run.passed();
            assertTrue(run.output().contains("probe: both loaders done") && run.output().contains("probe: connected"),
                    run.output());
            assertEquals(1, notices(run), run.output());
        }
    }

    /**
     * A jpackage app image whose dependency copy took the offline jar too
     * (copy-dependencies at its default scope): the game binds the SDK library
     * shipped beside it (here a stand-in built without a SONAME: another file
     * than the offline jar's), says nothing of the offline Discord and
     * extracts nothing of it.
     */
    @ParameterizedTest
    @MethodSource("jdks")
    void anAppImageWithTheOfflineJarBindsTheSdkBesideTheGame(String java) throws Exception {
        Path app = Files.createDirectories(tmp.resolve("Quest/lib/app"));
        Path game = app.resolve("quest.jar");
        try (JarOutputStream out = new JarOutputStream(Files.newOutputStream(game))) {
            out.putNextEntry(new JarEntry("DistProbe.class"));
            out.write(Files.readAllBytes(PROBE.resolve("DistProbe.class")));
            out.closeEntry();
        }
        Path moduleJar = Files.copy(MODULE_JAR, app.resolve(MODULE_JAR.getFileName()));
        Path offlineJar = Files.copy(OFFLINE_JAR, app.resolve(OFFLINE_JAR.getFileName()));
        Path sdk = Files.copy(NO_SONAME, app.resolve("libdiscord_partner_sdk.so"));
        Path cache = tmp.resolve("cache");
        Run run = run(vm(java, Files.createDirectories(tmp.resolve("elsewhere")), cache,
                List.of(game, moduleJar, offlineJar), List.of(), "init"));
        run.passed();
        assertAll(() -> assertTrue(run.output().contains("probe: sdk mappings 1 [" + sdk + "]"), run.output()),
                () -> assertEquals(0, notices(run), run.output()),
                () -> assertEquals(List.of(), cached(cache, "quorvel-offline-discord", "libdiscord_partner_sdk.so")));
    }

    @ParameterizedTest
    @MethodSource("jdks")
    void twoVmsStartAtOnceOnAnEmptyCache(String java) throws Exception {
        Path cache = tmp.resolve("cache");
        List<Process> vms = new ArrayList<>();
        for (int i = 0; i < 2; i++) {
            Path cwd = Files.createDirectories(tmp.resolve("game" + i));
            vms.add(vm(java, cwd, cache, List.of(PROBE, MODULE_JAR, OFFLINE_JAR), List.of(), "signin").start());
        }
        for (Process vm : vms) finish(vm).passed();
        assertEquals(1, cached(cache, "quorvel-discord", "libquorvel_discord.so").size());
    }

    @ParameterizedTest
    @MethodSource("jdks")
    void aTamperedCacheIsReplacedNotLoaded(String java) throws Exception {
        Path cache = tmp.resolve("cache");
        List<Path> classPath = List.of(PROBE, MODULE_JAR, OFFLINE_JAR);
        run(vm(java, tmp, cache, classPath, List.of(), "signin")).passed();
        Path module = cached(cache, "quorvel-discord", "libquorvel_discord.so").get(0);
        Path standin = cached(cache, "quorvel-offline-discord", "libdiscord_partner_sdk.so").get(0);
        Files.write(module, "not a library".getBytes(StandardCharsets.UTF_8));
        byte[] changed = Files.readAllBytes(standin);
        changed[changed.length / 2] ^= 1;
        Files.write(standin, changed);

        run(vm(java, tmp, cache, classPath, List.of(), "signin")).passed();
        assertTrue(Arrays.equals(inJar(MODULE_JAR, "natives/linux-x86_64/libquorvel_discord.so"),
                Files.readAllBytes(module)), "the tampered module was not replaced");
        assertTrue(Arrays.equals(inJar(OFFLINE_JAR, "natives/linux-x86_64/libdiscord_partner_sdk.so"),
                Files.readAllBytes(standin)), "the tampered stand-in was not replaced");
    }

    /** The jars in a read-only directory whose names hold a space and non-ASCII letters; the cache too. */
    @ParameterizedTest
    @MethodSource("jdks")
    void readOnlyJarsUnderUnusualNames(String java) throws Exception {
        Path lib = Files.createDirectories(tmp.resolve("Spiele mit Ümlaut/lib ø"));
        List<Path> classPath = new ArrayList<>();
        for (Path jar : List.of(MODULE_JAR, OFFLINE_JAR)) {
            classPath.add(Files.copy(jar, lib.resolve(jar.getFileName())));
        }
        Path probe = lib.resolve("probe");
        Files.createDirectories(probe);
        Files.copy(PROBE.resolve("DistProbe.class"), probe.resolve("DistProbe.class"));
        classPath.add(0, probe);
        for (Path p : List.of(probe.resolve("DistProbe.class"), probe, classPath.get(1), classPath.get(2), lib)) {
            p.toFile().setWritable(false, false);
        }
        Path cache = tmp.resolve("cäche mit Leerzeichen");
        try {
            Run run = run(vm(java, tmp, cache, classPath, List.of(), "signin"));
            run.passed();
            assertEquals(1, cached(cache, "quorvel-discord", "libquorvel_discord.so").size());
        } finally {
            lib.toFile().setWritable(true, true);
            probe.toFile().setWritable(true, true);
        }
    }

    /** In the C locale the VM cannot name the cache's path: the private temporary directory takes over. */
    @ParameterizedTest
    @MethodSource("jdks")
    void aCacheTheVmCannotNameFallsBackToATemporaryDirectoryRemovedAtExit(String java) throws Exception {
        Path cache = tmp.resolve("cäche");
        Path temporary = Files.createDirectories(tmp.resolve("temporary"));
        ProcessBuilder pb = vm(java, tmp, cache, List.of(PROBE, MODULE_JAR, OFFLINE_JAR),
                List.of("-Djava.io.tmpdir=" + temporary), "signin");
        pb.environment().put("LC_ALL", "C");
        run(pb).passed();
        assertEquals(List.of(), cached(cache, "quorvel-discord", "libquorvel_discord.so"));
        try (Stream<Path> left = Files.list(temporary)) {
            assertEquals(List.of(), left.toList(), "the private temporary directory was left behind");
        }
    }

    /**
     * A cache on a file system mounted noexec: the natives are loaded from the
     * private temporary directory instead, also the unavailable natives (whose
     * errors then carry the reason).
     */
    @ParameterizedTest
    @MethodSource("jdks")
    void aNoexecCacheGivesWayToThePrivateTemporaryDirectory(String java) throws Exception {
        assumeTrue(root(), "mounting needs root");
        Path cache = Files.createDirectories(tmp.resolve("noexec"));
        exec("mount", "-t", "tmpfs", "-o", "noexec,size=32m,mode=0700", "tmpfs", cache.toString());
        try {
            Run signin = run(vm(java, tmp, cache, List.of(PROBE, MODULE_JAR, OFFLINE_JAR), List.of(), "signin"));
            signin.passed();
            assertTrue(signin.output().contains("probe: connected"), signin.output());
            Run missing = run(vm(java, tmp, cache, List.of(PROBE, MODULE_JAR), List.of(), "missing"));
            missing.passed();
        } finally {
            exec("umount", cache.toString());
        }
    }

    /**
     * A uid without a passwd entry (docker run --user N): user.home is "?",
     * which must not put a cache into the working directory; the private
     * temporary directory serves.
     */
    @ParameterizedTest
    @MethodSource("jdks")
    void aUserWithoutAPasswdEntryGetsNoFilesInTheWorkingDirectory(String java) throws Exception {
        assumeTrue(root(), "running as another uid needs root");
        Path cwd = Files.createDirectories(tmp.resolve("cwd"));
        Files.setAttribute(tmp, "unix:mode", 0755);
        for (Path dir : List.of(cwd, Files.createDirectories(tmp.resolve("home")))) {
            Files.setAttribute(dir, "unix:uid", 4343);
            Files.setAttribute(dir, "unix:gid", 4343);
        }
        for (String home : new String[] {null, tmp.resolve("home").toString()}) {
            ProcessBuilder pb = vm(java, cwd, tmp, List.of(PROBE, MODULE_JAR, OFFLINE_JAR), List.of(), "signin");
            pb.environment().remove("XDG_CACHE_HOME");
            pb.environment().remove("HOME");
            if (home != null) pb.environment().put("HOME", home);
            List<String> command = new ArrayList<>(List.of("setpriv", "--reuid=4343", "--regid=4343",
                    "--clear-groups"));
            command.addAll(pb.command());
            pb.command(command);
            run(pb).passed();
            try (Stream<Path> left = Files.list(cwd)) {
                assertEquals(List.of(), left.toList(), "files in the working directory, HOME " + home);
            }
        }
        // With HOME set, the cache is there.
        assertEquals(1, cached(tmp.resolve("home/.cache"), "quorvel-discord", "libquorvel_discord.so").size());
    }

    /** The SDK library is missing beside the game; one planted in the working directory is not the game's. */
    @ParameterizedTest
    @MethodSource("jdks")
    void aMissingSdkLeavesTheGameRunningWithTheReason(String java) throws Exception {
        Path cwd = Files.createDirectories(tmp.resolve("started here"));
        Files.copy(NO_SONAME, cwd.resolve("libdiscord_partner_sdk.so"));
        Run run = run(vm(java, cwd, tmp.resolve("cache"), List.of(PROBE, MODULE_JAR), List.of(), "missing"));
        run.passed();
        String reason = run.output().lines().filter(l -> l.startsWith("probe: reason ")).findFirst().orElse("");
        assertAll(() -> assertTrue(reason.contains("libdiscord_partner_sdk.so was not found beside the game ("
                        + PROBE + ")"), reason),
                () -> assertFalse(reason.contains(cwd.toString()), reason),
                () -> assertTrue(reason.contains("java.library.path"), reason),
                () -> assertTrue(reason.contains("-Dquorvel.discord.sdk"), reason),
                () -> assertTrue(reason.contains("must ship it"), reason),
                () -> assertEquals(2, run.output().lines().filter(l -> l.equals("probe: raw native UnsatisfiedLinkError")).count()),
                () -> assertTrue(run.output().contains("probe: game goes on"), run.output()));
    }

    @ParameterizedTest
    @MethodSource("jdks")
    void anSdkWithoutASonameBindsToTheLoadedCopy(String java) throws Exception {
        Path sdkDir = Files.createDirectories(tmp.resolve("game dir"));
        Path sdk = Files.copy(NO_SONAME, sdkDir.resolve("libdiscord_partner_sdk.so"));
        Run run = run(vm(java, tmp, tmp.resolve("cache"), List.of(PROBE, MODULE_JAR),
                List.of("-Dquorvel.discord.sdk=" + sdk), "init"));
        run.passed();
        assertTrue(run.output().contains("probe: client created"), run.output());
        assertTrue(run.output().contains("probe: sdk mappings 1 [" + sdk + "]"), run.output());
    }

    /**
     * An SDK without a SONAME under another file name, named relative to the
     * working directory: it binds, and only it is mapped, also with another
     * copy named as the module's dependency on LD_LIBRARY_PATH.
     */
    @ParameterizedTest
    @MethodSource("jdks")
    void aNamedSdkWithoutASonameUnderAnotherNameBindsEvenWithAnotherCopyOnTheLibraryPath(String java)
            throws Exception {
        Path cwd = Files.createDirectories(tmp.resolve("game"));
        Path sdk = Files.copy(NO_SONAME, cwd.resolve("discord-sdk-1.6.so"));
        Path other = Files.createDirectories(tmp.resolve("other"));
        Files.copy(NO_SONAME, other.resolve("libdiscord_partner_sdk.so"));
        for (boolean libraryPath : new boolean[] {false, true}) {
            ProcessBuilder pb = vm(java, cwd, tmp.resolve("cache"), List.of(PROBE, MODULE_JAR),
                    List.of("-Dquorvel.discord.sdk=discord-sdk-1.6.so"), "init");
            if (libraryPath) pb.environment().put("LD_LIBRARY_PATH", other.toString());
            Run run = run(pb);
            run.passed();
            assertTrue(run.output().contains("probe: client created"), run.output());
            assertTrue(run.output().contains("probe: sdk mappings 1 [" + sdk + "]"),
                    (libraryPath ? "with LD_LIBRARY_PATH: " : "") + run.output());
        }
    }

    @ParameterizedTest
    @MethodSource("jdks")
    void aCpuWithoutNativesIsUnavailableWithAReason(String java) throws Exception {
        Run run = run(vm(java, tmp, tmp.resolve("cache"), List.of(PROBE, MODULE_JAR, OFFLINE_JAR),
                List.of("-Dos.arch=ppc64le"), "unsupported"));
        run.passed();
        assertTrue(run.output().contains("not available on Linux ppc64le: quorvel-discord has natives for"),
                run.output());
    }

    /** A modular game: both jars on the module path, native access for the two modules only. */
    @ParameterizedTest
    @MethodSource("jdks")
    void signsInFromTheModulePath(String java) throws Exception {
        String modules = "net.kelvardi.quorvel.discord,net.kelvardi.quorvel.offlinediscord";
        Run run = run(vm(java, tmp, tmp.resolve("cache"), List.of(PROBE), List.of("--module-path",
                MODULE_JAR + File.pathSeparator + OFFLINE_JAR, "--add-modules", modules,
                "--enable-native-access=" + modules), "signin"));
        run.passed();
        assertTrue(run.output().contains("probe: connected"), run.output());
    }

    /**
     * A modular game's tests as Surefire runs them: the game's module and
     * quorvel-discord on the module path, the offline Discord (a test
     * dependency the game's module does not require) on the class path.
     */
    @ParameterizedTest
    @MethodSource("jdks")
    void signsInWithTheOfflineDiscordOnTheClassPathBesideTheModule(String java) throws Exception {
        String module = "net.kelvardi.quorvel.discord";
        Run run = run(vm(java, tmp, tmp.resolve("cache"), List.of(PROBE, OFFLINE_JAR), List.of("--module-path",
                MODULE_JAR.toString(), "--add-modules", module, "--enable-native-access=" + module + ",ALL-UNNAMED"),
                "signin"));
        run.passed();
        assertTrue(run.output().contains("probe: connected"), run.output());
    }
}
