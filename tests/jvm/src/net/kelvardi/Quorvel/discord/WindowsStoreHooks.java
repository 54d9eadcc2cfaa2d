package net.kelvardi.Quorvel.discord;

import java.io.IOException;
import java.nio.file.Path;
import java.security.GeneralSecurityException;
import java.security.MessageDigest;
import java.security.SecureRandom;
import java.util.Arrays;
import java.util.function.Consumer;
import javax.crypto.Cipher;
import javax.crypto.spec.GCMParameterSpec;
import javax.crypto.spec.SecretKeySpec;

/**
 * The suite's way to WindowsFileStore and its natives (this class lives in
 * the facade's package, in the test jar only). On Linux the natives do the
 * files and cannot seal; {@link #storeSealedFor} puts a stand-in for DPAPI
 * in its place, so that everything else of the class runs over the real
 * native glue.
 */
public final class WindowsStoreHooks {
    private WindowsStoreHooks() {}

    /** The store as a game gets it on Windows (DPAPI through the natives). */
    public static RefreshTokenStore store(Path dir, Consumer<String> warnings) {
        return new WindowsFileStore(dir, warnings);
    }

    /**
     * The store with a sealer that plays DPAPI for the user {@code user}: a
     * blob sealed for one user opens for no other, and a changed one not at
     * all.
     */
    public static RefreshTokenStore storeSealedFor(String user, Path dir, Consumer<String> warnings) {
        return new WindowsFileStore(dir, warnings, new UserSealer(user), null);
    }

    public static String unavailableReason() {
        return WindowsFileStore.unavailableReason();
    }

    public static String nativesUnavailableReason() {
        return StoreNatives.unavailableReason();
    }

    public static boolean canSeal() {
        return StoreNatives.canSeal();
    }

    public static boolean appliesTo(String osName) {
        return WindowsPaths.appliesTo(osName);
    }

    public static String pathProblem(String path) {
        return WindowsPaths.pathProblem(path);
    }

    /** The natives' read: the file, null when absent; a refusal's message as an IOException. */
    public static byte[] read(Path dir, String name) throws IOException {
        return StoreNatives.read(dir.toAbsolutePath().toString(), name);
    }

    /** The refusal code of a read, 0 when it was read or absent. */
    public static int refusalOf(Path dir, String name) throws IOException {
        try {
            StoreNatives.read(dir.toAbsolutePath().toString(), name);
            return 0;
        } catch (StoreNatives.Refused e) {
            return e.code;
        }
    }

    public static boolean write(Path dir, String name, byte[] data, boolean replace) throws IOException {
        return StoreNatives.write(dir.toAbsolutePath().toString(), name, data, replace);
    }

    /** AES-GCM under a key derived from the user's name: DPAPI's contract without Windows. */
    private static final class UserSealer implements SealedKeyFile.Sealer {
        private final SecretKeySpec key;
        private final SecureRandom random = new SecureRandom();

        UserSealer(String user) {
            try {
                key = new SecretKeySpec(MessageDigest.getInstance("SHA-256").digest(user.getBytes(
                        java.nio.charset.StandardCharsets.UTF_8)), "AES");
            } catch (GeneralSecurityException e) {
                throw new IllegalStateException(e);
            }
        }

        @Override
        public byte[] seal(byte[] plain) throws IOException {
            try {
                byte[] iv = new byte[12];
                random.nextBytes(iv);
                Cipher c = Cipher.getInstance("AES/GCM/NoPadding");
                c.init(Cipher.ENCRYPT_MODE, key, new GCMParameterSpec(128, iv));
                byte[] body = c.doFinal(plain);
                byte[] out = Arrays.copyOf(iv, iv.length + body.length);
                System.arraycopy(body, 0, out, iv.length, body.length);
                return out;
            } catch (GeneralSecurityException e) {
                throw new IOException(e);
            }
        }

        @Override
        public byte[] unseal(byte[] sealed) throws IOException {
            try {
                if (sealed.length < 12 + 16) throw new GeneralSecurityException("short");
                Cipher c = Cipher.getInstance("AES/GCM/NoPadding");
                c.init(Cipher.DECRYPT_MODE, key, new GCMParameterSpec(128, sealed, 0, 12));
                return c.doFinal(sealed, 12, sealed.length - 12);
            } catch (GeneralSecurityException e) {
                throw new StoreNatives.Refused("the key: not sealed for this user", StoreNatives.Refused.NOT_OURS);
            }
        }
    }
}
