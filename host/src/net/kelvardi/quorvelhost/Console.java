package net.kelvardi.quorvelhost;

import java.io.PrintStream;
import java.time.LocalTime;
import java.time.format.DateTimeFormatter;

/**
 * The host's output: time-stamped lines from any thread, one whole line at a
 * time, with a copy of everything printed so that the host can check at the
 * end that no secret reached its output.
 */
final class Console {
    private static final DateTimeFormatter CLOCK = DateTimeFormatter.ofPattern("HH:mm:ss.SSS");

    private final PrintStream out;
    private final StringBuilder transcript = new StringBuilder();

    Console(PrintStream out) {
        this.out = out;
    }

    /** Prints one line with the wall-clock time in front. */
    synchronized void say(String line) {
        String stamped = "[" + LocalTime.now().format(CLOCK) + "] " + line;
        transcript.append(stamped).append('\n');
        out.println(stamped);
        out.flush();
    }

    /** Prints a line as it is (table rows, which read better without a stamp). */
    synchronized void plain(String line) {
        transcript.append(line).append('\n');
        out.println(line);
        out.flush();
    }

    /** Everything printed so far. */
    synchronized String transcript() {
        return transcript.toString();
    }
}
