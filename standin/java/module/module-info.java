/**
 * The offline Discord, for a game's tests: a stand-in for Discord's SDK
 * library, with its natives inside, and {@code OfflineDiscordScript}, through
 * which a test plays Discord's side. A test begins with
 * {@code OfflineDiscordScript.reset()}, and quorvel-discord takes the stand-in
 * as the SDK library. It works as this module on the module path and from
 * the class path alike (where Surefire puts it in a modular game's tests, as
 * a test dependency the game's module does not require).
 */
module net.kelvardi.quorvel.offlinediscord {
    requires net.kelvardi.quorvel.discord;
    exports net.kelvardi.offlinediscord;
}
