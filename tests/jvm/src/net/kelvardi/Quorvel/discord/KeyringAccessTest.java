package net.kelvardi.Quorvel.discord;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertSame;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.function.Supplier;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.Test;

/**
 * The one keyring of the process as the stores reach it: opened once and
 * shared, and after a failure not offered (nor connected again) for the
 * pause, a locked one kept, another closed. Fake keyrings, no bus.
 */
class KeyringAccessTest {
    /** A keyring that only notes whether it was closed. */
    private static final class Fake implements KeyringAccess.Keyring {
        boolean closed;

        @Override
        public byte[] lookup(Map<String, String> attributes) {
            return null;
        }

        @Override
        public void store(String label, Map<String, String> attributes, byte[] secret) {}

        @Override
        public boolean remove(Map<String, String> attributes) {
            return false;
        }

        @Override
        public void close() {
            closed = true;
        }
    }

    /** Hands out the keyrings it is given, in turn (null once they run out), and notes each connect. */
    private static final class Opener implements Supplier<KeyringAccess.Keyring> {
        final List<KeyringAccess.Keyring> connects = new ArrayList<>();
        private final List<KeyringAccess.Keyring> next;

        Opener(KeyringAccess.Keyring... keyrings) {
            next = new ArrayList<>(List.of(keyrings));
        }

        @Override
        public KeyringAccess.Keyring get() {
            KeyringAccess.Keyring k = next.isEmpty() ? null : next.remove(0);
            connects.add(k);
            return k;
        }
    }

    @AfterEach
    void sessionBusAgain() {
        KeyringAccess.use(null);
    }

    @Test
    void oneConnectServesEveryStore() {
        Fake k = new Fake();
        Opener opener = new Opener(k, new Fake());
        KeyringAccess.use(opener);
        for (int i = 0; i < 3; i++) {
            assertSame(k, KeyringAccess.get());
        }
        assertEquals(List.of(k), opener.connects, "connected once");
    }

    @Test
    void afterAFailureNoneIsOfferedNorConnectedForThePause() {
        // name, whether the keyring failed as locked (null: there was none to open)
        record Case(String name, Boolean locked) {}
        for (Case c : List.of(new Case("none at all", null), new Case("locked", true), new Case("gone", false))) {
            Fake k = new Fake();
            Opener opener = c.locked() == null ? new Opener() : new Opener(k, new Fake());
            KeyringAccess.use(opener);
            if (c.locked() == null) {
                assertNull(KeyringAccess.get(), c.name());
            } else {
                assertSame(k, KeyringAccess.get(), c.name());
                KeyringAccess.failed(k, c.locked());
            }
            int connects = opener.connects.size();
            assertNull(KeyringAccess.get(), c.name() + ": none offered during the pause");
            assertEquals(connects, opener.connects.size(), c.name() + ": no connect during the pause");
            assertEquals(Boolean.FALSE.equals(c.locked()), k.closed, c.name() + ": closed only when it failed otherwise");
        }
    }

    @Test
    void aFailureOfAKeyringNoLongerCurrentChangesNothing() {
        Fake old = new Fake();
        Fake current = new Fake();
        Opener opener = new Opener(old);
        KeyringAccess.use(opener);
        assertSame(old, KeyringAccess.get());
        KeyringAccess.use(new Opener(current)); // the old one closed and forgotten
        assertTrue(old.closed);
        assertSame(current, KeyringAccess.get());
        KeyringAccess.failed(old, false);
        assertSame(current, KeyringAccess.get(), "a late report about another keyring");
        assertFalse(current.closed);
    }

    @Test
    void anOpenerThatThrowsMeansNone() {
        KeyringAccess.use(() -> {
            throw new IllegalStateException("no bus");
        });
        assertNull(KeyringAccess.get());
    }
}
