package net.kelvardi.Quorvel.discord;

import java.io.Closeable;
import java.io.IOException;
import java.time.Duration;
import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.Objects;

/**
 * The desktop keyring through the freedesktop Secret Service API
 * (org.freedesktop.secrets on the session bus: GNOME Keyring, KWallet's
 * service, KeePassXC's), spoken over {@link DBusConnection} in pure Java, so
 * nothing is needed at build or link time. This class decides which items a
 * lookup, store or removal takes; the service's calls themselves are
 * {@link SecretService}'s.
 *
 * <p>Items live in the default collection (the alias "default", the login
 * keyring on most desktops) and are found by their attributes. A lookup or
 * removal takes only items whose attributes are exactly the ones asked for
 * (the service's search also returns items with more), apart from the
 * {@code xdg:schema} attribute that libsecret's tools add. A store sets the
 * secret of the item with exactly these attributes (its label stays), or
 * creates one; never does it replace an item with more attributes, which the
 * service's own replace would. Two stores racing to create the first item
 * may leave two; every instance then reads and writes the same one (the
 * first by object path), and a removal takes both.
 *
 * <p>Session: secrets travel encrypted after a Diffie-Hellman exchange where
 * the service offers it, else in the "plain" algorithm (see
 * {@link SecretSession}). The session bus is a socket of this user on this
 * machine, reached only over a file system path (see {@link DBusConnection}),
 * and the service must run as this user. Secret byte arrays this class makes
 * or receives are zeroed when no longer needed; the array a lookup returns
 * belongs to the caller.
 *
 * <p>Locked keyrings: unlocking that needs no prompt is done; a prompt (the
 * user typing a password) is never shown by this class; the call throws
 * {@link KeyringLockedException} instead, and the prompt is dismissed.
 *
 * <p>Time: {@link #open()} gives up after about 1 s; every call to the service
 * waits at most 1 s too (both bounds are {@link #TIMEOUT}), and a call that times
 * out or finds the service gone closes the connection, so that later calls
 * fail at once with an IOException (open a new instance to try again).
 *
 * <p>Thread-safety: every method is synchronized; one instance may be used by
 * several threads. The lock guards the connection, the service's calls and
 * the session. No exception text holds a secret.
 */
final class SecretServiceKeyring implements Closeable {
    private static final String SCHEMA_ATTRIBUTE = "xdg:schema";
    /**
     * More items than this under one set of attributes is no keyring this
     * module wrote to; reading each one's attributes would make a lookup
     * take as many round trips, each with its own deadline.
     */
    static final int MAX_CANDIDATES = 64;

    /**
     * The bound on open() and on each call: a local service answers in
     * milliseconds, and a game must not wait for one that does not.
     */
    static final Duration TIMEOUT = Duration.ofSeconds(1);

    private final DBusConnection bus;
    private final SecretService service;
    private final SecretSession session;

    private SecretServiceKeyring(DBusConnection bus, SecretService service, SecretSession session) {
        this.bus = bus;
        this.service = service;
        this.session = session;
    }

    /**
     * The session bus's Secret Service from DBUS_SESSION_BUS_ADDRESS, or null
     * when there is none (variable unset, bus unreachable, no service, no
     * default collection). Bounded: gives up after about 1 s; never throws.
     */
    static SecretServiceKeyring open() {
        return open(TIMEOUT);
    }

    /** The same with another bound on open() and each call (tests on loaded machines). */
    static SecretServiceKeyring open(Duration timeout) {
        String address;
        try {
            address = System.getenv("DBUS_SESSION_BUS_ADDRESS");
        } catch (SecurityException e) {
            return null;
        }
        return open(address, timeout);
    }

    /** The same on an explicit bus address (tests). */
    static SecretServiceKeyring open(String busAddress) {
        return open(busAddress, TIMEOUT);
    }

    /**
     * The same with another bound on open() and each call (tests on slow
     * lanes, such as an emulated VM, that do not test the bound itself).
     */
    static SecretServiceKeyring open(String busAddress, Duration timeout) {
        if (busAddress == null || busAddress.isBlank()) {
            return null;
        }
        long deadline = System.nanoTime() + timeout.toNanos();
        DBusConnection bus = null;
        try {
            bus = DBusConnection.open(busAddress, deadline);
            String peer = SecretService.owner(bus, deadline);
            if (peer == null) {
                bus.close();
                return null;
            }
            SecretService service = new SecretService(bus, peer, timeout);
            SecretServiceKeyring keyring = new SecretServiceKeyring(bus, service, service.openSession(deadline));
            if (service.defaultCollection(deadline) == null) {
                keyring.close();
                return null;
            }
            return keyring;
        } catch (IOException | RuntimeException e) {
            if (bus != null) {
                bus.close();
            }
            return null;
        }
    }

    /**
     * The secret stored under exactly these attributes, or null when there is none.
     *
     * @throws KeyringLockedException when the item or collection is locked and
     *         unlocking would need a prompt
     * @throws IOException when the service fails or goes away (bounded time, never hangs)
     */
    synchronized byte[] lookup(Map<String, String> attributes) throws IOException {
        checkAttributes(attributes);
        return guarded(() -> lookupChecked(attributes));
    }

    private byte[] lookupChecked(Map<String, String> attributes) throws IOException {
        Found found = find(attributes);
        List<String> items = found.unlocked;
        if (items.isEmpty()) {
            if (found.locked.isEmpty()) {
                return null;
            }
            // Unlocked now, so their attributes can be read: exactly these, or none.
            items = exactly(service.unlock(found.locked), attributes);
            if (items.isEmpty()) {
                return null;
            }
        }
        return service.firstSecret(canonical(items), session); // null: deleted since the search
    }

    /**
     * Stores (replacing) a secret under these attributes in the default
     * collection. The caller's {@code secret} is neither kept nor changed.
     *
     * @throws KeyringLockedException when the collection is locked and
     *         unlocking would need a prompt
     * @throws IOException when the service fails or goes away, or there is no
     *         default collection (bounded time, never hangs)
     */
    synchronized void store(String label, Map<String, String> attributes, byte[] secret) throws IOException {
        Objects.requireNonNull(label, "label");
        Objects.requireNonNull(secret, "secret");
        checkAttributes(attributes);
        guarded(() -> {
            storeChecked(label, attributes, secret);
            return null;
        });
    }

    private void storeChecked(String label, Map<String, String> attributes, byte[] secret) throws IOException {
        String collection = service.defaultCollection();
        if (collection == null) {
            throw new IOException("the desktop keyring has no default collection");
        }
        Found found = find(attributes);
        List<String> exact = new ArrayList<>(found.unlocked);
        if (!found.locked.isEmpty()) {
            exact.addAll(exactly(service.unlock(found.locked), attributes));
        }
        service.unlock(List.of(collection));
        List<Object> value = session.seal(secret);
        if (!exact.isEmpty()) {
            // The item that lookup reads (see canonical): its secret replaced in place.
            service.setSecret(canonical(exact).get(0), value);
            return;
        }
        // The service's replace takes any item its search matches, one with more
        // attributes too: only where the search found none at all may it replace
        // (an item of a store racing this one, with exactly these attributes).
        service.createItem(collection, label, attributes, value, found.candidates == 0);
    }

    /**
     * {@code items} (all with exactly the same attributes) in the order every
     * client of this class agrees on, whatever order the service answers in:
     * two stores racing may each create one, and then every lookup and store
     * takes the same one of them.
     */
    private static List<String> canonical(List<String> items) {
        List<String> sorted = new ArrayList<>(items);
        sorted.sort(null);
        return sorted;
    }

    /**
     * Deletes the items with exactly these attributes.
     *
     * @return false when there was none
     * @throws KeyringLockedException when an item or the collection is locked
     *         and unlocking would need a prompt
     * @throws IOException when the service fails or goes away (bounded time, never hangs)
     */
    synchronized boolean remove(Map<String, String> attributes) throws IOException {
        checkAttributes(attributes);
        return guarded(() -> removeChecked(attributes));
    }

    private boolean removeChecked(Map<String, String> attributes) throws IOException {
        Found found = find(attributes);
        List<String> items = new ArrayList<>(found.unlocked);
        if (!found.locked.isEmpty()) {
            // Locked items are not read (their attributes may be hidden): unlocking
            // them is needed to delete them, and a prompt means the user's turn.
            items.addAll(exactly(service.unlock(found.locked), attributes));
        }
        boolean removed = false;
        for (String item : items) {
            if (service.delete(item)) {
                removed = true;
            }
        }
        return removed;
    }

    /** Closes the connection (the service ends the session with it). Idempotent. */
    @Override
    public synchronized void close() {
        bus.close();
        session.wipe();
    }

    /** The session's algorithm (tests). */
    synchronized String algorithm() {
        return session.algorithm;
    }

    private interface Call<T> {
        T run() throws IOException;
    }

    /**
     * Runs {@code call}; anything but an IOException escaping it (an answer
     * that passed the signature checks and still does not fit) is one too,
     * and ends the connection.
     */
    private <T> T guarded(Call<T> call) throws IOException {
        try {
            return call.run();
        } catch (RuntimeException e) {
            bus.close();
            throw new IOException("the Secret Service answered in a way this client does not understand");
        }
    }

    /**
     * A search's outcome: the unlocked items with exactly the attributes, the
     * locked ones (not read), and how many items the service matched at all.
     */
    private record Found(List<String> unlocked, List<String> locked, int candidates) {}

    /** The items of the search: unlocked ones with exactly these attributes, and locked candidates. */
    private Found find(Map<String, String> attributes) throws IOException {
        SecretService.Matches matches = service.search(attributes);
        int candidates = matches.unlocked().size() + matches.locked().size();
        if (candidates > MAX_CANDIDATES) {
            throw new IOException("the desktop keyring holds too many items with these attributes");
        }
        return new Found(exactly(matches.unlocked(), attributes), matches.locked(), candidates);
    }

    /** Those of {@code items} whose attributes are exactly {@code wanted} (xdg:schema aside); none that is gone. */
    private List<String> exactly(List<String> items, Map<String, String> wanted) throws IOException {
        List<String> out = new ArrayList<>();
        for (String item : items) {
            Map<?, ?> attributes = service.attributes(item);
            if (attributes == null) {
                continue;
            }
            Map<?, ?> has = new LinkedHashMap<>(attributes);
            if (!wanted.containsKey(SCHEMA_ATTRIBUTE)) {
                has.remove(SCHEMA_ATTRIBUTE);
            }
            if (has.equals(wanted)) {
                out.add(item);
            }
        }
        return out;
    }

    private static void checkAttributes(Map<String, String> attributes) {
        Objects.requireNonNull(attributes, "attributes");
        // No attributes would match every item of the keyring.
        if (attributes.isEmpty()) {
            throw new IllegalArgumentException("no attributes");
        }
        for (Map.Entry<String, String> e : attributes.entrySet()) {
            Objects.requireNonNull(e.getKey(), "attribute name");
            Objects.requireNonNull(e.getValue(), "attribute value");
        }
    }
}
