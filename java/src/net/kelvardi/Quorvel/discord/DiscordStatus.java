package net.kelvardi.Quorvel.discord;

import java.util.Optional;

/**
 * The module's status line, one constant per text the player can read. The
 * texts are exactly those of {@link SocialSdkBackend#nativeSocialStatus()};
 * {@link #text()} gives each, {@link #offer()} what the game should show
 * beside it.
 *
 * <p>Threading: an immutable enum, usable from any thread.
 */
public enum DiscordStatus {
    /** No client: before a session starts and after it is closed. */
    NOT_SIGNED_IN("Not signed in to Discord", Offer.NONE),
    /** The client is ready and has no saved session: the player may connect. */
    AUTHORIZATION_REQUIRED("Discord authorization required", Offer.CONNECT),
    /** A saved refresh token is being exchanged for a new session. */
    RESTORING_SESSION("Restoring encrypted Discord session", Offer.WAIT),
    /** {@link DiscordSession#authorize()} started; Discord asks the player. */
    OPENING_AUTHORIZATION("Opening Discord authorization", Offer.WAIT),
    /** The authorization request could not be built (out of memory). */
    AUTHORIZATION_COULD_NOT_START("Discord authorization could not start", Offer.CONNECT),
    /** The player refused, or Discord failed. */
    AUTHORIZATION_CANCELLED("Discord authorization cancelled or failed", Offer.CONNECT),
    /** The player approved; tokens are being fetched. */
    EXCHANGING_CODE("Exchanging Discord authorization code", Offer.WAIT),
    /** The code exchange failed: the application must allow public clients (PKCE). */
    TOKEN_EXCHANGE_FAILED("Discord token exchange failed; check public-client settings", Offer.CONNECT),
    /** The saved session is no longer valid. */
    SESSION_EXPIRED("Saved Discord session expired; authorize Discord again", Offer.CONNECT),
    /** The client refused the access token. */
    TOKEN_UPDATE_FAILED("Discord token update failed", Offer.CONNECT),
    /** Tokens are installed; the client is connecting. */
    CONNECTING("Connecting to Discord", Offer.WAIT),
    /** Connected and ready: presence, friends and invites work. */
    CONNECTED("Connected to Discord", Offer.NONE),
    /** The connection dropped and Discord is restoring it. */
    RECONNECTING("Reconnecting to Discord", Offer.WAIT),
    /** The connection is gone. */
    DISCONNECTED("Discord disconnected: click Connect", Offer.CONNECT);

    /** What a game shows beside the status line. */
    public enum Offer {
        /** Nothing to do: connected, or no session open. */
        NONE,
        /** Work is under way (show progress, no button); the status changes by itself. */
        WAIT,
        /** A Connect button, which calls {@link DiscordSession#authorize()}. */
        CONNECT
    }

    private final String text;
    private final Offer offer;

    DiscordStatus(String text, Offer offer) {
        this.text = text;
        this.offer = offer;
    }

    /**
     * The line as the module shows it, for the player.
     *
     * @return the exact text
     */
    public String text() {
        return text;
    }

    /**
     * What the game should offer the player in this state.
     *
     * @return the offer
     */
    public Offer offer() {
        return offer;
    }

    /**
     * The constant of a status line.
     *
     * @param text a text of {@link SocialSdkBackend#nativeSocialStatus()}
     * @return the constant, or empty for a text this jar does not know (the
     *     jar and the module ship as a pair, so only a mismatched pair gives one)
     */
    public static Optional<DiscordStatus> fromText(String text) {
        for (DiscordStatus s : values()) {
            if (s.text.equals(text)) return Optional.of(s);
        }
        return Optional.empty();
    }
}
