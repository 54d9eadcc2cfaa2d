package net.kelvardi.Quorvel.discord.loader;

import java.io.File;
import java.io.IOException;
import java.io.InputStream;
import java.net.URISyntaxException;
import java.net.URL;
import java.nio.charset.Charset;
import java.nio.charset.StandardCharsets;
import java.nio.file.AtomicMoveNotSupportedException;
import java.nio.file.FileSystems;
import java.nio.file.Files;
import java.nio.file.InvalidPathException;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;
import java.nio.file.attribute.FileAttribute;
import java.nio.file.attribute.PosixFilePermission;
import java.nio.file.attribute.PosixFilePermissions;
import java.security.MessageDigest;
import java.security.NoSuchAlgorithmException;
import java.util.ArrayList;
import java.util.HexFormat;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.Optional;
import java.util.Set;
import java.util.function.Consumer;

/**
 * Finds, extracts and loads the native libraries of quorvel-discord and of
 * the offline Discord, for the classes that declare their natives (which pass
 * their own {@code System.load}, so that each library binds to their class
 * loader). The decisions are {@link LoadPlan}'s; this class does the file work.
 *
 * <p>A jar's natives are listed, with their SHA-256, in
 * {@code META-INF/natives/<artifact>.sha256}; they are extracted once per
 * version and list into a per-user cache ({@code $XDG_CACHE_HOME} or
 * {@code ~/.cache} on Linux, {@code %LOCALAPPDATA%} on Windows), each written
 * under a temporary name and moved into place, owner-only, and checked
 * against its checksum before every load (a changed file is replaced, never
 * loaded). A cache that cannot be used falls back to a private temporary
 * directory of this VM. Not part of the game-facing API.
 */
public final class NativeLoader {
    static final String MODULE_ARTIFACT = "quorvel-discord";
    static final String OFFLINE_ARTIFACT = "quorvel-offline-discord";
    private static final boolean POSIX = FileSystems.getDefault().supportedFileAttributeViews().contains("posix");
    private static Path privateFallback; // guarded by NativeLoader.class

    private NativeLoader() {}

    /**
     * Loads Discord's SDK library and then the module, through {@code load}
     * (the natives' class's {@code System.load}).
     *
     * @return null when both are loaded, else one sentence saying why Discord
     *     cannot be used; never throws
     */
    public static synchronized String loadModule(Consumer<String> load) {
        String reason = loadModuleOrSay(load);
        if (reason != null) bindUnavailable(load);
        return reason;
    }

    /**
     * Binds the natives' class to the unavailable natives (each throws
     * UnsatisfiedLinkError with the reason): from java.library.path, else
     * from the jar. Where neither has them (a platform without natives), the
     * VM's own UnsatisfiedLinkError remains.
     */
    private static void bindUnavailable(Consumer<String> load) {
        String os = System.getProperty("os.name");
        String file = LoadPlan.libraryFile(os, "quorvel_discord_unavailable");
        try {
            for (Path dir : libraryPath()) {
                Path candidate = dir.resolve(file);
                if (Files.isRegularFile(candidate)) {
                    load.accept(candidate.toAbsolutePath().toString());
                    return;
                }
            }
            String platform = LoadPlan.platformOf(os, System.getProperty("os.arch"));
            Optional<Bundle> jar = Bundle.find(resourceLoader(), MODULE_ARTIFACT);
            if (jar.isPresent() && jar.get().platforms().contains(platform)) {
                Path extracted = jar.get().extract(platform, file, null);
                jar.get().verify(extracted);
                load.accept(extracted.toString());
            }
        } catch (IOException | RuntimeException | UnsatisfiedLinkError e) {
            // The VM's own UnsatisfiedLinkError remains; the reason is still in DiscordSession.
        }
    }

    private static String loadModuleOrSay(Consumer<String> load) {
        try {
            ClassLoader resources = resourceLoader();
            Optional<Bundle> jar = Bundle.find(resources, MODULE_ARTIFACT);
            Optional<Bundle> offline = Bundle.find(resources, OFFLINE_ARTIFACT);
            LoadPlan plan = LoadPlan.decide(new LoadPlan.Inputs(System.getProperty("os.name"),
                    System.getProperty("os.arch"), System.getProperty(LoadPlan.MODULE_PROPERTY),
                    System.getProperty(LoadPlan.SDK_PROPERTY), libraryPath(), gameDirs(),
                    jar.map(Bundle::platforms).orElse(Set.of()), offline.map(Bundle::platforms).orElse(Set.of()),
                    p -> Files.isRegularFile(p)));
            if (plan.failure() != null) return plan.failure();

            Path sdk = plan.sdk();
            if (plan.sdkSource() == LoadPlan.Source.OFFLINE) {
                sdk = offline.orElseThrow().extract(plan.platform(), sdkFile(), null);
            }
            sdk = sdk.toAbsolutePath();
            String failure = loadChecked(load, sdk,
                    plan.sdkSource() == LoadPlan.Source.OFFLINE ? offline.orElseThrow() : null);
            if (failure != null) return failure;

            Path module = plan.module();
            Bundle bundle = null;
            if (plan.moduleSource() == LoadPlan.Source.JAR) {
                bundle = jar.orElseThrow();
                module = bundle.extractModule(plan.platform(), moduleFile(), sdk);
            }
            return loadChecked(load, module.toAbsolutePath(), bundle);
        } catch (IOException | RuntimeException e) {
            return "Discord is not available: its native libraries could not be prepared (" + e + ").";
        }
    }

    /**
     * Loads the offline Discord's stand-in and its control library through
     * {@code load}: both from the offline Discord's jar when it has this
     * platform's (the stand-in the module then takes as the SDK, see
     * {@link LoadPlan}), else the control library from
     * {@code java.library.path} (its run path finds the stand-in beside it).
     *
     * @throws UnsatisfiedLinkError naming what is missing
     */
    public static synchronized void loadOfflineControl(Consumer<String> load) {
        String os = System.getProperty("os.name");
        String control = LoadPlan.libraryFile(os, "offlinediscord_jni");
        String platform = LoadPlan.platformOf(os, System.getProperty("os.arch"));
        try {
            Optional<Bundle> offline = Bundle.find(resourceLoader(), OFFLINE_ARTIFACT);
            if (offline.isPresent() && offline.get().platforms().contains(platform)) {
                Path standin = offline.get().extract(platform, sdkFile(), null);
                Path jni = offline.get().extract(platform, control, null);
                String failure = loadChecked(load, standin, offline.get());
                if (failure == null) failure = loadChecked(load, jni, offline.get());
                if (failure != null) throw new UnsatisfiedLinkError(failure);
                return;
            }
        } catch (IOException e) {
            throw new UnsatisfiedLinkError("the offline Discord's natives could not be extracted: " + e);
        }
        for (Path dir : libraryPath()) {
            Path candidate = dir.resolve(control);
            if (Files.isRegularFile(candidate)) {
                load.accept(candidate.toAbsolutePath().toString());
                return;
            }
        }
        throw new UnsatisfiedLinkError("the offline Discord cannot load: its jar has no natives for "
                + (platform == null ? os + " " + System.getProperty("os.arch") : platform) + " and " + control
                + " is not on java.library.path (" + libraryPath() + ")");
    }

    private static String sdkFile() {
        return LoadPlan.libraryFile(System.getProperty("os.name"), "discord_partner_sdk");
    }

    private static String moduleFile() {
        return LoadPlan.libraryFile(System.getProperty("os.name"), "quorvel_discord");
    }

    /** Verifies an extracted file once more right before it is loaded, then loads it. */
    private static String loadChecked(Consumer<String> load, Path file, Bundle from) {
        try {
            if (from != null) from.verify(file);
            load.accept(file.toString());
            return null;
        } catch (IOException e) {
            return "Discord is not available: " + file + " changed after it was checked (" + e.getMessage() + ").";
        } catch (UnsatisfiedLinkError e) {
            return "Discord is not available: " + file + " could not be loaded (" + e.getMessage() + ").";
        }
    }

    private static ClassLoader resourceLoader() {
        ClassLoader own = NativeLoader.class.getClassLoader();
        return own != null ? own : ClassLoader.getSystemClassLoader();
    }

    static List<Path> libraryPath() {
        List<Path> dirs = new ArrayList<>();
        String value = System.getProperty("java.library.path", "");
        for (String entry : value.split(File.pathSeparator)) {
            if (entry.isEmpty()) continue;
            try {
                dirs.add(Path.of(entry));
            } catch (RuntimeException e) {
                // an entry that is no path on this system holds no library
            }
        }
        return dirs;
    }

    /**
     * The directory of the game's code (the jar or class directory of the
     * first caller outside this library and the JDK), then the working
     * directory.
     */
    private static List<Path> gameDirs() {
        List<Path> dirs = new ArrayList<>();
        StackWalker.getInstance(StackWalker.Option.RETAIN_CLASS_REFERENCE).forEach(frame -> {
            if (!dirs.isEmpty()) return;
            Class<?> type = frame.getDeclaringClass();
            String name = type.getName();
            if (name.startsWith("net.kelvardi.Quorvel.discord.") || name.startsWith("net.kelvardi.offlinediscord.")
                    || type.getClassLoader() == null || type.getClassLoader() == ClassLoader.getPlatformClassLoader()) {
                return;
            }
            codeDirectory(type).ifPresent(dirs::add);
        });
        Path cwd = Path.of(System.getProperty("user.dir", ".")).toAbsolutePath();
        if (!dirs.contains(cwd)) dirs.add(cwd);
        return dirs;
    }

    private static Optional<Path> codeDirectory(Class<?> type) {
        try {
            var source = type.getProtectionDomain().getCodeSource();
            if (source == null || source.getLocation() == null) return Optional.empty();
            Path location = Path.of(source.getLocation().toURI()).toAbsolutePath();
            return Optional.of(Files.isDirectory(location) ? location : location.getParent());
        } catch (URISyntaxException | RuntimeException e) {
            return Optional.empty();
        }
    }

    /**
     * The per-user cache directory for an OS family, from its environment and
     * home, or null when none can be named.
     */
    public static Path cacheBase(String osName, Map<String, String> env, String userHome) {
        boolean windows = "windows".equals(LoadPlan.osFamily(osName));
        String named = env.get(windows ? "LOCALAPPDATA" : "XDG_CACHE_HOME");
        if (named != null && !named.isEmpty() && Path.of(named).isAbsolute()) return Path.of(named);
        if (userHome == null || userHome.isEmpty()) return null;
        return windows ? Path.of(userHome, "AppData", "Local") : Path.of(userHome, ".cache");
    }

    /** This VM's own temporary directory, created owner-only on first use and removed at exit. */
    private static synchronized Path privateFallback() throws IOException {
        if (privateFallback == null) {
            Path dir = POSIX ? Files.createTempDirectory("quorvel-discord-", ownerOnlyDir())
                             : Files.createTempDirectory("quorvel-discord-");
            dir.toFile().deleteOnExit();
            privateFallback = dir;
        }
        return privateFallback;
    }

    private static FileAttribute<Set<PosixFilePermission>> ownerOnlyDir() {
        return PosixFilePermissions.asFileAttribute(PosixFilePermissions.fromString("rwx------"));
    }

    /** Whether the VM can pass this path to the OS (a C locale cannot encode non-ASCII names). */
    static boolean encodable(Path path) {
        String jnu = System.getProperty("sun.jnu.encoding");
        try {
            Charset charset = jnu == null ? Charset.defaultCharset() : Charset.forName(jnu);
            return charset.newEncoder().canEncode(path.toString());
        } catch (RuntimeException e) {
            return true;
        }
    }

    public static String sha256(byte[] bytes) {
        try {
            return HexFormat.of().formatHex(MessageDigest.getInstance("SHA-256").digest(bytes));
        } catch (NoSuchAlgorithmException e) {
            throw new IllegalStateException("the VM has no SHA-256", e);
        }
    }

    /**
     * One jar's natives: its checksum list, the platforms it covers, and
     * where its files are extracted to.
     */
    public static final class Bundle {
        private final ClassLoader resources;
        private final String key; // <artifact>-<version>-<list hash>: the cache directory's name
        private final Map<String, String> sums; // "linux-x86_64/libquorvel_discord.so" -> hex SHA-256
        private final List<Path> roots; // the cache first, then the fallback (lazily)

        Bundle(ClassLoader resources, String key, Map<String, String> sums, Path cacheBase) {
            this.resources = resources;
            this.key = key;
            this.sums = sums;
            this.roots = cacheBase == null ? List.of() : List.of(cacheBase.resolve("quorvel").resolve(key));
        }

        static Optional<Bundle> find(ClassLoader resources, String artifact) throws IOException {
            URL list = resources.getResource("META-INF/natives/" + artifact + ".sha256");
            if (list == null) return Optional.empty();
            byte[] text;
            try (InputStream in = list.openStream()) {
                text = in.readAllBytes();
            }
            Path base;
            try {
                base = cacheBase(System.getProperty("os.name"), System.getenv(), System.getProperty("user.home"));
            } catch (InvalidPathException e) {
                base = null; // named in characters this VM's locale cannot pass on: the fallback serves
            }
            return Optional.of(parse(resources, artifact, text, base));
        }

        /** The list: a line "version V", then "SHA256  platform/file" lines. */
        public static Bundle parse(ClassLoader resources, String artifact, byte[] text, Path cacheBase)
                throws IOException {
            String version = null;
            Map<String, String> sums = new LinkedHashMap<>();
            for (String line : new String(text, StandardCharsets.UTF_8).split("\n")) {
                if (line.isBlank()) continue;
                if (line.startsWith("version ")) {
                    version = line.substring(8).trim();
                    continue;
                }
                int gap = line.indexOf("  ");
                if (gap != 64 || line.substring(gap + 2).contains("..")) {
                    throw new IOException("malformed line in " + artifact + "'s checksum list: " + line);
                }
                sums.put(line.substring(gap + 2), line.substring(0, gap));
            }
            if (version == null || !version.matches("[0-9A-Za-z.+-]+")) {
                throw new IOException(artifact + "'s checksum list names no version");
            }
            return new Bundle(resources, artifact + "-" + version + "-" + sha256(text).substring(0, 16), sums,
                    cacheBase);
        }

        public Set<String> platforms() {
            Set<String> platforms = new java.util.TreeSet<>();
            for (String entry : sums.keySet()) platforms.add(entry.substring(0, entry.indexOf('/')));
            return platforms;
        }

        /** The expected checksum of an extracted file (its name and its platform directory's). */
        private String expected(Path file) throws IOException {
            Path platformDir = file.getParent();
            // The module may sit one level deeper, in a directory of its own per SDK (see extractModule).
            for (int up = 0; up < 2 && platformDir != null; up++, platformDir = platformDir.getParent()) {
                String sum = sums.get(platformDir.getFileName() + "/" + file.getFileName());
                if (sum != null) return sum;
            }
            throw new IOException(file + " is not one of the jar's natives");
        }

        public void verify(Path file) throws IOException {
            String actual = sha256(Files.readAllBytes(file));
            if (!actual.equals(expected(file))) throw new IOException("its SHA-256 is " + actual);
        }

        /** Extracts platform/name into its directory under the first usable root, sub (if any) below it. */
        public Path extract(String platform, String name, String sub) throws IOException {
            String entry = platform + "/" + name;
            String sum = sums.get(entry);
            if (sum == null) throw new IOException(entry + " is not in " + key + "'s checksum list");
            byte[] content = null;
            IOException first = null;
            List<Path> candidates = new ArrayList<>(roots);
            candidates.add(null); // the private fallback, created only when needed
            for (Path root : candidates) {
                try {
                    Path base = root != null ? root : privateFallback().resolve(key);
                    Path dir = sub == null ? base.resolve(platform) : base.resolve(platform).resolve(sub);
                    if (!encodable(dir)) throw new IOException(dir + " cannot be named in this locale");
                    if (content == null) content = read(entry, sum);
                    return place(dir, name, content, sum, root == null);
                } catch (IOException e) {
                    if (first == null) first = e;
                }
            }
            throw first;
        }

        /**
         * The module, in a directory of its own per SDK file on Linux with a
         * link named as the SDK beside it: a loader that matches the module's
         * dependency by file name (an SDK without a SONAME) then finds, through
         * the module's run path, the very file already loaded.
         */
        Path extractModule(String platform, String name, Path sdk) throws IOException {
            if (!"linux".equals(LoadPlan.osFamily(System.getProperty("os.name")))) {
                return extract(platform, name, null);
            }
            Path target = sdk.toRealPath();
            String sub = "sdk-" + sha256(target.toString().getBytes(StandardCharsets.UTF_8)).substring(0, 16);
            Path module = extract(platform, name, sub);
            Path link = module.resolveSibling(sdk.getFileName());
            try {
                if (!(Files.isSymbolicLink(link) && Files.readSymbolicLink(link).equals(target))) {
                    Path tmp = module.resolveSibling("." + link.getFileName() + "-" + ProcessHandle.current().pid()
                            + "-" + System.nanoTime() + ".part");
                    Files.createSymbolicLink(tmp, target);
                    Files.move(tmp, link, StandardCopyOption.ATOMIC_MOVE, StandardCopyOption.REPLACE_EXISTING);
                }
            } catch (IOException | UnsupportedOperationException e) {
                // Without the link only an SDK without a SONAME fails to bind; its load error says so.
            }
            return module;
        }

        private byte[] read(String entry, String sum) throws IOException {
            URL url = resources.getResource("natives/" + entry);
            if (url == null) throw new IOException("natives/" + entry + " is missing from the jar");
            byte[] content;
            try (InputStream in = url.openStream()) {
                content = in.readAllBytes();
            }
            if (!sha256(content).equals(sum)) {
                throw new IOException("natives/" + entry + " in the jar does not match its checksum");
            }
            return content;
        }

        /** Writes a verified file into dir unless it is there already; owner-only, atomic. */
        private static Path place(Path dir, String name, byte[] content, String sum, boolean fallback)
                throws IOException {
            if (POSIX) {
                Files.createDirectories(dir, ownerOnlyDir());
            } else {
                Files.createDirectories(dir);
            }
            Path target = dir.resolve(name);
            if (Files.isRegularFile(target, LinkOption.NOFOLLOW_LINKS) && matches(target, sum)) {
                if (POSIX) checkPrivate(dir, target);
                return target;
            }
            Path tmp = POSIX ? Files.createTempFile(dir, "." + name + "-", ".part",
                                       PosixFilePermissions.asFileAttribute(PosixFilePermissions.fromString("rw-------")))
                             : Files.createTempFile(dir, "." + name + "-", ".part");
            try {
                if (POSIX) checkPrivate(dir, tmp);
                Files.write(tmp, content);
                if (fallback) tmp.toFile().deleteOnExit();
                try {
                    Files.move(tmp, target, StandardCopyOption.ATOMIC_MOVE, StandardCopyOption.REPLACE_EXISTING);
                } catch (AtomicMoveNotSupportedException e) {
                    throw e;
                } catch (IOException e) {
                    // Windows: another VM holds the file loaded; it is good if it verifies now.
                    if (!(Files.isRegularFile(target, LinkOption.NOFOLLOW_LINKS) && matches(target, sum))) throw e;
                }
                if (fallback) target.toFile().deleteOnExit();
                return target;
            } finally {
                Files.deleteIfExists(tmp);
            }
        }

        private static boolean matches(Path file, String sum) throws IOException {
            return sha256(Files.readAllBytes(file)).equals(sum);
        }

        /** The cache directory must be ours alone: owned by the owner of what we just made, no other writer. */
        private static void checkPrivate(Path dir, Path ours) throws IOException {
            Set<PosixFilePermission> perms = Files.getPosixFilePermissions(dir, LinkOption.NOFOLLOW_LINKS);
            if (perms.contains(PosixFilePermission.GROUP_WRITE) || perms.contains(PosixFilePermission.OTHERS_WRITE)
                    || !Files.getOwner(dir, LinkOption.NOFOLLOW_LINKS).equals(Files.getOwner(ours,
                            LinkOption.NOFOLLOW_LINKS))) {
                throw new IOException(dir + " is not private to this user");
            }
        }
    }
}
