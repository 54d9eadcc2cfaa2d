package net.kelvardi.quorvelhost;

import java.util.concurrent.TimeUnit;
import java.util.concurrent.locks.LockSupport;
import net.kelvardi.Quorvel.discord.SocialSdkBackend;

/**
 * The game's frame loop, reduced to what the module needs from it: one
 * nativeRunCallbacks per frame at a fixed rate, on this thread only, for the
 * whole run (also before nativeInit and between module lifetimes, as a game
 * does not stop rendering to sign in). A late frame is not made up for by a
 * burst: the schedule starts again from now.
 */
final class GameLoop implements Runnable {
    private final long frameNanos;
    private final Thread thread;
    private volatile boolean running = true;
    private volatile long frames;
    private volatile Thread listener;

    GameLoop(int fps) {
        this.frameNanos = TimeUnit.SECONDS.toNanos(1) / fps;
        this.thread = new Thread(this, "game-loop");
        thread.setDaemon(true);
    }

    long frameNanos() {
        return frameNanos;
    }

    /** Wakes {@code poller} after every frame, so that it sees each frame's outcome soon. */
    void wakeAfterEachFrame(Thread poller) {
        listener = poller;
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

    /** Stops after the frame in progress and waits for the thread to end. */
    void stop() throws InterruptedException {
        running = false;
        thread.join();
    }

    @Override
    public void run() {
        long next = System.nanoTime();
        while (running) {
            SocialSdkBackend.nativeRunCallbacks();
            frames++;
            Thread poller = listener;
            if (poller != null) LockSupport.unpark(poller);
            next += frameNanos;
            long now = System.nanoTime();
            if (now - next > frameNanos) next = now;
            // parkNanos may return early; the frame still waits for its time.
            for (long left = next - now; running && left > 0; left = next - System.nanoTime()) {
                LockSupport.parkNanos(left);
            }
        }
    }
}
