package net.kelvardi.quorvelhost;

import java.io.IOException;
import java.util.ArrayDeque;
import java.util.Deque;
import net.kelvardi.Quorvel.discord.DiscordSession;
import net.kelvardi.Quorvel.discord.DiscordStatus;
import net.kelvardi.Quorvel.discord.InviteOutcome;
import net.kelvardi.Quorvel.discord.RefreshTokenStore;

/**
 * The host's listeners of a {@link DiscordSession}: they run on the game loop's
 * thread, inside its pump. Each change of the status line is printed with a
 * time stamp; the session saves each refresh token into the encrypted store
 * through {@link #keeper()}, which reports each save, and the token is never
 * printed. What was seen is kept for the steps of {@link Host}, which
 * wait on this object's monitor: {@link GameLoop} notifies it after every frame.
 */
final class Events {
    private final Console console;
    private final RefreshTokenStore store;
    private final RefreshTokenStore keeper = new Keeper();

    // Guarded by this.
    private DiscordStatus status;
    private final Deque<String> joinSecrets = new ArrayDeque<>();
    private final Deque<InviteOutcome> inviteResults = new ArrayDeque<>();
    private int tokensSaved;
    private boolean saveFailing;

    Events(Console console, RefreshTokenStore store) {
        this.console = console;
        this.store = store;
    }

    /**
     * Registers the listeners on {@code session}, for its whole life (the
     * handles that would remove them are not needed).
     */
    DiscordSession listenTo(DiscordSession session) {
        session.onError(this::problem);
        session.onStatusChanged(this::statusChanged);
        session.onJoinSecret(this::joinSecret);
        session.onInviteOutcome(this::inviteOutcome);
        return session;
    }

    /** The store the sessions keep the refresh token in: the encrypted one, each save reported. */
    RefreshTokenStore keeper() {
        return keeper;
    }

    /**
     * A status line; also called by the host for the line before any
     * session. Printed under the lock that publishes it, so that the line is
     * out before a step that waited for it prints anything.
     */
    synchronized void statusChanged(DiscordStatus now) {
        if (now == status) return;
        status = now;
        console.say("status: " + now.text());
    }

    private synchronized void joinSecret(String secret) {
        joinSecrets.add(secret);
    }

    private synchronized void inviteOutcome(InviteOutcome outcome) {
        console.say("invite outcome: " + outcome.text());
        inviteResults.add(outcome);
    }

    /** What the session could not do on its own (a token it could not save): printed, never with a token. */
    private synchronized void problem(Throwable problem) {
        console.say("warning: " + problem);
    }

    /**
     * The encrypted store as the session sees it. The session saves each
     * token here before any listener hears of it, on the game loop's thread
     * (the save is small; a game that minds the frame's time can give the
     * session a store that hands the work to a worker). A failed save is
     * tried again by the session at its next pump.
     */
    private final class Keeper implements RefreshTokenStore {
        @Override
        public String load() throws IOException {
            return store.load();
        }

        @Override
        public void save(String token) throws IOException {
            try {
                store.save(token);
            } catch (IOException | RuntimeException e) {
                synchronized (Events.this) {
                    if (!saveFailing) console.say("refresh token NOT saved (" + e.getClass().getSimpleName() + ")");
                    saveFailing = true;
                }
                throw e;
            }
            synchronized (Events.this) {
                console.say("refresh token saved (encrypted)");
                tokensSaved++;
                saveFailing = false;
            }
        }
    }

    /** After each frame: wakes the steps waiting for what it brought. */
    synchronized void frameDone() {
        notifyAll();
    }

    synchronized DiscordStatus status() {
        return status;
    }

    synchronized String takeJoinSecret() {
        return joinSecrets.poll();
    }

    synchronized InviteOutcome takeInviteResult() {
        return inviteResults.poll();
    }

    synchronized int tokensSaved() {
        return tokensSaved;
    }

    /** Whether the newest refresh token is not in the store: its save failed and no later one succeeded. */
    synchronized boolean tokenUnsaved() {
        return saveFailing;
    }
}
