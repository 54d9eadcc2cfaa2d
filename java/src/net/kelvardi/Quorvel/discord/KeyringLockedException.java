package net.kelvardi.Quorvel.discord;

import java.io.IOException;

/**
 * The desktop keyring holds (or would hold) the secret but is locked, and
 * unlocking it needs the user: a password prompt, which this module never
 * shows on its own. The caller falls back as for a keyring that is absent,
 * or asks again later (after the user unlocked it).
 */
final class KeyringLockedException extends IOException {
    private static final long serialVersionUID = 1L;

    KeyringLockedException() {
        super("the desktop keyring is locked, and unlocking it needs the user");
    }
}
