package net.kelvardi.offlinediscord;

import java.nio.charset.Charset;
import java.nio.charset.StandardCharsets;
import java.nio.file.Path;
import java.time.Duration;
import java.util.List;

// One class, past the usual size, by design: it is the whole vocabulary a
// game's tests script the offline Discord in, one documented sentence per
// method, and most of its lines are that Javadoc. The work behind the
// sentences that has its own reason to change lives beside it, package-private:
// SharedClock (the stand-in's clock and the facade's moved together, under one
// lock), WorldReadback (the stand-in's controls read back into Presence and
// Call), SecretScan (what counts as a leaked secret). The nested records and
// enums stay here: they are public API.

/**
 * The offline Discord as a game's tests see it: Discord's side of the world,
 * in the words of a game rather than of the SDK's C functions. Script what the
 * player and Discord do, read back what the game published and called, and
 * check that nothing leaked.
 *
 * <pre>{@code
 * OfflineDiscordScript discord = OfflineDiscordScript.reset();
 * discord.playerApproves();
 * discord.addFriend(100, "Ada", 0);
 * // ... the game runs: DiscordSession.start, authorize(), pump() every frame ...
 * discord.deliverJoinSecret("galaxy-7");
 * assertEquals("Exploring", discord.presence().details());
 * discord.assertNothingLeaked();
 * }</pre>
 *
 * <p>There is one offline Discord per process (it is the loaded
 * {@code libdiscord_partner_sdk.so}), so every instance of this class speaks
 * to the same world; {@link #reset()} starts it afresh.
 *
 * <p>Timing: nothing scripted here happens at once. Discord's answers and
 * events run inside the game's next {@code nativeRunCallbacks} calls, on the
 * thread that makes them, as with the real Discord, so a test pumps (or lets
 * its game loop run) and then looks at the game's state.
 *
 * <p>Threading: every method may be called from any thread, also while
 * another thread pumps.
 *
 * <p>For anything this class does not cover, {@link OfflineDiscord} has
 * every control of the stand-in, one to one.
 */
public final class OfflineDiscordScript {
    /** Relationship type of a friend; other types are not friends. */
    public static final int FRIEND = 1;
    /** Relationship type of a blocked user. */
    public static final int BLOCKED = 2;
    /** Relationship type of a friend request the player received. */
    public static final int PENDING_INCOMING = 3;
    /** Relationship type of a friend request the player sent. */
    public static final int PENDING_OUTGOING = 4;

    /** How Discord answers the game's activity invites. */
    public enum InviteAnswer {
        /** Sent when the recipient is a friend and the player's presence has a party and a join secret. */
        NATURAL,
        /** Every invite is sent. */
        SEND,
        /** Every invite is rejected. */
        REJECT
    }

    /**
     * The player's published Rich Presence as Discord holds it. Texts are
     * null and numbers 0 when the game left them out.
     *
     * @param details the first line
     * @param state the second line
     * @param start the start time, as the game passed it
     * @param largeImage the large image key
     * @param largeText the large image's hover text
     * @param smallImage the small image key
     * @param smallText the small image's hover text
     * @param partyId the party id
     * @param partySize the party's current size
     * @param partyMax the party's capacity
     * @param partyPublic whether the party is public
     * @param joinSecret the join secret
     */
    public record Presence(String details, String state, long start, String largeImage, String largeText,
                           String smallImage, String smallText, String partyId, int partySize, int partyMax,
                           boolean partyPublic, String joinSecret) {
        /**
         * Whether a friend can be invited to (or join) this presence: it has
         * both a party and a join secret.
         *
         * @return true when joinable
         */
        public boolean joinable() {
            return partyId != null && joinSecret != null;
        }
    }

    /**
     * One SDK call the game's module made, as Discord recorded it.
     *
     * @param function the C function's name, for example {@code "Discord_Client_SendActivityInvite"}
     * @param args each argument rendered as bytes (see standin_control.h)
     */
    public record Call(String function, List<byte[]> args) {
        /**
         * Argument {@code i} decoded as UTF-8.
         *
         * @param i the argument's position, from 0
         * @return the argument as text
         */
        public String arg(int i) {
            return new String(args.get(i), StandardCharsets.UTF_8);
        }
    }

    /** What {@link #keepStateIn(Path)} found in its directory. */
    public enum KeptState {
        /** No state there yet: Discord remembers nothing of earlier launches. */
        NONE,
        /** The sessions that earlier launches kept there are known again. */
        READ,
        /**
         * A state file was there but not one to trust (changed by hand, another
         * user's, writable by others, a link): nothing in it is remembered, and
         * it is replaced.
         */
        REFUSED
    }

    /**
     * The result type of a presence update that {@link #limitPresenceUpdates}
     * refused, as the module's diagnostic line shows it
     * ("UpdateRichPresence failed (status=429)"): the offline Discord's own
     * number.
     */
    public static final int RATE_LIMITED = OfflineDiscord.RESULT_RATE_LIMITED;

    /** How many of the newest SDK calls the record keeps after a reset. */
    public static final long DEFAULT_CALL_LIMIT = 65536;

    private OfflineDiscordScript() {}

    /**
     * Starts the offline Discord afresh: no clients, sessions, friends,
     * scripts or records; the player will approve sign-ins and invites follow
     * Discord's natural rule; the clock runs (see {@link #clockRuns()}).
     * Shut the game's module down first: its client would be forgotten under
     * it.
     *
     * @return the script of the fresh world
     */
    public static OfflineDiscordScript reset() {
        SharedClock.resetWorld();
        return new OfflineDiscordScript();
    }

    /**
     * The script of the world as it is now, without resetting it (for a
     * second part of a program that already reset it).
     *
     * @return a script of the current world
     */
    public static OfflineDiscordScript current() {
        return new OfflineDiscordScript();
    }

    // ---- the player at Discord's sign-in page

    /** From now on, the player approves every sign-in the game opens (the default). */
    public void playerApproves() {
        OfflineDiscord.scriptAuthorize(OfflineDiscord.AUTH_APPROVE);
    }

    /** From now on, the player cancels every sign-in the game opens. */
    public void playerCancels() {
        OfflineDiscord.scriptAuthorize(OfflineDiscord.AUTH_CANCEL);
    }

    /**
     * From now on, the player leaves sign-ins open: they are answered only by
     * {@link #playerAnswersOpenSignIns(boolean)}.
     */
    public void playerHesitates() {
        OfflineDiscord.scriptAuthorize(OfflineDiscord.AUTH_HOLD);
    }

    /**
     * Answers the sign-ins left open by {@link #playerHesitates()}, on the
     * next pump. Later sign-ins still follow the last script.
     *
     * @param approve true to approve them, false to cancel them
     */
    public void playerAnswersOpenSignIns(boolean approve) {
        OfflineDiscord.releaseHeld(approve ? OfflineDiscord.AUTH_APPROVE : OfflineDiscord.AUTH_CANCEL);
    }

    /**
     * How many sign-ins the game has opened, that is how often the player was
     * asked. A restored session asks nothing.
     *
     * @return the number of sign-in requests since the last reset
     */
    public long signInsOpened() {
        return OfflineDiscord.authorizeCount();
    }

    // ---- sessions

    /**
     * A refresh token of a session that Discord issued outside any sign-in,
     * as one saved by an earlier run of the game would be: save it into the
     * game's {@code RefreshTokenStore} (or pass it to
     * {@code DiscordSession.start}) to test the restore. It is a secret:
     * never print it.
     *
     * @return the token
     */
    public String savedSession() {
        return OfflineDiscord.issueSession();
    }

    /**
     * Discord retires every session issued so far: their refresh tokens no
     * longer restore (the game's status line becomes
     * {@code DiscordStatus.SESSION_EXPIRED}). Connections already up stay up.
     */
    public void expireSessions() {
        OfflineDiscord.expireSessions();
    }

    /**
     * Discord remembers the player's sessions after the game quits, as the
     * real one does: from now on what this offline Discord knows of sessions
     * (the tokens it issued, which refresh token of each session is current,
     * the application and scopes each was approved for) is kept in
     * {@code directory}, and what earlier processes kept there is known again.
     * So one process of a game's test can sign in and save the refresh token,
     * and the next restores it with no sign-in; without this, a token saved
     * by an earlier process reads as expired.
     *
     * <p>Call it after {@link #reset()} (a reset stops keeping and leaves the
     * directory alone) and before the game starts. The directory holds one
     * owner-only file, written after every change; it holds each token's
     * SHA-256, never the token. See docs/offline-discord.md for a two-launch
     * test.
     *
     * @param directory an existing directory, for example a test's temporary one
     * @return what was found there
     * @throws IllegalArgumentException when {@code directory} is not a directory that can be opened
     */
    public KeptState keepStateIn(Path directory) {
        String path = directory.toAbsolutePath().toString();
        int found = OfflineDiscord.keepStateIn(path.getBytes(fileNameCharset()));
        return switch (found) {
            case OfflineDiscord.KEPT_NONE -> KeptState.NONE;
            case OfflineDiscord.KEPT_READ -> KeptState.READ;
            case OfflineDiscord.KEPT_REFUSED -> KeptState.REFUSED;
            default -> throw new IllegalArgumentException("not a directory the offline Discord can open: " + path);
        };
    }

    // The bytes the VM itself would hand the system for this file name: its
    // native name encoding where names are bytes, UTF-8 on Windows (which the
    // stand-in turns into the wide name).
    private static Charset fileNameCharset() {
        if (System.getProperty("os.name", "").startsWith("Windows")) return StandardCharsets.UTF_8;
        try {
            return Charset.forName(System.getProperty("sun.jnu.encoding", "UTF-8"));
        } catch (IllegalArgumentException e) {
            return StandardCharsets.UTF_8;
        }
    }

    // ---- the connection

    /**
     * The game's current Discord client, that is the newest one its module
     * created; 0 before any {@code nativeInit}.
     *
     * @return the client's serial number
     */
    public long client() {
        return OfflineDiscord.lastClient();
    }

    /**
     * The connection of the game's current client drops (on the next pump);
     * the game's status line becomes {@code DiscordStatus.DISCONNECTED}.
     */
    public void dropConnection() {
        OfflineDiscord.dropConnection(client(), 1, 0);
    }

    /**
     * Discord is trying to bring the connection of the game's current client
     * back (on the next pump): the game's status line is
     * {@code DiscordStatus.RECONNECTING} until {@link #restoreConnection()} or
     * {@link #dropConnection()}.
     */
    public void reconnecting() {
        OfflineDiscord.deliverStatus(client(), 4, 0, 0);
    }

    /**
     * The connection of the game's current client comes back: the game's
     * status line is {@code DiscordStatus.RECONNECTING} on the next pump and
     * {@code DiscordStatus.CONNECTED} three pumps later.
     */
    public void restoreConnection() {
        OfflineDiscord.reconnect(client());
    }

    /**
     * Discord restarts under the game (the player quits and starts it again):
     * on the next pump the connection of the game's current client drops
     * (the game's status line becomes {@code DiscordStatus.DISCONNECTED}) and
     * Discord forgets the player's presence and the updates its limit
     * counted; then it comes back as with {@link #restoreConnection()}:
     * {@code DiscordStatus.RECONNECTING} on the following pump and
     * {@code DiscordStatus.CONNECTED} three pumps later. What the game shows
     * then is what it publishes anew.
     */
    public void restartDiscord() {
        OfflineDiscord.restartDiscord(client());
    }

    // ---- Discord's limit on presence updates

    /**
     * Discord's limit on presence updates, which a flooding game runs into:
     * from now on an update fails with {@link #RATE_LIMITED}, and the
     * presence Discord holds stays as it was, when the same client already had
     * {@code updates} accepted in the {@code window} before it. Clearing the
     * presence is never refused. Off by default and after {@link #reset()},
     * so that every presence a test publishes arrives. Counted on the offline
     * Discord's clock ({@link #clockAt(Duration)}).
     *
     * @param updates how many updates a client may have in any window, at least 1
     * @param window the window, at least one millisecond
     * @throws IllegalArgumentException for fewer updates or a shorter window
     */
    public void limitPresenceUpdates(int updates, Duration window) {
        if (updates < 1) throw new IllegalArgumentException("updates must be at least 1, not " + updates);
        if (window.toMillis() < 1) throw new IllegalArgumentException("the window must be 1 ms or more: " + window);
        OfflineDiscord.limitPresenceRate(updates, window.toMillis());
    }

    /** Turns the limit of {@link #limitPresenceUpdates} off again. */
    public void noPresenceLimit() {
        OfflineDiscord.limitPresenceRate(0, 0);
    }

    /**
     * How many presence updates the limit refused since the last reset.
     *
     * @return the number of refusals
     */
    public long presenceUpdatesRefused() {
        return OfflineDiscord.presenceRateLimited();
    }

    /**
     * Stops the clock of presence limits at {@code time} since an origin of
     * the test's choosing, so that a test runs a simulated minute of the
     * game's frames without waiting for it: the offline Discord's own limit
     * ({@link #limitPresenceUpdates}) and the session facade's
     * ({@code DiscordSession.presenceRate}, through
     * {@code DiscordSession.presenceClock}) both count on this time from now
     * on, so one call a frame moves the game and Discord on together.
     * Call again to move it on. By default, and after {@link #reset()},
     * both run on the process's steady clock; going from one to the other
     * forgets the updates each limit counted.
     *
     * <pre>{@code
     * discord.limitPresenceUpdates(5, Duration.ofSeconds(20));
     * for (long frame = 0; frame < 60 * 60; frame++) {        // a minute at 60 frames a second
     *     discord.clockAt(Duration.ofNanos(frame * 1_000_000_000L / 60));
     *     game.frame();                                        // updatePresence and pump
     * }
     * }</pre>
     *
     * @param time the clock's time, not negative, at most about 292 years
     * @throws IllegalArgumentException for a negative or longer time
     */
    public void clockAt(Duration time) {
        SharedClock.stopAt(time);
    }

    /**
     * Lets the clock of {@link #clockAt} run again: the offline Discord's
     * limit and the session facade's count on the process's steady clock.
     */
    public void clockRuns() {
        SharedClock.run();
    }

    // ---- friends

    /** The player's account has no relationships from now on. */
    public void clearFriends() {
        OfflineDiscord.clearRelationships();
    }

    /**
     * Adds a friend to the player's account, after those added before (the
     * game lists them in this order).
     *
     * @param id the friend's user id (unsigned: negative values stand for ids above 2^63)
     * @param name the display name
     * @param status the friend's status code as the game receives it
     */
    public void addFriend(long id, String name, int status) {
        addRelationship(FRIEND, id, name, status);
    }

    /**
     * Adds a relationship of any type; only {@link #FRIEND}s appear in the
     * game's friends list.
     *
     * @param type {@link #FRIEND}, {@link #BLOCKED}, {@link #PENDING_INCOMING} or {@link #PENDING_OUTGOING}
     * @param id the user's id
     * @param name the display name
     * @param status the user's status code
     */
    public void addRelationship(int type, long id, String name, int status) {
        OfflineDiscord.addRelationship(type, id, true, name, "https://cdn.example/avatars/" + Long.toUnsignedString(id),
                status);
    }

    // ---- invites and joins

    /**
     * How Discord answers the game's next activity invites.
     *
     * @param answer the rule to apply until changed
     */
    public void answerInvites(InviteAnswer answer) {
        OfflineDiscord.scriptInvite(switch (answer) {
            case NATURAL -> OfflineDiscord.INVITE_NATURAL;
            case SEND -> 0;
            case REJECT -> 3;
        });
    }

    /**
     * A friend's join secret reaches the game's current client (on the next
     * pump), as when the player joins the friend's game from Discord.
     *
     * @param secret the secret, any text
     */
    public void deliverJoinSecret(String secret) {
        OfflineDiscord.deliverJoinSecret(client(), secret);
    }

    // ---- what the game did

    /**
     * The Rich Presence Discord holds for the game's current client.
     *
     * @return the presence, or null when none is published
     */
    public Presence presence() {
        return WorldReadback.presence(client());
    }

    /**
     * Every SDK call the game's module made since the last reset or
     * {@link #clearCalls()}, oldest first: the newest
     * {@value #DEFAULT_CALL_LIMIT} of them unless {@link #keepCalls(long)}
     * says otherwise.
     *
     * @return the calls
     */
    public List<Call> calls() {
        return calls(null);
    }

    /**
     * The recorded calls of one SDK function, oldest first.
     *
     * @param function the C function's name, for example {@code "Discord_Client_UpdateRichPresence"};
     *     null for every function
     * @return the calls
     */
    public List<Call> calls(String function) {
        return WorldReadback.calls(function);
    }

    /** Forgets the recorded calls, so that {@link #calls()} shows only what follows. */
    public void clearCalls() {
        OfflineDiscord.clearCalls();
    }

    /**
     * Bounds the call record: from now on it keeps the newest {@code limit}
     * calls and counts the older ones in {@link #callsDropped()}. The default,
     * restored by {@link #reset()}, is {@value #DEFAULT_CALL_LIMIT}, so that a
     * long run (a game's soak test) stays within a fixed amount of memory; 0
     * records nothing, a negative limit keeps every call.
     *
     * @param limit how many of the newest calls to keep
     */
    public void keepCalls(long limit) {
        OfflineDiscord.setCallLimit(limit);
    }

    /**
     * How many calls since the last reset or {@link #clearCalls()} the record
     * no longer holds, because it keeps only the newest (see
     * {@link #keepCalls(long)}).
     *
     * @return the number of calls let go
     */
    public long callsDropped() {
        return OfflineDiscord.callsDropped();
    }

    // ---- leaks

    /**
     * What the game's module holds that it should have released: handles,
     * strings, callbacks, and misuses of handles, one line each. Meaningful
     * after {@code nativeShutdown}; while a client is up its own handles
     * count as held.
     *
     * @return the report, empty when clean
     */
    public String leakReport() {
        return OfflineDiscord.leakReport();
    }

    /**
     * Whether a secret Discord handed out (an access or refresh token or a
     * sign-in code verifier) appears in {@code bytes}, as its raw bytes.
     *
     * @param bytes anything the game wrote: a log, a file, its output
     * @return true when a secret is in it
     */
    public boolean containsSecret(byte[] bytes) {
        return SecretScan.containsIssuedSecret(bytes);
    }

    /**
     * {@link #containsSecret(byte[])} for text, in UTF-8.
     *
     * @param text anything the game wrote
     * @return true when a secret is in it
     */
    public boolean containsSecret(CharSequence text) {
        return containsSecret(text.toString().getBytes(StandardCharsets.UTF_8));
    }

    /**
     * Checks that nothing leaked: an empty {@link #leakReport()} and no
     * secret in any of {@code outputs} (for example the game's captured log).
     * Call after {@code nativeShutdown}.
     *
     * @param outputs texts the game wrote
     * @throws AssertionError saying what leaked
     */
    public void assertNothingLeaked(CharSequence... outputs) {
        String report = leakReport();
        if (!report.isEmpty()) throw new AssertionError("the offline Discord holds unreleased resources:\n" + report);
        for (int i = 0; i < outputs.length; i++) {
            if (containsSecret(outputs[i])) {
                throw new AssertionError("output " + i + " holds a token or verifier Discord issued");
            }
        }
    }

}
