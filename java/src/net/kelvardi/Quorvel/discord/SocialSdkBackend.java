package net.kelvardi.Quorvel.discord;

import net.kelvardi.Quorvel.discord.loader.NativeLoader;

/**
 * The game's door to Discord, implemented natively by libquorvel_discord.so.
 *
 * <p>Threading: every method may be called from any thread, also concurrently.
 * Nothing arrives from Discord on its own: callbacks run only inside
 * {@link #nativeRunCallbacks()}, on the calling thread, so call it every frame.
 * Results that cannot be returned directly (status line, invite outcome, join
 * secrets, a refresh token to persist) wait in the module until polled.
 *
 * <p>No method throws an exception of its own. When the native libraries
 * could not be loaded, the class still initializes and every native throws
 * {@link UnsatisfiedLinkError}; {@link DiscordSession#unavailableReason()}
 * says why.
 */
public final class SocialSdkBackend {
    /**
     * Null once Discord's SDK library and the module are loaded, else the one
     * sentence saying why not (see NativeLoader for where they are looked for).
     * The lambda runs System.load from this class, so the module binds to its
     * class loader.
     */
    private static final String UNAVAILABLE = NativeLoader.loadModule(file -> System.load(file));

    private SocialSdkBackend() {}

    /** Why the natives are not loaded, or null when they are. */
    static String unavailableReason() {
        return UNAVAILABLE;
    }

    /**
     * Creates the Discord client, replacing any earlier one. A saved refresh
     * token of 16 to 4096 bytes starts restoring the earlier session.
     * @return false when the application id is not positive or set-up failed
     */
    public static native boolean nativeInit(long applicationId, String launchCommand, String savedRefreshToken);

    /** Runs every callback that is due, on this thread. Call every frame. */
    public static native void nativeRunCallbacks();

    /** Clears the presence, runs the last callbacks and releases the client. */
    public static native void nativeShutdown();

    /** The one-line connection status for the player; never null. */
    public static native String nativeSocialStatus();

    /** Starts an interactive sign-in; false when none could be started. */
    public static native boolean nativeAuthorize();

    /** The newest refresh token to store (encrypted), once; null when none waits. */
    public static native String nativeTakeRefreshToken();

    /** Publishes the player's Rich Presence; texts shorter than 2 bytes are left out. */
    public static native void nativeUpdatePresence(String details, String state, long startTimestamp,
            String largeImage, String largeText, String smallImage, String smallText,
            String partyId, int partySize, int partyMax, boolean partyPublic, String joinSecret);

    /** Removes the published Rich Presence. */
    public static native void nativeClearPresence();

    /** Friend entries "id\tname\tstatus\tavatar", at most 2000; empty when not connected. */
    public static native String[] nativeGetFriends();

    /** Sends an activity invite to the friend with this decimal user id. */
    public static native boolean nativeSendActivityInvite(String userId);

    /** The outcome text of the latest invite, once; null when none waits. */
    public static native String nativePollInviteResult();

    /** The oldest join secret received, once; null when none waits. */
    public static native String nativePollJoinSecret();
}
