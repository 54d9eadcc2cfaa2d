package net.kelvardi.quorvelhost;

import java.util.ArrayDeque;
import java.util.ArrayList;
import java.util.Deque;
import java.util.List;
import java.util.concurrent.locks.LockSupport;
import net.kelvardi.Quorvel.discord.SocialSdkBackend;

/**
 * The polls, on their own thread (as a game's UI or network thread would
 * make them): the status line, join secrets, invite outcomes and the refresh
 * token, after every frame. Each change of the status line is printed with a
 * time stamp; the refresh token goes straight into the encrypted store and
 * is never printed. What was seen is kept for the steps of {@link Host},
 * which wait on this object's monitor: it is notified after every round.
 */
final class Poller implements Runnable {
    private final Console console;
    private final long idleNanos;
    private final Thread thread;
    private volatile boolean running = true;
    private volatile TokenStore store;

    // Guarded by this.
    private String status;
    private final List<String> statusHistory = new ArrayList<>();
    private final Deque<String> joinSecrets = new ArrayDeque<>();
    private final Deque<String> inviteResults = new ArrayDeque<>();
    private int tokensSaved;
    private int tokensLost;

    Poller(Console console, TokenStore store, long idleNanos) {
        this.console = console;
        this.store = store;
        this.idleNanos = idleNanos;
        this.thread = new Thread(this, "poller");
        thread.setDaemon(true);
    }

    Thread thread() {
        return thread;
    }

    void start() {
        thread.start();
    }

    boolean alive() {
        return thread.isAlive();
    }

    /** Stops after a last round, and waits for the thread to end. */
    void stop() throws InterruptedException {
        running = false;
        LockSupport.unpark(thread);
        thread.join();
    }

    /**
     * Polls soon, without waiting for the next frame: called right after the
     * game changes something, so that a line the next frame may replace (for
     * example "Opening Discord authorization") is still seen.
     */
    void wake() {
        LockSupport.unpark(thread);
    }

    /** The store that refresh tokens go to from now on. */
    void useStore(TokenStore next) {
        store = next;
    }

    @Override
    public void run() {
        while (running) {
            pollOnce();
            // Woken by the game loop after each frame; the timeout only keeps
            // the polls going should the loop stall.
            LockSupport.parkNanos(idleNanos);
        }
        pollOnce();
    }

    private void pollOnce() {
        String now = SocialSdkBackend.nativeSocialStatus();
        // Printed under the lock that publishes it, so that the line is out
        // before a step that waited for it prints anything.
        synchronized (this) {
            if (!now.equals(status)) {
                status = now;
                statusHistory.add(now);
                console.say("status: " + now);
            }
        }

        for (String secret; (secret = SocialSdkBackend.nativePollJoinSecret()) != null; ) {
            synchronized (this) {
                joinSecrets.add(secret);
            }
        }
        String invite = SocialSdkBackend.nativePollInviteResult();
        if (invite != null) {
            synchronized (this) {
                console.say("invite outcome: " + invite);
                inviteResults.add(invite);
            }
        }
        String token = SocialSdkBackend.nativeTakeRefreshToken();
        if (token != null) {
            boolean saved = store.save(token);
            synchronized (this) {
                console.say(saved ? "refresh token saved (encrypted)" : "refresh token NOT saved");
                if (saved) tokensSaved++;
                else tokensLost++;
            }
        }
        synchronized (this) {
            notifyAll();
        }
    }

    synchronized String status() {
        return status;
    }

    /** Every status line seen, in order, consecutive repeats collapsed. */
    synchronized List<String> statusHistory() {
        return List.copyOf(statusHistory);
    }

    synchronized String takeJoinSecret() {
        return joinSecrets.poll();
    }

    synchronized String takeInviteResult() {
        return inviteResults.poll();
    }

    synchronized int tokensSaved() {
        return tokensSaved;
    }

    synchronized int tokensLost() {
        return tokensLost;
    }
}
