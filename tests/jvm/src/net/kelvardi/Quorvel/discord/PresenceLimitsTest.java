package net.kelvardi.Quorvel.discord;

import static org.junit.jupiter.api.Assertions.assertDoesNotThrow;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;

import java.time.Instant;
import java.util.List;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.function.Executable;

/**
 * Discord's limits alone, with no natives and no session: where the cut of a
 * display text falls, and each refusal's exact message (what a game logs).
 * PresenceBuilderTest holds the builder to them for every field.
 */
class PresenceLimitsTest {
    /** A text as given, and as cut. */
    record Cut(String rule, String given, String kept) {}

    @Test
    void theCutFallsAtTheLimitOrOneCharEarlierForAPair() {
        String pair = "\uD83D\uDE80";
        String a127 = "a".repeat(127);
        List<Cut> cuts = List.of(
                new Cut("under the limit: the same string", "short", "short"),
                new Cut("at the limit: whole", "a".repeat(128), "a".repeat(128)),
                new Cut("a pair across the limit goes whole", a127 + pair + "b", a127),
                new Cut("a pair just within stays", "a".repeat(126) + pair + "b", "a".repeat(126) + pair),
                new Cut("a high surrogate before a non-pair is cut as a char", a127 + "\uD83Dx", a127 + "\uD83D"),
                new Cut("a low surrogate at the limit is no pair's end", a127 + "\uDE80\uDE80", a127 + "\uDE80"),
                new Cut("null stays null", null, null));
        for (Cut c : cuts) assertEquals(c.kept(), PresenceLimits.cut(c.given()), c.rule());
    }

    /** A check, and the message it must refuse with (null: accepted). */
    record Check(Executable check, String message) {}

    @Test
    void eachRefusalSaysWhatAndWhyAndTheLimitsLetTheirBoundsThrough() {
        List<Check> checks = List.of(
                new Check(() -> PresenceLimits.checkLength("partyId", "p".repeat(129), 128),
                        "partyId is 129 chars long; Discord takes at most 128, and a shortened one would be another partyId"),
                new Check(() -> PresenceLimits.checkLength("partyId", "p".repeat(128), 128), null),
                new Check(() -> PresenceLimits.checkLength("joinSecret", null, 128), null),
                new Check(() -> PresenceLimits.checkStart(-1, null),
                        "start time -1 ms is before the epoch, where Discord's times begin (0 means none)"),
                new Check(() -> PresenceLimits.checkStart(0, null), null),
                new Check(() -> PresenceLimits.checkStart(0, Instant.MAX),
                        "start time " + Instant.MAX + " is beyond what milliseconds since the epoch can count"),
                new Check(() -> PresenceLimits.checkParty("party", 0, 4), "party size is 0; a party has at least 1"),
                new Check(() -> PresenceLimits.checkParty("party", 5, 4), "party max is 4, below the party size 5"),
                new Check(() -> PresenceLimits.checkParty("party", 4, 4), null),
                new Check(() -> PresenceLimits.checkParty("", 0, -1), null),
                new Check(() -> PresenceLimits.checkParty(null, 0, -1), null));
        for (Check c : checks) {
            if (c.message() == null) {
                assertDoesNotThrow(c.check());
            } else {
                assertEquals(c.message(), assertThrows(IllegalArgumentException.class, c.check()).getMessage());
            }
        }
    }
}
