package net.kelvardi.Quorvel.discord.loader;

import static net.kelvardi.Quorvel.discord.loader.TrustFixtures.OTHER_GID;
import static net.kelvardi.Quorvel.discord.loader.TrustFixtures.OTHER_UID;
import static net.kelvardi.Quorvel.discord.loader.TrustFixtures.mode;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.util.stream.Stream;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.EnumSource;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * The trust checks against a temporary tree with modes and owners: a
 * library {@code a/b/lib.so} (directories 0755, the file 0644, all ours),
 * changed one way per case; what must hold is that every file another user
 * could have written (or replaced, through a directory above it) is refused
 * with the sentence naming the first entry at fault, and nothing else is.
 */
class FileTrustTest {
    @TempDir Path tmp;
    private Path a;
    private Path b;
    private Path lib;

    @BeforeEach
    void tree() throws IOException {
        a = Files.createDirectories(tmp.toRealPath().resolve("a"));
        b = Files.createDirectories(a.resolve("b"));
        lib = Files.write(b.resolve("lib.so"), new byte[] {1});
        mode(tmp, 0700);
        mode(a, 0755);
        mode(b, 0755);
        mode(lib, 0644);
    }

    /** A change to the tree, and the refusal it must bring ({a}, {b}, {lib} stand for the paths), or null. */
    enum Case {
        PRIVATE(null),
        FILE_OTHERS_MAY_WRITE("{lib} may be written by others than its owner"),
        FILE_OF_A_GROUP_OF_OTHERS("{lib} may be written by its group (gid 4243), which is not this user's private "
                + "group", true),
        FILE_OF_ANOTHER_USER("{lib} belongs to another user (uid 4242)", true),
        DIRECTORY_OTHERS_MAY_WRITE("{b} may be written by others than its owner"),
        DIRECTORY_ABOVE_OF_ANOTHER_USER("{a} belongs to another user (uid 4242)", true),
        DIRECTORY_ABOVE_OF_A_GROUP_OF_OTHERS("{a} may be written by its group (gid 4243), which is not this user's "
                + "private group", true),
        /** Others cannot replace the entries of a sticky directory: the file, ours, is fine. */
        STICKY_DIRECTORY_OF_ALL(null),
        STICKY_DIRECTORY_OF_ALL_FILE_OF_ANOTHER_USER("{lib} belongs to another user (uid 4242)", true),
        /** Judged by the real path: the link's own directory does not matter, the target's does. */
        LINK_INTO_A_DIRECTORY_OF_ALL("{b} may be written by others than its owner"),
        LINK_FROM_A_DIRECTORY_OF_ALL(null),
        A_DIRECTORY_WHERE_THE_FILE_SHOULD_BE("{lib} is not a regular file"),
        MISSING("{lib} could not be opened (");

        final String refusal;
        final boolean needsRoot;

        Case(String refusal) {
            this(refusal, false);
        }

        Case(String refusal, boolean needsRoot) {
            this.refusal = refusal;
            this.needsRoot = needsRoot;
        }
    }

    @ParameterizedTest
    @EnumSource(Case.class)
    void refusesWhatAnotherUserCouldHaveWritten(Case change) throws IOException {
        assumeTrue(!change.needsRoot || TrustFixtures.root(), "planting another user's files needs root");
        Path named = lib;
        switch (change) {
            case PRIVATE -> {}
            case FILE_OTHERS_MAY_WRITE -> mode(lib, 0646);
            case FILE_OF_A_GROUP_OF_OTHERS -> {
                mode(lib, 0664);
                Files.setAttribute(lib, "unix:gid", OTHER_GID);
            }
            case FILE_OF_ANOTHER_USER -> Files.setAttribute(lib, "unix:uid", OTHER_UID);
            case DIRECTORY_OTHERS_MAY_WRITE -> mode(b, 0777);
            case DIRECTORY_ABOVE_OF_ANOTHER_USER -> Files.setAttribute(a, "unix:uid", OTHER_UID);
            case DIRECTORY_ABOVE_OF_A_GROUP_OF_OTHERS -> {
                mode(a, 0775);
                Files.setAttribute(a, "unix:gid", OTHER_GID);
            }
            case STICKY_DIRECTORY_OF_ALL -> mode(b, 01777);
            case STICKY_DIRECTORY_OF_ALL_FILE_OF_ANOTHER_USER -> {
                mode(b, 01777);
                Files.setAttribute(lib, "unix:uid", OTHER_UID);
            }
            case LINK_INTO_A_DIRECTORY_OF_ALL -> {
                mode(b, 0777);
                named = Files.createSymbolicLink(Files.createDirectories(tmp.resolve("game")).resolve("lib.so"), lib);
            }
            case LINK_FROM_A_DIRECTORY_OF_ALL -> {
                Path all = Files.createDirectories(tmp.resolve("all"));
                mode(all, 0777);
                named = Files.createSymbolicLink(all.resolve("lib.so"), lib);
            }
            case A_DIRECTORY_WHERE_THE_FILE_SHOULD_BE -> {
                Files.delete(lib);
                Files.createDirectory(lib);
            }
            case MISSING -> Files.delete(lib);
        }
        String refusal = null;
        try {
            assertEquals(lib, FileTrust.trusted(named), "not the real path");
        } catch (Refused e) {
            refusal = e.getMessage();
        }
        if (change.refusal == null) {
            assertEquals(null, refusal);
            return;
        }
        String why = change.refusal.replace("{a}", a.toString()).replace("{b}", b.toString())
                .replace("{lib}", lib.toString());
        String expected = change == Case.MISSING ? why
                : lib + " is not loaded, as another user could have changed it (" + why + ")";
        assertEquals(true, refusal != null && (change == Case.MISSING ? refusal.startsWith(expected)
                : refusal.equals(expected)), "expected " + expected + ", got " + refusal);
    }

    /** This VM's primary group's write: fine exactly when the account files make it our private group. */
    @Test
    void groupWriteOfOurOwnGroupCountsAsOursOnlyWhenPrivate() throws IOException {
        int ours = TrustFixtures.ourGid();
        mode(b, 0775);
        Files.setAttribute(b, "unix:gid", ours);
        assertEquals(TrustFixtures.ourGroupIsPrivate() ? null : b + " may be written by its group (gid " + ours
                + "), which is not this user's private group", refusalOf(b, true));
    }

    /** What is checked is of the type asked for, and no entry on its way is a link (it must be a real path). */
    static Stream<Arguments> types() {
        return Stream.of(Arguments.of("a/b", true, null), Arguments.of("a/b/lib.so", false, null),
                Arguments.of("a/b/lib.so", true, "{t}/a/b/lib.so is not a directory"),
                Arguments.of("a/b", false, "{t}/a/b is not a regular file"),
                Arguments.of("link/lib.so", false, "{t}/link is not a directory"),
                Arguments.of("link", true, "{t}/link is not a directory"));
    }

    @ParameterizedTest(name = "{0} as a directory: {1}")
    @MethodSource("types")
    void checksTheTypeAndFollowsNoLink(String path, boolean directory, String refusal) throws IOException {
        Path t = tmp.toRealPath();
        Files.createSymbolicLink(t.resolve("link"), b);
        assertEquals(refusal == null ? null : refusal.replace("{t}", t.toString()), refusalOf(t.resolve(path),
                directory));
    }

    private static String refusalOf(Path real, boolean directory) {
        try {
            FileTrust.checkPrivatePath(real, directory);
            return null;
        } catch (IOException e) {
            return e.getMessage();
        }
    }

    /** An entry straight in a checked directory, and whether it counts as private. */
    record Entry(String name, int mode, boolean directory, boolean link, boolean anotherUser, boolean privateOne) {
        @Override
        public String toString() {
            return name;
        }
    }

    static Stream<Entry> entries() {
        return Stream.of(new Entry("our file 0600", 0600, false, false, false, true),
                new Entry("our file 0644", 0644, false, false, false, true),
                new Entry("others may write", 0602, false, false, false, false),
                new Entry("a group of others may write", 0620, false, false, false, false),
                new Entry("a directory asked for as a file", 0700, true, false, false, false),
                new Entry("a link to our file", 0600, false, true, false, false),
                new Entry("another user's", 0600, false, false, true, false));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("entries")
    void tellsAPrivateEntry(Entry row) throws IOException {
        boolean otherGroup = (row.mode() & 0020) != 0;
        assumeTrue(!(row.anotherUser() || otherGroup) || TrustFixtures.root(),
                "planting another user's files needs root");
        Path entry = b.resolve("entry");
        if (row.directory()) {
            Files.createDirectory(entry);
        } else {
            Files.write(entry, new byte[0]);
        }
        mode(entry, row.mode());
        if (otherGroup) Files.setAttribute(entry, "unix:gid", OTHER_GID);
        if (row.anotherUser()) Files.setAttribute(entry, "unix:uid", OTHER_UID, LinkOption.NOFOLLOW_LINKS);
        Path asked = row.link() ? Files.createSymbolicLink(b.resolve("link"), entry) : entry;
        assertEquals(row.privateOne(), FileTrust.privateEntry(asked, false), row.name());
    }
}
