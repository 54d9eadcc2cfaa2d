package net.kelvardi.Quorvel.discord.loader;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.attribute.FileAttribute;
import java.nio.file.attribute.PosixFilePermission;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.Map;
import java.util.Set;

/**
 * Who may have written a file: the checks that every library the loader
 * hands to {@code System.load}, and every directory it extracts into, is one
 * that only this VM's user (or root) could have written, and the owner-only
 * modes it makes its own files and directories with.
 *
 * <p>The rule, on every OS with POSIX owners and modes: every directory from
 * {@code /} down to the file is owned by this VM's user or root and writable
 * by no one else, except a sticky directory such as {@code /tmp} (others
 * cannot replace its entries; the entry below must then be ours or root's);
 * group write counts as no one else's only when the group is this user's
 * private group ({@link PrivateGroup}); the file itself is a regular file
 * owned by us or root that no one else may write. As nobody else can change
 * anything on such a path, nothing can be swapped between the check and the
 * load. Without the unix view (Windows) nothing is checked here: the
 * per-user profile directories protect the cache there.
 *
 * <p>Stateless but for this VM's uid, found once: a benign race, as every
 * thread finds the same number. Any thread; the callers hold
 * {@code NativeLoader.class} for their own state, not for this.
 */
final class FileTrust {
    /** Whether files have POSIX owners and modes ("unix" attributes): every OS but Windows here. */
    static final boolean POSIX = !"windows".equals(LoadPlan.osFamily(System.getProperty("os.name")));

    private static int uid = -1; // this VM's user, once known

    private FileTrust() {}

    /** This VM's user id (from /proc/self, else the owner of a file it makes). */
    static int uid() throws IOException {
        if (uid < 0) {
            int found;
            try {
                found = (Integer) Files.getAttribute(Path.of("/proc/self"), "unix:uid");
            } catch (IOException | RuntimeException e) {
                Path probe = Files.createTempFile("quorvel-uid-", ".tmp");
                try {
                    found = (Integer) Files.getAttribute(probe, "unix:uid", LinkOption.NOFOLLOW_LINKS);
                } finally {
                    Files.deleteIfExists(probe);
                }
            }
            uid = found;
        }
        return uid;
    }

    /**
     * The real path of a file found on disk once it passed
     * {@link #checkPrivatePath}: what may be handed to {@code System.load}.
     *
     * @throws Refused saying which file could not be opened, or that another user could have changed it and how
     */
    static Path trusted(Path file) throws Refused {
        Path real;
        try {
            real = file.toAbsolutePath().toRealPath();
        } catch (IOException e) {
            throw new Refused(file + " could not be opened (" + e.getMessage() + ")");
        }
        try {
            checkPrivatePath(real, false);
        } catch (IOException e) {
            throw new Refused(real + " is not loaded, as another user could have changed it (" + e.getMessage() + ")");
        }
        return real;
    }

    /**
     * Fails unless only this VM's user or root could have written the file
     * or directory at {@code real} (a real path: no link in it) or any
     * directory above it (see the class comment).
     *
     * @param real the real path of what is checked
     * @param directory whether it must be a directory (else a regular file)
     * @throws IOException naming the first entry from {@code /} down that fails, and why
     */
    static void checkPrivatePath(Path real, boolean directory) throws IOException {
        checkPath(real, directory, false);
    }

    /**
     * Fails unless only this VM's user or root could have changed what the
     * directory at {@code real} (a real path) holds under names of this
     * user's: as for a directory above a checked file, a sticky directory
     * that everyone may write to (like /tmp) passes.
     *
     * @param real the real path of the directory that new entries go into
     * @throws IOException naming the first entry from {@code /} down that fails, and why
     */
    static void checkPrivateParent(Path real) throws IOException {
        checkPath(real, true, true);
    }

    /** The check of both: {@code above} checks {@code real} as a directory above what is checked. */
    private static void checkPath(Path real, boolean directory, boolean above) throws IOException {
        if (!POSIX) return;
        int me = uid();
        Path root = real.getRoot();
        int names = real.getNameCount();
        for (int i = 0; i <= names; i++) {
            Path at = i == 0 ? root : root.resolve(real.subpath(0, i));
            Map<String, Object> attributes = Files.readAttributes(at, "unix:uid,gid,mode", LinkOption.NOFOLLOW_LINKS);
            int owner = (Integer) attributes.get("uid");
            int group = (Integer) attributes.get("gid");
            int mode = (Integer) attributes.get("mode");
            int type = mode & 0170000;
            boolean last = i == names && !above;
            if (owner != me && owner != 0) throw new IOException(at + " belongs to another user (uid " + owner + ")");
            if (!last) {
                if (type != 0040000) throw new IOException(at + " is not a directory");
                if ((mode & 01000) == 0) refuseOthersWrite(at, mode, group);
            } else {
                if (type != (directory ? 0040000 : 0100000)) {
                    throw new IOException(at + " is not a " + (directory ? "directory" : "regular file"));
                }
                refuseOthersWrite(at, mode, group);
            }
        }
    }

    private static void refuseOthersWrite(Path at, int mode, int group) throws IOException {
        if ((mode & 0002) != 0) throw new IOException(at + " may be written by others than its owner");
        if ((mode & 0020) != 0 && !PrivateGroup.isOurs(group)) {
            throw new IOException(at + " may be written by its group (gid " + group
                    + "), which is not this user's private group");
        }
    }

    /**
     * Whether an entry directly in a checked directory is ours (or root's),
     * of the type asked for (not a link) and written by no one else.
     */
    static boolean privateEntry(Path path, boolean directory) throws IOException {
        if (!POSIX) return true;
        Map<String, Object> attributes = Files.readAttributes(path, "unix:uid,gid,mode", LinkOption.NOFOLLOW_LINKS);
        int owner = (Integer) attributes.get("uid");
        int mode = (Integer) attributes.get("mode");
        return (owner == uid() || owner == 0) && (mode & 0170000) == (directory ? 0040000 : 0100000)
                && (mode & 0002) == 0 && ((mode & 0020) == 0 || PrivateGroup.isOurs((Integer) attributes.get("gid")));
    }

    /** Whether an entry is this VM's user's own (root's is not: for what the loader removes). */
    static boolean ownedByMe(Path path) throws IOException {
        return (Integer) Files.getAttribute(path, "unix:uid", LinkOption.NOFOLLOW_LINKS) == uid();
    }

    /** rwx------, for the directories the loader makes. */
    static FileAttribute<Set<PosixFilePermission>> ownerOnlyDir() {
        return PosixFilePermissions.asFileAttribute(PosixFilePermissions.fromString("rwx------"));
    }

    /** rw-------, for the files the loader makes. */
    static FileAttribute<Set<PosixFilePermission>> ownerOnlyFile() {
        return PosixFilePermissions.asFileAttribute(PosixFilePermissions.fromString("rw-------"));
    }
}
