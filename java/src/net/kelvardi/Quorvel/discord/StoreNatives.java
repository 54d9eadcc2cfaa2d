package net.kelvardi.Quorvel.discord;

import java.io.IOException;
import net.kelvardi.Quorvel.discord.loader.NativeLoader;

/**
 * The natives of the token store's helper library, quorvel_store
 * (quorvel_store.dll, libquorvel_store.so), loaded by the module's loader
 * from the same places as the module. Each call is one file or sealing
 * operation of WindowsFileStore; the rules (private ACLs or modes, links and
 * foreign files refused, whole files moved into place) are in the library's
 * src/platform/store/file_store.h.
 *
 * <p>Threads: any, concurrently. Paths are absolute directory paths plus a
 * plain file name; no method puts a file's content into a message.
 */
final class StoreNatives {
    /** Null when the library is loaded, else the loader's sentence saying why not. */
    private static final String UNAVAILABLE = load();

    private StoreNatives() {}

    private static String load() {
        try {
            return NativeLoader.loadHelper("quorvel_store", System::load);
        } catch (RuntimeException | LinkageError e) {
            return "Discord's helper library quorvel_store could not be loaded (" + e.getClass().getSimpleName() + ").";
        }
    }

    /** Why the natives cannot be called, or null when they can. */
    static String unavailableReason() {
        return UNAVAILABLE;
    }

    /** A file the library would not use, or a sealed key it could not open; {@link #code} says which. */
    static final class Refused extends IOException {
        private static final long serialVersionUID = 1L;
        static final int LINK = 1;
        static final int NOT_REGULAR = 2;
        static final int FOREIGN_OWNER = 3;
        static final int NOT_PRIVATE = 4;
        static final int TOO_BIG = 5;
        static final int NOT_DIRECTORY = 6;
        static final int NOT_OURS = 7;
        static final int UNAVAILABLE = 8;

        final int code;

        /** Made by the natives. */
        Refused(String message, int code) {
            super(message);
            this.code = code;
        }
    }

    /** Whether this platform seals for the user (DPAPI: Windows only). */
    static native boolean canSeal();

    /** {@code plain} sealed for the current user. @throws Refused (UNAVAILABLE) where nothing seals */
    static native byte[] seal(byte[] plain) throws IOException;

    /**
     * What {@link #seal} sealed, for the same user; the caller wipes it.
     * @throws Refused (NOT_OURS) for a blob changed or sealed for another user
     */
    static native byte[] unseal(byte[] sealed) throws IOException;

    /** Creates the directory and its missing parents, each private to the user. */
    static native void createDirectory(String dir) throws IOException;

    /**
     * The whole file, or null when there is none.
     * @throws Refused for a link, a non-regular, foreign, non-private or too big file
     */
    static native byte[] read(String dir, String name) throws IOException;

    /**
     * Writes the file whole under a temporary name and moves it into place.
     * @return false when {@code replace} is false and the file already exists (nothing written)
     */
    static native boolean write(String dir, String name, byte[] data, boolean replace) throws IOException;

    /** Removes temporaries whose writer has ended; returns how many. */
    static native int removeStale(String dir) throws IOException;
}
