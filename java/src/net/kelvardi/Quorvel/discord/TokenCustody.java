package net.kelvardi.Quorvel.discord;

import java.io.IOException;
import java.util.Objects;
import java.util.function.LongSupplier;

/**
 * A session's refresh tokens on their way from the module to the game: each
 * new one is saved into the session's {@link RefreshTokenStore} (when it has
 * one) before the refresh-token listeners hear of it; a token the store
 * refused is kept and offered again after a pause that doubles while the
 * store keeps refusing (so that a refusing store costs no frame a save), at
 * once when a newer token takes its place, and a last time at close.
 *
 * <p>The session takes the tokens out of the module and hands them in; the
 * custody never calls the module. It belongs to the one thread that pumps:
 * the session calls it holding its pumping lock (and {@link #load} before
 * the session exists). No lock of its own. A refused save is reported once
 * to the error listeners (through {@link Listeners}) and as a line on
 * standard error, which never holds the token.
 */
final class TokenCustody {
    /** The pause before the next try of a refused save: doubling from the first to the last. */
    static final long SAVE_RETRY_FIRST_NANOS = 100_000_000L;
    static final long SAVE_RETRY_LAST_NANOS = 5_000_000_000L;

    /** Where every token is saved before the listeners hear of it; null for a session started with a token string. */
    private final RefreshTokenStore store;
    private final Listeners listeners;
    /** The time for the save retries (null: {@link System#nanoTime()}); the tests of the pause set their own. */
    private LongSupplier clock;
    /** A token the store has not taken yet, or null. */
    private String unsaved;
    /** Whether the failure to save {@link #unsaved} has been reported. */
    private boolean failureReported;
    private long retryNanos; // 0 after a save that worked, and while a try is due at once
    private long retryAt; // clock time of the next try
    /** How many tokens the module handed over so far. */
    private int delivered;

    TokenCustody(RefreshTokenStore store, Listeners listeners) {
        this.store = store;
        this.listeners = Objects.requireNonNull(listeners, "listeners");
    }

    /**
     * The token the store saved last, for the start of the session; null
     * without a store, when it holds none, or when it cannot be read: that
     * failure waits for the error listeners, and a line says the session
     * starts without it.
     */
    String load() {
        if (store == null) return null;
        try {
            return store.load();
        } catch (IOException | RuntimeException e) {
            listeners.keepError(e);
            Diagnostics.line("the saved Discord session could not be loaded (" + describe(e, null)
                    + "); starting without it");
            return null;
        }
    }

    /**
     * Whether the session should take tokens from the module: always with a
     * store, else only for a refresh-token listener (without one a token
     * waits in the module).
     */
    boolean takesTokens() {
        return store != null || listeners.hearTokens();
    }

    /** How many tokens {@link #deliver} was handed so far: a change says a new one arrived. */
    int delivered() {
        return delivered;
    }

    /**
     * Saves {@code token} (the module's new one, or null for none), or the
     * one still unsaved when its pause is over, into the store, and then hands
     * the new one to the listeners.
     */
    Throwable deliver(String token, Throwable failure) {
        if (token != null) {
            delivered++;
            if (store != null) {
                unsaved = token; // the newer one replaces one not saved yet
                retryNanos = 0; // and is tried at once
            }
        }
        if (unsaved != null && (retryNanos == 0 || now() - retryAt >= 0)) failure = saveUnsaved(failure);
        return token == null ? failure : listeners.token(token, failure);
    }

    /**
     * The last delivery, at close, with the client gone: {@code token} as
     * {@link #deliver} takes it, and the token refused so far is tried once
     * more, pause or not; one the store still refuses is given up, with a
     * line saying so.
     */
    Throwable deliverLast(String token, Throwable failure) {
        retryNanos = 0;
        failure = deliver(token, failure);
        if (unsaved != null) {
            Diagnostics.line("the last Discord refresh token could not be saved and is lost;"
                    + " the next start will ask the player to sign in");
            unsaved = null;
        }
        return failure;
    }

    /** Times the save retries with {@code nanoTime} from now on. */
    void clock(LongSupplier nanoTime) {
        clock = Objects.requireNonNull(nanoTime, "nanoTime");
        retryAt = nanoTime.getAsLong();
    }

    private long now() {
        return clock == null ? System.nanoTime() : clock.getAsLong();
    }

    private Throwable saveUnsaved(Throwable failure) {
        String token = unsaved;
        try {
            store.save(token);
            unsaved = null;
            failureReported = false;
            retryNanos = 0;
            return failure;
        } catch (Exception e) {
            refused();
            if (failureReported) return failure;
            failureReported = true;
            Diagnostics.line("the Discord refresh token could not be saved (" + describe(e, token)
                    + "); keeping it and trying again");
            return listeners.error(e, failure);
        } catch (Throwable e) {
            // An error of the store itself: kept and tried again, and rethrown after this pump.
            refused();
            return Listeners.chain(failure, e);
        }
    }

    /** Schedules the next try of a refused save, each pause twice the last up to the longest. */
    private void refused() {
        retryNanos = retryNanos == 0 ? SAVE_RETRY_FIRST_NANOS : Math.min(retryNanos * 2, SAVE_RETRY_LAST_NANOS);
        retryAt = now() + retryNanos;
    }

    /** The throwable's class and message for a diagnostic line; the message is left out when it holds the token. */
    static String describe(Throwable e, String token) {
        String message = e.getMessage();
        if (message == null || message.isEmpty() || (token != null && message.contains(token))) {
            return e.getClass().getSimpleName();
        }
        return e.getClass().getSimpleName() + ": " + message;
    }
}
