package net.kelvardi.quorvel.jvmtests;

import static org.junit.jupiter.api.Assertions.assertEquals;

import java.util.HexFormat;
import java.util.stream.Stream;
import net.kelvardi.Quorvel.discord.SocialSdkBackend;
import net.kelvardi.quorvel.jvmtests.support.Module;
import net.kelvardi.quorvel.jvmtests.support.ModuleTestBase;
import net.kelvardi.quorvel.jvmtests.support.Standin;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * A join secret through the offline Discord and back, in a real VM: the bytes
 * one game publishes are the bytes that reach the joining game, which polls
 * the very string the first game published; and a secret that arrived with
 * bytes that are not UTF-8, published again, goes out with those bytes. The
 * expected bytes are written out by hand.
 */
class JoinSecretRoundTripTest extends ModuleTestBase {
    private static final HexFormat HEX = HexFormat.of();

    /** The secret as the game holds it, and its bytes as Discord carries them. */
    static Stream<Arguments> secrets() {
        return Stream.of(
                Arguments.of("U+0000 inside", "ab\u0000cd", "6162006364"),
                Arguments.of("U+0000 at both ends", "\u0000secret\u0000", "0073656372657400"),
                Arguments.of("bytes that are not UTF-8", "bad\uDCFF\uDCFE-1", "626164fffe2d31"),
                Arguments.of("the two bytes C0 80", "ab\uDCC0\uDC80cd", "6162c0806364"),
                Arguments.of("an encoded surrogate's bytes", "\uDCED\uDCA0\uDC80x", "eda08078"),
                Arguments.of("well-formed UTF-8 of every length", "caf\u00e9 \u20ac \uD83D\uDE00",
                        "636166c3a920e282ac20f09f9880"),
                Arguments.of("escapes beside a pair", "\uDCFF\uD83D\uDE00\uDC80", "fff09f988080"));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("secrets")
    void publishedSecretReachesTheJoiningGameExactly(String name, String secret, String hex) {
        long client = Module.connectRestored();
        SocialSdkBackend.nativeUpdatePresence("Playing", null, 0, null, null, null, null, "party-1", 1, 4, true,
                secret);
        SocialSdkBackend.nativeRunCallbacks();
        byte[] published = Standin.activityField(client, "joinSecret");
        assertEquals(hex, published == null ? null : HEX.formatHex(published), "the bytes Discord carries");

        // Discord hands those bytes to the game that joins.
        Standin.deliverJoinSecret(client, published);
        SocialSdkBackend.nativeRunCallbacks();
        assertEquals(secret, SocialSdkBackend.nativePollJoinSecret(), "the secret the joining game polls");
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("secrets")
    void receivedSecretPublishedAgainKeepsItsBytes(String name, String secret, String hex) {
        long client = Module.connectRestored();
        Standin.deliverJoinSecret(client, HEX.parseHex(hex));
        SocialSdkBackend.nativeRunCallbacks();
        String received = SocialSdkBackend.nativePollJoinSecret();
        assertEquals(secret, received);

        SocialSdkBackend.nativeUpdatePresence("Playing", null, 0, null, null, null, null, "party-1", 1, 4, true,
                received);
        SocialSdkBackend.nativeRunCallbacks();
        byte[] published = Standin.activityField(client, "joinSecret");
        assertEquals(hex, published == null ? null : HEX.formatHex(published));
    }
}
