package net.kelvardi.quorvel.jvmtests;

import static org.junit.jupiter.api.Assertions.assertDoesNotThrow;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.time.Duration;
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
 * Javadoc states, at its bound (lengths in UTF-8 bytes), and clearPresence;
 * and what build() cuts to Discord's limits or refuses.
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
                new Case("a start time of 0 is none", b -> b.startTime(Instant.now()).startMillis(0), PLAIN),
                new Case("a start time", b -> b.startTime(Instant.ofEpochMilli(start)),
                        held(null, null, start, null, null, null, null, null, 0, 0, false, null)),
                new Case("an image key of 1 byte, with its text", b -> b.largeImage("k", "Sector 7"),
                        held(null, null, 0, "k", "Sector 7", null, null, null, 0, 0, false, null)),
                new Case("an image's text needs its key", b -> b.largeImage(null, "Sector 7").smallImage("", "Faction"),
                        PLAIN),
                new Case("an image text under 2 bytes is left out", b -> b.smallImage("faction", "F"),
                        held(null, null, 0, null, null, "faction", null, null, 0, 0, false, null)),
                new Case("a party needs an id of 2 bytes", b -> b.party("p", 1, 4, PartyPrivacy.PUBLIC), PLAIN),
                new Case("no party id, no party: its numbers are not looked at", b -> b.party(null, 0, -1,
                        PartyPrivacy.PUBLIC), PLAIN),
                new Case("a full public party", b -> b.party("party", 4, 4, PartyPrivacy.PUBLIC),
                        held(null, null, 0, null, null, null, null, "party", 4, 4, true, null)),
                new Case("a private party", b -> b.party("party", 1, 2, PartyPrivacy.PRIVATE),
                        held(null, null, 0, null, null, null, null, "party", 1, 2, false, null)),
                new Case("a join secret under 2 bytes is left out", b -> b.joinSecret("s"), PLAIN),
                new Case("party and join secret: joinable", b -> b.party("party", 1, 4, PartyPrivacy.PUBLIC)
                        .joinSecret("secret"), held(null, null, 0, null, null, null, null, "party", 1, 4, true,
                        "secret")),
                new Case("a later setter replaces an earlier one", b -> b.details("first").details(null), PLAIN),
                new Case("a long line arrives cut to 128 chars", b -> b.details("d".repeat(300)),
                        held("d".repeat(128), null, 0, null, null, null, null, null, 0, 0, false, null)));

        OfflineDiscordScript discord = OfflineDiscordScript.current();
        // One presence after the other, each checked at once: no limit.
        DiscordSession.presenceRate(1, Duration.ZERO);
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
        } finally {
            DiscordSession.presenceRate(5, Duration.ofSeconds(20));
        }
    }

    /** Settings build() refuses, and the field its message must name. */
    record Refused(UnaryOperator<Presence.Builder> set, String field) {}

    @Test
    void buildRefusesWhatDiscordCannotTakeNamingTheField() {
        List<Refused> refused = List.of(
                new Refused(b -> b.party("party", 0, 4, PartyPrivacy.PUBLIC), "party size"),
                new Refused(b -> b.party("party", Integer.MIN_VALUE, 4, PartyPrivacy.PUBLIC), "party size"),
                new Refused(b -> b.party("party", 5, 4, PartyPrivacy.PUBLIC), "party max"),
                new Refused(b -> b.party("party", 1, -1, PartyPrivacy.PRIVATE), "party max"),
                new Refused(b -> b.startMillis(-1), "start time"),
                new Refused(b -> b.startMillis(Long.MIN_VALUE), "start time"),
                new Refused(b -> b.startTime(Instant.EPOCH.minusMillis(1)), "start time"),
                new Refused(b -> b.startTime(Instant.MAX), "start time"),
                new Refused(b -> b.party("p".repeat(129), 1, 1, null), "partyId"),
                new Refused(b -> b.joinSecret("s".repeat(129)), "joinSecret"),
                new Refused(b -> b.joinSecret("\uD83D\uDE80".repeat(64) + "s"), "joinSecret"),
                new Refused(b -> b.largeImage("k".repeat(257), "text"), "largeImage"),
                new Refused(b -> b.smallImage("k".repeat(257), null), "smallImage"));
        for (Refused r : refused) {
            Presence.Builder builder = r.set().apply(Presence.builder());
            IllegalArgumentException e = assertThrows(IllegalArgumentException.class, builder::build, r.field());
            assertTrue(e.getMessage().contains(r.field()), () -> "\"" + e.getMessage() + "\" names no " + r.field());
        }

        // At each limit, and a later setter's correction, build() goes through.
        List<UnaryOperator<Presence.Builder>> accepted = List.of(
                b -> b.party("p".repeat(128), 1, 1, null).joinSecret("s".repeat(128)),
                b -> b.largeImage("k".repeat(256), null).smallImage("k".repeat(256), null),
                b -> b.startMillis(-1).startMillis(0),
                b -> b.startTime(Instant.MAX).startTime(Instant.EPOCH),
                b -> b.startMillis(Long.MAX_VALUE),
                b -> b.party("party", 0, 0, null).party(null, 0, 0, null),
                b -> b.party("", 0, -1, null)); // no id, no party
        for (UnaryOperator<Presence.Builder> set : accepted) {
            assertDoesNotThrow(() -> set.apply(Presence.builder()).build());
        }
    }

    /** A display text as given, and as build() keeps it. */
    record Cut(String given, String kept) {}

    @Test
    void displayTextsAreCutTo128CharsNeverInsideASurrogatePair() {
        String rocket = "\uD83D\uDE80";
        String a127 = "a".repeat(127);
        List<Cut> cuts = List.of(
                new Cut("a".repeat(128), "a".repeat(128)),
                new Cut("a".repeat(129), "a".repeat(128)),
                new Cut(a127 + rocket, a127),                         // the pair would straddle the cut
                new Cut("a".repeat(126) + rocket + "b", "a".repeat(126) + rocket),
                new Cut(rocket.repeat(70), rocket.repeat(64)),
                new Cut(a127 + "\uD83Dx", a127 + "\uD83D"),         // a lone surrogate is no pair to keep whole
                new Cut("\u00e9".repeat(200), "\u00e9".repeat(128)), // chars, not UTF-8 bytes
                new Cut(null, null));
        for (Cut c : cuts) {
            Presence p = Presence.builder().details(c.given()).state(c.given()).largeImage("k", c.given())
                    .smallImage("k", c.given()).build();
            for (String kept : List.of(String.valueOf(p.details()), String.valueOf(p.state()),
                    String.valueOf(p.largeText()), String.valueOf(p.smallText()))) {
                assertEquals(String.valueOf(c.kept()), kept, () -> "cutting " + c.given());
            }
        }
        // Machine texts are never cut: at their limit they stay whole.
        Presence p = Presence.builder().party("p".repeat(128), 1, 2, null).largeImage("k".repeat(256), null).build();
        assertEquals(128, p.partyId().length());
        assertEquals(256, p.largeImage().length());
    }

    @Test
    void presencesAreEqualExactlyWhenEveryFieldIs() {
        UnaryOperator<Presence.Builder> all = b -> b.details("Exploring").state("Turn 42").startMillis(7)
                .largeImage("map", "Sector 7").smallImage("faction", "Kelvar").party("party", 2, 4,
                        PartyPrivacy.PUBLIC).joinSecret("secret");
        Presence base = all.apply(Presence.builder()).build();
        assertEquals(base, all.apply(Presence.builder()).build());
        assertEquals(base.hashCode(), all.apply(Presence.builder()).build().hashCode());
        // A long line equals its cut form, which is what Discord receives.
        assertEquals(Presence.builder().details("d".repeat(128)).build(),
                Presence.builder().details("d".repeat(129)).build());
        List<UnaryOperator<Presence.Builder>> changes = List.of(b -> b.details("Exploring!"), b -> b.state(null),
                b -> b.startMillis(8), b -> b.largeImage("map2", "Sector 7"), b -> b.largeImage("map", "Sector 8"),
                b -> b.smallImage("faction2", "Kelvar"), b -> b.smallImage("faction", null),
                b -> b.party("party2", 2, 4, PartyPrivacy.PUBLIC), b -> b.party("party", 3, 4, PartyPrivacy.PUBLIC),
                b -> b.party("party", 2, 5, PartyPrivacy.PUBLIC), b -> b.party("party", 2, 4, PartyPrivacy.PRIVATE),
                b -> b.joinSecret("secret2"));
        for (UnaryOperator<Presence.Builder> change : changes) {
            assertNotEquals(base, change.apply(all.apply(Presence.builder())).build());
        }
    }

    @Test
    void theBuilderKeepsExactlyWhatWasSet() {
        Presence.Builder b = Presence.builder().details("d").largeImage("k", null).party("p", 1, 3, null);
        Presence first = b.build();
        Presence second = b.details("other").build();
        assertEquals("d", first.details());
        assertEquals("other", second.details());
        assertEquals("k", first.largeImage());
        assertNull(first.largeText());
        assertEquals(3, first.partyMax());
        assertEquals(PartyPrivacy.PRIVATE, first.partyPrivacy());
        assertEquals(0, Presence.builder().startTime(null).build().startMillis());
    }
}
