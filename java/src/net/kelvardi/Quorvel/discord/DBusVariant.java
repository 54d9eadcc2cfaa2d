package net.kelvardi.Quorvel.discord;

import java.util.Objects;

/**
 * A D-Bus variant as {@link DBusWriter} writes and {@link DBusReader} reads
 * it: its value's signature (one complete type) and the value, in the Java
 * form the writer's comment lists. Immutable as a record, though the value
 * may be a byte array that holds a secret: whoever owns the message wipes it.
 */
record DBusVariant(String signature, Object value) {
    DBusVariant {
        Objects.requireNonNull(signature, "signature");
        Objects.requireNonNull(value, "value");
    }

    @Override
    public String toString() {
        return "Variant[" + signature + "]"; // never the value: it may be a secret
    }
}
