package net.kelvardi.quorvel.jvmtests;

import net.kelvardi.Quorvel.discord.SessionHooks;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;

/**
 * {@link TokenStoreRaceTest} again with the store working by path, as it does where the
 * platform opens no directory securely.
 */
class TokenStoreRaceByPathTest extends TokenStoreRaceTest {
    @BeforeEach
    void byPath() {
        SessionHooks.storeByPath(true);
    }

    @AfterEach
    void securely() {
        SessionHooks.storeByPath(false);
    }
}
