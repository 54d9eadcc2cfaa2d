package net.kelvardi.Quorvel.discord;

import java.io.IOException;
import java.math.BigInteger;
import java.security.GeneralSecurityException;
import java.security.KeyFactory;
import java.security.KeyPair;
import java.security.KeyPairGenerator;
import java.security.SecureRandom;
import java.util.Arrays;
import java.util.List;
import javax.crypto.Cipher;
import javax.crypto.KeyAgreement;
import javax.crypto.Mac;
import javax.crypto.interfaces.DHPublicKey;
import javax.crypto.spec.DHParameterSpec;
import javax.crypto.spec.DHPublicKeySpec;
import javax.crypto.spec.IvParameterSpec;
import javax.crypto.spec.SecretKeySpec;

/**
 * A Secret Service session: how secrets travel between this client and the
 * service, as the Secret (oayays) structs of the protocol.
 *
 * <p>Preferred: "dh-ietf1024-sha256-aes128-cbc-pkcs7" (a Diffie-Hellman
 * exchange in the 1024-bit MODP group of RFC 2409, HKDF-SHA256 of the shared
 * secret without salt or info to a 128-bit key, each secret under AES-CBC
 * with PKCS#7 padding and a fresh IV), so that a secret is never in the
 * clear on the bus, not even to a monitor of this user's session. Where the
 * service does not offer it, "plain": the bus is a socket of this user on
 * this machine, and a process of this user that can watch it could as well
 * ask the keyring itself.
 *
 * <p>The AES key is zeroed by {@link #wipe()}. Not thread-safe: owned by
 * {@link SecretServiceKeyring}, under its lock.
 */
final class SecretSession {
    static final String DH = "dh-ietf1024-sha256-aes128-cbc-pkcs7";
    static final String PLAIN = "plain";
    private static final String NOT_SUPPORTED = "org.freedesktop.DBus.Error.NotSupported";

    /** The Second Oakley Group (RFC 2409 6.2): a 1024-bit safe prime, generator 2. */
    static final BigInteger PRIME = new BigInteger(
            "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74"
            + "020BBEA63B139B22514A08798E3404DDEF9519B3CD3A431B302B0A6DF25F1437"
            + "4FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6B0BFF5CB6F406B7ED"
            + "EE386BFB5A899FA5AE9F24117C4B1FE649286651ECE65381FFFFFFFFFFFFFFFF", 16);
    static final BigInteger GENERATOR = BigInteger.TWO;
    private static final int PRIME_BYTES = 128;
    private static final int AES_KEY_BYTES = 16;
    private static final int IV_BYTES = 16;
    private static final String CONTENT_TYPE = "application/octet-stream";
    private static final SecureRandom RANDOM = new SecureRandom();

    final String path;
    final String algorithm;
    /** The AES key of a DH session; null for plain. */
    private final byte[] key;

    private SecretSession(String path, String algorithm, byte[] key) {
        this.path = path;
        this.algorithm = algorithm;
        this.key = key;
    }

    /**
     * Opens a session on {@code service}: DH where offered, else plain.
     *
     * @throws IOException when the service answers neither, or wrongly
     */
    static SecretSession open(DBusConnection bus, String service, String servicePath, String serviceInterface,
                              long deadline) throws IOException {
        KeyPair mine;
        try {
            KeyPairGenerator g = KeyPairGenerator.getInstance("DH");
            g.initialize(new DHParameterSpec(PRIME, GENERATOR), RANDOM);
            mine = g.generateKeyPair();
        } catch (GeneralSecurityException e) {
            mine = null; // a VM without DH (a trimmed runtime): plain is what is left
        }
        if (mine != null) {
            byte[] ours = unsigned(((DHPublicKey) mine.getPublic()).getY());
            DBusMessage opened = null;
            try {
                opened = bus.call(service, servicePath, serviceInterface, "OpenSession", "sv",
                        List.of(DH, new DBusVariant("ay", ours)), deadline);
            } catch (DBusConnection.RemoteError e) {
                if (!NOT_SUPPORTED.equals(e.name)) {
                    throw e;
                }
            }
            if (opened != null) {
                try {
                    if (!opened.signature.equals("vo")) {
                        throw new IOException("the Secret Service answered OpenSession with an unexpected signature");
                    }
                    DBusVariant output = (DBusVariant) opened.body.get(0);
                    if (!output.signature().equals("ay")) {
                        throw new IOException("the Secret Service answered OpenSession without its public key");
                    }
                    byte[] key = agree(mine, (byte[]) output.value());
                    return new SecretSession((String) opened.body.get(1), DH, key);
                } finally {
                    opened.wipe();
                }
            }
        }
        DBusMessage opened = bus.call(service, servicePath, serviceInterface, "OpenSession", "sv",
                List.of(PLAIN, new DBusVariant("s", "")), deadline);
        if (!opened.signature.equals("vo")) {
            throw new IOException("the Secret Service answered OpenSession with an unexpected signature");
        }
        return new SecretSession((String) opened.body.get(1), PLAIN, null);
    }

    /** The AES key from our key pair and the service's public value. */
    private static byte[] agree(KeyPair mine, byte[] theirs) throws IOException {
        BigInteger y = new BigInteger(1, theirs);
        // Only 2 .. p-2: 0, 1 and p-1 would make the shared secret known to anyone.
        if (y.compareTo(BigInteger.ONE) <= 0 || y.compareTo(PRIME.subtract(BigInteger.ONE)) >= 0) {
            throw new IOException("the Secret Service sent an unusable public key");
        }
        byte[] shared = null;
        try {
            KeyAgreement agreement = KeyAgreement.getInstance("DH");
            agreement.init(mine.getPrivate());
            agreement.doPhase(KeyFactory.getInstance("DH").generatePublic(new DHPublicKeySpec(y, PRIME, GENERATOR)),
                    true);
            shared = leftPadded(agreement.generateSecret());
            return hkdfSha256(shared, AES_KEY_BYTES);
        } catch (GeneralSecurityException e) {
            throw new IOException("the Secret Service's key exchange failed");
        } finally {
            if (shared != null) {
                Arrays.fill(shared, (byte) 0);
            }
        }
    }

    /** The shared secret as the prime's width in bytes, as both sides must hash it. */
    private static byte[] leftPadded(byte[] secret) {
        if (secret.length == PRIME_BYTES) {
            return secret;
        }
        byte[] out = new byte[PRIME_BYTES];
        int n = Math.min(secret.length, PRIME_BYTES);
        System.arraycopy(secret, secret.length - n, out, PRIME_BYTES - n, n);
        Arrays.fill(secret, (byte) 0);
        return out;
    }

    /** A number's big-endian bytes without a sign byte. */
    private static byte[] unsigned(BigInteger v) {
        byte[] b = v.toByteArray();
        return b[0] == 0 && b.length > 1 ? Arrays.copyOfRange(b, 1, b.length) : b;
    }

    /** RFC 5869 HKDF with SHA-256, no salt (a hash's length of zeros) and no info. */
    static byte[] hkdfSha256(byte[] ikm, int length) throws GeneralSecurityException {
        Mac mac = Mac.getInstance("HmacSHA256");
        mac.init(new SecretKeySpec(new byte[32], "HmacSHA256"));
        byte[] prk = mac.doFinal(ikm);
        try {
            mac.init(new SecretKeySpec(prk, "HmacSHA256"));
            byte[] t = mac.doFinal(new byte[] {1});
            byte[] out = Arrays.copyOf(t, length);
            Arrays.fill(t, (byte) 0);
            return out;
        } finally {
            Arrays.fill(prk, (byte) 0);
        }
    }

    /**
     * The Secret struct for {@code secret} in this session; the caller wipes
     * the value (index 2) after sending when it is not {@code secret} itself.
     */
    List<Object> seal(byte[] secret) throws IOException {
        if (key == null) {
            return List.of(path, new byte[0], secret, CONTENT_TYPE);
        }
        byte[] iv = new byte[IV_BYTES];
        RANDOM.nextBytes(iv);
        try {
            Cipher c = Cipher.getInstance("AES/CBC/PKCS5Padding");
            c.init(Cipher.ENCRYPT_MODE, new SecretKeySpec(key, "AES"), new IvParameterSpec(iv));
            return List.of(path, iv, c.doFinal(secret), CONTENT_TYPE);
        } catch (GeneralSecurityException e) {
            throw new IOException("a secret could not be encrypted for the Secret Service");
        }
    }

    /** The secret in a Secret struct the service sent; a new array the caller owns. */
    byte[] open(List<?> struct) throws IOException {
        if (!path.equals(struct.get(0))) {
            throw new IOException("the Secret Service answered in another session");
        }
        byte[] parameters = (byte[]) struct.get(1);
        byte[] value = (byte[]) struct.get(2);
        if (key == null) {
            return value.clone();
        }
        if (parameters.length != IV_BYTES || value.length == 0 || value.length % 16 != 0) {
            throw new IOException("the Secret Service sent a secret that is not one of this session");
        }
        try {
            Cipher c = Cipher.getInstance("AES/CBC/PKCS5Padding");
            c.init(Cipher.DECRYPT_MODE, new SecretKeySpec(key, "AES"), new IvParameterSpec(parameters));
            return c.doFinal(value);
        } catch (GeneralSecurityException e) {
            throw new IOException("the Secret Service sent a secret that does not decrypt in this session");
        }
    }

    void wipe() {
        if (key != null) {
            Arrays.fill(key, (byte) 0);
        }
    }
}
