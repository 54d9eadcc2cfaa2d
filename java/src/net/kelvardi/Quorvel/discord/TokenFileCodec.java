package net.kelvardi.Quorvel.discord;

import java.io.IOException;
import java.security.GeneralSecurityException;
import java.security.SecureRandom;
import java.util.Arrays;
import java.util.function.Consumer;
import javax.crypto.AEADBadTagException;
import javax.crypto.Cipher;
import javax.crypto.spec.GCMParameterSpec;
import javax.crypto.spec.SecretKeySpec;

/**
 * The token file's bytes, the same on every platform, and the retry policy
 * both encrypted file stores follow around them. A token file is
 * {@code "QVTK"}, the format version (1), the IV's length (12), a fresh
 * 12-byte IV, then the token's bytes under AES-256-GCM with its 16-byte tag;
 * the six header bytes are authenticated too, so a changed version byte
 * fails as surely as a changed ciphertext byte.
 *
 * <p>Where the key comes from and how the file reaches the disk is each
 * store's business (EncryptedFileStore on POSIX, WindowsFileStore); a change
 * of the format is made here only, and both stores read what either wrote.
 *
 * <p>Threads: stateless; every method may be called from any thread. The
 * caller owns every array it passes and gets back, and wipes those holding
 * a key or a token.
 */
final class TokenFileCodec {
    static final int KEY_BYTES = 32;
    private static final byte[] MAGIC = {'Q', 'V', 'T', 'K'};
    static final byte VERSION = 1;
    static final int IV_BYTES = 12;
    private static final int TAG_BITS = 128;
    static final int HEADER_BYTES = MAGIC.length + 2;
    private static final String CIPHER = "AES/GCM/NoPadding";
    /** Saves that find their key replaced under them try again this often before giving up. */
    static final int SAVE_ATTEMPTS = 4;
    /**
     * A load that finds a file replaced while it reads starts again this
     * often; each replacement is another save completing, so only a writer
     * saving without pause could exhaust it.
     */
    static final int LOAD_ATTEMPTS = 100;

    private TokenFileCodec() {}

    /**
     * Loads the JDK's cryptography providers and seeds {@code random}: the
     * first use takes a noticeable moment, better spent when the game sets
     * up than in the middle of a sign-in. Never throws; a provider missing
     * is reported by the first save or load that needs it.
     */
    static void warmUp(SecureRandom random) {
        try {
            Cipher.getInstance(CIPHER);
        } catch (GeneralSecurityException e) {
            // Reported by the first save or load that needs it.
        }
        random.nextBytes(new byte[1]);
    }

    /**
     * Why {@code file} is not a token file of this format, in the words of a
     * warning ("the token file is damaged"), or null when its header is ours
     * and it is long enough to hold an IV and a tag.
     */
    static String headerProblem(byte[] file) {
        if (file.length < HEADER_BYTES + IV_BYTES + TAG_BITS / 8
                || !Arrays.equals(file, 0, MAGIC.length, MAGIC, 0, MAGIC.length)) {
            return "the token file is damaged";
        }
        if (file[MAGIC.length] != VERSION) {
            return "the token file has format version " + (file[MAGIC.length] & 0xff) + ", not " + VERSION;
        }
        if (file[MAGIC.length + 1] != IV_BYTES) return "the token file is damaged";
        return null;
    }

    /** The token file holding {@code plain} under {@code key}, with a fresh IV from {@code random}. */
    static byte[] seal(byte[] key, byte[] plain, SecureRandom random) throws GeneralSecurityException {
        byte[] iv = new byte[IV_BYTES];
        random.nextBytes(iv);
        byte[] header = Arrays.copyOf(MAGIC, HEADER_BYTES);
        header[MAGIC.length] = VERSION;
        header[MAGIC.length + 1] = IV_BYTES;
        Cipher cipher = Cipher.getInstance(CIPHER);
        cipher.init(Cipher.ENCRYPT_MODE, new SecretKeySpec(key, "AES"), new GCMParameterSpec(TAG_BITS, iv));
        cipher.updateAAD(header);
        byte[] sealed = cipher.doFinal(plain);
        byte[] out = new byte[header.length + iv.length + sealed.length];
        System.arraycopy(header, 0, out, 0, header.length);
        System.arraycopy(iv, 0, out, header.length, iv.length);
        System.arraycopy(sealed, 0, out, header.length + iv.length, sealed.length);
        return out;
    }

    /**
     * The plaintext of a file whose header passed {@link #headerProblem}, or
     * null when {@code key} is not the key it was written under (or the file
     * was changed): GCM cannot tell the two apart.
     */
    static byte[] open(byte[] key, byte[] file) throws GeneralSecurityException {
        Cipher cipher = Cipher.getInstance(CIPHER);
        cipher.init(Cipher.DECRYPT_MODE, new SecretKeySpec(key, "AES"),
                new GCMParameterSpec(TAG_BITS, file, HEADER_BYTES, IV_BYTES));
        cipher.updateAAD(file, 0, HEADER_BYTES);
        try {
            return cipher.doFinal(file, HEADER_BYTES + IV_BYTES, file.length - HEADER_BYTES - IV_BYTES);
        } catch (AEADBadTagException e) {
            return null;
        }
    }

    /** {@link #open}, as the token the bytes are (see MachineText), the plaintext wiped; null for another key. */
    static String openText(byte[] key, byte[] file) throws GeneralSecurityException {
        byte[] plain = open(key, file);
        if (plain == null) return null;
        try {
            return MachineText.decode(plain);
        } finally {
            Arrays.fill(plain, (byte) 0);
        }
    }

    /** A file changed between looking at it and reading it (another save completed): read again. */
    static final class Replaced extends Exception {
        private static final long serialVersionUID = 1L;

        Replaced() {
            super(null, null, false, false);
        }
    }

    /** One read of a store's files: what it found, or {@link Replaced} when they changed under it. */
    interface Read<T> {
        T once() throws IOException, GeneralSecurityException, Replaced;
    }

    /**
     * What {@code read} finds once it reads files no save replaced meanwhile,
     * tried {@link #LOAD_ATTEMPTS} times; after that, null and one warning
     * to {@code warn} (which a store words as its "not used" line).
     */
    static <T> T readSettled(Read<T> read, Consumer<String> warn) throws IOException, GeneralSecurityException {
        for (int attempt = 0; attempt < LOAD_ATTEMPTS; attempt++) {
            try {
                return read.once();
            } catch (Replaced again) {
                // A save completed meanwhile: its files are the ones to read.
            }
        }
        warn.accept("it kept being replaced while being read");
        return null;
    }
}
