package net.kelvardi.quorvel.jvmbench;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collection;
import java.util.HashMap;
import java.util.List;
import java.util.Locale;
import java.util.Map;
import org.openjdk.jmh.results.BenchmarkResult;
import org.openjdk.jmh.results.IterationResult;
import org.openjdk.jmh.results.Result;
import org.openjdk.jmh.results.RunResult;
import org.openjdk.jmh.runner.Runner;
import org.openjdk.jmh.runner.RunnerException;
import org.openjdk.jmh.runner.options.CommandLineOptionException;
import org.openjdk.jmh.runner.options.CommandLineOptions;
import org.openjdk.jmh.runner.options.OptionsBuilder;
import org.openjdk.jmh.runner.options.TimeValue;

/**
 * What the module costs a game inside a real VM, as ratios to floors that do
 * the work no implementation can avoid (docs/benchmarks.md). JMH runs the
 * cases (FrameBench, FriendsBench, ContentionBench), each in forked VMs that
 * take this VM's arguments; this class then prints every case's iterations
 * (median, min-max, IQR over all forks) and the ratios, each of the medians
 * and of JMH's scores (with the bounds from their 99.9% intervals).
 *
 * <p>Arguments are JMH's own (a benchmark regex, {@code -f}, {@code -wi},
 * {@code -w}, {@code -i}, {@code -r}, {@code -prof}, ...); unset ones take the
 * defaults below. {@code --report-only} prints the tables without judging
 * them. Otherwise the exit status is 1 when a guard (a target the code is
 * held to, judged on the ratio of medians) is missed; the other targets are
 * goals, reported as met or not.
 */
public final class JvmBench {
    static final int FORKS = 3;
    static final int WARMUP_ITERATIONS = 5;
    static final TimeValue WARMUP_TIME = TimeValue.milliseconds(200);
    static final int ITERATIONS = 10;
    static final TimeValue ITERATION_TIME = TimeValue.milliseconds(200);
    /** The polls each contention operation makes. */
    static final int POLLS = 4;

    private JvmBench() {}

    /** One case's iteration values in its table unit, and JMH's score and interval in the same. */
    record Measure(String label, String unit, double[] values, double score, double low, double high) {
        double median() {
            return quantile(values, 0.5);
        }
    }

    /** What a ratio is held to: at most (or below) a limit; a guard sets the exit status. */
    record Target(double limit, boolean strict, boolean guard) {
        static final Target NONE = new Target(Double.NaN, false, false);

        boolean met(double ratio) {
            return strict ? ratio < limit : ratio <= limit;
        }

        String text() {
            if (Double.isNaN(limit)) return "";
            return (strict ? "< " : "≤ ") + fmtRatio(limit) + (guard ? " (guard)" : "");
        }
    }

    private static final String PREFIX = JvmBench.class.getPackageName() + ".";

    /** Benchmark (or group member) to its table label, in table order. */
    private static final String[][] CASES = {
        {"FrameBench.frameModule", "frame: module"},
        {"FrameBench.frameFloor", "frame: floor (5 empty natives + NewString)"},
        {"FrameBench.frameFloorPump", "frame: floor + stand-in Discord_RunCallbacks"},
        {"FrameBench.frameFloorPumpLocks", "frame: floor + stand-in pump + a lock per poll"},
        {"FrameBench.pollsModule", "frame polls only: module (4 calls)"},
        {"FrameBench.pollsFloor", "frame polls only: floor (4 calls)"},
        {"FrameBench.facadePump", "facade: DiscordSession.pump()"},
        {"FrameBench.facadeNatives", "facade: the same natives called directly (6 calls)"},
        {"FriendsBench.friendsModule", "friends 2k: module"},
        {"FriendsBench.friendsFloor", "friends 2k: floor (NewString from UTF-16)"},
        {"FriendsBench.friendsNewStringUtf", "friends 2k: NewStringUTF variant"},
        {"FriendsBench.friendsWalk", "friends 2k: stand-in walk alone"},
        {"FriendsBench.friendsFloorWalk", "friends 2k: floor + stand-in walk"},
        {"FriendsBench.mixedModule", "scaling 20k rel./2k friends: module"},
        {"FriendsBench.mixedFloorWalk", "scaling 20k rel./2k friends: floor + stand-in walk"},
        {"FriendsBench.cappedModule", "scaling 20k friends (cap 2k): module"},
        {"FriendsBench.cappedFloorWalk", "scaling 20k friends (cap 2k): floor + stand-in walk"},
        {"ContentionBench.module1:module1Poll", "contention: module, 1 poller + pump"},
        {"ContentionBench.moduleN:moduleNPoll", "contention: module, %d pollers + pump"},
        {"ContentionBench.floor1:floor1Poll", "contention: floor, 1 poller + pump"},
        {"ContentionBench.floorN:floorNPoll", "contention: floor, %d pollers + pump"},
    };

    public static void main(String[] args) throws RunnerException {
        List<String> jmhArgs = new ArrayList<>(Arrays.asList(args));
        boolean reportOnly = jmhArgs.remove("--report-only");
        CommandLineOptions cmd;
        try {
            cmd = new CommandLineOptions(jmhArgs.toArray(String[]::new));
        } catch (CommandLineOptionException e) {
            System.err.println("jvm_bench: " + e.getMessage());
            System.exit(2);
            return;
        }
        if (cmd.shouldHelp() || cmd.shouldList() || cmd.shouldListProfilers() || cmd.shouldListResultFormats()) {
            try {
                if (cmd.shouldHelp()) cmd.showHelp();
                new Runner(cmd).list();
            } catch (IOException e) {
                throw new RunnerException(e);
            }
            return;
        }
        OptionsBuilder options = new OptionsBuilder();
        if (!cmd.getForkCount().hasValue()) options.forks(FORKS);
        if (!cmd.getWarmupIterations().hasValue()) options.warmupIterations(WARMUP_ITERATIONS);
        if (!cmd.getWarmupTime().hasValue()) options.warmupTime(WARMUP_TIME);
        if (!cmd.getMeasurementIterations().hasValue()) options.measurementIterations(ITERATIONS);
        if (!cmd.getMeasurementTime().hasValue()) options.measurementTime(ITERATION_TIME);
        // A failed set-up check is a failed run, not a missing row.
        if (!cmd.shouldFailOnError().hasValue()) options.shouldFailOnError(true);
        options.parent(cmd);

        System.out.printf(Locale.ROOT, "JVM %s %s, %d processors, heap %d MiB; load average at the start: %s%n",
                System.getProperty("java.vm.name"), System.getProperty("java.vm.version"),
                Runtime.getRuntime().availableProcessors(), Runtime.getRuntime().maxMemory() >> 20, loadAverage());
        Collection<RunResult> results = new Runner(options.build()).run();
        System.out.println("load average at the end: " + loadAverage());
        boolean missed = report(results);
        if (missed && !reportOnly) {
            System.out.println("jvm_bench: a guard was missed");
            System.exit(1);
        }
    }

    /** Prints both tables; true when a guard is missed. */
    static boolean report(Collection<RunResult> results) {
        Map<String, Measure> byKey = new HashMap<>();
        int pollers = 0;
        for (RunResult run : results) {
            String name = run.getParams().getBenchmark();
            if (!name.startsWith(PREFIX)) continue;
            String key = name.substring(PREFIX.length());
            for (String[] c : CASES) {
                if (c[0].equals(key)) {
                    byKey.put(key, measure(c[1], run, null, 1));
                } else if (c[0].startsWith(key + ":")) {
                    String method = c[0].substring(key.length() + 1);
                    int threads = run.getParams().getThreadGroups()[0];
                    if (key.endsWith("N")) pollers = threads;
                    byKey.put(c[0], measure(String.format(Locale.ROOT, c[1], threads), run, method, threads));
                }
            }
        }

        System.out.println();
        System.out.println("| case | unit | median | min–max | IQR | JMH score ± 99.9% |");
        System.out.println("|---|---|---:|---:|---:|---:|");
        for (String[] c : CASES) {
            Measure m = byKey.get(c[0]);
            if (m == null) continue;
            double[] v = m.values();
            System.out.printf(Locale.ROOT, "| %s | %s | %s | %s–%s | %s–%s | %s |%n", m.label(), m.unit(),
                    fmt(m.median()), fmt(v[0]), fmt(v[v.length - 1]), fmt(quantile(v, 0.25)),
                    fmt(quantile(v, 0.75)), Double.isFinite(m.high() - m.low())
                            ? fmt(m.score()) + " ± " + fmt((m.high() - m.low()) / 2) : fmt(m.score()));
        }

        System.out.println();
        System.out.println("| ratio | of medians | of scores (bounds) | target | |");
        System.out.println("|---|---:|---:|---|---|");
        Ratios r = new Ratios(byKey);
        r.row("frame: module / floor", "FrameBench.frameModule", "FrameBench.frameFloor",
                new Target(1.15, false, false));
        r.row("frame: module / (floor + stand-in pump)", "FrameBench.frameModule", "FrameBench.frameFloorPump",
                Target.NONE);
        r.row("frame: module / (floor + stand-in pump + a lock per poll)", "FrameBench.frameModule",
                "FrameBench.frameFloorPumpLocks", Target.NONE);
        r.row("frame polls: module / floor", "FrameBench.pollsModule", "FrameBench.pollsFloor", Target.NONE);
        r.row("facade: DiscordSession.pump() / the same natives", "FrameBench.facadePump",
                "FrameBench.facadeNatives", new Target(1.1, false, true));
        r.row("friends 2k: module / floor", "FriendsBench.friendsModule", "FriendsBench.friendsFloor",
                new Target(1.4, false, false));
        r.row("friends 2k: module / NewStringUTF variant", "FriendsBench.friendsModule",
                "FriendsBench.friendsNewStringUtf", new Target(1, true, false));
        r.row("friends 2k: module / (floor + stand-in walk)", "FriendsBench.friendsModule",
                "FriendsBench.friendsFloorWalk", new Target(1.2, false, true));
        r.row("friends 2k: stand-in walk / floor", "FriendsBench.friendsWalk", "FriendsBench.friendsFloor",
                Target.NONE);
        r.row("scaling: 20k rel./2k friends / 2k friends (module)", "FriendsBench.mixedModule",
                "FriendsBench.friendsModule", Target.NONE);
        r.row("scaling: 20k rel./2k friends (module / (floor + walk))", "FriendsBench.mixedModule",
                "FriendsBench.mixedFloorWalk", Target.NONE);
        r.row("scaling: 20k friends capped / 2k friends (module)", "FriendsBench.cappedModule",
                "FriendsBench.friendsModule", Target.NONE);
        r.row("scaling: 20k friends capped (module / (floor + walk))", "FriendsBench.cappedModule",
                "FriendsBench.cappedFloorWalk", Target.NONE);
        r.row("contention: module " + pollers + " pollers / 1 poller, per thread",
                "ContentionBench.moduleN:moduleNPoll", "ContentionBench.module1:module1Poll", Target.NONE);
        r.row("contention: floor " + pollers + " pollers / 1 poller, per thread",
                "ContentionBench.floorN:floorNPoll", "ContentionBench.floor1:floor1Poll", Target.NONE);
        r.row("contention: module / floor, " + pollers + " pollers", "ContentionBench.moduleN:moduleNPoll",
                "ContentionBench.floorN:floorNPoll", Target.NONE);

        Measure friends = byKey.get("FriendsBench.friendsModule");
        Measure walk = byKey.get("FriendsBench.friendsWalk");
        Measure floor = byKey.get("FriendsBench.friendsFloor");
        if (friends != null && walk != null && floor != null) {
            // nativeGetFriends' own cost: its time less the stand-in's walk, over the VM's floor.
            double own = friends.median() - walk.median();
            System.out.println();
            System.out.printf(Locale.ROOT, "friends 2k, module less the stand-in walk: %s ns/op, %.3f× the floor%n",
                    fmt(own), own / floor.median());
        }
        return r.guardMissed;
    }

    /** The ratio rows; a row whose cases were not run is left out. */
    static final class Ratios {
        final Map<String, Measure> byKey;
        boolean guardMissed;

        Ratios(Map<String, Measure> byKey) {
            this.byKey = byKey;
        }

        void row(String what, String a, String b, Target target) {
            Measure x = byKey.get(a);
            Measure y = byKey.get(b);
            if (x == null || y == null) return;
            double ofMedians = x.median() / y.median();
            double ofScores = x.score() / y.score();
            double low = x.low() / y.high();
            double high = x.high() / y.low();
            String bounds = Double.isFinite(low) && Double.isFinite(high) && low > 0
                    ? " (" + fmtRatio(low) + "–" + fmtRatio(high) + ")" : "";
            String verdict = "";
            if (!Double.isNaN(target.limit())) {
                boolean met = target.met(ofMedians);
                verdict = met ? "met" : "missed";
                if (!met && target.guard()) guardMissed = true;
            }
            System.out.printf(Locale.ROOT, "| %s | %s | %s%s | %s | %s |%n", what, fmtRatio(ofMedians),
                    fmtRatio(ofScores), bounds, target.text(), verdict);
        }
    }

    /**
     * A case's iterations over all forks. For a group member ({@code method}
     * not null) the values are that method's operations per second over its
     * {@code threads} threads, turned into polling calls per second per thread.
     */
    static Measure measure(String label, RunResult run, String method, int threads) {
        List<Double> values = new ArrayList<>();
        for (BenchmarkResult fork : run.getBenchmarkResults()) {
            for (IterationResult it : fork.getIterationResults()) {
                Result<?> r = method == null ? it.getPrimaryResult() : it.getSecondaryResults().get(method);
                values.add(r.getScore());
            }
        }
        Result<?> total = method == null ? run.getPrimaryResult() : run.getSecondaryResults().get(method);
        double scale = method == null ? 1 : (double) POLLS / threads;
        double[] v = values.stream().mapToDouble(d -> d * scale).sorted().toArray();
        double[] ci = total.getScoreConfidence();
        String unit = method == null ? total.getScoreUnit() : "calls/s/thread";
        return new Measure(label, unit, v, total.getScore() * scale, ci[0] * scale, ci[1] * scale);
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

    static String fmtRatio(double v) {
        return String.format(Locale.ROOT, "%.3f", v);
    }

    static String fmt(double v) {
        if (!Double.isFinite(v)) return "-";
        if (v >= 1e6) return String.format(Locale.ROOT, "%.3gM", v / 1e6);
        if (v >= 1e4) return String.format(Locale.ROOT, "%.0f", v);
        if (v >= 100) return String.format(Locale.ROOT, "%.1f", v);
        return String.format(Locale.ROOT, "%.2f", v);
    }
}
