package net.kelvardi.quorvel.jvmbench;

import net.kelvardi.Quorvel.discord.DiscordSession;
import net.kelvardi.Quorvel.discord.DiscordStatus;
import net.kelvardi.Quorvel.discord.SocialSdkBackend;
import net.kelvardi.offlinediscord.OfflineDiscord;
import org.openjdk.jmh.annotations.Level;
import org.openjdk.jmh.annotations.Scope;
import org.openjdk.jmh.annotations.Setup;
import org.openjdk.jmh.annotations.State;
import org.openjdk.jmh.annotations.TearDown;

/**
 * A session connected to the stand-in ("Connected to Discord", nothing
 * waiting to be polled), opened through the facade as a game opens it, with
 * a listener of each kind, and the floor library loaded with the same texts.
 * One per forked VM; every benchmark thread shares it.
 *
 * <p>The set-up checks what the cases rely on and fails the trial (and with
 * it the run) when anything differs.
 */
@State(Scope.Benchmark)
public class Connected {
    static final long APPLICATION_ID = 1_234_567_890_123L;

    DiscordSession session;
    /** The stand-in's ids of the module's client and of the floor library's own. */
    long moduleClient;
    long floorClient;
    /** Events the listeners got after the set-up: must stay 0, or the frame cases measured dispatch. */
    int lateEvents;
    private boolean setUp;

    @Setup(Level.Trial)
    public void connect() {
        OfflineDiscord.reset();
        // The floor's client first, so that the newest client is the module's.
        Floor.openSdkClient();
        floorClient = OfflineDiscord.lastClient();
        session = DiscordSession.start(APPLICATION_ID, null, (String) null);
        long client = OfflineDiscord.lastClient();
        moduleClient = client;
        check(client != floorClient, "the module has a client of its own");
        OfflineDiscord.setStatus(client, 3, true);
        session.onStatusChanged(s -> lateEvents += setUp ? 1 : 0);
        session.onJoinSecret(s -> lateEvents++);
        session.onInviteOutcome(o -> lateEvents++);
        session.onRefreshToken(t -> lateEvents++);
        session.pump();
        check(OfflineDiscord.clientStatus(client) == 3, "client in status 3");
        String status = SocialSdkBackend.nativeSocialStatus();
        check(DiscordStatus.fromText(status).orElse(null) == DiscordStatus.CONNECTED,
                "status line is " + DiscordStatus.CONNECTED + ", got \"" + status + "\"");
        check(lateEvents == 0, "no join secret, invite outcome or refresh token at the start");
        Floor.setStatusText(status);
        check(status.equals(Floor.status()), "floor status text");
        check(SocialSdkBackend.nativePollJoinSecret() == null && SocialSdkBackend.nativePollInviteResult() == null
                && SocialSdkBackend.nativeTakeRefreshToken() == null, "nothing waits to be polled");
        Floor.setEntries(FriendData.EXPECTED, FriendData.EXPECTED_UTF8);
        checkJoins();
        setUp = true;
    }

    /**
     * Both join queues give back what was delivered, in order, then nothing;
     * and neither side's pump runs the other side's callbacks.
     */
    private void checkJoins() {
        Floor.setJoinSecrets(JoinBench.SECRETS);
        final int n = 3;
        JoinBench.deliver(moduleClient, n);
        Floor.pump();
        check(Floor.lockedJoin() == null, "the floor's queue gets no secret of the module's client");
        // The floor's pump ran the module's callbacks; the module's queue has them.
        for (int i = 0; i < n; i++) {
            check(JoinBench.SECRETS[i].equals(SocialSdkBackend.nativePollJoinSecret()), "module's join secret " + i);
        }
        check(SocialSdkBackend.nativePollJoinSecret() == null, "module's join queue empty");
        JoinBench.deliver(floorClient, n);
        SocialSdkBackend.nativeRunCallbacks();
        check(SocialSdkBackend.nativePollJoinSecret() == null, "the module's queue gets no secret of the floor's client");
        for (int i = 0; i < n; i++) {
            check(java.util.Arrays.equals(JoinBench.SECRET_BYTES[i], Floor.joinCopy(i)), "floor's copy of secret " + i);
        }
        for (int i = 0; i < n; i++) check(JoinBench.SECRETS[i].equals(Floor.lockedJoin()), "floor's join secret " + i);
        check(Floor.lockedJoin() == null, "floor's join queue empty");
        check(JoinBench.moduleFrame() == 0 && JoinBench.floorFrame() == 0, "frames with no secret pending");
        OfflineDiscord.clearCalls();
    }

    /**
     * The stand-in records each SDK call it is given; clearing after every
     * iteration keeps that record (and its memory) from growing.
     */
    @TearDown(Level.Iteration)
    public void clearCalls() {
        OfflineDiscord.clearCalls();
    }

    @TearDown(Level.Trial)
    public void close() {
        check(lateEvents == 0, "no listener called while measuring (" + lateEvents + " events)");
        session.close();
        Floor.closeSdkClient();
    }

    static void check(boolean ok, String what) {
        if (!ok) throw new IllegalStateException("benchmark set-up check failed: " + what);
    }
}
