package net.kelvardi.quorvel.jvmbench;

import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Locale;
import java.util.Random;
import java.util.concurrent.CountDownLatch;
import java.util.function.Supplier;
import net.kelvardi.Quorvel.discord.SocialSdkBackend;
import net.kelvardi.offlinediscord.OfflineDiscord;

/**
 * What the module costs a game inside a real VM, as ratios to floors that do
 * the work no implementation can avoid (see docs/benchmarks.md).
 *
 * <p>Method: every case runs a calibrated batch per round; warm-up rounds are
 * discarded, then the measured rounds visit every case in turn (round-robin,
 * starting one case later each round), so that slow drifts of the machine
 * fall on all cases alike. Each case reports the median of its rounds with
 * the min-max and the interquartile range; a ratio is taken both of the
 * medians and round by round (neighbouring samples share the machine's
 * state). Every result is folded into a sink that is printed, so the JIT
 * cannot drop the calls.
 *
 * <p>Options: {@code --rounds N} (at least 15), {@code --warmup N},
 * {@code --batch-ms N} (time per batch), {@code --contention-ms N} (time per
 * contention round), {@code --threads N} (contending threads).
 */
public final class JvmBench {
    static final long APPLICATION_ID = 1_234_567_890_123L;
    static final int FRIENDS = 2000;
    static final int RELATIONSHIPS = 20_000;
    static final String CONNECTED = "Connected to Discord";

    static long sink;

    private JvmBench() {}

    // ---- options

    static int rounds = 21;
    static int warmup = 8;
    static double batchMs = 25;
    static int contentionMs = 150;
    static int threads = 8;
    static boolean raw; // print every round's sample too
    static String only; // run only the cases whose name contains this (for profiling)

    static void parse(String[] args) {
        for (int i = 0; i < args.length; i++) {
            String value = i + 1 < args.length ? args[i + 1] : null;
            switch (args[i]) {
                case "--rounds" -> rounds = Integer.parseInt(value);
                case "--warmup" -> warmup = Integer.parseInt(value);
                case "--batch-ms" -> batchMs = Double.parseDouble(value);
                case "--contention-ms" -> contentionMs = Integer.parseInt(value);
                case "--threads" -> threads = Integer.parseInt(value);
                case "--only" -> only = value;
                case "--raw" -> {
                    raw = true;
                    i--;
                }
                default -> throw new IllegalArgumentException("unknown option " + args[i]);
            }
            i++;
        }
        if (rounds < 15) throw new IllegalArgumentException("--rounds must be at least 15");
    }

    // ---- the friends data

    /** One relationship as the stand-in holds it. */
    record Relationship(int type, long id, String name, String avatar, int status) {
        String entry() {
            return id + "\t" + name + "\t" + status + "\t" + avatar;
        }
    }

    static final String[] ASCII_FIRST = {"Night", "Pixel", "Raven", "Shadow", "Lucky", "Frost", "Turbo", "Echo",
        "Nova", "Blaze", "Ghost", "Cosmic", "Iron", "Silent", "Mango", "Zero"};
    static final String[] ASCII_LAST = {"owl", "fox", "wolf", "_gamer", "Knight", "runner", "byte", "storm", "", "x"};
    static final String[] ACCENTED = {"José", "Zoë", "Björn", "Łukasz", "François", "Søren", "Renée", "Dvořák",
        "Añez", "Mîrela", "Günther", "Ólafur"};
    static final String[] CJK = {"山田太郎", "李小龙", "さくら", "김민준", "王芳", "たなか", "陈静", "鈴木一郎"};
    static final String[] EMOJI = {"🎮", "🌸", "🔥", "🐉", "⭐", "🍀", "👾", "🚀"};
    static final String HEX = "0123456789abcdef";

    /**
     * Deterministic friends: about 70% pure-ASCII names, the rest with
     * accents, CJK or emoji (four-byte UTF-8); avatars of the usual shapes.
     */
    static Relationship person(Random rng, int type, int serial) {
        long id = 150_000_000_000_000_000L + serial * 1_234_567_891L + rng.nextInt(1_000_000);
        int kind = rng.nextInt(100);
        String name;
        if (kind < 70) {
            name = ASCII_FIRST[rng.nextInt(ASCII_FIRST.length)] + ASCII_LAST[rng.nextInt(ASCII_LAST.length)]
                    + (rng.nextBoolean() ? Integer.toString(rng.nextInt(10_000)) : "");
        } else if (kind < 82) {
            name = ACCENTED[rng.nextInt(ACCENTED.length)] + " " + ASCII_FIRST[rng.nextInt(ASCII_FIRST.length)];
        } else if (kind < 92) {
            name = CJK[rng.nextInt(CJK.length)] + (rng.nextBoolean() ? CJK[rng.nextInt(CJK.length)] : "");
        } else {
            String e = EMOJI[rng.nextInt(EMOJI.length)];
            name = rng.nextBoolean() ? e + " " + ASCII_FIRST[rng.nextInt(ASCII_FIRST.length)]
                    : ASCII_FIRST[rng.nextInt(ASCII_FIRST.length)] + e + e;
        }
        String avatar;
        if (rng.nextInt(100) < 80) {
            StringBuilder hash = new StringBuilder();
            for (int i = 0; i < 32; i++) hash.append(HEX.charAt(rng.nextInt(16)));
            boolean animated = rng.nextInt(10) == 0;
            avatar = "https://cdn.example.com/avatars/" + id + "/" + (animated ? "a_" : "") + hash
                    + (animated ? ".gif" : ".png");
        } else {
            avatar = "https://cdn.example.com/embed/avatars/" + rng.nextInt(6) + ".png";
        }
        return new Relationship(type, id, name, avatar, rng.nextInt(7));
    }

    static final List<Relationship> FRIEND_LIST = new ArrayList<>();
    static final List<Relationship> OTHERS = new ArrayList<>();      // non-friends for the mixed world
    static final List<Relationship> MORE_FRIENDS = new ArrayList<>(); // friends past the cap
    static String[] expected;
    static byte[][] expectedUtf8;

    static void generate() {
        Random rng = new Random(20_240_611L);
        for (int i = 0; i < FRIENDS; i++) FRIEND_LIST.add(person(rng, 1, i));
        for (int i = 0; i < RELATIONSHIPS - FRIENDS; i++) OTHERS.add(person(rng, 2 + i % 4, FRIENDS + i));
        for (int i = 0; i < RELATIONSHIPS - FRIENDS; i++) MORE_FRIENDS.add(person(rng, 1, RELATIONSHIPS + i));
        expected = new String[FRIENDS];
        expectedUtf8 = new byte[FRIENDS][];
        for (int i = 0; i < FRIENDS; i++) {
            expected[i] = FRIEND_LIST.get(i).entry();
            expectedUtf8[i] = expected[i].getBytes(StandardCharsets.UTF_8);
        }
    }

    /** The stand-in's relationship list: one at a time, rebuilt when a case needs another. */
    enum World { FRIENDS_2K, MIXED_20K, FRIENDS_20K }

    static World world;

    static void ensureWorld(World wanted) {
        if (world == wanted) return;
        OfflineDiscord.clearRelationships();
        switch (wanted) {
            case FRIENDS_2K -> FRIEND_LIST.forEach(JvmBench::add);
            case MIXED_20K -> {
                // A friend every tenth place: the walk reaches the cap only at the end.
                for (int i = 0; i < RELATIONSHIPS; i++) {
                    add(i % 10 == 9 ? FRIEND_LIST.get(i / 10) : OTHERS.get(i - i / 10));
                }
            }
            case FRIENDS_20K -> {
                FRIEND_LIST.forEach(JvmBench::add);
                MORE_FRIENDS.forEach(JvmBench::add);
            }
        }
        world = wanted;
        // The stand-in copies its list on the first walk after a change: done
        // here, not in a measured batch.
        sink += Floor.sdkWalk();
        OfflineDiscord.clearCalls();
    }

    static void add(Relationship r) {
        OfflineDiscord.addRelationship(r.type(), r.id(), true, r.name(), r.avatar(), r.status());
    }

    // ---- cases

    /** Runs n operations and returns a value for the sink. */
    interface Batch {
        long run(int n);
    }

    static int fold(String s) {
        return s == null ? 1 : s.length();
    }

    static long fold(String[] a) {
        return a.length + a[a.length - 1].length() + a[0].length();
    }

    abstract static class Case {
        final String name;
        final String unit;
        final List<Double> samples = new ArrayList<>();

        Case(String name, String unit) {
            this.name = name;
            this.unit = unit;
        }

        abstract void calibrate();

        /** One round's sample. */
        abstract double sample();
    }

    /** Time per operation of a batch, with an untimed set-up and clean-up. */
    static final class TimedCase extends Case {
        final World needs;
        final Batch batch;
        int n = 1;

        TimedCase(String name, World needs, Batch batch) {
            super(name, "ns/op");
            this.needs = needs;
            this.batch = batch;
        }

        double time(int count) {
            if (needs != null) ensureWorld(needs);
            long t0 = System.nanoTime();
            sink += batch.run(count);
            long t1 = System.nanoTime();
            // The stand-in records each SDK call; clearing keeps its record
            // (and its memory) from growing across batches.
            OfflineDiscord.clearCalls();
            return (double) (t1 - t0) / count;
        }

        @Override
        void calibrate() {
            int count = 1;
            while (true) {
                double perOp = time(count);
                if (perOp * count >= batchMs * 1e6 / 4 || count >= 1 << 26) {
                    n = Math.max(1, (int) Math.min(1 << 28, batchMs * 1e6 / perOp));
                    return;
                }
                count *= 4;
            }
        }

        @Override
        double sample() {
            return time(n);
        }
    }

    /**
     * Calls per second per polling thread: {@code pollers} threads run the
     * polling frame calls while one more thread pumps without pause.
     */
    static final class ContentionCase extends Case {
        final int pollers;
        final Supplier<Batch> pollerWork;
        final Batch pumpWork;
        final int callsPerOp;
        // Read by every thread once per 64 operations: a plain volatile read,
        // so the stop signal adds no contention of its own.
        volatile boolean stop;

        ContentionCase(String name, int pollers, int callsPerOp, Supplier<Batch> pollerWork, Batch pumpWork) {
            super(name, "calls/s/thread");
            this.pollers = pollers;
            this.callsPerOp = callsPerOp;
            this.pollerWork = pollerWork;
            this.pumpWork = pumpWork;
        }

        @Override
        void calibrate() {}

        @Override
        double sample() {
            CountDownLatch ready = new CountDownLatch(pollers + 1);
            CountDownLatch go = new CountDownLatch(1);
            stop = false;
            double[] rates = new double[pollers];
            long[] sinks = new long[pollers + 1];
            List<Thread> all = new ArrayList<>();
            for (int t = 0; t <= pollers; t++) {
                final int id = t;
                final Batch work = t == pollers ? pumpWork : pollerWork.get();
                Thread thread = new Thread(() -> {
                    long local = 0;
                    long ops = 0;
                    ready.countDown();
                    try {
                        go.await();
                    } catch (InterruptedException e) {
                        return;
                    }
                    long t0 = System.nanoTime();
                    while (true) {
                        local += work.run(64);
                        ops += 64;
                        if (stop) break;
                    }
                    long t1 = System.nanoTime();
                    sinks[id] = local;
                    if (id < pollers) rates[id] = ops * callsPerOp * 1e9 / (t1 - t0);
                }, "bench-" + name + "-" + t);
                all.add(thread);
                thread.start();
            }
            try {
                ready.await();
                go.countDown();
                Thread.sleep(contentionMs);
                stop = true;
                for (Thread thread : all) thread.join();
            } catch (InterruptedException e) {
                throw new IllegalStateException(e);
            }
            for (long s : sinks) sink += s;
            OfflineDiscord.clearCalls();
            return Stats.of(rates).median;
        }
    }

    // ---- statistics

    record Stats(double median, double min, double max, double q1, double q3) {
        static Stats of(double[] values) {
            double[] v = values.clone();
            Arrays.sort(v);
            return new Stats(quantile(v, 0.5), v[0], v[v.length - 1], quantile(v, 0.25), quantile(v, 0.75));
        }

        static Stats of(List<Double> values) {
            return of(values.stream().mapToDouble(Double::doubleValue).toArray());
        }

        static double quantile(double[] sorted, double q) {
            double pos = q * (sorted.length - 1);
            int lo = (int) Math.floor(pos);
            int hi = Math.min(sorted.length - 1, lo + 1);
            return sorted[lo] + (pos - lo) * (sorted[hi] - sorted[lo]);
        }
    }

    // ---- set-up checks

    static void check(boolean ok, String what) {
        if (!ok) throw new IllegalStateException("benchmark set-up check failed: " + what);
    }

    static void connect() {
        OfflineDiscord.reset();
        // The floor's client first, so that the newest client is the module's.
        Floor.openSdkClient();
        check(SocialSdkBackend.nativeInit(APPLICATION_ID, null, null), "nativeInit");
        long client = OfflineDiscord.lastClient();
        OfflineDiscord.setStatus(client, 3, true);
        SocialSdkBackend.nativeRunCallbacks();
        check(OfflineDiscord.clientStatus(client) == 3, "client in status 3");
        String status = SocialSdkBackend.nativeSocialStatus();
        check(CONNECTED.equals(status), "status line is \"" + CONNECTED + "\", got \"" + status + "\"");
        Floor.setStatusText(status);
        check(status.equals(Floor.status()), "floor status text");
        check(SocialSdkBackend.nativePollJoinSecret() == null && SocialSdkBackend.nativePollInviteResult() == null
                && SocialSdkBackend.nativeTakeRefreshToken() == null, "nothing waits to be polled");
        Floor.setEntries(expected, expectedUtf8);
    }

    static void checkFriends() {
        for (World w : World.values()) {
            ensureWorld(w);
            String[] got = SocialSdkBackend.nativeGetFriends();
            check(Arrays.equals(got, expected), "module's friends list in " + w);
            check(Arrays.equals(Floor.friendsWithSdk(), expected), "floor's friends list in " + w);
            OfflineDiscord.clearCalls();
        }
        check(Arrays.equals(Floor.friendsUtf16(), expected), "floor friends list");
        check(Floor.friendsUtf8().length == FRIENDS, "NewStringUTF list length");
    }

    // ---- the run

    public static void main(String[] args) {
        parse(args);
        generate();
        connect();
        checkFriends();

        List<Case> cases = new ArrayList<>();
        TimedCase frame = new TimedCase("frame: module", null, n -> {
            long a = 0;
            for (int i = 0; i < n; i++) {
                SocialSdkBackend.nativeRunCallbacks();
                a += fold(SocialSdkBackend.nativeSocialStatus());
                a += fold(SocialSdkBackend.nativePollJoinSecret());
                a += fold(SocialSdkBackend.nativePollInviteResult());
                a += fold(SocialSdkBackend.nativeTakeRefreshToken());
            }
            return a;
        });
        TimedCase frameFloor = new TimedCase("frame: floor (5 empty natives + NewString)", null, n -> {
            long a = 0;
            for (int i = 0; i < n; i++) {
                Floor.empty();
                a += fold(Floor.status());
                a += fold(Floor.none());
                a += fold(Floor.none());
                a += fold(Floor.none());
            }
            return a;
        });
        TimedCase frameFloorPump = new TimedCase("frame: floor + stand-in Discord_RunCallbacks", null, n -> {
            long a = 0;
            for (int i = 0; i < n; i++) {
                Floor.pump();
                a += fold(Floor.status());
                a += fold(Floor.none());
                a += fold(Floor.none());
                a += fold(Floor.none());
            }
            return a;
        });
        TimedCase frameDesign = new TimedCase("frame: floor + stand-in pump + a lock per poll", null, n -> {
            long a = 0;
            for (int i = 0; i < n; i++) {
                Floor.pump();
                a += fold(Floor.lockedStatus());
                a += fold(Floor.lockedNone());
                a += fold(Floor.lockedNone());
                a += fold(Floor.lockedNone());
            }
            return a;
        });
        TimedCase polls = new TimedCase("frame polls only: module (4 calls)", null, n -> {
            long a = 0;
            for (int i = 0; i < n; i++) {
                a += fold(SocialSdkBackend.nativeSocialStatus());
                a += fold(SocialSdkBackend.nativePollJoinSecret());
                a += fold(SocialSdkBackend.nativePollInviteResult());
                a += fold(SocialSdkBackend.nativeTakeRefreshToken());
            }
            return a;
        });
        TimedCase pollsFloor = new TimedCase("frame polls only: floor (4 calls)", null, n -> {
            long a = 0;
            for (int i = 0; i < n; i++) {
                a += fold(Floor.status());
                a += fold(Floor.none());
                a += fold(Floor.none());
                a += fold(Floor.none());
            }
            return a;
        });
        TimedCase friends = new TimedCase("friends 2k: module", World.FRIENDS_2K, n -> {
            long a = 0;
            for (int i = 0; i < n; i++) a += fold(SocialSdkBackend.nativeGetFriends());
            return a;
        });
        TimedCase friendsFloor = new TimedCase("friends 2k: floor (NewString from UTF-16)", World.FRIENDS_2K, n -> {
            long a = 0;
            for (int i = 0; i < n; i++) a += fold(Floor.friendsUtf16());
            return a;
        });
        TimedCase friendsUtf = new TimedCase("friends 2k: NewStringUTF variant", World.FRIENDS_2K, n -> {
            long a = 0;
            for (int i = 0; i < n; i++) a += fold(Floor.friendsUtf8());
            return a;
        });
        TimedCase walk2k = new TimedCase("friends 2k: stand-in walk alone", World.FRIENDS_2K, n -> {
            long a = 0;
            for (int i = 0; i < n; i++) a += Floor.sdkWalk();
            return a;
        });
        TimedCase friendsSdkFloor = new TimedCase("friends 2k: floor + stand-in walk", World.FRIENDS_2K, n -> {
            long a = 0;
            for (int i = 0; i < n; i++) a += fold(Floor.friendsWithSdk());
            return a;
        });
        TimedCase mixed = new TimedCase("scaling 20k rel./2k friends: module", World.MIXED_20K, n -> {
            long a = 0;
            for (int i = 0; i < n; i++) a += fold(SocialSdkBackend.nativeGetFriends());
            return a;
        });
        TimedCase mixedFloor = new TimedCase("scaling 20k rel./2k friends: floor + stand-in walk",
                World.MIXED_20K, n -> {
                    long a = 0;
                    for (int i = 0; i < n; i++) a += fold(Floor.friendsWithSdk());
                    return a;
                });
        TimedCase capped = new TimedCase("scaling 20k friends (cap 2k): module", World.FRIENDS_20K, n -> {
            long a = 0;
            for (int i = 0; i < n; i++) a += fold(SocialSdkBackend.nativeGetFriends());
            return a;
        });
        TimedCase cappedFloor = new TimedCase("scaling 20k friends (cap 2k): floor + stand-in walk",
                World.FRIENDS_20K, n -> {
                    long a = 0;
                    for (int i = 0; i < n; i++) a += fold(Floor.friendsWithSdk());
                    return a;
                });
        Supplier<Batch> modulePolls = () -> n -> {
            long a = 0;
            for (int i = 0; i < n; i++) {
                a += fold(SocialSdkBackend.nativeSocialStatus());
                a += fold(SocialSdkBackend.nativePollJoinSecret());
                a += fold(SocialSdkBackend.nativePollInviteResult());
                a += fold(SocialSdkBackend.nativeTakeRefreshToken());
            }
            return a;
        };
        Supplier<Batch> floorPolls = () -> n -> {
            long a = 0;
            for (int i = 0; i < n; i++) {
                a += fold(Floor.status());
                a += fold(Floor.none());
                a += fold(Floor.none());
                a += fold(Floor.none());
            }
            return a;
        };
        Batch modulePump = n -> {
            for (int i = 0; i < n; i++) SocialSdkBackend.nativeRunCallbacks();
            return n;
        };
        Batch floorPump = n -> {
            for (int i = 0; i < n; i++) Floor.pump();
            return n;
        };
        ContentionCase one = new ContentionCase("contention: module, 1 poller + pump", 1, 4, modulePolls, modulePump);
        ContentionCase many = new ContentionCase("contention: module, " + threads + " pollers + pump", threads, 4,
                modulePolls, modulePump);
        ContentionCase oneFloor = new ContentionCase("contention: floor, 1 poller + pump", 1, 4, floorPolls,
                floorPump);
        ContentionCase manyFloor = new ContentionCase("contention: floor, " + threads + " pollers + pump", threads,
                4, floorPolls, floorPump);
        cases.addAll(List.of(frame, frameFloor, frameFloorPump, frameDesign, polls, pollsFloor, friends, friendsFloor, friendsUtf,
                walk2k, friendsSdkFloor, mixed, mixedFloor, capped, cappedFloor, one, many, oneFloor, manyFloor));
        if (only != null) cases.removeIf(c -> !c.name.contains(only));

        System.out.printf(Locale.ROOT, "JVM %s %s, %d processors, heap %d MiB; %d warm-up + %d measured rounds%n",
                System.getProperty("java.vm.name"), System.getProperty("java.vm.version"),
                Runtime.getRuntime().availableProcessors(), Runtime.getRuntime().maxMemory() >> 20, warmup, rounds);
        // Other work on the machine shows in every spread: say how busy it was.
        System.out.println("load average at the start: " + loadAverage());
        for (int r = 0; r < warmup; r++) {
            for (Case c : cases) {
                if (r == warmup / 2) c.calibrate();
                else c.sample();
            }
        }
        for (Case c : cases) c.samples.clear();
        for (int r = 0; r < rounds; r++) {
            for (int k = 0; k < cases.size(); k++) {
                Case c = cases.get((k + r) % cases.size());
                c.samples.add(c.sample());
            }
        }

        System.out.println();
        System.out.println("| case | unit | median | min–max | IQR |");
        System.out.println("|---|---|---:|---:|---:|");
        for (Case c : cases) {
            Stats s = Stats.of(c.samples);
            System.out.printf(Locale.ROOT, "| %s | %s | %s | %s–%s | %s–%s |%n", c.name, c.unit, fmt(s.median()),
                    fmt(s.min()), fmt(s.max()), fmt(s.q1()), fmt(s.q3()));
        }

        if (raw) {
            System.out.println();
            for (Case c : cases) {
                StringBuilder line = new StringBuilder(c.name).append(':');
                for (double v : c.samples) line.append(' ').append(fmt(v));
                System.out.println(line);
            }
        }
        System.out.println("load average at the end: " + loadAverage());
        if (only != null) {
            System.out.println("sink " + sink);
            return;
        }
        System.out.println();
        System.out.println("| ratio | of medians | round by round: median (IQR) | target |");
        System.out.println("|---|---:|---:|---|");
        ratio("frame: module / floor", frame, frameFloor, "≤ 1.15");
        ratio("frame: module / (floor + stand-in pump)", frame, frameFloorPump, "");
        ratio("frame: module / (floor + stand-in pump + a lock per poll)", frame, frameDesign, "");
        ratio("frame polls: module / floor", polls, pollsFloor, "");
        ratio("friends 2k: module / floor", friends, friendsFloor, "≤ 1.4");
        ratio("friends 2k: module / NewStringUTF variant", friends, friendsUtf, "< 1");
        ratio("friends 2k: module / (floor + stand-in walk)", friends, friendsSdkFloor, "");
        ratio("friends 2k: stand-in walk / floor", walk2k, friendsFloor, "");
        ratio("scaling: 20k rel./2k friends / 2k friends (module)", mixed, friends, "");
        ratio("scaling: 20k rel./2k friends (floor + walk)", mixed, mixedFloor, "");
        ratio("scaling: 20k friends capped / 2k friends (module)", capped, friends, "");
        ratio("scaling: 20k friends capped (floor + walk)", capped, cappedFloor, "");
        ratio("contention: module " + threads + " pollers / 1 poller, per thread", many, one, "");
        ratio("contention: floor " + threads + " pollers / 1 poller, per thread", manyFloor, oneFloor, "");
        ratio("contention: module / floor, " + threads + " pollers", many, manyFloor, "");

        // The own cost of nativeGetFriends: its time less the stand-in's walk,
        // over the VM's floor.
        double own = Stats.of(friends.samples).median() - Stats.of(walk2k.samples).median();
        System.out.println();
        System.out.printf(Locale.ROOT, "friends 2k, module less the stand-in walk: %s ns/op, %.3f× the floor%n",
                fmt(own), own / Stats.of(friendsFloor.samples).median());

        SocialSdkBackend.nativeShutdown();
        Floor.closeSdkClient();
        System.out.println("sink " + sink);
    }

    static String loadAverage() {
        try {
            return java.nio.file.Files.readString(java.nio.file.Path.of("/proc/loadavg")).trim();
        } catch (java.io.IOException | RuntimeException e) {
            return "unknown";
        }
    }

    static void ratio(String what, Case a, Case b, String target) {
        double[] perRound = new double[rounds];
        for (int r = 0; r < rounds; r++) perRound[r] = a.samples.get(r) / b.samples.get(r);
        Stats s = Stats.of(perRound);
        double ofMedians = Stats.of(a.samples).median() / Stats.of(b.samples).median();
        System.out.printf(Locale.ROOT, "| %s | %.3f | %.3f (%.3f–%.3f) | %s |%n", what, ofMedians, s.median(),
                s.q1(), s.q3(), target);
    }

    static String fmt(double v) {
        if (v >= 1e6) return String.format(Locale.ROOT, "%.3g M", v / 1e6).replace(" M", "M");
        if (v >= 1e4) return String.format(Locale.ROOT, "%.0f", v);
        if (v >= 100) return String.format(Locale.ROOT, "%.1f", v);
        return String.format(Locale.ROOT, "%.2f", v);
    }
}
