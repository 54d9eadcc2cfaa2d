package net.kelvardi.Quorvel.discord;

import java.util.function.Consumer;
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
     */
    private static final String UNAVAILABLE = NativeLoader.loadModule(new Hook(true), new Hook(false));

    /**
     * The loader's two hooks: System.load from this class's nest, so that the
     * module binds to its class loader, or the loader's one line (the offline
     * Discord's stand-in bound) through the facade's diagnostics. Classes, not
     * lambdas, as a VM's first lambda bootstraps LambdaMetafactory; and one
     * class for both, as each class a game's first use loads from the jar
     * costs it a few tenths of a millisecond (docs/benchmarks.md, "Start-up").
     */
    private static final class Hook implements Consumer<String> {
        private final boolean load;

        Hook(boolean load) {
            this.load = load;
        }

        @Override
        public void accept(String text) {
            if (load) {
                System.load(text);
            } else {
                Diagnostics.line(text);
            }
        }
    }

    private SocialSdkBackend() {}

    /** Why the natives are not loaded, or null when they are. */
    static String unavailableReason() {
        return UNAVAILABLE;
    }

    /**
     * Creates the Discord client, replacing any earlier one. A saved refresh
     * token of 16 to 4096 bytes starts restoring the earlier session.
     * @param applicationId the game's Discord application id; 0 or below is refused
     * @param launchCommand the command Discord runs to start the game when the
     *        player joins a friend from Discord; null or empty registers none
     * @param savedRefreshToken the refresh token stored from the last run, or
     *        null; another length than 16 to 4096 bytes counts as none
     * @return false when the application id is not positive or set-up failed
     */
    public static native boolean nativeInit(long applicationId, String launchCommand, String savedRefreshToken);

    /** Runs every callback that is due, on this thread. Call every frame. */
    public static native void nativeRunCallbacks();

    /** Clears the presence, runs the last callbacks and releases the client. */
    public static native void nativeShutdown();

    /**
     * The one-line connection status for the player, the newest event's.
     * @return the line, never null ("Not signed in to Discord" without a client)
     */
    public static native String nativeSocialStatus();

    /**
     * Starts an interactive sign-in (Discord's authorization, OAuth2 with PKCE)
     * and returns at once; the status line follows its steps.
     * @return false when none could be started (no client, already connected,
     *         or a sign-in under way)
     */
    public static native boolean nativeAuthorize();

    /**
     * The newest refresh token to store (encrypted), handed out once; a newer
     * one replaces one not yet taken.
     * @return the token, or null when none waits
     */
    public static native String nativeTakeRefreshToken();

    /**
     * Publishes the player's Rich Presence, a complete activity replacing the
     * last. Lengths count UTF-8 bytes; texts shorter than 2 bytes are left out.
     * @param details the first line (what the player does)
     * @param state the second line (where, or with whom)
     * @param startTimestamp the start of the play time, in seconds since the
     *        epoch; sent only when positive
     * @param largeImage the large image's asset key; with fewer than 1 byte no
     *        image is sent
     * @param largeText the large image's hover text
     * @param smallImage the small image's asset key
     * @param smallText the small image's hover text
     * @param partyId the party's id; a party is sent only with 2 bytes or more
     * @param partySize the players in the party, at least 1 for a party
     * @param partyMax the party's room, at least {@code partySize} for a party
     * @param partyPublic whether anyone may ask to join, not only friends
     * @param joinSecret what a joining friend's game receives; with a party it
     *        makes the game joinable, which invites need
     */
    public static native void nativeUpdatePresence(String details, String state, long startTimestamp,
            String largeImage, String largeText, String smallImage, String smallText,
            String partyId, int partySize, int partyMax, boolean partyPublic, String joinSecret);

    /** Removes the published Rich Presence. */
    public static native void nativeClearPresence();

    /**
     * The player's friends as Discord lists them.
     * @return entries "id\tname\tstatus\tavatar", at most 2000; empty when not
     *         connected, never null
     */
    public static native String[] nativeGetFriends();

    /**
     * Sends an activity invite to a friend; its outcome arrives later
     * ({@link #nativePollInviteResult()}).
     * @param userId the friend's Discord user id, in decimal
     * @return false when none was sent (not connected, or not a user id); a
     *         friend can accept one only while a joinable presence is published
     */
    public static native boolean nativeSendActivityInvite(String userId);

    /**
     * The outcome of the latest invite, handed out once.
     * @return its text for the player, or null when none waits
     */
    public static native String nativePollInviteResult();

    /**
     * The oldest join secret received (a friend's invite accepted, or a join
     * from Discord), handed out once.
     * @return the secret the friend's game published, or null when none waits
     */
    public static native String nativePollJoinSecret();
}
