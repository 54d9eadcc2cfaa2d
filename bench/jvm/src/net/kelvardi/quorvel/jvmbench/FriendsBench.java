package net.kelvardi.quorvel.jvmbench;

import java.util.Arrays;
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
 * The friends list: nativeGetFriends against the VM's floor (the same array
 * and string calls from UTF-16 already made), the NewStringUTF variant, and
 * the stand-in's own share (its walk), at 2,000 friends and in the two
 * 20,000-relationship lists.
 */
@BenchmarkMode(Mode.AverageTime)
@OutputTimeUnit(TimeUnit.NANOSECONDS)
public class FriendsBench {

    /**
     * One relationship list in the stand-in, checked: the module's list and
     * the floor's (with the walk) must both be the expected one. Each list's
     * set-up takes the {@link Connected} state so that JMH makes the session
     * and the floor's client first.
     */
    public abstract static class InWorld {
        void install(Connected c, FriendData.World world) {
            world.install();
            // The stand-in copies its list on the first walk after a change:
            // done here, not in a measured call.
            Floor.sdkWalk();
            Connected.check(Arrays.equals(SocialSdkBackend.nativeGetFriends(), FriendData.EXPECTED),
                    "module's friends list in " + world);
            Connected.check(Arrays.equals(Floor.friendsWithSdk(), FriendData.EXPECTED),
                    "floor's friends list in " + world);
            OfflineDiscord.clearCalls();
        }

        /** A list records some ten thousand SDK calls; the record is cleared after each (untimed). */
        @TearDown(Level.Invocation)
        public void clearCalls() {
            OfflineDiscord.clearCalls();
        }
    }

    @State(Scope.Benchmark)
    public static class Friends2k extends InWorld {
        @Setup(Level.Trial)
        public void setUp(Connected c) {
            install(c, FriendData.World.FRIENDS_2K);
            Connected.check(Arrays.equals(Floor.friendsUtf16(), FriendData.EXPECTED), "floor friends list");
            Connected.check(Floor.friendsUtf8().length == FriendData.FRIENDS, "NewStringUTF list length");
        }
    }

    @State(Scope.Benchmark)
    public static class Mixed20k extends InWorld {
        @Setup(Level.Trial)
        public void setUp(Connected c) {
            install(c, FriendData.World.MIXED_20K);
        }
    }

    @State(Scope.Benchmark)
    public static class Friends20k extends InWorld {
        @Setup(Level.Trial)
        public void setUp(Connected c) {
            install(c, FriendData.World.FRIENDS_20K);
        }
    }

    @Benchmark
    public String[] friendsModule(Friends2k w) {
        return SocialSdkBackend.nativeGetFriends();
    }

    /** FindClass, NewObjectArray, then per entry NewString, SetObjectArrayElement, DeleteLocalRef. */
    @Benchmark
    public String[] friendsFloor(Friends2k w) {
        return Floor.friendsUtf16();
    }

    @Benchmark
    public String[] friendsNewStringUtf(Friends2k w) {
        return Floor.friendsUtf8();
    }

    /** The SDK calls of nativeGetFriends alone. */
    @Benchmark
    public long friendsWalk(Friends2k w) {
        return Floor.sdkWalk();
    }

    @Benchmark
    public String[] friendsFloorWalk(Friends2k w) {
        return Floor.friendsWithSdk();
    }

    @Benchmark
    public String[] mixedModule(Mixed20k w) {
        return SocialSdkBackend.nativeGetFriends();
    }

    @Benchmark
    public String[] mixedFloorWalk(Mixed20k w) {
        return Floor.friendsWithSdk();
    }

    @Benchmark
    public String[] cappedModule(Friends20k w) {
        return SocialSdkBackend.nativeGetFriends();
    }

    @Benchmark
    public String[] cappedFloorWalk(Friends20k w) {
        return Floor.friendsWithSdk();
    }
}
