package net.kelvardi.Quorvel.discord.loader;

import java.io.IOException;
import java.nio.file.FileVisitResult;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.SimpleFileVisitor;
import java.nio.file.attribute.BasicFileAttributes;

/**
 * Removes a directory the loader made (a private temporary directory, a
 * cache version, an SDK directory) and everything in it, following no link:
 * a link inside is removed, never what it names. Errors leave the rest for
 * another time. Stateless; any thread.
 */
final class TreeRemover extends SimpleFileVisitor<Path> {
    private static final TreeRemover INSTANCE = new TreeRemover();

    private TreeRemover() {}

    /** Removes {@code dir} and what is below it, as far as it can. */
    static void removeTree(Path dir) {
        try {
            Files.walkFileTree(dir, INSTANCE);
        } catch (IOException | RuntimeException e) {
            // what remains is removed another time
        }
    }

    @Override
    public FileVisitResult visitFile(Path file, BasicFileAttributes attrs) throws IOException {
        Files.deleteIfExists(file);
        return FileVisitResult.CONTINUE;
    }

    @Override
    public FileVisitResult visitFileFailed(Path file, IOException e) {
        return FileVisitResult.CONTINUE;
    }

    @Override
    public FileVisitResult postVisitDirectory(Path dir, IOException e) throws IOException {
        Files.deleteIfExists(dir);
        return FileVisitResult.CONTINUE;
    }
}
