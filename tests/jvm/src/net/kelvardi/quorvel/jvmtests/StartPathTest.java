package net.kelvardi.quorvel.jvmtests;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.io.InputStream;
import java.net.URISyntaxException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.jar.JarEntry;
import java.util.jar.JarFile;
import java.util.regex.Pattern;
import net.kelvardi.Quorvel.discord.DiscordSession;
import net.kelvardi.Quorvel.discord.SocialSdkBackend;
import net.kelvardi.quorvel.jvmtests.support.ChildVm;
import org.junit.jupiter.api.Test;

/**
 * What a game's first use of the library makes the VM do, in the shapes that
 * cost start-up time (the time itself is the start-up benchmark's,
 * docs/benchmarks.md): the class-load log of a child VM, whose first use is
 * really the first, and the shipped classes' bytecode.
 */
public class StartPathTest {
    /**
     * The loader's parts a start needs only now and then: the temporary
     * directory and its removal (a cache that cannot serve), the pruning (a
     * version's first use of a day), the helper libraries (the token store's).
     */
    private static final List<String> LOADER_OFF_THE_START_PATH =
            List.of("TempFallback", "CachePruner", "TreeRemover", "HelperLibrary");
    /** A class spun for a lambda or method reference of the facade or its loader. */
    private static final Pattern FACADE_LAMBDA = Pattern.compile("^net\\.kelvardi\\.Quorvel\\.discord\\.[A-Za-z0-9_.$]+\\$\\$Lambda");

    @Test
    void firstUseSpinsNoFacadeLambdaAndLeavesTheSessionsStateAlone() throws IOException {
        Path log = Files.createTempFile("quorvel-classes", ".log");
        try {
            ChildVm.Result child = ChildVm.run(StartPathTest.class, "firstUse",
                    List.of("-Xlog:class+load=info:file=" + log + ":none"), Map.of());
            child.assertClean();
            List<String> window = window(Files.readAllLines(log, StandardCharsets.UTF_8));
            // The window is the first use: the natives' class was loaded in it.
            assertTrue(window.stream().anyMatch(line -> line.startsWith(SocialSdkBackend.class.getName() + " ")),
                    () -> "SocialSdkBackend was not loaded between the markers: " + window);
            List<String> spun = new ArrayList<>();
            for (String line : window) {
                if (FACADE_LAMBDA.matcher(line).find()) spun.add(line);
            }
            assertEquals(List.of(), spun, "the first use bootstrapped lambdas of the facade");
            assertFalse(window.stream().anyMatch(line -> line.startsWith(DiscordSession.class.getName() + "$Shared ")),
                    "available() initialized the sessions' shared state");
            // A session's parts are a started session's cost, not the first use's.
            String pkg = DiscordSession.class.getPackageName() + ".";
            List<String> parts = new ArrayList<>();
            for (String line : window) {
                for (String part : List.of("PresencePacing", "Listeners", "TokenCustody")) {
                    if (line.startsWith(pkg + part + " ") || line.startsWith(pkg + part + "$")) parts.add(line);
                }
            }
            assertEquals(List.of(), parts, "available() loaded a session's parts");
            List<String> housekeeping = new ArrayList<>();
            for (String line : window) {
                for (String part : LOADER_OFF_THE_START_PATH) {
                    if (line.startsWith("net.kelvardi.Quorvel.discord.loader." + part + " ")) housekeeping.add(line);
                }
            }
            assertEquals(List.of(), housekeeping, "the first use loaded the loader's parts that only some starts need");
        } finally {
            Files.deleteIfExists(log);
        }
    }

    /** Runs in the child VM: a game's first calls, between the loads of two markers. */
    public static void firstUse() {
        Before.mark();
        boolean available = DiscordSession.available();
        String status = available ? SocialSdkBackend.nativeSocialStatus() : null;
        After.mark();
        assertTrue(available, DiscordSession.unavailableReason());
        assertFalse(status == null || status.isEmpty(), "no status line");
    }

    /**
     * The shipped classes build strings inline: a VM's first invokedynamic
     * concatenation bootstraps StringConcatFactory, which would fall on a
     * game's first use of Discord (cmake/java.cmake).
     */
    @Test
    void theModulesClassesConcatenateWithoutInvokedynamic() throws IOException, URISyntaxException {
        Path jar = Path.of(DiscordSession.class.getProtectionDomain().getCodeSource().getLocation().toURI());
        byte[] bootstrap = "makeConcatWithConstants".getBytes(StandardCharsets.US_ASCII);
        List<String> classes = new ArrayList<>();
        List<String> indy = new ArrayList<>();
        try (JarFile file = new JarFile(jar.toFile())) {
            for (JarEntry entry : java.util.Collections.list(file.entries())) {
                if (!entry.getName().endsWith(".class")) continue;
                classes.add(entry.getName());
                try (InputStream in = file.getInputStream(entry)) {
                    if (contains(in.readAllBytes(), bootstrap)) indy.add(entry.getName());
                }
            }
        }
        assertTrue(classes.contains("net/kelvardi/Quorvel/discord/DiscordSession.class"), () -> jar + ": " + classes);
        assertEquals(List.of(), indy, jar + ": classes with invokedynamic string concatenation");
    }

    private static boolean contains(byte[] bytes, byte[] part) {
        outer:
        for (int i = 0; i + part.length <= bytes.length; i++) {
            for (int j = 0; j < part.length; j++) {
                if (bytes[i + j] != part[j]) continue outer;
            }
            return true;
        }
        return false;
    }

    /** The log's lines between the loads of the two markers. */
    private static List<String> window(List<String> lines) {
        int start = -1;
        int end = -1;
        for (int i = 0; i < lines.size(); i++) {
            if (lines.get(i).startsWith(Before.class.getName() + " ")) start = i;
            if (lines.get(i).startsWith(After.class.getName() + " ")) end = i;
        }
        assertTrue(start >= 0 && end > start, () -> "no markers in the class-load log: " + lines);
        return lines.subList(start + 1, end);
    }

    /** Loaded right before the first use. */
    static final class Before {
        static void mark() {}
    }

    /** Loaded right after it. */
    static final class After {
        static void mark() {}
    }
}
