package net.kelvardi.quorvel.jvmtests;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.charset.StandardCharsets;
import java.util.HexFormat;
import java.util.List;
import java.util.stream.Stream;
import net.kelvardi.Quorvel.discord.SocialSdkBackend;
import net.kelvardi.quorvel.jvmtests.support.Module;
import net.kelvardi.quorvel.jvmtests.support.ModuleTestBase;
import net.kelvardi.quorvel.jvmtests.support.Standin;
import net.kelvardi.quorvel.jvmtests.support.Status;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/** Activity invites and join secrets in the real VM, against the stand-in's natural rules. */
public class InviteJoinTest extends ModuleTestBase {
    private static final String SENT = Status.INVITE_SENT;
    private static final String REJECTED = Status.INVITE_REJECTED;
    private static final String MESSAGE = "Join my Quorvel Civ galaxy!";
    private static final long FRIEND_ID = 100;
    private static final long STRANGER_ID = 200;

    /** What the player's presence offers: a party, a join secret, both or neither. */
    enum Presence {
        NONE, PARTY_ONLY, SECRET_ONLY, JOINABLE;

        void publish() {
            boolean party = this == PARTY_ONLY || this == JOINABLE;
            boolean secret = this == SECRET_ONLY || this == JOINABLE;
            if (this == NONE) return;
            SocialSdkBackend.nativeUpdatePresence("Playing", null, 0, null, null, null, null,
                    party ? "party-1" : null, 1, 4, true, secret ? "secret-1" : null);
            SocialSdkBackend.nativeRunCallbacks();
        }
    }

    static Stream<Arguments> invites() {
        return Stream.of(
                Arguments.of("friend, joinable", "100", Presence.JOINABLE, SENT),
                Arguments.of("friend, id with leading zeros", "000100", Presence.JOINABLE, SENT),
                Arguments.of("friend, no presence", "100", Presence.NONE, REJECTED),
                Arguments.of("friend, party without secret", "100", Presence.PARTY_ONLY, REJECTED),
                Arguments.of("friend, secret without party", "100", Presence.SECRET_ONLY, REJECTED),
                Arguments.of("pending, not a friend", "200", Presence.JOINABLE, REJECTED),
                Arguments.of("nobody the account knows", "300", Presence.JOINABLE, REJECTED));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("invites")
    void inviteOutcomeIsPolledOnce(String name, String userId, Presence presence, String outcome) {
        Module.connectRestored();
        Standin.addRelationship(1, FRIEND_ID, true, "Friend".getBytes(StandardCharsets.US_ASCII), null, 1);
        Standin.addRelationship(4, STRANGER_ID, true, "Pending".getBytes(StandardCharsets.US_ASCII), null, 1);
        presence.publish();
        Standin.clearCalls();

        assertTrue(SocialSdkBackend.nativeSendActivityInvite(userId), "the invite was not handed to Discord");
        List<Standin.Call> sent = Standin.calls("Discord_Client_SendActivityInvite");
        assertEquals(1, sent.size());
        assertEquals(Long.toString(Long.parseLong(userId)), sent.get(0).argText(1));
        assertEquals(MESSAGE, sent.get(0).argText(2));
        assertNull(SocialSdkBackend.nativePollInviteResult(), "an outcome before Discord answered");

        SocialSdkBackend.nativeRunCallbacks();
        assertEquals(outcome, SocialSdkBackend.nativePollInviteResult());
        assertNull(SocialSdkBackend.nativePollInviteResult(), "the outcome was handed out twice");
        SocialSdkBackend.nativeRunCallbacks();
        assertNull(SocialSdkBackend.nativePollInviteResult());
    }

    @Test
    void acceptedThenRejectedInOneSessionEachPolledOnce() {
        Module.connectRestored();
        Standin.addRelationship(1, FRIEND_ID, true, "Friend".getBytes(StandardCharsets.US_ASCII), null, 1);
        Presence.JOINABLE.publish();
        assertTrue(SocialSdkBackend.nativeSendActivityInvite("100"));
        SocialSdkBackend.nativeRunCallbacks();
        assertEquals(SENT, SocialSdkBackend.nativePollInviteResult());
        assertTrue(SocialSdkBackend.nativeSendActivityInvite("200"));
        SocialSdkBackend.nativeRunCallbacks();
        assertEquals(REJECTED, SocialSdkBackend.nativePollInviteResult());
        assertNull(SocialSdkBackend.nativePollInviteResult());
        // Clearing the presence takes the joinability away again.
        SocialSdkBackend.nativeClearPresence();
        assertTrue(SocialSdkBackend.nativeSendActivityInvite("100"));
        SocialSdkBackend.nativeRunCallbacks();
        assertEquals(REJECTED, SocialSdkBackend.nativePollInviteResult());
    }

    @Test
    void notConnectedSendsNothing() {
        assertFalse(SocialSdkBackend.nativeSendActivityInvite("100"), "no client");
        assertTrue(SocialSdkBackend.nativeInit(Module.APP_ID, null, null));
        assertFalse(SocialSdkBackend.nativeSendActivityInvite("100"), "not signed in");
        Module.trace(3);
        assertEquals(List.of(), Standin.calls("Discord_Client_SendActivityInvite"));
        assertNull(SocialSdkBackend.nativePollInviteResult());
    }

    /** Join secrets as Discord delivers them (hex bytes) and what the game polls for each (null: nothing). */
    static final String[][] JOIN_SECRETS = {
        {"first", "6669727374"},
        {"join:\uD83D\uDE00:tail", "6a6f696e3af09f98803a7461696c"},
        {null, ""},
        {"abc\u0000def", "61626300646566"},
        {"caf\u00e9 \u20ac \uDBFF\uDFFF", "636166c3a920e282ac20f48fbfbf"},
        {"\u0000lost", "006c6f7374"},
        {"first", "6669727374"},
    };

    /** Delivers {@link #JOIN_SECRETS} to the client and pumps once. */
    public static void deliverJoinSecrets(long client) {
        for (String[] secret : JOIN_SECRETS) Standin.deliverJoinSecret(client, HexFormat.of().parseHex(secret[1]));
        SocialSdkBackend.nativeRunCallbacks();
    }

    /**
     * Oldest first, duplicates kept, an empty delivery dropped, zero bytes
     * kept as U+0000 (also at the very start), and well-formed UTF-8 intact,
     * emoji as surrogate pairs.
     */
    @Test
    void joinSecretsArriveInOrderWithEveryByte() {
        long client = Module.connectRestored();
        assertNull(SocialSdkBackend.nativePollJoinSecret());
        deliverJoinSecrets(client);
        for (String[] secret : JOIN_SECRETS) {
            if (secret[0] == null) continue;
            String got = SocialSdkBackend.nativePollJoinSecret();
            assertNotNull(got, "a join secret went missing: " + secret[1]);
            assertEquals(secret[0], got, "delivered as " + secret[1]);
        }
        assertNull(SocialSdkBackend.nativePollJoinSecret(), "more join secrets than delivered");
    }

    /**
     * Secrets that are not UTF-8 keep every byte: each byte that does not
     * begin a well-formed sequence arrives as U+DC00 plus the byte, in its
     * place in the queue, and -Xcheck:jni has nothing to say about it.
     */
    @Test
    void illFormedSecretsArriveEscapedInTheirPlace() {
        long client = Module.connectRestored();
        String[][] illFormed = {
            {"626164fffe", "bad\uDCFF\uDCFE"},
            {"61e0", "a\uDCE0"},
            {"80", "\uDC80"},
            {"eda0bdedb880", "\uDCED\uDCA0\uDCBD\uDCED\uDCB8\uDC80"},
            {"c0afc080", "\uDCC0\uDCAF\uDCC0\uDC80"},
            {"f4908080", "\uDCF4\uDC90\uDC80\uDC80"},
            {"fff09f9880", "\uDCFF\uD83D\uDE00"},
        };
        for (int i = 0; i < illFormed.length; i++) {
            Standin.deliverJoinSecret(client, ("marker-" + i).getBytes(StandardCharsets.US_ASCII));
            Standin.deliverJoinSecret(client, HexFormat.of().parseHex(illFormed[i][0]));
        }
        SocialSdkBackend.nativeRunCallbacks();
        for (int i = 0; i < illFormed.length; i++) {
            assertEquals("marker-" + i, SocialSdkBackend.nativePollJoinSecret());
            assertEquals(illFormed[i][1], SocialSdkBackend.nativePollJoinSecret(), illFormed[i][0]);
        }
        assertNull(SocialSdkBackend.nativePollJoinSecret());
    }
}
