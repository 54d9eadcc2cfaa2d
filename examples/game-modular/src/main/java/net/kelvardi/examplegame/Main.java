package net.kelvardi.examplegame;

import java.nio.file.Path;
import net.kelvardi.Quorvel.discord.RefreshTokenStore;

/**
 * The game's start: Discord if it can be had, the game in any case. Started
 * as {@code java --enable-native-access=net.kelvardi.quorvel.discord
 * -p lib:example-game-modular.jar -m net.kelvardi.examplegame}; Discord's SDK
 * library goes beside the game's jar (or is named with
 * -Dquorvel.discord.sdk). The player's Discord
 * session is kept, encrypted, in the game's data directory
 * ({@code -Dgame.data}, else {@code ~/.example-game}).
 */
public final class Main {
    private Main() {}

    public static void main(String[] args) throws InterruptedException {
        Path data = Path.of(System.getProperty("game.data", Path.of(System.getProperty("user.home"), ".example-game")
                .toString()));
        RefreshTokenStore store = RefreshTokenStore.encryptedFile(data.resolve("discord"));
        try (DiscordFeatures discord = DiscordFeatures.start(store)) {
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
