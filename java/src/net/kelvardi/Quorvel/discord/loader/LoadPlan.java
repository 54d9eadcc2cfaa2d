package net.kelvardi.Quorvel.discord.loader;

import java.nio.file.Path;
import java.util.List;
import java.util.Locale;
import java.util.Set;
import java.util.function.Predicate;

/**
 * Where the Discord SDK library and the module come from, decided from the
 * loader's inputs alone (no file is read or written here, so every decision
 * can be checked for any operating system on any machine).
 *
 * <p>The SDK library: the offline Discord's stand-in once the offline
 * Discord was used (its first use loads it: a test's deliberate act, never
 * the mere presence of its jar); else {@code -Dquorvel.discord.sdk}
 * (relative to the working directory); else, with
 * {@code -Dquorvel.discord.offline=true}, the stand-in (from its jar, or
 * beside its control library on {@code java.library.path}); else beside the
 * game (the directory of the game's code only: never the working
 * directory); else {@code java.library.path}. The module: {@code -Dquorvel.discord.library};
 * else {@code java.library.path}; else the jar's natives for this platform.
 * A path of {@code null} with source {@link Source#OFFLINE} or
 * {@link Source#JAR} means "extract it from the jar".
 *
 * @param platform the natives' directory name ({@code linux-x86_64}), or null when none is shipped for this OS and CPU
 * @param sdkSource where the SDK library comes from, or null on failure
 * @param sdk the SDK library's file when found on disk
 * @param moduleSource where the module comes from, or null on failure
 * @param module the module's file when found on disk
 * @param failure one sentence saying what is missing and every place looked, or null
 */
public record LoadPlan(String platform, Source sdkSource, Path sdk, Source moduleSource, Path module, String failure) {
    /** The system property naming the module's file. */
    public static final String MODULE_PROPERTY = "quorvel.discord.library";
    /** The system property naming Discord's SDK library. */
    public static final String SDK_PROPERTY = "quorvel.discord.sdk";
    /** The system property ({@code true}) choosing the offline Discord, for a build's test configuration. */
    public static final String OFFLINE_PROPERTY = "quorvel.discord.offline";
    /** The platforms the jars carry natives for. */
    public static final List<String> SHIPPED = List.of("linux-x86_64", "linux-aarch64", "windows-x86_64");

    /** Where a library comes from. */
    public enum Source {
        /** The file a system property names. */
        PROPERTY,
        /** The offline Discord's stand-in (the SDK library only). */
        OFFLINE,
        /** The directory of the game's code (the SDK library only). */
        BESIDE_GAME,
        /** A directory of {@code java.library.path}. */
        LIBRARY_PATH,
        /** The jar's natives for this platform, extracted (the module only). */
        JAR
    }

    /**
     * What the loader knows before it touches a file.
     *
     * @param osName {@code os.name}
     * @param osArch {@code os.arch}
     * @param moduleProperty {@code -Dquorvel.discord.library}, or null
     * @param sdkProperty {@code -Dquorvel.discord.sdk}, or null
     * @param offlineLoaded the stand-in the offline Discord has loaded, or null when it was not used
     * @param offlineByProperty whether {@code -Dquorvel.discord.offline=true} chooses the offline Discord
     * @param libraryPath the entries of {@code java.library.path}
     * @param gameDirs the directory of the game's code (empty when not known or not needed)
     * @param jarPlatforms the platforms whose module the jar carries
     * @param offlinePlatforms the platforms whose stand-in the offline Discord's jar carries (empty without that jar)
     * @param isFile whether a path is a regular file
     */
    public record Inputs(String osName, String osArch, String moduleProperty, String sdkProperty, Path offlineLoaded,
            boolean offlineByProperty, List<Path> libraryPath, List<Path> gameDirs, Set<String> jarPlatforms,
            Set<String> offlinePlatforms, Predicate<Path> isFile) {}

    /**
     * The natives' directory name for an OS and CPU, whether or not natives
     * are shipped for it ({@code linux-x86_64}, {@code macos-aarch64}), or null
     * for an OS or CPU this loader has no name for.
     *
     * @param osName {@code os.name}
     * @param osArch {@code os.arch}
     * @return the platform's name, or null
     */
    public static String platformOf(String osName, String osArch) {
        String os = osFamily(osName);
        String arch = switch (osArch == null ? "" : osArch.toLowerCase(Locale.ROOT)) {
            case "amd64", "x86_64", "x64" -> "x86_64";
            case "aarch64", "arm64" -> "aarch64";
            default -> null;
        };
        return os == null || arch == null ? null : os + "-" + arch;
    }

    /**
     * The OS family.
     *
     * @param osName {@code os.name}
     * @return {@code linux}, {@code windows}, {@code macos}, or null
     */
    public static String osFamily(String osName) {
        String name = osName == null ? "" : osName.toLowerCase(Locale.ROOT);
        if (name.startsWith("linux")) return "linux";
        if (name.startsWith("windows")) return "windows";
        if (name.startsWith("mac")) return "macos";
        return null;
    }

    /**
     * The file name of a native library on an OS.
     *
     * @param osName {@code os.name}
     * @param base the library's name without prefix and suffix
     * @return {@code libx.so}, {@code x.dll} or {@code libx.dylib} for base {@code x}
     */
    public static String libraryFile(String osName, String base) {
        String os = osFamily(osName);
        if ("windows".equals(os)) return base + ".dll";
        if ("macos".equals(os)) return "lib" + base + ".dylib";
        return "lib" + base + ".so";
    }

    /**
     * Decides both libraries' sources; never throws.
     *
     * @param in what the loader knows
     * @return the plan, or one whose {@link #failure()} says why there is none
     */
    public static LoadPlan decide(Inputs in) {
        return decide(in.osName(), in.osArch(), in.moduleProperty(), in.sdkProperty(), in.offlineLoaded(),
                in.offlineByProperty(), in.libraryPath(), in.gameDirs(), in.jarPlatforms(), in.offlinePlatforms(),
                in.isFile());
    }

    /**
     * The same, its inputs (see {@link Inputs}) passed one by one: what the
     * loader calls at start-up, where the record would be one more class to
     * load from the jar.
     */
    static LoadPlan decide(String osName, String osArch, String moduleProperty, String sdkProperty,
            Path offlineLoaded, boolean offlineByProperty, List<Path> libraryPath, List<Path> gameDirs,
            Set<String> jarPlatforms, Set<String> offlinePlatforms, Predicate<Path> isFile) {
        String named = platformOf(osName, osArch);
        String platform = named != null && SHIPPED.contains(named) ? named : null;
        String moduleFile = libraryFile(osName, "quorvel_discord");
        String sdkFile = libraryFile(osName, "discord_partner_sdk");

        Source moduleSource = null;
        Path module = null;
        if (set(moduleProperty)) {
            module = Path.of(moduleProperty);
            if (!isFile.test(module)) {
                return failed(platform, "Discord is not available: -D" + MODULE_PROPERTY + " names " + module
                        + ", which is not a file");
            }
            moduleSource = Source.PROPERTY;
        } else if ((module = firstWith(libraryPath, moduleFile, isFile)) != null) {
            moduleSource = Source.LIBRARY_PATH;
        } else if (platform != null && jarPlatforms.contains(platform)) {
            moduleSource = Source.JAR;
        } else if (platform == null) {
            return failed(null, "Discord is not available on " + osName + " " + osArch
                    + ": quorvel-discord has natives for Linux x86-64, Linux arm64 and Windows x64 only, and no "
                    + moduleFile + " was found at -D" + MODULE_PROPERTY + " (" + shown(moduleProperty)
                    + ") or on java.library.path (" + shown(libraryPath) + ")");
        } else {
            return failed(platform, "Discord is not available: " + moduleFile + " was not found at -D"
                    + MODULE_PROPERTY + " (not set), on java.library.path (" + shown(libraryPath)
                    + ") or in the jar's natives for " + platform);
        }

        if (offlineLoaded != null) {
            return new LoadPlan(platform, Source.OFFLINE, offlineLoaded, moduleSource, module, null);
        }
        if (set(sdkProperty)) {
            Path sdk = Path.of(sdkProperty);
            if (!isFile.test(sdk)) {
                return failed(platform, "Discord is not available: -D" + SDK_PROPERTY + " names " + sdk
                        + ", which is not a file; the game must ship Discord's SDK library " + sdkFile);
            }
            return new LoadPlan(platform, Source.PROPERTY, sdk, moduleSource, module, null);
        }
        if (offlineByProperty) {
            if (platform != null && offlinePlatforms.contains(platform)) {
                return new LoadPlan(platform, Source.OFFLINE, null, moduleSource, module, null);
            }
            String control = libraryFile(osName, "offlinediscord_jni");
            for (Path dir : libraryPath) {
                if (isFile.test(dir.resolve(control)) && isFile.test(dir.resolve(sdkFile))) {
                    return new LoadPlan(platform, Source.OFFLINE, dir.resolve(sdkFile), moduleSource, module, null);
                }
            }
            return failed(platform, "Discord is not available: -D" + OFFLINE_PROPERTY + "=true chooses the offline "
                    + "Discord, but its jar with natives for " + (platform == null ? osName + " " + osArch
                    : platform) + " is not on the class or module path and " + control + " is not on "
                    + "java.library.path (" + shown(libraryPath) + ")");
        }
        Path sdk = firstWith(gameDirs, sdkFile, isFile);
        if (sdk != null) return new LoadPlan(platform, Source.BESIDE_GAME, sdk, moduleSource, module, null);
        sdk = firstWith(libraryPath, sdkFile, isFile);
        if (sdk != null) return new LoadPlan(platform, Source.LIBRARY_PATH, sdk, moduleSource, module, null);
        return failed(platform, "Discord is not available: its SDK library " + sdkFile
                + " was not found beside the game (" + (gameDirs.isEmpty() ? "the directory of its code is "
                + "not known" : shown(gameDirs)) + "), on java.library.path (" + shown(libraryPath)
                + ") or at -D" + SDK_PROPERTY + " (not set), and the game must ship it");
    }

    private static LoadPlan failed(String platform, String sentence) {
        return new LoadPlan(platform, null, null, null, null, sentence + ".");
    }

    static boolean set(String value) {
        return value != null && !value.isEmpty();
    }

    private static Path firstWith(List<Path> dirs, String file, Predicate<Path> isFile) {
        for (Path dir : dirs) {
            Path candidate = dir.resolve(file);
            if (isFile.test(candidate)) return candidate;
        }
        return null;
    }

    private static String shown(String value) {
        return set(value) ? value : "not set";
    }

    static String shown(List<Path> dirs) {
        if (dirs.isEmpty()) return "empty";
        StringBuilder text = new StringBuilder();
        for (Path dir : dirs) {
            if (text.length() > 0) text.append(", ");
            text.append(dir);
        }
        return text.toString();
    }
}
