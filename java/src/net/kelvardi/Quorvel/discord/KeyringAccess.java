package net.kelvardi.Quorvel.discord;

import java.io.IOException;
import java.time.Duration;
import java.util.Map;
import java.util.function.Supplier;

/**
 * The desktop keyring as {@link EncryptedFileStore} reaches it: one
 * connection for the whole process, opened on first use, so that the many
 * store objects a game may make cost one bounded connect between them.
 *
 * <p>Bounds: opening gives up after about a second, and so does every call
 * (see SecretServiceKeyring). After a keyring failed (it went away, or
 * refused), none is offered for {@link #RETRY_NANOS}, so that a game whose
 * keyring is gone pays the bounded connect once a minute at most, never in
 * every save. A locked keyring is kept connected but likewise not asked for
 * that while: unlocking it would need a prompt, which a store never shows.
 *
 * <p>Thread-safety: all state is guarded by the class; the connect happens
 * under it (other threads wait at most the bound).
 */
final class KeyringAccess {
    /** The three calls a store makes; SecretServiceKeyring in a game, a fake in some tests. */
    interface Keyring {
        /** The secret under exactly these attributes, or null when there is none. */
        byte[] lookup(Map<String, String> attributes) throws IOException;

        /** Stores (replacing) a secret under these attributes. */
        void store(String label, Map<String, String> attributes, byte[] secret) throws IOException;

        /** Deletes the items with these attributes; false when there was none. */
        boolean remove(Map<String, String> attributes) throws IOException;

        /** Lets go of the connection; never throws. */
        default void close() {}
    }

    /** After a failure, how long no keyring is offered. */
    static final long RETRY_NANOS = 60_000_000_000L;

    /**
     * A system property that turns the keyring off for this process
     * ({@code -Dquorvel.discord.keyring=off}): the stores keep their keys in
     * owner-only files, as where there is no keyring.
     */
    static final String PROPERTY = "quorvel.discord.keyring";

    private static Supplier<Keyring> opener = KeyringAccess::openSessionBus; // guarded by the class
    private static Keyring current; // guarded by the class
    private static long retryAt; // System.nanoTime() before which none is offered; guarded by the class
    private static boolean waiting; // whether retryAt applies; guarded by the class

    private KeyringAccess() {}

    /** The keyring to use now, or null when there is none (or it failed a moment ago). Bounded; never throws. */
    static synchronized Keyring get() {
        if (waiting && System.nanoTime() - retryAt < 0) return null;
        waiting = false;
        if (current != null) return current;
        try {
            current = opener.get();
        } catch (RuntimeException e) {
            current = null;
        }
        if (current == null) {
            // None now: looked for again only after the pause (a keyring that
            // went away may come back, one may start after the game).
            waiting = true;
            retryAt = System.nanoTime() + RETRY_NANOS;
        }
        return current;
    }

    /**
     * Reports that {@code keyring} failed a call: a locked one is kept but not
     * offered for a while; one that failed otherwise is closed, and another
     * connect is tried after the pause.
     */
    static synchronized void failed(Keyring keyring, boolean locked) {
        if (keyring != current) return;
        waiting = true;
        retryAt = System.nanoTime() + RETRY_NANOS;
        if (!locked) {
            current = null;
            keyring.close();
        }
    }

    /** Tests only: reach the keyring through {@code next} from now on (null: the session bus), forgetting the current one. */
    static synchronized void use(Supplier<Keyring> next) {
        if (current != null) current.close();
        current = null;
        waiting = false;
        opener = next != null ? next : KeyringAccess::openSessionBus;
    }

    /** The session bus's Secret Service, unless turned off or on Windows (which seals keys otherwise). */
    private static Keyring openSessionBus() {
        return openSessionBus(SecretServiceKeyring.TIMEOUT);
    }

    /** The same with {@code bound} on opening it and on each call instead of the stores' own (tests). */
    static Keyring openSessionBus(Duration bound) {
        if ("off".equalsIgnoreCase(System.getProperty(PROPERTY, ""))) return null;
        if (System.getProperty("os.name", "").startsWith("Windows")) return null;
        return of(SecretServiceKeyring.open(bound));
    }

    /** {@code client} as a {@link Keyring}; null for null. */
    static Keyring of(SecretServiceKeyring client) {
        if (client == null) return null;
        return new Keyring() {
            @Override
            public byte[] lookup(Map<String, String> attributes) throws IOException {
                return client.lookup(attributes);
            }

            @Override
            public void store(String label, Map<String, String> attributes, byte[] secret) throws IOException {
                client.store(label, attributes, secret);
            }

            @Override
            public boolean remove(Map<String, String> attributes) throws IOException {
                return client.remove(attributes);
            }

            @Override
            public void close() {
                client.close();
            }
        };
    }
}
