package net.kelvardi.quorvel.startupbench;

/**
 * Loaded right before the measured window opens: its line in the VM's
 * class-load log marks where the window's classes begin.
 */
final class WindowStart {
    private WindowStart() {}

    static void mark() {}
}
