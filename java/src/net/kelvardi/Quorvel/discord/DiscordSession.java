package net.kelvardi.Quorvel.discord;

import java.io.IOException;
import java.time.Duration;
import java.util.ArrayDeque;
import java.util.ArrayList;
import java.util.Collections;
import java.util.Deque;
import java.util.List;
import java.util.Objects;
import java.util.concurrent.CopyOnWriteArrayList;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicBoolean;
import java.util.concurrent.locks.LockSupport;
import java.util.concurrent.locks.ReentrantLock;
import java.util.concurrent.locks.ReentrantReadWriteLock;
import java.util.function.Consumer;
import java.util.function.LongSupplier;
import java.util.function.Supplier;

/**
 * The player's Discord session, for a game: typed objects and listeners over
 * the natives of {@link SocialSdkBackend}.
 *
 * <pre>{@code
 * RefreshTokenStore store = RefreshTokenStore.encryptedFile(gameDataDir.resolve("discord"));
 * try (DiscordSession discord = DiscordSession.start(APP_ID, "mygame --from-discord", store)) {
 *     discord.onStatusChanged(status -> ui.showDiscord(status.text(), status.offer()));
 *     discord.onError(problem -> log.warn("Discord: " + problem)); // e.g. the token could not be saved
 *     discord.onJoinSecret(game::joinFriend);
 *     ListenerHandle toasts = discord.onInviteOutcome(outcome -> ui.toast(outcome.text()));
 *     while (running) {
 *         discord.pump();                            // once a frame
 *         discord.updatePresence(game.presence());  // as often as it likes: see updatePresence
 *         ...
 *     }
 *     toasts.remove();                              // each on... returns the handle that removes it
 * }
 * }</pre>
 *
 * <p>One session is open at a time in a process (the module holds one Discord
 * client): {@link #start} refuses a second one until the first is closed.
 *
 * <p>Threading: the session starts no thread, and nothing happens in it on its
 * own. Discord's answers arrive only inside {@link #pump()}, which the game
 * calls once a frame on its game thread; the listeners run inside it, on that
 * thread, one at a time, in the order they were added. {@link #close()} may
 * pump a last time and then calls the listeners on its own caller (see there).
 * Every other method may be called from any thread, also while another thread
 * pumps, and returns without waiting for Discord. Listeners may call any
 * method of the session; a listener's {@code close()} takes effect when the
 * pump that called it returns.
 *
 * <p>After {@code close()}, {@code pump()} and the presence methods do nothing,
 * {@link #friends()} is empty and {@link #invite(String)} and
 * {@link #authorize()} return false.
 */
public final class DiscordSession implements AutoCloseable {
    /**
     * How long {@link #close()} keeps pumping while a saved session is still
     * being restored, so that the refresh token Discord rotates meanwhile
     * reaches the store and the refresh-token listeners.
     */
    public static final Duration RESTORE_GRACE = Duration.ofSeconds(1);
    /** The pause between two pumps of that grace. */
    private static final long GRACE_PUMP_NANOS = TimeUnit.MILLISECONDS.toNanos(5);

    /** Tests only: runs in close() right after the client is released; null otherwise. */
    static volatile Runnable afterShutdownHook;

    /** Discord's limit on activity updates from a client: so many in any window of time. */
    private record Rate(int updates, long windowNanos) {}

    /**
     * What the sessions of the process share, in a class of its own: a game's
     * first call, {@link #available()}, initializes only the class it is in,
     * and every class and VarHandle that initialization pulls in counts in
     * the game's start-up (docs/benchmarks.md, "Start-up").
     */
    private static final class Shared {
        /** Set while a session is open (one at a time). */
        static final AtomicBoolean OPEN = new AtomicBoolean();
        /** The limit {@link DiscordSession#presenceRate} set, for every session; read at each publish. */
        static volatile Rate presenceRate = new Rate(5, TimeUnit.SECONDS.toNanos(20));
        /**
         * The VM's steady clock, which the presence limit counts with unless a
         * test sets another. A class, not a method reference: no lambda
         * bootstrap on the start path.
         */
        static final LongSupplier STEADY_CLOCK = new LongSupplier() {
            @Override
            public long getAsLong() {
                return System.nanoTime();
            }
        };
        /** The clock {@link DiscordSession#presenceClock} set, for every session; read at each publish. */
        static volatile LongSupplier presenceClock = STEADY_CLOCK;

        private Shared() {}
    }

    private final List<Registration<DiscordStatus>> statusListeners = new CopyOnWriteArrayList<>();
    private final List<Consumer<InviteOutcome>> inviteListeners = new CopyOnWriteArrayList<>();
    private final List<Consumer<String>> joinListeners = new CopyOnWriteArrayList<>();
    private final List<Consumer<String>> tokenListeners = new CopyOnWriteArrayList<>();
    private final List<Consumer<Throwable>> errorListeners = new CopyOnWriteArrayList<>();
    /** Errors that wait for an error listener; at most {@link #PENDING_ERRORS}. Guarded by pumping. */
    private final List<Throwable> pendingErrors = new ArrayList<>();
    private static final int PENDING_ERRORS = 16;
    /** Where every token is saved before the listeners hear of it; null for a session started with a token string. */
    private final RefreshTokenStore store;

    /**
     * Readers: every call into the module outside a pump. Writer: close(),
     * holding pumping, so that no call of this session reaches the module
     * after its client is gone (or a client of the next session); a pump's
     * calls are kept out by pumping itself.
     */
    private final ReentrantReadWriteLock lifetime = new ReentrantReadWriteLock();
    /** Held by a pump (and close's last one): one thread dispatches at a time. Taken before lifetime. */
    private final ReentrantLock pumping = new ReentrantLock();
    /**
     * Written by close() holding pumping and the lifetime write lock; read
     * under either (a pump holds pumping only, see there).
     */
    private boolean closed;
    private int tokensDelivered; // guarded by pumping
    private boolean closeRequested; // guarded by pumping: a listener called close()
    /**
     * A token the store has not taken yet; tried again by a pump once
     * {@link #saveRetryAt} has come (a store that keeps refusing must not
     * cost a whole save in every frame), at once when a newer token arrives,
     * and at close. Guarded by pumping.
     */
    private String unsaved;
    /** Whether the failure to save {@link #unsaved} has been reported. Guarded by pumping. */
    private boolean saveFailureReported;
    /** The pause before the next try of a refused save: doubling from the first to the last. */
    static final long SAVE_RETRY_FIRST_NANOS = 100_000_000L;
    static final long SAVE_RETRY_LAST_NANOS = 5_000_000_000L;
    private long saveRetryNanos; // guarded by pumping; 0 after a save that worked
    private long saveRetryAt; // guarded by pumping: saveClock time of the next try
    /** The time for the save retries; the tests of the pause set their own. Guarded by pumping. */
    private LongSupplier saveClock = Shared.STEADY_CLOCK;
    private boolean connected; // guarded by pumping: the status line said "Connected" when last read
    /**
     * The status line every status listener in the list has heard, as last
     * read; null before the first read. Guarded by pumping. While the line
     * read equals it and {@link #statusListenerAdded} is false, nothing is
     * due to any status listener.
     */
    private String statusHeard;
    /**
     * A status listener was added since the last walk of the status
     * listeners. Written true by {@link #onStatusChanged} (any thread) after
     * the add, written false by the pumping thread before it walks the list.
     * Volatile: a walk that starts after the reset sees every add whose
     * write came before it, and an add that the walk misses writes true after
     * the reset, so the next pump (or close) walks the list again.
     */
    private volatile boolean statusListenerAdded;

    /**
     * Guards the presence state below and orders the module's presence
     * calls. Taken inside the lifetime lock or pumping; nothing is taken inside it.
     */
    private final Object presenceLock = new Object();
    /** What the game asked for last: a presence, or null for none (also before any). */
    private Presence wantedPresence;
    /** What Discord was last given: a presence, or null for a clear (also before any). */
    private Presence publishedPresence;
    /** Discord may have forgotten publishedPresence (it connected again since): give it again. */
    private boolean presenceForgotten;
    /** When the presence calls within the current window were made, oldest first (clock's nanoseconds). */
    private final Deque<Long> presenceCalls = new ArrayDeque<>();
    /**
     * The clock {@link #presenceCalls} were counted on; when
     * {@link #presenceClock} names another, their times mean nothing on it
     * and they are forgotten. Guarded by presenceLock.
     */
    private LongSupplier presenceCallsClock = Shared.STEADY_CLOCK;
    /**
     * Whether a pump may have a presence call to make: false only while
     * Discord has the wanted presence and has not forgotten it. Written
     * under presenceLock only: true by want() and connectedAgain() before
     * they release the lock, false by publishPresence() when it finds or
     * leaves nothing to do. So whenever presenceLock is free and a call is
     * due, it is true. Read by pump() without the lock: a pump that reads
     * false while another thread sets a new wanted presence is ordered before
     * that call (which publishes at once itself when the limit allows); the
     * write of true is volatile, and the next pump sees it and takes the lock.
     */
    private volatile boolean presenceDue;

    private DiscordSession(RefreshTokenStore store) {
        this.store = store;
    }

    /**
     * Creates the Discord client and, with a saved refresh token, starts
     * restoring that session at once ({@link DiscordStatus#RESTORING_SESSION});
     * without one the status becomes {@link DiscordStatus#AUTHORIZATION_REQUIRED}.
     * The first {@link #pump()} reports the status.
     *
     * <p>The session keeps no token: the refresh-token listeners must store
     * each one. {@link #start(long, String, RefreshTokenStore)} does that for
     * the game.
     *
     * @param applicationId the game's Discord application id, positive
     * @param launchCommand how Discord starts the game for a join, or null
     * @param savedRefreshToken the token a refresh-token listener stored last
     *     time, or null; one outside 16 to 4096 UTF-8 bytes counts as none
     * @return the open session
     * @throws IllegalArgumentException when {@code applicationId} is not positive
     * @throws IllegalStateException when Discord is not {@link #available()}
     *     (with {@link #unavailableReason()} as its message), a session is
     *     already open (or still closing on another thread), or the module
     *     could not create the client
     */
    public static DiscordSession start(long applicationId, String launchCommand, String savedRefreshToken) {
        return open(applicationId, launchCommand, savedRefreshToken, null);
    }

    /**
     * The same, with the session keeping the refresh token in {@code store}:
     * it starts with the token {@link RefreshTokenStore#load()} returns, and
     * saves every token Discord hands over into the store before any
     * refresh-token listener hears of it. A save that throws keeps the token
     * and tries again in later {@link #pump()}s, after a pause that doubles
     * from 0.1 s to 5 s while the store keeps refusing (so that a refusing
     * store costs no frame a save), at once when a newer token arrives (it
     * takes the older one's place), and at {@link #close()}; the
     * failure goes once to the error listeners ({@link #onError}) and as a
     * line to standard error. A load that throws is reported the same way (at
     * the first pump with an error listener) and the session starts without
     * a saved token. Closing during a restore waits for the rotated token as
     * with a refresh-token listener (see {@link #close()}).
     *
     * @param applicationId the game's Discord application id, positive
     * @param launchCommand how Discord starts the game for a join, or null
     * @param store where the player's refresh token is kept, for example
     *     {@link RefreshTokenStore#encryptedFile(java.nio.file.Path)}
     * @return the open session
     * @throws IllegalArgumentException when {@code applicationId} is not positive
     * @throws IllegalStateException when Discord is not {@link #available()}
     *     (with {@link #unavailableReason()} as its message), a session is
     *     already open (or still closing on another thread), or the module
     *     could not create the client
     */
    public static DiscordSession start(long applicationId, String launchCommand, RefreshTokenStore store) {
        return open(applicationId, launchCommand, null, Objects.requireNonNull(store, "store"));
    }

    private static DiscordSession open(long applicationId, String launchCommand, String saved, RefreshTokenStore store) {
        if (applicationId <= 0) throw new IllegalArgumentException("the application id must be positive");
        if (!available()) throw new IllegalStateException(unavailableReason());
        if (!Shared.OPEN.compareAndSet(false, true)) {
            throw new IllegalStateException("a Discord session is already open; close it first");
        }
        DiscordSession session = null;
        try {
            // Loaded under the one-session flag: a session closing on another
            // thread has saved its last token before the flag came free.
            Exception loadFailure = null;
            if (store != null) {
                try {
                    saved = store.load();
                } catch (IOException | RuntimeException e) {
                    loadFailure = e;
                    Diagnostics.line("the saved Discord session could not be loaded (" + describe(e, null)
                            + "); starting without it");
                }
            }
            if (!SocialSdkBackend.nativeInit(applicationId, launchCommand, saved)) {
                throw new IllegalStateException("the Discord client could not be created");
            }
            session = new DiscordSession(store);
            if (loadFailure != null) session.pendingErrors.add(loadFailure);
            return session;
        } finally {
            if (session == null) Shared.OPEN.set(false);
        }
    }

    /**
     * The module's status line now, with or without an open session
     * ({@link DiscordStatus#NOT_SIGNED_IN} when none is open, and also when
     * Discord is not {@link #available()}).
     *
     * @return the status, or null for a text this jar does not know
     */
    public static DiscordStatus currentStatus() {
        if (!available()) return DiscordStatus.NOT_SIGNED_IN;
        return DiscordStatus.fromText(SocialSdkBackend.nativeSocialStatus()).orElse(null);
    }

    /**
     * Whether Discord can be used in this process: its SDK library and the
     * module were found and loaded (once, when first asked). A game that gets
     * false goes on without Discord.
     *
     * @return true when {@link #start} can create a client
     */
    public static boolean available() {
        return SocialSdkBackend.unavailableReason() == null;
    }

    /**
     * Why Discord cannot be used: one sentence naming the file that was
     * looked for and every place it was looked in (or the OS and CPU that
     * have no natives), for the game's log.
     *
     * @return the reason, or null when Discord is {@link #available()}
     */
    public static String unavailableReason() {
        return SocialSdkBackend.unavailableReason();
    }

    /**
     * How many presence changes {@link #updatePresence} and
     * {@link #clearPresence} hand to Discord at most in any {@code window}:
     * by default 5 in 20 seconds, Discord's limit for a client (one that
     * floods it may find the player's presence emptied). A process-wide
     * setting, as there is one Discord client per process: a game sets it
     * once, if ever, before or after {@link #start}; it applies from the next
     * change on, to the open session and the later ones. Each session counts
     * its own changes.
     *
     * @param updates how many changes, at least 1
     * @param window in how long; {@link Duration#ZERO} for no limit
     * @throws IllegalArgumentException when {@code updates} is below 1 or
     *     {@code window} is negative or beyond 292 years
     */
    public static void presenceRate(int updates, Duration window) {
        Objects.requireNonNull(window, "window");
        if (updates < 1) throw new IllegalArgumentException("updates must be at least 1, not " + updates);
        if (window.isNegative()) throw new IllegalArgumentException("the window must not be negative: " + window);
        long nanos;
        try {
            nanos = window.toNanos();
        } catch (ArithmeticException e) {
            throw new IllegalArgumentException("the window is too long for a count of nanoseconds: " + window, e);
        }
        Shared.presenceRate = new Rate(updates, nanos);
    }

    /**
     * For tests: the clock that {@link #presenceRate}'s limit counts with,
     * so that a test runs a simulated minute of frames in no time. A
     * process-wide setting like the rate, for the open session and the later
     * ones, from their next presence change on; each session forgets the
     * changes it counted on another clock. A game leaves it alone: the
     * offline Discord's {@code OfflineDiscordScript.clockAt} sets it, so that
     * the session and the offline Discord count on one simulated clock.
     *
     * @param nanoTime the time in nanoseconds, as {@link System#nanoTime()}
     *     counts it (only differences matter); called under the session's
     *     presence lock, so it must be quick and must not call the session;
     *     null for the VM's steady clock again (the default)
     */
    public static void presenceClock(LongSupplier nanoTime) {
        Shared.presenceClock = nanoTime == null ? Shared.STEADY_CLOCK : nanoTime;
    }

    // ---- listeners

    /**
     * Calls {@code listener} with each new status line, from the next
     * {@link #pump()} on, which reports the current line to it first (also
     * when the listener is added long after the session started), and with
     * {@link DiscordStatus#NOT_SIGNED_IN} from {@link #close()}. Lines this
     * jar does not know are not reported.
     *
     * @param listener called on the pumping thread
     * @return the handle that removes the listener
     */
    public ListenerHandle onStatusChanged(Consumer<DiscordStatus> listener) {
        ListenerHandle handle = register(statusListeners, new Registration<>(listener));
        statusListenerAdded = true; // after the add: see the field
        return handle;
    }

    /**
     * Calls {@code listener} with the outcome of activity invites. Outcomes
     * are collected only while an invite listener is registered.
     *
     * @param listener called on the pumping thread
     * @return the handle that removes the listener
     */
    public ListenerHandle onInviteOutcome(Consumer<InviteOutcome> listener) {
        return register(inviteListeners, new Registration<>(listener));
    }

    /**
     * Calls {@code listener} with each join secret, oldest first, when the
     * player joins a friend's game from Discord: the game then joins the game
     * the secret names. Secrets wait in the module until a join listener is
     * registered.
     *
     * @param listener called on the pumping thread
     * @return the handle that removes the listener
     */
    public ListenerHandle onJoinSecret(Consumer<String> listener) {
        return register(joinListeners, new Registration<>(listener));
    }

    /**
     * Calls {@code listener} with each new refresh token, once. A session
     * with a {@link RefreshTokenStore} has saved it there before (or keeps
     * trying); without a store nothing else keeps the token (the session
     * forgets it once the listeners returned), so store it encrypted and pass
     * it to the next {@link #start}: a listener that does not store it loses
     * it. Without a store, a token waits in the module until a refresh-token
     * listener is registered; a newer one replaces it. Never log or print the
     * token.
     *
     * @param listener called on the pumping thread, or on the thread of {@link #close()}
     * @return the handle that removes the listener
     */
    public ListenerHandle onRefreshToken(Consumer<String> listener) {
        return register(tokenListeners, new Registration<>(listener));
    }

    /**
     * One registration of a listener: an object of its own, so that its
     * handle removes this registration and never another one of the same
     * listener.
     */
    private static final class Registration<T> implements Consumer<T> {
        final Consumer<T> listener;
        /** A status listener's: the line it heard last, null before any. Guarded by pumping. */
        String heard;

        Registration(Consumer<T> listener) {
            this.listener = Objects.requireNonNull(listener, "listener");
        }

        @Override
        public void accept(T value) {
            listener.accept(value);
        }
    }

    private static <T, R extends Consumer<T>> ListenerHandle register(List<? super R> listeners, R registration) {
        listeners.add(registration);
        return () -> listeners.remove(registration);
    }

    /**
     * Calls {@code listener} with each problem the session meets on its own:
     * a {@link RefreshTokenStore} that failed to load or to save a token (the
     * session keeps the token and tries again; see
     * {@link #start(long, String, RefreshTokenStore)}). Problems from before
     * the first error listener wait for it (at most 16).
     *
     * @param listener called on the pumping thread, or on the thread of {@link #close()}
     * @return the handle that removes the listener
     */
    public ListenerHandle onError(Consumer<Throwable> listener) {
        return register(errorListeners, new Registration<>(listener));
    }

    // ---- the frame

    /**
     * Runs Discord's due callbacks and calls the listeners with what they
     * produced, on this thread: call once a frame from the game loop. The
     * status line is also looked at before the callbacks run, so a line set
     * by a call between frames ({@link DiscordStatus#OPENING_AUTHORIZATION})
     * is reported even when the callbacks replace it at once.
     *
     * <p>A listener that throws does not stop the others: every listener
     * still runs and every event is delivered, then the first throwable
     * (exception or error, as the listener threw it) is rethrown, the later
     * ones suppressed in it.
     */
    public void pump() {
        Throwable failure = null;
        pumping.lock();
        try {
            // No lifetime read lock: close() takes the write lock only while
            // it holds pumping, so while this thread holds pumping the client
            // cannot go and closed cannot change, and close() let go of
            // pumping after writing closed, so this read sees it. The common
            // frame (nothing pending, the same line, no new listener) costs
            // the natives, this lock and a few field reads: each step below
            // returns at once when it has nothing to do.
            if (closed) return;
            failure = deliverErrors(null);
            failure = reportStatus(failure);
            SocialSdkBackend.nativeRunCallbacks();
            failure = reportStatus(failure);
            failure = deliverEvents(failure);
            if (presenceDue) {
                synchronized (presenceLock) {
                    publishPresence();
                }
            }
        } finally {
            pumping.unlock();
        }
        if (closeRequested && !pumping.isHeldByCurrentThread()) {
            try {
                close();
            } catch (Throwable e) {
                failure = chain(failure, e);
            }
        }
        if (failure != null) throw DiscordSession.<RuntimeException>rethrow(failure);
    }

    /**
     * The current status line.
     *
     * @return the status; {@link DiscordStatus#NOT_SIGNED_IN} once closed;
     *     null for a text this jar does not know
     */
    public DiscordStatus status() {
        return whileOpen(DiscordStatus.NOT_SIGNED_IN, DiscordSession::currentStatus);
    }

    // ---- sign-in

    /**
     * Opens Discord's authorization, where the player approves the game (the
     * Connect button of {@link DiscordStatus.Offer#CONNECT}); returns at once,
     * and the status listeners follow the sign-in.
     *
     * @return false when none was started: one is under way, the player is
     *     connected, or the session is closed
     */
    public boolean authorize() {
        return whileOpen(false, SocialSdkBackend::nativeAuthorize);
    }

    // ---- presence

    /**
     * Shows {@code presence} in place of the earlier one, within Discord's
     * limit ({@link #presenceRate}): a presence equal to the one Discord was
     * given last is not sent again; a different one is handed to Discord at
     * once when the limit allows, and otherwise waits for a later
     * {@link #pump()} that it allows, a newer presence (or
     * {@link #clearPresence()}) replacing one that waits. So a game may call
     * this every frame: Discord receives at most the limit, and always the
     * last presence asked for. When the client connects again (Discord
     * restarted, the connection came back), the pump that sees it gives
     * Discord the presence again. Discord's refusal is a diagnostic line of
     * the module, not an exception.
     *
     * @param presence what to show; see {@link Presence} for what is left out
     */
    public void updatePresence(Presence presence) {
        Objects.requireNonNull(presence, "presence");
        want(presence);
    }

    /**
     * Removes the presence, in the same order and within the same limit as
     * {@link #updatePresence}: a presence that waits is dropped, and a clear
     * that has to wait is made by a later pump, unless a newer presence
     * replaces it.
     */
    public void clearPresence() {
        want(null);
    }

    /** Package-private for the tests of the save retries: the clock they count with, in nanoseconds. */
    void saveClock(LongSupplier nanoTime) {
        Objects.requireNonNull(nanoTime, "nanoTime");
        pumping.lock();
        try {
            saveClock = nanoTime;
            saveRetryAt = nanoTime.getAsLong();
        } finally {
            pumping.unlock();
        }
    }

    private void want(Presence presence) {
        whileOpen(() -> {
            synchronized (presenceLock) {
                wantedPresence = presence;
                presenceDue = true;
                publishPresence();
            }
        });
    }

    /**
     * Hands the wanted presence (or its clear) to the module when Discord
     * lacks it and the limit allows; presenceDue stays true while a call
     * waits for the limit. Holds presenceLock and the lifetime read lock (or,
     * from pump(), pumping), the session open.
     */
    private void publishPresence() {
        if (presenceForgotten && wantedPresence == null) {
            // Discord forgot what it showed: no clear needed.
            publishedPresence = null;
            presenceForgotten = false;
        }
        if (!presenceForgotten && Objects.equals(wantedPresence, publishedPresence)) {
            presenceDue = false;
            return;
        }
        Rate rate = Shared.presenceRate;
        LongSupplier clock = Shared.presenceClock;
        if (clock != presenceCallsClock) {
            presenceCalls.clear();
            presenceCallsClock = clock;
        }
        long now = clock.getAsLong();
        while (!presenceCalls.isEmpty()
                && (now - presenceCalls.peekFirst() >= rate.windowNanos() || presenceCalls.size() > rate.updates())) {
            presenceCalls.removeFirst();
        }
        if (presenceCalls.size() >= rate.updates()) return;
        if (wantedPresence == null) SocialSdkBackend.nativeClearPresence();
        else wantedPresence.publish();
        publishedPresence = wantedPresence;
        presenceForgotten = false;
        presenceCalls.addLast(now);
        presenceDue = false;
    }

    /** The status line says the client is connected again: Discord may have lost the presence. */
    private void connectedAgain() {
        synchronized (presenceLock) {
            presenceForgotten = true;
            presenceDue = true;
        }
    }

    // ---- friends and invites

    /**
     * The player's friends, in Discord's order, at most 2000; empty while not
     * connected. An entry the module replaced as not valid Unicode is left out.
     *
     * @return an unmodifiable list
     */
    public List<Friend> friends() {
        String[] entries = whileOpen(null, SocialSdkBackend::nativeGetFriends);
        if (entries == null) return List.of();
        List<Friend> out = new ArrayList<>(entries.length);
        for (String entry : entries) {
            Friend f = Friend.parse(entry);
            if (f != null) out.add(f);
        }
        return Collections.unmodifiableList(out);
    }

    /**
     * Invites {@code friend} to the player's game; the invite listeners
     * receive the outcome. Discord delivers it only to a friend, and only
     * while the presence is joinable (a party and a join secret).
     *
     * @param friend an entry of {@link #friends()}
     * @return whether the invite was handed to Discord
     */
    public boolean invite(Friend friend) {
        return invite(friend.id());
    }

    /**
     * Invites the user with this id.
     *
     * @param userId the id in unsigned decimal, 1 to 20 ASCII digits, not 0
     * @return whether the invite was handed to Discord; false for an id
     *     outside that form or a closed session
     */
    public boolean invite(String userId) {
        Objects.requireNonNull(userId, "userId");
        return whileOpen(false, () -> SocialSdkBackend.nativeSendActivityInvite(userId));
    }

    // ---- the end

    /**
     * Ends the session: clears the presence, runs Discord's last callbacks,
     * releases the client, and reports {@link DiscordStatus#NOT_SIGNED_IN} to
     * the status listeners. A second call does nothing.
     *
     * <p>While a saved session is being restored
     * ({@link DiscordStatus#RESTORING_SESSION}) and the session has a
     * {@link RefreshTokenStore} or a refresh-token listener, Discord may
     * already have retired the saved token and be sending its replacement;
     * closing then would lose both, and the next start would ask the player
     * again. So close first keeps pumping (and calling the listeners, on this
     * thread), for at most {@link #RESTORE_GRACE}, until the status leaves
     * that state or a new refresh token was delivered. A token that arrives in
     * the last callbacks is saved and delivered too, and a token the store
     * refused so far is offered to it a last time (when that fails too, a line
     * on standard error says the token is lost).
     *
     * <p>The next {@link #start} can begin only once all of this is done,
     * also when it is called on another thread meanwhile (it is refused until
     * then).
     *
     * <p>Call it on the game thread, or at least not while that thread is
     * inside {@link #pump()} for long: it waits for a pump in progress, and
     * calls of this session from other threads wait until it is done.
     *
     * @throws RuntimeException or {@link Error} (or whatever a listener threw):
     *     what a listener called by this close threw, rethrown after the
     *     session is closed: a status listener hearing the last lines and
     *     {@link DiscordStatus#NOT_SIGNED_IN}, a refresh-token listener, an
     *     error listener, or the pump listeners of the restore grace. The
     *     first one is thrown, the later ones suppressed in it. The session is
     *     closed whatever a listener throws; close throws nothing of its own.
     *     Called from a listener, close throws nothing: the pump that runs the
     *     listener closes the session when it returns, and throws instead.
     */
    @Override
    public void close() {
        if (pumping.isHeldByCurrentThread()) {
            // From a listener, inside pump() or close(): the lifetime lock's
            // read hold cannot become the write hold, so the pump that runs
            // the listener closes the session once it has let go.
            closeRequested = true;
            return;
        }
        Throwable failure = null;
        boolean closedHere = false;
        pumping.lock();
        try {
            lifetime.writeLock().lock();
            try {
                if (closed) return;
                closedHere = true;
                try {
                    failure = finishRestore();
                } finally {
                    // Whatever went wrong above, the client goes.
                    SocialSdkBackend.nativeShutdown();
                    closed = true;
                }
                Runnable hook = afterShutdownHook;
                if (hook != null) hook.run();
                // A token parked by the last callbacks outlives the client
                // until the next start; one refused so far is tried a last time.
                saveRetryNanos = 0;
                failure = deliverToken(failure);
                if (unsaved != null) {
                    Diagnostics.line("the last Discord refresh token could not be saved and is lost;"
                            + " the next start will ask the player to sign in");
                    unsaved = null;
                }
                failure = reportStatus(failure);
            } finally {
                lifetime.writeLock().unlock();
            }
        } finally {
            closeRequested = false;
            pumping.unlock();
            // Only now may the next session start: this one has handed over
            // its last token and reported its last line.
            if (closedHere) Shared.OPEN.set(false);
        }
        if (failure != null) throw DiscordSession.<RuntimeException>rethrow(failure);
    }

    /** The grace of close(). Holds pumping and the write lock. */
    private Throwable finishRestore() {
        if (store == null && tokenListeners.isEmpty()) return null;
        Throwable failure = null;
        long deadline = System.nanoTime() + RESTORE_GRACE.toNanos();
        while (DiscordStatus.RESTORING_SESSION.text().equals(SocialSdkBackend.nativeSocialStatus())) {
            if (System.nanoTime() - deadline >= 0) break;
            SocialSdkBackend.nativeRunCallbacks();
            failure = reportStatus(failure);
            int before = tokensDelivered;
            failure = deliverEvents(failure);
            if (tokensDelivered != before) break;
            LockSupport.parkNanos(GRACE_PUMP_NANOS);
        }
        return failure;
    }

    // ---- calls into the module outside the frame

    /**
     * The result of {@code call}, made under the lifetime read lock so that
     * close() cannot release the client meanwhile; {@code whenClosed} without
     * calling once the session is closed.
     */
    private <T> T whileOpen(T whenClosed, Supplier<T> call) {
        lifetime.readLock().lock();
        try {
            return closed ? whenClosed : call.get();
        } finally {
            lifetime.readLock().unlock();
        }
    }

    /** {@code call} under the lifetime read lock, or nothing once the session is closed. */
    private void whileOpen(Runnable call) {
        whileOpen(null, () -> {
            call.run();
            return null;
        });
    }

    // ---- dispatch; the caller holds pumping

    private Throwable reportStatus(Throwable failure) {
        String text = SocialSdkBackend.nativeSocialStatus();
        // The same line as at the last walk and no listener added since:
        // every listener has heard it, and connected already says what it says.
        if (!statusListenerAdded && text != null && text.equals(statusHeard)) return failure;
        statusListenerAdded = false; // before the walk: see the field
        boolean connectedNow = DiscordStatus.CONNECTED.text().equals(text);
        if (connectedNow && !connected) connectedAgain();
        connected = connectedNow;
        // Each listener hears each line once: a listener added late hears
        // the current one, the others only a change.
        List<Consumer<DiscordStatus>> due = null;
        for (Registration<DiscordStatus> listener : statusListeners) {
            if (text.equals(listener.heard)) continue;
            listener.heard = text;
            if (due == null) due = new ArrayList<>(statusListeners.size());
            due.add(listener);
        }
        statusHeard = text;
        if (due == null) return failure;
        DiscordStatus status = DiscordStatus.fromText(text).orElse(null);
        return status == null ? failure : dispatch(due, status, failure);
    }

    private Throwable deliverEvents(Throwable failure) {
        if (!joinListeners.isEmpty()) {
            for (String secret; (secret = SocialSdkBackend.nativePollJoinSecret()) != null; ) {
                failure = dispatch(joinListeners, secret, failure);
            }
        }
        if (!inviteListeners.isEmpty()) {
            String text = SocialSdkBackend.nativePollInviteResult();
            InviteOutcome outcome = text == null ? null : InviteOutcome.fromText(text).orElse(null);
            if (outcome != null) failure = dispatch(inviteListeners, outcome, failure);
        }
        return deliverToken(failure);
    }

    /**
     * Takes a new token from the module (with a store always, else only for
     * a listener), saves it, or the one still unsaved, into the store, and
     * then hands the new one to the listeners.
     */
    private Throwable deliverToken(Throwable failure) {
        if (store == null && tokenListeners.isEmpty()) return failure;
        String token = SocialSdkBackend.nativeTakeRefreshToken();
        if (token != null) {
            tokensDelivered++;
            if (store != null) {
                unsaved = token; // the newer one replaces one not saved yet
                saveRetryNanos = 0; // and is tried at once
            }
        }
        if (unsaved != null && (saveRetryNanos == 0 || saveClock.getAsLong() - saveRetryAt >= 0)) {
            failure = saveUnsaved(failure);
        }
        return token == null ? failure : dispatch(tokenListeners, token, failure);
    }

    private Throwable saveUnsaved(Throwable failure) {
        String token = unsaved;
        try {
            store.save(token);
            unsaved = null;
            saveFailureReported = false;
            saveRetryNanos = 0;
            return failure;
        } catch (Exception e) {
            saveRefused();
            if (saveFailureReported) return failure;
            saveFailureReported = true;
            Diagnostics.line("the Discord refresh token could not be saved (" + describe(e, token)
                    + "); keeping it and trying again");
            return reportError(e, failure);
        } catch (Throwable e) {
            // An error of the store itself: kept and tried again, and rethrown after this pump.
            saveRefused();
            return chain(failure, e);
        }
    }

    /** Schedules the next try of a refused save, each pause twice the last up to the longest. */
    private void saveRefused() {
        saveRetryNanos = saveRetryNanos == 0 ? SAVE_RETRY_FIRST_NANOS
                : Math.min(saveRetryNanos * 2, SAVE_RETRY_LAST_NANOS);
        saveRetryAt = saveClock.getAsLong() + saveRetryNanos;
    }

    /** Hands {@code problem} to the error listeners, or keeps it until one is registered. */
    private Throwable reportError(Throwable problem, Throwable failure) {
        if (pendingErrors.size() < PENDING_ERRORS) pendingErrors.add(problem);
        return deliverErrors(failure);
    }

    private Throwable deliverErrors(Throwable failure) {
        if (pendingErrors.isEmpty() || errorListeners.isEmpty()) return failure;
        List<Throwable> due = new ArrayList<>(pendingErrors);
        pendingErrors.clear();
        for (Throwable problem : due) failure = dispatch(errorListeners, problem, failure);
        return failure;
    }

    /** The throwable's class and message for a diagnostic line; the message is left out when it holds the token. */
    private static String describe(Throwable e, String token) {
        String message = e.getMessage();
        if (message == null || message.isEmpty() || (token != null && message.contains(token))) {
            return e.getClass().getSimpleName();
        }
        return e.getClass().getSimpleName() + ": " + message;
    }

    /**
     * Calls every listener with {@code value}. Whatever one throws (an
     * exception or an error) is kept and the others still run: the first
     * is returned for the caller to rethrow, the later ones suppressed in it.
     */
    private static <T> Throwable dispatch(List<Consumer<T>> listeners, T value, Throwable failure) {
        for (Consumer<T> listener : listeners) {
            try {
                listener.accept(value);
            } catch (Throwable e) {
                failure = chain(failure, e);
            }
        }
        return failure;
    }

    private static Throwable chain(Throwable first, Throwable next) {
        if (first == null) return next;
        // A listener may throw the same object every time; it cannot suppress itself.
        if (next != first) first.addSuppressed(next);
        return first;
    }

    /** Throws {@code failure} as it is, checked or not (a listener may have thrown a checked one past the compiler). */
    @SuppressWarnings("unchecked")
    private static <E extends Throwable> E rethrow(Throwable failure) throws E {
        throw (E) failure;
    }
}
