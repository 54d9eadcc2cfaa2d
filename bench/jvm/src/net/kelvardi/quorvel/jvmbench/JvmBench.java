package net.kelvardi.quorvel.jvmbench;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.HashMap;
import java.util.List;
import java.util.Locale;
import java.util.Map;
import java.util.regex.Pattern;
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
import org.openjdk.jmh.runner.options.VerboseMode;

/**
 * What the module costs a game inside a real VM, as ratios to floors that do
 * the work no implementation can avoid (docs/benchmarks.md). JMH measures the
 * cases (FrameBench, FriendsBench, ContentionBench), each in a VM of its own
 * forked with this VM's arguments. So that a change of load on the machine
 * falls on a case and its floor alike, the run is made of rounds: each round
 * runs every case once, one JMH run each, starting one case later than the
 * round before. This class then prints every case's iterations (median,
 * min-max, IQR over all rounds) and the ratios, of the medians and round by
 * round (the median and IQR of the rounds' ratios of their medians).
 *
 * <p>Own arguments: {@code --rounds N}, {@code --only REGEX} (the cases whose
 * name, such as {@code FrameBench.facadePump} or {@code ContentionBench.moduleN},
 * it finds), {@code --report-only} (print the tables without judging them).
 * The others are JMH's ({@code -f}, {@code -wi}, {@code -w}, {@code -i},
 * {@code -r}, {@code -prof}, ...), unset ones taking the defaults below.
 * Without {@code --report-only} the exit status is 1 when a guard (a target
 * the code is held to, judged round by round) is missed; the other targets
 * are goals, reported as met or not.
 */
public final class JvmBench {
    static final int ROUNDS = 5;
    static final int WARMUP_ITERATIONS = 5;
    static final TimeValue WARMUP_TIME = TimeValue.milliseconds(100);
    static final int ITERATIONS = 10;
    static final TimeValue ITERATION_TIME = TimeValue.milliseconds(100);
    /** The polls each contention operation makes. */
    static final int POLLS = 4;

    private JvmBench() {}

    /** One case's iteration values in its table unit (sorted), and the median of each round's. */
    record Measure(String label, String unit, double[] values, double[] roundMedians) {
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
        int rounds = ROUNDS;
        int at = jmhArgs.indexOf("--rounds");
        if (at >= 0 && at + 1 < jmhArgs.size()) {
            rounds = Integer.parseInt(jmhArgs.remove(at + 1));
            jmhArgs.remove(at);
            if (rounds < 1) throw new IllegalArgumentException("--rounds must be at least 1");
        }
        Pattern only = null;
        at = jmhArgs.indexOf("--only");
        if (at >= 0 && at + 1 < jmhArgs.size()) {
            only = Pattern.compile(jmhArgs.remove(at + 1));
            jmhArgs.remove(at);
        }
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
        // Each run below names its one case; JMH would add the command line's.
        if (!cmd.getIncludes().isEmpty()) {
            System.err.println("jvm_bench: choose cases with --only REGEX, not JMH's positional regex");
            System.exit(2);
        }
        List<String> benchmarks = new ArrayList<>();
        for (String[] c : CASES) {
            String benchmark = c[0].replaceFirst(":.*", "");
            boolean wanted = only == null || only.matcher(benchmark).find();
            if (wanted && !benchmarks.contains(benchmark)) benchmarks.add(benchmark);
        }

        System.out.printf(Locale.ROOT, "JVM %s %s, %d processors, heap %d MiB; %d rounds; load average at the start: %s%n",
                System.getProperty("java.vm.name"), System.getProperty("java.vm.version"),
                Runtime.getRuntime().availableProcessors(), Runtime.getRuntime().maxMemory() >> 20, rounds,
                loadAverage());
        Map<String, List<RunResult>> results = new HashMap<>();
        for (int r = 0; r < rounds; r++) {
            for (int k = 0; k < benchmarks.size(); k++) {
                String benchmark = benchmarks.get((k + r) % benchmarks.size());
                OptionsBuilder options = new OptionsBuilder();
                if (!cmd.getForkCount().hasValue()) options.forks(1);
                if (!cmd.getWarmupIterations().hasValue()) options.warmupIterations(WARMUP_ITERATIONS);
                if (!cmd.getWarmupTime().hasValue()) options.warmupTime(WARMUP_TIME);
                if (!cmd.getMeasurementIterations().hasValue()) options.measurementIterations(ITERATIONS);
                if (!cmd.getMeasurementTime().hasValue()) options.measurementTime(ITERATION_TIME);
                // A failed set-up check is a failed run, not a missing row.
                if (!cmd.shouldFailOnError().hasValue()) options.shouldFailOnError(true);
                // JMH's own report of each of the many runs is left out: one line each below.
                if (!cmd.verbosity().hasValue()) options.verbosity(VerboseMode.SILENT);
                options.parent(cmd);
                options.include("^" + Pattern.quote(PREFIX + benchmark) + "$");
                for (RunResult run : new Runner(options.build()).run()) {
                    results.computeIfAbsent(benchmark, b -> new ArrayList<>()).add(run);
                    Result<?> score = run.getPrimaryResult();
                    System.out.printf(Locale.ROOT, "round %d/%d %s: %s %s%n", r + 1, rounds, benchmark,
                            fmt(score.getScore()), score.getScoreUnit());
                }
            }
        }
        System.out.println("load average at the end: " + loadAverage());
        boolean missed = report(results, rounds);
        if (missed && !reportOnly) {
            System.out.println("jvm_bench: a guard was missed");
            System.exit(1);
        }
    }

    /** Prints both tables; true when a guard is missed. */
    static boolean report(Map<String, List<RunResult>> results, int rounds) {
        Map<String, Measure> byKey = new HashMap<>();
        int pollers = 0;
        for (String[] c : CASES) {
            String benchmark = c[0].replaceFirst(":.*", "");
            List<RunResult> runs = results.get(benchmark);
            if (runs == null || runs.size() != rounds) continue;
            if (c[0].contains(":")) {
                String method = c[0].substring(benchmark.length() + 1);
                int threads = runs.get(0).getParams().getThreadGroups()[0];
                if (benchmark.endsWith("N")) pollers = threads;
                byKey.put(c[0], measure(String.format(Locale.ROOT, c[1], threads), runs, method, threads));
            } else {
                byKey.put(c[0], measure(c[1], runs, null, 1));
            }
        }

        System.out.println();
        System.out.println("| case | unit | median | min–max | IQR |");
        System.out.println("|---|---|---:|---:|---:|");
        for (String[] c : CASES) {
            Measure m = byKey.get(c[0]);
            if (m == null) continue;
            double[] v = m.values();
            System.out.printf(Locale.ROOT, "| %s | %s | %s | %s–%s | %s–%s |%n", m.label(), m.unit(),
                    fmt(m.median()), fmt(v[0]), fmt(v[v.length - 1]), fmt(quantile(v, 0.25)),
                    fmt(quantile(v, 0.75)));
        }

        System.out.println();
        System.out.println("| ratio | of medians | round by round: median (IQR) | target | |");
        System.out.println("|---|---:|---:|---|---|");
        Ratios r = new Ratios(byKey);
        r.row("frame: module / floor", "FrameBench.frameModule", "FrameBench.frameFloor",
                new Target(1.15, false, false));
        r.row("frame: module / (floor + stand-in pump)", "FrameBench.frameModule", "FrameBench.frameFloorPump",
                Target.NONE);
        r.row("frame: module / (floor + stand-in pump + a lock per poll)", "FrameBench.frameModule",
                "FrameBench.frameFloorPumpLocks", new Target(1.3, false, false));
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
            double[] perRound = new double[x.roundMedians().length];
            for (int r = 0; r < perRound.length; r++) perRound[r] = x.roundMedians()[r] / y.roundMedians()[r];
            Arrays.sort(perRound);
            double roundByRound = quantile(perRound, 0.5);
            String verdict = "";
            if (!Double.isNaN(target.limit())) {
                boolean met = target.met(roundByRound);
                verdict = met ? "met" : "missed";
                if (!met && target.guard()) guardMissed = true;
            }
            System.out.printf(Locale.ROOT, "| %s | %s | %s (%s–%s) | %s | %s |%n", what, fmtRatio(ofMedians),
                    fmtRatio(roundByRound), fmtRatio(quantile(perRound, 0.25)), fmtRatio(quantile(perRound, 0.75)),
                    target.text(), verdict);
        }
    }

    /**
     * A case's iterations, round by round. For a group member ({@code method}
     * not null) the values are that method's operations per second over its
     * {@code threads} threads, turned into polling calls per second per thread.
     */
    static Measure measure(String label, List<RunResult> rounds, String method, int threads) {
        double scale = method == null ? 1 : (double) POLLS / threads;
        List<Double> all = new ArrayList<>();
        double[] roundMedians = new double[rounds.size()];
        String unit = null;
        for (int r = 0; r < rounds.size(); r++) {
            List<Double> round = new ArrayList<>();
            for (BenchmarkResult fork : rounds.get(r).getBenchmarkResults()) {
                for (IterationResult it : fork.getIterationResults()) {
                    Result<?> result = method == null ? it.getPrimaryResult() : it.getSecondaryResults().get(method);
                    round.add(result.getScore() * scale);
                    unit = method == null ? result.getScoreUnit() : "calls/s/thread";
                }
            }
            all.addAll(round);
            roundMedians[r] = quantile(round.stream().mapToDouble(Double::doubleValue).sorted().toArray(), 0.5);
        }
        return new Measure(label, unit, all.stream().mapToDouble(Double::doubleValue).sorted().toArray(), roundMedians);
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
