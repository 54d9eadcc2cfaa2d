package net.kelvardi.Quorvel.discord;

import java.io.IOException;

/**
 * The D-Bus type system as this client holds every value to: which
 * signatures are valid, where a type's values are aligned, which strings are
 * object paths, and the bounds on sizes and nesting that {@link DBusWriter}
 * and {@link DBusReader} both enforce, so that a value that goes out is one
 * that would come back in.
 *
 * <p>Bounds: arrays and structs at most {@link #MAX_DEPTH} deep each, a
 * variant counted as a struct (so no message can recurse deeply), a
 * signature at most {@link #MAX_SIGNATURE} bytes, an array at most
 * {@link #MAX_ARRAY_BYTES}, and a whole message at most
 * {@link #MAX_MESSAGE_BYTES}.
 *
 * <p>Stateless; every method may be called from any thread.
 */
final class DBusTypes {
    /**
     * Far above any answer of the Secret Service to this module's calls (the
     * protocol allows 128 MiB); a bigger message ends the connection.
     */
    static final int MAX_MESSAGE_BYTES = 1 << 20;
    /** The protocol's own bound on one array's bytes. */
    static final int MAX_ARRAY_BYTES = 64 << 20;
    static final int MAX_DEPTH = 32;
    static final int MAX_SIGNATURE = 255;

    private DBusTypes() {}

    /** The alignment of the values of the type whose code is {@code c}. */
    static int alignment(char c) {
        return switch (c) {
            case 'y', 'g', 'v' -> 1;
            case 'n', 'q' -> 2;
            case 'b', 'i', 'u', 'h', 's', 'o', 'a' -> 4;
            default -> 8; // x t d ( {
        };
    }

    private static boolean isBasic(char c) {
        return "ybnqiuxtdhsog".indexOf(c) >= 0;
    }

    /**
     * The index just past the complete type at {@code sig[i]}, for a
     * signature already checked.
     */
    static int typeEnd(String sig, int i) {
        char c = sig.charAt(i);
        if (c == 'a') {
            return typeEnd(sig, i + 1);
        }
        if (c == '(' || c == '{') {
            char close = c == '(' ? ')' : '}';
            int j = i + 1;
            while (sig.charAt(j) != close) {
                j = typeEnd(sig, j);
            }
            return j + 1;
        }
        return i + 1;
    }

    /** Checks that {@code sig} is a valid signature (any number of complete types). */
    static void checkSignature(String sig) throws IOException {
        if (sig.length() > MAX_SIGNATURE) {
            throw new IOException("a D-Bus signature too long");
        }
        int i = 0;
        while (i < sig.length()) {
            i = checkType(sig, i, 0, 0);
        }
    }

    /** Checks that {@code sig} is exactly one complete type (a variant's signature). */
    static void checkSingleType(String sig) throws IOException {
        checkSignature(sig);
        if (sig.isEmpty() || checkType(sig, 0, 0, 0) != sig.length()) {
            throw new IOException("a D-Bus variant whose signature is not one type");
        }
    }

    private static int checkType(String sig, int i, int arrays, int structs) throws IOException {
        if (i >= sig.length()) {
            throw new IOException("a D-Bus signature that ends early");
        }
        char c = sig.charAt(i);
        if (isBasic(c) || c == 'v') {
            return i + 1;
        }
        if (c == 'a') {
            if (arrays + 1 > MAX_DEPTH) {
                throw new IOException("a D-Bus signature nested too deeply");
            }
            if (i + 1 < sig.length() && sig.charAt(i + 1) == '{') {
                if (structs + 1 > MAX_DEPTH) {
                    throw new IOException("a D-Bus signature nested too deeply");
                }
                if (i + 2 >= sig.length() || !isBasic(sig.charAt(i + 2))) {
                    throw new IOException("a D-Bus dictionary with a bad key type");
                }
                int j = checkType(sig, i + 3, arrays + 1, structs + 1);
                if (j >= sig.length() || sig.charAt(j) != '}') {
                    throw new IOException("a D-Bus dictionary entry that is not a pair");
                }
                return j + 1;
            }
            return checkType(sig, i + 1, arrays + 1, structs);
        }
        if (c == '(') {
            if (structs + 1 > MAX_DEPTH) {
                throw new IOException("a D-Bus signature nested too deeply");
            }
            int j = i + 1;
            if (j < sig.length() && sig.charAt(j) == ')') {
                throw new IOException("an empty D-Bus struct");
            }
            while (j < sig.length() && sig.charAt(j) != ')') {
                j = checkType(sig, j, arrays, structs + 1);
            }
            if (j >= sig.length()) {
                throw new IOException("a D-Bus struct that is not closed");
            }
            return j + 1;
        }
        throw new IOException("a D-Bus signature with an unknown type code");
    }

    /** Whether {@code p} is a valid object path ("/" or "/a/b_1", no empty element). */
    static boolean isObjectPath(String p) {
        if (p.isEmpty() || p.charAt(0) != '/') {
            return false;
        }
        if (p.length() == 1) {
            return true;
        }
        boolean elementStart = true;
        for (int k = 1; k < p.length(); k++) {
            char c = p.charAt(k);
            if (c == '/') {
                if (elementStart) {
                    return false;
                }
                elementStart = true;
            } else if (c >= 'A' && c <= 'Z' || c >= 'a' && c <= 'z' || c >= '0' && c <= '9' || c == '_') {
                elementStart = false;
            } else {
                return false;
            }
        }
        return !elementStart;
    }
}
