package net.kelvardi.Quorvel.discord;

import static org.junit.jupiter.api.Assumptions.assumeTrue;

import java.io.BufferedReader;
import java.io.IOException;
import java.io.InputStreamReader;
import java.io.OutputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.Comparator;
import java.util.List;
import java.util.Map;
import java.util.concurrent.CompletableFuture;
import java.util.concurrent.TimeUnit;
import java.util.stream.Stream;

/**
 * A private D-Bus session bus, and on it (unless asked otherwise) a real
 * gnome-keyring-daemon with an unlocked login keyring as its default
 * collection, all under a temporary HOME and XDG_RUNTIME_DIR of its own, so
 * that the tests touch neither the machine's desktop session nor each other.
 *
 * <p>The recipe, which works headless (no display, no PAM, no systemd):
 * <pre>
 *   dbus-daemon --config-file=DIR/bus.conf --nofork --print-address
 *       (bus.conf: type session, listen unix:path=DIR/bus, EXTERNAL auth,
 *        allow everything, and no service directories, so that nothing is
 *        activated behind the test's back)
 *   printf PASSWORD | gnome-keyring-daemon --unlock --foreground --components=secrets
 *       with HOME, XDG_RUNTIME_DIR, XDG_DATA_HOME, XDG_CONFIG_HOME under DIR and
 *       DBUS_SESSION_BUS_ADDRESS=unix:path=DIR/bus
 * </pre>
 * {@code --unlock} reads the login keyring's password from stdin and creates
 * that keyring (the "default" alias) unlocked when it does not exist yet.
 *
 * <p>Tests skip (an assumption) where the programs are not installed;
 * scripts/setup.sh installs them for the default lane.
 */
final class PrivateKeyring implements AutoCloseable {
    private static final Path DBUS_DAEMON = Path.of("/usr/bin/dbus-daemon");
    private static final Path KEYRING_DAEMON = Path.of("/usr/bin/gnome-keyring-daemon");
    /** A bound on the daemons' start, far above the usual tenth of a second. */
    private static final long START_SECONDS = 30;

    final Path dir;
    final String address;
    private final Process bus;
    private Process keyring;

    /** Skips the calling test unless both daemons are installed. */
    static void assumeInstalled() {
        assumeTrue(Files.isExecutable(DBUS_DAEMON) && Files.isExecutable(KEYRING_DAEMON),
                "dbus-daemon and gnome-keyring-daemon are not installed (Debian: dbus-daemon gnome-keyring)");
    }

    /** A bus and a keyring daemon on it. */
    static PrivateKeyring start() throws IOException, InterruptedException {
        PrivateKeyring k = startBus(false);
        try {
            k.startKeyring();
        } catch (IOException | InterruptedException | RuntimeException | Error e) {
            k.close();
            throw e;
        }
        return k;
    }

    /** A bus with no Secret Service on it. */
    static PrivateKeyring startBusOnly() throws IOException, InterruptedException {
        return startBus(false);
    }

    /**
     * A bus that starts gnome-keyring-daemon (unlocking its login keyring)
     * when a client asks for the Secret Service, as a desktop's bus does.
     */
    static PrivateKeyring startActivatable() throws IOException, InterruptedException {
        return startBus(true);
    }

    private static PrivateKeyring startBus(boolean activatable) throws IOException, InterruptedException {
        assumeInstalled();
        Path dir = Files.createTempDirectory("quorvel-keyring-");
        try {
            return new PrivateKeyring(dir, activatable);
        } catch (IOException | InterruptedException | RuntimeException e) {
            deleteTree(dir);
            throw e;
        }
    }

    private PrivateKeyring(Path dir, boolean activatable) throws IOException, InterruptedException {
        this.dir = dir;
        for (String sub : List.of("home", "run", "data", "config", "services")) {
            Files.createDirectory(dir.resolve(sub), PosixFilePermissions.asFileAttribute(
                    PosixFilePermissions.fromString("rwx------")));
        }
        if (activatable) {
            Files.writeString(dir.resolve("services/org.freedesktop.secrets.service"), """
                    [D-BUS Service]
                    Name=org.freedesktop.secrets
                    Exec=/bin/sh -c 'printf "test password" | exec %s --unlock --foreground --components=secrets'
                    """.formatted(KEYRING_DAEMON));
        }
        Path socket = dir.resolve("bus");
        Path config = dir.resolve("bus.conf");
        Files.writeString(config, """
                <!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
                 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
                <busconfig>
                  <type>session</type>
                  <listen>unix:path=%s</listen>
                  <auth>EXTERNAL</auth>
                  <servicedir>%s</servicedir>
                  <policy context="default">
                    <allow send_destination="*" eavesdrop="true"/>
                    <allow eavesdrop="true"/>
                    <allow own="*"/>
                  </policy>
                </busconfig>
                """.formatted(socket, dir.resolve("services")));
        ProcessBuilder pb = new ProcessBuilder(DBUS_DAEMON.toString(), "--config-file=" + config, "--nofork",
                "--print-address");
        environment(pb.environment(), null);
        pb.redirectError(dir.resolve("dbus.log").toFile());
        bus = pb.start();
        try {
            BufferedReader out = new BufferedReader(new InputStreamReader(bus.getInputStream(), StandardCharsets.UTF_8));
            String line = CompletableFuture.supplyAsync(() -> {
                try {
                    return out.readLine();
                } catch (IOException e) {
                    return null;
                }
            }).get(START_SECONDS, TimeUnit.SECONDS);
            if (line == null || !line.startsWith("unix:path=")) {
                throw new IOException("dbus-daemon did not start: " + Files.readString(dir.resolve("dbus.log")));
            }
            address = line.trim();
        } catch (java.util.concurrent.ExecutionException | java.util.concurrent.TimeoutException e) {
            bus.destroyForcibly();
            throw new IOException("dbus-daemon did not start", e);
        } catch (IOException | InterruptedException | RuntimeException e) {
            bus.destroyForcibly();
            throw e;
        }
    }

    private void environment(Map<String, String> env, String busAddress) {
        env.clear();
        env.put("PATH", "/usr/bin:/bin");
        env.put("HOME", dir.resolve("home").toString());
        env.put("XDG_RUNTIME_DIR", dir.resolve("run").toString());
        env.put("XDG_DATA_HOME", dir.resolve("data").toString());
        env.put("XDG_CONFIG_HOME", dir.resolve("config").toString());
        env.put("LANG", "C.UTF-8");
        if (busAddress != null) {
            env.put("DBUS_SESSION_BUS_ADDRESS", busAddress);
        }
    }

    /** Starts gnome-keyring-daemon on this bus and waits until its service answers. */
    void startKeyring() throws IOException, InterruptedException {
        ProcessBuilder pb = new ProcessBuilder(KEYRING_DAEMON.toString(), "--unlock", "--foreground",
                "--components=secrets");
        environment(pb.environment(), address);
        pb.redirectOutput(dir.resolve("keyring.out").toFile());
        pb.redirectError(dir.resolve("keyring.log").toFile());
        keyring = pb.start();
        try (OutputStream in = keyring.getOutputStream()) {
            in.write("test password".getBytes(StandardCharsets.UTF_8));
        }
        long deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(START_SECONDS);
        while (System.nanoTime() < deadline) {
            if (!keyring.isAlive()) {
                throw new IOException("gnome-keyring-daemon exited with status " + keyring.exitValue() + ": "
                        + Files.readString(dir.resolve("keyring.log")));
            }
            try (SecretServiceKeyring k = open(address)) {
                if (k != null) {
                    return;
                }
            }
            Thread.sleep(20);
        }
        throw new IOException("gnome-keyring-daemon did not answer in time: " + Files.readString(dir.resolve("keyring.log")));
    }

    /**
     * The client on {@code address} with a bound far above its own 1 s, for
     * tests of what it does rather than of its bound: an emulated or
     * sanitized VM's first calls can take longer than a second.
     */
    static SecretServiceKeyring open(String address) {
        return SecretServiceKeyring.open(address, java.time.Duration.ofSeconds(20));
    }

    /** The keyring daemon's process (to stop or kill it). */
    Process keyringProcess() {
        return keyring;
    }

    Process busProcess() {
        return bus;
    }

    /** Runs a program in the daemons' environment and hands back its stdout; fails on a non-zero exit. */
    String run(byte[] stdin, String... command) throws IOException, InterruptedException {
        ProcessBuilder pb = new ProcessBuilder(command);
        environment(pb.environment(), address);
        pb.redirectError(ProcessBuilder.Redirect.INHERIT);
        Process p = pb.start();
        try (OutputStream in = p.getOutputStream()) {
            if (stdin != null) {
                in.write(stdin);
            }
        }
        byte[] out = p.getInputStream().readAllBytes();
        if (!p.waitFor(START_SECONDS, TimeUnit.SECONDS)) {
            p.destroyForcibly();
            throw new IOException(command[0] + " did not finish");
        }
        if (p.exitValue() != 0) {
            throw new IOException(command[0] + " exited with status " + p.exitValue());
        }
        return new String(out, StandardCharsets.UTF_8);
    }

    /** Sends a signal (STOP, CONT, KILL) to a process. */
    static void signal(Process p, String signal) throws IOException, InterruptedException {
        ProcessBuilder pb = new ProcessBuilder("/bin/kill", "-" + signal, Long.toString(p.pid()))
                .redirectOutput(ProcessBuilder.Redirect.DISCARD).redirectError(ProcessBuilder.Redirect.DISCARD);
        pb.environment().clear(); // not the VM's LD_PRELOAD of a sanitizer runtime
        Process kill = pb.start();
        if (kill.waitFor() != 0) {
            throw new IOException("kill -" + signal + " failed");
        }
    }

    private static void stop(Process p) {
        if (p == null) {
            return;
        }
        boolean interrupted = Thread.interrupted();
        if (p.isAlive()) {
            try {
                signal(p, "CONT"); // a stopped process does not act on SIGTERM
            } catch (IOException | InterruptedException e) {
                // Gone meanwhile; or killed below.
            }
        }
        p.descendants().forEach(ProcessHandle::destroyForcibly);
        p.destroy();
        try {
            if (!p.waitFor(5, TimeUnit.SECONDS)) {
                p.destroyForcibly();
                p.waitFor(5, TimeUnit.SECONDS);
            }
        } catch (InterruptedException e) {
            p.destroyForcibly();
            interrupted = true;
        } finally {
            if (interrupted) {
                Thread.currentThread().interrupt();
            }
        }
    }

    @Override
    public void close() {
        try {
            stop(keyring);
            stop(bus);
        } finally {
            deleteTree(dir);
        }
    }

    private static void deleteTree(Path dir) {
        try (Stream<Path> all = Files.walk(dir)) {
            all.sorted(Comparator.reverseOrder()).forEach(p -> {
                try {
                    Files.deleteIfExists(p);
                } catch (IOException e) {
                    // A leftover in the temporary directory harms nothing.
                }
            });
        } catch (IOException e) {
            // The same.
        }
    }
}
