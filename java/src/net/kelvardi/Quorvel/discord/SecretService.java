package net.kelvardi.Quorvel.discord;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.time.Duration;
import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;

/**
 * The calls of the freedesktop Secret Service API (org.freedesktop.secrets)
 * that {@link SecretServiceKeyring} makes, one method each, on one
 * connection and to one process: finding that process, the default
 * collection, a search, an item's attributes, unlocking, reading secrets,
 * setting one, creating and deleting an item. What the answers mean for a
 * keyring of exact items is the keyring's business; here each call checks
 * its answer's signature and says what came back.
 *
 * <p>Errors: the service's IsLocked error, and a prompt where a call would
 * need one (the user typing a password), are a {@link KeyringLockedException};
 * a prompt is dismissed, never shown. Errors meaning the object is gone
 * (deleted meanwhile by another client) are an answer ("gone"), not a fault;
 * any other error is the connection's {@link DBusConnection.RemoteError}.
 *
 * <p>Time: each call waits at most the timeout given at construction, from
 * when it is made.
 *
 * <p>Not thread-safe: owned by one SecretServiceKeyring, under its lock.
 * The keyring closes the connection; this class never does.
 */
final class SecretService {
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
    /** The path that stands for "none" (no prompt, no item, no alias). */
    static final String NO_OBJECT = "/";

    private final DBusConnection bus;
    /** The service's unique bus name, from {@link #owner}. */
    private final String peer;
    private final long callTimeoutNanos;

    SecretService(DBusConnection bus, String peer, Duration timeout) {
        this.bus = bus;
        this.peer = peer;
        this.callTimeoutNanos = timeout.toNanos();
    }

    /**
     * The unique bus name of the Secret Service's process, started by the bus
     * where it is activatable, or null when there is none or it is not a
     * process of this user. Every later call goes to that name, not to the
     * well-known one: secrets go only to the process checked here, and a
     * service that restarts (or a name taken over meanwhile) ends this
     * connection's use instead of receiving its calls.
     */
    static String owner(DBusConnection bus, long deadline) throws IOException {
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

    /** Opens the session secrets travel in (see {@link SecretSession}). */
    SecretSession openSession(long deadline) throws IOException {
        return SecretSession.open(bus, peer, SERVICE_PATH, SERVICE_INTERFACE, deadline);
    }

    /** The default collection's path, or null when the alias is not set. */
    String defaultCollection(long deadline) throws IOException {
        DBusMessage reply = call(SERVICE_PATH, SERVICE_INTERFACE, "ReadAlias", "s", List.of("default"), deadline);
        expect(reply, "o", "ReadAlias");
        String path = (String) reply.body.get(0);
        return path.equals(NO_OBJECT) ? null : path;
    }

    String defaultCollection() throws IOException {
        return defaultCollection(deadline());
    }

    /** What a search matched: the unlocked items and the locked ones, in the service's order. */
    record Matches(List<String> unlocked, List<String> locked) {}

    /** The items whose attributes include all of {@code attributes} (the service's search, which takes more too). */
    Matches search(Map<String, String> attributes) throws IOException {
        DBusMessage reply = call(SERVICE_PATH, SERVICE_INTERFACE, "SearchItems", "a{ss}",
                List.of(new LinkedHashMap<>(attributes)));
        expect(reply, "aoao", "SearchItems");
        return new Matches(paths(reply.body.get(0)), paths(reply.body.get(1)));
    }

    /** {@code item}'s attributes, or null when it is gone. */
    Map<?, ?> attributes(String item) throws IOException {
        DBusMessage reply;
        try {
            reply = call(item, PROPERTIES_INTERFACE, "Get", "ss", List.of(ITEM_INTERFACE, "Attributes"));
        } catch (DBusConnection.RemoteError e) {
            if (GONE.contains(e.name)) {
                return null;
            }
            throw e;
        }
        expect(reply, "v", "Get");
        DBusVariant v = (DBusVariant) reply.body.get(0);
        if (!v.signature().equals("a{ss}")) {
            throw new IOException("the Secret Service answered Attributes with an unexpected type");
        }
        return (Map<?, ?>) v.value();
    }

    /**
     * Unlocks {@code objects} where that needs no prompt.
     *
     * @return the objects now unlocked (never empty)
     * @throws KeyringLockedException when a prompt would be needed, or nothing was unlocked
     */
    List<String> unlock(List<String> objects) throws IOException {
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

    /**
     * The secret of the first of {@code items}, in their order, that the
     * service answers for, opened in {@code session}; null when it answers
     * for none (deleted since the search). A new array the caller owns; the
     * answer's own bytes are wiped.
     */
    byte[] firstSecret(List<String> items, SecretSession session) throws IOException {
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
            return null;
        } finally {
            reply.wipe();
        }
    }

    /** Replaces {@code item}'s secret with {@code value} (a Secret struct of the session). */
    void setSecret(String item, List<Object> value) throws IOException {
        call(item, ITEM_INTERFACE, "SetSecret", "(oayays)", List.of(value)).wipe();
    }

    /**
     * Creates an item in {@code collection}; with {@code replace}, the
     * service's own replace takes any item its search would match.
     *
     * @throws KeyringLockedException when that needs a prompt
     * @throws IOException when the service stored nothing
     */
    void createItem(String collection, String label, Map<String, String> attributes, List<Object> value,
                    boolean replace) throws IOException {
        Map<String, DBusVariant> properties = new LinkedHashMap<>();
        properties.put(LABEL_PROPERTY, new DBusVariant("s", label));
        properties.put(ATTRIBUTES_PROPERTY, new DBusVariant("a{ss}", new LinkedHashMap<>(attributes)));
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
     * Deletes {@code item}.
     *
     * @return false when it was gone already
     * @throws KeyringLockedException when that needs a prompt
     */
    boolean delete(String item) throws IOException {
        DBusMessage reply;
        try {
            reply = call(item, ITEM_INTERFACE, "Delete", "", List.of());
        } catch (DBusConnection.RemoteError e) {
            if (GONE.contains(e.name)) {
                return false;
            }
            throw e;
        }
        expect(reply, "o", "Delete");
        String prompt = (String) reply.body.get(0);
        if (!prompt.equals(NO_OBJECT)) {
            dismiss(prompt);
            throw new KeyringLockedException();
        }
        return true;
    }

    /** Drops a prompt the service made for us and that is never run; best effort. */
    private void dismiss(String prompt) {
        try {
            call(prompt, PROMPT_INTERFACE, "Dismiss", "", List.of());
        } catch (IOException e) {
            // The service drops its prompts with the connection anyway.
        }
    }

    private static List<String> paths(Object ao) {
        List<String> out = new ArrayList<>();
        for (Object o : (List<?>) ao) {
            out.add((String) o);
        }
        return out;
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
}
