package net.kelvardi.quorvel.jvmtests;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.util.List;
import net.kelvardi.quorvelhost.FriendsTable;
import org.junit.jupiter.api.Test;

/** The host's friends table: fields taken from the module's entries, columns aligned on a terminal. */
class FriendsTableTest {
    @Test
    void entriesSplitIntoTheirFourFieldsAndAnythingElseIsKeptAsAName() {
        FriendsTable.Friend ada = FriendsTable.Friend.parse("18446744073709551615\tAda\t-3\t");
        assertEquals(new FriendsTable.Friend("18446744073709551615", "Ada", "-3", ""), ada);
        assertEquals(new FriendsTable.Friend(null, "[invalid Unicode]", null, null),
                FriendsTable.Friend.parse("[invalid Unicode]"));
    }

    @Test
    void columnsLineUpByTerminalWidthNotByChars() {
        String[] entries = {
            "1\tAda Lovelace\t0\ta",
            "2\t\u5c71\u7530 \u592a\u90ce\t3\tb", // four wide ideographs
            "3\tZo\u00eb \uD83D\uDE80\t4\tc", // an emoji outside the BMP: two chars, two columns
            "4\tRene\u0301e\t12\td", // a combining accent: no column
            "[invalid Unicode]",
        };
        List<String> lines = FriendsTable.render(FriendsTable.parse(entries));
        assertEquals(2 + entries.length, lines.size());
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
