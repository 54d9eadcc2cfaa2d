package net.kelvardi.Quorvel.discord;

import java.io.IOException;
import java.nio.file.Path;
import java.security.MessageDigest;
import java.security.SecureRandom;
import java.util.Arrays;

/**
 * The Windows store's key: 32 random bytes in {@code session.key}, sealed
 * for the current user by Windows (DPAPI, through the helper library), so
 * that a copy of the directory opens for no other user and on no other
 * computer. The file itself is the helper library's work (a private ACL,
 * written whole and moved into place; see StoreNatives).
 *
 * <p>A key is published only where there is none yet (the first of
 * concurrent first saves wins and the others take its key), so a key is
 * replaced only when the one in place cannot be used (damaged, sealed for
 * someone else, a link or a shared file). A key file of another user, or
 * one that is not a file at all, is neither used nor replaced.
 *
 * <p>Threads: one per store, used by all its loads and saves at once; it
 * holds nothing that changes. The caller owns and wipes the key bytes.
 */
final class SealedKeyFile {
    static final String NAME = "session.key";
    private static final int KEY_BYTES = TokenFileCodec.KEY_BYTES;

    /** Seals the key for the user; DPAPI through the natives, another in tests of the file half. */
    interface Sealer {
        byte[] seal(byte[] plain) throws IOException;

        /** @throws StoreNatives.Refused (NOT_OURS) when the blob is not the user's */
        byte[] unseal(byte[] sealed) throws IOException;
    }

    static final Sealer DPAPI = new Sealer() {
        @Override
        public byte[] seal(byte[] plain) throws IOException {
            return StoreNatives.seal(plain);
        }

        @Override
        public byte[] unseal(byte[] sealed) throws IOException {
            return StoreNatives.unseal(sealed);
        }
    };

    private final Path dir;
    private final String dirText;
    private final Sealer sealer;
    private final SecureRandom random;

    /** The key file of {@code dir} (messages name it so), {@code dirText} its absolute path for the natives. */
    SealedKeyFile(Path dir, String dirText, Sealer sealer, SecureRandom random) {
        this.dir = dir;
        this.dirText = dirText;
        this.sealer = sealer;
        this.random = random;
    }

    /** A usable key: its bytes (the caller wipes them) and its key file's content. */
    record Key(byte[] raw, byte[] sealed) {}

    /**
     * The key file's content, or null when there is none.
     *
     * @throws StoreNatives.Refused for a file the helper library will not read
     */
    byte[] read() throws IOException {
        return StoreNatives.read(dirText, NAME);
    }

    /**
     * The key {@code sealed} holds, or null when it was sealed for another
     * user or computer, or changed (NOT_OURS). The caller checks its length.
     */
    byte[] unseal(byte[] sealed) throws IOException {
        try {
            return sealer.unseal(sealed);
        } catch (StoreNatives.Refused e) {
            if (e.code != StoreNatives.Refused.NOT_OURS) throw e;
            return null;
        }
    }

    /** Whether {@code key} is still the one in place (a repair may have replaced it meanwhile). */
    boolean stillInPlace(Key key) throws IOException {
        byte[] now;
        try {
            now = read();
        } catch (StoreNatives.Refused e) {
            if (e.code == StoreNatives.Refused.FOREIGN_OWNER) throw e;
            now = null; // missing or refused (a link, shared, damaged...)
        }
        return now != null && MessageDigest.isEqual(now, key.sealed());
    }

    /**
     * The key in place when it can be used, else a new one: published only
     * where there is no key file (the first writer wins), put over one that
     * cannot be used. A key file of another user is neither used nor
     * replaced.
     */
    Key forWriting() throws IOException {
        for (int attempt = 0; attempt < TokenFileCodec.SAVE_ATTEMPTS; attempt++) {
            boolean present;
            byte[] sealed;
            try {
                sealed = read();
                present = sealed != null;
            } catch (StoreNatives.Refused e) {
                if (e.code == StoreNatives.Refused.FOREIGN_OWNER || e.code == StoreNatives.Refused.NOT_REGULAR) {
                    throw e;
                }
                sealed = null;
                present = true; // a link or a shared file: replaced
            }
            if (sealed != null) {
                byte[] raw = unseal(sealed);
                if (raw != null && raw.length == KEY_BYTES) return new Key(raw, sealed);
                if (raw != null) Arrays.fill(raw, (byte) 0);
            }
            byte[] raw = new byte[KEY_BYTES];
            random.nextBytes(raw);
            try {
                byte[] blob = sealer.seal(raw);
                if (StoreNatives.write(dirText, NAME, blob, present)) return new Key(raw, blob);
            } catch (IOException | RuntimeException e) {
                Arrays.fill(raw, (byte) 0);
                throw e;
            }
            // Another save published its key first: take that one.
            Arrays.fill(raw, (byte) 0);
        }
        throw new IOException("the key file in " + dir + " kept changing");
    }
}
