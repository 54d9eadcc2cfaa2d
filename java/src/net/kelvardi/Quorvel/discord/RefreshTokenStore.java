package net.kelvardi.Quorvel.discord;

import java.io.IOException;
import java.nio.file.Path;
import java.util.Objects;
import java.util.function.Consumer;

/**
 * Where the player's refresh token is kept between runs of the game, so that
 * the next start restores the session without asking the player again. A
 * session started with {@link DiscordSession#start(long, String, RefreshTokenStore)}
 * loads the saved token from it and saves every new one into it.
 *
 * <p>An implementation never logs, prints or puts a token into an exception's
 * message. Its methods may be called from any thread; the session calls them
 * on the thread of {@code start}, {@code pump} and {@code close}.
 */
public interface RefreshTokenStore {
    /**
     * The token saved last.
     *
     * @return the token, or null when none was saved (or the saved one cannot be used)
     * @throws IOException when reading failed
     */
    String load() throws IOException;

    /**
     * Saves {@code token} in place of the one saved before.
     *
     * @param token the refresh token, exactly as Discord handed it over
     * @throws IOException when it could not be saved; the session keeps the
     *     token and tries again
     */
    void save(String token) throws IOException;

    /**
     * The token encrypted at rest (AES-256-GCM) in two owner-only files of
     * {@code directory}: {@code session.key}, the random key, and
     * {@code session.token}, the encrypted token. {@link #save} creates the
     * directory (rwx------) when it is missing. Warnings (a damaged or
     * foreign file, a directory others may write to) go to standard error as
     * lines beginning {@code "[DiscordSession] "}; see
     * {@link #encryptedFile(Path, Consumer)} for the rules.
     *
     * @param directory the directory of the two files, on a POSIX file system
     * @return the store
     */
    static RefreshTokenStore encryptedFile(Path directory) {
        return encryptedFile(directory, Diagnostics::line);
    }

    /**
     * The same, with the warnings handed to {@code warnings}.
     *
     * <p>Files: the key is 32 random bytes, created with permissions
     * rw------- from the start. The token file is {@code "QVTK"}, a format
     * version byte (1), the IV length (12), a fresh 12-byte IV for every
     * save, then the token's bytes (UTF-8, and the very bytes Discord issued
     * where they are not) encrypted with AES/GCM with its 16-byte tag; the six
     * header bytes are authenticated too. A save writes a temporary file and
     * renames it over the old one, so a crash leaves the old token or the new
     * one, never half, and a load running meanwhile reads one of the two.
     *
     * <p>Each load and save opens the directory once and works inside that
     * directory only (where the platform allows it), so a path re-pointed
     * meanwhile cannot mix two directories; it removes the temporary files it
     * made. The files are opened without following links, and only regular
     * files of at most 64 KiB are read. A missing directory or token file is
     * a first launch: no saved session, and no warning. A path that is not a
     * directory (a file, or a FIFO, which is never opened), a missing or
     * unusable key, or a token file that is damaged, changed, a link, a FIFO,
     * a device, too big, or encrypted with another key, is one warning line
     * and no saved session ({@link #load} returns null). A key file owned by
     * another user is neither used nor replaced. A directory that others may
     * write to is one warning per store (it is still used: its owner-only
     * files cannot be read by others, but they could be replaced).
     *
     * <p>Any number of stores over one directory, in one process or several,
     * may load and save at the same time; the last save wins. Both work on a
     * thread whose interrupt flag is set (a game thread told to quit that
     * then closes the session), and leave the flag as they found it.
     *
     * @param directory the directory of the two files, on a POSIX file system
     * @param warnings receives each warning as one line without a token in it
     * @return the store
     */
    static RefreshTokenStore encryptedFile(Path directory, Consumer<String> warnings) {
        return new EncryptedFileStore(Objects.requireNonNull(directory, "directory"),
                Objects.requireNonNull(warnings, "warnings"));
    }

    /**
     * A store that keeps the token in this object only, for tests: it is
     * gone when the process ends.
     *
     * @return a new, empty store
     */
    static RefreshTokenStore inMemory() {
        return new RefreshTokenStore() {
            private volatile String token;

            @Override
            public String load() {
                return token;
            }

            @Override
            public void save(String token) {
                this.token = Objects.requireNonNull(token, "token");
            }

            @Override
            public String toString() {
                return "RefreshTokenStore.inMemory()";
            }
        };
    }
}
