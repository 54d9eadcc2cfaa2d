package net.kelvardi.Quorvel.discord;

import java.time.Instant;

/**
 * Discord's limits on a presence, as {@link Presence.Builder#build()} applies
 * them: display texts cut to {@link Presence#MAX_DISPLAY_TEXT} chars at a code
 * point's boundary, and the refusals, each an {@link IllegalArgumentException}
 * whose message names the field (games log it; tests match the field's name).
 * The numbers are {@link Presence}'s public constants; the rules that use
 * them are here, so that a change of Discord's limits touches this file and
 * those constants only.
 *
 * <p>Stateless; any thread.
 */
final class PresenceLimits {
    private PresenceLimits() {}

    /** {@code text} cut to {@link Presence#MAX_DISPLAY_TEXT} chars, never inside a surrogate pair. */
    static String cut(String text) {
        if (text == null || text.length() <= Presence.MAX_DISPLAY_TEXT) return text;
        int end = Presence.MAX_DISPLAY_TEXT;
        if (Character.isHighSurrogate(text.charAt(end - 1)) && Character.isLowSurrogate(text.charAt(end))) end--;
        return text.substring(0, end);
    }

    /** Refuses a machine text longer than {@code max} chars, which no cut could keep intact. */
    static void checkLength(String field, String text, int max) {
        if (text != null && text.length() > max) {
            throw new IllegalArgumentException(field + " is " + text.length() + " chars long; Discord takes at most "
                    + max + ", and a shortened one would be another " + field);
        }
    }

    /**
     * Refuses a start time before the epoch, or one given as an Instant
     * ({@code beyondMillis}, else null) that no long count of milliseconds holds.
     */
    static void checkStart(long startMillis, Instant beyondMillis) {
        if (beyondMillis != null) {
            throw new IllegalArgumentException("start time " + beyondMillis
                    + " is beyond what milliseconds since the epoch can count");
        }
        if (startMillis < 0) {
            throw new IllegalArgumentException("start time " + startMillis
                    + " ms is before the epoch, where Discord's times begin (0 means none)");
        }
    }

    /** Refuses a party (an id that is not null or empty) below 1 player or over its capacity. */
    static void checkParty(String id, int size, int max) {
        if (id == null || id.isEmpty()) return;
        if (size < 1) {
            throw new IllegalArgumentException("party size is " + size + "; a party has at least 1");
        }
        if (max < size) {
            throw new IllegalArgumentException("party max is " + max + ", below the party size " + size);
        }
    }
}
