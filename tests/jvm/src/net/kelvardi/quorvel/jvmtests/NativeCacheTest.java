package net.kelvardi.quorvel.jvmtests;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.net.URL;
import java.net.URLClassLoader;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.attribute.BasicFileAttributes;
import java.nio.file.attribute.PosixFilePermissions;
import net.kelvardi.Quorvel.discord.loader.NativeLoader;
import net.kelvardi.Quorvel.discord.loader.NativeLoader.Bundle;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.EnumSource;

/**
 * The native loader's cache, as a table over its states: empty, current,
 * tampered, unwritable and not private. A jar is played by a directory of
 * resources; what must hold in every state is that the file handed out
 * has the listed checksum, owner-only, and that a good one is not rewritten.
 */
class NativeCacheTest {
    private static final byte[] LIBRARY = "the module's bytes".getBytes(StandardCharsets.UTF_8);
    private static final String ENTRY = "linux-x86_64/libquorvel_discord.so";

    @TempDir Path tmp;
    private Path cacheBase;
    private Bundle bundle;

    enum CacheState { EMPTY, CURRENT, TAMPERED, UNWRITABLE, SHARED_WITH_OTHERS }

    @BeforeEach
    void jar() throws IOException {
        Path jar = tmp.resolve("jar");
        Files.createDirectories(jar.resolve("natives/linux-x86_64"));
        Files.write(jar.resolve("natives/" + ENTRY), LIBRARY);
        cacheBase = tmp.resolve("cache");
        bundle = bundleOver(jar, LIBRARY);
    }

    private Bundle bundleOver(Path jar, byte[] listed) throws IOException {
        String list = "version 0.9.0\n" + NativeLoader.sha256(listed) + "  " + ENTRY + "\n";
        ClassLoader resources = new URLClassLoader(new URL[] {jar.toUri().toURL()}, null);
        return Bundle.parse(resources, "quorvel-discord", list.getBytes(StandardCharsets.UTF_8), cacheBase);
    }

    private Object fileKey(Path file) throws IOException {
        return Files.readAttributes(file, BasicFileAttributes.class).fileKey();
    }

    @ParameterizedTest
    @EnumSource(CacheState.class)
    void handsOutOnlyTheListedBytes(CacheState state) throws IOException {
        Object before = null;
        switch (state) {
            case EMPTY -> {}
            case CURRENT -> before = fileKey(bundle.extract("linux-x86_64", "libquorvel_discord.so", null));
            case TAMPERED -> {
                Path cached = bundle.extract("linux-x86_64", "libquorvel_discord.so", null);
                Files.write(cached, "changed".getBytes(StandardCharsets.UTF_8));
                before = fileKey(cached);
            }
            case UNWRITABLE -> Files.write(cacheBase, new byte[0]); // a file where the directory should be
            case SHARED_WITH_OTHERS -> {
                Path cached = bundle.extract("linux-x86_64", "libquorvel_discord.so", null);
                Files.setPosixFilePermissions(cached.getParent(), PosixFilePermissions.fromString("rwxrwxrwx"));
            }
        }
        Path file = bundle.extract("linux-x86_64", "libquorvel_discord.so", null);

        assertArrayEquals(LIBRARY, Files.readAllBytes(file));
        bundle.verify(file);
        assertEquals("rw-------", PosixFilePermissions.toString(Files.getPosixFilePermissions(file)));
        boolean inCache = file.startsWith(cacheBase);
        switch (state) {
            case EMPTY -> assertTrue(inCache, file::toString);
            case CURRENT -> assertEquals(before, fileKey(file), "a current file was written again");
            case TAMPERED -> assertNotEquals(before, fileKey(file), "the tampered file was not replaced");
            case UNWRITABLE, SHARED_WITH_OTHERS -> assertFalse(inCache, "not the private fallback: " + file);
        }
    }

    @ParameterizedTest
    @EnumSource(value = CacheState.class, names = {"EMPTY", "CURRENT"})
    void refusesAJarWhoseNativeDoesNotMatchItsList(CacheState state) throws IOException {
        if (state == CacheState.CURRENT) bundle.extract("linux-x86_64", "libquorvel_discord.so", null);
        Bundle lying = bundleOver(tmp.resolve("jar"), "other bytes".getBytes(StandardCharsets.UTF_8));
        IOException e = assertThrows(IOException.class,
                () -> lying.extract("linux-x86_64", "libquorvel_discord.so", null));
        assertTrue(e.getMessage().contains("does not match its checksum"), e.getMessage());
    }

    @Test
    void aFileChangedAfterExtractionFailsItsCheck() throws IOException {
        Path file = bundle.extract("linux-x86_64", "libquorvel_discord.so", null);
        Files.write(file, "changed".getBytes(StandardCharsets.UTF_8));
        assertThrows(IOException.class, () -> bundle.verify(file));
    }
}
