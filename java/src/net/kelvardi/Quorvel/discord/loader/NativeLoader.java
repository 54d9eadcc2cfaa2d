package net.kelvardi.Quorvel.discord.loader;

import java.io.File;
import java.io.FileInputStream;
import java.io.IOException;
import java.io.InputStream;
import java.net.JarURLConnection;
import java.net.URISyntaxException;
import java.net.URL;
import java.net.URLConnection;
import java.nio.channels.FileChannel;
import java.nio.channels.FileLock;
import java.nio.channels.OverlappingFileLockException;
import java.nio.charset.Charset;
import java.nio.charset.StandardCharsets;
import java.nio.file.AtomicMoveNotSupportedException;
import java.nio.file.DirectoryStream;
import java.nio.file.FileSystems;
import java.nio.file.FileVisitResult;
import java.nio.file.Files;
import java.nio.file.InvalidPathException;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.SimpleFileVisitor;
import java.nio.file.StandardCopyOption;
import java.nio.file.StandardOpenOption;
import java.nio.file.attribute.BasicFileAttributes;
import java.nio.file.attribute.FileAttribute;
import java.nio.file.attribute.FileTime;
import java.nio.file.attribute.PosixFilePermission;
import java.nio.file.attribute.PosixFilePermissions;
import java.security.CodeSource;
import java.security.MessageDigest;
import java.security.NoSuchAlgorithmException;
import java.util.ArrayList;
import java.util.HashMap;
import java.util.HexFormat;
import java.util.List;
import java.util.Map;
import java.util.Set;
import java.util.TreeSet;
import java.util.function.Consumer;
import java.util.function.Predicate;
import java.util.jar.JarEntry;
import java.util.jar.JarFile;
import java.util.zip.CRC32;

/**
 * Finds, checks, extracts and loads the native libraries of quorvel-discord
 * and of the offline Discord, for the classes that declare their natives
 * (which pass their own {@code System.load}, so that each library binds to
 * their class loader). The decisions are {@link LoadPlan}'s; this class does
 * the file work.
 *
 * <p>What it loads, it loads by its real path after checking that no other
 * user (root aside) could have written it: on Linux every directory from
 * {@code /} down to the file is owned by this VM's user or root and writable
 * by no one else (a sticky directory such as {@code /tmp} aside, whose entry
 * below must then be ours or root's; group write counts as no one else's
 * when the group is this user's private group), and the file itself is a
 * regular file owned by us or root that no one else may write. As nobody else can change
 * anything on that path, nothing can be swapped between the check and the
 * load.
 *
 * <p>A jar's natives are listed, with their SHA-256, in
 * {@code META-INF/natives/<artifact>.sha256}. They are extracted once per
 * version and list into a per-user cache ({@code $XDG_CACHE_HOME} or
 * {@code ~/.cache} on Linux, {@code %LOCALAPPDATA%} on Windows, only when
 * absolute), each checked against its SHA-256 when extracted, written
 * owner-only under a temporary name and moved into place. A later start
 * checks the cached file's size and CRC-32 against the jar's entry (the
 * directories being private, this catches a damaged or stale file, not an
 * attacker; see docs/shipping.md) and rewrites it when they differ. A cache
 * that cannot be used (not private, not writable, not nameable in this
 * locale, mounted noexec) gives way to a private temporary directory of this
 * VM, removed at exit or, after a kill, by the next VM that needs one.
 *
 * <p>All state is guarded by {@code NativeLoader.class}. Not part of the
 * game-facing API.
 */
public final class NativeLoader {
    static final String MODULE_ARTIFACT = "quorvel-discord";
    static final String OFFLINE_ARTIFACT = "quorvel-offline-discord";
    /** Whether files have POSIX owners and modes ("unix" attributes): every OS but Windows here. */
    private static final boolean POSIX = !"windows".equals(LoadPlan.osFamily(System.getProperty("os.name")));
    private static final boolean UNIX = POSIX;
    private static final String FALLBACK_PREFIX = "quorvel-discord-";
    private static final String LOCK_FILE = ".lock";
    private static final String USED_FILE = ".used";
    private static final long DAY_MILLIS = 24L * 60 * 60 * 1000;
    /** A cache version or SDK directory not used for this long is removed. */
    static final long UNUSED_MILLIS = 30 * DAY_MILLIS;

    private static Bundle moduleBundle;           // found once (see moduleBundle()); null when the jar has no list
    private static Bundle offlineBundle;
    private static boolean moduleSearched;
    private static boolean offlineSearched;
    private static boolean moduleTried;           // loadModule has run
    private static String moduleFailure;          // its sentence when the module is unavailable
    private static Path loadedSdk;                // the SDK library loaded for the module, real path
    private static Path offlineStandin;           // the stand-in the offline Discord loaded, real path
    private static boolean offlineNoticeWritten;
    private static Consumer<String> diagnostics;  // the facade's line writer, from loadModule
    private static int uid = -1;                  // this VM's user, once known

    private NativeLoader() {}

    /**
     * Loads Discord's SDK library and then the module, through {@code load}
     * (the natives' class's {@code System.load}); {@code diagnostics} receives
     * the one line saying that the SDK is the offline Discord's stand-in, when
     * it is.
     *
     * @param load System.load of the natives' class
     * @param diagnostics the facade's diagnostic line writer
     * @return null when both are loaded, else one sentence saying why Discord
     *     cannot be used; never throws
     */
    public static synchronized String loadModule(Consumer<String> load, Consumer<String> diagnostics) {
        NativeLoader.diagnostics = diagnostics;
        moduleTried = true;
        String reason = loadModuleOrSay(load);
        if (reason != null) {
            moduleFailure = reason;
            bindUnavailable(load);
        } else if (offlineStandin != null || (loadedSdk != null && loadedSdk.equals(standinIfKnown()))) {
            offlineNotice(loadedSdk);
        }
        return reason;
    }

    /**
     * Binds the natives' class to the unavailable natives (each throws
     * UnsatisfiedLinkError with the reason): from java.library.path, else
     * from the jar (its cache, else the private temporary directory). Where
     * neither can be loaded (a platform without natives, nowhere to execute
     * from), the VM's own UnsatisfiedLinkError remains.
     */
    private static void bindUnavailable(Consumer<String> load) {
        String os = System.getProperty("os.name");
        String file = LoadPlan.libraryFile(os, "quorvel_discord_unavailable");
        try {
            Path onPath = firstFile(libraryPath(), file);
            if (onPath != null) {
                loadTrusted(load, onPath);
                return;
            }
            String platform = LoadPlan.platformOf(os, System.getProperty("os.arch"));
            Bundle jar = moduleBundle();
            if (platform != null && jar != null && jar.has(platform, file)) loadFromJar(load, jar, platform, file, null);
        } catch (Refused | IOException | RuntimeException | UnsatisfiedLinkError e) {
            // The VM's own UnsatisfiedLinkError remains; the reason is still in DiscordSession.
        }
    }

    private static String loadModuleOrSay(Consumer<String> load) {
        try {
            String os = System.getProperty("os.name");
            String moduleProperty = System.getProperty(LoadPlan.MODULE_PROPERTY);
            String sdkProperty = System.getProperty(LoadPlan.SDK_PROPERTY);
            boolean offlineByProperty = "true".equalsIgnoreCase(System.getProperty(LoadPlan.OFFLINE_PROPERTY));
            List<Path> libraryPath = libraryPath();
            // Only what the plan can use is looked for: the jar's list when the module is not on
            // disk, the offline jar's when the property chooses it, the game's code when the SDK
            // is to be searched for.
            boolean moduleOnDisk = LoadPlan.set(moduleProperty) || firstFile(libraryPath, moduleFile()) != null;
            boolean search = offlineStandin == null && !LoadPlan.set(sdkProperty) && !offlineByProperty;
            LoadPlan plan = LoadPlan.decide(new LoadPlan.Inputs(os, System.getProperty("os.arch"), moduleProperty,
                    sdkProperty, offlineStandin, offlineByProperty, libraryPath, search ? gameDirs() : List.of(),
                    moduleOnDisk ? Set.of() : platformsOf(moduleBundle()),
                    offlineByProperty && offlineStandin == null ? platformsOf(offlineBundle()) : Set.of(),
                    new IsFile()));
            if (plan.failure() != null) return plan.failure();

            Path sdk;
            if (plan.sdkSource() == LoadPlan.Source.OFFLINE && offlineStandin != null) {
                sdk = offlineStandin; // loaded by the offline Discord already
            } else if (plan.sdkSource() == LoadPlan.Source.OFFLINE && plan.sdk() == null) {
                sdk = loadFromJar(load, offlineBundle(), plan.platform(), sdkFile(), null);
                offlineStandin = sdk;
            } else {
                sdk = loadTrusted(load, plan.sdk());
                if (plan.sdkSource() == LoadPlan.Source.OFFLINE) offlineStandin = sdk;
            }
            loadedSdk = sdk;

            if (plan.moduleSource() == LoadPlan.Source.JAR) {
                loadFromJar(load, moduleBundle(), plan.platform(), moduleFile(), sdk);
            } else {
                loadTrusted(load, plan.module());
            }
            return null;
        } catch (Refused e) {
            return "Discord is not available: " + e.getMessage() + ".";
        } catch (IOException | RuntimeException e) {
            return "Discord is not available: its native libraries could not be prepared (" + e + ").";
        }
    }

    /**
     * Loads the further native library {@code baseName} of quorvel-discord's jar
     * (libquorvel_store.so / quorvel_store.dll), found and checked exactly as the module is
     * (-Dquorvel.discord.library's directory, java.library.path, else the jar's natives for this
     * platform, extracted into the same checked cache), through {@code load} (the natives'
     * class's System.load). Never throws.
     * @param baseName the library's name without prefix and suffix ({@code quorvel_store})
     * @param load System.load of the natives' class
     * @return null when loaded, else one sentence saying why not
     */
    public static synchronized String loadHelper(String baseName, Consumer<String> load) {
        String os = System.getProperty("os.name");
        String file = LoadPlan.libraryFile(os, baseName);
        String named = System.getProperty(LoadPlan.MODULE_PROPERTY);
        Path namedDir = null;
        try {
            if (LoadPlan.set(named)) namedDir = Path.of(named).toAbsolutePath().getParent();
            List<Path> dirs = new ArrayList<>();
            if (namedDir != null) dirs.add(namedDir);
            dirs.addAll(libraryPath());
            Path found = firstFile(dirs, file);
            if (found != null) {
                loadTrusted(load, found);
                return null;
            }
            String platform = LoadPlan.platformOf(os, System.getProperty("os.arch"));
            Bundle jar = moduleBundle();
            if (platform != null && jar != null && jar.has(platform, file)) {
                loadFromJar(load, jar, platform, file, null);
                return null;
            }
            return "Discord's helper library " + file + " is not available: it was not found beside -D"
                    + LoadPlan.MODULE_PROPERTY + " (" + (namedDir == null ? "not set" : namedDir.toString())
                    + "), on java.library.path (" + LoadPlan.shown(libraryPath()) + ") or in the jar's natives for "
                    + (platform == null ? os + " " + System.getProperty("os.arch") : platform) + ".";
        } catch (Refused e) {
            return "Discord's helper library " + file + " is not available: " + e.getMessage() + ".";
        } catch (IOException | RuntimeException e) {
            return "Discord's helper library " + file + " is not available: it could not be prepared (" + e + ").";
        }
    }

    /**
     * Loads the offline Discord's stand-in and its control library through
     * {@code load}: both from the offline Discord's jar when it has this
     * platform's, else the control library from {@code java.library.path}
     * (its run path finds the stand-in beside it). This is the deliberate act
     * that makes the stand-in the module's SDK: called before the module is
     * loaded, the module then takes the stand-in; called after the module was
     * bound to another SDK library, or found unavailable, it refuses.
     *
     * @param load System.load of the offline Discord's natives' class
     * @throws UnsatisfiedLinkError with one sentence saying why the offline
     *     Discord cannot be used
     */
    public static synchronized void loadOfflineControl(Consumer<String> load) {
        String os = System.getProperty("os.name");
        String control = LoadPlan.libraryFile(os, "offlinediscord_jni");
        String platform = LoadPlan.platformOf(os, System.getProperty("os.arch"));
        try {
            Bundle offlineBundle = offlineBundle();
            boolean loaded = offlineStandin != null; // by the module, chosen with the property
            if (platform != null && offlineBundle != null && offlineBundle.has(platform, sdkFile())) {
                if (!loaded) {
                    Path standin = refuseWhenBound(offlineBundle.extract(platform, sdkFile(), false));
                    if (!standin.equals(loadedSdk)) standin = loadFromJar(load, offlineBundle, platform, sdkFile(), null);
                    offlineStandin = standin;
                }
                loadFromJar(load, offlineBundle, platform, control, null);
                return;
            }
            Path jni = firstFile(libraryPath(), control);
            if (jni != null) {
                Path beside = jni.resolveSibling(sdkFile());
                if (loaded) {
                    // the module loaded the stand-in beside this control library
                } else if (Files.isRegularFile(beside)) {
                    // Loaded as the control library's dependency, not by System.load: a module
                    // class of another class loader may still load it by name.
                    offlineStandin = refuseWhenBound(checked(beside));
                } else {
                    refuseWhenBound(null);
                }
                loadTrusted(load, jni);
                return;
            }
        } catch (Refused e) {
            throw new UnsatisfiedLinkError("The offline Discord cannot be used: " + e.getMessage() + ".");
        } catch (IOException e) {
            throw new UnsatisfiedLinkError("The offline Discord cannot be used: its natives could not be prepared ("
                    + e + ").");
        }
        throw new UnsatisfiedLinkError("The offline Discord cannot load: its jar has no natives for "
                + (platform == null ? os + " " + System.getProperty("os.arch") : platform) + " and " + control
                + " is not on java.library.path (" + LoadPlan.shown(libraryPath()) + ").");
    }

    /**
     * The stand-in may become the module's SDK only while the module has not
     * been loaded, or when the module already bound this very file.
     */
    private static Path refuseWhenBound(Path standin) throws Refused {
        if (!moduleTried) return standin;
        if (moduleFailure != null) {
            throw new Refused("quorvel-discord was used first in this VM and found Discord unavailable ("
                    + trimPeriod(moduleFailure) + "), so the offline Discord must be used before DiscordSession "
                    + "or SocialSdkBackend (OfflineDiscordScript.reset() first), or chosen with -D"
                    + LoadPlan.OFFLINE_PROPERTY + "=true");
        }
        if (standin == null || !standin.equals(loadedSdk)) {
            throw new Refused("quorvel-discord is already bound to Discord's SDK library " + loadedSdk
                    + " in this VM, so the offline Discord must be used before DiscordSession or SocialSdkBackend "
                    + "(OfflineDiscordScript.reset() first), or chosen with -D" + LoadPlan.OFFLINE_PROPERTY + "=true");
        }
        offlineNotice(standin);
        return standin;
    }

    /** The one line of a VM whose module is bound to the stand-in. */
    private static void offlineNotice(Path standin) {
        if (offlineNoticeWritten || diagnostics == null) return;
        offlineNoticeWritten = true;
        diagnostics.accept("Discord is the offline Discord here (its stand-in " + standin
                + "): chosen by this VM's tests, nothing reaches Discord");
    }

    /** The stand-in beside the offline control on java.library.path, when there is one (real path). */
    private static Path standinIfKnown() {
        Path jni = firstFile(libraryPath(), LoadPlan.libraryFile(System.getProperty("os.name"), "offlinediscord_jni"));
        if (jni == null) return null;
        try {
            return jni.resolveSibling(sdkFile()).toRealPath();
        } catch (IOException e) {
            return null;
        }
    }

    private static String trimPeriod(String sentence) {
        return sentence.endsWith(".") ? sentence.substring(0, sentence.length() - 1) : sentence;
    }

    private static String sdkFile() {
        return LoadPlan.libraryFile(System.getProperty("os.name"), "discord_partner_sdk");
    }

    private static String moduleFile() {
        return LoadPlan.libraryFile(System.getProperty("os.name"), "quorvel_discord");
    }

    private static Set<String> platformsOf(Bundle bundle) {
        return bundle == null ? Set.of() : bundle.platforms();
    }

    /** quorvel-discord's natives: this class's own jar's list (or, exploded, its class loader's), or null. */
    private static Bundle moduleBundle() throws IOException {
        if (!moduleSearched) {
            moduleSearched = true;
            moduleBundle = Bundle.find(resourceLoader(), MODULE_ARTIFACT, true);
        }
        return moduleBundle;
    }

    /** The offline Discord's natives, from its jar through the class loader, or null. */
    private static Bundle offlineBundle() throws IOException {
        if (!offlineSearched) {
            offlineSearched = true;
            offlineBundle = Bundle.find(resourceLoader(), OFFLINE_ARTIFACT, false);
        }
        return offlineBundle;
    }

    /** A file found on disk: checked (see the class comment), then loaded by its real path. */
    private static Path loadTrusted(Consumer<String> load, Path file) throws Refused {
        Path real = checked(file);
        try {
            load.accept(real.toString());
        } catch (UnsatisfiedLinkError e) {
            throw new Refused(real + " could not be loaded (" + e.getMessage() + ")");
        }
        return real;
    }

    /** The real path of a file found on disk once it passed the check. */
    private static Path checked(Path file) throws Refused {
        Path real;
        try {
            real = file.toAbsolutePath().toRealPath();
        } catch (IOException e) {
            throw new Refused(file + " could not be opened (" + e.getMessage() + ")");
        }
        try {
            checkPrivatePath(real, false);
        } catch (IOException e) {
            throw new Refused(real + " is not loaded, as another user could have changed it (" + e.getMessage() + ")");
        }
        return real;
    }

    /**
     * A jar's native, extracted (or found current) in the cache and loaded;
     * where that fails to load (a cache mounted noexec), extracted into the
     * private temporary directory and loaded from there. With {@code sdk} the
     * file is the module, placed beside a link to that SDK library.
     */
    private static Path loadFromJar(Consumer<String> load, Bundle bundle, String platform, String name, Path sdk)
            throws IOException, Refused {
        Path file = sdk == null ? bundle.extract(platform, name, false) : bundle.extractModule(platform, name, sdk, false);
        try {
            load.accept(file.toString());
            return file;
        } catch (UnsatisfiedLinkError e) {
            if (bundle.inFallback(file)) throw new Refused(file + " could not be loaded (" + e.getMessage() + ")");
            bundle.cacheFailed();
            Path again = sdk == null ? bundle.extract(platform, name, true) : bundle.extractModule(platform, name, sdk, true);
            try {
                load.accept(again.toString());
                return again;
            } catch (UnsatisfiedLinkError e2) {
                throw new Refused(again + " could not be loaded (" + e2.getMessage() + "), nor from the cache "
                        + file + " (" + e.getMessage() + ")");
            }
        }
    }

    private static ClassLoader resourceLoader() {
        ClassLoader own = NativeLoader.class.getClassLoader();
        return own != null ? own : ClassLoader.getSystemClassLoader();
    }

    static List<Path> libraryPath() {
        List<Path> dirs = new ArrayList<>();
        String value = System.getProperty("java.library.path", "");
        int start = 0;
        while (start <= value.length()) {
            int end = value.indexOf(File.pathSeparatorChar, start);
            if (end < 0) end = value.length();
            if (end > start) {
                try {
                    dirs.add(Path.of(value.substring(start, end)));
                } catch (InvalidPathException e) {
                    // an entry that is no path on this system holds no library
                }
            }
            start = end + 1;
        }
        return dirs;
    }

    private static Path firstFile(List<Path> dirs, String file) {
        for (Path dir : dirs) {
            Path candidate = dir.resolve(file);
            if (Files.isRegularFile(candidate)) return candidate;
        }
        return null;
    }

    /** Whether a path is a regular file, for LoadPlan (a class, not a lambda: no bootstrap at start-up). */
    private static final class IsFile implements Predicate<Path> {
        @Override
        public boolean test(Path path) {
            return Files.isRegularFile(path);
        }
    }

    /**
     * The directory of the game's code: the jar or class directory of the
     * first caller outside this library and the JDK (for jpackage, the app
     * directory). The working directory is not the game's: a library there
     * is loaded only when a property names it. The caller comes from a stack
     * trace (names only, cheap) when it is a class of the application class
     * loader, else from a StackWalker (any class loader, dearer).
     */
    private static List<Path> gameDirs() {
        Path dir = null;
        boolean found = false;
        for (StackTraceElement frame : new Throwable().getStackTrace()) {
            String name = frame.getClassName();
            if (ours(name)) continue;
            String loader = frame.getClassLoaderName();
            if (loader == null && (frame.getModuleName() != null || name.startsWith("jdk.internal.reflect."))) {
                continue; // the JDK's own frames (reflection, launchers)
            }
            if ("platform".equals(loader)) continue;
            if ("app".equals(loader)) {
                try {
                    Class<?> type = Class.forName(name, false, ClassLoader.getSystemClassLoader());
                    if (type.getClassLoader() == ClassLoader.getSystemClassLoader()) {
                        dir = codeDirectory(type);
                        found = true;
                    }
                } catch (ClassNotFoundException | LinkageError e) {
                    // the walker below tells
                }
            }
            break;
        }
        if (!found) {
            GameCode walker = new GameCode();
            StackWalker.getInstance(StackWalker.Option.RETAIN_CLASS_REFERENCE).forEach(walker);
            dir = walker.dir;
        }
        return dir == null ? List.of() : List.of(dir);
    }

    private static boolean ours(String className) {
        return className.startsWith("net.kelvardi.Quorvel.discord.") || className.startsWith("net.kelvardi.offlinediscord.");
    }

    private static final class GameCode implements Consumer<StackWalker.StackFrame> {
        Path dir;
        boolean done;

        @Override
        public void accept(StackWalker.StackFrame frame) {
            if (done) return;
            Class<?> type = frame.getDeclaringClass();
            ClassLoader loader = type.getClassLoader();
            if (ours(type.getName()) || loader == null || loader == ClassLoader.getPlatformClassLoader()) return;
            dir = codeDirectory(type);
            done = true;
        }
    }

    private static Path codeDirectory(Class<?> type) {
        try {
            CodeSource source = type.getProtectionDomain().getCodeSource();
            if (source == null || source.getLocation() == null) return null;
            Path location = Path.of(source.getLocation().toURI()).toAbsolutePath();
            return Files.isDirectory(location) ? location : location.getParent();
        } catch (URISyntaxException | RuntimeException e) {
            return null;
        }
    }

    /**
     * The per-user cache directory for an OS family, from its environment and
     * home, or null when none can be named: only an absolute
     * {@code XDG_CACHE_HOME} / {@code LOCALAPPDATA} or home counts. A user
     * without a passwd entry has the home "?" (JDK 17 even with {@code HOME}
     * set), which would be the working directory: then an absolute
     * {@code HOME} serves on Linux, else nothing.
     *
     * @param osName {@code os.name}
     * @param env the environment ({@code XDG_CACHE_HOME}, {@code LOCALAPPDATA}, {@code HOME})
     * @param userHome {@code user.home}
     * @return the cache's base directory, or null
     */
    public static Path cacheBase(String osName, Map<String, String> env, String userHome) {
        boolean windows = "windows".equals(LoadPlan.osFamily(osName));
        return cacheBase(osName, env.get(windows ? "LOCALAPPDATA" : "XDG_CACHE_HOME"), userHome, env.get("HOME"));
    }

    private static Path cacheBase(String osName, String named, String userHome, String homeVariable) {
        boolean windows = "windows".equals(LoadPlan.osFamily(osName));
        Path base = absolute(named);
        if (base != null) return base;
        Path home = absolute(userHome);
        if (home == null && !windows) home = absolute(homeVariable);
        if (home == null) return null;
        return windows ? home.resolve("AppData").resolve("Local") : home.resolve(".cache");
    }

    private static Path absolute(String path) {
        if (path == null || path.isEmpty()) return null;
        Path named = Path.of(path);
        return named.isAbsolute() ? named : null;
    }

    // ---- who may have written a file

    /** This VM's user id (from /proc/self, else the owner of a file it makes). */
    private static int uid() throws IOException {
        if (uid < 0) {
            try {
                uid = (Integer) Files.getAttribute(Path.of("/proc/self"), "unix:uid");
            } catch (IOException | RuntimeException e) {
                Path probe = Files.createTempFile("quorvel-uid-", ".tmp");
                try {
                    uid = (Integer) Files.getAttribute(probe, "unix:uid", LinkOption.NOFOLLOW_LINKS);
                } finally {
                    Files.deleteIfExists(probe);
                }
            }
        }
        return uid;
    }

    /**
     * Fails unless only this VM's user or root could have written the file
     * or directory at {@code real} (a real path: no link in it) or any
     * directory above it: each owned by us or root and writable by no one
     * else, except a sticky directory (its entries cannot be replaced by
     * others). Group write counts as no one else's only when the group is
     * this user's private group (see {@link #privateGroup}). Without the
     * unix view (Windows) nothing is checked here: the per-user profile
     * directories protect the cache there.
     */
    static void checkPrivatePath(Path real, boolean directory) throws IOException {
        if (!UNIX) return;
        int me = uid();
        Path root = real.getRoot();
        int names = real.getNameCount();
        for (int i = 0; i <= names; i++) {
            Path at = i == 0 ? root : root.resolve(real.subpath(0, i));
            Map<String, Object> attributes = Files.readAttributes(at, "unix:uid,gid,mode", LinkOption.NOFOLLOW_LINKS);
            int owner = (Integer) attributes.get("uid");
            int group = (Integer) attributes.get("gid");
            int mode = (Integer) attributes.get("mode");
            int type = mode & 0170000;
            boolean last = i == names;
            if (owner != me && owner != 0) throw new IOException(at + " belongs to another user (uid " + owner + ")");
            if (!last) {
                if (type != 0040000) throw new IOException(at + " is not a directory");
                if ((mode & 01000) == 0) refuseOthersWrite(at, mode, group);
            } else {
                if (type != (directory ? 0040000 : 0100000)) {
                    throw new IOException(at + " is not a " + (directory ? "directory" : "regular file"));
                }
                refuseOthersWrite(at, mode, group);
            }
        }
    }

    private static void refuseOthersWrite(Path at, int mode, int group) throws IOException {
        if ((mode & 0002) != 0) throw new IOException(at + " may be written by others than its owner");
        if ((mode & 0020) != 0 && !ourPrivateGroup(group)) {
            throw new IOException(at + " may be written by its group (gid " + group
                    + "), which is not this user's private group");
        }
    }

    /** Whether an entry directly in a checked directory is ours (or root's) and written by no one else. */
    private static boolean privateEntry(Path path, boolean directory) throws IOException {
        if (!UNIX) return true;
        Map<String, Object> attributes = Files.readAttributes(path, "unix:uid,gid,mode", LinkOption.NOFOLLOW_LINKS);
        int owner = (Integer) attributes.get("uid");
        int mode = (Integer) attributes.get("mode");
        return (owner == uid() || owner == 0) && (mode & 0170000) == (directory ? 0040000 : 0100000)
                && (mode & 0002) == 0 && ((mode & 0020) == 0 || ourPrivateGroup((Integer) attributes.get("gid")));
    }

    /** Whether {@code gid} is this VM's primary group and, by the local account files, holds only this user. */
    private static boolean ourPrivateGroup(int gid) {
        return PrivateGroup.OURS && PrivateGroup.GID == gid;
    }

    /**
     * This VM's primary group and whether it is private, decided once, when
     * a group-writable entry is first met (a class of its own so that the
     * warm path of a normal install, with no group write, never reads the
     * account files). Anything unreadable counts as not private.
     */
    private static final class PrivateGroup {
        static final int GID;
        static final boolean OURS;

        static {
            int gid = -1;
            boolean ours = false;
            try {
                gid = (Integer) Files.getAttribute(Path.of("/proc/self"), "unix:gid");
                ours = privateGroup(accountFile("/etc/passwd"), accountFile("/etc/group"), uid(), gid,
                        System.getProperty("user.name"));
            } catch (IOException | RuntimeException e) {
                ours = false;
            }
            GID = gid;
            OURS = ours;
        }

        private static String accountFile(String name) throws IOException {
            return new String(Files.readAllBytes(Path.of(name)), StandardCharsets.UTF_8);
        }
    }

    /**
     * Whether the local account files show that no one but the user
     * {@code userName} (uid {@code uid}) can be in group {@code gid}: the
     * user has a {@code passwd} entry of that name and uid; no other uid has
     * {@code gid} as its primary group; {@code group} has at least one entry
     * for {@code gid}, and every such entry lists no member or only this
     * user. Empty lines and lines starting with {@code #} are skipped (as
     * the C library does); any other line that is not a well-formed entry,
     * and any NIS inclusion ({@code +}, {@code -}), makes the answer false,
     * as does an unreadable or absent entry: accounts known only through
     * NSS (LDAP, SSSD) cannot be vouched for here. Public for the tests
     * only.
     *
     * @param passwd the contents of {@code /etc/passwd}
     * @param group the contents of {@code /etc/group}
     * @param uid this user's id
     * @param gid the group in question (this VM's primary group)
     * @param userName this user's name ({@code user.name})
     * @return whether only this user can be in the group
     */
    public static boolean privateGroup(String passwd, String group, int uid, int gid, String userName) {
        if (passwd == null || group == null || userName == null || userName.isEmpty()) return false;
        long me = uid & 0xFFFFFFFFL;
        long ours = gid & 0xFFFFFFFFL;
        String[] fields = new String[7];
        boolean foundMe = false;
        for (int at = 0; at < passwd.length(); ) {
            int end = lineEnd(passwd, at);
            int count = fields(passwd, at, end, fields);
            at = end + 1;
            if (count == 0) continue;
            if (count != 7 || fields[0].isEmpty()) return false;
            long entryUid = id(fields[2]);
            long entryGid = id(fields[3]);
            if (entryUid < 0 || entryGid < 0) return false;
            if (entryUid == me && fields[0].equals(userName)) foundMe = true;
            if (entryGid == ours && entryUid != me) return false;
        }
        if (!foundMe) return false;
        boolean foundGroup = false;
        for (int at = 0; at < group.length(); ) {
            int end = lineEnd(group, at);
            int count = fields(group, at, end, fields);
            at = end + 1;
            if (count == 0) continue;
            if (count != 4 || fields[0].isEmpty()) return false;
            long entryGid = id(fields[2]);
            if (entryGid < 0) return false;
            if (entryGid != ours) continue;
            foundGroup = true;
            String members = fields[3];
            for (int m = 0; m <= members.length(); ) {
                int comma = members.indexOf(',', m);
                if (comma < 0) comma = members.length();
                if (comma > m && !members.substring(m, comma).equals(userName)) return false;
                m = comma + 1;
            }
        }
        return foundGroup;
    }

    private static int lineEnd(String text, int from) {
        int end = text.indexOf('\n', from);
        return end < 0 ? text.length() : end;
    }

    /**
     * Splits {@code text[from, end)} at colons into {@code into}: the number
     * of fields, 0 for a line to skip (empty or a comment), -1 for one that
     * cannot be an entry (more fields than {@code into} holds, a NIS
     * inclusion).
     */
    private static int fields(String text, int from, int end, String[] into) {
        if (end > from && text.charAt(end - 1) == '\r') end--;
        if (from == end || text.charAt(from) == '#') return 0;
        char first = text.charAt(from);
        if (first == '+' || first == '-') return -1;
        int count = 0;
        int start = from;
        for (int i = from; i <= end; i++) {
            if (i == end || text.charAt(i) == ':') {
                if (count == into.length) return -1;
                into[count++] = text.substring(start, i);
                start = i + 1;
            }
        }
        return count;
    }

    /** A decimal id of at most ten digits that fits 32 bits, or -1. */
    private static long id(String digits) {
        if (digits.isEmpty() || digits.length() > 10) return -1;
        long value = 0;
        for (int i = 0; i < digits.length(); i++) {
            char c = digits.charAt(i);
            if (c < '0' || c > '9') return -1;
            value = value * 10 + (c - '0');
        }
        return value <= 0xFFFFFFFFL ? value : -1;
    }

    private static FileAttribute<Set<PosixFilePermission>> ownerOnlyDir() {
        return PosixFilePermissions.asFileAttribute(PosixFilePermissions.fromString("rwx------"));
    }

    private static FileAttribute<Set<PosixFilePermission>> ownerOnlyFile() {
        return PosixFilePermissions.asFileAttribute(PosixFilePermissions.fromString("rw-------"));
    }

    /**
     * What the loader leaves behind, off the warm path (a class of its own,
     * loaded only when a fallback is made, a version is marked used on a new
     * day, or something is pruned): the private temporary directory of this
     * VM and its removal, and the cache's pruning.
     */
    private static final class Housekeeping {
        private static Path privateFallback;     // this VM's temporary directory, once made
        private static FileChannel fallbackLock; // held while this VM lives: "in use"

        private Housekeeping() {}


        /**
         * This VM's own temporary directory: created owner-only on first use,
         * checked, locked while the VM lives and removed as a whole at exit. Its
         * creation first removes our directories of VMs that are gone (killed:
         * their lock is free).
         */
        private static synchronized Path privateFallback() throws IOException {
            if (privateFallback == null) {
                Path tmp = Path.of(System.getProperty("java.io.tmpdir")).toAbsolutePath().toRealPath();
                removeStale(tmp);
                Path dir = POSIX ? Files.createTempDirectory(tmp, FALLBACK_PREFIX, ownerOnlyDir())
                                 : Files.createTempDirectory(tmp, FALLBACK_PREFIX);
                boolean kept = false;
                try {
                    checkPrivatePath(dir, true);
                    FileChannel lock = FileChannel.open(dir.resolve(LOCK_FILE), StandardOpenOption.CREATE_NEW,
                            StandardOpenOption.WRITE);
                    lock.lock();
                    fallbackLock = lock;
                    Runtime.getRuntime().addShutdownHook(new Remover(dir));
                    kept = true;
                } finally {
                    if (!kept) removeTree(dir);
                }
                privateFallback = dir;
            }
            return privateFallback;
        }

        /** Removes our fallback directories under {@code tmp} that no live VM holds. */
        private static void removeStale(Path tmp) {
            try (DirectoryStream<Path> entries = Files.newDirectoryStream(tmp)) {
                for (Path dir : entries) {
                    if (!dir.getFileName().toString().startsWith(FALLBACK_PREFIX)) continue;
                    try {
                        if (!privateEntry(dir, true) || (UNIX && !ownedByMe(dir))) continue;
                        Path lockFile = dir.resolve(LOCK_FILE);
                        if (Files.isRegularFile(lockFile, LinkOption.NOFOLLOW_LINKS)) {
                            try (FileChannel channel = FileChannel.open(lockFile, StandardOpenOption.WRITE,
                                    LinkOption.NOFOLLOW_LINKS)) {
                                FileLock free = channel.tryLock();
                                if (free != null) removeTree(dir);
                            } catch (OverlappingFileLockException e) {
                                // ours: this VM's own
                            }
                        } else if (System.currentTimeMillis() - Files.getLastModifiedTime(dir, LinkOption.NOFOLLOW_LINKS)
                                .toMillis() > DAY_MILLIS) {
                            removeTree(dir); // an older version's, or a VM killed before it took its lock
                        }
                    } catch (IOException | RuntimeException e) {
                        // another time
                    }
                }
            } catch (IOException | RuntimeException e) {
                // housekeeping only
            }
        }

        private static boolean ownedByMe(Path path) throws IOException {
            return (Integer) Files.getAttribute(path, "unix:uid", LinkOption.NOFOLLOW_LINKS) == uid();
        }

        /** Removes a directory and everything in it, following no link; errors leave the rest. */
        static void removeTree(Path dir) {
            try {
                Files.walkFileTree(dir, new TreeRemover());
            } catch (IOException | RuntimeException e) {
                // what remains is removed another time
            }
        }

        private static final class TreeRemover extends SimpleFileVisitor<Path> {
            @Override
            public FileVisitResult visitFile(Path file, BasicFileAttributes attrs) throws IOException {
                Files.deleteIfExists(file);
                return FileVisitResult.CONTINUE;
            }

            @Override
            public FileVisitResult visitFileFailed(Path file, IOException e) {
                return FileVisitResult.CONTINUE;
            }

            @Override
            public FileVisitResult postVisitDirectory(Path dir, IOException e) throws IOException {
                Files.deleteIfExists(dir);
                return FileVisitResult.CONTINUE;
            }
        }

        /** The shutdown hook removing this VM's temporary directory (mapped libraries stay mapped on Linux). */
        private static final class Remover extends Thread {
            private final Path dir;

            Remover(Path dir) {
                super("quorvel-discord temporary directory removal");
                this.dir = dir;
            }

            @Override
            public void run() {
                removeTree(dir);
            }
        }

        /**
         * Marks a version used today, at most once a day per version: under
         * its shared lock (so that no VM prunes it meanwhile) its
         * {@code .used} time is set; then the versions and SDK directories
         * unused for {@link NativeLoader#UNUSED_MILLIS} are removed.
         */
        static void markUsed(Path version, Path used, long now) {
            FileAttribute<?>[] ownerOnly = POSIX ? new FileAttribute<?>[] {ownerOnlyFile()} : new FileAttribute<?>[0];
            try (FileChannel channel = FileChannel.open(version.resolve(LOCK_FILE), Set.of(StandardOpenOption.CREATE,
                    StandardOpenOption.READ, StandardOpenOption.WRITE, LinkOption.NOFOLLOW_LINKS), ownerOnly)) {
                channel.lock(0, Long.MAX_VALUE, true);
                if (!Files.exists(used, LinkOption.NOFOLLOW_LINKS)) {
                    Files.newByteChannel(used, Set.of(StandardOpenOption.CREATE_NEW, StandardOpenOption.WRITE),
                            ownerOnly).close();
                } else {
                    Files.setLastModifiedTime(used, FileTime.fromMillis(now));
                }
            } catch (IOException | RuntimeException e) {
                return; // housekeeping only: the cache serves without it
            }
            prune(version, now);
        }

        /** Removes the versions beside this one and the SDK directories below it not used for a while. */
        private static void prune(Path version, long now) {
            try (DirectoryStream<Path> versions = Files.newDirectoryStream(version.getParent())) {
                for (Path other : versions) {
                    if (!other.equals(version)) pruneVersion(other, now);
                }
            } catch (IOException | RuntimeException e) {
                // another day
            }
            try (DirectoryStream<Path> platforms = Files.newDirectoryStream(version)) {
                for (Path platform : platforms) {
                    if (!Files.isDirectory(platform, LinkOption.NOFOLLOW_LINKS)) continue;
                    try (DirectoryStream<Path> entries = Files.newDirectoryStream(platform)) {
                        for (Path entry : entries) {
                            String name = entry.getFileName().toString();
                            if (name.startsWith("sdk-") && unused(entry, now)) {
                                removeTree(entry);
                            } else if (name.startsWith(".") && name.endsWith(".part")
                                    && now - Files.getLastModifiedTime(entry, LinkOption.NOFOLLOW_LINKS).toMillis()
                                            > DAY_MILLIS) {
                                Files.deleteIfExists(entry); // a VM killed while extracting
                            }
                        }
                    }
                }
            } catch (IOException | RuntimeException e) {
                // another day
            }
        }

        /**
         * Removes another version's directory when unused for long: under its
         * exclusive lock (no VM is marking it used), checked again there.
         */
        private static void pruneVersion(Path other, long now) {
            try {
                if (!privateEntry(other, true)) return;
                Path used = other.resolve(USED_FILE);
                Path stamp = Files.exists(used, LinkOption.NOFOLLOW_LINKS) ? used : other;
                if (!unused(stamp, now)) return;
                try (FileChannel channel = FileChannel.open(other.resolve(LOCK_FILE), StandardOpenOption.CREATE,
                        StandardOpenOption.READ, StandardOpenOption.WRITE, LinkOption.NOFOLLOW_LINKS)) {
                    FileLock free = channel.tryLock();
                    if (free != null && unused(stamp, now)) removeTree(other); // no VM holds it
                }
            } catch (IOException | RuntimeException e) {
                // held by a VM (here: OverlappingFileLockException), or gone: not now
            }
        }

        private static boolean unused(Path stamp, long now) throws IOException {
            return now - Files.getLastModifiedTime(stamp, LinkOption.NOFOLLOW_LINKS).toMillis() > UNUSED_MILLIS;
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

    /**
     * The SHA-256 of bytes, as the checksum lists write it.
     *
     * @param bytes what to hash
     * @return 64 lower-case hex digits
     */
    public static String sha256(byte[] bytes) {
        try {
            return HexFormat.of().formatHex(MessageDigest.getInstance("SHA-256").digest(bytes));
        } catch (NoSuchAlgorithmException e) {
            throw new IllegalStateException("the VM has no SHA-256", e);
        }
    }

    private static long crc32(byte[] bytes) {
        CRC32 crc = new CRC32();
        crc.update(bytes, 0, bytes.length);
        return crc.getValue();
    }

    /** A file the loader will not load, and why (the part of a sentence after "Discord is not available: "). */
    private static final class Refused extends Exception {
        private static final long serialVersionUID = 1L;

        Refused(String why) {
            super(why, null, false, false);
        }
    }

    /**
     * One jar's natives: its checksum list, the platforms it covers, and
     * where its files are extracted to.
     *
     * <p>Cache layout: {@code <base>/quorvel/<artifact>-<version>-<list crc>/}
     * holds {@code .lock} (held shared by a VM while it marks the version
     * used, exclusively by one that removes it), {@code .used} (its time: the
     * last day a VM used this version), and one directory per platform with the
     * natives; the module's per-SDK directories {@code sdk-<crc>/} below hold
     * a hard link to the one extracted module and a link named as the SDK.
     */
    public static final class Bundle {
        private final ClassLoader resources;
        private final JarFile jar; // the natives' jar opened directly, or null: through resources
        private final String key; // <artifact>-<version>-<list crc>: the cache directory's name
        private final Map<String, String> sums; // "linux-x86_64/libquorvel_discord.so" -> hex SHA-256
        private final Path cache; // <base>/quorvel/<key>, or null when there is no cache base
        private boolean cacheFailed; // the cache was refused or cannot execute: the fallback serves
        private boolean usedMarked; // this VM looked at the version's .used time

        Bundle(ClassLoader resources, JarFile jar, String key, Map<String, String> sums, Path cacheBase) {
            this.resources = resources;
            this.jar = jar;
            this.key = key;
            this.sums = sums;
            this.cache = cacheBase == null ? null : cacheBase.resolve("quorvel").resolve(key);
        }

        /**
         * The artifact's list: with {@code ownJar} from the jar this class
         * came from, read directly (a jar the class loader has open already:
         * no URL connection), else (exploded classes, other artifacts) through
         * the class loader. Null when there is none.
         */
        static Bundle find(ClassLoader resources, String artifact, boolean ownJar) throws IOException {
            String name = "META-INF/natives/".concat(artifact).concat(".sha256");
            JarFile jar = ownJar ? ownJar() : null;
            byte[] text = null;
            if (jar != null) {
                JarEntry entry = jar.getJarEntry(name);
                if (entry != null) {
                    try (InputStream in = jar.getInputStream(entry)) {
                        text = in.readAllBytes();
                    }
                } else {
                    jar.close();
                    jar = null;
                }
            }
            if (text == null) {
                URL list = resources.getResource(name);
                if (list == null) return null;
                try (InputStream in = list.openStream()) {
                    text = in.readAllBytes();
                }
            }
            String os = System.getProperty("os.name");
            Path base;
            try {
                String home = System.getProperty("user.home");
                base = cacheBase(os, System.getenv("windows".equals(LoadPlan.osFamily(os)) ? "LOCALAPPDATA"
                        : "XDG_CACHE_HOME"), home, absolute(home) == null ? System.getenv("HOME") : null);
            } catch (InvalidPathException e) {
                base = null; // named in characters this VM's locale cannot pass on: the fallback serves
            }
            return parse(resources, jar, artifact, text, base);
        }

        /** The jar NativeLoader was loaded from, opened without signature checks (the list is checked), or null. */
        private static JarFile ownJar() {
            try {
                CodeSource source = NativeLoader.class.getProtectionDomain().getCodeSource();
                URL location = source == null ? null : source.getLocation();
                if (location == null || !"file".equals(location.getProtocol())) return null;
                File file = new File(location.toURI());
                return file.isFile() ? new JarFile(file, false) : null;
            } catch (IOException | URISyntaxException | RuntimeException e) {
                return null;
            }
        }

        /**
         * A jar's natives from its checksum list.
         *
         * @param resources where the natives are read from ({@code natives/<platform>/<file>})
         * @param artifact the artifact's name, the cache directory's prefix
         * @param text the list: a line "version V", then "SHA256  platform/file" lines
         * @param cacheBase the per-user cache's base (see {@link NativeLoader#cacheBase}), or null for none
         * @return the bundle
         * @throws IOException when the list is malformed or names no version
         */
        public static Bundle parse(ClassLoader resources, String artifact, byte[] text, Path cacheBase)
                throws IOException {
            return parse(resources, null, artifact, text, cacheBase);
        }

        private static Bundle parse(ClassLoader resources, JarFile jar, String artifact, byte[] text, Path cacheBase)
                throws IOException {
            String version = null;
            Map<String, String> sums = new HashMap<>();
            String all = new String(text, StandardCharsets.UTF_8);
            int start = 0;
            while (start < all.length()) {
                int end = all.indexOf('\n', start);
                if (end < 0) end = all.length();
                String line = all.substring(start, end).strip();
                start = end + 1;
                if (line.isEmpty()) continue;
                if (line.startsWith("version ")) {
                    version = line.substring(8).strip();
                    continue;
                }
                int gap = line.indexOf("  ");
                if (gap != 64 || line.indexOf("..", gap) >= 0 || line.indexOf('/', gap) < 0) {
                    throw new IOException("malformed line in " + artifact + "'s checksum list: " + line);
                }
                sums.put(line.substring(gap + 2), line.substring(0, gap));
            }
            if (version == null || !versionName(version)) {
                throw new IOException(artifact + "'s checksum list names no version");
            }
            String crc = Long.toHexString(crc32(text) | (1L << 32)).substring(1); // eight digits
            return new Bundle(resources, jar, artifact.concat("-").concat(version).concat("-").concat(crc), sums, cacheBase);
        }

        private static boolean versionName(String version) {
            if (version.isEmpty()) return false;
            for (int i = 0; i < version.length(); i++) {
                char c = version.charAt(i);
                if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '.'
                        || c == '+' || c == '-')) {
                    return false;
                }
            }
            return true;
        }

        /**
         * Whether the jar lists a native.
         *
         * @param platform the platform's directory ({@code linux-x86_64})
         * @param name the file's name
         * @return whether {@code platform/name} is listed
         */
        public boolean has(String platform, String name) {
            return sums.containsKey(platform.concat("/").concat(name));
        }

        /**
         * The platforms the list covers.
         *
         * @return their directory names, sorted
         */
        public Set<String> platforms() {
            Set<String> platforms = new TreeSet<>();
            for (String entry : sums.keySet()) platforms.add(entry.substring(0, entry.indexOf('/')));
            return platforms;
        }

        boolean inFallback(Path file) {
            return cache == null || !file.startsWith(cache);
        }

        /** Later extractions of this VM go to the private temporary directory (the cache cannot execute). */
        void cacheFailed() {
            cacheFailed = true;
        }

        /** The jar entry of an extracted file: its name and its platform directory's (or the one above an sdk- directory). */
        private String entryOf(Path file) throws IOException {
            Path dir = file.getParent();
            for (int up = 0; up < 2 && dir != null && dir.getFileName() != null; up++, dir = dir.getParent()) {
                String entry = dir.getFileName().toString().concat("/").concat(file.getFileName().toString());
                if (sums.containsKey(entry)) return entry;
            }
            throw new IOException(file + " is not one of the jar's natives");
        }

        /**
         * Fails unless an extracted file is the jar's entry (size and CRC-32;
         * see the class comment of NativeLoader).
         *
         * @param file a file extract or extractModule handed out
         * @throws IOException when it is not the jar's entry (any more)
         */
        public void verify(Path file) throws IOException {
            if (!current(file, entryOf(file))) throw new IOException(file + " is not the jar's " + entryOf(file));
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
        public Path extract(String platform, String name, boolean fallbackOnly) throws IOException {
            synchronized (NativeLoader.class) {
                return extractLocked(platform, name, fallbackOnly);
            }
        }

        private Path extractLocked(String platform, String name, boolean fallbackOnly) throws IOException {
            String entry = platform.concat("/").concat(name);
            String sum = sums.get(entry);
            if (sum == null) throw new IOException(entry + " is not in " + key + "'s checksum list");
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
                if (POSIX) {
                    Files.createDirectories(dir, ownerOnlyDir());
                } else {
                    Files.createDirectories(dir);
                }
            }
            Path real = dir.toRealPath();
            checkPrivatePath(real, true);
            if (!usedMarked) useCache(real.getParent());
            return real;
        }

        private Path fallbackDir(String platform) throws IOException {
            Path dir = Housekeeping.privateFallback().resolve(key).resolve(platform);
            if (POSIX) {
                Files.createDirectories(dir, ownerOnlyDir());
            } else {
                Files.createDirectories(dir);
            }
            checkPrivatePath(dir, true);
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
            Housekeeping.markUsed(version, used, now);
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
        public Path extractModule(String platform, String name, Path sdk, boolean fallbackOnly) throws IOException {
            synchronized (NativeLoader.class) {
                return extractModuleLocked(platform, name, sdk, fallbackOnly);
            }
        }

        private Path extractModuleLocked(String platform, String name, Path sdk, boolean fallbackOnly)
                throws IOException {
            Path module = extract(platform, name, fallbackOnly);
            if (!"linux".equals(LoadPlan.osFamily(System.getProperty("os.name")))) return module;
            String entry = platform.concat("/").concat(name);
            byte[] sdkName = sdk.toString().getBytes(StandardCharsets.UTF_8);
            String crc = Long.toHexString(crc32(sdkName) | (1L << 32)).substring(1);
            Path dir = module.resolveSibling("sdk-".concat(crc));
            if (Files.isDirectory(dir, LinkOption.NOFOLLOW_LINKS)) {
                touchDaily(dir);
            } else {
                try {
                    Files.createDirectory(dir, ownerOnlyDir());
                } catch (IOException e) {
                    // a VM starting at the same time made it: as good, checked below
                    if (!Files.isDirectory(dir, LinkOption.NOFOLLOW_LINKS)) throw e;
                }
            }
            if (!privateEntry(dir, true)) throw new IOException(dir + " is not private to this user");
            Path linked = dir.resolve(name);
            if (!(Files.isRegularFile(linked, LinkOption.NOFOLLOW_LINKS) && (Files.isSameFile(linked, module)
                    || current(linked, entry)))) {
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
                if (!current(linked, entry)) throw new IOException(linked + " is not the jar's " + entry);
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
            if (current(target, entry)) return target;
            byte[] content = read(entry, sum);
            Path tmp = POSIX ? Files.createTempFile(dir, "." + name + "-", ".part", ownerOnlyFile())
                             : Files.createTempFile(dir, "." + name + "-", ".part");
            try {
                if (!privateEntry(tmp, false)) throw new IOException(dir + " is not private to this user");
                Files.write(tmp, content);
                try {
                    Files.move(tmp, target, StandardCopyOption.ATOMIC_MOVE, StandardCopyOption.REPLACE_EXISTING);
                } catch (AtomicMoveNotSupportedException e) {
                    throw e;
                } catch (IOException e) {
                    // Windows: another VM holds the file loaded; it is good if it is current now.
                    if (!current(target, entry)) throw e;
                }
                return target;
            } finally {
                Files.deleteIfExists(tmp);
            }
        }

        /**
         * Whether a file in a checked directory is the jar's entry: a regular
         * file, ours or root's, written by no one else, of the entry's size and
         * CRC-32.
         */
        private boolean current(Path file, String entry) throws IOException {
            if (!Files.isRegularFile(file, LinkOption.NOFOLLOW_LINKS) || !privateEntry(file, false)) return false;
            long[] expected = sizeAndCrc(entry);
            if (Files.size(file) != expected[0]) return false;
            byte[] content;
            try (FileInputStream in = new FileInputStream(file.toFile())) {
                content = in.readAllBytes();
            }
            return crc32(content) == expected[1];
        }

        /** The entry's size and CRC-32, from the jar's directory (no inflating), else from its bytes. */
        private long[] sizeAndCrc(String entry) throws IOException {
            String name = "natives/".concat(entry);
            if (jar != null) {
                JarEntry found = jar.getJarEntry(name);
                if (found == null) throw new IOException(name + " is missing from the jar");
                if (found.getSize() >= 0 && found.getCrc() >= 0) return new long[] {found.getSize(), found.getCrc()};
                byte[] content = bytesOf(name);
                return new long[] {content.length, crc32(content)};
            }
            URL url = resources.getResource(name);
            if (url == null) throw new IOException(name + " is missing from the jar");
            URLConnection connection = url.openConnection();
            if (connection instanceof JarURLConnection entryOfJar) {
                JarEntry found = entryOfJar.getJarEntry();
                if (found != null && found.getSize() >= 0 && found.getCrc() >= 0) {
                    return new long[] {found.getSize(), found.getCrc()};
                }
            }
            byte[] content;
            try (InputStream in = connection.getInputStream()) {
                content = in.readAllBytes();
            }
            return new long[] {content.length, crc32(content)};
        }

        private byte[] bytesOf(String name) throws IOException {
            if (jar != null) {
                JarEntry found = jar.getJarEntry(name);
                if (found == null) throw new IOException(name + " is missing from the jar");
                try (InputStream in = jar.getInputStream(found)) {
                    return in.readAllBytes();
                }
            }
            URL url = resources.getResource(name);
            if (url == null) throw new IOException(name + " is missing from the jar");
            try (InputStream in = url.openStream()) {
                return in.readAllBytes();
            }
        }

        /** The entry's bytes, checked against the list's SHA-256 (the one hash, when extracting). */
        private byte[] read(String entry, String sum) throws IOException {
            byte[] content = bytesOf("natives/".concat(entry));
            if (!sha256(content).equals(sum)) {
                throw new IOException("natives/" + entry + " in the jar does not match its checksum");
            }
            return content;
        }
    }
}
