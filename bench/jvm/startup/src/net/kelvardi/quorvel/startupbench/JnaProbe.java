package net.kelvardi.quorvel.startupbench;

import com.sun.jna.Library;
import com.sun.jna.Native;

/**
 * JNA's way to the first native call: {@code Native.load} of the C library
 * with one mapped function, then that call. A class of its own, so that the
 * other kinds' VMs never see a JNA type.
 */
final class JnaProbe {
    /** The C library, one function. */
    public interface LibC extends Library {
        int getpid();
    }

    private JnaProbe() {}

    /** @return t1 - t0 in nanoseconds, or -1 when the call did not return this process's id */
    static long run() {
        WindowStart.mark();
        long t0 = System.nanoTime();
        LibC libc = Native.load("c", LibC.class);
        int pid = libc.getpid();
        long t1 = System.nanoTime();
        WindowEnd.mark();
        return pid == ProcessHandle.current().pid() ? t1 - t0 : -1;
    }
}
