/**
 * The offline Discord, for a game's tests: a stand-in for Discord's SDK
 * library, with its natives inside, and {@code OfflineDiscord}, through which
 * a test plays Discord's side. With this module present and no SDK library
 * named, quorvel-discord loads the stand-in as the SDK.
 */
module net.kelvardi.quorvel.offlinediscord {
    requires net.kelvardi.quorvel.discord;
    exports net.kelvardi.offlinediscord;
}
