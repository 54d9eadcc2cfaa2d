package net.kelvardi.quorvel.jvmtests;

import static org.junit.jupiter.api.Assertions.assertAll;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.file.Path;
import java.util.List;
import java.util.Set;
import java.util.stream.Stream;
import net.kelvardi.Quorvel.discord.loader.LoadPlan;
import net.kelvardi.Quorvel.discord.loader.LoadPlan.Source;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * The native loader's decisions as a table over its inputs, for every OS and
 * CPU on this one: which source each library comes from, or the sentence
 * that says why Discord is unavailable.
 */
class LoadPlanTest {
    private static final Set<String> ALL = Set.copyOf(LoadPlan.SHIPPED);
    private static final List<Path> GAME = List.of(Path.of("/games/quest"));
    private static final List<Path> LIB = List.of(Path.of("/opt/lib"));
    /** Row.offline: the offline Discord chosen by -Dquorvel.discord.offline=true (else a loaded stand-in's path). */
    private static final String BY_PROPERTY = "property";

    /**
     * One row: the inputs, then the plan expected (sources, the file found,
     * or a failure's words). {@code offline} is null when the offline Discord
     * was not chosen, {@link #BY_PROPERTY}, or the stand-in it has loaded.
     */
    record Row(String name, String os, String arch, String moduleProperty, String sdkProperty, String offline,
            Set<String> jar, Set<String> offlineJar, List<String> files, Source sdk, Source module, String sdkFile,
            String failure) {
        LoadPlan plan() {
            Set<Path> present = Set.copyOf(files.stream().map(Path::of).toList());
            boolean byProperty = BY_PROPERTY.equals(offline);
            Path loaded = offline == null || byProperty ? null : Path.of(offline);
            return LoadPlan.decide(new LoadPlan.Inputs(os, arch, moduleProperty, sdkProperty, loaded, byProperty, LIB,
                    GAME, jar, offlineJar, present::contains));
        }

        @Override
        public String toString() {
            return name;
        }
    }

    private static Row ok(String name, String os, String arch, String moduleProperty, String sdkProperty,
            String offline, Set<String> jar, Set<String> offlineJar, List<String> files, Source sdk, Source module,
            String sdkFile) {
        return new Row(name, os, arch, moduleProperty, sdkProperty, offline, jar, offlineJar, files, sdk, module,
                sdkFile, null);
    }

    private static Row fails(String name, String os, String arch, String moduleProperty, String sdkProperty,
            String offline, Set<String> jar, Set<String> offlineJar, List<String> files, String failure) {
        return new Row(name, os, arch, moduleProperty, sdkProperty, offline, jar, offlineJar, files, null, null, null,
                failure);
    }

    static Stream<Row> rows() {
        String so = "/opt/lib/libquorvel_discord.so";
        String sdkOnPath = "/opt/lib/libdiscord_partner_sdk.so";
        String controlOnPath = "/opt/lib/libofflinediscord_jni.so";
        String sdkBeside = "/games/quest/libdiscord_partner_sdk.so";
        String sdkInCwd = "/home/ada/libdiscord_partner_sdk.so";
        String standin = "/cache/quorvel-offline-discord/linux-x86_64/libdiscord_partner_sdk.so";
        return Stream.of(
            ok("today's layout: both on java.library.path", "Linux", "amd64", null, null, null, Set.of(), Set.of(),
                    List.of(so, sdkOnPath), Source.LIBRARY_PATH, Source.LIBRARY_PATH, sdkOnPath),
            ok("a shipped game with the offline jar: the SDK beside the game wins", "Linux", "amd64", null, null, null,
                    ALL, ALL, List.of(sdkBeside), Source.BESIDE_GAME, Source.JAR, sdkBeside),
            ok("the offline Discord used first: its stand-in", "Linux", "amd64", null, null, standin, ALL, ALL,
                    List.of(sdkBeside), Source.OFFLINE, Source.JAR, standin),
            ok("the offline Discord used first: its stand-in over a named SDK", "Linux", "amd64", null,
                    "/sdk/libdiscord_partner_sdk.so", standin, ALL, ALL, List.of("/sdk/libdiscord_partner_sdk.so"),
                    Source.OFFLINE, Source.JAR, standin),
            ok("chosen by the property: the stand-in from its jar", "Linux", "amd64", null, null, BY_PROPERTY, ALL,
                    ALL, List.of(sdkBeside), Source.OFFLINE, Source.JAR, null),
            ok("chosen by the property: the stand-in beside its control on java.library.path", "Linux", "amd64", null,
                    null, BY_PROPERTY, ALL, Set.of(), List.of(controlOnPath, sdkOnPath, sdkBeside), Source.OFFLINE,
                    Source.JAR, sdkOnPath),
            ok("a named SDK wins over the property", "Linux", "amd64", null, "/sdk/libdiscord_partner_sdk.so",
                    BY_PROPERTY, ALL, ALL, List.of("/sdk/libdiscord_partner_sdk.so"), Source.PROPERTY, Source.JAR,
                    "/sdk/libdiscord_partner_sdk.so"),
            ok("a named module wins over java.library.path", "Linux", "amd64", "/m/libquorvel_discord.so", null, null,
                    ALL, Set.of(), List.of("/m/libquorvel_discord.so", so, sdkOnPath), Source.LIBRARY_PATH,
                    Source.PROPERTY, sdkOnPath),
            ok("java.library.path wins over the jar", "Linux", "amd64", null, null, null, ALL, Set.of(),
                    List.of(so, sdkBeside), Source.BESIDE_GAME, Source.LIBRARY_PATH, sdkBeside),
            ok("beside the game's code before java.library.path", "Linux", "amd64", null, null, null, ALL, Set.of(),
                    List.of(sdkBeside, sdkInCwd, sdkOnPath), Source.BESIDE_GAME, Source.JAR, sdkBeside),
            ok("the working directory is not searched", "Linux", "amd64", null, null, null, ALL, Set.of(),
                    List.of(sdkInCwd, sdkOnPath), Source.LIBRARY_PATH, Source.JAR, sdkOnPath),
            ok("Linux arm64 from its jar", "Linux", "aarch64", null, null, null, ALL, Set.of(),
                    List.of("/games/quest/libdiscord_partner_sdk.so"), Source.BESIDE_GAME, Source.JAR, sdkBeside),
            ok("Windows x64: the DLL beside the game", "Windows 11", "amd64", null, null, null, ALL, Set.of(),
                    List.of("/games/quest/discord_partner_sdk.dll"), Source.BESIDE_GAME, Source.JAR,
                    "/games/quest/discord_partner_sdk.dll"),
            ok("macOS with both libraries named", "Mac OS X", "aarch64", "/m/libquorvel_discord.dylib",
                    "/m/libdiscord_partner_sdk.dylib", null, ALL, ALL,
                    List.of("/m/libquorvel_discord.dylib", "/m/libdiscord_partner_sdk.dylib"), Source.PROPERTY,
                    Source.PROPERTY, "/m/libdiscord_partner_sdk.dylib"),
            fails("a game's tests that did not choose the offline Discord: both jars, no SDK", "Linux", "amd64", null,
                    null, null, ALL, ALL, List.of(), "Discord is not available: its SDK library "
                    + "libdiscord_partner_sdk.so was not found beside the game (/games/quest), on java.library.path "
                    + "(/opt/lib) or at -Dquorvel.discord.sdk (not set), and the game must ship it."),
            fails("only in the working directory", "Linux", "amd64", null, null, null, ALL, Set.of(),
                    List.of(sdkInCwd), "was not found beside the game (/games/quest)"),
            fails("chosen by the property, no offline Discord anywhere", "Linux", "amd64", null, null, BY_PROPERTY, ALL,
                    Set.of("windows-x86_64"), List.of(sdkOnPath, sdkBeside), "-Dquorvel.discord.offline=true chooses "
                    + "the offline Discord, but its jar with natives for linux-x86_64 is not on the class or module "
                    + "path and libofflinediscord_jni.so is not on java.library.path (/opt/lib)."),
            fails("no SDK DLL anywhere on Windows", "Windows 10", "amd64", null, null, null, ALL, Set.of(), List.of(),
                    "its SDK library discord_partner_sdk.dll was not found beside the game"),
            fails("a named SDK that is not there", "Linux", "amd64", null, "/nope/libdiscord_partner_sdk.so", null, ALL,
                    ALL, List.of(sdkOnPath), "-Dquorvel.discord.sdk names /nope/libdiscord_partner_sdk.so, which is "
                    + "not a file"),
            fails("a named module that is not there", "Linux", "amd64", "/nope/libquorvel_discord.so", null, null,
                    ALL, ALL, List.of(so), "-Dquorvel.discord.library names /nope/libquorvel_discord.so, which is not "
                    + "a file"),
            fails("a jar without this platform's natives", "Linux", "amd64", null, null, null,
                    Set.of("windows-x86_64"), Set.of(), List.of(sdkOnPath), "libquorvel_discord.so was not found at "
                    + "-Dquorvel.discord.library (not set), on java.library.path (/opt/lib) or in the jar's natives "
                    + "for linux-x86_64."),
            fails("macOS", "Mac OS X", "aarch64", null, null, null, ALL, ALL, List.of(), "Discord is not available on "
                    + "Mac OS X aarch64: quorvel-discord has natives for Linux x86-64, Linux arm64 and Windows x64 "
                    + "only, and no libquorvel_discord.dylib was found"),
            fails("32-bit Linux", "Linux", "i386", null, null, null, ALL, ALL, List.of(sdkOnPath),
                    "Discord is not available on Linux i386: quorvel-discord has natives for"),
            fails("32-bit Windows", "Windows 10", "x86", null, null, null, ALL, ALL, List.of(),
                    "no quorvel_discord.dll was found at -Dquorvel.discord.library (not set)"),
            fails("an unknown OS", "FreeBSD", "amd64", null, null, null, ALL, ALL, List.of(),
                    "Discord is not available on FreeBSD amd64"));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("rows")
    void decides(Row row) {
        LoadPlan plan = row.plan();
        if (row.failure() != null) {
            assertAll(() -> assertTrue(plan.failure() != null && plan.failure().contains(row.failure()),
                            () -> "failure: " + plan.failure()),
                    () -> assertTrue(plan.failure().endsWith(".") && plan.failure().indexOf(". ") < 0,
                            "one sentence: " + plan.failure()),
                    () -> assertNull(plan.sdkSource()), () -> assertNull(plan.moduleSource()));
            return;
        }
        assertAll(() -> assertNull(plan.failure()), () -> assertEquals(row.sdk(), plan.sdkSource()),
                () -> assertEquals(row.module(), plan.moduleSource()),
                () -> assertEquals(row.sdkFile() == null ? null : Path.of(row.sdkFile()), plan.sdk()));
    }

    static Stream<Arguments> platforms() {
        return Stream.of(Arguments.of("Linux", "amd64", "linux-x86_64"), Arguments.of("Linux", "x86_64", "linux-x86_64"),
                Arguments.of("Linux", "aarch64", "linux-aarch64"), Arguments.of("Windows 11", "amd64", "windows-x86_64"),
                Arguments.of("Windows Server 2022", "aarch64", "windows-aarch64"),
                Arguments.of("Mac OS X", "aarch64", "macos-aarch64"), Arguments.of("Linux", "arm", null),
                Arguments.of("Linux", "ppc64le", null), Arguments.of("SunOS", "amd64", null));
    }

    @ParameterizedTest(name = "{0} {1}")
    @MethodSource("platforms")
    void namesThePlatform(String os, String arch, String expected) {
        assertEquals(expected, LoadPlan.platformOf(os, arch));
    }
}
