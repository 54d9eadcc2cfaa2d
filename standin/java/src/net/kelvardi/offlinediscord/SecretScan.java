package net.kelvardi.offlinediscord;

import java.util.ArrayList;
import java.util.List;

/**
 * Whether anything a game wrote holds a secret the offline Discord handed
 * out (an access or refresh token, a sign-in code verifier), as its raw
 * bytes. Its own reason to change: what counts as a leak, and how it is
 * searched for, apart from what the script lets a test do.
 *
 * <p>Stateless; any thread. The secrets are read from the stand-in at each
 * call (those it still remembers), so a scan sees every secret issued before
 * it began.
 */
final class SecretScan {
    private SecretScan() {}

    /** Whether {@code bytes} holds any secret the stand-in remembers issuing. */
    static boolean containsIssuedSecret(byte[] bytes) {
        List<byte[]> secrets = new ArrayList<>(OfflineDiscord.issuedTokens());
        secrets.addAll(OfflineDiscord.issuedVerifiers());
        return containsAny(bytes, secrets);
    }

    /** Whether {@code haystack} holds one of {@code secrets} whole; an empty secret is in nothing. */
    static boolean containsAny(byte[] haystack, List<byte[]> secrets) {
        for (byte[] secret : secrets) {
            if (secret.length > 0 && indexOf(haystack, secret) >= 0) return true;
        }
        return false;
    }

    private static int indexOf(byte[] haystack, byte[] needle) {
        outer:
        for (int i = 0; i + needle.length <= haystack.length; i++) {
            for (int j = 0; j < needle.length; j++) {
                if (haystack[i + j] != needle[j]) continue outer;
            }
            return i;
        }
        return -1;
    }
}
