package net.kelvardi.Quorvel.discord.loader;

import java.io.File;
import java.net.URISyntaxException;
import java.nio.file.Files;
import java.nio.file.InvalidPathException;
import java.nio.file.Path;
import java.security.CodeSource;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.function.Consumer;
import java.util.function.Predicate;

/**
 * The places the loader looks in, read from this VM: the entries of
 * {@code java.library.path}, the directory of the game's code, and the
 * per-user cache's base; and, as {@link #REGULAR_FILES}, the one question
 * {@link LoadPlan} asks of the disk. What is chosen among them is
 * {@link LoadPlan}'s; nothing here writes a file.
 *
 * <p>The instance is the predicate (rather than a nested class or a lambda)
 * so that the start path loads one class for all of this and bootstraps no
 * lambda. Stateless; any thread.
 */
final class SearchPlaces implements Predicate<Path> {
    /** Whether a path is a regular file (following links), for {@link LoadPlan.Inputs#isFile()}. */
    static final SearchPlaces REGULAR_FILES = new SearchPlaces();

    private SearchPlaces() {}

    @Override
    public boolean test(Path path) {
        return Files.isRegularFile(path);
    }

    /** The entries of {@code java.library.path}, in order; an entry that is no path here is left out. */
    static List<Path> libraryPath() {
        return pathList(System.getProperty("java.library.path", ""));
    }

    /** The entries of a list in this OS's form ({@code a:b}, {@code a;b}); empty entries name nothing. */
    static List<Path> pathList(String value) {
        List<Path> dirs = new ArrayList<>();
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

    /** The first {@code dir/file} that is a regular file, or null. */
    static Path firstFile(List<Path> dirs, String file) {
        for (Path dir : dirs) {
            Path candidate = dir.resolve(file);
            if (Files.isRegularFile(candidate)) return candidate;
        }
        return null;
    }

    /**
     * The directory of the game's code: the jar or class directory of the
     * first caller outside this library and the JDK (for jpackage, the app
     * directory). The working directory is not the game's: a library there
     * is loaded only when a property names it. The caller comes from a stack
     * trace (names only, cheap) when it is a class of the application class
     * loader, else from a StackWalker (any class loader, dearer).
     */
    static List<Path> gameDirs() {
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

    /** The walker's visitor: the first frame of a class outside this library, the JDK and its platform loader. */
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
     * This VM's per-user cache base (see {@link #cacheBase(String, Map, String)}),
     * read from its environment only when asked, or null; null too when it is
     * named in characters this VM's locale cannot pass on (the private
     * temporary directory serves then).
     */
    static Path vmCacheBase() {
        String os = System.getProperty("os.name");
        try {
            String home = System.getProperty("user.home");
            return cacheBase(os, System.getenv("windows".equals(LoadPlan.osFamily(os)) ? "LOCALAPPDATA"
                    : "XDG_CACHE_HOME"), home, absolute(home) == null ? System.getenv("HOME") : null);
        } catch (InvalidPathException e) {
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
    static Path cacheBase(String osName, Map<String, String> env, String userHome) {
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
}
