import java.io.IOException;
import java.io.OutputStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.time.Instant;
import java.time.LocalDateTime;
import java.time.ZoneOffset;
import java.util.ArrayList;
import java.util.List;
import java.util.TreeMap;
import java.util.stream.Stream;
import java.util.zip.ZipEntry;
import java.util.zip.ZipOutputStream;

/**
 * Writes a jar that depends only on its inputs' contents: the manifest
 * first, then every directory and file of the roots in name order, each with
 * the same time (SOURCE_DATE_EPOCH, in UTC) and no extra fields.
 *
 *   java JarPack.java OUT.jar MANIFEST ROOT...
 *
 * A later root's file of the same name replaces an earlier one's.
 */
public final class JarPack {
    public static void main(String[] args) throws IOException {
        if (args.length < 2) {
            System.err.println("usage: java JarPack.java OUT.jar MANIFEST [ROOT]...");
            System.exit(2);
        }
        String epoch = System.getenv().getOrDefault("SOURCE_DATE_EPOCH", "315619200");
        LocalDateTime time = LocalDateTime.ofInstant(Instant.ofEpochSecond(Long.parseLong(epoch.trim())), ZoneOffset.UTC);
        TreeMap<String, Path> files = new TreeMap<>();
        for (int i = 2; i < args.length; i++) {
            Path root = Path.of(args[i]);
            try (Stream<Path> walk = Files.walk(root)) {
                for (Path p : (Iterable<Path>) walk::iterator) {
                    if (!Files.isRegularFile(p)) continue;
                    String name = root.relativize(p).toString().replace('\\', '/');
                    if (name.equals("META-INF/MANIFEST.MF")) continue;
                    files.put(name, p);
                }
            }
        }
        // Directory entries too, so that a package scan of the jar finds them.
        TreeMap<String, Path> entries = new TreeMap<>();
        for (String name : files.keySet()) {
            for (int slash = name.indexOf('/'); slash >= 0; slash = name.indexOf('/', slash + 1)) {
                entries.put(name.substring(0, slash + 1), null);
            }
            entries.put(name, files.get(name));
        }
        entries.remove("META-INF/");
        Path out = Path.of(args[0]);
        Path tmp = out.resolveSibling(out.getFileName() + ".part");
        try (OutputStream file = Files.newOutputStream(tmp); ZipOutputStream zip = new ZipOutputStream(file)) {
            List<String> first = new ArrayList<>(List.of("META-INF/", "META-INF/MANIFEST.MF"));
            for (String name : first) {
                ZipEntry entry = new ZipEntry(name);
                entry.setTimeLocal(time);
                zip.putNextEntry(entry);
                if (!name.endsWith("/")) zip.write(manifest(Path.of(args[1])));
                zip.closeEntry();
            }
            for (var e : entries.entrySet()) {
                ZipEntry entry = new ZipEntry(e.getKey());
                entry.setTimeLocal(time);
                zip.putNextEntry(entry);
                if (e.getValue() != null) zip.write(Files.readAllBytes(e.getValue()));
                zip.closeEntry();
            }
        }
        Files.move(tmp, out, java.nio.file.StandardCopyOption.REPLACE_EXISTING);
    }

    /** The manifest with "Manifest-Version" first and CRLF line ends, as the jar tool writes it. */
    private static byte[] manifest(Path source) throws IOException {
        StringBuilder text = new StringBuilder("Manifest-Version: 1.0\r\n");
        for (String line : Files.readAllLines(source)) {
            if (line.isBlank() || line.startsWith("Manifest-Version:")) continue;
            text.append(line).append("\r\n");
        }
        return text.append("\r\n").toString().getBytes(java.nio.charset.StandardCharsets.UTF_8);
    }
}
