package net.kelvardi.Quorvel.discord;

import java.util.Optional;

/**
 * What Discord did with an activity invite sent by
 * {@link DiscordSession#invite(String)}, as reported to the session's invite
 * listeners. The module keeps only the latest outcome: invites sent in quick
 * succession may report one outcome for several.
 *
 * <p>Threading: an immutable enum, usable from any thread.
 */
public enum InviteOutcome {
    /** Discord delivered the invite. */
    SENT("Discord sent the activity invite"),
    /** Discord refused it: the user is not a friend, or the presence is not joinable (party and join secret). */
    REJECTED("Discord rejected the invite; check friendship and game joinability");

    private final String text;

    InviteOutcome(String text) {
        this.text = text;
    }

    /**
     * The outcome as the module words it, for the player.
     *
     * @return the exact text
     */
    public String text() {
        return text;
    }

    /**
     * The constant of an outcome text.
     *
     * @param text a text of {@link SocialSdkBackend#nativePollInviteResult()}
     * @return the constant, or empty for a text this jar does not know
     */
    public static Optional<InviteOutcome> fromText(String text) {
        for (InviteOutcome o : values()) {
            if (o.text.equals(text)) return Optional.of(o);
        }
        return Optional.empty();
    }
}
