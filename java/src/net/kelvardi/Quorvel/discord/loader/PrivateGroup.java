package net.kelvardi.Quorvel.discord.loader;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;

/**
 * Whether this VM's primary group is its user's private group (one that, by
 * the local account files, holds no one else), so that its group write does
 * not count as another user's for {@link FileTrust}.
 *
 * <p>Decided once, in the static initializer, when {@link FileTrust} first
 * meets a group-writable entry: a class of its own so that the warm path of
 * a normal install, with no group write anywhere, never reads
 * {@code /etc/passwd} and {@code /etc/group}. Anything unreadable counts as
 * not private. Immutable once initialized; any thread.
 */
final class PrivateGroup {
    private static final int GID;
    private static final boolean OURS;

    static {
        int gid = -1;
        boolean ours = false;
        try {
            gid = (Integer) Files.getAttribute(Path.of("/proc/self"), "unix:gid");
            ours = privateGroup(accountFile("/etc/passwd"), accountFile("/etc/group"), FileTrust.uid(), gid,
                    System.getProperty("user.name"));
        } catch (IOException | RuntimeException e) {
            ours = false;
        }
        GID = gid;
        OURS = ours;
    }

    private PrivateGroup() {}

    /** Whether {@code gid} is this VM's primary group and, by the local account files, holds only this user. */
    static boolean isOurs(int gid) {
        return OURS && GID == gid;
    }

    private static String accountFile(String name) throws IOException {
        return new String(Files.readAllBytes(Path.of(name)), StandardCharsets.UTF_8);
    }

    /**
     * Whether the local account files show that no one but the user
     * {@code userName} (uid {@code uid}) can be in group {@code gid}: the
     * user has a {@code passwd} entry of that name and uid; no other uid has
     * {@code gid} as its primary group; {@code group} has at least one entry
     * for {@code gid}, and every such entry lists no member or only this
     * user. Empty lines and lines starting with {@code #} are skipped (as
     * the C library does); any other line that is not a well-formed entry,
     * and any NIS inclusion ({@code +}, {@code -}), makes the answer false,
     * as does an unreadable or absent entry: accounts known only through
     * NSS (LDAP, SSSD) cannot be vouched for here.
     *
     * @param passwd the contents of {@code /etc/passwd}, or null when unreadable
     * @param group the contents of {@code /etc/group}, or null when unreadable
     * @param uid this user's id
     * @param gid the group in question (this VM's primary group)
     * @param userName this user's name ({@code user.name})
     * @return whether only this user can be in the group
     */
    static boolean privateGroup(String passwd, String group, int uid, int gid, String userName) {
        if (passwd == null || group == null || userName == null || userName.isEmpty()) return false;
        long me = uid & 0xFFFFFFFFL;
        long ours = gid & 0xFFFFFFFFL;
        String[] fields = new String[7];
        boolean foundMe = false;
        for (int at = 0; at < passwd.length(); ) {
            int end = lineEnd(passwd, at);
            int count = fields(passwd, at, end, fields);
            at = end + 1;
            if (count == 0) continue;
            if (count != 7 || fields[0].isEmpty()) return false;
            long entryUid = id(fields[2]);
            long entryGid = id(fields[3]);
            if (entryUid < 0 || entryGid < 0) return false;
            if (entryUid == me && fields[0].equals(userName)) foundMe = true;
            if (entryGid == ours && entryUid != me) return false;
        }
        if (!foundMe) return false;
        boolean foundGroup = false;
        for (int at = 0; at < group.length(); ) {
            int end = lineEnd(group, at);
            int count = fields(group, at, end, fields);
            at = end + 1;
            if (count == 0) continue;
            if (count != 4 || fields[0].isEmpty()) return false;
            long entryGid = id(fields[2]);
            if (entryGid < 0) return false;
            if (entryGid != ours) continue;
            foundGroup = true;
            String members = fields[3];
            for (int m = 0; m <= members.length(); ) {
                int comma = members.indexOf(',', m);
                if (comma < 0) comma = members.length();
                if (comma > m && !members.substring(m, comma).equals(userName)) return false;
                m = comma + 1;
            }
        }
        return foundGroup;
    }

    private static int lineEnd(String text, int from) {
        int end = text.indexOf('\n', from);
        return end < 0 ? text.length() : end;
    }

    /**
     * Splits {@code text[from, end)} at colons into {@code into}: the number
     * of fields, 0 for a line to skip (empty or a comment), -1 for one that
     * cannot be an entry (more fields than {@code into} holds, a NIS
     * inclusion).
     */
    private static int fields(String text, int from, int end, String[] into) {
        if (end > from && text.charAt(end - 1) == '\r') end--;
        if (from == end || text.charAt(from) == '#') return 0;
        char first = text.charAt(from);
        if (first == '+' || first == '-') return -1;
        int count = 0;
        int start = from;
        for (int i = from; i <= end; i++) {
            if (i == end || text.charAt(i) == ':') {
                if (count == into.length) return -1;
                into[count++] = text.substring(start, i);
                start = i + 1;
            }
        }
        return count;
    }

    /** A decimal id of at most ten digits that fits 32 bits, or -1. */
    private static long id(String digits) {
        if (digits.isEmpty() || digits.length() > 10) return -1;
        long value = 0;
        for (int i = 0; i < digits.length(); i++) {
            char c = digits.charAt(i);
            if (c < '0' || c > '9') return -1;
            value = value * 10 + (c - '0');
        }
        return value <= 0xFFFFFFFFL ? value : -1;
    }
}
