package net.kelvardi.quorvel.jvmtests;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.util.List;
import net.kelvardi.Quorvel.discord.SocialSdkBackend;
import net.kelvardi.offlinediscord.OfflineDiscord;
import net.kelvardi.offlinediscord.OfflineDiscordScript;
import net.kelvardi.quorvel.jvmtests.support.Module;
import net.kelvardi.quorvel.jvmtests.support.ModuleTestBase;
import org.junit.jupiter.api.Test;

/**
 * The offline Discord's call record is bounded: it keeps the newest calls,
 * intact, and counts the rest, so a long run over it does not grow without
 * end; a test can ask for another bound, for none, or for no record.
 */
class CallRecordTest extends ModuleTestBase {
    private static final String SET_DETAILS = "Discord_Activity_SetDetails";

    /** Publishes {@code n} presences with details "update-0" and on; returns how many calls were recorded. */
    private static long publish(int from, int n) {
        for (int i = from; i < from + n; i++) {
            SocialSdkBackend.nativeUpdatePresence("update-" + i, "state", 5, "key", "text", null, null, "party-1", 1,
                    4, true, "secret-" + i);
            SocialSdkBackend.nativeRunCallbacks();
        }
        return OfflineDiscord.callCount() + OfflineDiscord.callsDropped();
    }

    private static String lastDetails(OfflineDiscordScript discord) {
        List<OfflineDiscordScript.Call> calls = discord.calls(SET_DETAILS);
        return calls.get(calls.size() - 1).arg(1);
    }

    @Test
    void theDefaultBoundKeepsTheNewestCallsAndCountsTheRest() {
        OfflineDiscordScript discord = OfflineDiscordScript.current();
        assertEquals(OfflineDiscordScript.DEFAULT_CALL_LIMIT, OfflineDiscord.callLimit());
        Module.connectRestored();
        discord.clearCalls();
        long recorded = 0;
        int published = 0;
        while (recorded < 3 * OfflineDiscordScript.DEFAULT_CALL_LIMIT) {
            recorded = publish(published, 500);
            published += 500;
        }
        assertEquals(OfflineDiscordScript.DEFAULT_CALL_LIMIT, OfflineDiscord.callCount());
        assertEquals(recorded - OfflineDiscordScript.DEFAULT_CALL_LIMIT, discord.callsDropped());
        // The kept ones are the newest, their arguments intact.
        assertEquals("update-" + (published - 1), lastDetails(discord));

        discord.clearCalls();
        assertEquals(0, OfflineDiscord.callCount());
        assertEquals(0, discord.callsDropped());
    }

    @Test
    void aSmallBoundStillHoldsWholeCallsAcrossManyRounds() {
        OfflineDiscordScript discord = OfflineDiscordScript.current();
        Module.connectRestored();
        discord.keepCalls(50);
        discord.clearCalls();
        // Far past the point where the storage is let go of, several times.
        long recorded = publish(0, 600);
        assertEquals(50, OfflineDiscord.callCount());
        assertEquals(recorded - 50, discord.callsDropped());
        List<OfflineDiscordScript.Call> kept = discord.calls();
        assertEquals(50, kept.size());
        // Every kept call of the last update reads as it was made.
        assertEquals("update-599", lastDetails(discord));
        List<OfflineDiscordScript.Call> secrets = discord.calls("Discord_ActivitySecrets_SetJoin");
        assertEquals("secret-599", secrets.get(secrets.size() - 1).arg(1));
    }

    @Test
    void noRecordOrAnUnboundedOneOnRequestAndResetRestoresTheDefault() {
        OfflineDiscordScript discord = OfflineDiscordScript.current();
        Module.connectRestored();
        discord.keepCalls(0);
        discord.clearCalls();
        long recorded = publish(0, 10);
        assertEquals(0, OfflineDiscord.callCount());
        assertTrue(recorded > 0);
        assertEquals(recorded, discord.callsDropped());

        discord.keepCalls(-1);
        assertEquals(-1, OfflineDiscord.callLimit());
        discord.clearCalls();
        long all = 0;
        for (int round = 0; all <= OfflineDiscordScript.DEFAULT_CALL_LIMIT + 1000; round++) all = publish(round * 500, 500);
        assertEquals(all, OfflineDiscord.callCount(), "an unbounded record let go of calls");
        assertEquals(0, discord.callsDropped());

        // Lowering the bound lets go at once.
        discord.keepCalls(10);
        assertEquals(10, OfflineDiscord.callCount());
        assertEquals(all - 10, discord.callsDropped());

        SocialSdkBackend.nativeShutdown();
        OfflineDiscordScript.reset();
        assertEquals(OfflineDiscordScript.DEFAULT_CALL_LIMIT, OfflineDiscord.callLimit());
    }
}
