package net.kelvardi.quorvel.jvmbench;

import java.util.ArrayList;
import java.util.Arrays;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Locale;
import java.util.Map;
import java.util.function.Predicate;
import net.kelvardi.Quorvel.discord.SocialSdkBackend;
import net.kelvardi.offlinediscord.OfflineDiscord;

/**
 * The guards' harness: every case in this one VM, a group of cases (a module
 * case and its floors) alternated in batches of at least {@link #BATCH_MS} ms,
 * round after round, the order reversed every other round. Each batch is
 * run in {@link #SLICES} slices, the group's cases taking turns slice by
 * slice (forth, then back), so that the figures a ratio divides are taken
 * tens of milliseconds apart rather than a batch or more: a change of load
 * on the machine then falls on both sides alike, where separate VMs started
 * seconds apart each meet a different machine. Each round gives every case
 * one ns/op figure and every ratio one value; the verdicts are on the median
 * over rounds.
 *
 * <p>Each case is a loop of its own (a lambda body: the VM compiles and
 * profiles each loop alone, so no case pays a shared call site's dispatch).
 * A cheap case is timed per chunk of operations; a case that needs untimed
 * work around each operation (the friends list's call record cleared, join
 * secrets delivered) is timed per operation, the same clock read on both
 * sides of every ratio. Either way a batch is made of chunks of about a
 * millisecond, and its figure is the median chunk's ns per operation.
 */
final class Paired {
    static final int ROUNDS = 9;
    static final int BATCH_MS = 250;
    /** Slices per batch, in which the cases of a group take turns. */
    static final int SLICES = 5;
    static final int WARMUP_MS = 600;
    /** The wall time of one chunk, between the batch's clock checks. */
    private static final long CHUNK_NANOS = 1_000_000;

    private Paired() {}

    /** Runs {@code ops} operations untimed inside; returns a checksum. */
    interface Loop {
        long run(int ops);
    }

    /** Runs {@code ops} operations, timing only the operations; returns the nanoseconds timed. */
    interface TimedLoop {
        long run(int ops, long[] checksum);
    }

    /** One case: its JMH name, its loop, and what each operation's checksum must be (-1: anything). */
    static final class Case {
        final String key;
        final Loop loop;
        final TimedLoop timed;
        final long perOp;
        int chunk = 1;
        long sink;

        Case(String key, Loop loop, TimedLoop timed, long perOp) {
            this.key = key;
            this.loop = loop;
            this.timed = timed;
            this.perOp = perOp;
        }

        private double[] perChunk = new double[64]; // the chunks of the current batch
        private int chunks;

        /**
         * One batch of at least {@code wallNanos} in one go: the median over
         * its chunks of their ns per operation.
         */
        double batch(long wallNanos) {
            slice(wallNanos);
            return endBatch();
        }

        /**
         * Runs at least {@code wallNanos} more of the current batch. A chunk
         * lasts about a millisecond, so a chunk the machine's scheduler
         * stopped halfway (on a loaded machine, a few in every batch, on
         * either side) weighs no more than any other.
         */
        void slice(long wallNanos) {
            long ops = 0;
            long[] checksum = new long[1];
            final long start = System.nanoTime();
            long now;
            do {
                long sum;
                long nanos;
                if (timed != null) {
                    checksum[0] = 0;
                    nanos = timed.run(chunk, checksum);
                    sum = checksum[0];
                } else {
                    long t0 = System.nanoTime();
                    sum = loop.run(chunk);
                    nanos = System.nanoTime() - t0;
                }
                if (perOp >= 0 && sum != perOp * chunk) {
                    throw new IllegalStateException("benchmark check failed: " + key + " gave " + sum + " over "
                            + chunk + " operations, " + perOp + " expected per operation");
                }
                sink += sum;
                ops += chunk;
                if (chunks == perChunk.length) perChunk = Arrays.copyOf(perChunk, chunks * 2);
                perChunk[chunks++] = (double) nanos / chunk;
                now = System.nanoTime();
            } while (now - start < wallNanos);
            OfflineDiscord.clearCalls();
            // The next chunk lasts about CHUNK_NANOS of wall time.
            double wallPerOp = (double) (now - start) / ops;
            chunk = (int) Math.max(1, Math.min(1 << 20, CHUNK_NANOS / wallPerOp));
        }

        /** The current batch's figure, the median chunk's ns per operation; the next batch starts empty. */
        double endBatch() {
            double[] sorted = Arrays.copyOf(perChunk, chunks);
            chunks = 0;
            Arrays.sort(sorted);
            return JvmBench.quantile(sorted, 0.5);
        }
    }

    /** Cases measured together, in one relationship list of the stand-in. */
    record Group(String name, FriendData.World world, List<Case> cases) {}

    static int len(String s) {
        return s == null ? 0 : s.length();
    }

    static long frameModule() {
        SocialSdkBackend.nativeRunCallbacks();
        return len(SocialSdkBackend.nativeSocialStatus()) + len(SocialSdkBackend.nativePollJoinSecret())
                + len(SocialSdkBackend.nativePollInviteResult()) + len(SocialSdkBackend.nativeTakeRefreshToken());
    }

    static long pollsModule() {
        return len(SocialSdkBackend.nativeSocialStatus()) + len(SocialSdkBackend.nativePollJoinSecret())
                + len(SocialSdkBackend.nativePollInviteResult()) + len(SocialSdkBackend.nativeTakeRefreshToken());
    }

    static long pollsFloor() {
        return len(Floor.status()) + len(Floor.none()) + len(Floor.none()) + len(Floor.none());
    }

    static long facadeNatives() {
        long s = len(SocialSdkBackend.nativeSocialStatus());
        SocialSdkBackend.nativeRunCallbacks();
        return s + len(SocialSdkBackend.nativeSocialStatus()) + len(SocialSdkBackend.nativePollJoinSecret())
                + len(SocialSdkBackend.nativePollInviteResult()) + len(SocialSdkBackend.nativeTakeRefreshToken());
    }

    static List<Group> groups(Connected c) {
        final int status = len(SocialSdkBackend.nativeSocialStatus());
        List<Group> groups = new ArrayList<>();
        groups.add(new Group("frame", null, List.of(
                new Case("FrameBench.frameModule", ops -> {
                    long s = 0;
                    for (int i = 0; i < ops; i++) s += frameModule();
                    return s;
                }, null, status),
                new Case("FrameBench.frameFloorPumpLocks", ops -> {
                    long s = 0;
                    for (int i = 0; i < ops; i++) {
                        Floor.pump();
                        s += len(Floor.lockedStatus()) + len(Floor.lockedNone()) + len(Floor.lockedNone())
                                + len(Floor.lockedNone());
                    }
                    return s;
                }, null, status),
                new Case("FrameBench.frameFloorPump", ops -> {
                    long s = 0;
                    for (int i = 0; i < ops; i++) {
                        Floor.pump();
                        s += len(Floor.status()) + len(Floor.none()) + len(Floor.none()) + len(Floor.none());
                    }
                    return s;
                }, null, status),
                new Case("FrameBench.frameFloor", ops -> {
                    long s = 0;
                    for (int i = 0; i < ops; i++) {
                        Floor.empty();
                        s += len(Floor.status()) + len(Floor.none()) + len(Floor.none()) + len(Floor.none());
                    }
                    return s;
                }, null, status))));
        groups.add(new Group("polls", null, List.of(
                new Case("FrameBench.pollsModule", ops -> {
                    long s = 0;
                    for (int i = 0; i < ops; i++) s += pollsModule();
                    return s;
                }, null, status),
                new Case("FrameBench.pollsFloor", ops -> {
                    long s = 0;
                    for (int i = 0; i < ops; i++) s += pollsFloor();
                    return s;
                }, null, status))));
        final long moduleClient = c.moduleClient;
        final long floorClient = c.floorClient;
        groups.add(new Group("join", null, List.of(
                new Case("JoinBench.module1", null, (ops, sum) -> {
                    long t = 0;
                    for (int i = 0; i < ops; i++) {
                        JoinBench.deliver(moduleClient, JoinBench.FEW);
                        long t0 = System.nanoTime();
                        sum[0] += JoinBench.moduleFrame();
                        t += System.nanoTime() - t0;
                    }
                    return t;
                }, JoinBench.FEW),
                new Case("JoinBench.floor1", null, (ops, sum) -> {
                    long t = 0;
                    for (int i = 0; i < ops; i++) {
                        JoinBench.deliver(floorClient, JoinBench.FEW);
                        long t0 = System.nanoTime();
                        sum[0] += JoinBench.floorFrame();
                        t += System.nanoTime() - t0;
                    }
                    return t;
                }, JoinBench.FEW),
                new Case("JoinBench.module9", null, (ops, sum) -> {
                    long t = 0;
                    for (int i = 0; i < ops; i++) {
                        JoinBench.deliver(moduleClient, JoinBench.MANY);
                        long t0 = System.nanoTime();
                        sum[0] += JoinBench.moduleFrame();
                        t += System.nanoTime() - t0;
                    }
                    return t;
                }, JoinBench.MANY),
                new Case("JoinBench.floor9", null, (ops, sum) -> {
                    long t = 0;
                    for (int i = 0; i < ops; i++) {
                        JoinBench.deliver(floorClient, JoinBench.MANY);
                        long t0 = System.nanoTime();
                        sum[0] += JoinBench.floorFrame();
                        t += System.nanoTime() - t0;
                    }
                    return t;
                }, JoinBench.MANY))));
        final var session = c.session;
        groups.add(new Group("facade", null, List.of(
                new Case("FrameBench.facadePump", ops -> {
                    for (int i = 0; i < ops; i++) session.pump();
                    return 0;
                }, null, 0),
                new Case("FrameBench.facadeNatives", ops -> {
                    long s = 0;
                    for (int i = 0; i < ops; i++) s += facadeNatives();
                    return s;
                }, null, 2L * status))));
        final long friends = FriendData.FRIENDS;
        groups.add(new Group("friends 2k", FriendData.World.FRIENDS_2K, List.of(
                new Case("FriendsBench.friendsFloorWalk", null, (ops, sum) -> {
                    long t = 0;
                    for (int i = 0; i < ops; i++) {
                        long t0 = System.nanoTime();
                        sum[0] += Floor.friendsWithSdk().length;
                        t += System.nanoTime() - t0;
                        OfflineDiscord.clearCalls();
                    }
                    return t;
                }, friends),
                new Case("FriendsBench.friendsModule", null, (ops, sum) -> {
                    long t = 0;
                    for (int i = 0; i < ops; i++) {
                        long t0 = System.nanoTime();
                        sum[0] += SocialSdkBackend.nativeGetFriends().length;
                        t += System.nanoTime() - t0;
                        OfflineDiscord.clearCalls();
                    }
                    return t;
                }, friends),
                new Case("FriendsBench.friendsWalk", null, (ops, sum) -> {
                    long t = 0;
                    for (int i = 0; i < ops; i++) {
                        long t0 = System.nanoTime();
                        sum[0] += Floor.sdkWalk() == 0 ? 0 : 1;
                        t += System.nanoTime() - t0;
                        OfflineDiscord.clearCalls();
                    }
                    return t;
                }, 1),
                new Case("FriendsBench.friendsFloor", null, (ops, sum) -> {
                    long t = 0;
                    for (int i = 0; i < ops; i++) {
                        long t0 = System.nanoTime();
                        sum[0] += Floor.friendsUtf16().length;
                        t += System.nanoTime() - t0;
                    }
                    return t;
                }, friends),
                new Case("FriendsBench.friendsNewStringUtf", null, (ops, sum) -> {
                    long t = 0;
                    for (int i = 0; i < ops; i++) {
                        long t0 = System.nanoTime();
                        sum[0] += Floor.friendsUtf8().length;
                        t += System.nanoTime() - t0;
                    }
                    return t;
                }, friends))));
        groups.add(new Group("scaling 20k rel./2k friends", FriendData.World.MIXED_20K, List.of(
                new Case("FriendsBench.mixedModule", null, (ops, sum) -> {
                    long t = 0;
                    for (int i = 0; i < ops; i++) {
                        long t0 = System.nanoTime();
                        sum[0] += SocialSdkBackend.nativeGetFriends().length;
                        t += System.nanoTime() - t0;
                        OfflineDiscord.clearCalls();
                    }
                    return t;
                }, friends),
                new Case("FriendsBench.mixedFloorWalk", null, (ops, sum) -> {
                    long t = 0;
                    for (int i = 0; i < ops; i++) {
                        long t0 = System.nanoTime();
                        sum[0] += Floor.friendsWithSdk().length;
                        t += System.nanoTime() - t0;
                        OfflineDiscord.clearCalls();
                    }
                    return t;
                }, friends))));
        groups.add(new Group("scaling 20k friends (cap 2k)", FriendData.World.FRIENDS_20K, List.of(
                new Case("FriendsBench.cappedModule", null, (ops, sum) -> {
                    long t = 0;
                    for (int i = 0; i < ops; i++) {
                        long t0 = System.nanoTime();
                        sum[0] += SocialSdkBackend.nativeGetFriends().length;
                        t += System.nanoTime() - t0;
                        OfflineDiscord.clearCalls();
                    }
                    return t;
                }, friends),
                new Case("FriendsBench.cappedFloorWalk", null, (ops, sum) -> {
                    long t = 0;
                    for (int i = 0; i < ops; i++) {
                        long t0 = System.nanoTime();
                        sum[0] += Floor.friendsWithSdk().length;
                        t += System.nanoTime() - t0;
                        OfflineDiscord.clearCalls();
                    }
                    return t;
                }, friends))));
        return groups;
    }

    /** Every case key of the groups, in group order (the tables' rows without a run). */
    static final String[] KEYS = {
        "FrameBench.frameModule", "FrameBench.frameFloorPumpLocks", "FrameBench.frameFloorPump",
        "FrameBench.frameFloor", "FrameBench.pollsModule", "FrameBench.pollsFloor", "JoinBench.module1",
        "JoinBench.floor1", "JoinBench.module9", "JoinBench.floor9", "FrameBench.facadePump",
        "FrameBench.facadeNatives", "FriendsBench.friendsFloorWalk", "FriendsBench.friendsModule",
        "FriendsBench.friendsWalk", "FriendsBench.friendsFloor", "FriendsBench.friendsNewStringUtf",
        "FriendsBench.mixedModule", "FriendsBench.mixedFloorWalk", "FriendsBench.cappedModule",
        "FriendsBench.cappedFloorWalk",
    };

    /**
     * Runs the wanted cases: per case key, its ns/op round by round. Each
     * group gets its relationship list, then warms its cases up, then runs
     * its rounds.
     */
    static Map<String, double[]> run(int rounds, long batchMs, long warmupMs, Predicate<String> wanted) {
        Connected c = new Connected();
        c.connect();
        Map<String, double[]> out = new LinkedHashMap<>();
        try {
            List<Group> groups = groups(c);
            Connected.check(Arrays.equals(KEYS,
                    groups.stream().flatMap(g -> g.cases().stream()).map(k -> k.key).toArray(String[]::new)),
                    "the paired cases are the listed ones");
            FriendData.World installed = null;
            for (Group g : groups) {
                List<Case> cases = g.cases().stream().filter(k -> wanted.test(k.key)).toList();
                if (cases.isEmpty()) continue;
                if (g.world() != null && g.world() != installed) {
                    install(c, g.world());
                    installed = g.world();
                }
                System.out.printf(Locale.ROOT, "paired: %s (%d cases), load average %s%n", g.name(), cases.size(),
                        JvmBench.loadAverage());
                for (Case k : cases) {
                    // Several short batches first, so that the chunk is sized from a compiled loop.
                    for (int w = 0; w < 4; w++) k.batch(warmupMs * 1_000_000L / 4);
                }
                Map<Case, double[]> values = new LinkedHashMap<>();
                for (Case k : cases) values.put(k, new double[rounds]);
                for (int r = 0; r < rounds; r++) {
                    List<Case> forth = new ArrayList<>(cases);
                    if (r % 2 == 1) java.util.Collections.reverse(forth);
                    List<Case> back = new ArrayList<>(forth);
                    java.util.Collections.reverse(back);
                    for (int slice = 0; slice < SLICES; slice++) {
                        for (Case k : slice % 2 == 0 ? forth : back) k.slice(batchMs * 1_000_000L / SLICES);
                    }
                    for (Case k : cases) values.get(k)[r] = k.endBatch();
                    StringBuilder line = new StringBuilder(String.format(Locale.ROOT, "paired: %s round %d/%d:",
                            g.name(), r + 1, rounds));
                    for (Case k : cases) line.append(' ').append(k.key.replaceFirst(".*\\.", "")).append(' ')
                            .append(JvmBench.fmt(values.get(k)[r]));
                    System.out.println(line);
                }
                for (Case k : cases) out.put(k.key, values.get(k));
            }
        } finally {
            c.close();
        }
        return out;
    }

    private static void install(Connected c, FriendData.World world) {
        switch (world) {
            case FRIENDS_2K -> new FriendsBench.Friends2k().setUp(c);
            case MIXED_20K -> new FriendsBench.Mixed20k().setUp(c);
            case FRIENDS_20K -> new FriendsBench.Friends20k().setUp(c);
        }
    }
}
