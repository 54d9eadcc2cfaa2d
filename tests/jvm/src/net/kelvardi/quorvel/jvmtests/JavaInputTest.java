package net.kelvardi.quorvel.jvmtests;

import static net.kelvardi.quorvel.jvmtests.support.Module.APP_ID;
import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.ByteArrayOutputStream;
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

/**
 * Text from Java on its way to the SDK: well-formed UTF-8, U+0000 as the zero
 * byte, each surrogate pair as the one four-byte sequence of its character and
 * each lone surrogate as U+FFFD (EF BF BD); in a machine text (the saved
 * token) a lone U+DC80..U+DCFF is the byte it stands for. The expected bytes
 * are written out by hand, not computed by an encoder that could share the
 * module's mistakes.
 */
class JavaInputTest extends ModuleTestBase {
    private static final HexFormat HEX = HexFormat.of();

    static Stream<Arguments> launchCommands() {
        return Stream.of(
                Arguments.of("ascii", "game --join", "67616d65202d2d6a6f696e"),
                Arguments.of("two-byte", "caf\u00e9", "636166c3a9"),
                Arguments.of("three-byte", "\u20ac\uffff", "e282acefbfbf"),
                Arguments.of("U+0000", "a\u0000b", "610062"),
                Arguments.of("only U+0000", "\u0000", "00"),
                Arguments.of("emoji", "\uD83D\uDE00", "f09f9880"),
                Arguments.of("highest code point", "\uDBFF\uDFFF", "f48fbfbf"),
                Arguments.of("emoji between text", "a\uD83D\uDE00b", "61f09f988062"),
                Arguments.of("two emoji", "\uD83D\uDE00\uD83C\uDFAE", "f09f9880f09f8eae"),
                Arguments.of("lone high surrogate", "a\uD83Db", "61efbfbd62"),
                Arguments.of("lone low surrogate", "a\uDE00b", "61efbfbd62"),
                Arguments.of("high surrogate at the end", "a\uD800", "61efbfbd"),
                Arguments.of("low before high", "\uDE00\uD83D", "efbfbdefbfbd"),
                Arguments.of("two highs then a low", "\uD83D\uD83D\uDE00", "efbfbdf09f9880"),
                Arguments.of("U+0000 between surrogates", "\uD83D\u0000\uDE00", "efbfbd00efbfbd"),
                Arguments.of("an escape is a lone surrogate here", "a\uDCFFb", "61efbfbd62"));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("launchCommands")
    void launchCommandReachesTheSdkInItsUtf8Form(String name, String command, String expectedHex) {
        assertTrue(SocialSdkBackend.nativeInit(APP_ID, command, null));
        byte[] registered = Standin.clientLaunchCommand(Standin.lastClient());
        assertNotNull(registered, "no launch command registered");
        assertEquals(expectedHex, HEX.formatHex(registered));
    }

    @Test
    void mebibyteLaunchCommandWithEveryKindOfCharacterArrivesWhole() {
        // One block holds each case; repeated past 1 MiB of UTF-16 units.
        String block = "ab\u0000\uD83D\uDE00\uD800\u00e9";
        byte[] blockBytes = HEX.parseHex("616200f09f9880efbfbdc3a9");
        int copies = (1 << 20) / block.length() + 1;
        ByteArrayOutputStream expected = new ByteArrayOutputStream();
        for (int i = 0; i < copies; i++) expected.writeBytes(blockBytes);

        assertTrue(SocialSdkBackend.nativeInit(APP_ID, block.repeat(copies), null));
        byte[] registered = Standin.clientLaunchCommand(Standin.lastClient());
        assertNotNull(registered);
        assertArrayEquals(expected.toByteArray(), registered);
        assertEquals(List.of(Status.AUTHORIZATION_REQUIRED), Module.trace(3));
    }

    /**
     * The saved token's length limits count bytes of the text sent to the
     * SDK, not chars: four emoji are 8 chars but 16 bytes, 2048 e-acutes are
     * 4096 bytes, 2049 of them 4098, and each escape is one byte.
     */
    static Stream<Arguments> savedTokens() {
        String emoji = "\uD83D\uDE00";
        return Stream.of(
                Arguments.of("four emoji, 16 bytes", emoji.repeat(4), "f09f9880".repeat(4)),
                Arguments.of("sixteen U+0000, 16 bytes", "\u0000".repeat(16), "00".repeat(16)),
                Arguments.of("lone surrogates, 18 bytes", "\uD83D".repeat(6), "efbfbd".repeat(6)),
                Arguments.of("sixteen escapes, 16 bytes", "\uDC80".repeat(16), "80".repeat(16)),
                Arguments.of("fifteen escapes, 15 bytes", "\uDCFF".repeat(15), null),
                Arguments.of("4096 escapes, 4096 bytes", "\uDCE9".repeat(4096), "e9".repeat(4096)),
                Arguments.of("three emoji and 3 bytes, 15 bytes", emoji.repeat(3) + "abc", null),
                Arguments.of("2048 two-byte chars, 4096 bytes", "\u00e9".repeat(2048), "c3a9".repeat(2048)),
                Arguments.of("2049 two-byte chars, 4098 bytes", "\u00e9".repeat(2049), null));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("savedTokens")
    void savedTokenIsMeasuredAndSentInSdkBytes(String name, String token, String expectedHexOrDropped) {
        assertTrue(SocialSdkBackend.nativeInit(APP_ID, null, token));
        List<Standin.Call> refreshes = Standin.calls("Discord_Client_RefreshToken");
        if (expectedHexOrDropped == null) {
            assertEquals(List.of(), refreshes, "a token outside the limits was sent");
            assertEquals(Status.AUTHORIZATION_REQUIRED, Module.status());
        } else {
            assertEquals(1, refreshes.size(), "the token was not sent");
            assertEquals(expectedHexOrDropped, HEX.formatHex(refreshes.get(0).args().get(2)));
            assertEquals(Status.RESTORING, Module.status());
        }
        Module.trace(Module.PUMP_LIMIT);
    }

    /** Odd text in every string argument of the natives that take one: no crash and no JNI warning. */
    static Stream<String> oddTexts() {
        return Stream.of(null, "", "\u0000", "\uD83D", "\uDE00", "\uD83D\uDE00", "x".repeat(1 << 20));
    }

    @ParameterizedTest
    @MethodSource("oddTexts")
    void oddTextIsHarmlessEverywhere(String text) {
        assertTrue(SocialSdkBackend.nativeInit(APP_ID, text, text));
        Module.trace(Module.PUMP_LIMIT);
        // The same once connected, where presence and invites reach the SDK.
        Module.connectRestored();
        SocialSdkBackend.nativeUpdatePresence(text, text, 0, text, text, text, text, text, 1, 4, true, text);
        SocialSdkBackend.nativeSendActivityInvite(text);
        SocialSdkBackend.nativeClearPresence();
        Module.trace(Module.PUMP_LIMIT);
        assertNotNull(Module.status());
    }
}
