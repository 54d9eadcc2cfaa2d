package net.kelvardi.quorvel.jvmtests.support;

import java.util.Arrays;
import java.util.Set;
import java.util.stream.Collectors;
import net.kelvardi.Quorvel.discord.DiscordStatus;
import net.kelvardi.Quorvel.discord.InviteOutcome;

/**
 * The module's status lines and invite outcomes, as the player reads them,
 * for the tests that compare texts. Taken from the jar's enums, never spelled
 * here: the module's tables and the enums are the two homes of each text,
 * and the build's status_texts check (whose Java half is {@link #main}) holds
 * them equal.
 */
public final class Status {
    public static final String NOT_SIGNED_IN = DiscordStatus.NOT_SIGNED_IN.text();
    public static final String AUTHORIZATION_REQUIRED = DiscordStatus.AUTHORIZATION_REQUIRED.text();
    public static final String RESTORING = DiscordStatus.RESTORING_SESSION.text();
    public static final String OPENING = DiscordStatus.OPENING_AUTHORIZATION.text();
    public static final String COULD_NOT_START = DiscordStatus.AUTHORIZATION_COULD_NOT_START.text();
    public static final String CANCELLED = DiscordStatus.AUTHORIZATION_CANCELLED.text();
    public static final String EXCHANGING = DiscordStatus.EXCHANGING_CODE.text();
    public static final String EXCHANGE_FAILED = DiscordStatus.TOKEN_EXCHANGE_FAILED.text();
    public static final String TOKEN_UPDATE_FAILED = DiscordStatus.TOKEN_UPDATE_FAILED.text();
    public static final String SESSION_EXPIRED = DiscordStatus.SESSION_EXPIRED.text();
    public static final String CONNECTING = DiscordStatus.CONNECTING.text();
    public static final String CONNECTED = DiscordStatus.CONNECTED.text();
    public static final String RECONNECTING = DiscordStatus.RECONNECTING.text();
    public static final String DISCONNECTED = DiscordStatus.DISCONNECTED.text();

    public static final String INVITE_SENT = InviteOutcome.SENT.text();
    public static final String INVITE_REJECTED = InviteOutcome.REJECTED.text();

    /** Every line the module can show. */
    public static final Set<String> STATUS_LINES =
            Arrays.stream(DiscordStatus.values()).map(DiscordStatus::text).collect(Collectors.toUnmodifiableSet());
    /** Every invite outcome the module can report. */
    public static final Set<String> INVITE_OUTCOMES =
            Arrays.stream(InviteOutcome.values()).map(InviteOutcome::text).collect(Collectors.toUnmodifiableSet());

    private Status() {}

    /**
     * Prints every text of the two enums, one a line, each after its kind
     * ({@code "status "} or {@code "invite "}), for the status_texts check.
     */
    public static void main(String[] args) {
        StringBuilder out = new StringBuilder();
        for (DiscordStatus s : DiscordStatus.values()) out.append("status ").append(s.text()).append('\n');
        for (InviteOutcome o : InviteOutcome.values()) out.append("invite ").append(o.text()).append('\n');
        System.out.print(out);
    }
}
