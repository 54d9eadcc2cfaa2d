package net.kelvardi.Quorvel.discord.loader;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;
import java.util.Set;
import java.util.function.Consumer;

/**
 * Loads the native libraries of quorvel-discord and of the offline Discord,
 * for the classes that declare their natives (which pass their own
 * {@code System.load}, so that each library binds to their class loader),
 * and keeps what this VM has bound: which SDK library the module took, and
 * whether that is the offline Discord's stand-in.
 *
 * <p>The binding's order: Discord's SDK library first, then the module
 * (which needs it), each by its real path; when the module cannot be had,
 * the unavailable natives instead, so that every native throws the reason.
 * The offline Discord's stand-in becomes the SDK only by a test's deliberate
 * act: its first use before the module's, or {@code -Dquorvel.discord.offline=true};
 * once the module is bound to another SDK library, or found unavailable, the
 * offline Discord is refused in one sentence. A VM whose module is bound to
 * the stand-in says so once, through the facade's diagnostic line writer.
 *
 * <p>The parts it calls: {@link LoadPlan} decides what comes from where, from
 * {@code SearchPlaces}' inputs; {@code FileTrust} checks that no other user
 * could have written a file before it is loaded; {@code NativeCache} extracts
 * a jar's natives ({@code JarNatives}) into the per-user cache or the private
 * temporary directory and checks them there; {@code HelperLibrary} finds
 * the module's helpers. What stays here is the binding of the module and of
 * the offline Discord: they share one state (what this VM bound) and each
 * one's refusals read the other's, which is why they are one class of a
 * little over 300 lines rather than two that would share it.
 *
 * <p>All state here, and the caches', is guarded by {@code NativeLoader.class}
 * (every entry point is synchronized on it); the natives' classes call in
 * from their static initializers, on whichever thread first uses them. Not
 * part of the game-facing API.
 */
public final class NativeLoader {
    static final String MODULE_ARTIFACT = "quorvel-discord";
    static final String OFFLINE_ARTIFACT = "quorvel-offline-discord";

    private static NativeCache moduleCache;       // found once (see moduleCache()); null when the jar has no list
    private static NativeCache offlineCache;
    private static boolean moduleSearched;
    private static boolean offlineSearched;
    private static boolean moduleTried;           // loadModule has run
    private static String moduleFailure;          // its sentence when the module is unavailable
    private static Path loadedSdk;                // the SDK library loaded for the module, real path
    private static Path offlineStandin;           // the stand-in the offline Discord loaded, real path
    private static boolean offlineNoticeWritten;
    private static Consumer<String> diagnostics;  // the facade's line writer, from loadModule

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
            Path onPath = SearchPlaces.firstFile(SearchPlaces.libraryPath(), file);
            if (onPath != null) {
                loadTrusted(load, onPath);
                return;
            }
            String platform = LoadPlan.platformOf(os, System.getProperty("os.arch"));
            NativeCache jar = moduleCache();
            if (platform != null && jar != null && jar.natives.has(platform, file)) {
                jar.load(load, platform, file, null);
            }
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
            List<Path> libraryPath = SearchPlaces.libraryPath();
            // Only what the plan can use is looked for: the jar's list when the module is not on
            // disk, the offline jar's when the property chooses it, the game's code when the SDK
            // is to be searched for.
            boolean moduleOnDisk = LoadPlan.set(moduleProperty)
                    || SearchPlaces.firstFile(libraryPath, moduleFile()) != null;
            boolean search = offlineStandin == null && !LoadPlan.set(sdkProperty) && !offlineByProperty;
            LoadPlan plan = LoadPlan.decide(os, System.getProperty("os.arch"), moduleProperty, sdkProperty,
                    offlineStandin, offlineByProperty, libraryPath, search ? SearchPlaces.gameDirs() : List.of(),
                    moduleOnDisk ? Set.of() : platformsOf(moduleCache()),
                    offlineByProperty && offlineStandin == null ? platformsOf(offlineCache()) : Set.of(),
                    SearchPlaces.REGULAR_FILES);
            if (plan.failure() != null) return plan.failure();

            Path sdk;
            if (plan.sdkSource() == LoadPlan.Source.OFFLINE && offlineStandin != null) {
                sdk = offlineStandin; // loaded by the offline Discord already
            } else if (plan.sdkSource() == LoadPlan.Source.OFFLINE && plan.sdk() == null) {
                sdk = offlineCache().load(load, plan.platform(), sdkFile(), null);
                offlineStandin = sdk;
            } else {
                sdk = loadTrusted(load, plan.sdk());
                if (plan.sdkSource() == LoadPlan.Source.OFFLINE) offlineStandin = sdk;
            }
            loadedSdk = sdk;

            if (plan.moduleSource() == LoadPlan.Source.JAR) {
                moduleCache().load(load, plan.platform(), moduleFile(), sdk);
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
        return HelperLibrary.load(baseName, load);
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
            NativeCache offline = offlineCache();
            boolean loaded = offlineStandin != null; // by the module, chosen with the property
            if (platform != null && offline != null && offline.natives.has(platform, sdkFile())) {
                if (!loaded) {
                    Path standin = refuseWhenBound(offline.extract(platform, sdkFile(), false));
                    if (!standin.equals(loadedSdk)) standin = offline.load(load, platform, sdkFile(), null);
                    offlineStandin = standin;
                }
                offline.load(load, platform, control, null);
                return;
            }
            Path jni = SearchPlaces.firstFile(SearchPlaces.libraryPath(), control);
            if (jni != null) {
                Path beside = jni.resolveSibling(sdkFile());
                if (loaded) {
                    // the module loaded the stand-in beside this control library
                } else if (Files.isRegularFile(beside)) {
                    // Loaded as the control library's dependency, not by System.load: a module
                    // class of another class loader may still load it by name.
                    offlineStandin = refuseWhenBound(FileTrust.trusted(beside));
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
                + " is not on java.library.path (" + LoadPlan.shown(SearchPlaces.libraryPath()) + ").");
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
        String control = LoadPlan.libraryFile(System.getProperty("os.name"), "offlinediscord_jni");
        Path jni = SearchPlaces.firstFile(SearchPlaces.libraryPath(), control);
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

    private static Set<String> platformsOf(NativeCache cache) {
        return cache == null ? Set.of() : cache.natives.platforms();
    }

    /** quorvel-discord's natives: this class's own jar's list (or, exploded, its class loader's), or null. */
    static NativeCache moduleCache() throws IOException {
        if (!moduleSearched) {
            moduleSearched = true;
            moduleCache = cacheOf(JarNatives.find(resourceLoader(), MODULE_ARTIFACT, true));
        }
        return moduleCache;
    }

    /** The offline Discord's natives, from its jar through the class loader, or null. */
    private static NativeCache offlineCache() throws IOException {
        if (!offlineSearched) {
            offlineSearched = true;
            offlineCache = cacheOf(JarNatives.find(resourceLoader(), OFFLINE_ARTIFACT, false));
        }
        return offlineCache;
    }

    /** A jar's natives in this VM's per-user cache (its base read only once a jar has a list), or null. */
    private static NativeCache cacheOf(JarNatives natives) {
        return natives == null ? null : new NativeCache(natives, SearchPlaces.vmCacheBase());
    }

    /** A file found on disk: checked (see FileTrust), then loaded by its real path. */
    static Path loadTrusted(Consumer<String> load, Path file) throws Refused {
        Path real = FileTrust.trusted(file);
        try {
            load.accept(real.toString());
        } catch (UnsatisfiedLinkError e) {
            throw new Refused(real + " could not be loaded (" + e.getMessage() + ")");
        }
        return real;
    }

    private static ClassLoader resourceLoader() {
        ClassLoader own = NativeLoader.class.getClassLoader();
        return own != null ? own : ClassLoader.getSystemClassLoader();
    }
}
