package net.kelvardi.quorvel.jvmtests.support;

/** The module's status lines, as the player reads them. */
public final class Status {
    public static final String NOT_SIGNED_IN = "Not signed in to Discord";
    public static final String AUTHORIZATION_REQUIRED = "Discord authorization required";
    public static final String RESTORING = "Restoring encrypted Discord session";
    public static final String OPENING = "Opening Discord authorization";
    public static final String COULD_NOT_START = "Discord authorization could not start";
    public static final String CANCELLED = "Discord authorization cancelled or failed";
    public static final String EXCHANGING = "Exchanging Discord authorization code";
    public static final String EXCHANGE_FAILED = "Discord token exchange failed; check public-client settings";
    public static final String TOKEN_UPDATE_FAILED = "Discord token update failed";
    public static final String SESSION_EXPIRED = "Saved Discord session expired; authorize Discord again";
    public static final String CONNECTING = "Connecting to Discord";
    public static final String CONNECTED = "Connected to Discord";
    public static final String RECONNECTING = "Reconnecting to Discord";
    public static final String DISCONNECTED = "Discord disconnected: click Connect";

    private Status() {}
}
