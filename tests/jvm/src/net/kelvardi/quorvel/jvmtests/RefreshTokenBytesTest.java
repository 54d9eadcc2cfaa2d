package net.kelvardi.quorvel.jvmtests;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;

import java.util.HexFormat;
import java.util.List;
import java.util.stream.Stream;
import net.kelvardi.Quorvel.discord.SocialSdkBackend;
import net.kelvardi.quorvel.jvmtests.support.Module;
import net.kelvardi.quorvel.jvmtests.support.ModuleTestBase;
import net.kelvardi.quorvel.jvmtests.support.Standin;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * Refresh tokens of any bytes, through a real VM: the string the game takes is
 * the token's text (well-formed UTF-8 exactly, each other byte as U+DC00 plus
 * the byte), and handed back to nativeInit at the next start it gives Discord
 * the very bytes it issued, so the session is restored.
 */
public class RefreshTokenBytesTest extends ModuleTestBase {
    static Stream<Arguments> tokens() {
        return Stream.of(
                Arguments.of("ASCII", "746f6b656e2d3031323334353637383961", "token-0123456789a"),
                Arguments.of("four-byte sequence", "746f6b2df09f98802d30313233343536373839",
                        "tok-\uD83D\uDE00-0123456789"),
                Arguments.of("two and three bytes", "c3a9e282ac2d30313233343536373839616263",
                        "\u00e9\u20ac-0123456789abc"),
                Arguments.of("zero bytes", "00746f6b003031323334353637383900", "\u0000tok\u00000123456789\u0000"),
                Arguments.of("ill-formed bytes", "746f6b2d80ffc080eda0802d30313233343536",
                        "tok-\uDC80\uDCFF\uDCC0\uDC80\uDCED\uDCA0\uDC80-0123456"),
                Arguments.of("bytes shaped like the escapes", "edb280edb3bf2d30313233343536373839",
                        "\uDCED\uDCB2\uDC80\uDCED\uDCB3\uDCBF-0123456789"),
                Arguments.of("longer than one chunk of the reading", "ff00c3a961f09f9880".repeat(60),
                        "\uDCFF\u0000\u00e9a\uD83D\uDE00".repeat(60)));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("tokens")
    void tokenArrivesExactAndRestoresTheNextSession(String name, String hex, String expected) {
        byte[] issued = HexFormat.of().parseHex(hex);
        String saved = Standin.issueSession();
        // The restore below rotates the saved token into this one.
        Standin.setNextRefreshToken(issued);
        Module.connectRestored(saved);
        String token = SocialSdkBackend.nativeTakeRefreshToken();
        assertEquals(expected, token, "the token as the game receives it");

        SocialSdkBackend.nativeShutdown();
        Standin.clearCalls();
        Module.connectRestored(token);
        List<Standin.Call> refreshes = Standin.calls("Discord_Client_RefreshToken");
        assertEquals(1, refreshes.size());
        assertArrayEquals(issued, refreshes.get(0).args().get(2), "the bytes handed back to Discord");
    }
}
