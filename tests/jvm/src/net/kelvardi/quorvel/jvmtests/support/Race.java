package net.kelvardi.quorvel.jvmtests.support;

import static org.junit.jupiter.api.Assertions.fail;

import java.util.ArrayList;
import java.util.Collections;
import java.util.List;
import java.util.Map;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicBoolean;

/**
 * One run of racing threads for the stress tests: they start together, the
 * first failure stops them all, and a hang fails with every thread's stack
 * rather than stalling the suite.
 *
 * <p>Threading: {@link #start}, {@link #go} and {@link #finish} on the test's
 * thread; {@link #stopping()} from any thread.
 */
public final class Race {
    /** Only a bound on a hang, far above any healthy run; not a speed check. */
    public static final long WATCHDOG_SECONDS = 120;
    /** Failures kept for the report; later ones are dropped. */
    private static final int KEPT_FAILURES = 20;

    private final CountDownLatch go = new CountDownLatch(1);
    private final List<Throwable> failures = Collections.synchronizedList(new ArrayList<>());
    private final AtomicBoolean stop = new AtomicBoolean();

    /** Whether the threads should end: a thread failed, or the workers are done. */
    public boolean stopping() {
        return stop.get();
    }

    /**
     * A daemon thread that runs {@code body} once {@link #go()} is called; a
     * throw is recorded and stops the other threads.
     */
    public Thread start(String name, Runnable body) {
        Thread thread = new Thread(() -> {
            try {
                go.await();
                body.run();
            } catch (Throwable e) {
                if (failures.size() < KEPT_FAILURES) failures.add(e);
                stop.set(true);
            }
        }, name);
        thread.setDaemon(true);
        thread.start();
        return thread;
    }

    /** Lets every started thread run. */
    public void go() {
        go.countDown();
    }

    /**
     * Waits for the {@code workers}, then sets {@link #stopping()} and waits
     * for the {@code helpers} that run until it, all within
     * {@link #WATCHDOG_SECONDS}. Fails with every thread's stack when one is
     * still running, then with the threads' failures (the first as the
     * message, all of them suppressed in it).
     */
    public void finish(List<Thread> workers, List<Thread> helpers) throws InterruptedException {
        long deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(WATCHDOG_SECONDS);
        for (Thread worker : workers) {
            worker.join(Math.max(1, TimeUnit.NANOSECONDS.toMillis(deadline - System.nanoTime())));
        }
        stop.set(true);
        for (Thread helper : helpers) {
            helper.join(Math.max(1, TimeUnit.NANOSECONDS.toMillis(deadline - System.nanoTime())));
        }
        List<Thread> all = new ArrayList<>(workers);
        all.addAll(helpers);
        if (all.stream().anyMatch(Thread::isAlive)) {
            String dump = dumpAllThreads();
            // Printed now as well: if the module is deadlocked, the clean-up
            // after this test may hang too, and the log must still say where.
            System.err.println(dump);
            fail("threads still running after " + WATCHDOG_SECONDS + " s:\n" + dump);
        }
        if (!failures.isEmpty()) {
            AssertionError error = new AssertionError(failures.size() + " thread failures, first: " + failures.get(0));
            failures.forEach(error::addSuppressed);
            throw error;
        }
    }

    private static String dumpAllThreads() {
        StringBuilder out = new StringBuilder();
        for (Map.Entry<Thread, StackTraceElement[]> entry : Thread.getAllStackTraces().entrySet()) {
            out.append('"').append(entry.getKey().getName()).append("\" ").append(entry.getKey().getState())
                    .append('\n');
            for (StackTraceElement frame : entry.getValue()) out.append("    at ").append(frame).append('\n');
        }
        return out.toString();
    }
}
