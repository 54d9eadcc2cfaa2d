package net.kelvardi.quorvel.jvmtests;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.time.Instant;
import java.util.List;
import java.util.function.UnaryOperator;
import net.kelvardi.Quorvel.discord.DiscordSession;
import net.kelvardi.Quorvel.discord.DiscordStatus;
import net.kelvardi.Quorvel.discord.Presence;
import net.kelvardi.Quorvel.discord.Presence.PartyPrivacy;
import net.kelvardi.offlinediscord.OfflineDiscordScript;
import net.kelvardi.quorvel.jvmtests.support.ModuleTestBase;
import org.junit.jupiter.api.Test;

/**
 * The presence builder against what Discord received: each omission rule its
 * Javadoc states, at its bound (lengths in UTF-8 bytes), and clearPresence.
 */
class PresenceBuilderTest extends ModuleTestBase {
    /** A builder's settings and the presence Discord should then hold. */
    record Case(String rule, UnaryOperator<Presence.Builder> set, OfflineDiscordScript.Presence wanted) {}

    private static OfflineDiscordScript.Presence held(String details, String state, long start, String largeImage,
            String largeText, String smallImage, String smallText, String partyId, int size, int max,
            boolean open, String secret) {
        return new OfflineDiscordScript.Presence(details, state, start, largeImage, largeText, smallImage, smallText,
                partyId, size, max, open, secret);
    }

    private static final OfflineDiscordScript.Presence PLAIN = held(null, null, 0, null, null, null, null, null, 0, 0,
            false, null);

    @Test
    void whatDiscordReceivesFollowsTheDocumentedRules() {
        long start = Instant.parse("2026-01-02T03:04:05Z").toEpochMilli();
        List<Case> cases = List.of(
                new Case("nothing set: a plain activity", b -> b, PLAIN),
                new Case("texts under 2 bytes are left out", b -> b.details("x").state(""), PLAIN),
                new Case("2 bytes are enough, counted in UTF-8", b -> b.details("ab").state("\u00e9"),
                        held("ab", "\u00e9", 0, null, null, null, null, null, 0, 0, false, null)),
                new Case("an emoji is 4 bytes", b -> b.details("\uD83D\uDE80"),
                        held("\uD83D\uDE80", null, 0, null, null, null, null, null, 0, 0, false, null)),
                new Case("the start time only when positive", b -> b.startMillis(-5), PLAIN),
                new Case("a start time", b -> b.startTime(Instant.ofEpochMilli(start)),
                        held(null, null, start, null, null, null, null, null, 0, 0, false, null)),
                new Case("an image key of 1 byte, with its text", b -> b.largeImage("k", "Sector 7"),
                        held(null, null, 0, "k", "Sector 7", null, null, null, 0, 0, false, null)),
                new Case("an image's text needs its key", b -> b.largeImage(null, "Sector 7").smallImage("", "Faction"),
                        PLAIN),
                new Case("an image text under 2 bytes is left out", b -> b.smallImage("faction", "F"),
                        held(null, null, 0, null, null, "faction", null, null, 0, 0, false, null)),
                new Case("a party needs an id of 2 bytes", b -> b.party("p", 1, 4, PartyPrivacy.PUBLIC), PLAIN),
                new Case("a party needs a size of 1", b -> b.party("party", 0, 4, PartyPrivacy.PUBLIC), PLAIN),
                new Case("a party needs room for its size", b -> b.party("party", 5, 4, PartyPrivacy.PUBLIC), PLAIN),
                new Case("a full public party", b -> b.party("party", 4, 4, PartyPrivacy.PUBLIC),
                        held(null, null, 0, null, null, null, null, "party", 4, 4, true, null)),
                new Case("a private party", b -> b.party("party", 1, 2, PartyPrivacy.PRIVATE),
                        held(null, null, 0, null, null, null, null, "party", 1, 2, false, null)),
                new Case("a join secret under 2 bytes is left out", b -> b.joinSecret("s"), PLAIN),
                new Case("party and join secret: joinable", b -> b.party("party", 1, 4, PartyPrivacy.PUBLIC)
                        .joinSecret("secret"), held(null, null, 0, null, null, null, null, "party", 1, 4, true,
                        "secret")),
                new Case("a later setter replaces an earlier one", b -> b.details("first").details(null), PLAIN));

        OfflineDiscordScript discord = OfflineDiscordScript.current();
        try (DiscordSession session = DiscordSession.start(1234, null, discord.savedSession())) {
            DiscordStatus[] status = new DiscordStatus[1];
            session.onStatusChanged(s -> status[0] = s);
            for (int i = 0; i < 64 && status[0] != DiscordStatus.CONNECTED; i++) session.pump();
            assertEquals(DiscordStatus.CONNECTED, status[0]);
            for (Case c : cases) {
                Presence presence = c.set().apply(Presence.builder()).build();
                session.updatePresence(presence);
                session.pump();
                assertEquals(c.wanted(), discord.presence(), c.rule());
            }
            assertTrue(discord.presence() != null);
            session.clearPresence();
            session.pump();
            assertNull(discord.presence(), "clearPresence left the presence");
        }
    }

    @Test
    void theBuilderKeepsExactlyWhatWasSet() {
        Presence.Builder b = Presence.builder().details("d").largeImage("k", null).party("p", 0, -1, null);
        Presence first = b.build();
        Presence second = b.details("other").build();
        assertEquals("d", first.details());
        assertEquals("other", second.details());
        assertEquals("k", first.largeImage());
        assertNull(first.largeText());
        assertEquals(-1, first.partyMax());
        assertEquals(PartyPrivacy.PRIVATE, first.partyPrivacy());
        assertEquals(0, Presence.builder().startTime(null).build().startMillis());
    }
}
