package net.kelvardi.Quorvel.discord;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.attribute.FileAttribute;
import java.nio.file.attribute.PosixFileAttributes;
import java.nio.file.attribute.PosixFilePermission;
import java.nio.file.attribute.PosixFilePermissions;
import java.nio.file.attribute.UserPrincipal;
import java.util.Objects;
import java.util.Set;

/**
 * Which files of a store directory may be trusted, from their attributes
 * alone (read without following links): this user's, owner-only, and still
 * the very file looked at a moment before. A file another user owns is
 * never read as a key nor replaced; one replaced between looking and
 * reading is read again.
 *
 * <p>Threads: any. The effective user is looked up once per process and
 * kept (a race only looks it up twice).
 */
final class PrivateFiles {
    static final Set<PosixFilePermission> OWNER_ONLY_FILE = PosixFilePermissions.fromString("rw-------");
    static final FileAttribute<Set<PosixFilePermission>> FILE_ATTR = PosixFilePermissions.asFileAttribute(OWNER_ONLY_FILE);

    private PrivateFiles() {}

    /** Whether {@code attrs} (null: no file) are of a regular file of this user that no one else may read or write. */
    static boolean isPrivateOfOurs(PosixFileAttributes attrs) throws IOException {
        return attrs != null && attrs.isRegularFile() && OWNER_ONLY_FILE.containsAll(attrs.permissions()) && ownedByUs(attrs);
    }

    /** Whether {@code now} is still the file {@code before} was, or both are missing. */
    static boolean sameOrBothMissing(PosixFileAttributes now, PosixFileAttributes before) {
        return before == null ? now == null : sameFile(now, before);
    }

    /** Whether {@code now} (null: missing) is the very file {@code before} was, unchanged since. */
    static boolean sameFile(PosixFileAttributes now, PosixFileAttributes before) {
        return now != null && now.isRegularFile() == before.isRegularFile()
                && Objects.equals(now.fileKey(), before.fileKey()) && now.lastModifiedTime().equals(before.lastModifiedTime());
    }

    private static volatile UserPrincipal ourUser;

    /** Whether the file belongs to this process's (effective) user. */
    static boolean ownedByUs(PosixFileAttributes attrs) throws IOException {
        return attrs.owner().equals(ourUser());
    }

    private static UserPrincipal ourUser() throws IOException {
        UserPrincipal user = ourUser;
        if (user != null) return user;
        Path self = Path.of("/proc/self"); // belongs to the process's effective user
        if (Files.isDirectory(self)) {
            user = Files.getOwner(self);
        } else {
            // A file the process creates is the effective user's.
            Path probe = Files.createTempFile("quorvel-owner-", ".probe", FILE_ATTR);
            try {
                user = Files.getOwner(probe, LinkOption.NOFOLLOW_LINKS);
            } finally {
                Files.deleteIfExists(probe);
            }
        }
        ourUser = user;
        return user;
    }
}
