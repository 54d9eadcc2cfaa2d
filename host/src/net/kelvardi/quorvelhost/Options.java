package net.kelvardi.quorvelhost;

import java.nio.file.Path;

/** The host's command line. */
record Options(Scenario scenario, int fps, Path storeDir, boolean help) {
    static final int DEFAULT_FPS = 60;
    static final int MAX_FPS = 1000;

    static final String USAGE = String.join("\n",
            "usage: quorvel-host [--scenario NAME] [--fps N] [--store-dir DIR] [--help]",
            "",
            "Plays a game's side of the Discord module end to end against the offline Discord.",
            "",
            "  --scenario NAME  what the offline Discord and the player do (default first-run):",
            "                     first-run     sign in, presence, friends, invite, join; then a",
            "                                   second start restores the saved session",
            "                     cancelled     the player refuses the sign-in",
            "                     expired       the saved session is no longer valid; sign in again",
            "                     flaky         the connection drops and comes back",
            "                     no-friends    an account without friends",
            "                     many-friends  5000 relationships (the module lists at most 2000)",
            "  --fps N          frames (nativeRunCallbacks calls) a second, 1 to " + MAX_FPS
                    + " (default " + DEFAULT_FPS + ")",
            "  --store-dir DIR  where the encrypted refresh token and its key are kept",
            "                   (default: a new private temporary directory, removed at exit)",
            "  --help           this text",
            "",
            "Exit status: 0 every step reached the state it expected, 1 a step failed, 2 bad options.");

    /** Parses {@code args}; throws IllegalArgumentException with a one-line reason. */
    static Options parse(String[] args) {
        Scenario scenario = Scenario.FIRST_RUN;
        int fps = DEFAULT_FPS;
        Path storeDir = null;
        for (int i = 0; i < args.length; i++) {
            String arg = args[i];
            String name = arg;
            String value = null;
            int eq = arg.indexOf('=');
            if (arg.startsWith("--") && eq > 0) {
                name = arg.substring(0, eq);
                value = arg.substring(eq + 1);
            }
            switch (name) {
                case "--help", "-h" -> {
                    if (value != null) throw new IllegalArgumentException("--help takes no value");
                    return new Options(scenario, fps, storeDir, true);
                }
                case "--scenario", "--fps", "--store-dir" -> {
                    if (value == null) {
                        if (i + 1 >= args.length) throw new IllegalArgumentException(name + " needs a value");
                        value = args[++i];
                    }
                    switch (name) {
                        case "--scenario" -> scenario = Scenario.named(value);
                        case "--fps" -> fps = fps(value);
                        default -> {
                            if (value.isEmpty()) throw new IllegalArgumentException("--store-dir needs a directory");
                            storeDir = Path.of(value);
                        }
                    }
                }
                default -> throw new IllegalArgumentException("unknown option " + arg);
            }
        }
        return new Options(scenario, fps, storeDir, false);
    }

    private static int fps(String value) {
        int fps;
        try {
            fps = Integer.parseInt(value);
        } catch (NumberFormatException e) {
            throw new IllegalArgumentException("--fps needs a whole number, not \"" + value + "\"");
        }
        if (fps < 1 || fps > MAX_FPS) throw new IllegalArgumentException("--fps must be 1 to " + MAX_FPS);
        return fps;
    }
}
