package net.kelvardi.offlinediscord;

import java.time.Duration;
import java.util.concurrent.atomic.AtomicLong;
import java.util.function.LongSupplier;
import net.kelvardi.Quorvel.discord.DiscordSession;

/**
 * The one clock of presence limits that a test stops and moves: the offline
 * Discord's (the stand-in's, {@link OfflineDiscord#setClock}) and the session
 * facade's ({@link DiscordSession#presenceClock}) set together, so that both
 * always show one time. Its own reason to change: how the two clocks are
 * coupled, whatever the script says about them.
 *
 * <p>Locking: {@link #LOCK} orders every change of the pair (the simulated
 * time, the stand-in's clock, the facade's hook), a reset of the world
 * included, so that no thread sees one clock moved and the other not. The
 * facade reads the simulated time without the lock, through one
 * {@link LongSupplier} that never changes while the clock stays stopped, so
 * moving it on is no change of clock for a session.
 */
final class SharedClock {
    private static final Object LOCK = new Object();
    /** The stopped clock's time in nanoseconds; written under {@link #LOCK}. */
    private static final AtomicLong SIMULATED_NANOS = new AtomicLong();
    /** One object, so that moving the stopped clock on is no change of clock for the sessions. */
    private static final LongSupplier SIMULATED_CLOCK = SIMULATED_NANOS::get;

    private SharedClock() {}

    /** Forgets the whole offline Discord ({@link OfflineDiscord#reset()}) and lets both clocks run. */
    static void resetWorld() {
        synchronized (LOCK) {
            OfflineDiscord.reset();
            DiscordSession.presenceClock(null);
        }
    }

    /**
     * Stops both clocks at {@code time}, or moves them on there.
     *
     * @throws IllegalArgumentException for a negative time or one past a long count of nanoseconds
     */
    static void stopAt(Duration time) {
        if (time.isNegative()) throw new IllegalArgumentException("the clock's time must not be negative: " + time);
        long nanos;
        try {
            nanos = time.toNanos();
        } catch (ArithmeticException e) {
            throw new IllegalArgumentException("the clock's time is too long for a count of nanoseconds: " + time, e);
        }
        synchronized (LOCK) {
            SIMULATED_NANOS.set(nanos);
            OfflineDiscord.setClock(time.toMillis());
            DiscordSession.presenceClock(SIMULATED_CLOCK);
        }
    }

    /** Both clocks run on the process's steady clock again. */
    static void run() {
        synchronized (LOCK) {
            OfflineDiscord.setClock(-1);
            DiscordSession.presenceClock(null);
        }
    }
}
