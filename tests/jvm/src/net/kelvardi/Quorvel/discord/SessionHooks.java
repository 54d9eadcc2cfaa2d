package net.kelvardi.Quorvel.discord;

/**
 * The suite's way to the facade's package-private test hooks (this class
 * lives in the facade's package, in the test jar only).
 */
public final class SessionHooks {
    private SessionHooks() {}

    /**
     * Makes every encrypted file store work by path (the fallback for
     * platforms without secure directory streams) while {@code byPath}.
     */
    public static void storeByPath(boolean byPath) {
        EncryptedFileStore.forcePathFallback = byPath;
    }

    /** Runs {@code hook} inside every close() right after the client is released; null removes it. */
    public static void afterShutdown(Runnable hook) {
        DiscordSession.afterShutdownHook = hook;
    }
}
