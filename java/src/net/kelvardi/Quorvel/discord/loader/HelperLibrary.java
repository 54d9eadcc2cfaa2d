package net.kelvardi.Quorvel.discord.loader;

import java.io.IOException;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.function.Consumer;

/**
 * quorvel-discord's further native libraries (the token store's helper,
 * libquorvel_store.so / quorvel_store.dll): where each is looked for, in
 * order, beside the file {@code -Dquorvel.discord.library} names, on
 * {@code java.library.path}, else among the jar's natives for this platform
 * (extracted into the module's checked cache); checked and loaded as the
 * module is. Its own reason to change is that order, and the sentence
 * naming every place looked when none has the library.
 *
 * <p>Off the start path: the store's natives' class asks, when first used.
 * Stateless; called by {@link NativeLoader#loadHelper} under
 * {@code NativeLoader.class}.
 */
final class HelperLibrary {
    private HelperLibrary() {}

    /**
     * Loads {@code baseName} through {@code load}; never throws.
     *
     * @param baseName the library's name without prefix and suffix ({@code quorvel_store})
     * @param load System.load of the natives' class
     * @return null when loaded, else one sentence saying why not
     */
    static String load(String baseName, Consumer<String> load) {
        String os = System.getProperty("os.name");
        String file = LoadPlan.libraryFile(os, baseName);
        String named = System.getProperty(LoadPlan.MODULE_PROPERTY);
        Path namedDir = null;
        try {
            if (LoadPlan.set(named)) namedDir = Path.of(named).toAbsolutePath().getParent();
            List<Path> dirs = new ArrayList<>();
            if (namedDir != null) dirs.add(namedDir);
            dirs.addAll(SearchPlaces.libraryPath());
            Path found = SearchPlaces.firstFile(dirs, file);
            if (found != null) {
                NativeLoader.loadTrusted(load, found);
                return null;
            }
            String platform = LoadPlan.platformOf(os, System.getProperty("os.arch"));
            NativeCache jar = NativeLoader.moduleCache();
            if (platform != null && jar != null && jar.natives.has(platform, file)) {
                jar.load(load, platform, file, null);
                return null;
            }
            return "Discord's helper library " + file + " is not available: it was not found beside -D"
                    + LoadPlan.MODULE_PROPERTY + " (" + (namedDir == null ? "not set" : namedDir.toString())
                    + "), on java.library.path (" + LoadPlan.shown(SearchPlaces.libraryPath())
                    + ") or in the jar's natives for "
                    + (platform == null ? os + " " + System.getProperty("os.arch") : platform) + ".";
        } catch (Refused e) {
            return "Discord's helper library " + file + " is not available: " + e.getMessage() + ".";
        } catch (IOException | RuntimeException e) {
            return "Discord's helper library " + file + " is not available: it could not be prepared (" + e + ").";
        }
    }
}
