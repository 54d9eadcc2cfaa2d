package net.kelvardi.quorvel.startupbench;

/**
 * Loaded right after the measured window closes: its line in the VM's
 * class-load log marks where the window's classes end.
 */
final class WindowEnd {
    private WindowEnd() {}

    static void mark() {}
}
