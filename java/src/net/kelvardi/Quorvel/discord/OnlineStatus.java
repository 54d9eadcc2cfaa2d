package net.kelvardi.Quorvel.discord;

/**
 * A friend's online status, from the status code Discord reports for the
 * user. The module passes the code through as a number; a code this enum does
 * not name is {@link #UNKNOWN}, and {@link Friend#statusCode()} keeps it.
 *
 * <p>Threading: an immutable enum, usable from any thread.
 */
public enum OnlineStatus {
    /** Code 0. */
    ONLINE(0),
    /** Code 1. */
    OFFLINE(1),
    /** Code 2. */
    BLOCKED(2),
    /** Code 3. */
    IDLE(3),
    /** Code 4: do not disturb. */
    DO_NOT_DISTURB(4),
    /** Code 5. */
    INVISIBLE(5),
    /** Code 6. */
    STREAMING(6),
    /** Any other code. */
    UNKNOWN(-1);

    private final int code;

    OnlineStatus(int code) {
        this.code = code;
    }

    /**
     * Discord's code for this status.
     *
     * @return the code; -1 for {@link #UNKNOWN}, which stands for every code not named here
     */
    public int code() {
        return code;
    }

    /**
     * The status of a code.
     *
     * @param code the code as the module reports it
     * @return the status; {@link #UNKNOWN} for a code not named here
     */
    public static OnlineStatus ofCode(int code) {
        for (OnlineStatus s : values()) {
            if (s != UNKNOWN && s.code == code) return s;
        }
        return UNKNOWN;
    }
}
