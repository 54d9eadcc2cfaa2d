package net.kelvardi.quorvel.jvmbench;

import java.util.concurrent.TimeUnit;
import net.kelvardi.Quorvel.discord.SocialSdkBackend;
import org.openjdk.jmh.annotations.Benchmark;
import org.openjdk.jmh.annotations.BenchmarkMode;
import org.openjdk.jmh.annotations.Group;
import org.openjdk.jmh.annotations.GroupThreads;
import org.openjdk.jmh.annotations.Mode;
import org.openjdk.jmh.annotations.OutputTimeUnit;
import org.openjdk.jmh.infra.Blackhole;

/**
 * The four polls on one or on {@link #POLLERS} threads while one more thread
 * pumps without pause; the same with the floors. Each group's poll method
 * reports its threads' operations per second together (four calls each);
 * JvmBench's table divides by the threads.
 */
@BenchmarkMode(Mode.Throughput)
@OutputTimeUnit(TimeUnit.SECONDS)
public class ContentionBench {
    static final int POLLERS = 8;

    static void modulePolls(Blackhole bh) {
        bh.consume(SocialSdkBackend.nativeSocialStatus());
        bh.consume(SocialSdkBackend.nativePollJoinSecret());
        bh.consume(SocialSdkBackend.nativePollInviteResult());
        bh.consume(SocialSdkBackend.nativeTakeRefreshToken());
    }

    static void floorPolls(Blackhole bh) {
        bh.consume(Floor.status());
        bh.consume(Floor.none());
        bh.consume(Floor.none());
        bh.consume(Floor.none());
    }

    @Benchmark
    @Group("module1")
    @GroupThreads(1)
    public void module1Poll(Connected c, Blackhole bh) {
        modulePolls(bh);
    }

    @Benchmark
    @Group("module1")
    @GroupThreads(1)
    public void module1Pump(Connected c) {
        SocialSdkBackend.nativeRunCallbacks();
    }

    @Benchmark
    @Group("moduleN")
    @GroupThreads(POLLERS)
    public void moduleNPoll(Connected c, Blackhole bh) {
        modulePolls(bh);
    }

    @Benchmark
    @Group("moduleN")
    @GroupThreads(1)
    public void moduleNPump(Connected c) {
        SocialSdkBackend.nativeRunCallbacks();
    }

    @Benchmark
    @Group("floor1")
    @GroupThreads(1)
    public void floor1Poll(Connected c, Blackhole bh) {
        floorPolls(bh);
    }

    @Benchmark
    @Group("floor1")
    @GroupThreads(1)
    public void floor1Pump(Connected c) {
        Floor.pump();
    }

    @Benchmark
    @Group("floorN")
    @GroupThreads(POLLERS)
    public void floorNPoll(Connected c, Blackhole bh) {
        floorPolls(bh);
    }

    @Benchmark
    @Group("floorN")
    @GroupThreads(1)
    public void floorNPump(Connected c) {
        Floor.pump();
    }
}
