package net.kelvardi.quorvel.jvmbench;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.HashMap;
import java.util.List;
import java.util.Locale;
import java.util.Map;
import java.util.function.Function;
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
 * the work no implementation can avoid (docs/benchmarks.md), by two harnesses.
 *
 * <p>JMH gives the absolute figures: each case (FrameBench, JoinBench,
 * FriendsBench, ContentionBench) in a VM of its own forked with this VM's
 * arguments, in rounds: each round runs every case once, one JMH run each,
 * starting one case later than the round before. Its tables give every case's
 * iterations (median, min-max, IQR over all rounds) and the ratios, of the
 * medians and round by round.
 *
 * <p>The paired harness ({@link Paired}) decides the guards: in this one VM,
 * a module case and its floors alternated in batches of 200 ms or more, round
 * after round, so that a loaded shared machine weighs on both sides of a ratio
 * alike (forks started seconds apart do not: their ratios scatter several
 * times over under load). Its tables give each ratio's median and range over
 * the rounds, and the load average at the start and the end.
 *
 * <p>Own arguments: {@code --jmh} or {@code --paired} (one harness only; both
 * by default), {@code --rounds N} (JMH's rounds), {@code --pair-rounds N},
 * {@code --batch-ms N}, {@code --warmup-ms N} (the paired harness's rounds,
 * batch and per-case warm-up), {@code --only REGEX} (the cases whose name,
 * such as {@code FrameBench.facadePump} or {@code ContentionBench.moduleN},
 * it finds), {@code --markdown FILE} (the tables, also written there, for
 * docs/benchmarks.md), {@code --shape} (the tables' rows with no measurement:
 * what the doc's tables must hold), {@code --report-only} (print the
 * verdicts without an exit status from them). The others are JMH's
 * ({@code -f}, {@code -wi}, {@code -w}, {@code -i}, {@code -r}, {@code -prof},
 * ...), unset ones taking the defaults below. Without {@code --report-only}
 * the exit status is 1 when the paired harness misses a guard (a target the
 * code is held to); the other targets are goals, reported as met or not, and
 * JMH's verdicts are reported only.
 */
public final class JvmBench {
    static final int ROUNDS = 5;
    static final int WARMUP_ITERATIONS = 5;
    static final TimeValue WARMUP_TIME = TimeValue.milliseconds(100);
    static final int ITERATIONS = 10;
    static final TimeValue ITERATION_TIME = TimeValue.milliseconds(100);
    /** The polls each contention operation makes. */
    static final int POLLS = 4;
    /** The shortest batch the paired harness's verdicts are worth anything with. */
    static final int MIN_BATCH_MS = 200;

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

        static Target goal(double limit) {
            return new Target(limit, false, false);
        }

        static Target guard(double limit) {
            return new Target(limit, false, true);
        }

        boolean met(double ratio) {
            return strict ? ratio < limit : ratio <= limit;
        }

        String text() {
            if (Double.isNaN(limit)) return "";
            return (strict ? "< " : "≤ ") + fmtRatio(limit) + (guard ? " (guard)" : "");
        }
    }

    /**
     * (a − aLess) / (b − bLess), either "less" term absent (null). {@code paired}:
     * whether all its cases are in one group of the paired harness, which then
     * judges it round by round.
     */
    record Ratio(String name, String a, String aLess, String b, String bLess, Target target, boolean paired) {
        static Ratio of(String name, String a, String b, Target target, boolean paired) {
            return new Ratio(name, a, null, b, null, target, paired);
        }

        List<String> keys() {
            List<String> k = new ArrayList<>();
            for (String s : new String[] {a, aLess, b, bLess}) if (s != null) k.add(s);
            return k;
        }

        double value(Function<String, Double> v) {
            double num = v.apply(a) - (aLess == null ? 0 : v.apply(aLess));
            double den = v.apply(b) - (bLess == null ? 0 : v.apply(bLess));
            return num / den;
        }
    }

    private static final String PREFIX = JvmBench.class.getPackageName() + ".";
    private static final int POLLERS = ContentionBench.POLLERS;
    private static final int FURTHER = JoinBench.MANY - JoinBench.FEW;

    /** Benchmark (or group member) to its table label, in table order. */
    private static final String[][] CASES = {
        {"FrameBench.frameModule", "frame: module"},
        {"FrameBench.frameFloor", "frame: floor (5 empty natives + NewString)"},
        {"FrameBench.frameFloorPump", "frame: floor + stand-in Discord_RunCallbacks"},
        {"FrameBench.frameFloorPumpLocks", "frame: floor + stand-in pump + a lock per poll"},
        {"FrameBench.pollsModule", "frame polls only: module (4 calls)"},
        {"FrameBench.pollsFloor", "frame polls only: floor (4 calls)"},
        {"JoinBench.module1", "frame, " + JoinBench.FEW + " join callback pending: module"},
        {"JoinBench.module9", "frame, " + JoinBench.MANY + " join callbacks pending: module"},
        {"JoinBench.floor1", "frame, " + JoinBench.FEW + " join callback pending: floor (pump, copy, a lock per callback and poll)"},
        {"JoinBench.floor9", "frame, " + JoinBench.MANY + " join callbacks pending: floor"},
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
        {"ContentionBench.moduleN:moduleNPoll", "contention: module, " + POLLERS + " pollers + pump"},
        {"ContentionBench.floor1:floor1Poll", "contention: floor, 1 poller + pump"},
        {"ContentionBench.floorN:floorNPoll", "contention: floor, " + POLLERS + " pollers + pump"},
    };

    /** The ratios, in table order: the guards are judged by the paired harness. */
    static final Ratio[] RATIOS = {
        Ratio.of("frame: module / floor", "FrameBench.frameModule", "FrameBench.frameFloor", Target.goal(1.15), true),
        Ratio.of("frame: module / (floor + stand-in pump)", "FrameBench.frameModule", "FrameBench.frameFloorPump",
                Target.NONE, true),
        Ratio.of("frame: module / (floor + stand-in pump + a lock per poll)", "FrameBench.frameModule",
                "FrameBench.frameFloorPumpLocks", Target.guard(1.10), true),
        Ratio.of("frame polls: module / floor", "FrameBench.pollsModule", "FrameBench.pollsFloor", Target.NONE, true),
        new Ratio("frame with join callbacks pending: each further callback, module / floor", "JoinBench.module9",
                "JoinBench.module1", "JoinBench.floor9", "JoinBench.floor1", Target.guard(1.10), true),
        Ratio.of("facade: DiscordSession.pump() / the same natives", "FrameBench.facadePump",
                "FrameBench.facadeNatives", Target.guard(1.10), true),
        Ratio.of("friends 2k: module / floor", "FriendsBench.friendsModule", "FriendsBench.friendsFloor",
                Target.goal(1.4), true),
        Ratio.of("friends 2k: module / NewStringUTF variant", "FriendsBench.friendsModule",
                "FriendsBench.friendsNewStringUtf", new Target(1, true, false), true),
        Ratio.of("friends 2k: module / (floor + stand-in walk)", "FriendsBench.friendsModule",
                "FriendsBench.friendsFloorWalk", Target.guard(1.10), true),
        new Ratio("friends 2k: (module − stand-in walk) / floor", "FriendsBench.friendsModule",
                "FriendsBench.friendsWalk", "FriendsBench.friendsFloor", null, Target.guard(1.25), true),
        Ratio.of("friends 2k: stand-in walk / floor", "FriendsBench.friendsWalk", "FriendsBench.friendsFloor",
                Target.NONE, true),
        Ratio.of("scaling: 20k rel./2k friends / 2k friends (module)", "FriendsBench.mixedModule",
                "FriendsBench.friendsModule", Target.NONE, false),
        Ratio.of("scaling: 20k rel./2k friends (module / (floor + walk))", "FriendsBench.mixedModule",
                "FriendsBench.mixedFloorWalk", Target.NONE, true),
        Ratio.of("scaling: 20k friends capped / 2k friends (module)", "FriendsBench.cappedModule",
                "FriendsBench.friendsModule", Target.NONE, false),
        Ratio.of("scaling: 20k friends capped (module / (floor + walk))", "FriendsBench.cappedModule",
                "FriendsBench.cappedFloorWalk", Target.NONE, true),
        Ratio.of("contention: module " + POLLERS + " pollers / 1 poller, per thread",
                "ContentionBench.moduleN:moduleNPoll", "ContentionBench.module1:module1Poll", Target.NONE, false),
        Ratio.of("contention: floor " + POLLERS + " pollers / 1 poller, per thread",
                "ContentionBench.floorN:floorNPoll", "ContentionBench.floor1:floor1Poll", Target.NONE, false),
        Ratio.of("contention: module / floor, " + POLLERS + " pollers", "ContentionBench.moduleN:moduleNPoll",
                "ContentionBench.floorN:floorNPoll", Target.NONE, false),
    };

    /** The command line's own options (the rest is JMH's). */
    static final class Args {
        boolean reportOnly;
        boolean shape;
        boolean jmh = true;
        boolean paired = true;
        int rounds = ROUNDS;
        int pairRounds = Paired.ROUNDS;
        int batchMs = Paired.BATCH_MS;
        int warmupMs = Paired.WARMUP_MS;
        Pattern only;
        Path markdown;
        final List<String> jmhArgs;

        Args(String[] args) {
            jmhArgs = new ArrayList<>(Arrays.asList(args));
            reportOnly = jmhArgs.remove("--report-only");
            shape = jmhArgs.remove("--shape");
            boolean jmhOnly = jmhArgs.remove("--jmh");
            boolean pairedOnly = jmhArgs.remove("--paired");
            if (jmhOnly && pairedOnly) throw new IllegalArgumentException("--jmh and --paired exclude each other");
            jmh = !pairedOnly;
            paired = !jmhOnly;
            rounds = intOption("--rounds", rounds, 1);
            pairRounds = intOption("--pair-rounds", pairRounds, 1);
            batchMs = intOption("--batch-ms", batchMs, 1);
            warmupMs = intOption("--warmup-ms", warmupMs, 1);
            String regex = option("--only");
            if (regex != null) only = Pattern.compile(regex);
            String md = option("--markdown");
            if (md != null) markdown = Path.of(md);
        }

        private String option(String name) {
            int at = jmhArgs.indexOf(name);
            if (at < 0) return null;
            if (at + 1 >= jmhArgs.size()) throw new IllegalArgumentException(name + " needs a value");
            String value = jmhArgs.remove(at + 1);
            jmhArgs.remove(at);
            return value;
        }

        private int intOption(String name, int fallback, int least) {
            String v = option(name);
            if (v == null) return fallback;
            int n = Integer.parseInt(v);
            if (n < least) throw new IllegalArgumentException(name + " must be at least " + least);
            return n;
        }

        boolean wanted(String key) {
            return only == null || only.matcher(key.replaceFirst(":.*", "")).find();
        }
    }

    public static void main(String[] argv) throws RunnerException, IOException {
        Args args;
        CommandLineOptions cmd;
        try {
            args = new Args(argv);
            cmd = new CommandLineOptions(args.jmhArgs.toArray(String[]::new));
        } catch (CommandLineOptionException | IllegalArgumentException e) {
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
        Report out = new Report(args.shape);
        boolean missed = false;
        if (args.shape) {
            out.jmh(Map.of(), 0);
            out.paired(null, 0);
        } else {
            out.line(String.format(Locale.ROOT, "JVM %s %s, %d processors, heap %d MiB.",
                    System.getProperty("java.vm.name"), System.getProperty("java.vm.version"),
                    Runtime.getRuntime().availableProcessors(), Runtime.getRuntime().maxMemory() >> 20));
            if (args.jmh) out.jmh(runJmh(args, cmd, out), args.rounds);
            if (args.paired) {
                if (args.batchMs < MIN_BATCH_MS) {
                    System.out.printf(Locale.ROOT, "paired: batches of %d ms, under %d ms: a trial of the harness, "
                            + "its verdicts mean nothing%n", args.batchMs, MIN_BATCH_MS);
                }
                String start = loadAverage();
                Map<String, double[]> values =
                        Paired.run(args.pairRounds, args.batchMs, args.warmupMs, args::wanted);
                out.line("");
                out.line(String.format(Locale.ROOT,
                        "Paired: %d rounds, batches of %d ms; load average at the start: %s; at the end: %s.",
                        args.pairRounds, args.batchMs, start, loadAverage()));
                missed = out.paired(values, args.pairRounds);
            }
        }
        if (args.markdown != null) Files.writeString(args.markdown, out.markdown(), StandardCharsets.UTF_8);
        if (missed) {
            System.out.println(args.reportOnly ? "jvm_bench: a guard was missed (report only)"
                    : "jvm_bench: a guard was missed");
            if (!args.reportOnly) System.exit(1);
        }
    }

    static Map<String, Measure> runJmh(Args args, CommandLineOptions cmd, Report out) throws RunnerException {
        List<String> benchmarks = new ArrayList<>();
        for (String[] c : CASES) {
            String benchmark = c[0].replaceFirst(":.*", "");
            if (args.wanted(c[0]) && !benchmarks.contains(benchmark)) benchmarks.add(benchmark);
        }
        String start = loadAverage();
        Map<String, List<RunResult>> results = new HashMap<>();
        for (int r = 0; r < args.rounds; r++) {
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
                    System.out.printf(Locale.ROOT, "round %d/%d %s: %s %s%n", r + 1, args.rounds, benchmark,
                            fmt(score.getScore()), score.getScoreUnit());
                }
            }
        }
        out.line(String.format(Locale.ROOT, "JMH: %d rounds; load average at the start: %s; at the end: %s.",
                args.rounds, start, loadAverage()));
        Map<String, Measure> byKey = new HashMap<>();
        for (String[] c : CASES) {
            String benchmark = c[0].replaceFirst(":.*", "");
            List<RunResult> runs = results.get(benchmark);
            if (runs == null || runs.size() != args.rounds) continue;
            if (c[0].contains(":")) {
                String method = c[0].substring(benchmark.length() + 1);
                int threads = runs.get(0).getParams().getThreadGroups()[0];
                byKey.put(c[0], measure(c[1], runs, method, threads));
            } else {
                byKey.put(c[0], measure(c[1], runs, null, 1));
            }
        }
        return byKey;
    }

    static String label(String key) {
        for (String[] c : CASES) if (c[0].equals(key)) return c[1];
        throw new IllegalArgumentException(key);
    }

    /**
     * The tables, printed and kept for the markdown file. With {@code shape}
     * every measured cell (and verdict) is "-": the rows, names, units and
     * targets that the doc's tables must hold.
     */
    static final class Report {
        final boolean shape;
        private final StringBuilder md = new StringBuilder();

        Report(boolean shape) {
            this.shape = shape;
        }

        void line(String s) {
            System.out.println(s);
            md.append(s).append('\n');
        }

        String markdown() {
            return md.toString();
        }

        private String cell(String measured) {
            return shape ? "-" : measured;
        }

        private String verdict(Target t, double value, boolean guards) {
            if (Double.isNaN(t.limit())) return "";
            if (shape) return "-";
            if (Double.isNaN(value)) return "?";
            boolean met = t.met(value);
            return met ? "met" : (t.guard() && guards ? "**missed**" : "missed");
        }

        /** JMH's tables. */
        void jmh(Map<String, Measure> byKey, int rounds) {
            line("");
            line("| JMH case | unit | median | min–max | IQR |");
            line("|---|---|---:|---:|---:|");
            for (String[] c : CASES) {
                Measure m = byKey.get(c[0]);
                if (m == null && !shape) continue;
                String unit = c[0].startsWith("ContentionBench.") ? "calls/s/thread" : "ns/op";
                if (m == null) {
                    line(String.format(Locale.ROOT, "| %s | %s | - | - | - |", c[1], unit));
                    continue;
                }
                double[] v = m.values();
                line(String.format(Locale.ROOT, "| %s | %s | %s | %s–%s | %s–%s |", m.label(), m.unit(),
                        fmt(m.median()), fmt(v[0]), fmt(v[v.length - 1]), fmt(quantile(v, 0.25)),
                        fmt(quantile(v, 0.75))));
            }
            line("");
            line("| JMH ratio | of medians | round by round: median (IQR) | target | |");
            line("|---|---:|---:|---|---|");
            for (Ratio r : RATIOS) {
                if (!shape && !r.keys().stream().allMatch(byKey::containsKey)) continue;
                double ofMedians = shape ? Double.NaN : r.value(k -> byKey.get(k).median());
                double[] perRound = new double[rounds];
                for (int i = 0; i < rounds; i++) {
                    final int round = i;
                    perRound[i] = r.value(k -> byKey.get(k).roundMedians()[round]);
                }
                Arrays.sort(perRound);
                double byRound = shape ? Double.NaN : quantile(perRound, 0.5);
                line(String.format(Locale.ROOT, "| %s | %s | %s | %s | %s |", r.name(), cell(fmtRatio(ofMedians)),
                        cell(fmtRatio(byRound) + " (" + fmtRatio(quantile(perRound, 0.25)) + "–"
                                + fmtRatio(quantile(perRound, 0.75)) + ")"),
                        r.target().text(), verdict(r.target(), byRound, false)));
            }
            if (!shape) derived(k -> byKey.containsKey(k) ? byKey.get(k).median() : Double.NaN, "JMH, medians");
        }

        /** The paired harness's tables; true when a guard is missed. */
        boolean paired(Map<String, double[]> values, int rounds) {
            boolean missed = false;
            List<String> byRound = new ArrayList<>();
            line("");
            line("| paired case | unit | median over rounds | min–max over rounds |");
            line("|---|---|---:|---:|");
            for (String key : Paired.KEYS) {
                double[] v = values == null ? null : values.get(key);
                if (v == null && !shape) continue;
                if (v == null) {
                    line(String.format(Locale.ROOT, "| %s | ns/op | - | - |", label(key)));
                    continue;
                }
                double[] sorted = v.clone();
                Arrays.sort(sorted);
                line(String.format(Locale.ROOT, "| %s | ns/op | %s | %s–%s |", label(key), fmt(quantile(sorted, 0.5)),
                        fmt(sorted[0]), fmt(sorted[sorted.length - 1])));
            }
            line("");
            line("| paired ratio | median over rounds | min–max over rounds | target | |");
            line("|---|---:|---:|---|---|");
            for (Ratio r : RATIOS) {
                if (!r.paired()) continue;
                if (!shape && !r.keys().stream().allMatch(values::containsKey)) continue;
                double median = Double.NaN;
                String range = "-";
                if (!shape) {
                    double[] perRound = new double[rounds];
                    StringBuilder each = new StringBuilder();
                    for (int i = 0; i < rounds; i++) {
                        final int round = i;
                        perRound[i] = r.value(k -> values.get(k)[round]);
                        each.append(' ').append(fmtRatio(perRound[i]));
                    }
                    // Round by round on the console only: the table keeps the median and range.
                    byRound.add(r.name() + ", round by round:" + each);
                    Arrays.sort(perRound);
                    median = quantile(perRound, 0.5);
                    range = fmtRatio(perRound[0]) + "–" + fmtRatio(perRound[rounds - 1]);
                    if (r.target().guard() && !r.target().met(median)) missed = true;
                }
                line(String.format(Locale.ROOT, "| %s | %s | %s | %s | %s |", r.name(), cell(fmtRatio(median)),
                        cell(range), r.target().text(), verdict(r.target(), median, true)));
            }
            for (String each : byRound) System.out.println(each);
            if (!shape) {
                derived(k -> {
                    double[] v = values.get(k);
                    if (v == null) return Double.NaN;
                    double[] s = v.clone();
                    Arrays.sort(s);
                    return quantile(s, 0.5);
                }, "paired, medians over rounds");
            }
            return missed;
        }

        /** The two differences the ratios above are made of, in ns. */
        private void derived(Function<String, Double> median, String source) {
            double m9 = median.apply("JoinBench.module9");
            double m1 = median.apply("JoinBench.module1");
            double f9 = median.apply("JoinBench.floor9");
            double f1 = median.apply("JoinBench.floor1");
            line("");
            if (Double.isFinite(m9 - m1 + f9 - f1)) {
                line(String.format(Locale.ROOT, "Each further join callback (%s): module %s ns, floor %s ns.", source,
                        fmt((m9 - m1) / FURTHER), fmt((f9 - f1) / FURTHER)));
            }
            double friends = median.apply("FriendsBench.friendsModule");
            double walk = median.apply("FriendsBench.friendsWalk");
            double floor = median.apply("FriendsBench.friendsFloor");
            if (Double.isFinite(friends - walk + floor)) {
                line(String.format(Locale.ROOT, "Friends 2k, module less the stand-in walk (%s): %s ns/op, the floor %s ns/op.",
                        source, fmt(friends - walk), fmt(floor)));
            }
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
        if (sorted.length == 0) return Double.NaN;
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
        if (!Double.isFinite(v)) return "-";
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
