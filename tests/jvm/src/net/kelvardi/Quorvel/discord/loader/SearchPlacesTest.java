package net.kelvardi.Quorvel.discord.loader;

import static org.junit.jupiter.api.Assertions.assertEquals;

import java.io.File;
import java.nio.file.Path;
import java.util.Arrays;
import java.util.List;
import java.util.Map;
import java.util.stream.Stream;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * The places the loader reads from the VM, as tables: the per-user cache's
 * base for an OS, its environment and home; and the entries of a library
 * path.
 */
class SearchPlacesTest {
    static Stream<Arguments> caches() {
        return Stream.of(
                Arguments.of("Linux", Map.of("XDG_CACHE_HOME", "/x/cache"), "/home/ada", "/x/cache"),
                Arguments.of("Linux", Map.of(), "/home/ada", "/home/ada/.cache"),
                Arguments.of("Linux", Map.of("XDG_CACHE_HOME", "relative"), "/home/ada", "/home/ada/.cache"),
                Arguments.of("Linux", Map.of("XDG_CACHE_HOME", ""), "/home/ada", "/home/ada/.cache"),
                Arguments.of("Linux", Map.of("LOCALAPPDATA", "/x/local"), "/home/ada", "/home/ada/.cache"),
                Arguments.of("Linux", Map.of(), "", null),
                // No passwd entry: the home is "?", which would be the working directory.
                Arguments.of("Linux", Map.of(), "?", null),
                Arguments.of("Linux", Map.of("XDG_CACHE_HOME", "?/.cache"), "?", null),
                Arguments.of("Linux", Map.of("XDG_CACHE_HOME", "/x/cache"), "?", "/x/cache"),
                Arguments.of("Linux", Map.of("HOME", "/home/n"), "?", "/home/n/.cache"),
                Arguments.of("Linux", Map.of("HOME", "relative"), "?", null),
                Arguments.of("Linux", Map.of("HOME", "/home/n"), "/home/ada", "/home/ada/.cache"),
                Arguments.of("Windows 11", Map.of("LOCALAPPDATA", "rel"), "?", null),
                Arguments.of("Windows 11", Map.of("HOME", "/home/n"), "?", null),
                Arguments.of("Windows 11", Map.of("LOCALAPPDATA", "/x/local"), "/home/ada", "/x/local"),
                Arguments.of("Windows 11", Map.of("XDG_CACHE_HOME", "/x/cache"), "/home/ada",
                        "/home/ada/AppData/Local"));
    }

    @ParameterizedTest(name = "{0} {1}")
    @MethodSource("caches")
    void choosesTheCache(String os, Map<String, String> env, String home, String expected) {
        assertEquals(expected == null ? null : Path.of(expected), SearchPlaces.cacheBase(os, env, home),
                () -> Arrays.asList(os, env, home).toString());
    }

    static Stream<Arguments> libraryPaths() {
        return Stream.of(Arguments.of("", List.of()), Arguments.of("/opt/lib", List.of("/opt/lib")),
                Arguments.of("/a:/b", List.of("/a", "/b")),
                Arguments.of("::/a::/b:", List.of("/a", "/b")),
                Arguments.of(":", List.of()),
                Arguments.of("relative:/a", List.of("relative", "/a")),
                Arguments.of("/with space:/b", List.of("/with space", "/b")),
                Arguments.of("/bad\u0000name:/b", List.of("/b")));
    }

    @ParameterizedTest(name = "\"{0}\"")
    @MethodSource("libraryPaths")
    void splitsTheLibraryPath(String value, List<String> expected) {
        assertEquals(expected.stream().map(Path::of).toList(),
                SearchPlaces.pathList(value.replace(':', File.pathSeparatorChar)));
    }
}
