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
     * How the saved token is protected at rest, in words a game may show in
     * its settings ("Discord sign-in: sealed by Windows for this user"). It
     * may change while the game runs (a desktop keyring that goes away), so
     * ask again when showing it, e.g. after the session saved a token. It may
     * take a moment the first time (the encrypted file store looks for the
     * desktop keyring, bounded at about a second): not in a frame.
     *
     * @return the protection; {@link Protection#UNKNOWN} for a store that does not say
     */
    default Protection protection() {
        return Protection.UNKNOWN;
    }

    /** What keeps a saved token from others, as a store reports it. */
    enum Protection {
        /** Encrypted with a key that Windows seals for the current user's account (DPAPI). */
        SEALED_BY_WINDOWS("sealed by Windows for this user"),
        /** Encrypted with a key kept in the desktop's keyring (the Secret Service). */
        DESKTOP_KEYRING("in the desktop keyring"),
        /** Encrypted with a key in a file that only the current user may read. */
        OWNER_ONLY_FILES("owner-only files"),
        /** Kept in this process only; gone when it ends. */
        MEMORY_ONLY("in memory only"),
        /** The store does not say. */
        UNKNOWN("not stated by the store");

        private final String text;

        Protection(String text) {
            this.text = text;
        }

        /**
         * The protection in a few words, for the player.
         *
         * @return the text, never null
         */
        public String text() {
            return text;
        }
    }

    /**
     * The token encrypted at rest (AES-256-GCM) in {@code directory}
     * ({@code session.token}), with its random key kept where the platform
     * guards it best:
     * <ul>
     * <li>Windows: in {@code session.key}, sealed by Windows for the current
     *     user (DPAPI), the files with an ACL for that user alone
     *     ({@link Protection#SEALED_BY_WINDOWS});
     * <li>Linux and other POSIX systems with a desktop keyring (a Secret
     *     Service such as GNOME Keyring or KWallet on the session bus): in
     *     the keyring, under an id of this directory kept in
     *     {@code session.keyid} ({@link Protection#DESKTOP_KEYRING});
     * <li>without one (a server, a container, no session bus), or while the
     *     keyring is locked, refuses or is gone: in the owner-only file
     *     {@code session.key} ({@link Protection#OWNER_ONLY_FILES}).
     * </ul>
     * {@link #save} creates the directory (owner-only) when it is missing.
     * Warnings (a damaged or foreign file, a directory others may write to, a
     * keyring that failed) go to standard error as lines beginning
     * {@code "[DiscordSession] "}; see {@link #encryptedFile(Path, Consumer)}
     * for the rules.
     *
     * @param directory the directory of the store's files
     * @return the store
     */
    static RefreshTokenStore encryptedFile(Path directory) {
        return encryptedFile(directory, Diagnostics::line);
    }

    /**
     * The same, with the warnings handed to {@code warnings}. The rules below
     * are those of POSIX systems; Windows keeps the same guarantees with its
     * own means (see the Windows store's documentation in docs/integration.md).
     *
     * <p>Files: the key is 32 random bytes. The token file is {@code "QVTK"},
     * a format version byte (1), the IV length (12), a fresh 12-byte IV for
     * every save, then the token's bytes (UTF-8, and the very bytes Discord
     * issued where they are not) encrypted with AES/GCM with its 16-byte tag;
     * the six header bytes are authenticated too. A save writes a temporary
     * file and renames it over the old one, so a crash leaves the old token
     * or the new one, never half, and a load running meanwhile reads one of
     * the two. Every file is created with permissions rw------- from the start.
     *
     * <p>The key: where a desktop keyring answers, in it, as a secret with
     * the attributes {@code application=quorvel-discord} and
     * {@code quorvel-discord-store=}<i>id</i>, where <i>id</i> is 32 random
     * hex digits in {@code session.keyid}: two directories never share a key,
     * and a copy of the directory opens only where that keyring is. Else in
     * {@code session.key}. The keyring is reached once per process, and every
     * call to it gives up after about a second (it never prompts; a locked
     * keyring counts as failing), so a game never hangs at start. A keyring
     * that fails is one warning line per store: the token in hand is saved
     * under {@code session.key} instead, and the keyring is not asked again
     * for a minute. A load reads with whichever key it can reach, and a load
     * or save that finds {@code session.key} where a keyring answers (a
     * directory of version 0.9.0, which had only the key file, or one of a
     * fallback) saves the token again under the keyring's key and then
     * removes the key file. {@code -Dquorvel.discord.keyring=off} keeps the
     * key in the file.
     *
     * <p>Each load and save opens the directory once and works inside that
     * directory only (where the platform allows it), so a path re-pointed
     * meanwhile cannot mix two directories. The files are opened without
     * following links, and only regular files of at most 64 KiB are read. A
     * missing directory or token file is a first launch: no saved session,
     * and no warning. A path that is not a directory (a file, or a FIFO,
     * which is never opened), a missing or unusable key, or a token file that
     * is damaged, changed, a link, a FIFO, a device, too big, or encrypted
     * with another key, is one warning line and no saved session
     * ({@link #load} returns null). A key or id file owned by another user is
     * neither used nor replaced. A directory that others may write to is one
     * warning per store (it is still used: its owner-only files cannot be
     * read by others, but they could be replaced). Temporary files that a
     * save killed mid-way left behind are removed by later loads and saves
     * once they are a few minutes old.
     *
     * <p>Any number of stores over one directory, in one process or several,
     * may load and save at the same time; the last save wins, and a load
     * after a save that returned finds a token (the key of a directory is
     * made by the first save that publishes one, and everyone else uses it).
     * Both work on a thread whose interrupt flag is set (a game thread told
     * to quit that then closes the session), and leave the flag as they
     * found it.
     *
     * <p>{@link #protection()} says what the store uses now: what its last
     * load or save used, or before the first, what a save would use.
     *
     * @param directory the directory of the store's files
     * @param warnings receives each warning as one line without a token in it
     * @return the store
     */
    static RefreshTokenStore encryptedFile(Path directory, Consumer<String> warnings) {
        Objects.requireNonNull(directory, "directory");
        Objects.requireNonNull(warnings, "warnings");
        if (WindowsPaths.appliesTo(System.getProperty("os.name"))) return new WindowsFileStore(directory, warnings);
        return new EncryptedFileStore(directory, warnings);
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
            public Protection protection() {
                return Protection.MEMORY_ONLY;
            }

            @Override
            public String toString() {
                return "RefreshTokenStore.inMemory()";
            }
        };
    }
}
