package net.kelvardi.Quorvel.discord;

import java.io.IOException;
import java.nio.file.Path;
import java.security.GeneralSecurityException;
import java.security.SecureRandom;
import java.util.Arrays;
import java.util.Objects;
import java.util.function.Consumer;

/**
 * {@link RefreshTokenStore#encryptedFile(Path, Consumer)} on Windows: the
 * token file of every platform ({@link TokenFileCodec}: {@code "QVTK"},
 * version 1, a 12-byte IV, AES-256-GCM), and a key file that holds the key sealed by
 * Windows for the current user (DPAPI), so that a copy of the directory
 * opens for no other user and on no other computer.
 *
 * <p>The file work is the helper library's (StoreNatives, quorvel_store.dll):
 * the directory and every file get an explicit, protected ACL that grants
 * only the current user; a file is written whole under a temporary name and
 * moved into place, so a process killed at any moment leaves the old file or
 * the new one; links, junctions, directories, foreign or shared files and
 * files over 64 KiB are refused; temporaries of writers that died are
 * removed by the next save. This class decides what a load and a save do
 * with the token file and says what went wrong; the key's sealing and its
 * publishing are {@link SealedKeyFile}'s, the rules for the directory's
 * path {@link WindowsPaths}'.
 *
 * <p>Concurrency: any number of stores in any number of processes. A key is
 * published only where there is none yet (the first of concurrent first
 * saves wins and the others take its key), so a key is replaced only when
 * the one in place cannot be used (damaged, sealed for someone else). A save
 * that finds the key file changed after writing its token (such a repair
 * racing it) writes the token again under the key now in place. A load
 * whose token does not open under the key read reads both again when either
 * changed meanwhile.
 *
 * <p>Interruption: nothing here blocks on an interruptible channel, but load
 * and save clear the interrupt flag while they work and set it again when
 * they return, as EncryptedFileStore does, so a game thread told to quit
 * still saves and the flag is as it was.
 */
final class WindowsFileStore implements RefreshTokenStore {
    static final String KEY_FILE = SealedKeyFile.NAME;
    static final String TOKEN_FILE = "session.token";
    private static final int KEY_BYTES = TokenFileCodec.KEY_BYTES;
    private static final int SAVE_ATTEMPTS = TokenFileCodec.SAVE_ATTEMPTS;

    private final Path dir;
    private final String dirText;
    private final Consumer<String> warnings;
    private final SealedKeyFile key;
    private final String unavailable;
    /** On Windows, why the directory's path cannot be used (see WindowsPaths.pathProblem), else null. */
    private final String pathRefusal;
    private final SecureRandom random = new SecureRandom();

    WindowsFileStore(Path directory, Consumer<String> warnings) {
        this(directory, warnings, SealedKeyFile.DPAPI, unavailableReason());
    }

    /** Tests: the file half through the natives with another sealer ({@code unavailable} null to use it). */
    WindowsFileStore(Path directory, Consumer<String> warnings, SealedKeyFile.Sealer sealer, String unavailable) {
        this.dir = Objects.requireNonNull(directory, "directory");
        this.dirText = directory.toAbsolutePath().toString();
        this.warnings = Objects.requireNonNull(warnings, "warnings");
        this.key = new SealedKeyFile(directory, dirText, Objects.requireNonNull(sealer, "sealer"), random);
        this.unavailable = unavailable;
        String problem = WindowsPaths.appliesTo(System.getProperty("os.name")) ? WindowsPaths.pathProblem(dirText) : null;
        this.pathRefusal = problem == null ? null : "its path cannot be used on Windows: " + problem;
        TokenFileCodec.warmUp(random);
    }

    /**
     * Why this store cannot be used here, or null when it can: its helper
     * library is not loaded, or this platform does not seal for the user.
     */
    static String unavailableReason() {
        String why = StoreNatives.unavailableReason();
        if (why != null) return why;
        if (!StoreNatives.canSeal()) {
            return "Windows' sealing for the user (DPAPI) is not available on " + System.getProperty("os.name") + ".";
        }
        return null;
    }

    @Override
    public Protection protection() {
        return Protection.SEALED_BY_WINDOWS;
    }

    @Override
    public String toString() {
        return "RefreshTokenStore.encryptedFile(" + dir + ") (sealed by Windows)";
    }

    // ---- load

    @Override
    public String load() {
        boolean interrupted = Thread.interrupted();
        try {
            return loadFromDisk();
        } finally {
            if (interrupted) Thread.currentThread().interrupt();
        }
    }

    private String loadFromDisk() {
        if (unavailable != null || pathRefusal != null) {
            warn(unavailable != null ? unavailable : pathRefusal);
            return null;
        }
        try {
            return TokenFileCodec.readSettled(this::loadOnce, this::warn);
        } catch (StoreNatives.Refused e) {
            warn(e.getMessage());
        } catch (IOException | GeneralSecurityException | RuntimeException e) {
            warn("reading it failed (" + e.getClass().getSimpleName() + ")");
        }
        return null;
    }

    /** The token, or null (after a warning, unless there is no token file). */
    private String loadOnce() throws IOException, GeneralSecurityException, TokenFileCodec.Replaced {
        byte[] token = StoreNatives.read(dirText, TOKEN_FILE);
        if (token == null) return null; // a first launch
        byte[] sealed = key.read();
        if (sealed == null) {
            warn("its key file is missing");
            return null;
        }
        return open(sealed, token);
    }

    /** The token {@code file} holds under the key {@code sealed} seals, or null after a warning. */
    private String open(byte[] sealed, byte[] file) throws IOException, GeneralSecurityException, TokenFileCodec.Replaced {
        String problem = TokenFileCodec.headerProblem(file);
        if (problem != null) {
            warn(problem);
            return null;
        }
        byte[] raw = key.unseal(sealed);
        if (raw == null) {
            if (changed(sealed, file)) throw new TokenFileCodec.Replaced();
            warn("its key was sealed for another Windows user or computer, or was changed");
            return null;
        }
        try {
            if (raw.length != KEY_BYTES) {
                warn("its key file is damaged");
                return null;
            }
            String token = TokenFileCodec.openText(raw, file);
            if (token != null) return token;
            if (changed(sealed, file)) throw new TokenFileCodec.Replaced();
            warn("the token file was changed or damaged, or belongs to another key");
            return null;
        } finally {
            Arrays.fill(raw, (byte) 0);
        }
    }

    /** Whether the key or token file now differs from what was read. */
    private boolean changed(byte[] sealed, byte[] token) throws IOException {
        return !Arrays.equals(key.read(), sealed)
                || !Arrays.equals(StoreNatives.read(dirText, TOKEN_FILE), token);
    }

    // ---- save

    @Override
    public void save(String token) throws IOException {
        Objects.requireNonNull(token, "token");
        boolean interrupted = Thread.interrupted();
        try {
            saveToDisk(token);
        } finally {
            if (interrupted) Thread.currentThread().interrupt();
        }
    }

    private void saveToDisk(String token) throws IOException {
        if (unavailable != null || pathRefusal != null) {
            throw new IOException("the Discord session cannot be saved in " + dir + ": "
                    + (unavailable != null ? unavailable : pathRefusal));
        }
        byte[] plain = MachineText.encode(token);
        try {
            StoreNatives.createDirectory(dirText);
            try {
                StoreNatives.removeStale(dirText);
            } catch (IOException e) {
                // Only leftovers of dead writers (encrypted, in a private
                // directory): the next save tries again.
            }
            for (int attempt = 0; attempt < SAVE_ATTEMPTS; attempt++) {
                SealedKeyFile.Key under = key.forWriting();
                try {
                    StoreNatives.write(dirText, TOKEN_FILE, TokenFileCodec.seal(under.raw(), plain, random), true);
                    // A repair of the key may have replaced it meanwhile:
                    // then this token is under a key that is gone, and is
                    // written again under the one in place.
                    if (key.stillInPlace(under)) return;
                } finally {
                    Arrays.fill(under.raw(), (byte) 0);
                }
            }
            throw new IOException("the key of " + dir + " kept changing");
        } catch (StoreNatives.Refused e) {
            throw new IOException("the Discord session could not be saved in " + dir + ": " + e.getMessage(), e);
        } catch (GeneralSecurityException e) {
            throw new IOException("encrypting the Discord session failed (" + e.getClass().getSimpleName() + ")", e);
        } catch (RuntimeException e) {
            throw new IOException("the Discord session could not be saved in " + dir + " ("
                    + e.getClass().getSimpleName() + ")", e);
        } finally {
            Arrays.fill(plain, (byte) 0);
        }
    }

    private void warn(String why) {
        warnings.accept("warning: saved Discord session in " + dir + " not used: " + why
                + "; starting without a saved session");
    }
}
