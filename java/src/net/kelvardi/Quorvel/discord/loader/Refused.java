package net.kelvardi.Quorvel.discord.loader;

/**
 * A file the loader will not load, and why: the part of a sentence after
 * "Discord is not available: " (or the offline Discord's and a helper's
 * openings), which {@link NativeLoader} completes. Carries no stack trace:
 * it is an answer, not a fault.
 */
final class Refused extends Exception {
    private static final long serialVersionUID = 1L;

    Refused(String why) {
        super(why, null, false, false);
    }
}
