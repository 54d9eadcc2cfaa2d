package net.kelvardi.Quorvel.discord.loader;

import static org.junit.jupiter.api.Assertions.assertAll;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.function.Consumer;
import java.util.stream.Stream;
import net.kelvardi.quorvel.jvmtests.support.ChildVm;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * The loader's binding, as a table: what it hands to {@code System.load},
 * in which order, the one diagnostic line, and the sentence when it cannot.
 * Each row is a fresh child VM (the binding is once per VM) whose
 * {@code System.load} only records: the files are empty stand-ins for
 * libraries, laid out in a private temporary tree that is the child's whole
 * {@code java.library.path}. Then the helper libraries, loaded for real.
 */
public class BindingTest {
    private static final String SDK = "libdiscord_partner_sdk.so";
    private static final String MODULE = "libquorvel_discord.so";
    private static final String CONTROL = "libofflinediscord_jni.so";
    private static final String UNAVAILABLE = "libquorvel_discord_unavailable.so";
    /** What a row's child does besides loading the module. */
    enum Offline { NOT_USED, FIRST, AFTER }

    @TempDir Path tmp;

    /**
     * One child VM: the files it finds (relative to the tree; "lib/" is the
     * library path), its -D options ({@code {t}} is the tree), when it uses
     * the offline Discord, a file whose load fails; then the loads expected
     * in order (relative to the tree), the stand-in the diagnostic line
     * names (or null for no line), and how the module's reason (or the
     * offline Discord's refusal) starts, or null for none.
     */
    record Row(String name, List<String> files, List<String> properties, Offline offline, String failing,
            List<String> loads, String standinLine, String reason, String refusal) {
        @Override
        public String toString() {
            return name;
        }
    }

    static Stream<Row> rows() {
        List<String> none = List.of();
        String sdk = "lib/" + SDK;
        String module = "lib/" + MODULE;
        String control = "lib/" + CONTROL;
        return Stream.of(
            new Row("the SDK first, then the module", List.of(sdk, module), none, Offline.NOT_USED, null,
                    List.of(sdk, module), null, null, null),
            new Row("both named by their properties", List.of("sdk/" + SDK, "m/" + MODULE, sdk, module),
                    List.of("-Dquorvel.discord.sdk={t}/sdk/" + SDK, "-Dquorvel.discord.library={t}/m/" + MODULE),
                    Offline.NOT_USED, null, List.of("sdk/" + SDK, "m/" + MODULE), null, null, null),
            new Row("the property chooses the stand-in beside its control: the line", List.of(control, sdk, module),
                    List.of("-Dquorvel.discord.offline=true"), Offline.NOT_USED, null, List.of(sdk, module), sdk, null,
                    null),
            new Row("the stand-in found as the SDK beside its control: the line too", List.of(control, sdk, module),
                    none, Offline.NOT_USED, null, List.of(sdk, module), sdk, null, null),
            new Row("the offline Discord first: its control, then the module on its stand-in, once",
                    List.of(control, sdk, module), none, Offline.FIRST, null, List.of(control, module), sdk, null,
                    null),
            new Row("the offline Discord after another SDK was bound: refused", List.of("sdk/" + SDK, control, sdk,
                    module), List.of("-Dquorvel.discord.sdk={t}/sdk/" + SDK), Offline.AFTER, null,
                    List.of("sdk/" + SDK, module), null, null, "The offline Discord cannot be used: quorvel-discord is "
                    + "already bound to Discord's SDK library {t}/sdk/" + SDK + " in this VM, so the offline Discord "
                    + "must be used before DiscordSession or SocialSdkBackend (OfflineDiscordScript.reset() first), "
                    + "or chosen with -Dquorvel.discord.offline=true."),
            new Row("no SDK: the unavailable natives instead", List.of(module, "lib/" + UNAVAILABLE), none,
                    Offline.NOT_USED, null, List.of("lib/" + UNAVAILABLE), null, "Discord is not available: its SDK "
                    + "library " + SDK + " was not found beside the game (", null),
            new Row("an SDK that does not load: no module, the unavailable natives", List.of(sdk, module,
                    "lib/" + UNAVAILABLE), none, Offline.NOT_USED, SDK, List.of(sdk, "lib/" + UNAVAILABLE), null,
                    "Discord is not available: {t}/" + sdk + " could not be loaded (no such luck).", null),
            new Row("a module that does not load: the unavailable natives after the SDK", List.of(sdk, module,
                    "lib/" + UNAVAILABLE), none, Offline.NOT_USED, MODULE, List.of(sdk, module, "lib/" + UNAVAILABLE),
                    null, "Discord is not available: {t}/" + module + " could not be loaded (no such luck).", null),
            new Row("a library others may write is never handed to System.load", List.of(sdk, module,
                    "lib/" + UNAVAILABLE, "writable"), none, Offline.NOT_USED, null, List.of("lib/" + UNAVAILABLE),
                    null, "Discord is not available: {t}/" + sdk + " is not loaded, as another user could have "
                    + "changed it ({t}/" + sdk + " may be written by others than its owner).", null));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("rows")
    void binds(Row row) throws IOException {
        Path tree = tmp.toRealPath();
        for (String file : row.files()) {
            if (file.equals("writable")) {
                TrustFixtures.mode(tree.resolve("lib/" + SDK), 0646);
                continue;
            }
            Path path = tree.resolve(file);
            Files.createDirectories(path.getParent());
            Files.write(path, new byte[0]);
        }
        List<String> options = new ArrayList<>();
        options.add("-Djava.library.path=" + tree.resolve("lib"));
        for (String property : row.properties()) options.add(property.replace("{t}", tree.toString()));
        options.add("-Dtest.offline=" + row.offline());
        if (row.failing() != null) options.add("-Dtest.failing=" + row.failing());
        ChildVm.Result child = ChildVm.run(BindingTest.class, "bind", options, Map.of());
        child.assertClean();

        List<String> loads = new ArrayList<>();
        List<String> lines = new ArrayList<>();
        String reason = null;
        String refusal = null;
        for (String line : child.stdoutText().split("\n")) {
            if (line.startsWith("load ")) loads.add(tree.relativize(Path.of(line.substring(5))).toString());
            if (line.startsWith("line ")) lines.add(line.substring(5));
            if (line.startsWith("reason ")) reason = line.substring(7);
            if (line.startsWith("refused ")) refusal = line.substring(8);
        }
        String expectedReason = row.reason() == null ? null : row.reason().replace("{t}", tree.toString());
        String gotReason = reason;
        String gotRefusal = refusal;
        assertAll(() -> assertEquals(row.loads(), loads, child::describe),
                () -> assertEquals(row.standinLine() == null ? List.of() : List.of("Discord is the offline Discord "
                        + "here (its stand-in " + tree.resolve(row.standinLine()) + "): chosen by this VM's tests, "
                        + "nothing reaches Discord"), lines, child::describe),
                () -> assertTrue(expectedReason == null ? gotReason == null
                        : gotReason != null && gotReason.startsWith(expectedReason), child::describe),
                () -> assertEquals(row.refusal() == null ? null : row.refusal().replace("{t}", tree.toString()),
                        gotRefusal, child::describe));
    }

    /** The child's System.load: records, and fails for the file -Dtest.failing names. */
    private static final class Recorder implements Consumer<String> {
        @Override
        public void accept(String file) {
            System.out.println("load " + file);
            if (Path.of(file).getFileName().toString().equals(System.getProperty("test.failing"))) {
                throw new UnsatisfiedLinkError("no such luck");
            }
        }
    }

    /** Runs in the child VM. */
    public static void bind() {
        Offline offline = Offline.valueOf(System.getProperty("test.offline"));
        if (offline == Offline.FIRST) NativeLoader.loadOfflineControl(new Recorder());
        String reason = NativeLoader.loadModule(new Recorder(), line -> System.out.println("line " + line));
        if (reason != null) System.out.println("reason " + reason);
        if (offline == Offline.AFTER) {
            try {
                NativeLoader.loadOfflineControl(new Recorder());
            } catch (UnsatisfiedLinkError e) {
                System.out.println("refused " + e.getMessage());
            }
        }
    }

    /** A helper library of the module's, from java.library.path: loaded by its absolute path. */
    @Test
    void loadsAHelperLibraryFromTheLibraryPath() {
        List<String> loaded = new ArrayList<>();
        String reason = NativeLoader.loadHelper("quorvel_jvmtest_native", file -> {
            loaded.add(file);
            System.load(file);
        });
        assertNull(reason, reason);
        assertEquals(1, loaded.size(), loaded::toString);
        assertTrue(Path.of(loaded.get(0)).isAbsolute() && loaded.get(0).endsWith("/libquorvel_jvmtest_native.so"),
                loaded::toString);
    }

    @Test
    void aMissingHelperLibraryIsOneSentenceNamingWhereItWasLooked() {
        List<String> loaded = new ArrayList<>();
        String reason = NativeLoader.loadHelper("quorvel_no_such_helper", loaded::add);
        assertEquals(List.of(), loaded);
        assertTrue(reason != null && reason.contains("libquorvel_no_such_helper.so")
                && reason.contains("java.library.path (") && reason.contains("-Dquorvel.discord.library (not set)")
                && reason.endsWith(".") && !reason.contains(". "), reason);
    }

    /** -Dquorvel.discord.library's directory comes before java.library.path (in a child VM, for the property). */
    @Test
    void aHelperBesideTheNamedModuleWins() throws IOException {
        Path dir = Files.createDirectories(tmp.resolve("named"));
        Path helper = Files.copy(onLibraryPath("libquorvel_jvmtest_native.so"), dir.resolve("libquorvel_test_helper.so"));
        ChildVm.Result child = ChildVm.run(BindingTest.class, "loadTestHelper",
                List.of("-D" + LoadPlan.MODULE_PROPERTY + "=" + dir.resolve("libquorvel_discord.so")), Map.of());
        child.assertClean();
        assertTrue(child.stdoutText().contains("loaded " + helper + "\n"), child::describe);
    }

    private static Path onLibraryPath(String file) {
        for (String dir : System.getProperty("java.library.path").split(":")) {
            if (!dir.isEmpty() && Files.isRegularFile(Path.of(dir, file))) return Path.of(dir, file);
        }
        throw new IllegalStateException(file + " is not on java.library.path");
    }

    /** Runs in the child VM. */
    public static void loadTestHelper() {
        String reason = NativeLoader.loadHelper("quorvel_test_helper", file -> {
            System.load(file);
            System.out.println("loaded " + file);
        });
        assertNull(reason, reason);
    }
}
