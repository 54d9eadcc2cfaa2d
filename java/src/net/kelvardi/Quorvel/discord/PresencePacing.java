package net.kelvardi.Quorvel.discord;

import java.time.Duration;
import java.util.ArrayDeque;
import java.util.Deque;
import java.util.Objects;
import java.util.function.LongSupplier;

/**
 * A session's presence within Discord's limit on activity updates: what the
 * game wants shown, what Discord was given last, the times of the calls
 * within the current window, and whether a pump has a call to make.
 *
 * <p>The pacing owns {@link #lock}, which guards all of that and orders the
 * calls into the {@link Sink}: {@link #want} takes it on any thread, {@link
 * #pump} on the pumping thread, and only while a call may be due. Nothing is
 * taken inside it (the sink's call into the module takes the module's own
 * locks). The session calls {@link #want} under its lifetime read lock and
 * {@link #pump} and {@link #lineRead} holding its pumping lock, and only
 * while it is open, so the sink is never called for a released client.
 *
 * <p>The limit and the clock are read from {@link Settings} at each publish:
 * the session passes the process's one, a test one of its own.
 */
final class PresencePacing {
    /** Discord's limit for a client: so many updates in any window of time. */
    record Rate(int updates, long windowNanos) {
        /** Discord's own: 5 in 20 seconds (a client that floods it may find the player's presence emptied). */
        static final Rate DISCORD = new Rate(5, 20_000_000_000L);

        /**
         * The rate for {@code updates} in {@code window}.
         *
         * @throws IllegalArgumentException when {@code updates} is below 1 or
         *     {@code window} is negative or too long for a long of nanoseconds
         */
        static Rate of(int updates, Duration window) {
            Objects.requireNonNull(window, "window");
            if (updates < 1) throw new IllegalArgumentException("updates must be at least 1, not " + updates);
            if (window.isNegative()) throw new IllegalArgumentException("the window must not be negative: " + window);
            try {
                return new Rate(updates, window.toNanos());
            } catch (ArithmeticException e) {
                throw new IllegalArgumentException("the window is too long for a count of nanoseconds: " + window, e);
            }
        }
    }

    /**
     * The limit and the clock a pacing counts with, read at each publish so
     * that a change applies from the next one on. Both fields may be written
     * from any thread.
     */
    static final class Settings {
        volatile Rate rate = Rate.DISCORD;
        /**
         * The time in nanoseconds (only differences matter), called under the
         * pacing's lock; null for {@link System#nanoTime()}, the VM's steady
         * clock, which needs no object of its own on the start path.
         */
        volatile LongSupplier clock;
    }

    /**
     * Where a publish goes: a presence to show, or null to clear the one
     * shown. Called under the pacing's lock.
     */
    interface Sink {
        void show(Presence presence);

        /** The module: the session's sink. A class, not a lambda: no lambda bootstrap when a session starts. */
        Sink MODULE = new Sink() {
            @Override
            public void show(Presence presence) {
                if (presence == null) SocialSdkBackend.nativeClearPresence();
                else presence.publish();
            }
        };
    }

    private final Settings settings;
    private final Sink sink;
    private final Object lock = new Object();
    /** What the game asked for last: a presence, or null for none (also before any). Guarded by lock. */
    private Presence wanted;
    /** What Discord was last given: a presence, or null for a clear (also before any). Guarded by lock. */
    private Presence published;
    /** Discord may have forgotten {@link #published} (it connected again since): give it again. Guarded by lock. */
    private boolean forgotten;
    /** When the calls within the current window were made, oldest first (clock's nanoseconds). Guarded by lock. */
    private final Deque<Long> calls = new ArrayDeque<>();
    /**
     * The clock {@link #calls} were counted on (null: the steady one); when
     * the settings name another, their times mean nothing on it and they
     * are forgotten. Guarded by lock.
     */
    private LongSupplier callsClock;
    /**
     * Whether a pump may have a call to make: false only while Discord has
     * the wanted presence and has not forgotten it. Written under lock only:
     * true by want() and lineRead() before they release it, false by
     * publish() when it finds or leaves nothing to do. So whenever the lock
     * is free and a call is due, it is true. Read by pump() without the lock:
     * a pump that reads false while another thread sets a new wanted presence
     * is ordered before that call (which publishes at once itself when the
     * limit allows); the write of true is volatile, and the next pump sees it
     * and takes the lock.
     */
    private volatile boolean due;
    /** The status line said the client is connected when last read. The pumping thread's only. */
    private boolean connected;

    PresencePacing(Settings settings, Sink sink) {
        this.settings = Objects.requireNonNull(settings, "settings");
        this.sink = Objects.requireNonNull(sink, "sink");
    }

    /**
     * The game wants {@code presence} shown (null: none): hands it to the
     * sink at once when Discord lacks it and the limit allows, else leaves
     * it for a later pump, replacing one that waits.
     */
    void want(Presence presence) {
        synchronized (lock) {
            wanted = presence;
            due = true;
            publish();
        }
    }

    /** A frame: makes the call that waits for the limit, if any. The pumping thread only. */
    void pump() {
        if (due) {
            synchronized (lock) {
                publish();
            }
        }
    }

    /**
     * The status line was read and is new: when it says the client is
     * connected again (Discord restarted, the connection came back), Discord
     * may have lost the presence, and the next pump gives it again. The
     * pumping thread only.
     */
    void lineRead(boolean connectedNow) {
        if (connectedNow && !connected) {
            synchronized (lock) {
                forgotten = true;
                due = true;
            }
        }
        connected = connectedNow;
    }

    /**
     * Hands the wanted presence (or its clear) to the sink when Discord
     * lacks it and the limit allows; due stays true while a call waits for
     * the limit. Holds lock.
     */
    private void publish() {
        if (forgotten && wanted == null) {
            // Discord forgot what it showed: no clear needed.
            published = null;
            forgotten = false;
        }
        if (!forgotten && Objects.equals(wanted, published)) {
            due = false;
            return;
        }
        Rate rate = settings.rate;
        LongSupplier clock = settings.clock;
        if (clock != callsClock) {
            calls.clear();
            callsClock = clock;
        }
        long now = clock == null ? System.nanoTime() : clock.getAsLong();
        while (!calls.isEmpty() && (now - calls.peekFirst() >= rate.windowNanos() || calls.size() > rate.updates())) {
            calls.removeFirst();
        }
        if (calls.size() >= rate.updates()) return;
        sink.show(wanted);
        published = wanted;
        forgotten = false;
        calls.addLast(now);
        due = false;
    }
}
