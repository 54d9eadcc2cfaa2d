package net.kelvardi.examplegame;

/**
 * The game's start: Discord if it can be had, the game in any case. Started
 * as {@code java -jar example-game.jar}; Discord's SDK library goes beside
 * the jar (or is named with -Dquorvel.discord.sdk).
 */
public final class Main {
    private Main() {}

    public static void main(String[] args) throws InterruptedException {
        try (DiscordFeatures discord = DiscordFeatures.start(null)) {
            discord.unavailableReason().ifPresent(reason -> System.out.println("game: without Discord: " + reason));
            for (int frame = 0; frame < 30; frame++) {
                discord.frame();
                Thread.sleep(10);
            }
            System.out.println("game: Discord status: " + discord.status().text());
        }
        System.out.println("game: played a round");
    }
}
