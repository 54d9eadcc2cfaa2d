package net.kelvardi.Quorvel.discord;

import java.time.Duration;
import java.util.ArrayList;
import java.util.Collections;
import java.util.List;
import java.util.Objects;
import java.util.concurrent.CopyOnWriteArrayList;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicBoolean;
import java.util.concurrent.locks.LockSupport;
import java.util.concurrent.locks.ReentrantLock;
import java.util.concurrent.locks.ReentrantReadWriteLock;
import java.util.function.Consumer;
import java.util.function.Supplier;

/**
 * The player's Discord session, for a game: typed objects and listeners over
 * the natives of {@link SocialSdkBackend}.
 *
 * <pre>{@code
 * try (DiscordSession discord = DiscordSession.start(APP_ID, "mygame --from-discord", store.load())) {
 *     discord.onStatusChanged(status -> ui.showDiscord(status.text(), status.offer()));
 *     discord.onRefreshToken(store::save);          // store it encrypted
 *     discord.onJoinSecret(game::joinFriend);
 *     discord.onInviteOutcome(outcome -> ui.toast(outcome.text()));
 *     while (running) {
 *         discord.pump();                            // once a frame
 *         ...
 *     }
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
     * reaches the refresh-token listeners.
     */
    public static final Duration RESTORE_GRACE = Duration.ofSeconds(1);
    /** The pause between two pumps of that grace. */
    private static final long GRACE_PUMP_NANOS = TimeUnit.MILLISECONDS.toNanos(5);

    private static final AtomicBoolean OPEN = new AtomicBoolean();

    private final List<Consumer<DiscordStatus>> statusListeners = new CopyOnWriteArrayList<>();
    private final List<Consumer<InviteOutcome>> inviteListeners = new CopyOnWriteArrayList<>();
    private final List<Consumer<String>> joinListeners = new CopyOnWriteArrayList<>();
    private final List<Consumer<String>> tokenListeners = new CopyOnWriteArrayList<>();

    /**
     * Readers: every call into the module. Writer: close(), so that no call
     * of this session reaches the module after its client is gone (or a
     * client of the next session).
     */
    private final ReentrantReadWriteLock lifetime = new ReentrantReadWriteLock();
    /** Held by a pump (and close's last one): one thread dispatches at a time. Taken before lifetime. */
    private final ReentrantLock pumping = new ReentrantLock();
    private boolean closed; // guarded by lifetime
    private String lastStatus; // guarded by pumping
    private int tokensDelivered; // guarded by pumping
    private boolean closeRequested; // guarded by pumping: a listener called close()

    private DiscordSession() {}

    /**
     * Creates the Discord client and, with a saved refresh token, starts
     * restoring that session at once ({@link DiscordStatus#RESTORING_SESSION});
     * without one the status becomes {@link DiscordStatus#AUTHORIZATION_REQUIRED}.
     * The first {@link #pump()} reports the status.
     *
     * @param applicationId the game's Discord application id, positive
     * @param launchCommand how Discord starts the game for a join, or null
     * @param savedRefreshToken the token a refresh-token listener stored last
     *     time, or null; one outside 16 to 4096 UTF-8 bytes counts as none
     * @return the open session
     * @throws IllegalArgumentException when {@code applicationId} is not positive
     * @throws IllegalStateException when Discord is not {@link #available()}
     *     (with {@link #unavailableReason()} as its message), a session is
     *     already open, or the module could not create the client
     */
    public static DiscordSession start(long applicationId, String launchCommand, String savedRefreshToken) {
        if (applicationId <= 0) throw new IllegalArgumentException("the application id must be positive");
        if (!available()) throw new IllegalStateException(unavailableReason());
        if (!OPEN.compareAndSet(false, true)) {
            throw new IllegalStateException("a Discord session is already open; close it first");
        }
        boolean started = false;
        try {
            started = SocialSdkBackend.nativeInit(applicationId, launchCommand, savedRefreshToken);
        } finally {
            if (!started) OPEN.set(false);
        }
        if (!started) throw new IllegalStateException("the Discord client could not be created");
        return new DiscordSession();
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

    // ---- listeners

    /**
     * Calls {@code listener} with each new status line, from the next
     * {@link #pump()} on (which reports the current line to it first). Lines
     * this jar does not know are not reported.
     *
     * @param listener called on the pumping thread
     * @return this session
     */
    public DiscordSession onStatusChanged(Consumer<DiscordStatus> listener) {
        statusListeners.add(Objects.requireNonNull(listener));
        return this;
    }

    /**
     * Calls {@code listener} with the outcome of activity invites. Outcomes
     * are collected only while an invite listener is registered.
     *
     * @param listener called on the pumping thread
     * @return this session
     */
    public DiscordSession onInviteOutcome(Consumer<InviteOutcome> listener) {
        inviteListeners.add(Objects.requireNonNull(listener));
        return this;
    }

    /**
     * Calls {@code listener} with each join secret, oldest first, when the
     * player joins a friend's game from Discord: the game then joins the game
     * the secret names. Secrets wait in the module until a join listener is
     * registered.
     *
     * @param listener called on the pumping thread
     * @return this session
     */
    public DiscordSession onJoinSecret(Consumer<String> listener) {
        joinListeners.add(Objects.requireNonNull(listener));
        return this;
    }

    /**
     * Calls {@code listener} with each new refresh token, once: store it
     * encrypted and pass it to the next {@link #start}. Nothing else keeps the
     * token (the session forgets it once the listeners returned), so a
     * listener that does not store it loses it. A token waits in the module
     * until a refresh-token listener is registered; a newer one replaces it.
     * Never log or print the token.
     *
     * @param listener called on the pumping thread, or on the thread of {@link #close()}
     * @return this session
     */
    public DiscordSession onRefreshToken(Consumer<String> listener) {
        tokenListeners.add(Objects.requireNonNull(listener));
        return this;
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
     * still runs and every event is delivered, then the first exception is
     * rethrown (the later ones suppressed in it).
     */
    public void pump() {
        RuntimeException failure = null;
        pumping.lock();
        try {
            lifetime.readLock().lock();
            try {
                if (closed) return;
                failure = reportStatus(null);
                SocialSdkBackend.nativeRunCallbacks();
                failure = reportStatus(failure);
                failure = deliverEvents(failure);
            } finally {
                lifetime.readLock().unlock();
            }
        } finally {
            pumping.unlock();
        }
        if (closeRequested && !pumping.isHeldByCurrentThread()) {
            try {
                close();
            } catch (RuntimeException e) {
                failure = chain(failure, e);
            }
        }
        if (failure != null) throw failure;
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
     * Publishes {@code presence} in place of the earlier one. Discord's
     * refusal is a diagnostic line of the module, not an exception.
     *
     * @param presence what to show; see {@link Presence} for what is left out
     */
    public void updatePresence(Presence presence) {
        Objects.requireNonNull(presence, "presence");
        whileOpen(presence::publish);
    }

    /** Removes the published presence. */
    public void clearPresence() {
        whileOpen(SocialSdkBackend::nativeClearPresence);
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
     * ({@link DiscordStatus#RESTORING_SESSION}) and a refresh-token listener
     * is registered, Discord may already have retired the saved token and be
     * sending its replacement; closing then would lose both, and the next
     * start would ask the player again. So close first keeps pumping (and
     * calling the listeners, on this thread), for at most
     * {@link #RESTORE_GRACE}, until the status leaves that state or a new
     * refresh token was delivered. A token that arrives in the last callbacks
     * is delivered too.
     *
     * <p>Call it on the game thread, or at least not while that thread is
     * inside {@link #pump()} for long: it waits for a pump in progress, and
     * calls of this session from other threads wait until it is done.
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
        RuntimeException failure = null;
        pumping.lock();
        try {
            lifetime.writeLock().lock();
            try {
                if (closed) return;
                failure = finishRestore();
                SocialSdkBackend.nativeShutdown();
                closed = true;
                OPEN.set(false);
                // A token parked by the last callbacks outlives the client until the next start.
                failure = deliverToken(failure);
                failure = reportStatus(failure);
            } finally {
                lifetime.writeLock().unlock();
            }
        } finally {
            closeRequested = false;
            pumping.unlock();
        }
        if (failure != null) throw failure;
    }

    /** The grace of close(). Holds pumping and the write lock. */
    private RuntimeException finishRestore() {
        if (tokenListeners.isEmpty()) return null;
        RuntimeException failure = null;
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

    private RuntimeException reportStatus(RuntimeException failure) {
        String text = SocialSdkBackend.nativeSocialStatus();
        if (text.equals(lastStatus)) return failure;
        lastStatus = text;
        DiscordStatus status = DiscordStatus.fromText(text).orElse(null);
        return status == null ? failure : dispatch(statusListeners, status, failure);
    }

    private RuntimeException deliverEvents(RuntimeException failure) {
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

    private RuntimeException deliverToken(RuntimeException failure) {
        if (tokenListeners.isEmpty()) return failure;
        String token = SocialSdkBackend.nativeTakeRefreshToken();
        if (token == null) return failure;
        tokensDelivered++;
        return dispatch(tokenListeners, token, failure);
    }

    private static <T> RuntimeException dispatch(List<Consumer<T>> listeners, T value, RuntimeException failure) {
        for (Consumer<T> listener : listeners) {
            try {
                listener.accept(value);
            } catch (RuntimeException e) {
                failure = chain(failure, e);
            }
        }
        return failure;
    }

    private static RuntimeException chain(RuntimeException first, RuntimeException next) {
        if (first == null) return next;
        first.addSuppressed(next);
        return first;
    }
}
