package net.kelvardi.quorvelhost;

import java.util.ArrayDeque;
import java.util.Deque;
import net.kelvardi.Quorvel.discord.DiscordSession;
import net.kelvardi.Quorvel.discord.DiscordStatus;
import net.kelvardi.Quorvel.discord.InviteOutcome;

/**
 * The host's listeners of a {@link DiscordSession}: they run on the game loop's
 * thread, inside its pump. Each change of the status line is printed with a
 * time stamp; the refresh token goes straight into the encrypted store and is
 * never printed. What was seen is kept for the steps of {@link Host}, which
 * wait on this object's monitor: {@link GameLoop} notifies it after every frame.
 */
final class Events {
    private final Console console;
    private final TokenStore store;

    // Guarded by this.
    private String status;
    private final Deque<String> joinSecrets = new ArrayDeque<>();
    private final Deque<String> inviteResults = new ArrayDeque<>();
    private int tokensSaved;
    private int tokensLost;

    Events(Console console, TokenStore store) {
        this.console = console;
        this.store = store;
    }

    /**
     * Registers the listeners on {@code session}, for its whole life (the
     * handles that would remove them are not needed).
     */
    DiscordSession listenTo(DiscordSession session) {
        session.onStatusChanged(this::statusChanged);
        session.onJoinSecret(this::joinSecret);
        session.onInviteOutcome(this::inviteOutcome);
        session.onRefreshToken(this::refreshToken);
        return session;
    }

    /**
     * A status line; also called by the host for the line before any
     * session. Printed under the lock that publishes it, so that the line is
     * out before a step that waited for it prints anything.
     */
    synchronized void statusChanged(DiscordStatus now) {
        if (now.text().equals(status)) return;
        status = now.text();
        console.say("status: " + status);
    }

    private synchronized void joinSecret(String secret) {
        joinSecrets.add(secret);
    }

    private synchronized void inviteOutcome(InviteOutcome outcome) {
        console.say("invite outcome: " + outcome.text());
        inviteResults.add(outcome.text());
    }

    /**
     * The one hand-over of a refresh token: saved at once (this runs on the
     * game loop's thread; the save is small, and a game that minds the
     * frame's time can hand the token to a worker instead).
     */
    private void refreshToken(String token) {
        boolean saved = store.save(token);
        synchronized (this) {
            console.say(saved ? "refresh token saved (encrypted)" : "refresh token NOT saved");
            if (saved) tokensSaved++;
            else tokensLost++;
        }
    }

    /** After each frame: wakes the steps waiting for what it brought. */
    synchronized void frameDone() {
        notifyAll();
    }

    synchronized String status() {
        return status;
    }

    synchronized String takeJoinSecret() {
        return joinSecrets.poll();
    }

    synchronized String takeInviteResult() {
        return inviteResults.poll();
    }

    synchronized int tokensSaved() {
        return tokensSaved;
    }

    synchronized int tokensLost() {
        return tokensLost;
    }
}
