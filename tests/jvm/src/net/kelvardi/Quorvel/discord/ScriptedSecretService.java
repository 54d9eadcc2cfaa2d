package net.kelvardi.Quorvel.discord;

import static net.kelvardi.Quorvel.discord.DBusFrames.answer;
import static net.kelvardi.Quorvel.discord.DBusFrames.error;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;
import java.util.Map;
import java.util.function.Function;

/**
 * A Secret Service played by a test on a {@link FakeBus}: the bus's own
 * calls, a service of this user at {@code :1.7} that offers plain sessions
 * only, a default collection, and by default a search that finds
 * {@link #ITEM}, whose attributes are the test's. A test's script answers
 * first; what it leaves (null) gets the default.
 */
final class ScriptedSecretService {
    private ScriptedSecretService() {}

    static final String ITEM = "/org/freedesktop/secrets/collection/login/1";
    static final byte[] SECRET = "do-not-show-this".getBytes(StandardCharsets.UTF_8);

    /** Answers open()'s calls, a search that finds {@link #ITEM}, and {@code script} for the rest. */
    static Function<DBusMessage, byte[]> service(Map<String, String> attrs, List<String> calls,
                                                 Function<DBusMessage, byte[]> script) {
        return m -> {
            calls.add(m.member);
            if (!m.destination.equals(DBusConnection.BUS_NAME) && !m.destination.equals(":1.7")) {
                // Only the process whose user open() checked may get a call (and a secret).
                return error(m, "org.freedesktop.DBus.Error.ServiceUnknown");
            }
            return switch (m.member) {
                case "Hello" -> answer(m, "s", e -> e.string(":1.1"));
                case "GetNameOwner" -> answer(m, "s", e -> e.string(":1.7"));
                case "GetConnectionUnixUser" -> answer(m, "u", e -> e.u32(ownUid()));
                // A service that only offers plain sessions: the client falls back to it.
                case "OpenSession" -> !m.body.get(0).equals(SecretSession.PLAIN)
                        ? error(m, "org.freedesktop.DBus.Error.NotSupported")
                        : answer(m, "vo", e -> {
                            e.value("v", 0, new DBusVariant("s", ""), 0, 0);
                            e.value("o", 0, "/org/freedesktop/secrets/session/s1", 0, 0);
                        });
                case "ReadAlias" -> answer(m, "o", e -> e.string("/org/freedesktop/secrets/collection/login"));
                default -> {
                    byte[] scripted = script.apply(m);
                    if (scripted != null) {
                        yield scripted;
                    }
                    yield switch (m.member) {
                        case "SearchItems" -> answer(m, "aoao", e -> {
                            e.value("ao", 0, List.of(ITEM), 0, 0);
                            e.value("ao", 0, List.of(), 0, 0);
                        });
                        case "Get" -> answer(m, "v", e -> e.value("v", 0, new DBusVariant("a{ss}", attrs), 0, 0));
                        case "Unlock" -> answer(m, "aoo", e -> {
                            e.value("ao", 0, List.of("/org/freedesktop/secrets/collection/login"), 0, 0);
                            e.value("o", 0, "/", 0, 0);
                        });
                        case "Dismiss" -> answer(m, "", e -> { });
                        default -> error(m, "org.freedesktop.DBus.Error.UnknownMethod");
                    };
                }
            };
        };
    }

    /** An answer to SearchItems that found nothing. */
    static byte[] nothingFound(DBusMessage m) {
        return answer(m, "aoao", e -> {
            e.value("ao", 0, List.of(), 0, 0);
            e.value("ao", 0, List.of(), 0, 0);
        });
    }

    static long ownUid() {
        try {
            return ((Number) Files.getAttribute(Path.of("/proc/self"), "unix:uid")).longValue();
        } catch (IOException e) {
            throw new AssertionError(e);
        }
    }
}
