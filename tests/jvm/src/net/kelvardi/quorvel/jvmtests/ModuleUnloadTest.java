package net.kelvardi.quorvel.jvmtests;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.lang.ref.WeakReference;
import java.lang.reflect.Method;
import java.net.URL;
import java.net.URLClassLoader;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Arrays;
import java.util.List;
import java.util.Map;
import java.util.Optional;
import net.kelvardi.offlinediscord.OfflineDiscord;
import net.kelvardi.quorvel.jvmtests.support.AddressSpace;
import net.kelvardi.quorvel.jvmtests.support.ChildVm;
import net.kelvardi.quorvel.jvmtests.support.Module;
import net.kelvardi.quorvel.jvmtests.support.Status;
import org.junit.jupiter.api.Test;

/**
 * A game that loads SocialSdkBackend in a class loader it later drops: the VM
 * then unloads the module, while Discord's SDK still holds the module's
 * callback trampolines and free functions for completions of a client that
 * is already gone. The module must stay mapped, so that the next pump, from
 * the class loaded again by a second loader, runs those completions in the
 * same module on the same state. The old address range is filled before the
 * reload, so that a module that did unload cannot come back at the same
 * place by luck. Each case runs in a child VM, which a broken module crashes.
 */
public class ModuleUnloadTest {
    private static final String BACKEND = "net.kelvardi.Quorvel.discord.SocialSdkBackend";
    private static final String MODULE_FILE = "libquorvel_discord.so";
    private static final String LOG_PROPERTY = "quorvel.test.vmlog";
    /** Bounds on waits for the collector and the VM's cleaner; never a timing condition. */
    private static final int GC_ROUNDS = 400;
    private static final long ROUND_MILLIS = 25;

    @Test
    void pendingInstallOfARestoreRunsAfterTheModuleWasUnloaded() throws IOException {
        runChild("restorePendingThenReload");
    }

    @Test
    void heldAuthorizationAnsweredAfterTheModuleWasUnloaded() throws IOException {
        runChild("authorizationPendingThenReload");
    }

    private static void runChild(String method) throws IOException {
        Path dir = Files.createTempDirectory("quorvel-unload");
        Path log = dir.resolve("vm.log");
        try {
            // A crash report goes to the temporary directory, not the working one.
            ChildVm.Result child = ChildVm.run(ModuleUnloadTest.class, method,
                    List.of("-Xlog:os=info:file=" + log, "-D" + LOG_PROPERTY + "=" + log,
                            "-XX:ErrorFile=" + dir.resolve("hs_err_%p.log"), "-XX:-CreateCoredumpOnCrash"),
                    Map.of());
            child.assertClean();
        } finally {
            try (var files = Files.list(dir)) {
                for (Path p : files.toList()) Files.deleteIfExists(p);
            }
            Files.deleteIfExists(dir);
        }
    }

    /** Runs in the child VM: a restore whose install answer is still due when the module is unloaded. */
    public static void restorePendingThenReload() throws Exception {
        String saved = OfflineDiscord.issueSession();
        Loaded first = load();
        // The refresh answers in the shutdown's last pump, which asks for the
        // install; that answer is due after the shutdown.
        assertTrue((Boolean) first.call("nativeInit", Module.APP_ID, null, saved));
        first.call("nativeShutdown");
        assertTrue(OfflineDiscord.pendingEvents() > 0, "no completion left for the SDK to run");
        Loaded second = unloadAndReload(first);
        for (int i = 0; i < Module.PUMP_LIMIT && OfflineDiscord.pendingEvents() > 0; i++) {
            second.call("nativeRunCallbacks");
        }
        assertEquals(Status.NOT_SIGNED_IN, second.call("nativeSocialStatus"));
        // The install's answer ran in the module that is still loaded, on the
        // state the first loader's class used: the rotated token waits there.
        String rotated = (String) second.call("nativeTakeRefreshToken");
        assertNotNull(rotated, "the token Discord issued for the restore was lost");
        assertEquals(1, OfflineDiscord.refreshTokenState(rotated.getBytes(StandardCharsets.US_ASCII)));
        finish(second, rotated);
    }

    /** Runs in the child VM: a sign-in held by Discord, answered after the module was unloaded. */
    public static void authorizationPendingThenReload() throws Exception {
        OfflineDiscord.scriptAuthorize(3); // held until released
        Loaded first = load();
        assertTrue((Boolean) first.call("nativeInit", Module.APP_ID, null, null));
        assertTrue((Boolean) first.call("nativeAuthorize"));
        first.call("nativeShutdown");
        assertEquals(1, OfflineDiscord.heldAuthorizeCount());
        Loaded second = unloadAndReload(first);
        OfflineDiscord.scriptAuthorize(0);
        OfflineDiscord.releaseHeld(0); // the player approves, too late
        for (int i = 0; i < Module.PUMP_LIMIT && OfflineDiscord.pendingEvents() > 0; i++) {
            second.call("nativeRunCallbacks");
        }
        assertEquals(Status.NOT_SIGNED_IN, second.call("nativeSocialStatus"));
        assertNull(second.call("nativeTakeRefreshToken"));
        finish(second, OfflineDiscord.issueSession());
    }

    /** The reloaded class works as the first did: a restore with the token connects. */
    private static void finish(Loaded backend, String saved) throws Exception {
        assertTrue((Boolean) backend.call("nativeInit", Module.APP_ID, null, saved));
        String line = (String) backend.call("nativeSocialStatus");
        for (int i = 0; i < Module.PUMP_LIMIT && !Status.CONNECTED.equals(line); i++) {
            backend.call("nativeRunCallbacks");
            line = (String) backend.call("nativeSocialStatus");
        }
        assertEquals(Status.CONNECTED, line);
        backend.call("nativeShutdown");
        for (int i = 0; i < Module.PUMP_LIMIT && OfflineDiscord.pendingEvents() > 0; i++) {
            backend.call("nativeRunCallbacks");
        }
        backend.call("nativeTakeRefreshToken");
        assertEquals("", OfflineDiscord.leakReport());
    }

    /**
     * Drops the first loader and collects it until the VM has unloaded its
     * native library, fills the module's old range if the module is gone
     * from it, and loads the class again in a new loader.
     */
    private static Loaded unloadAndReload(Loaded first) throws Exception {
        AddressSpace.Range range = AddressSpace.mappingOf(MODULE_FILE)
                .orElseThrow(() -> new AssertionError(MODULE_FILE + " is not mapped"));
        WeakReference<Class<?>> backend = first.drop();
        first = null;
        for (int i = 0; i < GC_ROUNDS && backend.get() != null; i++) {
            System.gc();
            Thread.sleep(ROUND_MILLIS);
        }
        assertNull(backend.get(), "the first loader's class was never unloaded");
        // The VM unloads the library on its cleaner thread after the loader
        // is collected; its log says when (with -z nodelete the library
        // stays mapped all the same).
        Path log = Path.of(System.getProperty(LOG_PROPERTY));
        for (int i = 0; i < GC_ROUNDS && !Files.readString(log, StandardCharsets.ISO_8859_1)
                .contains("Unloaded shared library"); i++) {
            System.gc();
            Thread.sleep(ROUND_MILLIS);
        }
        assertTrue(Files.readString(log, StandardCharsets.ISO_8859_1).contains("Unloaded shared library"),
                "the VM never unloaded the module");
        Optional<AddressSpace.Range> now = AddressSpace.mappingOf(MODULE_FILE);
        if (now.isEmpty()) {
            // Unmapped: nothing may come back there.
            assertTrue(AddressSpace.reserve(range), "could not fill the module's old range " + range);
        } else {
            assertEquals(range, now.get(), "the module moved while it stayed loaded");
        }
        return load();
    }

    /** SocialSdkBackend, loaded and initialized by a class loader of its own. */
    private static Loaded load() throws Exception {
        URLClassLoader loader = new URLClassLoader(new URL[] {moduleJar().toUri().toURL()},
                ClassLoader.getPlatformClassLoader());
        Class<?> backend = Class.forName(BACKEND, true, loader);
        assertEquals(loader, backend.getClassLoader(), "the module's class came from another loader");
        return new Loaded(loader, backend);
    }

    private static Path moduleJar() {
        return Arrays.stream(System.getProperty("java.class.path").split(java.io.File.pathSeparator))
                .map(Path::of)
                .filter(p -> p.getFileName().toString().equals("quorvel_discord.jar"))
                .findFirst()
                .orElseThrow(() -> new AssertionError("quorvel_discord.jar is not on the class path"));
    }

    /** One loaded copy of the class; its natives are called by name. */
    private static final class Loaded {
        private URLClassLoader loader;
        private Class<?> backend;

        Loaded(URLClassLoader loader, Class<?> backend) {
            this.loader = loader;
            this.backend = backend;
        }

        Object call(String name, Object... args) throws Exception {
            for (Method m : backend.getDeclaredMethods()) {
                if (m.getName().equals(name) && m.getParameterCount() == args.length) return m.invoke(null, args);
            }
            throw new AssertionError("no native " + name);
        }

        /** Forgets the loader and the class, leaving only a weak reference to the class. */
        WeakReference<Class<?>> drop() throws IOException {
            WeakReference<Class<?>> ref = new WeakReference<>(backend);
            loader.close();
            loader = null;
            backend = null;
            return ref;
        }
    }
}
