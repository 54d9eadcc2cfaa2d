package net.kelvardi.examplegame;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.File;
import java.io.IOException;
import java.io.InputStream;
import java.lang.ProcessBuilder.Redirect;
import java.nio.charset.StandardCharsets;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.TimeUnit;

/**
 * The game's next launch, for a test that spans two: runs a test class's
 * {@code main} in a new VM with this VM's class path (so the game, Discord
 * and the offline Discord come along) and the same VM options as the tests'
 * (pom.xml's argLine), and fails unless it exits 0 with no VM warning.
 */
final class NextLaunch {
    private NextLaunch() {}

    /** @return what the launch printed (standard output and error) */
    static String run(Class<?> main, String... args) throws IOException, InterruptedException {
        List<String> command = new ArrayList<>(List.of(Path.of(System.getProperty("java.home"), "bin", "java").toString(),
                "--enable-native-access=ALL-UNNAMED", "-Xcheck:jni", "-Dquorvel.discord.keyring=off",
                "-cp", System.getProperty("java.class.path"), main.getName()));
        command.addAll(List.of(args));
        Process launch = new ProcessBuilder(command).redirectErrorStream(true)
                .redirectInput(Redirect.from(new File("/dev/null"))).start();
        String output;
        try (InputStream in = launch.getInputStream()) {
            output = new String(in.readAllBytes(), StandardCharsets.UTF_8);
        }
        // Only a bound on a hung VM, not a timing condition.
        assertTrue(launch.waitFor(120, TimeUnit.SECONDS), "the launch hung");
        assertEquals(0, launch.exitValue(), output);
        assertFalse(output.lines().anyMatch(line -> line.startsWith("WARNING") || line.contains("VM warning")),
                "a VM warning:\n" + output);
        return output;
    }
}
