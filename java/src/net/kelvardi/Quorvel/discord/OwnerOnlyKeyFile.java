package net.kelvardi.Quorvel.discord;

import java.io.IOException;
import java.nio.file.attribute.PosixFileAttributes;
import java.security.SecureRandom;
import java.util.Arrays;

/**
 * The token's key as an owner-only file beside it, {@code session.key}: 32
 * random bytes, {@code rw-------}, of this user. 0.9.0's only place of the
 * key, and the place where there is no desktop keyring or it failed.
 *
 * <p>Which file is trusted: only a private regular file of ours of exactly
 * 32 bytes. Another user's is neither used nor replaced (a save fails); any
 * other unusable one (damaged, readable by others, a link, a FIFO) is
 * replaced by a new key when a save needs one. A new key is published
 * first-writer-wins ({@link StoreDirectory#publish}), so concurrent first
 * saves all end up with the winner's key.
 *
 * <p>Stateless: every method works in the directory its caller opened, on
 * the caller's thread. The caller owns and wipes the key bytes returned.
 */
final class OwnerOnlyKeyFile {
    static final String NAME = "session.key";
    private static final int KEY_BYTES = TokenFileCodec.KEY_BYTES;

    private OwnerOnlyKeyFile() {}

    /** A key read for a load: its bytes, or null and why not (a warning's words). */
    record Read(byte[] raw, String problem) {}

    /**
     * The key file {@code attrs} describe, for reading a token: its bytes,
     * or why it cannot be used.
     *
     * @throws TokenFileCodec.Replaced when it changed while being read
     */
    static Read forReading(StoreDirectory d, PosixFileAttributes attrs) throws IOException, TokenFileCodec.Replaced {
        if (!attrs.isRegularFile() || !PrivateFiles.OWNER_ONLY_FILE.containsAll(attrs.permissions())) {
            return new Read(null, "its key file is not a private file (it must be rw------- and not a link)");
        }
        if (!PrivateFiles.ownedByUs(attrs)) return new Read(null, "its key file belongs to another user");
        if (attrs.size() != KEY_BYTES) return new Read(null, "its key file is damaged");
        byte[] raw = d.readAtMost(NAME, attrs);
        if (raw != null && raw.length == KEY_BYTES) return new Read(raw, null);
        if (raw != null) Arrays.fill(raw, (byte) 0);
        return new Read(null, "its key file is damaged");
    }

    /**
     * The key's bytes when the key file is a private regular file of ours
     * with 32 bytes; else null (also when it changed while being read).
     */
    static byte[] current(StoreDirectory d) throws IOException {
        return d.readPrivate(NAME, d.attributes(NAME), KEY_BYTES);
    }

    /**
     * The raw bytes of the existing key file when it is usable, else of a new
     * one put in its place (first-writer-wins, see {@link StoreDirectory#publish}).
     * Throws when the key file belongs to another user (which is neither used
     * nor replaced).
     */
    static byte[] forWriting(StoreDirectory d, SecureRandom random) throws IOException {
        for (int attempt = 0; attempt < TokenFileCodec.SAVE_ATTEMPTS; attempt++) {
            PosixFileAttributes attrs = d.attributes(NAME);
            if (attrs != null && !PrivateFiles.ownedByUs(attrs)) {
                throw new IOException("the key file in " + d.path + " belongs to another user");
            }
            byte[] existing = current(d);
            if (existing != null) return existing;
            if (attrs != null && !PrivateFiles.sameFile(d.attributes(NAME), attrs)) continue; // replaced meanwhile: look again
            byte[] raw = newKey(random);
            boolean published = false;
            try {
                published = d.publish(NAME, raw, attrs, random);
                if (published) return raw;
            } finally {
                if (!published) Arrays.fill(raw, (byte) 0);
            }
            // Another save published a key meanwhile: use that one.
        }
        throw new IOException("the key file in " + d.path + " kept changing");
    }

    /** Whether there is a key file of this user (a directory still to move under the keyring). */
    static boolean presentAndOurs(StoreDirectory d) throws IOException {
        PosixFileAttributes attrs = d.attributes(NAME);
        return attrs != null && PrivateFiles.ownedByUs(attrs);
    }

    /**
     * Removes the key file once a token under the keyring's key is in place
     * (0.9.0's key, or one of a fallback): while the token file is still the
     * one that save wrote ({@code written}), nothing in the directory needs
     * it any more. Another user's key file is left alone.
     */
    static void removeAfterMove(StoreDirectory d, String tokenName, PosixFileAttributes written) throws IOException {
        if (!presentAndOurs(d)) return;
        if (written == null || !PrivateFiles.sameFile(d.attributes(tokenName), written)) return; // a later save's token: its business
        d.deleteQuietly(NAME);
    }

    static byte[] newKey(SecureRandom random) {
        byte[] raw = new byte[KEY_BYTES];
        random.nextBytes(raw);
        return raw;
    }
}
