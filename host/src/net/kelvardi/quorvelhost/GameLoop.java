package net.kelvardi.quorvelhost;

import java.util.concurrent.TimeUnit;
import java.util.concurrent.locks.LockSupport;
import net.kelvardi.Quorvel.discord.DiscordSession;

/**
 * The game's frame loop, reduced to what Discord needs from it: one
 * {@link DiscordSession#pump()} per frame at a fixed rate, on this thread
 * only, so every listener of the session runs here, as in a game. Frames go on
 * while no session is open (before the first start, between two), as a game
 * does not stop rendering to sign in. A late frame is not made up for by a
 * burst: the schedule starts again from now. After each frame the loop tells
 * {@link Events}, on whose monitor the host's steps wait.
 */
final class GameLoop implements Runnable {
    private final long frameNanos;
    private final Events events;
    private final Console console;
    private final Thread thread;
    private volatile boolean running = true;
    private volatile long frames;
    private volatile DiscordSession session;
    private volatile boolean listenerFailed;

    GameLoop(int fps, Events events, Console console) {
        this.frameNanos = TimeUnit.SECONDS.toNanos(1) / fps;
        this.events = events;
        this.console = console;
        this.thread = new Thread(this, "game-loop");
        thread.setDaemon(true);
    }

    long frameNanos() {
        return frameNanos;
    }

    /** The session to pump from the next frame on; null for none. */
    void pump(DiscordSession next) {
        session = next;
    }

    void start() {
        thread.start();
    }

    /** Frames run so far. */
    long frames() {
        return frames;
    }

    boolean alive() {
        return thread.isAlive();
    }

    /** Whether a listener threw inside a pump. */
    boolean listenerFailed() {
        return listenerFailed;
    }

    /** Stops after the frame in progress and waits for the thread to end. */
    void stop() throws InterruptedException {
        running = false;
        thread.join();
    }

    @Override
    public void run() {
        long next = System.nanoTime();
        while (running) {
            DiscordSession now = session;
            if (now != null) {
                try {
                    now.pump();
                } catch (RuntimeException e) {
                    // A bug of the host's listeners; the frames go on.
                    console.say("FAILED: a listener threw " + e);
                    listenerFailed = true;
                }
            }
            frames++;
            events.frameDone();
            next += frameNanos;
            long t = System.nanoTime();
            if (t - next > frameNanos) next = t;
            // parkNanos may return early; the frame still waits for its time.
            for (long left = next - t; running && left > 0; left = next - System.nanoTime()) {
                LockSupport.parkNanos(left);
            }
        }
    }
}
