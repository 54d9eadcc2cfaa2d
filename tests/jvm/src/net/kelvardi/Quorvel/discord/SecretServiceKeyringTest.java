package net.kelvardi.Quorvel.discord;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertInstanceOf;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTimeoutPreemptively;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import java.io.IOException;
import java.lang.management.ManagementFactory;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.time.Duration;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.concurrent.CyclicBarrier;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;

/**
 * The Secret Service client against a real gnome-keyring-daemon on a private
 * session bus (see {@link PrivateKeyring}): round trips, items kept apart by
 * their attributes, a locked keyring, a service that is missing, stopped or
 * killed, and several threads on one connection.
 */
class SecretServiceKeyringTest {
    /** A bound on a hung call only, never a speed goal: the client's own deadline is about 1 s. */
    private static final Duration NO_HANG = Duration.ofSeconds(15);

    /** One daemon for the tests that leave it running and unlocked. */
    private static PrivateKeyring shared;

    @BeforeAll
    static void startShared() throws Exception {
        PrivateKeyring.assumeInstalled();
        shared = PrivateKeyring.start();
    }

    @AfterAll
    static void stopShared() throws Exception {
        if (shared != null) {
            shared.close();
        }
    }

    private static byte[] allByteValues() {
        byte[] b = new byte[256];
        for (int i = 0; i < b.length; i++) {
            b[i] = (byte) i;
        }
        return b;
    }

    private static Map<String, String> attrs(String test, String which) {
        return Map.of("application", "quorvel-discord-test", "test", test, "which", which);
    }

    @Test
    void storesLooksUpReplacesAndRemovesBinarySecrets() throws IOException {
        Map<String, String> a = attrs("roundtrip", "1");
        byte[] secret = allByteValues();
        try (SecretServiceKeyring k = PrivateKeyring.open(shared.address)) {
            assertNotNull(k);
            assertEquals(SecretSession.DH, k.algorithm(), "gnome-keyring offers the encrypted session");
            assertNull(k.lookup(a), "nothing stored yet");
            assertFalse(k.remove(a), "nothing to remove yet");
            k.store("Quorvel test", a, secret);
            assertArrayEquals(allByteValues(), secret, "the caller's array is left as it was");
            assertArrayEquals(secret, k.lookup(a));

            byte[] other = new byte[] {0, 0, 1, (byte) 0xff, 0};
            k.store("Quorvel test", a, other);
            assertArrayEquals(other, k.lookup(a), "a store replaces");
            // Another connection (a later launch) reads the same item.
            try (SecretServiceKeyring again = PrivateKeyring.open(shared.address)) {
                assertArrayEquals(other, again.lookup(a));
            }
            assertTrue(k.remove(a));
            assertNull(k.lookup(a));
            assertFalse(k.remove(a));

            k.store("Quorvel test", a, new byte[0]);
            assertArrayEquals(new byte[0], k.lookup(a), "an empty secret is a secret");
            assertTrue(k.remove(a));
        }
    }

    @Test
    void itemsAreKeptApartByExactlyTheirAttributes() throws IOException {
        Map<String, String> first = attrs("apart", "first");
        Map<String, String> second = attrs("apart", "second");
        Map<String, String> more = Map.of("application", "quorvel-discord-test", "test", "apart",
                "which", "first", "extra", "x");
        try (SecretServiceKeyring k = PrivateKeyring.open(shared.address)) {
            k.store("first", first, "one".getBytes(StandardCharsets.UTF_8));
            k.store("second", second, "two".getBytes(StandardCharsets.UTF_8));
            assertEquals("one", new String(k.lookup(first), StandardCharsets.UTF_8));
            assertEquals("two", new String(k.lookup(second), StandardCharsets.UTF_8));
            // An item with more attributes matches the service's search, not this client's lookup.
            k.store("more", more, "three".getBytes(StandardCharsets.UTF_8));
            assertEquals("one", new String(k.lookup(first), StandardCharsets.UTF_8));
            // Replacing the item with fewer attributes leaves the one with more alone.
            k.store("first", first, "one again".getBytes(StandardCharsets.UTF_8));
            assertEquals("one again", new String(k.lookup(first), StandardCharsets.UTF_8));
            assertEquals("three", new String(k.lookup(more), StandardCharsets.UTF_8));
            assertTrue(k.remove(first));
            assertNull(k.lookup(first), "the item with more attributes is not the one asked for");
            assertEquals("three", new String(k.lookup(more), StandardCharsets.UTF_8));
            assertEquals("two", new String(k.lookup(second), StandardCharsets.UTF_8));
            assertTrue(k.remove(more));
            assertTrue(k.remove(second));
            assertThrows(IllegalArgumentException.class, () -> k.lookup(Map.of()),
                    "no attributes would match every item");
        }
    }

    /**
     * The service's own replace takes any item its search matches, so a
     * first store under some attributes must not land on an item that has
     * them and more (another program's, or another directory's store).
     */
    @Test
    void aFirstStoreLeavesItemsWithMoreAttributesAlone() throws IOException {
        Map<String, String> mine = attrs("first-store", "mine");
        try (SecretServiceKeyring k = PrivateKeyring.open(shared.address)) {
            List<Map<String, String>> others = new ArrayList<>();
            for (int i = 0; i < 6; i++) {
                Map<String, String> other = new java.util.HashMap<>(mine);
                other.put("extra", Integer.toString(i));
                others.add(other);
                k.store("other " + i, other, new byte[] {(byte) i});
            }
            k.store("mine", mine, new byte[] {42});
            k.store("mine", mine, new byte[] {43});
            assertArrayEquals(new byte[] {43}, k.lookup(mine));
            for (int i = 0; i < others.size(); i++) {
                assertArrayEquals(new byte[] {(byte) i}, k.lookup(others.get(i)), "item " + i + " kept");
                assertTrue(k.remove(others.get(i)));
            }
            assertTrue(k.remove(mine));
            assertNull(k.lookup(mine));
        }
    }

    /**
     * Two processes' first stores under the same attributes at the same
     * instant: afterwards both read the same secret, one of the two.
     */
    @Test
    void racingFirstStoresAgreeOnOneSecret() throws Exception {
        ExecutorService pool = Executors.newFixedThreadPool(2);
        try (SecretServiceKeyring a = PrivateKeyring.open(shared.address);
             SecretServiceKeyring b = PrivateKeyring.open(shared.address)) {
            for (int round = 0; round < 15; round++) {
                Map<String, String> at = attrs("race", Integer.toString(round));
                CyclicBarrier start = new CyclicBarrier(2);
                Future<?> fa = pool.submit(() -> {
                    start.await();
                    a.store("race", at, new byte[] {'a'});
                    return null;
                });
                Future<?> fb = pool.submit(() -> {
                    start.await();
                    b.store("race", at, new byte[] {'b'});
                    return null;
                });
                assertTimeoutPreemptively(NO_HANG, () -> fa.get());
                assertTimeoutPreemptively(NO_HANG, () -> fb.get());
                byte[] seenByA = a.lookup(at);
                assertNotNull(seenByA, "round " + round);
                assertArrayEquals(seenByA, b.lookup(at), "round " + round);
                // And a later store is what both read.
                b.store("race", at, new byte[] {'c'});
                assertArrayEquals(new byte[] {'c'}, a.lookup(at), "round " + round);
                assertTrue(a.remove(at));
                assertNull(b.lookup(at), "a removal takes every copy, round " + round);
            }
        } finally {
            pool.shutdownNow();
        }
    }

    @Test
    void oneConnectionServesSeveralThreads() throws Exception {
        int threads = 6;
        int rounds = 25;
        try (SecretServiceKeyring k = PrivateKeyring.open(shared.address)) {
            ExecutorService pool = Executors.newFixedThreadPool(threads);
            try {
                CyclicBarrier start = new CyclicBarrier(threads);
                List<Future<?>> done = new ArrayList<>();
                for (int t = 0; t < threads; t++) {
                    Map<String, String> a = attrs("threads", Integer.toString(t));
                    int id = t;
                    done.add(pool.submit(() -> {
                        start.await();
                        for (int r = 0; r < rounds; r++) {
                            byte[] secret = {(byte) id, (byte) r, 0, (byte) 0xff};
                            k.store("thread " + id, a, secret);
                            assertArrayEquals(secret, k.lookup(a));
                        }
                        assertTrue(k.remove(a));
                        return null;
                    }));
                }
                for (Future<?> f : done) {
                    assertTimeoutPreemptively(Duration.ofSeconds(120), () -> f.get());
                }
            } finally {
                pool.shutdownNow();
            }
        }
    }

    /** The client starts no thread: nothing is left running after close(). */
    @Test
    void leavesNoThreadBehind() throws IOException {
        java.util.Set<Thread> before = Thread.getAllStackTraces().keySet();
        for (int i = 0; i < 20; i++) {
            try (SecretServiceKeyring k = PrivateKeyring.open(shared.address)) {
                assertNull(k.lookup(attrs("threads-left", "none")));
            }
        }
        java.util.Set<Thread> after = new java.util.HashSet<>(Thread.getAllStackTraces().keySet());
        after.removeAll(before);
        assertEquals(java.util.Set.of(), after);
    }

    @Test
    void worksOnAnInterruptedThreadAndKeepsTheFlag() throws IOException {
        Map<String, String> a = attrs("interrupted", "1");
        try (SecretServiceKeyring k = PrivateKeyring.open(shared.address)) {
            Thread.currentThread().interrupt();
            try {
                k.store("interrupted", a, new byte[] {7});
                assertArrayEquals(new byte[] {7}, k.lookup(a));
                assertTrue(Thread.currentThread().isInterrupted(), "the flag is given back");
            } finally {
                Thread.interrupted();
            }
            assertTrue(k.remove(a));
        }
    }

    @Test
    void secretToolReadsWhatThisClientStores() throws Exception {
        assumeTrue(Files.isExecutable(Path.of("/usr/bin/secret-tool")),
                "secret-tool is not installed (Debian: libsecret-tools)");
        Map<String, String> a = Map.of("application", "quorvel-discord-test", "test", "secret-tool");
        try (SecretServiceKeyring k = PrivateKeyring.open(shared.address)) {
            k.store("for secret-tool", a, "from java \u00e9".getBytes(StandardCharsets.UTF_8));
            assertEquals("from java \u00e9", shared.run(null, "/usr/bin/secret-tool", "lookup",
                    "application", "quorvel-discord-test", "test", "secret-tool"));
            shared.run("from secret-tool".getBytes(StandardCharsets.UTF_8), "/usr/bin/secret-tool", "store",
                    "--label=x", "application", "quorvel-discord-test", "test", "secret-tool");
            assertEquals("from secret-tool", new String(k.lookup(a), StandardCharsets.UTF_8));
            assertTrue(k.remove(a));
        }
    }

    /** Addresses with no keyring behind them: open() says null at once, never throws. */
    @Test
    void noKeyringMeansNull() throws Exception {
        Path dead = Files.createTempDirectory("quorvel-dead-bus-");
        try (PrivateKeyring busOnly = PrivateKeyring.startBusOnly()) {
            // A socket file nobody listens on any more.
            Path socket = dead.resolve("bus");
            try (var server = java.nio.channels.ServerSocketChannel.open(java.net.StandardProtocolFamily.UNIX)) {
                server.bind(java.net.UnixDomainSocketAddress.of(socket));
            }
            List<String> addresses = new ArrayList<>();
            addresses.add(null);
            addresses.add("");
            addresses.add("unix:abstract=/tmp/quorvel-no-such-bus");
            addresses.add("tcp:host=127.0.0.1,port=1");
            addresses.add("unix:path=" + dead.resolve("missing"));
            addresses.add("unix:path=" + socket);
            addresses.add("unix:path=%zz");
            addresses.add("garbage");
            addresses.add(busOnly.address); // a bus without the service
            addresses.add("unix:abstract=/x;" + busOnly.address); // the reachable entry is used, and has none
            for (String address : addresses) {
                SecretServiceKeyring k = assertTimeoutPreemptively(NO_HANG, () -> SecretServiceKeyring.open(address),
                        String.valueOf(address));
                assertNull(k, String.valueOf(address));
            }
            // The second entry is used when the first cannot be reached.
            try (SecretServiceKeyring k = PrivateKeyring.open("unix:abstract=/x;unix:path=" + socket + ";"
                    + shared.address)) {
                assertNotNull(k, "the entry that works");
            }
        } finally {
            Files.deleteIfExists(dead.resolve("bus"));
            Files.deleteIfExists(dead);
        }
    }

    @Test
    void aLockedKeyringIsReportedNotPrompted() throws Exception {
        try (PrivateKeyring own = PrivateKeyring.start();
             SecretServiceKeyring k = PrivateKeyring.open(own.address)) {
            Map<String, String> a = attrs("locked", "1");
            k.store("locked", a, new byte[] {1, 2, 3});
            lockDefaultCollection(own.address);
            assertInstanceOf(KeyringLockedException.class,
                    assertThrows(IOException.class, () -> assertTimeoutPreemptively(NO_HANG, () -> k.lookup(a))));
            assertInstanceOf(KeyringLockedException.class, assertThrows(IOException.class,
                    () -> assertTimeoutPreemptively(NO_HANG, () -> k.store("locked", a, new byte[] {4}))));
            assertInstanceOf(KeyringLockedException.class,
                    assertThrows(IOException.class, () -> assertTimeoutPreemptively(NO_HANG, () -> k.remove(a))));
            // Nothing locked is asked for: no item, no prompt, no exception.
            assertNull(k.lookup(attrs("locked", "none")));
            // The connection is still good: a locked keyring is no failure of the service.
            assertFalse(k.remove(attrs("locked", "none")));
        }
    }

    private static void lockDefaultCollection(String address) throws IOException {
        long deadline = System.nanoTime() + Duration.ofSeconds(5).toNanos();
        try (DBusConnection c = DBusConnection.open(address, deadline)) {
            DBusMessage alias = c.call(SecretService.SERVICE, SecretService.SERVICE_PATH,
                    SecretService.SERVICE_INTERFACE, "ReadAlias", "s", List.of("default"), deadline);
            String collection = (String) alias.body.get(0);
            DBusMessage locked = c.call(SecretService.SERVICE, SecretService.SERVICE_PATH,
                    SecretService.SERVICE_INTERFACE, "Lock", "ao", List.of(List.of(collection)), deadline);
            assertEquals(List.of(List.of(collection), "/"), locked.body, "locked without a prompt");
        }
    }

    /** A desktop's bus starts the keyring daemon on the first request for it. */
    @Test
    void aServiceTheBusStartsOnDemandIsUsed() throws Exception {
        try (PrivateKeyring bus = PrivateKeyring.startActivatable();
             SecretServiceKeyring k = PrivateKeyring.open(bus.address)) {
            assertNotNull(k, "the bus started the service");
            Map<String, String> a = attrs("activated", "1");
            k.store("activated", a, new byte[] {5, 6});
            assertArrayEquals(new byte[] {5, 6}, k.lookup(a));
        }
    }

    /**
     * A keyring daemon that restarts: the old connection's calls fail (they
     * went to the process checked at open(), which is gone), and a new open()
     * finds what the old daemon saved.
     */
    @Test
    void aRestartedServiceNeedsANewOpen() throws Exception {
        try (PrivateKeyring own = PrivateKeyring.start();
             SecretServiceKeyring k = PrivateKeyring.open(own.address)) {
            Map<String, String> a = attrs("restarted", "1");
            k.store("restarted", a, new byte[] {8});
            own.keyringProcess().destroy();
            own.keyringProcess().waitFor();
            own.startKeyring();
            IOException e = assertThrows(IOException.class, () -> assertTimeoutPreemptively(NO_HANG, () -> k.lookup(a)));
            assertFalse(e instanceof KeyringLockedException);
            try (SecretServiceKeyring again = PrivateKeyring.open(own.address)) {
                assertArrayEquals(new byte[] {8}, again.lookup(a), "kept on disk by the first daemon");
            }
        }
    }

    /** The service gone between two calls: an IOException (not "locked"), and later calls fail at once. */
    @Test
    void aServiceThatGoesAwayIsAnIOException() throws Exception {
        for (String how : List.of("keyring killed", "keyring stopped", "bus killed")) {
            // A bound of a few seconds: this test waits for it once per case.
            try (PrivateKeyring own = PrivateKeyring.start();
                 SecretServiceKeyring k = SecretServiceKeyring.open(own.address, Duration.ofSeconds(3))) {
                Map<String, String> a = attrs("gone", how);
                k.store("gone", a, new byte[] {9});
                switch (how) {
                    case "keyring killed" -> {
                        own.keyringProcess().destroyForcibly();
                        own.keyringProcess().waitFor();
                    }
                    case "keyring stopped" -> PrivateKeyring.signal(own.keyringProcess(), "STOP");
                    default -> {
                        own.busProcess().destroyForcibly();
                        own.busProcess().waitFor();
                    }
                }
                long[] cpuNanos = {0};
                boolean[] flagKept = {false};
                IOException e = assertThrows(IOException.class, () -> assertTimeoutPreemptively(NO_HANG, () -> {
                    // On a thread whose interrupt flag is set (a game thread told to
                    // quit): the wait for the stopped service must still be a wait.
                    Thread.currentThread().interrupt();
                    long cpu = ManagementFactory.getThreadMXBean().getCurrentThreadCpuTime();
                    try {
                        return k.lookup(a);
                    } finally {
                        cpuNanos[0] = ManagementFactory.getThreadMXBean().getCurrentThreadCpuTime() - cpu;
                        flagKept[0] = Thread.interrupted();
                    }
                }), how);
                assertFalse(e instanceof KeyringLockedException, how);
                assertTrue(flagKept[0], "the interrupt flag is given back: " + how);
                // A client that spins on select() for its whole deadline burns about
                // three seconds of CPU here; one that waits, a few milliseconds.
                assertTrue(cpuNanos[0] < 300_000_000L, how + ": " + cpuNanos[0] / 1_000_000 + " ms of CPU");
                assertThrows(IOException.class, () -> assertTimeoutPreemptively(NO_HANG,
                        () -> k.store("gone", a, new byte[] {1})), how);
            }
        }
    }
}
