package net.kelvardi.Quorvel.discord;

import java.time.Instant;

/**
 * The player's Rich Presence, built with {@link #builder()} and published by
 * {@link DiscordSession#updatePresence(Presence)} as a complete activity
 * (type "playing", desktop only): each update replaces the whole presence.
 *
 * <p>What Discord receives follows the module's rules, with lengths counted
 * in UTF-8 bytes:
 * <ul>
 * <li>details, state, the image texts, the party id and the join secret
 *     shorter than 2 bytes are left out (null counts as empty);
 * <li>an image key needs 1 byte, and an image's text is sent only with its key;
 * <li>the start time is sent only when positive;
 * <li>the party is sent only when its id has 2 bytes or more,
 *     {@code size >= 1} and {@code max >= size};
 * <li>a party together with a join secret makes the game joinable, which
 *     activity invites need.
 * </ul>
 * The builder keeps what it is given; it does not apply these rules itself,
 * so the presence holds exactly what the game set.
 *
 * <p>Threading: an immutable value, usable from any thread; a
 * {@link Builder} belongs to one thread at a time.
 */
public final class Presence {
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
        details = b.details;
        state = b.state;
        startMillis = b.startMillis;
        largeImage = b.largeImage;
        largeText = b.largeText;
        smallImage = b.smallImage;
        smallText = b.smallText;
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

    /** @return the first line, or null */
    public String details() {
        return details;
    }

    /** @return the second line, or null */
    public String state() {
        return state;
    }

    /** @return the start time in milliseconds since the epoch; 0 when none */
    public long startMillis() {
        return startMillis;
    }

    /** @return the large image's key, or null */
    public String largeImage() {
        return largeImage;
    }

    /** @return the large image's hover text, or null */
    public String largeText() {
        return largeText;
    }

    /** @return the small image's key, or null */
    public String smallImage() {
        return smallImage;
    }

    /** @return the small image's hover text, or null */
    public String smallText() {
        return smallText;
    }

    /** @return the party's id, or null */
    public String partyId() {
        return partyId;
    }

    /** @return the party's current size; 0 when no party was set */
    public int partySize() {
        return partySize;
    }

    /** @return the party's capacity; 0 when no party was set */
    public int partyMax() {
        return partyMax;
    }

    /** @return who may join the party; {@link PartyPrivacy#PRIVATE} when no party was set */
    public PartyPrivacy partyPrivacy() {
        return partyPrivacy;
    }

    /** @return the join secret, or null */
    public String joinSecret() {
        return joinSecret;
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
         * The first line ("Exploring the Kelvar Reach"); left out under 2 bytes.
         *
         * @param details the text, or null
         * @return this builder
         */
        public Builder details(String details) {
            this.details = details;
            return this;
        }

        /**
         * The second line ("Turn 42"); left out under 2 bytes.
         *
         * @param state the text, or null
         * @return this builder
         */
        public Builder state(String state) {
            this.state = state;
            return this;
        }

        /**
         * When the play started, which Discord shows as elapsed time.
         *
         * @param start the time, or null for none
         * @return this builder
         */
        public Builder startTime(Instant start) {
            this.startMillis = start == null ? 0 : start.toEpochMilli();
            return this;
        }

        /**
         * The start time in milliseconds since the epoch; sent only when positive.
         *
         * @param epochMillis the time, or 0 for none
         * @return this builder
         */
        public Builder startMillis(long epochMillis) {
            this.startMillis = epochMillis;
            return this;
        }

        /**
         * The large image: an asset key of the application (sent from 1
         * byte) and its hover text (left out under 2 bytes, and without the key).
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
         * or more, {@code size >= 1} and {@code max >= size}.
         *
         * @param id the party's id, or null for no party
         * @param size how many are in it
         * @param max how many fit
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
         * bytes); with a party, it makes the game joinable.
         *
         * @param secret the secret, or null
         * @return this builder
         */
        public Builder joinSecret(String secret) {
            this.joinSecret = secret;
            return this;
        }

        /**
         * The presence as set so far; the builder can go on and build others.
         *
         * @return the presence
         */
        public Presence build() {
            return new Presence(this);
        }
    }
}
