package net.kelvardi.quorvelhost;

import java.util.ArrayList;
import java.util.List;
import net.kelvardi.Quorvel.discord.Friend;

/**
 * The friends of a session as a table whose columns line up on a terminal: widths are counted in terminal columns (East Asian wide
 * characters and most emoji take two, combining marks and format characters
 * none), not in chars.
 */
public final class FriendsTable {
    /** Names wider than this are cut, with an ellipsis, so one name cannot push the table apart. */
    static final int MAX_NAME_COLUMNS = 32;

    private FriendsTable() {}

    /** The header, a rule and one line per friend. */
    public static List<String> render(List<Friend> friends) {
        String[] head = {"NAME", "STATUS", "ID"};
        List<String[]> rows = new ArrayList<>();
        for (Friend f : friends) {
            rows.add(new String[] {cut(f.displayName(), MAX_NAME_COLUMNS), Integer.toString(f.statusCode()), f.id()});
        }
        int[] widths = new int[head.length];
        for (int c = 0; c < head.length; c++) widths[c] = columns(head[c]);
        for (String[] row : rows) {
            for (int c = 0; c < row.length; c++) widths[c] = Math.max(widths[c], columns(row[c]));
        }
        List<String> out = new ArrayList<>();
        out.add(line(head, widths));
        String[] rule = new String[head.length];
        for (int c = 0; c < rule.length; c++) rule[c] = "-".repeat(widths[c]);
        out.add(line(rule, widths));
        for (String[] row : rows) out.add(line(row, widths));
        return out;
    }

    private static String line(String[] cells, int[] widths) {
        StringBuilder sb = new StringBuilder("  ");
        for (int c = 0; c < cells.length; c++) {
            boolean last = c == cells.length - 1;
            // The status code is a number: right-aligned under its heading.
            boolean right = c == 1;
            int pad = widths[c] - columns(cells[c]);
            if (right) sb.append(" ".repeat(pad)).append(cells[c]);
            else sb.append(cells[c]).append(last ? "" : " ".repeat(pad));
            if (!last) sb.append("  ");
        }
        return sb.toString();
    }

    /** {@code text} cut to at most {@code max} terminal columns, with an ellipsis when cut. */
    static String cut(String text, int max) {
        if (columns(text) <= max) return text;
        StringBuilder sb = new StringBuilder();
        int used = 0;
        for (int i = 0; i < text.length(); ) {
            int cp = text.codePointAt(i);
            int w = columns(cp);
            if (used + w > max - 1) break;
            sb.appendCodePoint(cp);
            used += w;
            i += Character.charCount(cp);
        }
        return sb.append('\u2026').toString();
    }

    /** Terminal columns of {@code text}. */
    public static int columns(String text) {
        int sum = 0;
        for (int i = 0; i < text.length(); ) {
            int cp = text.codePointAt(i);
            sum += columns(cp);
            i += Character.charCount(cp);
        }
        return sum;
    }

    /** Terminal columns of one code point: 0, 1 or 2. */
    static int columns(int cp) {
        switch (Character.getType(cp)) {
            case Character.NON_SPACING_MARK:
            case Character.ENCLOSING_MARK:
            case Character.FORMAT:
            case Character.CONTROL:
                return 0;
            default:
                break;
        }
        return wide(cp) ? 2 : 1;
    }

    private static boolean wide(int cp) {
        return (cp >= 0x1100 && cp <= 0x115F)      // Hangul initial consonants
                || (cp >= 0x2E80 && cp <= 0x303E)  // CJK radicals, punctuation
                || (cp >= 0x3041 && cp <= 0x33FF)  // kana, CJK compatibility
                || (cp >= 0x3400 && cp <= 0x4DBF)  // CJK extension A
                || (cp >= 0x4E00 && cp <= 0x9FFF)  // CJK unified ideographs
                || (cp >= 0xA000 && cp <= 0xA4CF)  // Yi
                || (cp >= 0xAC00 && cp <= 0xD7A3)  // Hangul syllables
                || (cp >= 0xF900 && cp <= 0xFAFF)  // CJK compatibility ideographs
                || (cp >= 0xFE30 && cp <= 0xFE4F)  // CJK compatibility forms
                || (cp >= 0xFF00 && cp <= 0xFF60)  // full-width forms
                || (cp >= 0xFFE0 && cp <= 0xFFE6)
                || (cp >= 0x1F300 && cp <= 0x1F64F) // pictographs, emoticons
                || (cp >= 0x1F680 && cp <= 0x1F6FF) // transport and map symbols
                || (cp >= 0x1F900 && cp <= 0x1F9FF) // supplemental symbols and pictographs
                || (cp >= 0x1FA70 && cp <= 0x1FAFF)
                || (cp >= 0x20000 && cp <= 0x3FFFD); // CJK extensions B and later
    }
}
