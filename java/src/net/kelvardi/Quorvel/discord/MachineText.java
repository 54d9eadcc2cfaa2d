package net.kelvardi.Quorvel.discord;

import java.util.Arrays;

/**
 * The bytes behind a machine text (a refresh token, a join secret) as the
 * module hands it to Java, and back: each well-formed UTF-8 sequence is its
 * character (U+0000 for a zero byte, a surrogate pair for a four-byte
 * sequence), and each byte that begins no well-formed sequence is the lone
 * char U+DC00 plus the byte (U+DC80 to U+DCFF). {@link #encode} undoes
 * {@link #decode} exactly, so a token stored through them keeps the very bytes
 * Discord issued; a plain UTF-8 encoder would replace the lone chars.
 */
final class MachineText {
    private MachineText() {}

    /** The bytes the text stands for; the caller wipes the array after use. */
    static byte[] encode(String text) {
        // No char gives more than three bytes (a pair gives four for two),
        // so the working array never grows; it is wiped once copied.
        byte[] buf = new byte[text.length() * 3];
        int n = 0;
        for (int i = 0; i < text.length(); i++) {
            char c = text.charAt(i);
            if (c >= 0xDC80 && c <= 0xDCFF) {
                buf[n++] = (byte) (c - 0xDC00); // a byte that was not UTF-8
                continue;
            }
            int cp = c;
            if (Character.isHighSurrogate(c) && i + 1 < text.length()
                    && Character.isLowSurrogate(text.charAt(i + 1))) {
                cp = Character.toCodePoint(c, text.charAt(++i));
            }
            if (cp < 0x80) {
                buf[n++] = (byte) (cp);
            } else if (cp < 0x800) {
                buf[n++] = (byte) (0xC0 | (cp >> 6));
                buf[n++] = (byte) (0x80 | (cp & 0x3F));
            } else if (cp < 0x10000) {
                // (A lone surrogate other than the escapes gives its three
                // bytes, as Java's own modified UTF-8 writes it.)
                buf[n++] = (byte) (0xE0 | (cp >> 12));
                buf[n++] = (byte) (0x80 | ((cp >> 6) & 0x3F));
                buf[n++] = (byte) (0x80 | (cp & 0x3F));
            } else {
                buf[n++] = (byte) (0xF0 | (cp >> 18));
                buf[n++] = (byte) (0x80 | ((cp >> 12) & 0x3F));
                buf[n++] = (byte) (0x80 | ((cp >> 6) & 0x3F));
                buf[n++] = (byte) (0x80 | (cp & 0x3F));
            }
        }
        byte[] result = Arrays.copyOf(buf, n);
        Arrays.fill(buf, (byte) 0);
        return result;
    }

    /** The text for the bytes, as the module makes it. */
    static String decode(byte[] bytes) {
        StringBuilder out = new StringBuilder(bytes.length);
        int i = 0;
        while (i < bytes.length) {
            int n = wellFormedLength(bytes, i);
            if (n == 0) {
                out.append((char) (0xDC00 + (bytes[i] & 0xFF)));
                i++;
                continue;
            }
            int b0 = bytes[i] & 0xFF;
            int cp = switch (n) {
                case 1 -> b0;
                case 2 -> ((b0 & 0x1F) << 6) | (bytes[i + 1] & 0x3F);
                case 3 -> ((b0 & 0x0F) << 12) | ((bytes[i + 1] & 0x3F) << 6) | (bytes[i + 2] & 0x3F);
                default -> ((b0 & 0x07) << 18) | ((bytes[i + 1] & 0x3F) << 12) | ((bytes[i + 2] & 0x3F) << 6)
                        | (bytes[i + 3] & 0x3F);
            };
            out.appendCodePoint(cp);
            i += n;
        }
        return out.toString();
    }

    // The length of the well-formed UTF-8 sequence at bytes[i] (the Unicode
    // Standard's table: no overlong forms, no surrogates, at most U+10FFFF),
    // or 0 when none starts there.
    private static int wellFormedLength(byte[] bytes, int i) {
        int b0 = bytes[i] & 0xFF;
        if (b0 < 0x80) return 1;
        int lo = 0x80, hi = 0xBF, n;
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            n = 2;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            n = 3;
            if (b0 == 0xE0) lo = 0xA0;
            if (b0 == 0xED) hi = 0x9F;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            n = 4;
            if (b0 == 0xF0) lo = 0x90;
            if (b0 == 0xF4) hi = 0x8F;
        } else {
            return 0;
        }
        if (i + n > bytes.length) return 0;
        int b1 = bytes[i + 1] & 0xFF;
        if (b1 < lo || b1 > hi) return 0;
        for (int k = 2; k < n; k++) {
            int b = bytes[i + k] & 0xFF;
            if (b < 0x80 || b > 0xBF) return 0;
        }
        return n;
    }
}
