import java.io.ByteArrayInputStream;
import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.security.MessageDigest;
import java.security.NoSuchAlgorithmException;
import java.util.ArrayList;
import java.util.Comparator;
import java.util.HexFormat;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.TreeMap;
import java.util.TreeSet;
import java.util.concurrent.TimeUnit;
import java.util.function.UnaryOperator;
import java.util.zip.ZipEntry;
import java.util.zip.ZipInputStream;
import javax.xml.parsers.DocumentBuilderFactory;
import org.w3c.dom.Document;
import org.w3c.dom.Element;
import org.w3c.dom.Node;

/**
 * Applies Maven Central's published rules for a deployment bundle to a zip,
 * as the Central Portal validates an upload:
 * <ul>
 * <li>the Maven repository layout: every file in groupId/artifactId/version/,
 *     named artifactId-version[-classifier].extension;
 * <li>each component has its POM and, unless its packaging is pom, its jar,
 *     -sources.jar and -javadoc.jar;
 * <li>every file has a detached OpenPGP signature (.asc) that gpg verifies
 *     (with the key of --key, when given) and checksums .md5 and .sha1 (Central
 *     requires these two; .sha256 and .sha512, which this release ships too,
 *     are required here as well) that match its bytes;
 * <li>the POM has modelVersion 4.0.0, groupId, artifactId, a version that is
 *     not a SNAPSHOT, name, description, url, licenses/license/name,
 *     developers/developer/name and scm/url and scm/connection, and its
 *     coordinates are those of its path.
 * </ul>
 * Signature and checksum files need no signature or checksum of their own.
 *
 * <pre>
 *   java CentralBundleCheck.java [--key KEY] BUNDLE.zip
 *   java CentralBundleCheck.java --self-test --key KEY BUNDLE.zip
 * </pre>
 * Prints one line per fault and exits 1 when there is any, 0 when the bundle
 * passes, 2 on bad arguments. The self-test takes a bundle that passes, plants
 * each fault in a copy (re-signing with KEY and recomputing checksums where the
 * fault is not in them, so that only the rule under test can catch it) and
 * fails unless every copy is refused for that fault. gpg runs in batch mode
 * with the environment's GNUPGHOME.
 */
public final class CentralBundleCheck {
    private static final String[] DIGESTS = {"md5", "sha1", "sha256", "sha512"};
    private static final String[] JAVA_NAMES = {"MD5", "SHA-1", "SHA-256", "SHA-512"};

    public static void main(String[] args) throws Exception {
        boolean selfTest = false;
        String key = null;
        String bundle = null;
        for (int i = 0; i < args.length; i++) {
            switch (args[i]) {
                case "--self-test" -> selfTest = true;
                case "--key" -> key = ++i < args.length ? args[i] : null;
                default -> bundle = bundle == null ? args[i] : null;
            }
        }
        if (bundle == null || (selfTest && key == null)) {
            System.err.println("usage: CentralBundleCheck [--key KEY] BUNDLE.zip | --self-test --key KEY BUNDLE.zip");
            System.exit(2);
        }
        Map<String, byte[]> files = readZip(Path.of(bundle));
        if (selfTest) {
            System.exit(selfTest(files, key) ? 0 : 1);
        }
        List<String> faults = check(files, key);
        for (String fault : faults) System.out.println("central-bundle: " + fault);
        if (!faults.isEmpty()) {
            System.out.println("central-bundle: " + bundle + " REFUSED (" + faults.size() + " faults)");
            System.exit(1);
        }
        System.out.println("central-bundle: " + bundle + " passes Central's rules (" + files.size() + " files)");
    }

    // ---- the rules

    /** Every fault of the bundle, one sentence each; empty when it passes. */
    static List<String> check(Map<String, byte[]> files, String key) throws IOException, InterruptedException {
        List<String> faults = new ArrayList<>();
        String fingerprint = key == null ? null : fingerprint(key);
        if (key != null && fingerprint == null) faults.add("gpg knows no key " + key);
        if (files.isEmpty()) faults.add("the bundle is empty");
        // Directory -> the names in it.
        TreeMap<String, TreeSet<String>> dirs = new TreeMap<>();
        for (String name : files.keySet()) {
            int slash = name.lastIndexOf('/');
            if (slash < 0) {
                faults.add(name + ": not in a groupId/artifactId/version directory");
                continue;
            }
            dirs.computeIfAbsent(name.substring(0, slash), d -> new TreeSet<>()).add(name.substring(slash + 1));
        }
        for (var dir : dirs.entrySet()) {
            checkComponent(dir.getKey(), dir.getValue(), files, fingerprint, faults);
        }
        return faults;
    }

    private static void checkComponent(String dir, TreeSet<String> names, Map<String, byte[]> files,
                                       String fingerprint, List<String> faults)
            throws IOException, InterruptedException {
        String[] parts = dir.split("/");
        if (parts.length < 3) {
            faults.add(dir + "/: not a groupId/artifactId/version directory");
            return;
        }
        String version = parts[parts.length - 1];
        String artifactId = parts[parts.length - 2];
        String groupId = String.join(".", java.util.Arrays.copyOf(parts, parts.length - 2));
        String base = artifactId + "-" + version;
        if (version.endsWith("-SNAPSHOT")) faults.add(dir + "/: version " + version + " is a SNAPSHOT, which Central refuses");
        List<String> primary = new ArrayList<>();
        for (String name : names) {
            String owner = ownerOf(name);
            if (owner == null) {
                primary.add(name);
                if (!name.startsWith(base + ".") && !name.startsWith(base + "-")) {
                    faults.add(dir + "/" + name + ": not named " + base + "[-classifier].extension");
                }
            } else if (!names.contains(owner)) {
                faults.add(dir + "/" + name + ": signs or sums " + owner + ", which is not in the bundle");
            }
        }
        String pomName = base + ".pom";
        String packaging = "jar";
        if (!names.contains(pomName)) {
            faults.add(dir + "/: no POM " + pomName);
        } else {
            packaging = checkPom(dir + "/" + pomName, files.get(dir + "/" + pomName), groupId, artifactId, version, faults);
        }
        if (!packaging.equals("pom")) {
            for (String suffix : new String[] {"." + packaging, "-sources.jar", "-javadoc.jar"}) {
                if (!names.contains(base + suffix)) faults.add(dir + "/: no " + base + suffix + " (Central requires the "
                        + (suffix.startsWith(".") ? "artifact" : suffix.substring(1, suffix.indexOf('.')) + " jar") + ")");
            }
        }
        for (String name : primary) {
            String path = dir + "/" + name;
            byte[] content = files.get(path);
            for (int i = 0; i < DIGESTS.length; i++) {
                byte[] sum = files.get(path + "." + DIGESTS[i]);
                if (sum == null) {
                    faults.add(path + ": no ." + DIGESTS[i] + " checksum");
                    continue;
                }
                String want = hex(JAVA_NAMES[i], content);
                String got = new String(sum, StandardCharsets.US_ASCII).trim().split("\\s+", 2)[0].toLowerCase(java.util.Locale.ROOT);
                if (!got.equals(want)) faults.add(path + ": ." + DIGESTS[i] + " checksum " + got + " does not match its bytes (" + want + ")");
            }
            byte[] signature = files.get(path + ".asc");
            if (signature == null) {
                faults.add(path + ": no .asc signature");
            } else {
                String why = verify(content, signature, fingerprint);
                if (why != null) faults.add(path + ": " + why);
            }
        }
    }

    /** The file a signature or checksum file belongs to, or null for a file of its own. */
    private static String ownerOf(String name) {
        if (name.endsWith(".asc")) return name.substring(0, name.length() - 4);
        for (String digest : DIGESTS) {
            if (name.endsWith("." + digest)) return name.substring(0, name.length() - digest.length() - 1);
        }
        return null;
    }

    /** Checks the POM's required elements and coordinates; returns its packaging. */
    private static String checkPom(String path, byte[] pom, String groupId, String artifactId, String version,
                                   List<String> faults) {
        Element project;
        try {
            DocumentBuilderFactory factory = DocumentBuilderFactory.newInstance();
            factory.setNamespaceAware(true);
            // A POM has no DOCTYPE; refusing one keeps entities out (no file or URL is read).
            factory.setFeature("http://apache.org/xml/features/disallow-doctype-decl", true);
            factory.setExpandEntityReferences(false);
            factory.setXIncludeAware(false);
            Document doc = factory.newDocumentBuilder().parse(new ByteArrayInputStream(pom));
            project = doc.getDocumentElement();
        } catch (Exception e) {
            faults.add(path + ": not a well-formed POM (" + e.getMessage() + ")");
            return "jar";
        }
        if (!project.getLocalName().equals("project")) {
            faults.add(path + ": the root element is <" + project.getLocalName() + ">, not <project>");
            return "jar";
        }
        Element parent = child(project, "parent");
        String pomGroup = text(project, "groupId");
        if (pomGroup == null && parent != null) pomGroup = text(parent, "groupId");
        String pomVersion = text(project, "version");
        if (pomVersion == null && parent != null) pomVersion = text(parent, "version");
        String model = text(project, "modelVersion");
        if (!"4.0.0".equals(model)) faults.add(path + ": modelVersion is " + model + ", not 4.0.0");
        requireEqual(path, "groupId", pomGroup, groupId, faults);
        requireEqual(path, "artifactId", text(project, "artifactId"), artifactId, faults);
        requireEqual(path, "version", pomVersion, version, faults);
        if (pomVersion != null && pomVersion.endsWith("-SNAPSHOT")) {
            faults.add(path + ": version " + pomVersion + " is a SNAPSHOT, which Central refuses");
        }
        for (String element : new String[] {"name", "description", "url"}) {
            if (text(project, element) == null) faults.add(path + ": no <" + element + ">");
        }
        require(path, project, faults, "licenses", "license", "name");
        require(path, project, faults, "developers", "developer", "name");
        require(path, project, faults, "scm", "url");
        require(path, project, faults, "scm", "connection");
        String packaging = text(project, "packaging");
        return packaging == null ? "jar" : packaging;
    }

    private static void requireEqual(String path, String element, String got, String want, List<String> faults) {
        if (got == null) {
            faults.add(path + ": no <" + element + ">");
        } else if (!got.equals(want)) {
            faults.add(path + ": <" + element + "> is " + got + " but its path says " + want);
        }
    }

    /** Some element on the path from the project down has non-blank text (any of repeated elements). */
    private static void require(String path, Element project, List<String> faults, String... steps) {
        List<Element> level = List.of(project);
        for (String step : steps) {
            List<Element> next = new ArrayList<>();
            for (Element e : level) next.addAll(children(e, step));
            level = next;
        }
        for (Element e : level) {
            if (!e.getTextContent().isBlank()) return;
        }
        faults.add(path + ": no <" + String.join("><", steps) + "> (Central requires it)");
    }

    private static List<Element> children(Element parent, String name) {
        List<Element> out = new ArrayList<>();
        for (Node n = parent.getFirstChild(); n != null; n = n.getNextSibling()) {
            if (n instanceof Element e && name.equals(e.getLocalName())) out.add(e);
        }
        return out;
    }

    private static Element child(Element parent, String name) {
        List<Element> all = children(parent, name);
        return all.isEmpty() ? null : all.get(0);
    }

    private static String text(Element parent, String name) {
        Element e = child(parent, name);
        if (e == null) return null;
        String t = e.getTextContent().trim();
        return t.isEmpty() ? null : t;
    }

    // ---- gpg

    /** Null when the signature is good (and by the key of that fingerprint, if given), else why not. */
    private static String verify(byte[] content, byte[] signature, String fingerprint)
            throws IOException, InterruptedException {
        Path tmp = Files.createTempDirectory("central-bundle");
        try {
            Path file = Files.write(tmp.resolve("file"), content);
            Path sig = Files.write(tmp.resolve("file.asc"), signature);
            Result r = run(null, "gpg", "--batch", "--no-tty", "--status-fd", "1", "--verify", sig.toString(), file.toString());
            String validsig = null;
            for (String line : r.out.split("\n")) {
                if (line.startsWith("[GNUPG:] VALIDSIG ")) validsig = line.split(" ")[2];
            }
            if (r.status != 0 || validsig == null) return "its .asc signature does not verify (gpg: " + firstLine(r.err) + ")";
            if (fingerprint != null && !validsig.equalsIgnoreCase(fingerprint)) {
                // VALIDSIG names the signing (sub)key first, its primary key last.
                String[] fields = r.out.lines().filter(l -> l.startsWith("[GNUPG:] VALIDSIG ")).findFirst().orElse("").split(" ");
                String primary = fields[fields.length - 1];
                if (!primary.equalsIgnoreCase(fingerprint)) return "signed by " + validsig + ", not by the release key " + fingerprint;
            }
            return null;
        } finally {
            deleteTree(tmp);
        }
    }

    /** The primary key fingerprint of a key gpg knows, or null. */
    private static String fingerprint(String key) throws IOException, InterruptedException {
        Result r = run(null, "gpg", "--batch", "--no-tty", "--with-colons", "--list-keys", "--", key);
        if (r.status != 0) return null;
        for (String line : r.out.split("\n")) {
            if (line.startsWith("fpr:")) return line.split(":")[9];
        }
        return null;
    }

    private static byte[] sign(byte[] content, String key) throws IOException, InterruptedException {
        Result r = run(content, "gpg", "--batch", "--no-tty", "--yes", "--armor", "--detach-sign", "--local-user", key, "--output", "-");
        if (r.status != 0) throw new IOException("gpg could not sign with " + key + ": " + firstLine(r.err));
        return r.bytes;
    }

    private record Result(int status, byte[] bytes, String out, String err) {}

    private static Result run(byte[] input, String... command) throws IOException, InterruptedException {
        Process p = new ProcessBuilder(command).start();
        ByteArrayOutputStream out = new ByteArrayOutputStream(), err = new ByteArrayOutputStream();
        Thread o = new Thread(() -> copy(p.getInputStream(), out)), e = new Thread(() -> copy(p.getErrorStream(), err));
        o.start();
        e.start();
        try (var in = p.getOutputStream()) {
            if (input != null) in.write(input);
        }
        if (!p.waitFor(60, TimeUnit.SECONDS)) {
            p.destroyForcibly();
            throw new IOException(command[0] + " did not finish within 60 s");
        }
        o.join();
        e.join();
        return new Result(p.exitValue(), out.toByteArray(), out.toString(StandardCharsets.UTF_8), err.toString(StandardCharsets.UTF_8));
    }

    private static void copy(InputStream in, ByteArrayOutputStream out) {
        try (in) {
            in.transferTo(out);
        } catch (IOException ignored) {
            // the process went away; what it wrote so far is kept
        }
    }

    private static String firstLine(String text) {
        String t = text.strip();
        int nl = t.indexOf('\n');
        return nl < 0 ? t : t.substring(0, nl);
    }

    // ---- files

    private static Map<String, byte[]> readZip(Path zip) throws IOException {
        Map<String, byte[]> files = new TreeMap<>();
        try (ZipInputStream in = new ZipInputStream(Files.newInputStream(zip))) {
            for (ZipEntry e; (e = in.getNextEntry()) != null; ) {
                String name = e.getName();
                if (e.isDirectory()) continue;
                if (name.startsWith("/") || name.contains("\\") || List.of(name.split("/")).contains("..")) {
                    throw new IOException("the bundle holds an unsafe path: " + name);
                }
                if (files.put(name, in.readAllBytes()) != null) throw new IOException("the bundle holds " + name + " twice");
            }
        }
        return files;
    }

    private static String hex(String algorithm, byte[] content) {
        try {
            return HexFormat.of().formatHex(MessageDigest.getInstance(algorithm).digest(content));
        } catch (NoSuchAlgorithmException e) {
            throw new IllegalStateException(e);
        }
    }

    private static void deleteTree(Path dir) throws IOException {
        try (var walk = Files.walk(dir)) {
            for (Path p : walk.sorted(Comparator.reverseOrder()).toList()) Files.deleteIfExists(p);
        }
    }

    // ---- the self-test

    /** The bundle passes, and each planted fault is refused for what it is. */
    private static boolean selfTest(Map<String, byte[]> good, String key) throws Exception {
        boolean ok = true;
        List<String> faults = check(good, key);
        if (!faults.isEmpty()) {
            System.out.println("self-test: the bundle given does not pass to begin with:");
            faults.forEach(f -> System.out.println("  " + f));
            return false;
        }
        String pom = good.keySet().stream().filter(n -> n.endsWith(".pom")).findFirst().orElseThrow();
        String dir = pom.substring(0, pom.lastIndexOf('/'));
        String base = pom.substring(0, pom.length() - 4);  // dir/artifactId-version
        String version = dir.substring(dir.lastIndexOf('/') + 1);
        String jar = base + ".jar";
        // name -> (what to do to a copy, what the refusal must say)
        Map<String, Plant> plants = new LinkedHashMap<>();
        plants.put("a missing .asc", new Plant(f -> without(f, jar + ".asc"), jar + ": no .asc signature"));
        plants.put("a signature of other bytes", new Plant(f -> {
            Map<String, byte[]> c = new TreeMap<>(f);
            byte[] changed = c.get(jar).clone();
            changed[changed.length / 2] ^= 1;
            c.put(jar, changed);
            return resum(c, jar);
        }, jar + ": its .asc signature does not verify"));
        plants.put("a wrong checksum", new Plant(f -> {
            Map<String, byte[]> c = new TreeMap<>(f);
            c.put(pom + ".sha1", "da39a3ee5e6b4b0d3255bfef95601890afd80709".getBytes(StandardCharsets.US_ASCII));
            return c;
        }, pom + ": .sha1 checksum da39a3ee5e6b4b0d3255bfef95601890afd80709 does not match"));
        plants.put("a missing .md5", new Plant(f -> without(f, base + "-sources.jar.md5"), base + "-sources.jar: no .md5 checksum"));
        plants.put("a POM without scm", new Plant(f -> editPom(f, pom, key,
                p -> p.replaceAll("(?s)\\s*<scm>.*?</scm>", "")), pom + ": no <scm><url>"));
        plants.put("a POM without developers", new Plant(f -> editPom(f, pom, key,
                p -> p.replaceAll("(?s)\\s*<developers>.*?</developers>", "")), pom + ": no <developers><developer><name>"));
        plants.put("a POM without licenses", new Plant(f -> editPom(f, pom, key,
                p -> p.replaceAll("(?s)\\s*<licenses>.*?</licenses>", "")), pom + ": no <licenses><license><name>"));
        plants.put("a POM whose artifactId is not its path's", new Plant(f -> editPom(f, pom, key,
                p -> p.replaceFirst("<artifactId>[^<]*</artifactId>", "<artifactId>someone-else</artifactId>")),
                pom + ": <artifactId> is someone-else but its path says"));
        plants.put("a SNAPSHOT", new Plant(f -> snapshot(f, dir, version, key), "is a SNAPSHOT, which Central refuses"));
        plants.put("no -javadoc jar", new Plant(f -> {
            Map<String, byte[]> c = new TreeMap<>(f);
            c.keySet().removeIf(n -> n.startsWith(base + "-javadoc.jar"));
            return c;
        }, dir + "/: no " + base.substring(dir.length() + 1) + "-javadoc.jar"));
        plants.put("a file outside any version directory", new Plant(f -> {
            Map<String, byte[]> c = new TreeMap<>(f);
            c.put("README.txt", new byte[] {'x'});
            return c;
        }, "README.txt: not in a groupId/artifactId/version directory"));
        for (var plant : plants.entrySet()) {
            Map<String, byte[]> bad = plant.getValue().make.apply(good);
            List<String> found = check(bad, key);
            boolean caught = found.stream().anyMatch(f -> f.contains(plant.getValue().expected));
            System.out.println("self-test: " + plant.getKey() + ": " + (caught ? "refused" : "NOT REFUSED"));
            if (!caught) {
                ok = false;
                System.out.println("  wanted a fault containing: " + plant.getValue().expected);
                found.forEach(f -> System.out.println("  found: " + f));
            }
        }
        System.out.println(ok ? "self-test: passed (" + plants.size() + " planted faults refused)" : "self-test: FAILED");
        return ok;
    }

    private interface Planter {
        Map<String, byte[]> apply(Map<String, byte[]> files) throws Exception;
    }

    private record Plant(Planter make, String expected) {}

    private static Map<String, byte[]> without(Map<String, byte[]> files, String name) {
        Map<String, byte[]> c = new TreeMap<>(files);
        if (c.remove(name) == null) throw new IllegalStateException("the bundle has no " + name);
        return c;
    }

    /** The checksums of one file recomputed (its signature left as it was). */
    private static Map<String, byte[]> resum(Map<String, byte[]> files, String name) {
        for (int i = 0; i < DIGESTS.length; i++) {
            files.put(name + "." + DIGESTS[i], hex(JAVA_NAMES[i], files.get(name)).getBytes(StandardCharsets.US_ASCII));
        }
        return files;
    }

    /** The POM edited, signed again and summed again: only the POM rules can refuse it. */
    private static Map<String, byte[]> editPom(Map<String, byte[]> files, String pom, String key, UnaryOperator<String> edit)
            throws IOException, InterruptedException {
        Map<String, byte[]> c = new TreeMap<>(files);
        String before = new String(c.get(pom), StandardCharsets.UTF_8);
        String after = edit.apply(before);
        if (after.equals(before)) throw new IllegalStateException("the planted edit changed nothing in " + pom);
        c.put(pom, after.getBytes(StandardCharsets.UTF_8));
        c.put(pom + ".asc", sign(c.get(pom), key));
        return resum(c, pom);
    }

    /** One component moved to version-SNAPSHOT throughout, every file signed and summed again. */
    private static Map<String, byte[]> snapshot(Map<String, byte[]> files, String dir, String version, String key)
            throws IOException, InterruptedException {
        String snap = version + "-SNAPSHOT";
        String newDir = dir.substring(0, dir.length() - version.length()) + snap;
        Map<String, byte[]> c = new TreeMap<>();
        for (var e : files.entrySet()) {
            String name = e.getKey();
            if (!name.startsWith(dir + "/")) {
                c.put(name, e.getValue());
                continue;
            }
            String file = name.substring(dir.length() + 1);
            if (ownerOf(file) != null) continue;  // made again below
            byte[] content = e.getValue();
            if (file.endsWith(".pom")) {
                content = new String(content, StandardCharsets.UTF_8)
                        .replaceFirst("<version>" + java.util.regex.Pattern.quote(version) + "</version>", "<version>" + snap + "</version>")
                        .getBytes(StandardCharsets.UTF_8);
            }
            String moved = newDir + "/" + file.replace("-" + version, "-" + snap);
            c.put(moved, content);
            c.put(moved + ".asc", sign(content, key));
            resum(c, moved);
        }
        return c;
    }
}
