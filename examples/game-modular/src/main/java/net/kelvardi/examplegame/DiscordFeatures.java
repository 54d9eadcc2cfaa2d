package net.kelvardi.examplegame;

import java.util.ArrayList;
import java.util.List;
import java.util.Optional;
import net.kelvardi.Quorvel.discord.DiscordSession;
import net.kelvardi.Quorvel.discord.DiscordStatus;
import net.kelvardi.Quorvel.discord.Friend;
import net.kelvardi.Quorvel.discord.InviteOutcome;
import net.kelvardi.Quorvel.discord.Presence;
import net.kelvardi.Quorvel.discord.RefreshTokenStore;

/**
 * The game's Discord code: what its menus and its match screen call, over
 * the session facade. When Discord cannot be used, every method does nothing
 * and the game plays on. Called on the game thread only.
 */
public final class DiscordFeatures implements AutoCloseable {
    /** The game's application id at Discord. */
    public static final long APPLICATION_ID = 1234;

    private final DiscordSession session; // null without Discord
    private final String unavailable;
    private DiscordStatus status = DiscordStatus.NOT_SIGNED_IN;
    private final List<String> joinSecrets = new ArrayList<>();
    private final List<InviteOutcome> inviteOutcomes = new ArrayList<>();
    private final List<String> problems = new ArrayList<>();

    private DiscordFeatures(DiscordSession session, String unavailable) {
        this.session = session;
        this.unavailable = unavailable;
    }

    /**
     * Starts Discord, restoring the player's session from {@code store} when
     * an earlier run saved one there (the session saves every new token into
     * it); or a game without Discord when Discord is not available.
     */
    public static DiscordFeatures start(RefreshTokenStore store) {
        if (!DiscordSession.available()) return new DiscordFeatures(null, DiscordSession.unavailableReason());
        DiscordSession session = DiscordSession.start(APPLICATION_ID, "example-game --join", store);
        DiscordFeatures features = new DiscordFeatures(session, null);
        session.onStatusChanged(s -> features.status = s);
        session.onJoinSecret(features.joinSecrets::add);
        session.onInviteOutcome(features.inviteOutcomes::add);
        session.onError(problem -> features.problems.add(problem.toString())); // e.g. the token could not be saved
        return features;
    }

    /** Why there is no Discord in this run, for the log; empty when there is. */
    public Optional<String> unavailableReason() {
        return Optional.ofNullable(unavailable);
    }

    /** Once a frame. */
    public void frame() {
        if (session != null) session.pump();
    }

    /** The status the menu shows. */
    public DiscordStatus status() {
        return status;
    }

    /** The player clicked Connect. */
    public boolean connect() {
        return session != null && session.authorize();
    }

    /**
     * The match screen, every frame: what the player's friends see (the map
     * and the score, which changes as often as it likes: the session hands
     * Discord only what its limit allows, and always the newest), and the
     * secret that lets them join.
     */
    public void showMatch(String map, long score, int players, int maxPlayers, String matchId) {
        if (session == null) return;
        session.updatePresence(Presence.builder().details("Playing on " + map).state("Score " + score)
                .party(matchId, players, maxPlayers, Presence.PartyPrivacy.PUBLIC).joinSecret("join:" + matchId)
                .build());
    }

    /** Invites the friend of that name to the match; false when there is none or Discord refused at once. */
    public boolean invite(String friendName) {
        if (session == null) return false;
        for (Friend friend : session.friends()) {
            if (friend.displayName().equals(friendName)) return session.invite(friend);
        }
        return false;
    }

    /** The match ids of accepted invites, oldest first; each handed out once. */
    public List<String> takeJoins() {
        List<String> matches = new ArrayList<>();
        for (String secret : joinSecrets) {
            if (secret.startsWith("join:")) matches.add(secret.substring(5));
        }
        joinSecrets.clear();
        return matches;
    }

    /** The outcomes of sent invites so far. */
    public List<InviteOutcome> inviteOutcomes() {
        return List.copyOf(inviteOutcomes);
    }

    /** What went wrong beside Discord's own status (for the log), oldest first. */
    public List<String> problems() {
        return List.copyOf(problems);
    }

    @Override
    public void close() {
        if (session != null) session.close();
    }
}
