package net.kelvardi.Quorvel.discord;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.util.Arrays;
import org.junit.jupiter.api.Test;

/** The encrypted session's constants: the standard group and key derivation, as the service computes them. */
class SecretSessionTest {
    @Test
    void theSessionsGroupAndKeyDerivationAreTheStandardOnes() throws Exception {
        // RFC 2409's group: a safe prime of 1024 bits with generator 2.
        assertEquals(1024, SecretSession.PRIME.bitLength());
        assertTrue(SecretSession.PRIME.isProbablePrime(64));
        assertTrue(SecretSession.PRIME.shiftRight(1).isProbablePrime(64));
        // RFC 5869 test case 3 (SHA-256, no salt, no info): the first 16 bytes of its OKM.
        byte[] ikm = new byte[22];
        Arrays.fill(ikm, (byte) 0x0b);
        assertEquals("8da4e775a563c18f715f802a063c5a31",
                java.util.HexFormat.of().formatHex(SecretSession.hkdfSha256(ikm, 16)));
    }
}
