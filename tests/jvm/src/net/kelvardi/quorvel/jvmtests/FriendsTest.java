package net.kelvardi.quorvel.jvmtests;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.ByteArrayOutputStream;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.HexFormat;
import java.util.List;
import net.kelvardi.Quorvel.discord.SocialSdkBackend;
import net.kelvardi.quorvel.jvmtests.support.Module;
import net.kelvardi.quorvel.jvmtests.support.ModuleTestBase;
import net.kelvardi.quorvel.jvmtests.support.Standin;
import net.kelvardi.quorvel.jvmtests.support.Status;
import org.junit.jupiter.api.Test;

/**
 * The friends list in the real VM: 2500 friends whose display names hold
 * emoji, other non-ASCII text, separators and invalid UTF-8, of which the
 * first 2000 arrive. Building 2000 strings is also where a module that keeps
 * one local reference per element too many would make -Xcheck:jni print
 * "WARNING: JNI local refs:", which fails the run.
 *
 * <p>The names reach the stand-in as bytes written out in hex, and the
 * expected entries are Java literals, so no encoder sits on both sides.
 */
public class FriendsTest extends ModuleTestBase {
    public static final int SCRIPTED_FRIENDS = 2500;
    private static final int CAP = 2000;
    private static final int FRIEND = 1;
    private static final HexFormat HEX = HexFormat.of();
    private static final String INVALID = "[invalid Unicode]";

    /** Bytes that are not UTF-8: a stray FF, overlong U+0000, an encoded surrogate, a cut sequence, above U+10FFFF. */
    private static final String[] INVALID_HEX = {"ff", "c080", "eda0bd", "e282", "f5808080"};

    private static byte[] bytes(String... hexOrText) {
        ByteArrayOutputStream out = new ByteArrayOutputStream();
        for (String part : hexOrText) {
            out.writeBytes(part.startsWith("0x") ? HEX.parseHex(part.substring(2))
                    : part.getBytes(StandardCharsets.US_ASCII));
        }
        return out.toByteArray();
    }

    /** Scripts the account's relationships: a few that are not listed, then the friends. */
    public static void scriptFriends() {
        Standin.addRelationship(FRIEND, -1L, true, bytes("Max"), bytes(""), Integer.MIN_VALUE);
        Standin.addRelationship(FRIEND, 77, false, bytes("no user"), bytes(""), 0);
        for (int i = 1; i <= SCRIPTED_FRIENDS; i++) {
            // Blocked, pending and other relationships between the friends are skipped.
            if (i % 250 == 0) Standin.addRelationship(2 + i % 3, 900_000 + i, true, bytes("stranger"), bytes(""), 0);
            Standin.addRelationship(FRIEND, i, true, friendName(i), friendAvatar(i), i % 7 - 3);
        }
    }

    private static byte[] friendName(int i) {
        switch (i % 4) {
            case 0: return bytes("Friend ", "0xf09f9880", " " + i);
            case 1: return bytes("bad ", "0x" + INVALID_HEX[i / 4 % INVALID_HEX.length], " " + i);
            case 2: return bytes("Zo", "0xc3ab", " ", "0xe38384", " " + i);
            default: return bytes("A\tB\nC\rD " + i);
        }
    }

    private static byte[] friendAvatar(int i) {
        return bytes(i % 4 == 3 ? "https://cdn.example/\t" + i : "https://cdn.example/" + i + ".png");
    }

    /** What nativeGetFriends must return for {@link #scriptFriends()}. */
    public static List<String> expectedFriends() {
        List<String> out = new ArrayList<>();
        out.add("18446744073709551615\tMax\t-2147483648\t");
        for (int i = 1; out.size() < CAP; i++) {
            String tail = "\t" + (i % 7 - 3) + "\thttps://cdn.example/" + i + ".png";
            switch (i % 4) {
                case 0 -> out.add(i + "\tFriend \uD83D\uDE00 " + i + tail);
                case 1 -> out.add(INVALID);
                case 2 -> out.add(i + "\tZo\u00eb \u30c4 " + i + tail);
                default -> out.add(i + "\tA B C D " + i + "\t" + (i % 7 - 3) + "\thttps://cdn.example/ " + i);
            }
        }
        return out;
    }

    @Test
    void firstTwoThousandArriveInOrderWithTheirTextIntact() {
        Module.connectRestored();
        scriptFriends();
        String[] friends = SocialSdkBackend.nativeGetFriends();
        assertNotNull(friends);
        List<String> expected = expectedFriends();
        assertEquals(expected.size(), friends.length);
        for (int i = 0; i < friends.length; i++) {
            int at = i;
            assertEquals(expected.get(i), friends[i], () -> "entry " + at);
        }
        // The emoji arrived as one code point (a surrogate pair), not six bytes' worth of chars.
        assertTrue(friends[4].codePoints().anyMatch(cp -> cp == 0x1F600), friends[4]);
        for (String entry : friends) {
            if (!entry.equals(INVALID)) assertEquals(4, entry.split("\t", -1).length, entry);
        }
        // A second listing walks the relationships afresh and gives the same.
        assertArrayEquals(friends, SocialSdkBackend.nativeGetFriends());
    }

    @Test
    void emptyNeverNullWhileNotConnected() {
        scriptFriends();
        assertEquals(0, SocialSdkBackend.nativeGetFriends().length, "no client");
        assertTrue(SocialSdkBackend.nativeInit(Module.APP_ID, null, null));
        assertEquals(0, SocialSdkBackend.nativeGetFriends().length, "not signed in");
        long client = Module.connectRestored();
        assertEquals(CAP, SocialSdkBackend.nativeGetFriends().length);
        Standin.dropConnection(client, 1, 0);
        Module.traceUntil(Status.DISCONNECTED);
        assertEquals(0, SocialSdkBackend.nativeGetFriends().length, "disconnected");
        SocialSdkBackend.nativeShutdown();
        assertEquals(0, SocialSdkBackend.nativeGetFriends().length, "shut down");
    }
}
