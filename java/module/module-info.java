/**
 * Discord for a Java game: the session facade ({@code DiscordSession}) and
 * the natives' class under it, with the native libraries for Linux x86-64,
 * Linux arm64 and Windows x64 inside. A modular game {@code requires} this
 * module and starts its VM with
 * {@code --enable-native-access=net.kelvardi.quorvel.discord}.
 */
module net.kelvardi.quorvel.discord {
    exports net.kelvardi.Quorvel.discord;
    // The loader is shared with the offline Discord only; it is no game API.
    // Where the offline Discord is on the class path instead (a modular
    // game's tests: Surefire puts a test dependency the game's module does
    // not require there), no declaration can name it: OfflineAccess exports
    // the package to it at run time.
    exports net.kelvardi.Quorvel.discord.loader to net.kelvardi.quorvel.offlinediscord;
}
