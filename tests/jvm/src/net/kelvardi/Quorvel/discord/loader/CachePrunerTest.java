package net.kelvardi.Quorvel.discord.loader;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import java.io.IOException;
import java.nio.channels.FileChannel;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.StandardOpenOption;
import java.nio.file.attribute.FileTime;
import java.util.stream.Stream;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * The cache's pruning, as a table of what lies beside and below the version
 * a VM marks used today: what has gone unused for a month goes, unless a VM
 * holds it or it is not this user's to judge; a killed extraction's part
 * file goes after a day; the natives themselves and anything else stay.
 */
class CachePrunerTest {
    private static final long HOUR = 60L * 60 * 1000;
    private static final long DAY = 24 * HOUR;

    @TempDir Path tmp;

    /** Where the entry lies: another version beside ours, or in our version's platform directory. */
    enum Place { OTHER_VERSION, PLATFORM }

    /** How it is set up beyond its age. */
    enum Twist { NONE, NO_USED_FILE, HELD, OPEN_TO_ALL, ANOTHER_USERS, A_DIRECTORY }

    record Row(String name, Place place, String entry, long age, Twist twist, boolean removed) {
        @Override
        public String toString() {
            return name;
        }
    }

    static Stream<Row> rows() {
        return Stream.of(
                new Row("a version unused for 40 days", Place.OTHER_VERSION, "quorvel-discord-0.8.0-00000000",
                        40 * DAY, Twist.NONE, true),
                new Row("a version used 10 days ago", Place.OTHER_VERSION, "quorvel-discord-0.8.1-00000000",
                        10 * DAY, Twist.NONE, false),
                new Row("a version 31 days old with no .used: by its directory's time", Place.OTHER_VERSION,
                        "quorvel-discord-0.7.0-00000000", 31 * DAY, Twist.NO_USED_FILE, true),
                new Row("a version 29 days old with no .used", Place.OTHER_VERSION, "quorvel-discord-0.7.1-00000000",
                        29 * DAY, Twist.NO_USED_FILE, false),
                new Row("an unused version a VM holds", Place.OTHER_VERSION, "quorvel-discord-0.8.2-00000000",
                        40 * DAY, Twist.HELD, false),
                new Row("an unused version others may write", Place.OTHER_VERSION, "quorvel-discord-0.8.3-00000000",
                        40 * DAY, Twist.OPEN_TO_ALL, false),
                new Row("another user's unused version", Place.OTHER_VERSION, "quorvel-discord-0.8.4-00000000",
                        40 * DAY, Twist.ANOTHER_USERS, false),
                new Row("an SDK directory unused for 40 days", Place.PLATFORM, "sdk-0badc0de", 40 * DAY,
                        Twist.A_DIRECTORY, true),
                new Row("an SDK directory used 10 days ago", Place.PLATFORM, "sdk-0badc0df", 10 * DAY,
                        Twist.A_DIRECTORY, false),
                new Row("a killed extraction's part file", Place.PLATFORM, ".libquorvel_discord.so-1.part", 2 * DAY,
                        Twist.NONE, true),
                new Row("an extraction going on now", Place.PLATFORM, ".libquorvel_discord.so-2.part", HOUR,
                        Twist.NONE, false),
                new Row("the module itself, however old", Place.PLATFORM, "libquorvel_discord.so", 400 * DAY,
                        Twist.NONE, false),
                new Row("a dot file that is no part file", Place.PLATFORM, ".libquorvel_discord.so-3.tmp", 40 * DAY,
                        Twist.NONE, false));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("rows")
    void prunes(Row row) throws IOException {
        assumeTrue(row.twist() != Twist.ANOTHER_USERS || TrustFixtures.root(),
                "planting another user's files needs root");
        long now = System.currentTimeMillis();
        Path versions = Files.createDirectories(tmp.resolve("quorvel"));
        Path ours = Files.createDirectories(versions.resolve("quorvel-discord-0.9.0-12345678"));
        Path platform = Files.createDirectories(ours.resolve("linux-x86_64"));
        Path entry;
        if (row.place() == Place.OTHER_VERSION) {
            entry = Files.createDirectories(versions.resolve(row.entry()).resolve("linux-x86_64")).getParent();
            Files.write(entry.resolve("linux-x86_64/libquorvel_discord.so"), new byte[] {1});
            TrustFixtures.mode(entry, row.twist() == Twist.OPEN_TO_ALL ? 0777 : 0700);
            if (row.twist() == Twist.ANOTHER_USERS) TrustFixtures.chownTree(entry, TrustFixtures.OTHER_UID);
            // Without .used (a VM killed between taking the version's lock and marking it), the directory's
            // own time tells.
            Path stamp = row.twist() == Twist.NO_USED_FILE
                    ? Files.write(entry.resolve(".lock"), new byte[0]).getParent()
                    : Files.write(entry.resolve(".used"), new byte[0]);
            Files.setLastModifiedTime(stamp, FileTime.fromMillis(now - row.age()));
        } else {
            entry = row.twist() == Twist.A_DIRECTORY ? Files.createDirectories(platform.resolve(row.entry()))
                    : Files.write(platform.resolve(row.entry()), new byte[] {1});
            Files.setLastModifiedTime(entry, FileTime.fromMillis(now - row.age()));
        }
        Path used = Files.write(ours.resolve(".used"), new byte[0]);
        Files.setLastModifiedTime(used, FileTime.fromMillis(now - 2 * DAY)); // last used the day before yesterday
        if (row.twist() == Twist.HELD) {
            try (FileChannel hold = FileChannel.open(entry.resolve(".lock"), StandardOpenOption.CREATE,
                    StandardOpenOption.READ, StandardOpenOption.WRITE)) {
                hold.lock(0, Long.MAX_VALUE, true);
                CachePruner.markUsed(ours, used, now);
            }
        } else {
            CachePruner.markUsed(ours, used, now);
        }
        assertEquals(row.removed(), !Files.exists(entry, LinkOption.NOFOLLOW_LINKS), entry::toString);
        assertEquals(now, Files.getLastModifiedTime(used).toMillis(), "our version's use was not marked");
        assertTrue(Files.isDirectory(platform), "our own version was touched");
    }
}
