package net.kelvardi.quorvelhost;

/**
 * The reference host: plays a game's side of the Discord module end to end
 * against the offline Discord, in the scenario chosen on the command line
 * (see {@link Options#USAGE}), and exits 0 when every step reached the state
 * it expected, 1 when one did not, 2 on bad options. Refresh tokens are never
 * printed; the session keeps them in the jar's encrypted
 * {@link net.kelvardi.Quorvel.discord.RefreshTokenStore}.
 */
public final class Main {
    private Main() {}

    public static void main(String[] args) {
        Options options;
        try {
            options = Options.parse(args);
        } catch (IllegalArgumentException e) {
            System.err.println("quorvel-host: " + e.getMessage());
            System.err.println(Options.USAGE);
            System.exit(2);
            return;
        }
        if (options.help()) {
            System.out.println(Options.USAGE);
            return;
        }
        System.exit(Host.run(options, new Console(System.out)));
    }
}
