package net.kelvardi.offlinediscord;

import static org.junit.jupiter.api.Assertions.assertDoesNotThrow;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;

import java.time.Duration;
import java.util.List;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.Test;

/**
 * The shared clock's bounds: the times it stops at, and the refusals, which
 * name the time given. (That both clocks then count the same is shown by
 * PresenceRateTest, with a session and the offline Discord's limit.)
 */
class SharedClockTest {
    /** A time, and the start of the refusal's message (null: accepted). */
    record Stop(Duration time, String refusal) {}

    @AfterEach
    void letTheClocksRun() {
        SharedClock.run();
    }

    @Test
    void itStopsAtAnyTimeANanosecondCountHoldsAndRefusesOthers() {
        Duration longest = Duration.ofNanos(Long.MAX_VALUE);
        List<Stop> stops = List.of(
                new Stop(Duration.ZERO, null),
                new Stop(Duration.ofNanos(1), null),
                new Stop(longest, null),
                new Stop(Duration.ofNanos(-1), "the clock's time must not be negative: PT-0.000000001S"),
                new Stop(longest.plusNanos(1), "the clock's time is too long for a count of nanoseconds: "),
                new Stop(Duration.ofSeconds(Long.MAX_VALUE), "the clock's time is too long for a count of nanoseconds: "));
        for (Stop s : stops) {
            if (s.refusal() == null) {
                assertDoesNotThrow(() -> SharedClock.stopAt(s.time()), s.time().toString());
            } else {
                IllegalArgumentException e = assertThrows(IllegalArgumentException.class,
                        () -> SharedClock.stopAt(s.time()), s.time().toString());
                assertEquals(s.refusal() + (s.refusal().endsWith(": ") ? s.time() : ""), e.getMessage());
            }
        }
    }
}
