package net.kelvardi.Quorvel.discord;

import java.time.Instant;
import java.util.Objects;

// One file, past the usual size, because the value and its builder are one
// public type (Presence.Builder is nested in it) and most of the lines are the
// Javadoc of that API, which games read. What has its own reason to change
// lives elsewhere: Discord's limits (the cut and the refusals, which follow
// Discord's) in PresenceLimits, the pacing of updates in the session. What
// stays here besides the value is publish(), the one native call that hands
// the fields to the module in the native's order.

/**
 * The player's Rich Presence, built with {@link #builder()} and published by
 * {@link DiscordSession#updatePresence(Presence)} as a complete activity
 * (type "playing", desktop only): each update replaces the whole presence.
 * Two presences are equal when every field is.
 *
 * <p>{@link Builder#build()} holds the presence to Discord's limits, counted
 * in Java {@code char}s (UTF-16 code units, so a text within a limit is within
 * it however Discord counts):
 * <ul>
 * <li>the display texts (details, state and the two image texts) are cut to
 *     {@value #MAX_DISPLAY_TEXT} chars, never inside a surrogate pair, so a
 *     long line loses its end and nothing else;
 * <li>the machine texts, which cutting would turn into another value, are
 *     refused with {@link IllegalArgumentException}: the party id above
 *     {@value #MAX_PARTY_ID} chars, the join secret above
 *     {@value #MAX_JOIN_SECRET}, an image key above {@value #MAX_IMAGE_KEY};
 * <li>a party (an id that is not null or empty) needs {@code size >= 1} and
 *     {@code max >= size}, and a start time is 0 (none) or a positive count of
 *     milliseconds since the epoch: anything else is refused with
 *     {@link IllegalArgumentException} naming the field.
 * </ul>
 *
 * <p>What Discord then receives follows the module's rules, with lengths
 * counted in UTF-8 bytes:
 * <ul>
 * <li>details, state, the image texts, the party id and the join secret
 *     shorter than 2 bytes are left out (null counts as empty);
 * <li>an image key needs 1 byte, and an image's text is sent only with its key;
 * <li>the start time is sent only when positive;
 * <li>the party is sent only when its id has 2 bytes or more;
 * <li>a party together with a join secret makes the game joinable, which
 *     activity invites need.
 * </ul>
 *
 * <p>Threading: an immutable value, usable from any thread; a
 * {@link Builder} belongs to one thread at a time.
 */
public final class Presence {
    /** The most chars of a display text (details, state, an image's text); longer ones are cut. */
    public static final int MAX_DISPLAY_TEXT = 128;
    /** The most chars of the party id. */
    public static final int MAX_PARTY_ID = 128;
    /** The most chars of the join secret. */
    public static final int MAX_JOIN_SECRET = 128;
    /** The most chars of an image key. */
    public static final int MAX_IMAGE_KEY = 256;

    /** Who may join the party. */
    public enum PartyPrivacy {
        /** Anyone who sees the presence may ask to join. */
        PUBLIC,
        /** Only players invited may join. */
        PRIVATE
    }

    private final String details;
    private final String state;
    private final long startMillis;
    private final String largeImage;
    private final String largeText;
    private final String smallImage;
    private final String smallText;
    private final String partyId;
    private final int partySize;
    private final int partyMax;
    private final PartyPrivacy partyPrivacy;
    private final String joinSecret;

    private Presence(Builder b) {
        details = PresenceLimits.cut(b.details);
        state = PresenceLimits.cut(b.state);
        startMillis = b.startMillis;
        largeImage = b.largeImage;
        largeText = PresenceLimits.cut(b.largeText);
        smallImage = b.smallImage;
        smallText = PresenceLimits.cut(b.smallText);
        partyId = b.partyId;
        partySize = b.partySize;
        partyMax = b.partyMax;
        partyPrivacy = b.partyPrivacy;
        joinSecret = b.joinSecret;
    }

    /**
     * A builder with nothing set: a presence built from it at once shows only
     * that the player is playing.
     *
     * @return a new builder
     */
    public static Builder builder() {
        return new Builder();
    }

    /** {@return the first line, or null} */
    public String details() {
        return details;
    }

    /** {@return the second line, or null} */
    public String state() {
        return state;
    }

    /** {@return the start time in milliseconds since the epoch; 0 when none} */
    public long startMillis() {
        return startMillis;
    }

    /** {@return the large image's key, or null} */
    public String largeImage() {
        return largeImage;
    }

    /** {@return the large image's hover text, or null} */
    public String largeText() {
        return largeText;
    }

    /** {@return the small image's key, or null} */
    public String smallImage() {
        return smallImage;
    }

    /** {@return the small image's hover text, or null} */
    public String smallText() {
        return smallText;
    }

    /** {@return the party's id, or null} */
    public String partyId() {
        return partyId;
    }

    /** {@return the party's current size; 0 when no party was set} */
    public int partySize() {
        return partySize;
    }

    /** {@return the party's capacity; 0 when no party was set} */
    public int partyMax() {
        return partyMax;
    }

    /** {@return who may join the party; {@link PartyPrivacy#PRIVATE} when no party was set} */
    public PartyPrivacy partyPrivacy() {
        return partyPrivacy;
    }

    /** {@return the join secret, or null} */
    public String joinSecret() {
        return joinSecret;
    }

    @Override
    public boolean equals(Object o) {
        return o instanceof Presence p && startMillis == p.startMillis && partySize == p.partySize
                && partyMax == p.partyMax && partyPrivacy == p.partyPrivacy && Objects.equals(details, p.details)
                && Objects.equals(state, p.state) && Objects.equals(largeImage, p.largeImage)
                && Objects.equals(largeText, p.largeText) && Objects.equals(smallImage, p.smallImage)
                && Objects.equals(smallText, p.smallText) && Objects.equals(partyId, p.partyId)
                && Objects.equals(joinSecret, p.joinSecret);
    }

    @Override
    public int hashCode() {
        return Objects.hash(details, state, startMillis, largeImage, largeText, smallImage, smallText, partyId,
                partySize, partyMax, partyPrivacy, joinSecret);
    }

    void publish() {
        SocialSdkBackend.nativeUpdatePresence(details, state, startMillis, largeImage, largeText, smallImage,
                smallText, partyId, partySize, partyMax, partyPrivacy == PartyPrivacy.PUBLIC, joinSecret);
    }

    /**
     * Builds a {@link Presence}. Every setter replaces what it set before;
     * null clears a text. See {@link Presence} for what Discord receives.
     */
    public static final class Builder {
        private String details;
        private String state;
        private long startMillis;
        /** The Instant given to startTime when it has no long count of milliseconds; else null. */
        private Instant startBeyondMillis;
        private String largeImage;
        private String largeText;
        private String smallImage;
        private String smallText;
        private String partyId;
        private int partySize;
        private int partyMax;
        private PartyPrivacy partyPrivacy = PartyPrivacy.PRIVATE;
        private String joinSecret;

        private Builder() {}

        /**
         * The first line ("Exploring the Kelvar Reach"); left out under 2
         * bytes, cut to {@value Presence#MAX_DISPLAY_TEXT} chars.
         *
         * @param details the text, or null
         * @return this builder
         */
        public Builder details(String details) {
            this.details = details;
            return this;
        }

        /**
         * The second line ("Turn 42"); left out under 2 bytes, cut to
         * {@value Presence#MAX_DISPLAY_TEXT} chars.
         *
         * @param state the text, or null
         * @return this builder
         */
        public Builder state(String state) {
            this.state = state;
            return this;
        }

        /**
         * When the play started, which Discord shows as elapsed time; a time
         * before the epoch, or beyond what milliseconds since it can count,
         * makes {@link #build()} throw.
         *
         * @param start the time, or null for none
         * @return this builder
         */
        public Builder startTime(Instant start) {
            startBeyondMillis = null;
            if (start == null) {
                startMillis = 0;
                return this;
            }
            try {
                startMillis = start.toEpochMilli();
            } catch (ArithmeticException e) {
                startBeyondMillis = start;
            }
            return this;
        }

        /**
         * The start time in milliseconds since the epoch; a negative one
         * makes {@link #build()} throw.
         *
         * @param epochMillis the time, or 0 for none
         * @return this builder
         */
        public Builder startMillis(long epochMillis) {
            this.startMillis = epochMillis;
            this.startBeyondMillis = null;
            return this;
        }

        /**
         * The large image: an asset key of the application (sent from 1
         * byte; above {@value Presence#MAX_IMAGE_KEY} chars {@link #build()}
         * throws) and its hover text (left out under 2 bytes, and without the
         * key; cut to {@value Presence#MAX_DISPLAY_TEXT} chars).
         *
         * @param key the asset key, or null for none
         * @param text the hover text, or null
         * @return this builder
         */
        public Builder largeImage(String key, String text) {
            this.largeImage = key;
            this.largeText = text;
            return this;
        }

        /**
         * The small image, with the same rules as {@link #largeImage(String, String)}.
         *
         * @param key the asset key, or null for none
         * @param text the hover text, or null
         * @return this builder
         */
        public Builder smallImage(String key, String text) {
            this.smallImage = key;
            this.smallText = text;
            return this;
        }

        /**
         * The party the player is in: sent only when {@code id} has 2 bytes
         * or more. With an id (not null or empty), {@link #build()} throws unless
         * {@code size >= 1} and {@code max >= size}, and for an id above
         * {@value Presence#MAX_PARTY_ID} chars.
         *
         * @param id the party's id, or null (or empty) for no party
         * @param size how many are in it, at least 1
         * @param max how many fit, at least {@code size}
         * @param privacy who may join
         * @return this builder
         */
        public Builder party(String id, int size, int max, PartyPrivacy privacy) {
            this.partyId = id;
            this.partySize = size;
            this.partyMax = max;
            this.partyPrivacy = privacy == null ? PartyPrivacy.PRIVATE : privacy;
            return this;
        }

        /**
         * The secret a friend's game receives on joining (left out under 2
         * bytes; above {@value Presence#MAX_JOIN_SECRET} chars
         * {@link #build()} throws); with a party, it makes the game joinable.
         *
         * @param secret the secret, or null
         * @return this builder
         */
        public Builder joinSecret(String secret) {
            this.joinSecret = secret;
            return this;
        }

        /**
         * The presence as set so far, its display texts cut to
         * {@value Presence#MAX_DISPLAY_TEXT} chars; the builder can go on and
         * build others.
         *
         * @return the presence
         * @throws IllegalArgumentException naming the field, for a start time
         *     before the epoch or beyond a long count of milliseconds, a party
         *     whose size is below 1 or whose maximum is below its size, or a
         *     party id, join secret or image key above its limit (see
         *     {@link Presence})
         */
        public Presence build() {
            PresenceLimits.checkStart(startMillis, startBeyondMillis);
            PresenceLimits.checkParty(partyId, partySize, partyMax);
            PresenceLimits.checkLength("partyId", partyId, MAX_PARTY_ID);
            PresenceLimits.checkLength("joinSecret", joinSecret, MAX_JOIN_SECRET);
            PresenceLimits.checkLength("largeImage key", largeImage, MAX_IMAGE_KEY);
            PresenceLimits.checkLength("smallImage key", smallImage, MAX_IMAGE_KEY);
            return new Presence(this);
        }
    }
}
