package net.kelvardi.quorvel.jvmbench;

import java.util.concurrent.TimeUnit;
import net.kelvardi.Quorvel.discord.SocialSdkBackend;
import org.openjdk.jmh.annotations.Benchmark;
import org.openjdk.jmh.annotations.BenchmarkMode;
import org.openjdk.jmh.annotations.Mode;
import org.openjdk.jmh.annotations.OutputTimeUnit;
import org.openjdk.jmh.infra.Blackhole;

/**
 * One frame of a connected game with nothing waiting: the module's five
 * per-frame natives against floors of the same shapes, and the facade's
 * pump against the natives it calls.
 */
@BenchmarkMode(Mode.AverageTime)
@OutputTimeUnit(TimeUnit.NANOSECONDS)
public class FrameBench {

    @Benchmark
    public void frameModule(Connected c, Blackhole bh) {
        SocialSdkBackend.nativeRunCallbacks();
        bh.consume(SocialSdkBackend.nativeSocialStatus());
        bh.consume(SocialSdkBackend.nativePollJoinSecret());
        bh.consume(SocialSdkBackend.nativePollInviteResult());
        bh.consume(SocialSdkBackend.nativeTakeRefreshToken());
    }

    /** Five empty natives of the same shapes, one returning NewString of the status text. */
    @Benchmark
    public void frameFloor(Connected c, Blackhole bh) {
        Floor.empty();
        bh.consume(Floor.status());
        bh.consume(Floor.none());
        bh.consume(Floor.none());
        bh.consume(Floor.none());
    }

    /** The floor with the stand-in's Discord_RunCallbacks as its first call. */
    @Benchmark
    public void frameFloorPump(Connected c, Blackhole bh) {
        Floor.pump();
        bh.consume(Floor.status());
        bh.consume(Floor.none());
        bh.consume(Floor.none());
        bh.consume(Floor.none());
    }

    /** The floor with the pump and one uncontended lock per poll, as the module's design has it. */
    @Benchmark
    public void frameFloorPumpLocks(Connected c, Blackhole bh) {
        Floor.pump();
        bh.consume(Floor.lockedStatus());
        bh.consume(Floor.lockedNone());
        bh.consume(Floor.lockedNone());
        bh.consume(Floor.lockedNone());
    }

    @Benchmark
    public void pollsModule(Connected c, Blackhole bh) {
        bh.consume(SocialSdkBackend.nativeSocialStatus());
        bh.consume(SocialSdkBackend.nativePollJoinSecret());
        bh.consume(SocialSdkBackend.nativePollInviteResult());
        bh.consume(SocialSdkBackend.nativeTakeRefreshToken());
    }

    @Benchmark
    public void pollsFloor(Connected c, Blackhole bh) {
        bh.consume(Floor.status());
        bh.consume(Floor.none());
        bh.consume(Floor.none());
        bh.consume(Floor.none());
    }

    /** DiscordSession.pump() with a listener of each kind registered. */
    @Benchmark
    public void facadePump(Connected c) {
        c.session.pump();
    }

    /**
     * The natives that pump() calls in a connected frame with nothing
     * waiting, in its order, without the facade: the status before and after
     * the callbacks, then each poll that has a listener.
     */
    @Benchmark
    public void facadeNatives(Connected c, Blackhole bh) {
        bh.consume(SocialSdkBackend.nativeSocialStatus());
        SocialSdkBackend.nativeRunCallbacks();
        bh.consume(SocialSdkBackend.nativeSocialStatus());
        bh.consume(SocialSdkBackend.nativePollJoinSecret());
        bh.consume(SocialSdkBackend.nativePollInviteResult());
        bh.consume(SocialSdkBackend.nativeTakeRefreshToken());
    }
}
