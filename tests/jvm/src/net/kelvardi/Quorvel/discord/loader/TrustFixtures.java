package net.kelvardi.Quorvel.discord.loader;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;

/**
 * What the loader's tests plant in temporary trees: modes, owners that are
 * no one here, and whether this machine's account files make this VM's
 * primary group a private one (by the loader's own reading of them, whose
 * cases PrivateGroupTest tables). Planting another user's files needs root
 * (CI runs as root); the tests that do so assume it.
 */
public final class TrustFixtures {
    /** A uid that is not this VM's (nor root's). */
    public static final int OTHER_UID = 4242;
    /** A gid that is not this VM's primary group (nor in the account files). */
    public static final int OTHER_GID = 4243;

    private TrustFixtures() {}

    public static boolean root() {
        try {
            return (Integer) Files.getAttribute(Path.of("/proc/self"), "unix:uid") == 0;
        } catch (IOException e) {
            return false;
        }
    }

    /** Whether the account files make this VM's primary group its user's private group; false when unreadable. */
    public static boolean ourGroupIsPrivate() {
        try {
            return PrivateGroup.privateGroup(Files.readString(Path.of("/etc/passwd")),
                    Files.readString(Path.of("/etc/group")), ourUid(), ourGid(), System.getProperty("user.name"));
        } catch (IOException e) {
            return false;
        }
    }

    public static int ourUid() throws IOException {
        return (Integer) Files.getAttribute(Path.of("/proc/self"), "unix:uid");
    }

    public static int ourGid() throws IOException {
        return (Integer) Files.getAttribute(Path.of("/proc/self"), "unix:gid");
    }

    public static void mode(Path path, int mode) throws IOException {
        Files.setAttribute(path, "unix:mode", mode);
    }

    /** Gives {@code path} and everything below it to {@code uid}, links themselves rather than what they name. */
    public static void chownTree(Path path, int uid) throws IOException {
        try (var walk = Files.walk(path)) {
            for (Path p : walk.toList()) Files.setAttribute(p, "unix:uid", uid, LinkOption.NOFOLLOW_LINKS);
        }
    }
}
