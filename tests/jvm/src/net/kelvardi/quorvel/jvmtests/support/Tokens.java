package net.kelvardi.quorvel.jvmtests.support;

import java.security.SecureRandom;
import java.util.Base64;

/** Refresh tokens for the token-store tests, shaped like the ones Discord issues. */
public final class Tokens {
    private Tokens() {}

    /** A new random token: 36 random bytes in unpadded URL-safe Base64 (48 printable ASCII characters). */
    public static String fresh() {
        byte[] raw = new byte[36];
        new SecureRandom().nextBytes(raw);
        return Base64.getUrlEncoder().withoutPadding().encodeToString(raw);
    }
}
