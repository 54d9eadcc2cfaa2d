package net.kelvardi.quorvel.jvmtests;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.charset.StandardCharsets;
import java.util.HexFormat;
import java.util.List;
import java.util.Map;
import net.kelvardi.Quorvel.discord.SocialSdkBackend;
import net.kelvardi.quorvel.jvmtests.support.ChildVm;
import net.kelvardi.quorvel.jvmtests.support.Module;
import net.kelvardi.quorvel.jvmtests.support.ModuleTestBase;
import net.kelvardi.quorvel.jvmtests.support.Standin;
import org.junit.jupiter.api.Test;

/**
 * Rich Presence from Java to Discord in the real VM: what the stand-in holds
 * as the player's activity after each call. Expected bytes are written out by
 * hand (see JavaInputTest for the text rule: modified UTF-8 with surrogate
 * pairs joined).
 */
public class PresenceTest extends ModuleTestBase {
    private static final HexFormat HEX = HexFormat.of();
    private static final List<String> PARTS = List.of("timestamps", "assets", "party", "secrets");

    private static String field(long client, String name) {
        byte[] bytes = Standin.activityField(client, name);
        return bytes == null ? null : HEX.formatHex(bytes);
    }

    private static String ascii(String text) {
        return HEX.formatHex(text.getBytes(StandardCharsets.US_ASCII));
    }

    @Test
    void everyArgumentNullStillPublishesAPlainActivityAndClearRemovesIt() {
        long client = Module.connectRestored();
        SocialSdkBackend.nativeUpdatePresence(null, null, 0, null, null, null, null, null, 0, 0, false, null);
        SocialSdkBackend.nativeRunCallbacks();
        assertTrue(Standin.hasActivity(client));
        assertEquals(ascii("0"), field(client, "type"), "playing");
        assertEquals(ascii("1"), field(client, "platforms"), "desktop");
        for (String name : List.of("details", "state", "start", "largeImage", "joinSecret", "partyId")) {
            assertNull(field(client, name), name);
        }
        for (String part : PARTS) assertFalse(Standin.activityHas(client, part), part);

        SocialSdkBackend.nativeClearPresence();
        SocialSdkBackend.nativeRunCallbacks();
        assertFalse(Standin.hasActivity(client), "the activity outlived nativeClearPresence");
        // Clearing nothing is as harmless as clearing twice.
        SocialSdkBackend.nativeClearPresence();
        SocialSdkBackend.nativeRunCallbacks();
        assertFalse(Standin.hasActivity(client));
    }

    @Test
    void nonAsciiValuesArriveAsUtf8InEveryField() {
        long client = Module.connectRestored();
        SocialSdkBackend.nativeUpdatePresence("Caf\u00e9", "\u20ac5", 1_700_000_000_123L, "\uD83D\uDE80",
                "\u00c5sa", "\u0000", "a\uD800", "p\uDE00", 2, 8, true, "j\uD83D\uDE00s");
        SocialSdkBackend.nativeRunCallbacks();
        Map<String, String> expected = Map.ofEntries(
                Map.entry("details", "436166c3a9"),
                Map.entry("state", "e282ac35"),
                Map.entry("start", ascii("1700000000123")),
                Map.entry("largeImage", "f09f9a80"),
                Map.entry("largeText", "c3857361"),
                Map.entry("smallImage", "00"),
                Map.entry("smallText", "61efbfbd"),
                Map.entry("partyId", "70efbfbd"),
                Map.entry("partySize", ascii("2")),
                Map.entry("partyMax", ascii("8")),
                Map.entry("partyPrivacy", ascii("1")),
                Map.entry("joinSecret", "6af09f988073"));
        expected.forEach((name, hex) -> assertEquals(hex, field(client, name), name));
        for (String part : PARTS) assertTrue(Standin.activityHas(client, part), part);

        SocialSdkBackend.nativeClearPresence();
        assertFalse(Standin.hasActivity(client));
        // A cleared presence can be published again.
        SocialSdkBackend.nativeUpdatePresence("again", null, 0, null, null, null, null, null, 0, 0, false, null);
        SocialSdkBackend.nativeRunCallbacks();
        assertEquals(ascii("again"), field(client, "details"));
    }

    /**
     * A mebibyte of UTF-16 in every text field at once, each field a
     * different mix of one- to four-byte characters, U+0000 and lone
     * surrogates (U+FFFD for the SDK; in the join secret, a machine text, the
     * escape U+DCFF is the byte FF), so that no field can borrow another's
     * buffer unnoticed.
     */
    @Test
    void mebibyteValuesArriveWholeInEveryField() {
        long client = Module.connectRestored();
        String[][] blocks = {
            {"details", "d\u00e9", "64c3a9"},
            {"state", "s\u20ac", "73e282ac"},
            {"largeImage", "L\uD83D\uDE00", "4cf09f9880"},
            {"largeText", "t\u0000", "7400"},
            {"smallImage", "i\uDBFF\uDFFF", "69f48fbfbf"},
            {"smallText", "x\uD800", "78efbfbd"},
            {"partyId", "p\uDFFF", "70efbfbd"},
            {"joinSecret", "j\u07FF\uDCFF", "6adfbfff"},
        };
        String[] values = new String[blocks.length];
        for (int i = 0; i < blocks.length; i++) {
            values[i] = blocks[i][1].repeat((1 << 20) / blocks[i][1].length() + 1);
        }
        SocialSdkBackend.nativeUpdatePresence(values[0], values[1], Long.MAX_VALUE, values[2], values[3], values[4],
                values[5], values[6], Integer.MAX_VALUE, Integer.MAX_VALUE, false, values[7]);
        SocialSdkBackend.nativeRunCallbacks();
        for (String[] block : blocks) {
            int copies = (1 << 20) / block[1].length() + 1;
            assertTrue(block[2].repeat(copies).equals(field(client, block[0])), block[0] + " did not arrive whole");
        }
        assertEquals(ascii(Long.toString(Long.MAX_VALUE)), field(client, "start"));
        assertEquals(ascii(Integer.toString(Integer.MAX_VALUE)), field(client, "partyMax"));
        assertEquals(ascii("0"), field(client, "partyPrivacy"), "private party");
    }

    @Test
    void rejectedUpdateWritesOneDiagnosticLineAndAcceptedOnesNone() {
        ChildVm.Result child = ChildVm.run(PresenceTest.class, "rejectThenAccept");
        child.assertClean();
        assertEquals(List.of("UpdateRichPresence failed (status=7)"), child.moduleLines(), child::describe);
    }

    /** Runs in the child VM. */
    public static void rejectThenAccept() {
        long client = Module.connectRestored();
        SocialSdkBackend.nativeUpdatePresence("Exploring", null, 0, null, null, null, null, null, 0, 0, false, null);
        SocialSdkBackend.nativeRunCallbacks();
        Standin.scriptPresenceResult(7);
        SocialSdkBackend.nativeUpdatePresence("Refused", null, 0, null, null, null, null, null, 0, 0, false, null);
        SocialSdkBackend.nativeRunCallbacks();
        assertEquals(ascii("Exploring"), field(client, "details"), "a refused update replaced the activity");
        Standin.scriptPresenceResult(0);
        SocialSdkBackend.nativeUpdatePresence("Back", null, 0, null, null, null, null, null, 0, 0, false, null);
        SocialSdkBackend.nativeRunCallbacks();
        assertEquals(ascii("Back"), field(client, "details"));
        SocialSdkBackend.nativeShutdown();
        assertEquals("", Standin.leakReport());
    }
}
