package net.kelvardi.quorvel.jvmtests.support;

import java.io.IOException;
import java.lang.management.ManagementFactory;
import java.lang.reflect.InvocationTargetException;
import java.lang.reflect.Method;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import org.junit.jupiter.api.Assertions;

/**
 * Runs one static method of the test tree in a fresh child VM and hands back
 * what that VM wrote to its fd 1 and fd 2, separately and byte for byte.
 *
 * <p>This is how the suite reads the module's diagnostics. The module writes
 * its "[DiscordSDK] " lines with write(2) straight to the process's fd 2, past
 * System.err and any redirection of it (System.setErr only swaps the Java
 * stream), and a VM cannot read back its own fd 2 in general (it may be a
 * terminal or a pipe that the parent reads). A child VM's fd 2 is a file the
 * parent owns, so nothing the module writes there is lost or mixed with the
 * test framework's output. The same mechanism gives a pristine process, for
 * checks of the module before its first nativeInit.
 *
 * <p>The child gets the parent's VM options (so -Xcheck:jni, the library path
 * and any lane's options such as -Dfile.encoding carry over), its class path
 * and its environment (so an LD_PRELOAD of a sanitizer runtime does too). The
 * method fails the child by throwing; the child then exits with status 1 after
 * printing the stack trace to System.err.
 */
public final class ChildVm {
    /** What the child wrote and how it ended. */
    public record Result(int exitStatus, byte[] stdout, byte[] stderr) {
        public String stdoutText() {
            return new String(stdout, StandardCharsets.UTF_8);
        }

        public String stderrText() {
            return new String(stderr, StandardCharsets.UTF_8);
        }

        /** The lines of fd 2 that the module wrote, without their prefix, in order. */
        public List<String> moduleLines() {
            List<String> lines = new ArrayList<>();
            for (String line : stderrText().split("\n", -1)) {
                if (line.startsWith(MODULE_PREFIX)) lines.add(line.substring(MODULE_PREFIX.length()));
            }
            return lines;
        }

        /**
         * Fails unless the child exited 0 with no JNI warning on either
         * stream: the suite's wrapper sees only the parent VM's output, so
         * a child's warnings are judged here.
         */
        public void assertClean() {
            Assertions.assertEquals(0, exitStatus, this::describe);
            for (String warning : JNI_WARNINGS) {
                Assertions.assertFalse(stdoutText().contains(warning) || stderrText().contains(warning),
                        () -> "JNI warning \"" + warning + "\" in " + describe());
            }
            // And no warning of the VM itself (see run_jvm.sh).
            for (String line : (stdoutText() + "\n" + stderrText()).split("\n", -1)) {
                Assertions.assertFalse(line.startsWith("WARNING: ") || line.contains("VM warning: "),
                        () -> "VM warning \"" + line + "\" in " + describe());
            }
        }

        /** Everything, for assertion messages. */
        public String describe() {
            return "child VM exit status " + exitStatus + "\n--- stdout ---\n" + stdoutText() + "--- stderr ---\n"
                    + stderrText();
        }
    }

    public static final String MODULE_PREFIX = "[DiscordSDK] ";

    /** Lines HotSpot prints under -Xcheck:jni for misuse it survives. */
    public static final List<String> JNI_WARNINGS =
            List.of("WARNING in native method:", "WARNING: JNI local refs:", "FATAL ERROR in native method:");

    /** The VM option every test VM runs with. */
    public static final String NATIVE_ACCESS = "--enable-native-access=ALL-UNNAMED";

    /**
     * The system property naming the program that starts a VM like this
     * one, where {@code java.home/bin/java} cannot be run directly: an
     * arm64 VM under qemu-user, whose child must be started under qemu too.
     */
    public static final String LAUNCHER_PROPERTY = "quorvel.test.java";

    private ChildVm() {}

    private static String launcher() {
        String launcher = System.getProperty(LAUNCHER_PROPERTY);
        if (launcher != null && !launcher.isEmpty()) return launcher;
        return Path.of(System.getProperty("java.home"), "bin", "java").toString();
    }

    /** Runs {@code owner.method()} (public, static, no arguments) in a new VM and waits for it. */
    public static Result run(Class<?> owner, String method) {
        return run(owner, method, List.of(), Map.of());
    }

    /**
     * The same with more VM options, placed after the parent's so that they
     * win (a later -Dname=value overrides an earlier one), and with these
     * variables set in the child's environment on top of the parent's.
     */
    public static Result run(Class<?> owner, String method, List<String> vmOptions, Map<String, String> env) {
        try {
            Path out = Files.createTempFile("quorvel-child", ".out");
            Path err = Files.createTempFile("quorvel-child", ".err");
            try {
                List<String> command = new ArrayList<>();
                command.add(launcher());
                List<String> inherited = ManagementFactory.getRuntimeMXBean().getInputArguments();
                command.addAll(inherited);
                // Native access for the module's System.loadLibrary, as the
                // parent has it (JDK 22 and later warn without it).
                if (!inherited.contains(NATIVE_ACCESS)) command.add(NATIVE_ACCESS);
                command.addAll(vmOptions);
                command.add("-cp");
                command.add(System.getProperty("java.class.path"));
                command.add(ChildVm.class.getName());
                command.add(owner.getName());
                command.add(method);
                ProcessBuilder builder = new ProcessBuilder(command);
                builder.environment().putAll(env);
                Process process = builder
                        .redirectInput(ProcessBuilder.Redirect.from(Path.of("/dev/null").toFile()))
                        .redirectOutput(out.toFile())
                        .redirectError(err.toFile())
                        .start();
                int status = waitUninterruptibly(process);
                return new Result(status, Files.readAllBytes(out), Files.readAllBytes(err));
            } finally {
                Files.deleteIfExists(out);
                Files.deleteIfExists(err);
            }
        } catch (IOException e) {
            throw new IllegalStateException("could not run a child VM", e);
        }
    }

    /** Entry point of the child: runs the named method and exits 0 when it returns. */
    public static void main(String[] args) throws ReflectiveOperationException {
        Method m = Class.forName(args[0]).getMethod(args[1]);
        try {
            m.invoke(null);
        } catch (InvocationTargetException e) {
            e.getCause().printStackTrace();
            System.exit(1);
        }
        System.out.flush();
        System.exit(0);
    }

    private static int waitUninterruptibly(Process process) {
        boolean interrupted = false;
        try {
            while (true) {
                try {
                    return process.waitFor();
                } catch (InterruptedException e) {
                    // The child must not outlive the check that started it; keep waiting.
                    interrupted = true;
                }
            }
        } finally {
            if (interrupted) Thread.currentThread().interrupt();
        }
    }
}
