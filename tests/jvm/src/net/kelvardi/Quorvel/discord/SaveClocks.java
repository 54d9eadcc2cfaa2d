package net.kelvardi.Quorvel.discord;

import java.util.function.LongSupplier;

/**
 * The tests' way to a session's clock for retrying a refused save, which is
 * package-private: a test of the pause between tries runs minutes of frames
 * in no time.
 */
public final class SaveClocks {
    private SaveClocks() {}

    /** Makes {@code session} time its save retries with {@code nanoTime} from now on. */
    public static void use(DiscordSession session, LongSupplier nanoTime) {
        session.saveClock(nanoTime);
    }
}
