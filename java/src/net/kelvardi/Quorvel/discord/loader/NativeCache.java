package net.kelvardi.Quorvel.discord.loader;

import java.io.IOException;
import java.nio.charset.Charset;
import java.nio.charset.StandardCharsets;
import java.nio.file.AtomicMoveNotSupportedException;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;
import java.nio.file.attribute.FileTime;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.function.Consumer;

/**
 * Where one jar's natives ({@link JarNatives}) are extracted to, and the
 * check of an extracted file before each use: the per-user cache, else this
 * VM's private temporary directory ({@link TempFallback}).
 *
 * <p>Cache layout: {@code <base>/quorvel/<artifact>-<version>-<list crc>/}
 * holds {@code .lock} (held shared by a VM while it marks the version used,
 * exclusively by one that removes it), {@code .used} (its time: the last day
 * a VM used this version), and one directory per platform with the natives;
 * the module's per-SDK directories {@code sdk-<crc>/} below hold a hard link
 * to the one extracted module and a link named as the SDK. Every directory
 * is made owner-only and checked private from {@code /} down
 * ({@link FileTrust}); a file is written owner-only under a temporary name
 * from the jar's bytes (their SHA-256 checked against the list) and moved
 * into place. A later start takes a cached file when its size and CRC-32 are
 * the jar's entry's (the directories being private, this catches a damaged
 * or stale file, not an attacker) and rewrites it when they differ. A cache
 * that cannot serve (not private, not writable, not nameable in this locale,
 * or, as its caller finds, mounted noexec) gives way to the private
 * temporary directory. Pruning ({@link CachePruner}) runs when a VM first
 * uses its version on a new day.
 *
 * <p>Its state (whether the cache failed, whether this VM looked at the
 * version's {@code .used}) is guarded by {@code NativeLoader.class}, the
 * loader's one lock, which every method that places a file takes.
 *
 * <p>A little over 300 lines: placing a file, the module's per-SDK directory
 * and the second chance in the temporary directory are one decision (where
 * an extracted file lives and whether it is still the jar's), and they run
 * on every start from a jar, where each class more costs its loading.
 */
final class NativeCache {
    static final String LOCK_FILE = ".lock";
    static final String USED_FILE = ".used";
    static final long DAY_MILLIS = 24L * 60 * 60 * 1000;
    /** A cache version or SDK directory not used for this long is removed. */
    static final long UNUSED_MILLIS = 30 * DAY_MILLIS;

    final JarNatives natives;
    private final Path cache; // <base>/quorvel/<key>, or null when there is no cache base
    private boolean cacheFailed; // the cache was refused or cannot execute: the fallback serves
    private boolean usedMarked; // this VM looked at the version's .used time

    /**
     * @param natives the jar's natives
     * @param cacheBase the per-user cache's base ({@link SearchPlaces#cacheBase}), or null for none
     */
    NativeCache(JarNatives natives, Path cacheBase) {
        this.natives = natives;
        this.cache = cacheBase == null ? null : cacheBase.resolve("quorvel").resolve(natives.key());
    }

    /**
     * A native extracted (or found current) in the cache and loaded through
     * {@code load}; where that fails to load (a cache mounted noexec), this
     * VM's later extractions go to the private temporary directory, and this
     * one is loaded from there. With {@code sdk} the file is the module,
     * placed beside a link to that SDK library ({@link #extractModule}).
     *
     * @param load System.load of the natives' class
     * @param platform the platform's directory ({@code linux-x86_64})
     * @param name the file's name
     * @param sdk the loaded SDK library's real path, for the module; else null
     * @return the file loaded
     * @throws Refused when the file, extracted where it may be, does not load
     * @throws IOException when it cannot be extracted
     */
    Path load(Consumer<String> load, String platform, String name, Path sdk) throws IOException, Refused {
        synchronized (NativeLoader.class) {
            Path file = extractFor(platform, name, sdk, false);
            try {
                load.accept(file.toString());
                return file;
            } catch (UnsatisfiedLinkError e) {
                if (cache == null || !file.startsWith(cache)) {
                    throw new Refused(file + " could not be loaded (" + e.getMessage() + ")");
                }
                cacheFailed = true;
                Path again = extractFor(platform, name, sdk, true);
                try {
                    load.accept(again.toString());
                    return again;
                } catch (UnsatisfiedLinkError e2) {
                    throw new Refused(again + " could not be loaded (" + e2.getMessage() + "), nor from the cache "
                            + file + " (" + e.getMessage() + ")");
                }
            }
        }
    }

    /** The file to load: the library itself, or (with an SDK named) the module linked for that SDK. */
    private Path extractFor(String platform, String name, Path sdk, boolean fallbackOnly) throws IOException {
        return sdk == null ? extractLocked(platform, name, fallbackOnly)
                : extractModuleLocked(platform, name, sdk, fallbackOnly);
    }

    /** The jar entry of an extracted file: its name and its platform directory's (or the one above sdk-). */
    private String entryOf(Path file) throws IOException {
        Path dir = file.getParent();
        for (int up = 0; up < 2 && dir != null && dir.getFileName() != null; up++, dir = dir.getParent()) {
            String entry = dir.getFileName().toString().concat("/").concat(file.getFileName().toString());
            if (natives.sum(entry) != null) return entry;
        }
        throw new IOException(file + " is not one of the jar's natives");
    }

    /**
     * Fails unless an extracted file is the jar's entry (size and CRC-32).
     *
     * @param file a file extract or extractModule handed out
     * @throws IOException when it is not the jar's entry (any more)
     */
    void verify(Path file) throws IOException {
        if (!natives.isEntry(file, entryOf(file))) throw new IOException(file + " is not the jar's " + entryOf(file));
    }

    /**
     * Extracts platform/name into the cache (or, when it cannot serve or
     * with {@code fallbackOnly}, the private temporary directory), unless
     * it is there already; returns the checked file, ready to load.
     *
     * @param platform the platform's directory ({@code linux-x86_64})
     * @param name the file's name
     * @param fallbackOnly whether to skip the cache (it cannot execute)
     * @return the extracted file
     * @throws IOException when neither the cache nor a private temporary directory can serve
     */
    Path extract(String platform, String name, boolean fallbackOnly) throws IOException {
        synchronized (NativeLoader.class) {
            return extractLocked(platform, name, fallbackOnly);
        }
    }

    private Path extractLocked(String platform, String name, boolean fallbackOnly) throws IOException {
        String entry = platform.concat("/").concat(name);
        String sum = natives.sum(entry);
        if (sum == null) throw new IOException(entry + " is not in " + natives.key() + "'s checksum list");
        IOException refused = null;
        if (!fallbackOnly && !cacheFailed && cache != null) {
            try {
                return place(cacheDir(platform), name, entry, sum);
            } catch (IOException e) {
                refused = e;
            }
        }
        try {
            return place(fallbackDir(platform), name, entry, sum);
        } catch (IOException e) {
            if (refused == null) throw e;
            throw new IOException("the cache cannot serve (" + refused.getMessage()
                    + ") and neither can a private temporary directory (" + e.getMessage() + ")", e);
        }
    }

    /** The cache's directory for a platform, made owner-only where missing and checked private. */
    private Path cacheDir(String platform) throws IOException {
        Path dir = cache.resolve(platform);
        if (!encodable(dir)) throw new IOException(dir + " cannot be named in this locale");
        if (!Files.isDirectory(dir)) {
            if (FileTrust.POSIX) {
                // Checked before anything is made: a cache under a directory
                // others may change is refused, and must not be left with
                // empty directories of ours in that shared place either.
                FileTrust.checkPrivateParent(nearestDirectory(dir).toRealPath());
                Files.createDirectories(dir, FileTrust.ownerOnlyDir());
            } else {
                Files.createDirectories(dir);
            }
        }
        Path real = dir.toRealPath();
        FileTrust.checkPrivatePath(real, true);
        if (!usedMarked) useCache(real.getParent());
        return real;
    }

    /** The deepest directory that exists on the way down to {@code dir}. */
    private static Path nearestDirectory(Path dir) throws IOException {
        Path at = dir.toAbsolutePath();
        while (!Files.isDirectory(at)) {
            at = at.getParent();
            if (at == null) throw new IOException(dir + " has no directory above it");
        }
        return at;
    }

    private Path fallbackDir(String platform) throws IOException {
        Path dir = TempFallback.directory().resolve(natives.key()).resolve(platform);
        if (FileTrust.POSIX) {
            Files.createDirectories(dir, FileTrust.ownerOnlyDir());
        } else {
            Files.createDirectories(dir);
        }
        FileTrust.checkPrivatePath(dir, true);
        return dir;
    }

    /**
     * Marks the (checked) version directory used, once per VM: a look at
     * its {@code .used} time, and on the first use of a day the
     * housekeeping (which also prunes).
     */
    private void useCache(Path version) {
        usedMarked = true;
        long now = System.currentTimeMillis();
        Path used = version.resolve(USED_FILE);
        try {
            if (now - Files.getLastModifiedTime(used, LinkOption.NOFOLLOW_LINKS).toMillis() <= DAY_MILLIS) return;
        } catch (IOException | RuntimeException e) {
            // not there yet
        }
        CachePruner.markUsed(version, used, now);
    }

    /**
     * The module, in a directory of its own per SDK file on Linux, beside
     * a link named as the module's dependency ({@code libdiscord_partner_sdk.so})
     * to the loaded SDK: a loader that matches the dependency by file name
     * (an SDK without a SONAME, whatever the SDK's own file is called)
     * then finds, through the module's run path ({@code $ORIGIN}, searched
     * before LD_LIBRARY_PATH), the very file already loaded. The module
     * there is a hard link to the one extracted file (a copy only where the
     * file system has no hard links).
     *
     * @param platform the platform's directory ({@code linux-x86_64})
     * @param name the module's file name
     * @param sdk the loaded SDK library's real path
     * @param fallbackOnly whether to skip the cache (it cannot execute)
     * @return the module to load
     * @throws IOException when it cannot be placed
     */
    Path extractModule(String platform, String name, Path sdk, boolean fallbackOnly) throws IOException {
        synchronized (NativeLoader.class) {
            return extractModuleLocked(platform, name, sdk, fallbackOnly);
        }
    }

    private Path extractModuleLocked(String platform, String name, Path sdk, boolean fallbackOnly)
            throws IOException {
        Path module = extractLocked(platform, name, fallbackOnly);
        if (!"linux".equals(LoadPlan.osFamily(System.getProperty("os.name")))) return module;
        String entry = platform.concat("/").concat(name);
        byte[] sdkName = sdk.toString().getBytes(StandardCharsets.UTF_8);
        String crc = Long.toHexString(JarNatives.crc32(sdkName) | (1L << 32)).substring(1);
        Path dir = module.resolveSibling("sdk-".concat(crc));
        if (Files.isDirectory(dir, LinkOption.NOFOLLOW_LINKS)) {
            touchDaily(dir);
        } else {
            try {
                Files.createDirectory(dir, FileTrust.ownerOnlyDir());
            } catch (IOException e) {
                // a VM starting at the same time made it: as good, checked below
                if (!Files.isDirectory(dir, LinkOption.NOFOLLOW_LINKS)) throw e;
            }
        }
        if (!FileTrust.privateEntry(dir, true)) throw new IOException(dir + " is not private to this user");
        Path linked = dir.resolve(name);
        if (!(Files.isRegularFile(linked, LinkOption.NOFOLLOW_LINKS) && (Files.isSameFile(linked, module)
                || natives.isEntry(linked, entry)))) {
            Path tmp = dir.resolve(partName(name));
            try {
                try {
                    Files.createLink(tmp, module);
                } catch (IOException | UnsupportedOperationException e) {
                    Files.copy(module, tmp);
                    Files.setPosixFilePermissions(tmp, PosixFilePermissions.fromString("rw-------"));
                }
                Files.move(tmp, linked, StandardCopyOption.ATOMIC_MOVE, StandardCopyOption.REPLACE_EXISTING);
            } finally {
                Files.deleteIfExists(tmp);
            }
            if (!natives.isEntry(linked, entry)) throw new IOException(linked + " is not the jar's " + entry);
        }
        Path link = dir.resolve(LoadPlan.libraryFile(System.getProperty("os.name"), "discord_partner_sdk"));
        try {
            if (!(Files.isSymbolicLink(link) && Files.readSymbolicLink(link).equals(sdk))) {
                Path tmp = dir.resolve(partName(link.getFileName().toString()));
                Files.createSymbolicLink(tmp, sdk);
                Files.move(tmp, link, StandardCopyOption.ATOMIC_MOVE, StandardCopyOption.REPLACE_EXISTING);
            }
        } catch (IOException | UnsupportedOperationException e) {
            // Without the link only an SDK without a SONAME fails to bind; its load error says so.
        }
        return linked;
    }

    private static String partName(String name) {
        return "." + name + "-" + ProcessHandle.current().pid() + "-" + System.nanoTime() + ".part";
    }

    private static void touchDaily(Path dir) {
        try {
            long now = System.currentTimeMillis();
            if (now - Files.getLastModifiedTime(dir, LinkOption.NOFOLLOW_LINKS).toMillis() > DAY_MILLIS) {
                Files.setLastModifiedTime(dir, FileTime.fromMillis(now));
            }
        } catch (IOException | RuntimeException e) {
            // it is pruned a month later at worst, and extracted again
        }
    }

    /**
     * The file in a checked directory, unless it is there already and
     * current; written owner-only under a temporary name from the jar's
     * bytes (their SHA-256 checked against the list) and moved into place.
     */
    private Path place(Path dir, String name, String entry, String sum) throws IOException {
        Path target = dir.resolve(name);
        if (natives.isEntry(target, entry)) return target;
        byte[] content = natives.read(entry, sum);
        Path tmp = FileTrust.POSIX ? Files.createTempFile(dir, "." + name + "-", ".part", FileTrust.ownerOnlyFile())
                                   : Files.createTempFile(dir, "." + name + "-", ".part");
        try {
            if (!FileTrust.privateEntry(tmp, false)) throw new IOException(dir + " is not private to this user");
            Files.write(tmp, content);
            try {
                Files.move(tmp, target, StandardCopyOption.ATOMIC_MOVE, StandardCopyOption.REPLACE_EXISTING);
            } catch (AtomicMoveNotSupportedException e) {
                throw e;
            } catch (IOException e) {
                // Windows: another VM holds the file loaded; it is good if it is current now.
                if (!natives.isEntry(target, entry)) throw e;
            }
            return target;
        } finally {
            Files.deleteIfExists(tmp);
        }
    }

    /** Whether the VM can pass this path to the OS (a C locale cannot encode non-ASCII names). */
    static boolean encodable(Path path) {
        String text = path.toString();
        boolean ascii = true;
        for (int i = 0; i < text.length() && ascii; i++) ascii = text.charAt(i) < 0x80;
        if (ascii) return true;
        String jnu = System.getProperty("sun.jnu.encoding");
        try {
            Charset charset = jnu == null ? Charset.defaultCharset() : Charset.forName(jnu);
            return charset.newEncoder().canEncode(text);
        } catch (RuntimeException e) {
            return true;
        }
    }
}
