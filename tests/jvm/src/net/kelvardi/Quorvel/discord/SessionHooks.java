package net.kelvardi.Quorvel.discord;

/**
 * The suite's way to the session's package-private test hooks (this class
 * lives in the facade's package, in the test jar only).
 */
public final class SessionHooks {
    private SessionHooks() {}

    /** Runs {@code hook} inside every close() right after the client is released; null removes it. */
    public static void afterShutdown(Runnable hook) {
        DiscordSession.afterShutdownHook = hook;
    }
}
