package net.kelvardi.quorvel.jvmbench;

import java.nio.charset.StandardCharsets;
import java.util.concurrent.TimeUnit;
import net.kelvardi.Quorvel.discord.SocialSdkBackend;
import net.kelvardi.offlinediscord.OfflineDiscord;
import org.openjdk.jmh.annotations.Benchmark;
import org.openjdk.jmh.annotations.BenchmarkMode;
import org.openjdk.jmh.annotations.Level;
import org.openjdk.jmh.annotations.Mode;
import org.openjdk.jmh.annotations.OutputTimeUnit;
import org.openjdk.jmh.annotations.Scope;
import org.openjdk.jmh.annotations.Setup;
import org.openjdk.jmh.annotations.State;
import org.openjdk.jmh.annotations.TearDown;

/**
 * A frame with join secrets waiting in the SDK: the pump runs their
 * callbacks, then the game polls until the queue is empty. Measured with
 * {@link #FEW} and {@link #MANY} secrets pending, so that the difference over
 * {@code MANY - FEW} is what each further callback costs, against the floor's
 * join queue (floor.cpp: the copy the SDK's ownership rule asks for, one lock
 * per callback and per poll, NewString of a ready UTF-16 text). Each
 * invocation gets its secrets delivered beforehand, untimed.
 */
@BenchmarkMode(Mode.AverageTime)
@OutputTimeUnit(TimeUnit.NANOSECONDS)
public class JoinBench {
    static final int FEW = 1;
    static final int MANY = 9;

    /** Join secrets of a usual length (41 ASCII characters), delivered in this order. */
    static final String[] SECRETS = new String[MANY];
    static final byte[][] SECRET_BYTES = new byte[MANY][];

    static {
        for (int i = 0; i < MANY; i++) {
            SECRETS[i] = String.format(java.util.Locale.ROOT, "join-%02d-7f3a9c1e5b2d4068a1c3e5f7092b4d6e", i);
            SECRET_BYTES[i] = SECRETS[i].getBytes(StandardCharsets.UTF_8);
        }
    }

    /** Queues the first {@code count} secrets for the client's join callback (they run on the next pump). */
    static void deliver(long client, int count) {
        for (int i = 0; i < count; i++) OfflineDiscord.deliverJoinSecret(client, SECRET_BYTES[i]);
    }

    /** The module's frame, polling the join secret until none is left; returns the secrets it got. */
    static int moduleFrame() {
        SocialSdkBackend.nativeRunCallbacks();
        int got = SocialSdkBackend.nativeSocialStatus() == null ? -1000 : 0;
        while (SocialSdkBackend.nativePollJoinSecret() != null) got++;
        if (SocialSdkBackend.nativePollInviteResult() != null) got -= 1000;
        if (SocialSdkBackend.nativeTakeRefreshToken() != null) got -= 1000;
        return got;
    }

    /** The same frame on the floors: the stand-in's pump, then one lock per poll. */
    static int floorFrame() {
        Floor.pump();
        int got = Floor.lockedStatus() == null ? -1000 : 0;
        while (Floor.lockedJoin() != null) got++;
        if (Floor.lockedNone() != null) got -= 1000;
        if (Floor.lockedNone() != null) got -= 1000;
        return got;
    }

    /**
     * Secrets waiting for one side's client before each invocation; after it,
     * the frame must have got every one (and nothing else).
     */
    public abstract static class Pending {
        long client;
        int got;

        abstract int count();

        abstract boolean floor();

        @Setup(Level.Trial)
        public void bind(Connected c) {
            client = floor() ? c.floorClient : c.moduleClient;
        }

        @Setup(Level.Invocation)
        public void deliver() {
            JoinBench.deliver(client, count());
        }

        @TearDown(Level.Invocation)
        public void check() {
            OfflineDiscord.clearCalls();
            if (got != count()) {
                throw new IllegalStateException("benchmark check failed: the frame got " + got + " join secrets, "
                        + count() + " were pending");
            }
        }
    }

    @State(Scope.Benchmark)
    public static class ModuleFew extends Pending {
        int count() { return FEW; }
        boolean floor() { return false; }
    }

    @State(Scope.Benchmark)
    public static class ModuleMany extends Pending {
        int count() { return MANY; }
        boolean floor() { return false; }
    }

    @State(Scope.Benchmark)
    public static class FloorFew extends Pending {
        int count() { return FEW; }
        boolean floor() { return true; }
    }

    @State(Scope.Benchmark)
    public static class FloorMany extends Pending {
        int count() { return MANY; }
        boolean floor() { return true; }
    }

    @Benchmark
    public void module1(ModuleFew p) {
        p.got = moduleFrame();
    }

    @Benchmark
    public void module9(ModuleMany p) {
        p.got = moduleFrame();
    }

    @Benchmark
    public void floor1(FloorFew p) {
        p.got = floorFrame();
    }

    @Benchmark
    public void floor9(FloorMany p) {
        p.got = floorFrame();
    }
}
