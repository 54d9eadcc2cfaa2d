package net.kelvardi.Quorvel.discord;

import java.util.function.LongSupplier;

/**
 * The tests' way to a session's presence clock, which is package-private: a
 * test of the presence limit runs a simulated minute in no time.
 */
public final class PresenceClocks {
    private PresenceClocks() {}

    /**
     * Makes {@code session} count its presence limit with {@code nanoTime}
     * from now on, forgetting the changes it counted so far.
     */
    public static void use(DiscordSession session, LongSupplier nanoTime) {
        session.presenceClock(nanoTime);
    }
}
