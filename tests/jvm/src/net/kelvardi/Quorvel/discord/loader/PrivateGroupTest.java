package net.kelvardi.Quorvel.discord.loader;

import static org.junit.jupiter.api.Assertions.assertEquals;

import java.util.stream.Stream;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * Whether the account files make a group its user's private one, as a table
 * over /etc/passwd and /etc/group contents: the answer is yes only when they
 * vouch that no one else can be in it.
 */
class PrivateGroupTest {
    /** A Fedora-like /etc/passwd: ada (1000) in her own group 1000, bo (1001) in his, a service user in 1002. */
    private static final String PASSWD = """
            root:x:0:0:root:/root:/bin/bash
            bin:x:1:1:bin:/bin:/sbin/nologin
            nobody:x:65534:65534:Kernel Overflow User:/:/sbin/nologin
            ada:x:1000:1000:Ada:/home/ada:/bin/bash
            bo:x:1001:1001:Bo:/home/bo:/bin/bash
            """;
    private static final String GROUP = """
            root:x:0:
            wheel:x:10:ada,bo
            ada:x:1000:
            bo:x:1001:
            """;

    static Stream<Arguments> groups() {
        return Stream.of(
                Arguments.of("ada's own group, no members", PASSWD, GROUP, 1000, 1000, "ada", true),
                Arguments.of("only ada listed", PASSWD, GROUP.replace("ada:x:1000:", "ada:x:1000:ada"), 1000,
                        1000, "ada", true),
                Arguments.of("CRLF lines, a comment, a blank line", "# local\r\n\r\n" + PASSWD.replace("\n", "\r\n"),
                        GROUP.replace("\n", "\r\n"), 1000, 1000, "ada", true),
                Arguments.of("bo listed too", PASSWD, GROUP.replace("ada:x:1000:", "ada:x:1000:ada,bo"), 1000, 1000,
                        "ada", false),
                Arguments.of("bo listed alone", PASSWD, GROUP.replace("ada:x:1000:", "ada:x:1000:bo"), 1000, 1000,
                        "ada", false),
                Arguments.of("a second entry for the gid lists bo", PASSWD, GROUP + "games:x:1000:bo\n", 1000, 1000,
                        "ada", false),
                Arguments.of("bo's primary group is ada's", PASSWD.replace("bo:x:1001:1001", "bo:x:1001:1000"), GROUP,
                        1000, 1000, "ada", false),
                Arguments.of("a shared group (wheel)", PASSWD, GROUP, 1000, 10, "ada", false),
                Arguments.of("the gid has no group entry", PASSWD, GROUP.replace("ada:x:1000:\n", ""), 1000, 1000,
                        "ada", false),
                Arguments.of("no passwd entry for us (LDAP)",
                        PASSWD.replace("ada:x:1000:1000:Ada:/home/ada:/bin/bash\n", ""), GROUP, 1000, 1000,
                        "ada", false),
                Arguments.of("our uid under another name", PASSWD, GROUP, 1000, 1000, "ada2", false),
                Arguments.of("our name under another uid", PASSWD, GROUP, 1002, 1000, "ada", false),
                Arguments.of("a NIS inclusion", PASSWD + "+::::::\n", GROUP, 1000, 1000, "ada", false),
                Arguments.of("a short passwd line", PASSWD + "eve:x:1003\n", GROUP, 1000, 1000, "ada", false),
                Arguments.of("a long group line", PASSWD, GROUP + "x:x:5:y:z\n", 1000, 1000, "ada", false),
                Arguments.of("a non-numeric gid", PASSWD.replace("bo:x:1001:1001", "bo:x:1001:10o1"), GROUP, 1000,
                        1000, "ada", false),
                Arguments.of("an empty passwd", "", GROUP, 1000, 1000, "ada", false),
                Arguments.of("an unreadable file", PASSWD, null, 1000, 1000, "ada", false),
                Arguments.of("root's group on Debian", "root:x:0:0:root:/root:/bin/bash\n"
                        + "daemon:x:1:1:daemon:/usr/sbin:/usr/sbin/nologin\n", "root:x:0:\ndaemon:x:1:\n", 0, 0,
                        "root", true),
                Arguments.of("a gid past 32 bits", PASSWD.replace("bo:x:1001:1001", "bo:x:1001:4294968296"),
                        GROUP, 1000, 1000, "ada", false));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("groups")
    void tellsAPrivateGroup(String name, String passwd, String group, int uid, int gid, String user, boolean expected) {
        assertEquals(expected, PrivateGroup.privateGroup(passwd, group, uid, gid, user), name);
    }
}
