package net.kelvardi.Quorvel.discord;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.math.BigDecimal;
import java.time.Duration;
import java.util.ArrayList;
import java.util.Collections;
import java.util.List;
import java.util.concurrent.atomic.AtomicBoolean;
import java.util.concurrent.atomic.AtomicLong;
import java.util.stream.Stream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * The presence pacing alone, on a clock of the test's own and with a sink
 * that records instead of calling the module: what is handed over, when, and
 * what waits.
 */
class PresencePacingTest {
    /** The test's clock, in nanoseconds; the sink writes down its time at each call. */
    private final AtomicLong now = new AtomicLong();
    private final List<String> shown = Collections.synchronizedList(new ArrayList<>());
    private final PresencePacing.Settings settings = new PresencePacing.Settings();
    private final PresencePacing pacing = new PresencePacing(settings, presence -> {
        shown.add((presence == null ? "-" : presence.details()) + "@" + seconds(now.get()));
    });

    {
        settings.clock = now::get;
    }

    private static String seconds(long nanos) {
        return BigDecimal.valueOf(nanos, 9).stripTrailingZeros().toPlainString();
    }

    private static Presence presence(String details) {
        return Presence.builder().details(details).build();
    }

    /**
     * Runs {@code script}, words apart: {@code @S} sets the clock to S
     * seconds, a capitalized word wants the presence of that name, {@code -}
     * wants none, {@code p} pumps, {@code c} and {@code d} are a new status
     * line read that says connected or not.
     */
    private void run(String script) {
        for (String step : script.split(" ")) {
            switch (step) {
                case "-" -> pacing.want(null);
                case "p" -> pacing.pump();
                case "c" -> pacing.lineRead(true);
                case "d" -> pacing.lineRead(false);
                default -> {
                    if (step.startsWith("@")) {
                        now.set(new BigDecimal(step.substring(1)).movePointRight(9).longValueExact());
                    } else if (Character.isUpperCase(step.charAt(0))) {
                        pacing.want(presence(step));
                    } else {
                        throw new IllegalArgumentException("no such step: " + step);
                    }
                }
            }
        }
    }

    static Stream<Arguments> scripts() {
        return Stream.of(
                // name, updates, window seconds, script, what the sink got (name@seconds; "-" a clear)
                Arguments.of("a change goes at once, an equal one never again", 5, 20,
                        "@0 A A p @1 A p", "A@0"),
                Arguments.of("a clear of nothing shown is none; of a shown one, one", 5, 20,
                        "@0 - p A - - p", "A@0 -@0"),
                Arguments.of("changes within the limit go from the caller", 5, 20,
                        "@0 A @1 B @2 C", "A@0 B@1 C@2"),
                Arguments.of("beyond the limit the newest waits for the first pump the window allows", 5, 20,
                        "@0 A B C D E F G @19.999999999 p @20 p p", "A@0 B@0 C@0 D@0 E@0 G@20"),
                Arguments.of("a clear replaces the waiting presence and takes its turn", 5, 20,
                        "@0 A B C D E F - @20 p", "A@0 B@0 C@0 D@0 E@0 -@20"),
                Arguments.of("a waiting change undone before its turn leaves nothing to send", 5, 20,
                        "@0 A B C D E F E @20 p", "A@0 B@0 C@0 D@0 E@0"),
                Arguments.of("each call frees its place one window after it was made", 2, 10,
                        "@0 A @5 B @9 C @10 p @14 D p @15 p", "A@0 B@5 C@10 D@15"),
                Arguments.of("a zero window is no limit", 1, 0,
                        "@0 A B C D E F G", "A@0 B@0 C@0 D@0 E@0 F@0 G@0"),
                Arguments.of("connected again: the next pump gives the presence again", 5, 20,
                        "@0 c A d @1 p c @2 p p", "A@0 A@2"),
                Arguments.of("a presence wanted before the first connection is given again on it", 5, 20,
                        "@0 A c @1 p", "A@0 A@1"),
                Arguments.of("the same connected line read again forgets nothing", 5, 20,
                        "@0 c A c c p", "A@0"),
                Arguments.of("connected again with the presence cleared: not even a clear", 5, 20,
                        "@0 c A - d c @1 p", "A@0 -@0"),
                Arguments.of("connected again within a full window: it waits for the limit", 1, 10,
                        "@0 c A d c @9 p @10 p p", "A@0 A@10"),
                Arguments.of("connected again with a newer one waiting: the newer goes, once", 1, 10,
                        "@0 c A B d c @10 p p", "A@0 B@10"));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("scripts")
    void whatReachesDiscordAndWhen(String name, int updates, int windowSeconds, String script, String expected) {
        settings.rate = PresencePacing.Rate.of(updates, Duration.ofSeconds(windowSeconds));
        run(script);
        assertEquals(expected, String.join(" ", shown), script);
    }

    @Test
    void aFrameWithNothingDueAsksNeitherTheClockNorTheSink() {
        run("@0 A c");
        run("p"); // gives A again: connected
        settings.clock = () -> {
            throw new AssertionError("the clock was read in a frame with nothing due");
        };
        List<String> before = List.copyOf(shown);
        run("p p d p");
        assertEquals(before, shown);
    }

    @Test
    void aRateSetMeanwhileAppliesFromTheNextPublish() {
        settings.rate = PresencePacing.Rate.of(1, Duration.ofSeconds(10));
        run("@0 A @1 B p");
        settings.rate = PresencePacing.Rate.of(5, Duration.ofSeconds(20));
        run("p C");
        assertEquals(List.of("A@0", "B@1", "C@1"), shown);
    }

    @Test
    void callsCountedOnAnotherClockAreForgotten() {
        settings.rate = PresencePacing.Rate.of(1, Duration.ofSeconds(10));
        // An hour ahead of the VM's steady clock: on that one, calls counted here are still to come.
        now.set(System.nanoTime() + Duration.ofHours(1).toNanos());
        pacing.want(presence("A"));
        pacing.want(presence("B"));
        pacing.pump();
        assertEquals(1, shown.size(), shown::toString);
        // The same time, told by another object: what the first one counted means nothing on it.
        settings.clock = () -> now.get();
        pacing.pump();
        assertEquals(2, shown.size(), () -> "B waited for calls counted on the other clock: " + shown);
        pacing.want(presence("C"));
        pacing.pump();
        assertEquals(2, shown.size(), () -> "beyond the limit on the new clock: " + shown);
        // null: the VM's steady clock, which forgets them as well.
        settings.clock = null;
        pacing.pump();
        assertEquals(List.of("A", "B", "C"), shown.stream().map(s -> s.substring(0, s.indexOf('@'))).toList());
    }

    static Stream<Arguments> badRates() {
        return Stream.of(
                Arguments.of(0, Duration.ofSeconds(20), "updates must be at least 1, not 0"),
                Arguments.of(-3, Duration.ofSeconds(20), "updates must be at least 1, not -3"),
                Arguments.of(5, Duration.ofSeconds(-1), "the window must not be negative: PT-1S"),
                Arguments.of(5, Duration.ofDays(365L * 300), "the window is too long for a count of nanoseconds: PT2628000H"));
    }

    @ParameterizedTest
    @MethodSource("badRates")
    void aRateOutsideItsRangeIsRefusedWithItsReason(int updates, Duration window, String message) {
        IllegalArgumentException e = assertThrows(IllegalArgumentException.class, () -> PresencePacing.Rate.of(updates, window));
        assertEquals(message, e.getMessage());
    }

    @Test
    void aRateWithinItsRangeIsTakenAsGiven() {
        assertEquals(PresencePacing.Rate.DISCORD, PresencePacing.Rate.of(5, Duration.ofSeconds(20)));
        assertEquals(new PresencePacing.Rate(1, 0), PresencePacing.Rate.of(1, Duration.ZERO));
        assertEquals(new PresencePacing.Rate(Integer.MAX_VALUE, Long.MAX_VALUE),
                PresencePacing.Rate.of(Integer.MAX_VALUE, Duration.ofNanos(Long.MAX_VALUE)));
        assertThrows(NullPointerException.class, () -> PresencePacing.Rate.of(5, null));
    }

    /**
     * Games change the presence from any thread while the game thread pumps:
     * the sink is never called by two at once, never beyond the limit, and
     * the last presence wanted is the one Discord ends with.
     */
    @Test
    void wantsFromManyThreadsStayOrderedAndWithinTheLimit() throws InterruptedException {
        AtomicBoolean inSink = new AtomicBoolean();
        List<Long> callTimes = Collections.synchronizedList(new ArrayList<>());
        List<String> overlaps = Collections.synchronizedList(new ArrayList<>());
        List<Presence> last = new ArrayList<>(List.of(presence("none")));
        // The time the pacing counted the call at: the clock is read under its lock, right before the sink.
        long[] read = new long[1];
        settings.clock = () -> read[0] = now.get();
        PresencePacing shared = new PresencePacing(settings, presence -> {
            if (!inSink.compareAndSet(false, true)) overlaps.add("two calls at once");
            callTimes.add(read[0]);
            last.set(0, presence);
            inSink.set(false);
        });
        AtomicBoolean done = new AtomicBoolean();
        Thread pumper = new Thread(() -> {
            while (!done.get()) {
                now.addAndGet(100_000_000L); // a tenth of a second a frame
                shared.pump();
            }
        });
        List<Thread> games = new ArrayList<>();
        for (int t = 0; t < 4; t++) {
            int id = t;
            games.add(new Thread(() -> {
                for (int i = 0; i < 2000; i++) shared.want(presence("T" + id + "-" + i));
            }));
        }
        pumper.start();
        games.forEach(Thread::start);
        for (Thread game : games) game.join();
        done.set(true);
        pumper.join();
        shared.want(presence("Final"));
        now.addAndGet(20_000_000_000L);
        shared.pump();

        assertEquals(List.of(), overlaps);
        assertEquals("Final", last.get(0).details());
        List<Long> times = List.copyOf(callTimes);
        for (int i = 0; i + 5 < times.size(); i++) {
            assertTrue(times.get(i + 5) - times.get(i) >= 20_000_000_000L, () -> "six calls within 20 s: " + times);
        }
    }
}
