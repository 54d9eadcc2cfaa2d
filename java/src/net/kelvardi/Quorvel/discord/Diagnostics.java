package net.kelvardi.Quorvel.discord;

/**
 * The facade's own diagnostic lines, on standard error beside the module's
 * "[DiscordSDK] " lines. Never a token in them.
 */
final class Diagnostics {
    private static final String PREFIX = "[DiscordSession] ";

    private Diagnostics() {}

    static void line(String text) {
        System.err.println(PREFIX + text);
    }
}
