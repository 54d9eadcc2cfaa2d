package net.kelvardi.Quorvel.discord;

import java.time.Duration;
import java.util.ArrayList;
import java.util.Collections;
import java.util.List;
import java.util.Objects;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicBoolean;
import java.util.concurrent.locks.LockSupport;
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
    /*
     * The facade and the session's lifecycle: start and close, the lifetime
     * and pumping locks below, the restore grace of close, and a frame's
     * hand-offs between the module and the parts. Each other job is a part of
     * its own, which never takes these locks and says what it expects of them:
     * PresencePacing (the presence within Discord's limit: its window, its
     * clock, what is due, the latest wanted presence; its own lock), Listeners
     * (registration, which line each status listener heard, the errors that
     * wait, the dispatch with its throwables chained) and TokenCustody (what
     * was delivered, what the store must still take, the save retries). Only
     * this class calls the module, except the pacing's sink for the presence
     * calls. It runs past 300 lines for the game's documentation of its API,
     * not for its code.
     */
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

    /**
     * What the sessions of the process share, in a class of its own: a game's
     * first call, {@link #available()}, initializes only the class it is in,
     * and every class and VarHandle that initialization pulls in counts in
     * the game's start-up (docs/benchmarks.md, "Start-up").
     */
    private static final class Shared {
        /** Set while a session is open (one at a time). */
        static final AtomicBoolean OPEN = new AtomicBoolean();
        /**
         * The presence limit and clock that {@link DiscordSession#presenceRate}
         * and {@link DiscordSession#presenceClock} set, for every session.
         */
        static final PresencePacing.Settings PRESENCE = new PresencePacing.Settings();

        private Shared() {}
    }

    private final Listeners listeners;
    private final TokenCustody custody;
    private final PresencePacing pacing = new PresencePacing(Shared.PRESENCE, PresencePacing.Sink.MODULE);

    /**
     * Readers: every call into the module outside a pump. Writer: close(),
     * holding pumping, so that no call of this session reaches the module
     * after its client is gone (or a client of the next session); a pump's
     * calls are kept out by pumping itself.
     */
    private final ReentrantReadWriteLock lifetime = new ReentrantReadWriteLock();
    /**
     * Held by a pump (and close's last one): one thread dispatches at a time,
     * and it alone touches the listeners' dispatch state, the token custody
     * and the pacing's view of the status line. Taken before lifetime; the
     * pacing's own lock is taken inside either. Reentrant (a listener may
     * pump); held by this thread: {@link Thread#holdsLock}. A monitor rather than
     * a ReentrantLock: taking and leaving it are one atomic exchange each,
     * where the lock adds the card-marking fence of its owner field and a
     * fence for its volatile release, every frame.
     */
    private final Object pumping = new Object();
    /**
     * Written by close() holding pumping and the lifetime write lock; read
     * under either (a pump holds pumping only, see there).
     */
    private boolean closed;
    private boolean closeRequested; // guarded by pumping: a listener called close()

    private DiscordSession(Listeners listeners, TokenCustody custody) {
        this.listeners = listeners;
        this.custody = custody;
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
            Listeners listeners = new Listeners();
            TokenCustody custody = new TokenCustody(store, listeners);
            if (store != null) saved = custody.load();
            if (!SocialSdkBackend.nativeInit(applicationId, launchCommand, saved)) {
                throw new IllegalStateException("the Discord client could not be created");
            }
            session = new DiscordSession(listeners, custody);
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
        Shared.PRESENCE.rate = PresencePacing.Rate.of(updates, window);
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
        Shared.PRESENCE.clock = nanoTime;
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
        return listeners.onStatus(listener);
    }

    /**
     * Calls {@code listener} with the outcome of activity invites. Outcomes
     * are collected only while an invite listener is registered.
     *
     * @param listener called on the pumping thread
     * @return the handle that removes the listener
     */
    public ListenerHandle onInviteOutcome(Consumer<InviteOutcome> listener) {
        return listeners.onInvite(listener);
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
        return listeners.onJoin(listener);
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
        return listeners.onToken(listener);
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
        return listeners.onError(listener);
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
        synchronized (pumping) {
            // No lifetime read lock: close() takes the write lock only while
            // it holds pumping, so while this thread holds pumping the client
            // cannot go and closed cannot change, and close() let go of
            // pumping after writing closed, so this read sees it. The common
            // frame (nothing pending, the same line, no new listener) costs
            // the natives, this lock and a few field reads: each step below
            // returns at once when it has nothing to do.
            if (closed) return;
            failure = listeners.deliverErrors(null);
            failure = reportStatus(failure);
            SocialSdkBackend.nativeRunCallbacks();
            failure = reportStatus(failure);
            failure = deliverEvents(failure);
            pacing.pump();
        }
        if (closeRequested && !Thread.holdsLock(pumping)) {
            try {
                close();
            } catch (Throwable e) {
                failure = Listeners.chain(failure, e);
            }
        }
        if (failure != null) throw Listeners.<RuntimeException>rethrow(failure);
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
        synchronized (pumping) {
            custody.clock(nanoTime);
        }
    }

    private void want(Presence wanted) {
        lifetime.readLock().lock();
        try {
            if (!closed) pacing.want(wanted);
        } finally {
            lifetime.readLock().unlock();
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
        if (Thread.holdsLock(pumping)) {
            // From a listener, inside pump() or close(): the lifetime lock's
            // read hold cannot become the write hold, so the pump that runs
            // the listener closes the session once it has let go.
            closeRequested = true;
            return;
        }
        Throwable failure = null;
        boolean closedHere = false;
        try {
            synchronized (pumping) {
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
                        failure = custody.deliverLast(takeToken(), failure);
                        failure = reportStatus(failure);
                    } finally {
                        lifetime.writeLock().unlock();
                    }
                } finally {
                    closeRequested = false;
                }
            }
        } finally {
            // Only now may the next session start: this one has handed over
            // its last token and reported its last line.
            if (closedHere) Shared.OPEN.set(false);
        }
        if (failure != null) throw Listeners.<RuntimeException>rethrow(failure);
    }

    /**
     * The grace of close(): pumps while a saved session is being restored,
     * until a token arrives or {@link #RESTORE_GRACE} is over, when some
     * one keeps tokens. Holds pumping and the write lock.
     */
    private Throwable finishRestore() {
        if (!custody.takesTokens()) return null;
        Throwable failure = null;
        long deadline = System.nanoTime() + RESTORE_GRACE.toNanos();
        while (DiscordStatus.RESTORING_SESSION.text().equals(SocialSdkBackend.nativeSocialStatus())) {
            if (System.nanoTime() - deadline >= 0) break;
            SocialSdkBackend.nativeRunCallbacks();
            failure = reportStatus(failure);
            int before = custody.delivered();
            failure = deliverEvents(failure);
            if (custody.delivered() != before) break;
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

    // ---- what a frame hands to the parts; the caller holds pumping

    /**
     * Reads the status line and reports it unless every status listener has
     * heard it. The line heard (see {@link Listeners#heardLine}) is taken
     * before the read: a frame with the same line costs the read and one
     * comparison with a string already at hand.
     */
    private Throwable reportStatus(Throwable failure) {
        String heard = listeners.heardLine();
        String line = SocialSdkBackend.nativeSocialStatus();
        // The same line as at the last walk and no listener added since:
        // every listener has heard it, and the pacing knows what it says.
        if (line != null && line.equals(heard)) return failure;
        pacing.lineRead(DiscordStatus.CONNECTED.text().equals(line));
        return listeners.status(line, failure);
    }

    private Throwable deliverEvents(Throwable failure) {
        if (listeners.hearJoins()) {
            for (String secret; (secret = SocialSdkBackend.nativePollJoinSecret()) != null; ) {
                failure = listeners.joinSecret(secret, failure);
            }
        }
        if (listeners.hearInvites()) {
            String text = SocialSdkBackend.nativePollInviteResult();
            InviteOutcome outcome = text == null ? null : InviteOutcome.fromText(text).orElse(null);
            if (outcome != null) failure = listeners.invite(outcome, failure);
        }
        return custody.deliver(takeToken(), failure);
    }

    /** The module's new refresh token, when the custody takes tokens at all; else null (it waits in the module). */
    private String takeToken() {
        return custody.takesTokens() ? SocialSdkBackend.nativeTakeRefreshToken() : null;
    }
}
