package net.kelvardi.Quorvel.discord;

import java.io.Closeable;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.time.Duration;
import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.Objects;
import net.kelvardi.Quorvel.discord.DBusMessage.Variant;

/**
 * The desktop keyring through the freedesktop Secret Service API
 * (org.freedesktop.secrets on the session bus: GNOME Keyring, KWallet's
 * service, KeePassXC's), spoken over {@link DBusConnection} in pure Java, so
 * nothing is needed at build or link time.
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
 * several threads. No exception text holds a secret.
 */
final class SecretServiceKeyring implements Closeable {
    static final String SERVICE = "org.freedesktop.secrets";
    static final String SERVICE_PATH = "/org/freedesktop/secrets";
    static final String SERVICE_INTERFACE = "org.freedesktop.Secret.Service";
    static final String COLLECTION_INTERFACE = "org.freedesktop.Secret.Collection";
    static final String ITEM_INTERFACE = "org.freedesktop.Secret.Item";
    static final String PROMPT_INTERFACE = "org.freedesktop.Secret.Prompt";
    static final String PROPERTIES_INTERFACE = "org.freedesktop.DBus.Properties";
    private static final String LABEL_PROPERTY = "org.freedesktop.Secret.Item.Label";
    private static final String ATTRIBUTES_PROPERTY = "org.freedesktop.Secret.Item.Attributes";
    private static final String IS_LOCKED = "org.freedesktop.Secret.Error.IsLocked";
    private static final String NAME_HAS_NO_OWNER = "org.freedesktop.DBus.Error.NameHasNoOwner";
    /** Errors meaning "that object is gone" (deleted meanwhile by another client). */
    private static final List<String> GONE = List.of("org.freedesktop.Secret.Error.NoSuchObject",
            "org.freedesktop.DBus.Error.UnknownObject", "org.freedesktop.DBus.Error.UnknownMethod");
    private static final String SCHEMA_ATTRIBUTE = "xdg:schema";
    /**
     * More items than this under one set of attributes is no keyring this
     * module wrote to; reading each one's attributes would make a lookup
     * take as many round trips, each with its own deadline.
     */
    static final int MAX_CANDIDATES = 64;
    private static final String NO_OBJECT = "/";

    /**
     * The bound on open() and on each call: a local service answers in
     * milliseconds, and a game must not wait for one that does not.
     */
    static final Duration TIMEOUT = Duration.ofSeconds(1);

    private final DBusConnection bus;
    /** The service's unique bus name, checked at open() (see serviceOwner). */
    private final String peer;
    private final SecretSession session;
    private final long callTimeoutNanos;

    private SecretServiceKeyring(DBusConnection bus, String peer, SecretSession session, Duration timeout) {
        this.bus = bus;
        this.peer = peer;
        this.session = session;
        this.callTimeoutNanos = timeout.toNanos();
    }

    /**
     * The session bus's Secret Service from DBUS_SESSION_BUS_ADDRESS, or null
     * when there is none (variable unset, bus unreachable, no service, no
     * default collection). Bounded: gives up after about 1 s; never throws.
     */
    static SecretServiceKeyring open() {
        String address;
        try {
            address = System.getenv("DBUS_SESSION_BUS_ADDRESS");
        } catch (SecurityException e) {
            return null;
        }
        return open(address);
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
            String peer = serviceOwner(bus, deadline);
            if (peer == null) {
                bus.close();
                return null;
            }
            SecretSession session = SecretSession.open(bus, peer, SERVICE_PATH, SERVICE_INTERFACE, deadline);
            SecretServiceKeyring keyring = new SecretServiceKeyring(bus, peer, session, timeout);
            if (keyring.defaultCollection(deadline) == null) {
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
     * The unique bus name of the Secret Service's process, started by the bus
     * where it is activatable, or null when there is none or it is not a
     * process of this user. Every later call goes to that name, not to the
     * well-known one: secrets go only to the process checked here, and a
     * service that restarts (or a name taken over meanwhile) ends this
     * connection's use instead of receiving its calls.
     */
    private static String serviceOwner(DBusConnection bus, long deadline) throws IOException {
        String owner;
        try {
            owner = nameOwner(bus, deadline);
        } catch (DBusConnection.RemoteError e) {
            if (!NAME_HAS_NO_OWNER.equals(e.name)) {
                throw e;
            }
            // Not running yet: the bus starts it where a desktop made it activatable.
            try {
                bus.call(DBusConnection.BUS_NAME, DBusConnection.BUS_PATH, DBusConnection.BUS_NAME,
                        "StartServiceByName", "su", List.of(SERVICE, 0L), deadline).wipe();
            } catch (DBusConnection.RemoteError none) {
                return null; // no such service on this bus
            }
            owner = nameOwner(bus, deadline);
        }
        DBusMessage uid = bus.call(DBusConnection.BUS_NAME, DBusConnection.BUS_PATH, DBusConnection.BUS_NAME,
                "GetConnectionUnixUser", "s", List.of(owner), deadline);
        expect(uid, "u", "GetConnectionUnixUser");
        return (Long) uid.body.get(0) == ownUid() ? owner : null;
    }

    private static String nameOwner(DBusConnection bus, long deadline) throws IOException {
        DBusMessage reply = bus.call(DBusConnection.BUS_NAME, DBusConnection.BUS_PATH, DBusConnection.BUS_NAME,
                "GetNameOwner", "s", List.of(SERVICE), deadline);
        expect(reply, "s", "GetNameOwner");
        String owner = (String) reply.body.get(0);
        if (!owner.startsWith(":")) {
            throw new IOException("the bus answered GetNameOwner with no unique name");
        }
        return owner;
    }

    private static long ownUid() throws IOException {
        Object uid = Files.getAttribute(Path.of("/proc/self"), "unix:uid");
        return ((Number) uid).longValue();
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
            items = exactly(unlock(found.locked), attributes);
            if (items.isEmpty()) {
                return null;
            }
        }
        items = canonical(items);
        DBusMessage reply = call(SERVICE_PATH, SERVICE_INTERFACE, "GetSecrets", "aoo", List.of(items, session.path));
        try {
            expect(reply, "a{o(oayays)}", "GetSecrets");
            Map<?, ?> secrets = (Map<?, ?>) reply.body.get(0);
            for (String item : items) {
                List<?> secret = (List<?>) secrets.get(item);
                if (secret != null) {
                    return session.open(secret);
                }
            }
            return null; // deleted since the search
        } finally {
            reply.wipe();
        }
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
        String collection = defaultCollection(deadline());
        if (collection == null) {
            throw new IOException("the desktop keyring has no default collection");
        }
        Found found = find(attributes);
        List<String> exact = new ArrayList<>(found.unlocked);
        if (!found.locked.isEmpty()) {
            exact.addAll(exactly(unlock(found.locked), attributes));
        }
        unlock(List.of(collection));
        List<Object> value = session.seal(secret);
        if (!exact.isEmpty()) {
            // The item that lookup reads (see canonical): its secret replaced in place.
            call(canonical(exact).get(0), ITEM_INTERFACE, "SetSecret", "(oayays)", List.of(value)).wipe();
            return;
        }
        Map<String, Variant> properties = new LinkedHashMap<>();
        properties.put(LABEL_PROPERTY, new Variant("s", label));
        properties.put(ATTRIBUTES_PROPERTY, new Variant("a{ss}", new LinkedHashMap<>(attributes)));
        // The service's replace takes any item its search matches, one with more
        // attributes too: only where the search found none at all may it replace
        // (an item of a store racing this one, with exactly these attributes).
        boolean replace = found.candidates == 0;
        DBusMessage reply = call(collection, COLLECTION_INTERFACE, "CreateItem", "a{sv}(oayays)b",
                List.of(properties, value, replace));
        try {
            expect(reply, "oo", "CreateItem");
            String item = (String) reply.body.get(0);
            String prompt = (String) reply.body.get(1);
            if (item.equals(NO_OBJECT)) {
                if (!prompt.equals(NO_OBJECT)) {
                    dismiss(prompt);
                    throw new KeyringLockedException();
                }
                throw new IOException("the Secret Service stored nothing");
            }
        } finally {
            reply.wipe();
        }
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
            items.addAll(exactly(unlock(found.locked), attributes));
        }
        boolean removed = false;
        for (String item : items) {
            DBusMessage reply;
            try {
                reply = call(item, ITEM_INTERFACE, "Delete", "", List.of());
            } catch (DBusConnection.RemoteError e) {
                if (GONE.contains(e.name)) {
                    continue;
                }
                throw e;
            }
            expect(reply, "o", "Delete");
            String prompt = (String) reply.body.get(0);
            if (!prompt.equals(NO_OBJECT)) {
                dismiss(prompt);
                throw new KeyringLockedException();
            }
            removed = true;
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

    // ---- the service's calls ----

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
        DBusMessage reply = call(SERVICE_PATH, SERVICE_INTERFACE, "SearchItems", "a{ss}",
                List.of(new LinkedHashMap<>(attributes)));
        expect(reply, "aoao", "SearchItems");
        int candidates = ((List<?>) reply.body.get(0)).size() + ((List<?>) reply.body.get(1)).size();
        if (candidates > MAX_CANDIDATES) {
            throw new IOException("the desktop keyring holds too many items with these attributes");
        }
        return new Found(exactly(paths(reply.body.get(0)), attributes), paths(reply.body.get(1)), candidates);
    }

    private static List<String> paths(Object ao) {
        List<String> out = new ArrayList<>();
        for (Object o : (List<?>) ao) {
            out.add((String) o);
        }
        return out;
    }

    /** Those of {@code items} whose attributes are exactly {@code wanted}. */
    private List<String> exactly(List<String> items, Map<String, String> wanted) throws IOException {
        List<String> out = new ArrayList<>();
        for (String item : items) {
            if (exactly(item, wanted)) {
                out.add(item);
            }
        }
        return out;
    }

    /** Whether {@code item}'s attributes are exactly {@code wanted} (xdg:schema aside); false when it is gone. */
    private boolean exactly(String item, Map<String, String> wanted) throws IOException {
        DBusMessage reply;
        try {
            reply = call(item, PROPERTIES_INTERFACE, "Get", "ss", List.of(ITEM_INTERFACE, "Attributes"));
        } catch (DBusConnection.RemoteError e) {
            if (GONE.contains(e.name)) {
                return false;
            }
            throw e;
        }
        expect(reply, "v", "Get");
        Variant v = (Variant) reply.body.get(0);
        if (!v.signature().equals("a{ss}")) {
            throw new IOException("the Secret Service answered Attributes with an unexpected type");
        }
        Map<?, ?> has = new LinkedHashMap<>((Map<?, ?>) v.value());
        if (!wanted.containsKey(SCHEMA_ATTRIBUTE)) {
            has.remove(SCHEMA_ATTRIBUTE);
        }
        return has.equals(wanted);
    }

    /**
     * Unlocks {@code objects} where that needs no prompt.
     *
     * @return the objects now unlocked
     * @throws KeyringLockedException when a prompt would be needed
     */
    private List<String> unlock(List<String> objects) throws IOException {
        DBusMessage reply = call(SERVICE_PATH, SERVICE_INTERFACE, "Unlock", "ao", List.of(objects));
        expect(reply, "aoo", "Unlock");
        String prompt = (String) reply.body.get(1);
        if (!prompt.equals(NO_OBJECT)) {
            dismiss(prompt);
            throw new KeyringLockedException();
        }
        List<String> unlocked = paths(reply.body.get(0));
        if (unlocked.isEmpty()) {
            throw new KeyringLockedException();
        }
        return unlocked;
    }

    /** Drops a prompt the service made for us and that is never run; best effort. */
    private void dismiss(String prompt) {
        try {
            call(prompt, PROMPT_INTERFACE, "Dismiss", "", List.of());
        } catch (IOException e) {
            // The service drops its prompts with the connection anyway.
        }
    }

    /** The default collection's path, or null when the alias is not set. */
    private String defaultCollection(long deadline) throws IOException {
        DBusMessage reply = call(SERVICE_PATH, SERVICE_INTERFACE, "ReadAlias", "s", List.of("default"), deadline);
        expect(reply, "o", "ReadAlias");
        String path = (String) reply.body.get(0);
        return path.equals(NO_OBJECT) ? null : path;
    }

    private long deadline() {
        return System.nanoTime() + callTimeoutNanos;
    }

    private DBusMessage call(String path, String iface, String member, String signature, List<?> args)
            throws IOException {
        return call(path, iface, member, signature, args, deadline());
    }

    private DBusMessage call(String path, String iface, String member, String signature, List<?> args,
                             long deadline) throws IOException {
        try {
            return bus.call(peer, path, iface, member, signature, args, deadline);
        } catch (DBusConnection.RemoteError e) {
            if (IS_LOCKED.equals(e.name)) {
                throw new KeyringLockedException();
            }
            throw e;
        }
    }

    private static void expect(DBusMessage reply, String signature, String what) throws IOException {
        if (!reply.signature.equals(signature)) {
            reply.wipe();
            throw new IOException("the Secret Service answered " + what + " with an unexpected signature");
        }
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
