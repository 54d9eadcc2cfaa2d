/**
 * The example game as a module: it requires quorvel-discord's module, and
 * its tests take the offline Discord from test scope, as the plain game's
 * do (Surefire runs them on the module path, the offline Discord's jar on
 * the class path). Started as
 * {@code java --enable-native-access=net.kelvardi.quorvel.discord -p lib -m net.kelvardi.examplegame}.
 */
module net.kelvardi.examplegame {
    requires net.kelvardi.quorvel.discord;
}
