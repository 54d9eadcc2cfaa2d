package net.kelvardi.Quorvel.discord;

import java.util.Objects;

/**
 * One of the player's friends, as {@link DiscordSession#friends()} lists them.
 *
 * <p>Threading: an immutable record, usable from any thread.
 *
 * @param id the user id exactly as the module gives it: the unsigned 64-bit
 *     value in decimal (it may exceed {@link Long#MAX_VALUE}; see {@link #idBits()})
 * @param displayName the display name, with TAB, LF and CR replaced by spaces
 * @param statusCode Discord's status code, as reported (see {@link #status()})
 * @param avatarUrl the avatar's address; empty when Discord gave none
 */
public record Friend(String id, String displayName, int statusCode, String avatarUrl) {
    /** The text the module puts in place of a whole entry that was not valid UTF-8. */
    static final String INVALID_ENTRY = "[invalid Unicode]";

    /**
     * A friend; no argument may be null.
     *
     * @param id the user id in unsigned decimal
     * @param displayName the display name
     * @param statusCode the status code
     * @param avatarUrl the avatar's address
     */
    public Friend {
        Objects.requireNonNull(id, "id");
        Objects.requireNonNull(displayName, "displayName");
        Objects.requireNonNull(avatarUrl, "avatarUrl");
    }

    /**
     * The online status of {@link #statusCode()}.
     *
     * @return the status; {@link OnlineStatus#UNKNOWN} for a code it does not name
     */
    public OnlineStatus status() {
        return OnlineStatus.ofCode(statusCode);
    }

    /**
     * The id's 64 bits in a {@code long}: ids above 2^63-1 are negative here,
     * as {@link Long#parseUnsignedLong(String)} gives them.
     *
     * @return the id's bits
     */
    public long idBits() {
        return Long.parseUnsignedLong(id);
    }

    /**
     * One entry of {@link SocialSdkBackend#nativeGetFriends()}, or null for an
     * entry that is not a friend: the module's replacement of an invalid entry,
     * or anything that is not "id TAB name TAB status TAB avatar" with a
     * decimal id and status.
     */
    static Friend parse(String entry) {
        if (entry == null || entry.equals(INVALID_ENTRY)) return null;
        int a = entry.indexOf('\t');
        int b = a < 0 ? -1 : entry.indexOf('\t', a + 1);
        int c = b < 0 ? -1 : entry.indexOf('\t', b + 1);
        if (c < 0 || entry.indexOf('\t', c + 1) >= 0) return null;
        String id = entry.substring(0, a);
        if (!unsignedDecimal(id)) return null;
        int code;
        try {
            code = Integer.parseInt(entry.substring(b + 1, c));
        } catch (NumberFormatException e) {
            return null;
        }
        return new Friend(id, entry.substring(a + 1, b), code, entry.substring(c + 1));
    }

    private static boolean unsignedDecimal(String s) {
        if (s.isEmpty() || s.length() > 20) return false;
        for (int i = 0; i < s.length(); i++) {
            char ch = s.charAt(i);
            if (ch < '0' || ch > '9') return false;
        }
        try {
            Long.parseUnsignedLong(s);
            return true;
        } catch (NumberFormatException e) {
            return false;
        }
    }
}
