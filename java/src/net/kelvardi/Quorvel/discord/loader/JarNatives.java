package net.kelvardi.Quorvel.discord.loader;

import java.io.File;
import java.io.FileInputStream;
import java.io.IOException;
import java.io.InputStream;
import java.net.JarURLConnection;
import java.net.URISyntaxException;
import java.net.URL;
import java.net.URLConnection;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.security.CodeSource;
import java.security.MessageDigest;
import java.security.NoSuchAlgorithmException;
import java.util.HashMap;
import java.util.HexFormat;
import java.util.Map;
import java.util.Set;
import java.util.TreeSet;
import java.util.jar.JarEntry;
import java.util.jar.JarFile;
import java.util.zip.CRC32;

/**
 * One jar's natives as the jar holds them: its checksum list
 * {@code META-INF/natives/<artifact>.sha256} (a line {@code version V}, then
 * {@code SHA256  platform/file} lines as sha256sum writes them), the
 * platforms it covers, and each entry {@code natives/<platform>/<file>}: its
 * bytes checked against the list's SHA-256 (the one hash, paid when
 * extracting), and its size and CRC-32 from the jar's directory (what a
 * cached copy is compared with on every start, without inflating anything).
 *
 * <p>Immutable after {@link #parse}; the open {@code JarFile}, when there is
 * one, lives as long as the VM (the class loader keeps the same jar open).
 * Reads may come from any thread; {@link NativeCache} calls them under
 * {@code NativeLoader.class}.
 */
final class JarNatives {
    private final ClassLoader resources;
    private final JarFile jar; // the natives' jar opened directly, or null: through resources
    private final String key; // <artifact>-<version>-<list crc>: the cache directory's name
    private final Map<String, String> sums; // "linux-x86_64/libquorvel_discord.so" -> hex SHA-256

    private JarNatives(ClassLoader resources, JarFile jar, String key, Map<String, String> sums) {
        this.resources = resources;
        this.jar = jar;
        this.key = key;
        this.sums = sums;
    }

    /**
     * The artifact's list: with {@code ownJar} from the jar this package
     * came from, read directly (a jar the class loader has open already: no
     * URL connection), else (exploded classes, other artifacts) through the
     * class loader. Null when there is none.
     */
    static JarNatives find(ClassLoader resources, String artifact, boolean ownJar) throws IOException {
        String name = "META-INF/natives/".concat(artifact).concat(".sha256");
        JarFile jar = ownJar ? ownJar() : null;
        byte[] text = null;
        if (jar != null) {
            JarEntry entry = jar.getJarEntry(name);
            if (entry != null) {
                try (InputStream in = jar.getInputStream(entry)) {
                    text = in.readAllBytes();
                }
            } else {
                jar.close();
                jar = null;
            }
        }
        if (text == null) {
            URL list = resources.getResource(name);
            if (list == null) return null;
            try (InputStream in = list.openStream()) {
                text = in.readAllBytes();
            }
        }
        return parse(resources, jar, artifact, text);
    }

    /** The jar NativeLoader was loaded from, opened without signature checks (the list is checked), or null. */
    private static JarFile ownJar() {
        try {
            CodeSource source = NativeLoader.class.getProtectionDomain().getCodeSource();
            URL location = source == null ? null : source.getLocation();
            if (location == null || !"file".equals(location.getProtocol())) return null;
            File file = new File(location.toURI());
            return file.isFile() ? new JarFile(file, false) : null;
        } catch (IOException | URISyntaxException | RuntimeException e) {
            return null;
        }
    }

    /**
     * A jar's natives from its checksum list.
     *
     * @param resources where the natives are read from ({@code natives/<platform>/<file>})
     * @param jar the same jar opened directly, or null to read through {@code resources}
     * @param artifact the artifact's name, the cache directory's prefix
     * @param text the list
     * @throws IOException when the list is malformed or names no version
     */
    static JarNatives parse(ClassLoader resources, JarFile jar, String artifact, byte[] text) throws IOException {
        String version = null;
        Map<String, String> sums = new HashMap<>();
        String all = new String(text, StandardCharsets.UTF_8);
        int start = 0;
        while (start < all.length()) {
            int end = all.indexOf('\n', start);
            if (end < 0) end = all.length();
            String line = all.substring(start, end).strip();
            start = end + 1;
            if (line.isEmpty()) continue;
            if (line.startsWith("version ")) {
                version = line.substring(8).strip();
                continue;
            }
            int gap = line.indexOf("  ");
            if (gap != 64 || line.indexOf("..", gap) >= 0 || line.indexOf('/', gap) < 0) {
                throw new IOException("malformed line in " + artifact + "'s checksum list: " + line);
            }
            sums.put(line.substring(gap + 2), line.substring(0, gap));
        }
        if (version == null || !versionName(version)) {
            throw new IOException(artifact + "'s checksum list names no version");
        }
        String crc = Long.toHexString(crc32(text) | (1L << 32)).substring(1); // eight digits
        return new JarNatives(resources, jar, artifact.concat("-").concat(version).concat("-").concat(crc), sums);
    }

    private static boolean versionName(String version) {
        if (version.isEmpty()) return false;
        for (int i = 0; i < version.length(); i++) {
            char c = version.charAt(i);
            if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '.'
                    || c == '+' || c == '-')) {
                return false;
            }
        }
        return true;
    }

    /** {@code <artifact>-<version>-<the list's CRC-32, eight hex digits>}: one cache directory per list. */
    String key() {
        return key;
    }

    /** Whether the jar lists {@code platform/name}. */
    boolean has(String platform, String name) {
        return sums.containsKey(platform.concat("/").concat(name));
    }

    /** The platforms the list covers, sorted. */
    Set<String> platforms() {
        Set<String> platforms = new TreeSet<>();
        for (String entry : sums.keySet()) platforms.add(entry.substring(0, entry.indexOf('/')));
        return platforms;
    }

    /** The list's SHA-256 of {@code platform/name}, or null when it is not listed. */
    String sum(String entry) {
        return sums.get(entry);
    }

    /**
     * Whether a file in a checked directory is the jar's entry: a regular
     * file, ours or root's, written by no one else, of the entry's size and
     * CRC-32 (the directories being private, this catches a damaged or stale
     * file, not an attacker).
     */
    boolean isEntry(Path file, String entry) throws IOException {
        if (!Files.isRegularFile(file, LinkOption.NOFOLLOW_LINKS) || !FileTrust.privateEntry(file, false)) return false;
        long[] expected = sizeAndCrc(entry);
        if (Files.size(file) != expected[0]) return false;
        byte[] content;
        try (FileInputStream in = new FileInputStream(file.toFile())) {
            content = in.readAllBytes();
        }
        return crc32(content) == expected[1];
    }

    /** The entry's size and CRC-32, from the jar's directory (no inflating), else from its bytes. */
    private long[] sizeAndCrc(String entry) throws IOException {
        String name = "natives/".concat(entry);
        if (jar != null) {
            JarEntry found = jar.getJarEntry(name);
            if (found == null) throw new IOException(name + " is missing from the jar");
            if (found.getSize() >= 0 && found.getCrc() >= 0) return new long[] {found.getSize(), found.getCrc()};
            byte[] content = bytesOf(name);
            return new long[] {content.length, crc32(content)};
        }
        URL url = resources.getResource(name);
        if (url == null) throw new IOException(name + " is missing from the jar");
        URLConnection connection = url.openConnection();
        if (connection instanceof JarURLConnection entryOfJar) {
            JarEntry found = entryOfJar.getJarEntry();
            if (found != null && found.getSize() >= 0 && found.getCrc() >= 0) {
                return new long[] {found.getSize(), found.getCrc()};
            }
        }
        byte[] content;
        try (InputStream in = connection.getInputStream()) {
            content = in.readAllBytes();
        }
        return new long[] {content.length, crc32(content)};
    }

    private byte[] bytesOf(String name) throws IOException {
        if (jar != null) {
            JarEntry found = jar.getJarEntry(name);
            if (found == null) throw new IOException(name + " is missing from the jar");
            try (InputStream in = jar.getInputStream(found)) {
                return in.readAllBytes();
            }
        }
        URL url = resources.getResource(name);
        if (url == null) throw new IOException(name + " is missing from the jar");
        try (InputStream in = url.openStream()) {
            return in.readAllBytes();
        }
    }

    /** The entry's bytes, checked against the list's SHA-256 {@code sum}. */
    byte[] read(String entry, String sum) throws IOException {
        byte[] content = bytesOf("natives/".concat(entry));
        if (!sha256(content).equals(sum)) {
            throw new IOException("natives/" + entry + " in the jar does not match its checksum");
        }
        return content;
    }

    /** The SHA-256 of bytes, as the checksum lists write it: 64 lower-case hex digits. */
    static String sha256(byte[] bytes) {
        try {
            return HexFormat.of().formatHex(MessageDigest.getInstance("SHA-256").digest(bytes));
        } catch (NoSuchAlgorithmException e) {
            throw new IllegalStateException("the VM has no SHA-256", e);
        }
    }

    static long crc32(byte[] bytes) {
        CRC32 crc = new CRC32();
        crc.update(bytes, 0, bytes.length);
        return crc.getValue();
    }
}
