package net.kelvardi.Quorvel.discord;

import java.util.Locale;

/**
 * Windows' own rules for the store's directory: whether this platform is
 * Windows at all (where the encrypted file store is WindowsFileStore), and
 * which paths the helper library may be handed. Kept apart from the store
 * because they follow Windows' naming rules, not the store's format or its
 * key.
 *
 * <p>Stateless; any thread.
 */
final class WindowsPaths {
    private WindowsPaths() {}

    /** Whether {@code osName} (the os.name property) is Windows, where this store is the encrypted file store. */
    static boolean appliesTo(String osName) {
        return osName != null && osName.toLowerCase(Locale.ROOT).startsWith("windows");
    }

    /**
     * Why {@code path} cannot be the store's directory on Windows, or null:
     * it must be absolute (a drive and a root, or a \\server\share), and no
     * part may be a device name (CON, NUL, COM1...), hold a colon (an
     * alternate data stream) or other characters Windows does not allow in
     * a name, or end in a dot or a space (names Windows' own programs cannot
     * open once the \\?\ form made them).
     */
    static String pathProblem(String path) {
        if (path == null || path.isEmpty()) return "it is empty";
        String rest;
        if (path.startsWith("\\\\?\\") || path.startsWith("\\\\.\\")) return "it is a device or \\\\?\\ path";
        if (path.startsWith("\\\\")) {
            String[] parts = path.substring(2).split("\\\\", -1);
            if (parts.length < 2 || parts[0].isEmpty() || parts[1].isEmpty()) return "it is not a \\\\server\\share path";
            rest = path.substring(2);
        } else if (path.length() >= 3 && Character.isLetter(path.charAt(0)) && path.charAt(1) == ':'
                && (path.charAt(2) == '\\' || path.charAt(2) == '/')) {
            rest = path.substring(3);
        } else {
            return "it is not an absolute path with a drive or a share";
        }
        for (String part : rest.split("[\\\\/]", -1)) {
            if (part.isEmpty()) continue;
            if (part.equals(".") || part.equals("..")) return "it has a \".\" or \"..\" part";
            for (int i = 0; i < part.length(); i++) {
                char c = part.charAt(i);
                if (c < 0x20 || "<>:\"|?*".indexOf(c) >= 0) return "a part of it has the character " + describe(c);
            }
            char last = part.charAt(part.length() - 1);
            if (last == '.' || last == ' ') return "a part of it ends in a dot or a space";
            String base = part.contains(".") ? part.substring(0, part.indexOf('.')) : part;
            if (base.toUpperCase(Locale.ROOT).matches("CON|PRN|AUX|NUL|COM[0-9]|LPT[0-9]")) {
                return "a part of it is the device name " + base;
            }
        }
        return null;
    }

    private static String describe(char c) {
        return c < 0x20 ? String.format("U+%04X", (int) c) : "'" + c + "'";
    }
}
