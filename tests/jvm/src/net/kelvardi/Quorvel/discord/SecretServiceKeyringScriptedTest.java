package net.kelvardi.Quorvel.discord;

import static net.kelvardi.Quorvel.discord.DBusFrames.answer;
import static net.kelvardi.Quorvel.discord.DBusFrames.error;
import static net.kelvardi.Quorvel.discord.DBusFrames.frame;
import static net.kelvardi.Quorvel.discord.DBusFrames.u32At;
import static net.kelvardi.Quorvel.discord.FakeBus.OK;
import static net.kelvardi.Quorvel.discord.ScriptedSecretService.ITEM;
import static net.kelvardi.Quorvel.discord.ScriptedSecretService.SECRET;
import static net.kelvardi.Quorvel.discord.ScriptedSecretService.nothingFound;
import static net.kelvardi.Quorvel.discord.ScriptedSecretService.ownUid;
import static net.kelvardi.Quorvel.discord.ScriptedSecretService.service;
import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTimeoutPreemptively;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Path;
import java.time.Duration;
import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.function.Function;
import net.kelvardi.Quorvel.discord.DBusFrames.Field;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/**
 * The keyring client against buses and services a test plays on a socket:
 * the paths a real gnome-keyring does not take. Hostile buses mean no
 * keyring within the bound; a service that refuses or misbehaves is an
 * IOException (the locked ones a KeyringLockedException) whose text holds no
 * secret; and which items a lookup or store takes.
 */
class SecretServiceKeyringScriptedTest {
    /** A bound on a hung open() only: the client gives up after about 1 s. */
    private static final Duration NO_HANG = Duration.ofSeconds(15);

    @TempDir
    Path dir;

    @Test
    void hostileBusesMeanNoKeyringWithinTheBound() throws Exception {
        // Noise that costs the client far more to read than the bus to send
        // (a signal of 20,000 short strings), so its reads never wait.
        List<String> many = java.util.Collections.nCopies(20_000, "x");
        byte[] noise = frame(DBusMessage.SIGNAL, List.of(new Field(1, "o", "/x"), new Field(3, "s", "Noise")),
                "as", e -> e.value("as", 0, many, 0, 0));
        // A bus that never stops sending never makes a read wait: the
        // client must stop at its deadline all the same.
        try (FakeBus bus = new FakeBus(dir, OK, m -> null, noise)) {
            IOException e = assertThrows(IOException.class, () -> assertTimeoutPreemptively(NO_HANG,
                    () -> DBusConnection.open(bus.address, System.nanoTime() + 1_000_000_000L)));
            assertEquals("no answer from D-Bus in time", e.getMessage());
        }
        Map<String, Object[]> cases = new LinkedHashMap<>();
        cases.put("refuses the user", new Object[] {"REJECTED EXTERNAL\r\n", (Function<DBusMessage, byte[]>) m -> null});
        cases.put("an endless auth line", new Object[] {"x".repeat(4096), (Function<DBusMessage, byte[]>) m -> null});
        cases.put("never answers", new Object[] {OK, (Function<DBusMessage, byte[]>) m -> null});
        cases.put("answers another serial", new Object[] {OK, (Function<DBusMessage, byte[]>) m ->
                frame(DBusMessage.METHOD_RETURN, List.of(new Field(5, "u", m.serial + 100)), "s", e -> e.string(":1.1"))});
        cases.put("announces a huge answer", new Object[] {OK, (Function<DBusMessage, byte[]>) m -> {
            byte[] b = answer(m, "s", e -> e.string(":1.1"));
            u32At(b, 4, 0x7fffffffL);
            return b;
        }});
        cases.put("answers garbage", new Object[] {OK, (Function<DBusMessage, byte[]>) m -> new byte[64]});
        cases.put("answers Hello with the wrong type", new Object[] {OK, (Function<DBusMessage, byte[]>) m ->
                answer(m, "u", e -> e.u32(1))});
        cases.put("is a bus whose service belongs to someone else", new Object[] {OK,
                (Function<DBusMessage, byte[]>) m -> switch (m.member) {
                    case "Hello" -> answer(m, "s", e -> e.string(":1.1"));
                    case "GetNameOwner" -> answer(m, "s", e -> e.string(":1.7"));
                    case "GetConnectionUnixUser" -> answer(m, "u", e -> e.u32(4242424L));
                    case "OpenSession" -> answer(m, "vo", e -> {
                        e.value("v", 0, new DBusVariant("s", ""), 0, 0);
                        e.value("o", 0, "/s", 0, 0);
                    });
                    default -> answer(m, "o", e -> e.string("/org/freedesktop/secrets/collection/login"));
                }});
        cases.put("answers OpenSession with the wrong type", new Object[] {OK,
                (Function<DBusMessage, byte[]>) m -> switch (m.member) {
                    case "Hello" -> answer(m, "s", e -> e.string(":1.1"));
                    case "GetNameOwner" -> answer(m, "s", e -> e.string(":1.7"));
                    case "GetConnectionUnixUser" -> answer(m, "u", e -> e.u32(ownUid()));
                    default -> answer(m, "s", e -> e.string("/s"));
                }});
        for (byte[] key : List.of(new byte[] {1}, new byte[0], SecretSession.PRIME.subtract(java.math.BigInteger.ONE)
                .toByteArray())) {
            // Public values that would make the session key known to anyone on the bus.
            cases.put("offers the public key " + java.util.HexFormat.of().formatHex(key).replaceAll("(.{8}).+", "$1..."),
                    new Object[] {OK, (Function<DBusMessage, byte[]>) m -> switch (m.member) {
                        case "Hello" -> answer(m, "s", e -> e.string(":1.1"));
                        case "GetNameOwner" -> answer(m, "s", e -> e.string(":1.7"));
                    case "GetConnectionUnixUser" -> answer(m, "u", e -> e.u32(ownUid()));
                        case "OpenSession" -> answer(m, "vo", e -> {
                            e.value("v", 0, new DBusVariant("ay", key), 0, 0);
                            e.value("o", 0, "/s", 0, 0);
                        });
                        default -> answer(m, "o", e -> e.string("/org/freedesktop/secrets/collection/login"));
                    }});
        }
        cases.put("has no default collection", new Object[] {OK,
                (Function<DBusMessage, byte[]>) m -> switch (m.member) {
                    case "Hello" -> answer(m, "s", e -> e.string(":1.1"));
                    case "GetNameOwner" -> answer(m, "s", e -> e.string(":1.7"));
                    case "GetConnectionUnixUser" -> answer(m, "u", e -> e.u32(ownUid()));
                    case "OpenSession" -> answer(m, "vo", e -> {
                        e.value("v", 0, new DBusVariant("s", ""), 0, 0);
                        e.value("o", 0, "/s", 0, 0);
                    });
                    default -> answer(m, "o", e -> e.string("/"));
                }});
        for (Map.Entry<String, Object[]> c : cases.entrySet()) {
            @SuppressWarnings("unchecked")
            Function<DBusMessage, byte[]> answer = (Function<DBusMessage, byte[]>) c.getValue()[1];
            try (FakeBus bus = new FakeBus(dir, (String) c.getValue()[0], answer)) {
                assertNull(assertTimeoutPreemptively(NO_HANG, () -> SecretServiceKeyring.open(bus.address), c.getKey()),
                        c.getKey());
            }
        }
    }

    @Test
    void aServiceThatRefusesOrMisbehavesIsReportedWithoutTheSecret() throws Exception {
        Map<String, String> attrs = Map.of("application", "quorvel-discord-test");
        record Case(String name, Function<DBusMessage, byte[]> script, String call, boolean locked,
                    String mustBeCalled) {}
        List<Case> cases = List.of(
                new Case("GetSecrets says the item is locked",
                        m -> m.member.equals("GetSecrets") ? error(m, "org.freedesktop.Secret.Error.IsLocked") : null,
                        "lookup", true, null),
                new Case("GetSecrets answers in another session", m -> !m.member.equals("GetSecrets") ? null
                        : answer(m, "a{o(oayays)}", e -> e.value("a{o(oayays)}", 0, Map.of(ITEM,
                                List.of("/org/freedesktop/secrets/session/other", new byte[0], SECRET, "")), 0, 0)),
                        "lookup", false, null),
                new Case("GetSecrets answers with the wrong type", m -> !m.member.equals("GetSecrets") ? null
                        : answer(m, "ay", e -> e.value("ay", 0, SECRET, 0, 0)), "lookup", false, null),
                new Case("SearchItems finds more items than any store of this module makes",
                        m -> switch (m.member) {
                            case "SearchItems" -> answer(m, "aoao", e -> {
                                List<String> many = new ArrayList<>();
                                for (int i = 0; i <= SecretServiceKeyring.MAX_CANDIDATES; i++) {
                                    many.add(ITEM + i);
                                }
                                e.value("ao", 0, many, 0, 0);
                                e.value("ao", 0, List.of(), 0, 0);
                            });
                            // What a client walking them all would find in the end.
                            case "GetSecrets" -> answer(m, "a{o(oayays)}", e -> e.value("a{o(oayays)}", 0,
                                    Map.of(ITEM + "0", List.of("/org/freedesktop/secrets/session/s1", new byte[0],
                                            SECRET, "")), 0, 0));
                            default -> null;
                        }, "lookup", false, null),
                new Case("SearchItems answers with the wrong type", m -> !m.member.equals("SearchItems") ? null
                        : answer(m, "ao", e -> e.value("ao", 0, List.of(ITEM), 0, 0)), "lookup", false, null),
                new Case("an error whose name is no name", m -> !m.member.equals("SearchItems") ? null
                        : error(m, "org.x " + new String(SECRET, StandardCharsets.UTF_8)), "lookup", false, null),
                new Case("CreateItem needs a prompt", m -> switch (m.member) {
                    case "SearchItems" -> nothingFound(m);
                    case "CreateItem" -> answer(m, "oo", e -> {
                        e.value("o", 0, "/", 0, 0);
                        e.value("o", 0, "/org/freedesktop/secrets/prompt/p1", 0, 0);
                    });
                    default -> null;
                }, "store", true, "Dismiss"),
                new Case("SetSecret says the item is locked",
                        m -> m.member.equals("SetSecret") ? error(m, "org.freedesktop.Secret.Error.IsLocked") : null,
                        "store", true, null),
                new Case("Unlock needs a prompt", m -> !m.member.equals("Unlock") ? null
                        : answer(m, "aoo", e -> {
                            e.value("ao", 0, List.of(), 0, 0);
                            e.value("o", 0, "/org/freedesktop/secrets/prompt/p2", 0, 0);
                        }), "store", true, "Dismiss"),
                new Case("Delete needs a prompt", m -> !m.member.equals("Delete") ? null
                        : answer(m, "o", e -> e.value("o", 0, "/org/freedesktop/secrets/prompt/p3", 0, 0)),
                        "remove", true, "Dismiss"),
                new Case("CreateItem stores nothing", m -> switch (m.member) {
                    case "SearchItems" -> nothingFound(m);
                    case "CreateItem" -> answer(m, "oo", e -> {
                        e.value("o", 0, "/", 0, 0);
                        e.value("o", 0, "/", 0, 0);
                    });
                    default -> null;
                }, "store", false, null));
        for (Case c : cases) {
            List<String> calls = java.util.Collections.synchronizedList(new ArrayList<>());
            try (FakeBus bus = new FakeBus(dir, OK, service(attrs, calls, c.script()));
                 SecretServiceKeyring k = PrivateKeyring.open(bus.address)) {
                assertNotNull(k, c.name());
                IOException e = assertThrows(IOException.class, () -> assertTimeoutPreemptively(NO_HANG, () -> {
                    switch (c.call()) {
                        case "lookup" -> k.lookup(attrs);
                        case "store" -> k.store("label", attrs, SECRET.clone());
                        default -> k.remove(attrs);
                    }
                    return null;
                }), c.name());
                assertEquals(c.locked(), e instanceof KeyringLockedException, c.name() + ": " + e);
                for (Throwable t = e; t != null; t = t.getCause()) {
                    assertFalse(String.valueOf(t.getMessage()).contains("do-not-show"), c.name() + ": " + t);
                }
                if (c.mustBeCalled() != null) {
                    assertTrue(calls.contains(c.mustBeCalled()), c.name() + ": " + calls);
                }
            }
        }
    }

    /** An item found locked, then unlocked without a prompt, counts only when its attributes are exactly the ones asked for. */
    @Test
    void anItemUnlockedOnTheWayIsStillMatchedExactly() throws Exception {
        Map<String, String> asked = Map.of("application", "quorvel-discord-test");
        Map<String, String> more = Map.of("application", "quorvel-discord-test", "other", "x");
        for (Map<String, String> has : List.of(asked, more)) {
            List<String> calls = java.util.Collections.synchronizedList(new ArrayList<>());
            Function<DBusMessage, byte[]> script = m -> switch (m.member) {
                case "SearchItems" -> answer(m, "aoao", e -> {
                    e.value("ao", 0, List.of(), 0, 0);
                    e.value("ao", 0, List.of(ITEM), 0, 0);
                });
                case "Unlock" -> answer(m, "aoo", e -> {
                    e.value("ao", 0, List.of(ITEM), 0, 0);
                    e.value("o", 0, "/", 0, 0);
                });
                case "Get" -> answer(m, "v", e -> e.value("v", 0, new DBusVariant("a{ss}", has), 0, 0));
                case "GetSecrets" -> answer(m, "a{o(oayays)}", e -> e.value("a{o(oayays)}", 0, Map.of(ITEM,
                        List.of("/org/freedesktop/secrets/session/s1", new byte[0], SECRET, "")), 0, 0));
                default -> null;
            };
            try (FakeBus bus = new FakeBus(dir, OK, service(asked, calls, script));
                 SecretServiceKeyring k = PrivateKeyring.open(bus.address)) {
                byte[] found = assertTimeoutPreemptively(NO_HANG, () -> k.lookup(asked));
                if (has == asked) {
                    assertArrayEquals(SECRET, found);
                } else {
                    assertNull(found, "an item with more attributes than asked for: " + calls);
                }
            }
        }
    }

    /**
     * Which items a lookup, store or removal takes, whatever order the
     * service lists them in: only those with exactly the attributes asked
     * for, and of two such (two stores raced) the first by path; the
     * service's own replace only where its search found nothing at all.
     */
    @Test
    void theItemsALookupStoreOrRemovalTakes() throws Exception {
        Map<String, String> asked = Map.of("application", "quorvel-discord-test");
        Map<String, String> more = Map.of("application", "quorvel-discord-test", "other", "x");
        String a = ITEM + "a";
        String b = ITEM + "b";
        String c = ITEM + "c";
        Map<String, Map<String, String>> attributesOf = Map.of(a, asked, b, asked, c, more);
        String unlockCollection = "Unlock [/org/freedesktop/secrets/collection/login]";
        // name, what the search finds, the call, the calls it must make after the search (member and path)
        record Case(String name, List<String> found, String call, List<String> calls) {}
        List<Case> cases = List.of(
                new Case("a lookup of two", List.of(b, a), "lookup", List.of("Get " + b, "Get " + a, "GetSecrets")),
                new Case("a store over two", List.of(b, c, a), "store",
                        List.of("Get " + b, "Get " + c, "Get " + a, unlockCollection, "SetSecret " + a)),
                new Case("a store beside an item with more", List.of(c), "store",
                        List.of("Get " + c, unlockCollection, "CreateItem no replace")),
                new Case("a first store", List.of(), "store", List.of(unlockCollection, "CreateItem replace")),
                new Case("a removal", List.of(c, b, a), "remove",
                        List.of("Get " + c, "Get " + b, "Get " + a, "Delete " + b, "Delete " + a)));
        for (Case k : cases) {
            List<String> made = java.util.Collections.synchronizedList(new ArrayList<>());
            List<List<?>> secretsAskedFor = java.util.Collections.synchronizedList(new ArrayList<>());
            Function<DBusMessage, byte[]> script = m -> {
                switch (m.member) {
                    case "SearchItems" -> {
                        made.clear(); // what comes before the search is open()'s and the store's alias lookup
                        return answer(m, "aoao", e -> {
                            e.value("ao", 0, k.found(), 0, 0);
                            e.value("ao", 0, List.of(), 0, 0);
                        });
                    }
                    case "Get" -> {
                        made.add("Get " + m.path);
                        return answer(m, "v", e -> e.value("v", 0, new DBusVariant("a{ss}", attributesOf.get(m.path)),
                                0, 0));
                    }
                    case "GetSecrets" -> {
                        made.add("GetSecrets");
                        secretsAskedFor.add((List<?>) m.body.get(0));
                        Map<String, List<Object>> all = new LinkedHashMap<>();
                        for (String item : List.of(b, a)) {
                            all.put(item, List.of("/org/freedesktop/secrets/session/s1", new byte[0],
                                    item.getBytes(StandardCharsets.UTF_8), ""));
                        }
                        return answer(m, "a{o(oayays)}", e -> e.value("a{o(oayays)}", 0, all, 0, 0));
                    }
                    case "Unlock" -> made.add("Unlock " + m.body.get(0)); // answered by the service: all unlocked
                    case "SetSecret" -> {
                        made.add("SetSecret " + m.path);
                        return answer(m, "", e -> { });
                    }
                    case "CreateItem" -> {
                        made.add("CreateItem " + ((Boolean) m.body.get(2) ? "replace" : "no replace"));
                        return answer(m, "oo", e -> {
                            e.value("o", 0, ITEM + "new", 0, 0);
                            e.value("o", 0, "/", 0, 0);
                        });
                    }
                    case "Delete" -> {
                        made.add("Delete " + m.path);
                        return answer(m, "o", e -> e.string("/"));
                    }
                    default -> { }
                }
                return null;
            };
            try (FakeBus bus = new FakeBus(dir, OK, service(asked, new ArrayList<>(), script));
                 SecretServiceKeyring keyring = PrivateKeyring.open(bus.address)) {
                assertNotNull(keyring, k.name());
                switch (k.call()) {
                    case "lookup" -> assertArrayEquals(a.getBytes(StandardCharsets.UTF_8), keyring.lookup(asked),
                            k.name());
                    case "store" -> keyring.store("label", asked, SECRET.clone());
                    default -> assertTrue(keyring.remove(asked), k.name());
                }
            }
            assertEquals(k.calls(), made, k.name());
            if (k.call().equals("lookup")) {
                assertEquals(List.of(List.of(a, b)), secretsAskedFor, "the items asked for by path");
            }
        }
    }
}
