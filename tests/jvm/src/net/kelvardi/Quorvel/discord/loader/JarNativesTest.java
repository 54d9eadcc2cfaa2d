package net.kelvardi.Quorvel.discord.loader;

import static org.junit.jupiter.api.Assertions.assertAll;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.util.Set;
import java.util.stream.Stream;
import java.util.zip.CRC32;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * A jar's checksum list, as a table of lists: what it lists and the cache
 * directory it names (one per list: a changed list never reuses another's
 * files), or why it is refused. The version becomes part of a directory's
 * name, so anything but a plain version is refused, as is an entry that
 * could name a file outside its platform's directory.
 */
class JarNativesTest {
    private static final String SUM = "0123456789abcdef".repeat(4);

    static Stream<Arguments> good() {
        return Stream.of(
                Arguments.of("version 0.9.0\n" + SUM + "  linux-x86_64/libx.so\n", "0.9.0", Set.of("linux-x86_64")),
                Arguments.of("\n  version 1.0.0-rc.1+b7  \r\n\r\n" + SUM + "  linux-x86_64/libx.so\r\n" + SUM
                        + "  windows-x86_64/x.dll", "1.0.0-rc.1+b7", Set.of("linux-x86_64", "windows-x86_64")),
                Arguments.of("version 2\n", "2", Set.of()));
    }

    @ParameterizedTest
    @MethodSource("good")
    void readsAList(String list, String version, Set<String> platforms) throws IOException {
        byte[] text = list.getBytes(StandardCharsets.UTF_8);
        JarNatives natives = JarNatives.parse(null, null, "quorvel-discord", text);
        CRC32 crc = new CRC32();
        crc.update(text);
        String crc8 = String.format("%08x", crc.getValue());
        assertAll(() -> assertEquals("quorvel-discord-" + version + "-" + crc8, natives.key()),
                () -> assertEquals(platforms, natives.platforms()),
                () -> assertEquals(!platforms.isEmpty(), natives.has("linux-x86_64", "libx.so")),
                () -> assertEquals(platforms.isEmpty() ? null : SUM, natives.sum("linux-x86_64/libx.so")),
                () -> assertEquals(false, natives.has("linux-x86_64", "liby.so")));
    }

    static Stream<Arguments> bad() {
        String line = SUM + "  linux-x86_64/libx.so\n";
        return Stream.of(Arguments.of(line, "names no version"),
                Arguments.of("version \n" + line, "malformed line"), // stripped: "version" is no version line
                Arguments.of("version ../../x\n" + line, "names no version"),
                Arguments.of("version 0.9.0/x\n" + line, "names no version"),
                Arguments.of("version 0.9 0\n" + line, "names no version"),
                Arguments.of("version 0.9.0\n" + SUM + " linux-x86_64/libx.so\n", "malformed line"),
                Arguments.of("version 0.9.0\n" + SUM.substring(1) + "  linux-x86_64/libx.so\n", "malformed line"),
                Arguments.of("version 0.9.0\n" + SUM + "  libx.so\n", "malformed line"),
                Arguments.of("version 0.9.0\n" + SUM + "  linux-x86_64/../../libx.so\n", "malformed line"),
                Arguments.of("version 0.9.0\nhello\n", "malformed line"));
    }

    @ParameterizedTest
    @MethodSource("bad")
    void refusesAList(String list, String why) {
        IOException e = assertThrows(IOException.class,
                () -> JarNatives.parse(null, null, "quorvel-discord", list.getBytes(StandardCharsets.UTF_8)));
        assertTrue(e.getMessage().startsWith(why.equals("names no version")
                ? "quorvel-discord's checksum list names no version" : "malformed line in quorvel-discord's checksum "
                + "list: "), e.getMessage());
    }
}
