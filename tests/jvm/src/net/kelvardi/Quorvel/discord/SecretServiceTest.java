package net.kelvardi.Quorvel.discord;

import static net.kelvardi.Quorvel.discord.DBusFrames.answer;
import static net.kelvardi.Quorvel.discord.DBusFrames.error;
import static net.kelvardi.Quorvel.discord.FakeBus.OK;
import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertInstanceOf;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assertions.fail;

import java.io.IOException;
import java.nio.file.Path;
import java.time.Duration;
import java.util.ArrayList;
import java.util.Collections;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.function.Function;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/**
 * Each call of the Secret Service alone, on a service a test plays: what it
 * sends, and what it makes of each answer (gone, locked, a prompt, a wrong
 * type), with the prompts it is given dismissed and never shown.
 */
class SecretServiceTest {
    private static final String PEER = ":1.7";
    private static final String COLLECTION = "/org/freedesktop/secrets/collection/login";
    private static final String PROMPT = "/org/freedesktop/secrets/prompt/p1";
    private static final String A = COLLECTION + "/a";
    private static final String B = COLLECTION + "/b";

    @TempDir
    Path dir;

    private interface Action {
        Object run(SecretService service, SecretSession session) throws IOException;
    }

    /**
     * A case: the script (null: the default), the call, its outcome (a value,
     * or an exception's class), and whether the call must dismiss {@link #PROMPT}.
     */
    private record Case(String name, Function<DBusMessage, byte[]> script, Action call, Object outcome,
                        boolean dismisses) {
        Case(String name, Function<DBusMessage, byte[]> script, Action call, Object outcome) {
            this(name, script, call, outcome, false);
        }
    }

    private static Function<DBusMessage, byte[]> only(String member, Function<DBusMessage, byte[]> answer) {
        return m -> m.member.equals(member) ? answer.apply(m) : null;
    }

    private static byte[] promptOrNot(DBusMessage m, String sig, String first, String prompt) {
        return answer(m, sig, e -> {
            if (sig.equals("aoo")) {
                e.value("ao", 0, first == null ? List.of() : List.of(first), 0, 0);
            } else {
                e.value("o", 0, first, 0, 0);
            }
            e.value("o", 0, prompt, 0, 0);
        });
    }

    private static byte[] secrets(DBusMessage m, Map<String, byte[]> bySecret) {
        Map<String, List<Object>> map = new LinkedHashMap<>();
        bySecret.forEach((item, value) -> map.put(item,
                List.of("/org/freedesktop/secrets/session/s1", new byte[0], value, "")));
        return answer(m, "a{o(oayays)}", e -> e.value("a{o(oayays)}", 0, map, 0, 0));
    }

    @Test
    void eachCallsAnswerMeansWhatItSays() throws Exception {
        Map<String, String> attrs = Map.of("application", "quorvel-discord-test");
        List<Case> cases = List.of(
                new Case("an alias that is not set", only("ReadAlias", m -> answer(m, "o", e -> e.string("/"))),
                        (s, x) -> s.defaultCollection(), null),
                new Case("the alias", null, (s, x) -> s.defaultCollection(), COLLECTION),
                new Case("a search", only("SearchItems", m -> answer(m, "aoao", e -> {
                    e.value("ao", 0, List.of(B, A), 0, 0);
                    e.value("ao", 0, List.of(COLLECTION + "/c"), 0, 0);
                })), (s, x) -> s.search(attrs), new SecretService.Matches(List.of(B, A), List.of(COLLECTION + "/c"))),
                new Case("IsLocked on any call", only("SearchItems",
                        m -> error(m, "org.freedesktop.Secret.Error.IsLocked")),
                        (s, x) -> s.search(attrs), KeyringLockedException.class),
                new Case("a search answered with the wrong type", only("SearchItems",
                        m -> answer(m, "ao", e -> e.value("ao", 0, List.of(A), 0, 0))),
                        (s, x) -> s.search(attrs), IOException.class),
                new Case("attributes", null, (s, x) -> s.attributes(A), attrs),
                new Case("attributes of an item gone", only("Get",
                        m -> error(m, "org.freedesktop.Secret.Error.NoSuchObject")), (s, x) -> s.attributes(A), null),
                new Case("attributes of an object unknown", only("Get",
                        m -> error(m, "org.freedesktop.DBus.Error.UnknownObject")), (s, x) -> s.attributes(A), null),
                new Case("attributes refused", only("Get", m -> error(m, "org.freedesktop.DBus.Error.AccessDenied")),
                        (s, x) -> s.attributes(A), DBusConnection.RemoteError.class),
                new Case("attributes of the wrong type", only("Get", m -> answer(m, "v",
                        e -> e.value("v", 0, new DBusVariant("as", List.of("x")), 0, 0))),
                        (s, x) -> s.attributes(A), IOException.class),
                new Case("an unlock", only("Unlock", m -> promptOrNot(m, "aoo", A, "/")),
                        (s, x) -> s.unlock(List.of(A)), List.of(A)),
                new Case("an unlock that needs a prompt", only("Unlock", m -> promptOrNot(m, "aoo", null, PROMPT)),
                        (s, x) -> s.unlock(List.of(A)), KeyringLockedException.class, true),
                new Case("an unlock of nothing", only("Unlock", m -> promptOrNot(m, "aoo", null, "/")),
                        (s, x) -> s.unlock(List.of(A)), KeyringLockedException.class),
                new Case("a delete", only("Delete", m -> answer(m, "o", e -> e.string("/"))),
                        (s, x) -> s.delete(A), true),
                new Case("a delete of an item gone", only("Delete",
                        m -> error(m, "org.freedesktop.Secret.Error.NoSuchObject")), (s, x) -> s.delete(A), false),
                new Case("a delete that needs a prompt", only("Delete", m -> answer(m, "o", e -> e.string(PROMPT))),
                        (s, x) -> s.delete(A), KeyringLockedException.class, true),
                new Case("an item created", only("CreateItem", m -> promptOrNot(m, "oo", A, "/")),
                        (s, x) -> create(s, x, true), "created"),
                new Case("an item created after a prompt", only("CreateItem", m -> promptOrNot(m, "oo", "/", PROMPT)),
                        (s, x) -> create(s, x, false), KeyringLockedException.class, true),
                new Case("no item created and no prompt", only("CreateItem", m -> promptOrNot(m, "oo", "/", "/")),
                        (s, x) -> create(s, x, false), IOException.class),
                new Case("the first of the items asked for, in their order", only("GetSecrets",
                        m -> secrets(m, Map.of(B, new byte[] {'b'}, A, new byte[] {'a'}))),
                        (s, x) -> s.firstSecret(List.of(A, B), x), new byte[] {'a'}),
                new Case("secrets of items since deleted", only("GetSecrets", m -> secrets(m, Map.of())),
                        (s, x) -> s.firstSecret(List.of(A, B), x), null));
        for (Case c : cases) {
            List<DBusMessage> calls = Collections.synchronizedList(new ArrayList<>());
            Function<DBusMessage, byte[]> fallback = ScriptedSecretService.service(attrs, new ArrayList<>(), m -> null);
            Function<DBusMessage, byte[]> answers = m -> {
                calls.add(m);
                byte[] scripted = c.script() == null ? null : c.script().apply(m);
                return scripted != null ? scripted : fallback.apply(m);
            };
            try (FakeBus bus = new FakeBus(dir, OK, answers);
                 DBusConnection conn = DBusConnection.open(bus.address, System.nanoTime() + 5_000_000_000L)) {
                SecretService service = new SecretService(conn, PEER, Duration.ofSeconds(5));
                SecretSession session = service.openSession(System.nanoTime() + 5_000_000_000L);
                Object got;
                try {
                    got = c.call().run(service, session);
                } catch (IOException e) {
                    got = e;
                }
                if (c.outcome() instanceof Class<?> type) {
                    assertInstanceOf(type, got, c.name());
                } else if (c.outcome() instanceof byte[] bytes) {
                    assertArrayEquals(bytes, (byte[]) got, c.name());
                } else if (got instanceof Throwable t) {
                    fail(c.name() + ": " + t);
                } else {
                    assertEquals(c.outcome(), got, c.name());
                }
                List<String> dismissed = new ArrayList<>();
                for (DBusMessage m : calls) {
                    if (!m.destination.equals(DBusConnection.BUS_NAME)) {
                        assertEquals(PEER, m.destination, c.name() + ": " + m.member + " to the checked process only");
                    }
                    if (m.member.equals("Dismiss")) {
                        dismissed.add(m.path);
                    }
                }
                assertEquals(c.dismisses() ? List.of(PROMPT) : List.of(), dismissed, c.name());
            }
        }
    }

    /** CreateItem of A's label and attributes; "created" when it returned. */
    private static Object create(SecretService s, SecretSession session, boolean replace) throws IOException {
        s.createItem(COLLECTION, "label", Map.of("k", "v"), session.seal(new byte[] {1}), replace);
        return "created";
    }

    @Test
    void createItemSendsTheLabelTheAttributesAndTheReplaceFlag() throws Exception {
        for (boolean replace : List.of(true, false)) {
            List<DBusMessage> created = Collections.synchronizedList(new ArrayList<>());
            Function<DBusMessage, byte[]> fallback = ScriptedSecretService.service(Map.of(), new ArrayList<>(),
                    m -> null);
            Function<DBusMessage, byte[]> answers = m -> {
                if (!m.member.equals("CreateItem")) {
                    return fallback.apply(m);
                }
                created.add(m);
                return promptOrNot(m, "oo", A, "/");
            };
            try (FakeBus bus = new FakeBus(dir, OK, answers);
                 DBusConnection conn = DBusConnection.open(bus.address, System.nanoTime() + 5_000_000_000L)) {
                SecretService service = new SecretService(conn, PEER, Duration.ofSeconds(5));
                create(service, service.openSession(System.nanoTime() + 5_000_000_000L), replace);
            }
            assertEquals(1, created.size());
            DBusMessage m = created.get(0);
            assertEquals(COLLECTION, m.path);
            Map<?, ?> properties = (Map<?, ?>) m.body.get(0);
            assertEquals(new DBusVariant("s", "label"), properties.get("org.freedesktop.Secret.Item.Label"));
            DBusVariant attributes = (DBusVariant) properties.get("org.freedesktop.Secret.Item.Attributes");
            assertEquals("a{ss}", attributes.signature());
            assertEquals(Map.of("k", "v"), attributes.value());
            assertArrayEquals(new byte[] {1}, (byte[]) ((List<?>) m.body.get(1)).get(2), "plain session: as given");
            assertEquals(replace, m.body.get(2));
        }
    }

    @Test
    void theServiceIsTheProcessOfThisUserThatOwnsTheName() throws Exception {
        long me = ScriptedSecretService.ownUid();
        // name, GetNameOwner's answers in turn, StartServiceByName's answer (null: never called), uid, outcome
        record Owner(String name, List<String> owners, String start, long uid, Object outcome) {}
        List<Owner> cases = List.of(
                new Owner("running", List.of(PEER), null, me, PEER),
                new Owner("started on demand", List.of("", PEER), "ok", me, PEER),
                new Owner("no such service", List.of(""), "org.freedesktop.DBus.Error.ServiceUnknown", me, null),
                new Owner("of another user", List.of(PEER), null, me + 1, null),
                new Owner("a well-known name as owner", List.of("org.x"), null, me, IOException.class));
        for (Owner c : cases) {
            List<String> owners = new ArrayList<>(c.owners());
            List<String> members = Collections.synchronizedList(new ArrayList<>());
            Function<DBusMessage, byte[]> answers = m -> {
                members.add(m.member);
                return switch (m.member) {
                    case "Hello" -> answer(m, "s", e -> e.string(":1.1"));
                    case "GetNameOwner" -> {
                        String owner = owners.remove(0);
                        yield owner.isEmpty() ? error(m, "org.freedesktop.DBus.Error.NameHasNoOwner")
                                : answer(m, "s", e -> e.string(owner));
                    }
                    case "StartServiceByName" -> c.start().equals("ok") ? answer(m, "u", e -> e.u32(1))
                            : error(m, c.start());
                    case "GetConnectionUnixUser" -> answer(m, "u", e -> e.u32(c.uid()));
                    default -> error(m, "org.freedesktop.DBus.Error.UnknownMethod");
                };
            };
            try (FakeBus bus = new FakeBus(dir, OK, answers);
                 DBusConnection conn = DBusConnection.open(bus.address, System.nanoTime() + 5_000_000_000L)) {
                Object got;
                try {
                    got = SecretService.owner(conn, System.nanoTime() + 5_000_000_000L);
                } catch (IOException e) {
                    got = e;
                }
                if (c.outcome() instanceof Class<?> type) {
                    assertInstanceOf(type, got, c.name());
                } else {
                    assertEquals(c.outcome(), got, c.name());
                }
            }
            assertEquals(c.start() != null, members.contains("StartServiceByName"), c.name() + ": " + members);
            assertTrue(owners.isEmpty(), c.name() + ": GetNameOwner asked again after a start");
        }
    }
}
