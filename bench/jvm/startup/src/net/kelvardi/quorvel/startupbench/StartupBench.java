package net.kelvardi.quorvel.startupbench;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Locale;
import java.util.Map;
import java.util.concurrent.TimeUnit;

/**
 * What a game's first use of the library costs, from the first call to the
 * first native call done, in fresh VMs (docs/benchmarks.md). Three kinds of
 * sample, each a VM of its own running {@link Probe}:
 * <ul>
 * <li>{@code quorvel}: the game's jar beside Discord's SDK library (here the
 *     offline stand-in), quorvel-discord's jar with its natives inside, no
 *     library path, the natives' cache already filled;
 * <li>{@code floor}: the two {@code System.load} calls of the very files the
 *     quorvel sample mapped, which no loader can avoid;
 * <li>{@code jna}: JNA's {@code Native.load} of the C library and one call.
 * </ul>
 * Each JDK gets one untimed VM of each kind first (it fills the caches:
 * ours, JNA's, the OS's page cache), then {@code --rounds} rounds of one VM
 * per kind, each round starting one kind later, so that a change of load on
 * the machine falls on every kind alike; then one more VM per kind with
 * {@code -Xlog:class+load}, whose lines between the loads of
 * {@link WindowStart} and {@link WindowEnd} are the window's classes
 * (those not "source: shared objects file" came from outside the JDK's
 * class-data sharing archive). The logs stay in {@code --out}.
 *
 * <p>Arguments: {@code --game DIR} (the probe's jar and the SDK library),
 * {@code --module-jar JAR}, {@code --jna-jar JAR}, {@code --out DIR} (the
 * cache and the logs), {@code --rounds N} (default 15), {@code --java PATH}
 * (repeatable; default this VM's). Prints a table per JDK: medians and IQR
 * in milliseconds, the ratios to the floor, the classes. The goal
 * ({@value #GOAL_MS} ms) is reported, never judged: the exit status is 1
 * only when a sample fails (the library did not load, a VM failed).
 */
public final class StartupBench {
    static final double GOAL_MS = 20;
    static final String[] KINDS = {"floor", "quorvel", "jna"};

    private final Path game;
    private final Path moduleJar;
    private final Path jnaJar;
    private final Path out;
    private final Path cache;

    private StartupBench(Path game, Path moduleJar, Path jnaJar, Path out) {
        this.game = game;
        this.moduleJar = moduleJar;
        this.jnaJar = jnaJar;
        this.out = out;
        this.cache = out.resolve("cache");
    }

    public static void main(String[] args) throws IOException, InterruptedException {
        Path game = null, moduleJar = null, jnaJar = null, out = null;
        int rounds = 15;
        List<String> javas = new ArrayList<>();
        for (int i = 0; i < args.length; i++) {
            String value = i + 1 < args.length ? args[i + 1] : null;
            switch (args[i]) {
                case "--game" -> game = Path.of(value);
                case "--module-jar" -> moduleJar = Path.of(value);
                case "--jna-jar" -> jnaJar = Path.of(value);
                case "--out" -> out = Path.of(value);
                case "--rounds" -> rounds = Integer.parseInt(value);
                case "--java" -> javas.add(value);
                default -> usage("unknown argument " + args[i]);
            }
            i++;
        }
        if (game == null || moduleJar == null || jnaJar == null || out == null || rounds < 1) {
            usage("--game, --module-jar, --jna-jar and --out are needed, --rounds at least 1");
        }
        if (javas.isEmpty()) javas.add(Path.of(System.getProperty("java.home"), "bin", "java").toString());
        Files.createDirectories(out);
        StartupBench bench = new StartupBench(game.toAbsolutePath(), moduleJar.toAbsolutePath(),
                jnaJar.toAbsolutePath(), out.toAbsolutePath());
        Files.createDirectories(bench.cache, java.nio.file.attribute.PosixFilePermissions.asFileAttribute(
                java.nio.file.attribute.PosixFilePermissions.fromString("rwx------")));
        System.out.printf(Locale.ROOT, "Start-up: first use to first native call done, fresh VMs, %d rounds; load average %s%n",
                rounds, loadAverage());
        for (String java : javas) bench.run(java, rounds);
    }

    private static void usage(String problem) {
        System.err.println("StartupBench: " + problem);
        System.err.println("usage: StartupBench --game DIR --module-jar JAR --jna-jar JAR --out DIR [--rounds N] [--java PATH]...");
        System.exit(2);
    }

    /** One VM's outcome: the window in nanoseconds and what else it printed on standard output. */
    private record Sample(long nanos, List<String> lines) {}

    private void run(String java, int rounds) throws IOException, InterruptedException {
        String version = javaVersion(java);
        String tag = version.replaceAll("[^0-9A-Za-z.]", "_");
        // The untimed VMs: the quorvel one extracts into the cache and names the files the floor loads.
        Sample first = sample(java, "quorvel", null);
        List<String> floorArgs = floorArgs(first);
        sample(java, "floor", floorArgs);
        sample(java, "jna", null);

        Map<String, double[]> millis = new LinkedHashMap<>();
        for (String kind : KINDS) millis.put(kind, new double[rounds]);
        for (int r = 0; r < rounds; r++) {
            for (int k = 0; k < KINDS.length; k++) {
                String kind = KINDS[(r + k) % KINDS.length];
                millis.get(kind)[r] = sample(java, kind, "floor".equals(kind) ? floorArgs : null).nanos() / 1e6;
            }
        }
        Map<String, int[]> classes = new LinkedHashMap<>();
        for (String kind : KINDS) {
            Path log = out.resolve("classes-" + tag + "-" + kind + ".log");
            Files.deleteIfExists(log);
            sample(java, kind, "floor".equals(kind) ? floorArgs : null,
                    "-Xlog:class+load=info:file=" + log + ":none");
            classes.put(kind, windowClasses(log));
        }

        System.out.println();
        System.out.printf(Locale.ROOT, "JDK %s (%s)%n", version, java);
        // Where the module came from: the cache, not a fresh extraction each time (a refused cache's
        // private temporary directory would show here).
        System.out.printf(Locale.ROOT, "the module as the VMs mapped it: %s%n", floorArgs.get(1));
        System.out.println();
        System.out.println("| kind | median ms | IQR ms | min-max ms | / floor (of medians) | / floor (round by round, IQR) | classes | not shared |");
        System.out.println("|---|---:|---:|---:|---:|---:|---:|---:|");
        double[] floor = millis.get("floor");
        for (String kind : KINDS) {
            double[] v = millis.get(kind);
            double[] perRound = new double[rounds];
            for (int r = 0; r < rounds; r++) perRound[r] = v[r] / floor[r];
            double[] sorted = v.clone();
            Arrays.sort(sorted);
            Arrays.sort(perRound);
            double[] floorSorted = floor.clone();
            Arrays.sort(floorSorted);
            int[] c = classes.get(kind);
            System.out.printf(Locale.ROOT, "| %s | %.2f | %.2f | %.2f-%.2f | %.1f | %.1f (%.1f-%.1f) | %d | %d |%n",
                    label(kind), quantile(sorted, 0.5), quantile(sorted, 0.75) - quantile(sorted, 0.25), sorted[0],
                    sorted[rounds - 1], quantile(sorted, 0.5) / quantile(floorSorted, 0.5), quantile(perRound, 0.5),
                    quantile(perRound, 0.25), quantile(perRound, 0.75), c[0], c[1]);
        }
        double[] ours = millis.get("quorvel").clone();
        Arrays.sort(ours);
        double median = quantile(ours, 0.5);
        double[] jna = millis.get("jna").clone();
        Arrays.sort(jna);
        System.out.println();
        System.out.printf(Locale.ROOT, "quorvel-discord / JNA (of medians): %.2f%n", median / quantile(jna, 0.5));
        System.out.printf(Locale.ROOT, "goal: quorvel-discord's median <= %.0f ms: %s (%.2f ms); class-load logs in %s%n",
                GOAL_MS, median <= GOAL_MS ? "met" : "not met", median, out);
    }

    private String label(String kind) {
        return switch (kind) {
            case "floor" -> "floor: 2 x System.load";
            case "quorvel" -> "quorvel-discord";
            case "jna" -> "JNA " + jnaVersion() + " Native.load";
            default -> kind;
        };
    }

    /** The version JNA's jar names in its manifest. */
    private String jnaVersion() {
        try (java.util.jar.JarFile jar = new java.util.jar.JarFile(jnaJar.toFile())) {
            String version = jar.getManifest().getMainAttributes().getValue("Implementation-Version");
            return version == null ? "" : version.replaceAll(" .*", "");
        } catch (IOException | RuntimeException e) {
            return "";
        }
    }

    /** The two files of the quorvel sample's VM, SDK first, as the floor's arguments. */
    private static List<String> floorArgs(Sample quorvel) throws IOException {
        String sdk = null, module = null;
        for (String line : quorvel.lines()) {
            if (!line.startsWith("mapped ")) continue;
            String path = line.substring(7);
            if (path.endsWith("/libdiscord_partner_sdk.so")) sdk = path;
            if (path.endsWith("/libquorvel_discord.so")) module = path;
        }
        if (sdk == null || module == null) throw new IOException("the quorvel sample mapped no SDK or module: " + quorvel.lines());
        return List.of(sdk, module);
    }

    private Sample sample(String java, String kind, List<String> extra, String... vmOptions)
            throws IOException, InterruptedException {
        List<String> command = new ArrayList<>();
        command.add(java);
        command.add("--enable-native-access=ALL-UNNAMED");
        command.addAll(List.of(vmOptions));
        command.add("-cp");
        String probeJar = game.resolve("quorvel-startup-probe.jar").toString();
        command.add(switch (kind) {
            case "quorvel" -> probeJar + ":" + moduleJar;
            case "jna" -> probeJar + ":" + jnaJar;
            default -> probeJar;
        });
        command.add(Probe.class.getName());
        command.add(kind);
        if (extra != null) command.addAll(extra);
        ProcessBuilder builder = new ProcessBuilder(command).directory(out.toFile());
        Map<String, String> env = builder.environment();
        for (String name : List.of("LD_LIBRARY_PATH", "LD_PRELOAD", "JAVA_TOOL_OPTIONS", "_JAVA_OPTIONS",
                "JDK_JAVA_OPTIONS")) {
            env.remove(name);
        }
        env.put("XDG_CACHE_HOME", cache.toString());
        Path stdout = out.resolve("probe.out");
        Path stderr = out.resolve("probe.err");
        builder.redirectOutput(stdout.toFile()).redirectError(stderr.toFile());
        Process process = builder.start();
        if (!process.waitFor(60, TimeUnit.SECONDS)) {
            process.destroyForcibly();
            throw new IOException("the " + kind + " sample did not end within 60 s: " + command);
        }
        List<String> lines = Files.readAllLines(stdout, StandardCharsets.UTF_8);
        String errors = Files.readString(stderr, StandardCharsets.UTF_8);
        long nanos = -1;
        for (String line : lines) {
            if (line.startsWith("window-ns ")) nanos = Long.parseLong(line.substring(10).trim());
        }
        if (process.exitValue() != 0 || nanos < 0 || !errors.isBlank()) {
            throw new IOException("the " + kind + " sample failed (exit status " + process.exitValue() + "): "
                    + command + "\n" + String.join("\n", lines) + "\n" + errors);
        }
        return new Sample(nanos, lines);
    }

    /** The classes loaded in the window of a class-load log: all of them, and those not from the shared archive. */
    private static int[] windowClasses(Path log) throws IOException {
        List<String> lines = Files.readAllLines(log, StandardCharsets.UTF_8);
        int start = -1, end = -1;
        for (int i = 0; i < lines.size(); i++) {
            String line = lines.get(i);
            if (line.startsWith(WindowStart.class.getName() + " ")) start = i;
            if (line.startsWith(WindowEnd.class.getName() + " ")) end = i;
        }
        if (start < 0 || end < start) throw new IOException(log + " does not hold the window's markers");
        int all = 0, notShared = 0;
        for (String line : lines.subList(start + 1, end)) {
            all++;
            if (!line.contains("source: shared objects file")) notShared++;
        }
        return new int[] {all, notShared};
    }

    private static String javaVersion(String java) throws IOException, InterruptedException {
        Process process = new ProcessBuilder(java, "-XshowSettings:properties", "-version").redirectErrorStream(true)
                .start();
        String text = new String(process.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
        process.waitFor();
        for (String line : text.split("\n")) {
            String t = line.trim();
            if (t.startsWith("java.runtime.version = ")) return t.substring(23);
        }
        return "unknown";
    }

    static double quantile(double[] sorted, double q) {
        double pos = q * (sorted.length - 1);
        int lo = (int) Math.floor(pos);
        int hi = Math.min(sorted.length - 1, lo + 1);
        return sorted[lo] + (pos - lo) * (sorted[hi] - sorted[lo]);
    }

    static String loadAverage() {
        try {
            return Files.readString(Path.of("/proc/loadavg")).trim();
        } catch (IOException | RuntimeException e) {
            return "unknown";
        }
    }
}
