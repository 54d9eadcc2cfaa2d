package net.kelvardi.quorvel.jvmtests;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.util.List;
import net.kelvardi.Quorvel.discord.Friend;
import net.kelvardi.quorvelhost.FriendsTable;
import org.junit.jupiter.api.Test;

/** The host's friends table: columns aligned on a terminal. */
class FriendsTableTest {
    @Test
    void columnsLineUpByTerminalWidthNotByChars() {
        List<Friend> friends = List.of(
                new Friend("1", "Ada Lovelace", 0, "a"),
                new Friend("2", "\u5c71\u7530 \u592a\u90ce", 3, "b"), // four wide ideographs
                new Friend("3", "Zo\u00eb \uD83D\uDE80", 4, "c"), // an emoji outside the BMP: two chars, two columns
                new Friend("4", "Rene\u0301e", 12, "d"), // a combining accent: no column
                new Friend("18446744073709551615", "Max", -3, ""));
        List<String> lines = FriendsTable.render(friends);
        assertEquals(2 + friends.size(), lines.size());
        assertEquals(2 + 2 * 4 + 1, FriendsTable.columns("  \u5c71\u7530 \u592a\u90ce"));
        // On every line the (right-aligned) status ends, and the id starts, where the header's do.
        String header = lines.get(0);
        int statusEnd = header.indexOf("STATUS") + "STATUS".length();
        for (String line : lines) {
            int idStart = line.lastIndexOf("  ") + 2;
            assertEquals(statusEnd + 2, FriendsTable.columns(line.substring(0, idStart)), line);
        }
        assertTrue(lines.get(5).startsWith("  Rene\u0301e "), lines.get(5));
    }
}
