package net.kelvardi.Quorvel.discord;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFileAttributes;
import java.security.SecureRandom;
import java.util.Arrays;
import java.util.HexFormat;
import java.util.Map;
import java.util.regex.Pattern;

/**
 * The token's key as a secret of the desktop keyring (the Secret Service,
 * through {@link KeyringAccess}), under a random store id that the id file
 * {@code session.keyid} beside the token names: two directories never share
 * a key, and a copied directory opens only where that keyring is.
 *
 * <p>Every item has the attributes {@code application=quorvel-discord} and
 * {@code quorvel-discord-store=}<i>id</i>. A new id is published
 * first-writer-wins, its key stored in the keyring before the id file names
 * it, and removed again when another save's id won. A keyring call that
 * fails (locked, refusing, gone) is a {@link KeyringFailure}, told apart
 * from the file system's failures, so that the caller can fall back to the
 * key file.
 *
 * <p>Stateless: every method works in the directory its caller opened, on
 * the caller's thread, with the keyring it is handed. The caller owns and
 * wipes the key bytes returned.
 */
final class KeyringKey {
    static final String ID_FILE = "session.keyid";
    /** The attributes of every key item; the store's own id is added to them. */
    static final String APPLICATION_ATTRIBUTE = "application";
    static final String APPLICATION = "quorvel-discord";
    static final String STORE_ATTRIBUTE = "quorvel-discord-store";
    private static final int KEY_BYTES = TokenFileCodec.KEY_BYTES;
    /** A store id: 16 random bytes as 32 lowercase hex digits. */
    private static final int ID_BYTES = 16;
    private static final Pattern ID = Pattern.compile("[0-9a-f]{32}");

    private KeyringKey() {}

    /** The attributes of the keyring item of the store whose id is {@code id}. */
    static Map<String, String> attributes(String id) {
        return Map.of(APPLICATION_ATTRIBUTE, APPLICATION, STORE_ATTRIBUTE, id);
    }

    /** The label the player sees for the item in the keyring's own tools. */
    static String label(Path dir) {
        return "Discord sign-in key of a game (" + dir + ")";
    }

    /** The store id in the id file: a private regular file of ours with 32 hex digits; else null. */
    static String readId(StoreDirectory d, PosixFileAttributes attrs) throws IOException, TokenFileCodec.Replaced {
        if (!PrivateFiles.isPrivateOfOurs(attrs) || attrs.size() != ID_BYTES * 2) return null;
        byte[] raw = d.readAtMost(ID_FILE, attrs);
        if (raw == null) return null;
        String id = new String(raw, StandardCharsets.US_ASCII);
        return ID.matcher(id).matches() ? id : null;
    }

    /** A call of the keyring failed (it is locked, refused, or went away): the key file is the way. */
    static final class KeyringFailure extends IOException {
        private static final long serialVersionUID = 1L;

        KeyringFailure(IOException cause) {
            super(cause.getMessage(), cause);
        }

        IOException failure() {
            return (IOException) getCause();
        }
    }

    /** The key of the item {@code id} names: its bytes, null when there is none, or a damaged one's problem. */
    record Found(byte[] raw, String problem) {}

    /**
     * The key of item {@code id}, for reading a token: its bytes, or why it
     * cannot be used ("not in this desktop keyring", "damaged").
     *
     * @throws KeyringFailure when the keyring call failed
     */
    static Found lookup(KeyringAccess.Keyring ring, String id) throws KeyringFailure {
        byte[] raw = ask(() -> ring.lookup(attributes(id)));
        if (raw != null && raw.length == KEY_BYTES) return new Found(raw, null);
        if (raw != null) Arrays.fill(raw, (byte) 0);
        return new Found(null, raw == null ? "its key is not in this desktop keyring" : "its key in the desktop keyring is damaged");
    }

    /** A key to write under and the id that names its item. */
    record Written(byte[] raw, String id) {}

    /**
     * The keyring's key of this directory: the one the id file names, else a
     * new one under a new id, published first-writer-wins. An id whose item
     * is missing from the keyring (removed by the player, or a directory
     * copied from another account or machine) gets a new key under the same
     * id: what the old one encrypted cannot be read here anyway. Null when the
     * id file is not a regular file (a link, a FIFO), which is neither used
     * nor replaced. An id file of another user fails the save, as a key file
     * does.
     *
     * @throws KeyringFailure when a call of the keyring failed
     */
    static Written forWriting(StoreDirectory d, KeyringAccess.Keyring ring, SecureRandom random) throws IOException {
        for (int attempt = 0; attempt < TokenFileCodec.SAVE_ATTEMPTS; attempt++) {
            PosixFileAttributes attrs = d.attributes(ID_FILE);
            if (attrs != null && !PrivateFiles.ownedByUs(attrs)) {
                throw new IOException("the keyring id file in " + d.path + " belongs to another user");
            }
            String id;
            try {
                id = readId(d, attrs);
            } catch (TokenFileCodec.Replaced e) {
                continue;
            }
            if (id != null) {
                String named = id;
                byte[] raw = ask(() -> ring.lookup(attributes(named)));
                if (raw != null && raw.length == KEY_BYTES) return new Written(raw, id);
                if (raw != null) Arrays.fill(raw, (byte) 0);
                byte[] fresh = OwnerOnlyKeyFile.newKey(random);
                try {
                    ask(() -> {
                        ring.store(label(d.path), attributes(named), fresh);
                        return null;
                    });
                } catch (IOException | RuntimeException e) {
                    Arrays.fill(fresh, (byte) 0);
                    throw e;
                }
                return new Written(fresh, id);
            }
            if (attrs != null && !attrs.isRegularFile()) return null;
            // None yet (or a damaged one): a new id, its key in the keyring
            // before the id file names it.
            byte[] idBytes = new byte[ID_BYTES];
            random.nextBytes(idBytes);
            String fresh = HexFormat.of().formatHex(idBytes);
            byte[] raw = OwnerOnlyKeyFile.newKey(random);
            boolean stored = false;
            boolean published = false;
            try {
                ask(() -> {
                    ring.store(label(d.path), attributes(fresh), raw);
                    return null;
                });
                stored = true;
                published = d.publish(ID_FILE, fresh.getBytes(StandardCharsets.US_ASCII), attrs, random);
                if (published) return new Written(raw, fresh);
            } finally {
                if (!published) Arrays.fill(raw, (byte) 0);
                if (stored && !published) {
                    try {
                        ring.remove(attributes(fresh));
                    } catch (IOException e) {
                        // An unused item under an id no directory names; the failure is reported by the caller if it matters.
                    }
                }
            }
            // Another save published its id meanwhile: use that one.
        }
        throw new IOException("the keyring id file in " + d.path + " kept changing");
    }

    /** One call of the keyring, its failure told apart from the file system's. */
    private interface RingCall<T> {
        T call() throws IOException;
    }

    private static <T> T ask(RingCall<T> call) throws KeyringFailure {
        try {
            return call.call();
        } catch (IOException e) {
            throw new KeyringFailure(e);
        }
    }
}
