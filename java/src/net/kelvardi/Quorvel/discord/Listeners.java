package net.kelvardi.Quorvel.discord;

import java.util.ArrayList;
import java.util.List;
import java.util.Objects;
import java.util.concurrent.CopyOnWriteArrayList;
import java.util.function.Consumer;

/**
 * A session's listeners: their registration, which status line each one has
 * heard, the problems that wait for an error listener, and the calls to them
 * with their throwables chained.
 *
 * <p>Registration and removal may happen on any thread, also during a
 * dispatch (the lists are copy-on-write: a walk sees the list as it was when
 * it began). Everything else, the dispatch, what was heard and the waiting
 * problems, belongs to the one thread that pumps: the session calls it
 * holding its pumping lock (or before the session is handed out). Its one
 * lock, {@link #counting}, orders the registering threads' updates of the
 * flags that say whether a kind has a listener; it is taken inside the
 * session's locks when a listener registers another, and nothing is taken
 * inside it.
 *
 * <p>A dispatch calls every listener even when one throws: each method takes
 * the throwable collected so far in the frame and returns it with whatever
 * the listeners threw chained to it (the first one, the later ones suppressed
 * in it), for the session to rethrow once the frame is done.
 */
final class Listeners {
    /** The problems kept at most while no error listener is registered. */
    static final int PENDING_ERRORS = 16;

    private final List<Registration<DiscordStatus>> statusListeners = new CopyOnWriteArrayList<>();
    private final List<Consumer<InviteOutcome>> inviteListeners = new CopyOnWriteArrayList<>();
    private final List<Consumer<String>> joinListeners = new CopyOnWriteArrayList<>();
    private final List<Consumer<String>> tokenListeners = new CopyOnWriteArrayList<>();
    private final List<Consumer<Throwable>> errorListeners = new CopyOnWriteArrayList<>();
    /** Problems that wait for an error listener; at most {@link #PENDING_ERRORS}. The pumping thread's. */
    private final List<Throwable> pendingErrors = new ArrayList<>();
    /**
     * The status line every status listener in the list has heard, as last
     * walked; null before the first walk. The pumping thread's. While the line
     * read equals it and {@link #statusListenerAdded} is false, nothing is
     * due to any status listener.
     */
    private String statusHeard;
    /**
     * A status listener was added since the last walk of the status
     * listeners. Written true by {@link #onStatus} (any thread) after the
     * add, written false by the pumping thread before it walks the list.
     * Volatile: a walk that starts after the reset sees every add whose write
     * came before it, and an add that the walk misses writes true after the
     * reset, so the next pump (or close) walks the list again.
     */
    private volatile boolean statusListenerAdded;
    /**
     * Whether the list of that kind has a listener: what a frame asks before
     * it polls the module, one field each rather than the list's array, so
     * that a frame with nothing to poll for reads a flag. Written by {@link
     * #recount} only, read by the pumping thread.
     */
    private volatile boolean invitesHeard;
    private volatile boolean joinsHeard;
    private volatile boolean tokensHeard;
    /** Orders the recounts of the flags; nothing else is taken inside it. */
    private final Object counting = new Object();

    // ---- registration, any thread

    ListenerHandle onStatus(Consumer<DiscordStatus> listener) {
        ListenerHandle handle = register(statusListeners, new Registration<>(listener));
        statusListenerAdded = true; // after the add: see the field
        return handle;
    }

    ListenerHandle onInvite(Consumer<InviteOutcome> listener) {
        return register(inviteListeners, new Registration<>(listener));
    }

    ListenerHandle onJoin(Consumer<String> listener) {
        return register(joinListeners, new Registration<>(listener));
    }

    ListenerHandle onToken(Consumer<String> listener) {
        return register(tokenListeners, new Registration<>(listener));
    }

    ListenerHandle onError(Consumer<Throwable> listener) {
        return register(errorListeners, new Registration<>(listener));
    }

    /**
     * One registration of a listener: an object of its own, so that its
     * handle removes this registration and never another one of the same
     * listener.
     */
    private static final class Registration<T> implements Consumer<T> {
        final Consumer<T> listener;
        /** A status listener's: the line it heard last, null before any. The pumping thread's. */
        String heard;

        Registration(Consumer<T> listener) {
            this.listener = Objects.requireNonNull(listener, "listener");
        }

        @Override
        public void accept(T value) {
            listener.accept(value);
        }
    }

    private <T, R extends Consumer<T>> ListenerHandle register(List<? super R> listeners, R registration) {
        listeners.add(registration);
        recount();
        return () -> {
            listeners.remove(registration);
            recount();
        };
    }

    /**
     * Brings the flags below up to date with the lists, after each add and
     * each removal, on the registering thread. Under {@link #counting}: the
     * last recount reads the lists after the last change, so the flags end
     * as the lists are, whatever the order in which threads get here.
     */
    private void recount() {
        synchronized (counting) {
            invitesHeard = !inviteListeners.isEmpty();
            joinsHeard = !joinListeners.isEmpty();
            tokensHeard = !tokenListeners.isEmpty();
        }
    }

    // ---- who listens: the session polls the module only for a listener

    boolean hearInvites() {
        return invitesHeard;
    }

    boolean hearJoins() {
        return joinsHeard;
    }

    boolean hearTokens() {
        return tokensHeard;
    }

    // ---- dispatch, the pumping thread

    /**
     * Whether every status listener has heard {@code line} already (the
     * same line as at the last walk, and no listener added since): then
     * nothing about it is new.
     */
    boolean heardAll(String line) {
        return line != null && line.equals(heardLine());
    }

    /**
     * The line every status listener has heard, as last walked; null when
     * a walk is due whatever the line (a listener was added since, or none
     * was walked yet). Read before the line itself: a listener added after
     * this read is walked by the next look at the line.
     */
    String heardLine() {
        return statusListenerAdded ? null : statusHeard;
    }

    /**
     * Calls each status listener that has not heard {@code line} yet (a
     * listener added late hears the current one, the others only a change);
     * a line this jar does not know is taken as heard and reported to none.
     */
    Throwable status(String line, Throwable failure) {
        statusListenerAdded = false; // before the walk: see the field
        List<Consumer<DiscordStatus>> due = null;
        for (Registration<DiscordStatus> listener : statusListeners) {
            if (line.equals(listener.heard)) continue;
            listener.heard = line;
            if (due == null) due = new ArrayList<>(statusListeners.size());
            due.add(listener);
        }
        statusHeard = line;
        if (due == null) return failure;
        DiscordStatus status = DiscordStatus.fromText(line).orElse(null);
        return status == null ? failure : dispatch(due, status, failure);
    }

    Throwable invite(InviteOutcome outcome, Throwable failure) {
        return dispatch(inviteListeners, outcome, failure);
    }

    Throwable joinSecret(String secret, Throwable failure) {
        return dispatch(joinListeners, secret, failure);
    }

    Throwable token(String token, Throwable failure) {
        return dispatch(tokenListeners, token, failure);
    }

    /** Keeps {@code problem} for the error listeners of a later delivery (at most {@link #PENDING_ERRORS}). */
    void keepError(Throwable problem) {
        if (pendingErrors.size() < PENDING_ERRORS) pendingErrors.add(problem);
    }

    /** Hands {@code problem} to the error listeners, or keeps it until one is registered. */
    Throwable error(Throwable problem, Throwable failure) {
        keepError(problem);
        return deliverErrors(failure);
    }

    /** Hands the problems kept so far to the error listeners, when there is one. */
    Throwable deliverErrors(Throwable failure) {
        if (pendingErrors.isEmpty() || errorListeners.isEmpty()) return failure;
        List<Throwable> due = new ArrayList<>(pendingErrors);
        pendingErrors.clear();
        for (Throwable problem : due) failure = dispatch(errorListeners, problem, failure);
        return failure;
    }

    /**
     * Calls every listener with {@code value}. Whatever one throws (an
     * exception or an error) is kept and the others still run.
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

    /** {@code first}, with {@code next} suppressed in it; {@code next} when there is no first. */
    static Throwable chain(Throwable first, Throwable next) {
        if (first == null) return next;
        // A listener may throw the same object every time; it cannot suppress itself.
        if (next != first) first.addSuppressed(next);
        return first;
    }

    /** Throws {@code failure} as it is, checked or not (a listener may have thrown a checked one past the compiler). */
    @SuppressWarnings("unchecked")
    static <E extends Throwable> E rethrow(Throwable failure) throws E {
        throw (E) failure;
    }
}
