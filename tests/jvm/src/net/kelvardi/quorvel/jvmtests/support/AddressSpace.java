package net.kelvardi.quorvel.jvmtests.support;

import java.io.IOException;
import java.io.UncheckedIOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Optional;

/** The process's address space, as the unload test needs it: where a library is mapped, and a way to fill a range. */
public final class AddressSpace {
    static {
        System.loadLibrary("quorvel_jvmtest_native");
    }

    /** From the lowest start to the highest end of a library's mappings. */
    public record Range(long start, long end) {
        public long length() {
            return end - start;
        }

        @Override
        public String toString() {
            return String.format("%x-%x", start, end);
        }
    }

    private AddressSpace() {}

    /** Every mapping of the file whose name ends with {@code fileName}, as one range; empty when none is mapped. */
    public static Optional<Range> mappingOf(String fileName) {
        long start = Long.MAX_VALUE;
        long end = 0;
        try {
            for (String line : Files.readAllLines(Path.of("/proc/self/maps"))) {
                // start-end perms offset dev inode path
                String[] fields = line.trim().split("\\s+", 6);
                if (fields.length < 6 || !fields[5].endsWith("/" + fileName)) continue;
                String[] bounds = fields[0].split("-");
                start = Math.min(start, Long.parseUnsignedLong(bounds[0], 16));
                end = Math.max(end, Long.parseUnsignedLong(bounds[1], 16));
            }
        } catch (IOException e) {
            throw new UncheckedIOException(e);
        }
        return end == 0 ? Optional.empty() : Optional.of(new Range(start, end));
    }

    /**
     * Maps the range inaccessible for the rest of the process, so that
     * nothing else can be placed there; false when any of it is in use.
     */
    public static boolean reserve(Range range) {
        return reserve(range.start(), range.length());
    }

    private static native boolean reserve(long address, long length);
}
