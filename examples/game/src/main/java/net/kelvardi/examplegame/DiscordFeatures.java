package net.kelvardi.examplegame;

import java.util.ArrayList;
import java.util.List;
import java.util.Optional;
import net.kelvardi.Quorvel.discord.DiscordSession;
import net.kelvardi.Quorvel.discord.DiscordStatus;
import net.kelvardi.Quorvel.discord.Friend;
import net.kelvardi.Quorvel.discord.InviteOutcome;
import net.kelvardi.Quorvel.discord.Presence;

/**
 * The game's Discord code: what its menus and its match screen call. When
 * Discord cannot be used, every method does nothing and the game plays on.
 * Called on the game thread only.
 */
public final class DiscordFeatures implements AutoCloseable {
    /** The game's application id at Discord. */
    public static final long APPLICATION_ID = 1234;

    private final DiscordSession session; // null without Discord
    private final String unavailable;
    private DiscordStatus status = DiscordStatus.NOT_SIGNED_IN;
    private final List<String> joinSecrets = new ArrayList<>();
    private final List<InviteOutcome> inviteOutcomes = new ArrayList<>();
    private String savedToken;

    private DiscordFeatures(DiscordSession session, String unavailable, String savedToken) {
        this.session = session;
        this.unavailable = unavailable;
        this.savedToken = savedToken;
    }

    /** Starts Discord with last time's token (or null), or a game without Discord when it is not available. */
    public static DiscordFeatures start(String savedToken) {
        if (!DiscordSession.available()) return new DiscordFeatures(null, DiscordSession.unavailableReason(), savedToken);
        DiscordSession session = DiscordSession.start(APPLICATION_ID, "example-game --join", savedToken);
        DiscordFeatures features = new DiscordFeatures(session, null, savedToken);
        session.onStatusChanged(s -> features.status = s);
        session.onJoinSecret(features.joinSecrets::add);
        session.onInviteOutcome(features.inviteOutcomes::add);
        session.onRefreshToken(token -> features.savedToken = token); // a real game stores it encrypted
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

    /** The match screen: what the player's friends see, and the secret that lets them join. */
    public void showMatch(String map, int players, int maxPlayers, String matchId) {
        if (session == null) return;
        session.updatePresence(Presence.builder().details("Playing on " + map).state("In a match")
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

    /** The token to store for the next start, or null. */
    public String savedToken() {
        return savedToken;
    }

    @Override
    public void close() {
        if (session != null) session.close();
    }
}
