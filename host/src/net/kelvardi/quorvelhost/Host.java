package net.kelvardi.quorvelhost;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFilePermissions;
import java.time.Instant;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.TimeUnit;
import java.util.function.BooleanSupplier;
import java.util.stream.Stream;
import net.kelvardi.Quorvel.discord.DiscordSession;
import net.kelvardi.Quorvel.discord.DiscordStatus;
import net.kelvardi.Quorvel.discord.Friend;
import net.kelvardi.Quorvel.discord.InviteOutcome;
import net.kelvardi.Quorvel.discord.Presence;
import net.kelvardi.Quorvel.discord.RefreshTokenStore;
import net.kelvardi.offlinediscord.OfflineDiscordScript;

/**
 * One run of the host: the game's side of Discord through a
 * {@link DiscordSession}, step by step, with the offline Discord playing
 * Discord and the player. Two threads, as in a game: the {@link GameLoop}
 * pumps the session every frame, and the session's listeners ({@link Events})
 * run there; this one (the game's logic and UI) starts and closes sessions,
 * publishes, lists, invites, and waits for each step's expected state, for a
 * bounded number of frames. The first failed step ends the scenario; the
 * session is closed and the offline Discord checked for leaks whatever
 * happened.
 */
final class Host {
    static final long APPLICATION_ID = 1234;
    static final String LAUNCH_COMMAND = "quorvel --from-discord";
    /**
     * Frames a step may take to reach its state. The offline Discord answers
     * within about six pumps; the rest is room for a slow machine.
     */
    static final int STEP_FRAMES = 300;

    /** The friends of the small account: id, display name, status code. */
    private static final Object[][] FRIENDS = {
        {80351110224678912L, "Ada Lovelace", 0},
        {175928847299117063L, "\u5c71\u7530 \u592a\u90ce", 3},
        {222079895583457280L, "Zo\u00eb \uD83D\uDE80", 4},
        {300000000000000001L, "Vela \u2726 Star-Admiral", 0},
        {413956428397576193L, "Rene\u0301e", 1},
    };
    private static final long PENDING_ID = 500000000000000005L;
    private static final int MANY_RELATIONSHIPS = 5000;
    private static final int FRIEND_CAP = 2000;
    private static final String VELAS_SECRET = "galaxy-9113:seat-2";

    private final Options options;
    private final Console console;
    private final OfflineDiscordScript discord;
    private final GameLoop loop;
    private final Events events;
    private DiscordSession session;
    private final Path storeDir;
    private final RefreshTokenStore store;
    private final boolean temporaryStore;
    private final long wallBoundNanos;
    private boolean failed;
    private int expectedFriends;
    private long stepFrame;

    /** Thrown by a failed step: ends the scenario, not the run. */
    private static final class StepFailed extends Exception {
        private static final long serialVersionUID = 1L;
    }

    private Host(Options options, Console console, Path storeDir, boolean temporaryStore) {
        this.options = options;
        this.console = console;
        this.discord = OfflineDiscordScript.reset();
        this.storeDir = storeDir;
        this.store = RefreshTokenStore.encryptedFile(storeDir, console::say);
        this.temporaryStore = temporaryStore;
        this.events = new Events(console, store);
        this.loop = new GameLoop(options.fps(), events, console);
        // Only for a stalled game loop, which counts no frames: four times
        // the frames' worth of time, and never under five seconds.
        this.wallBoundNanos = 4 * STEP_FRAMES * loop.frameNanos() + TimeUnit.SECONDS.toNanos(5);
    }

    /** Runs the scenario of {@code options}; returns the exit status (0 or 1). */
    static int run(Options options, Console console) {
        Path dir = options.storeDir();
        boolean temporary = dir == null;
        if (temporary) {
            try {
                dir = Files.createTempDirectory("quorvel-host-",
                        PosixFilePermissions.asFileAttribute(PosixFilePermissions.fromString("rwx------")));
            } catch (IOException e) {
                console.say("FAILED: no temporary directory for the session store (" + e.getMessage() + ")");
                return 1;
            }
        }
        return new Host(options, console, dir, temporary).run();
    }

    private int run() {
        console.say("scenario " + options.scenario().optionName + ", " + options.fps() + " frames a second, session store "
                + storeDir + (temporaryStore ? " (temporary)" : ""));
        scriptDiscord();
        // No session yet: the line a game shows before it starts one.
        events.statusChanged(DiscordSession.currentStatus());
        loop.start();
        try {
            scenario();
        } catch (StepFailed e) {
            console.say("the scenario stops at the failed step");
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
            failed = true;
        } catch (RuntimeException e) {
            // A bug of the host, not a state of the module: still shut down.
            console.say("FAILED: unexpected " + e);
            failed = true;
        }
        finish();
        if (temporaryStore) deleteStore();
        console.say(failed ? "FAILED: a step did not reach its state" : "done: every step reached its state");
        return failed ? 1 : 0;
    }

    /** The offline Discord's world before the game starts: the account's relationships. */
    private void scriptDiscord() {
        switch (options.scenario()) {
            case NO_FRIENDS -> {
                discord.addRelationship(OfflineDiscordScript.PENDING_INCOMING, PENDING_ID, "Unknown Trader", 0);
                expectedFriends = 0;
            }
            case MANY_FRIENDS -> {
                int friends = 0;
                for (int i = 0; i < MANY_RELATIONSHIPS; i++) {
                    // Every 50th is a friend request the player sent: not listed.
                    if (i % 50 == 49) {
                        discord.addRelationship(OfflineDiscordScript.PENDING_OUTGOING, manyId(i), "Request " + i, 1);
                    } else {
                        discord.addFriend(manyId(i), manyName(i), i % 4);
                        friends++;
                    }
                }
                expectedFriends = Math.min(friends, FRIEND_CAP);
                console.say("the offline Discord holds " + MANY_RELATIONSHIPS + " relationships, " + friends
                        + " of them friends");
            }
            default -> {
                for (Object[] f : FRIENDS) discord.addFriend((Long) f[0], (String) f[1], (Integer) f[2]);
                // Neither is a friend, so neither is listed.
                discord.addRelationship(OfflineDiscordScript.PENDING_INCOMING, PENDING_ID, "Unknown Trader", 0);
                discord.addRelationship(OfflineDiscordScript.BLOCKED, PENDING_ID + 1, "Spammer", 1);
                expectedFriends = FRIENDS.length;
            }
        }
        if (options.scenario() == Scenario.EXPIRED) {
            // As an earlier run would have left it: a saved session, which
            // Discord has since retired.
            try {
                store.save(discord.savedSession());
            } catch (IOException e) {
                console.say("could not seed the session store (" + e.getClass().getSimpleName() + ")");
            }
            discord.expireSessions();
            console.say("a session saved by an earlier run is in the store; Discord has since retired it");
        }
    }

    private static long manyId(int i) {
        return 700000000000000000L + i;
    }

    private static String manyName(int i) {
        return (i % 7 == 0 ? "\u30d1\u30a4\u30ed\u30c3\u30c8 " : "Pilot ") + i;
    }

    private void scenario() throws StepFailed, InterruptedException {
        expectStatus(DiscordStatus.NOT_SIGNED_IN);
        switch (options.scenario()) {
            case FIRST_RUN -> {
                firstStart(true);
                publishPresence();
                listFriends();
                invite(FRIENDS[0], InviteOutcome.SENT);
                receiveJoinSecret();
                secondStart();
            }
            case CANCELLED -> {
                firstStart(false);
                noTokenSaved();
            }
            case EXPIRED -> {
                firstStart(true);
                publishPresence();
                secondStart();
            }
            case FLAKY -> {
                firstStart(true);
                publishPresence();
                flakyConnection();
                listFriends();
                secondStart();
            }
            case NO_FRIENDS -> {
                firstStart(true);
                publishPresence();
                listFriends();
                invite(new Object[] {PENDING_ID, "Unknown Trader (not a friend)", 0}, InviteOutcome.REJECTED);
            }
            case MANY_FRIENDS -> {
                firstStart(true);
                publishPresence();
                listFriends();
                int last = lastListedMany();
                invite(new Object[] {manyId(last), manyName(last), 0}, InviteOutcome.SENT);
            }
        }
    }

    // ---- steps

    /**
     * Starts a session that keeps its refresh token in the store (and starts
     * with the one saved there, if any), its listeners registered and the
     * game loop pumping it from the next frame.
     */
    private void startSession() throws StepFailed {
        try {
            session = events.listenTo(DiscordSession.start(APPLICATION_ID, LAUNCH_COMMAND, events.keeper()));
        } catch (IllegalStateException e) {
            fail("the session did not start: " + e.getMessage());
        }
        loop.pump(session);
    }

    /** Closes the session (the game quits), which reports {@link DiscordStatus#NOT_SIGNED_IN}. */
    private void closeSession() {
        DiscordSession closing = session;
        session = null;
        loop.pump(null);
        if (closing != null) closing.close();
    }

    /** The game starts: a session with whatever the store holds, then a sign-in if Discord wants one. */
    private void firstStart(boolean approve) throws StepFailed {
        // Looked at quietly: the session's own load below gives any warning once.
        step(hasSavedSession(RefreshTokenStore.encryptedFile(storeDir, line -> {})) ? "start the module with the saved session" : "start the module (no saved session)");
        startSession();
        if (options.scenario() == Scenario.EXPIRED) {
            expectStatus(DiscordStatus.SESSION_EXPIRED);
        } else {
            // A store kept from an earlier run (--store-dir) holds a session
            // this offline Discord never issued: it restores nothing.
            expectAnyStatus(DiscordStatus.AUTHORIZATION_REQUIRED, DiscordStatus.SESSION_EXPIRED,
                    DiscordStatus.CONNECTED);
            if (events.status() == DiscordStatus.CONNECTED) return;
            if (events.status() == DiscordStatus.SESSION_EXPIRED) {
                console.say("  (the saved session is from an earlier run, whose offline Discord is gone)");
            }
        }
        signIn(approve);
    }

    private void signIn(boolean approve) throws StepFailed {
        step(approve ? "sign in: the player clicks Connect and approves in Discord"
                     : "sign in: the player clicks Connect and refuses in Discord");
        if (approve) discord.playerApproves();
        else discord.playerCancels();
        long asked = discord.signInsOpened();
        int saved = events.tokensSaved();
        if (!session.authorize()) fail("the session started no sign-in");
        expectStatus(approve ? DiscordStatus.CONNECTED : DiscordStatus.AUTHORIZATION_CANCELLED);
        if (discord.signInsOpened() != asked + 1) fail("Discord was asked " + (discord.signInsOpened() - asked) + " times");
        if (approve) expect("the refresh token is stored", () -> events.tokensSaved() > saved);
    }

    private void noTokenSaved() throws StepFailed {
        step("no session to keep after the refusal");
        // Let a few frames pass: a token, were there one, would reach the listener.
        long until = loop.frames() + 3;
        await(() -> loop.frames() >= until);
        if (events.tokensSaved() != 0 || events.tokenUnsaved()) fail("a refresh token was handed out without a sign-in");
        ok("no refresh token");
    }

    private void publishPresence() throws StepFailed {
        step("publish Rich Presence");
        long start = Instant.now().toEpochMilli();
        Presence presence = Presence.builder()
                .details("Exploring the Kelvar Reach")
                .state("Turn 42 \u00b7 3 of 4 empires")
                .startMillis(start)
                .largeImage("galaxy_map", "Spiral arm, sector 7")
                .smallImage("faction_kelvar", "Kelvar Dominion")
                .party("galaxy-4821", 3, 4, Presence.PartyPrivacy.PUBLIC)
                .joinSecret("join-galaxy-4821")
                .build();
        session.updatePresence(presence);
        // What Discord should now show: everything, as nothing is under its bound.
        OfflineDiscordScript.Presence wanted = new OfflineDiscordScript.Presence(presence.details(),
                presence.state(), start, presence.largeImage(), presence.largeText(), presence.smallImage(),
                presence.smallText(), presence.partyId(), presence.partySize(), presence.partyMax(), true,
                presence.joinSecret());
        expect("Discord shows the presence", () -> wanted.equals(discord.presence()));
        console.plain("    \"" + wanted.details() + "\" / \"" + wanted.state() + "\", since " + Instant.ofEpochMilli(start)
                + ", images " + wanted.largeImage() + " (\"" + wanted.largeText() + "\") and " + wanted.smallImage()
                + " (\"" + wanted.smallText() + "\"), party " + wanted.partyId() + " " + wanted.partySize() + "/"
                + wanted.partyMax() + " public, joinable");
    }

    private void listFriends() throws StepFailed {
        step("list friends");
        List<Friend> friends = session.friends();
        if (friends.isEmpty()) {
            console.plain("    (no friends)");
        } else if (friends.size() <= 10) {
            FriendsTable.render(friends).forEach(console::plain);
        } else {
            console.plain("    " + friends.size() + " friends listed (the module lists at most " + FRIEND_CAP
                    + "); the first five and the last:");
            List<Friend> sample = new ArrayList<>(friends.subList(0, 5));
            sample.add(friends.get(friends.size() - 1));
            List<String> lines = new ArrayList<>(FriendsTable.render(sample));
            lines.add(lines.size() - 1, "  \u2026 " + (friends.size() - sample.size()) + " more \u2026");
            lines.forEach(console::plain);
        }
        if (friends.size() != expectedFriends) fail("expected " + expectedFriends + " friends, got " + friends.size());
        ok(friends.size() + " friends");
    }

    private int lastListedMany() {
        // The listed friends are the first 2000 friends in Discord's order.
        int listed = 0;
        for (int i = 0; ; i++) {
            if (i % 50 == 49) continue;
            if (++listed == FRIEND_CAP) return i;
        }
    }

    private void invite(Object[] friend, InviteOutcome outcome) throws StepFailed {
        step("invite " + friend[1] + " to the galaxy");
        String id = Long.toUnsignedString((Long) friend[0]);
        if (!session.invite(id)) fail("the invite was not handed to Discord");
        InviteOutcome[] got = new InviteOutcome[1];
        if (!await(() -> (got[0] = events.takeInviteResult()) != null)) {
            fail("no outcome within " + STEP_FRAMES + " frames");
        }
        if (got[0] != outcome) fail("expected \"" + outcome.text() + "\"");
        ok(got[0].text());
    }

    private void receiveJoinSecret() throws StepFailed {
        step("Vela invites the player, who accepts in Discord");
        discord.deliverJoinSecret(VELAS_SECRET);
        String[] got = new String[1];
        if (!await(() -> (got[0] = events.takeJoinSecret()) != null)) {
            fail("no join secret within " + STEP_FRAMES + " frames");
        }
        if (!VELAS_SECRET.equals(got[0])) fail("a different join secret arrived");
        ok("the game would now join Vela's galaxy with the secret it received");
    }

    private void flakyConnection() throws StepFailed {
        step("the connection drops");
        discord.dropConnection();
        expectStatus(DiscordStatus.DISCONNECTED);
        step("Discord tries to reconnect");
        discord.reconnecting();
        expectStatus(DiscordStatus.RECONNECTING);
        step("the connection comes back");
        discord.restoreConnection();
        expectStatus(DiscordStatus.CONNECTED);
    }

    /** The game quits and starts again: the saved session restores without asking the player. */
    private void secondStart() throws StepFailed {
        step("quit: close the session");
        closeSession();
        expectStatus(DiscordStatus.NOT_SIGNED_IN);

        step("second start: a new session with the stored token");
        // A new store object over the same files: what the next process would read.
        if (!hasSavedSession(RefreshTokenStore.encryptedFile(storeDir, console::say))) {
            fail("no saved session in " + storeDir);
        }
        ok("the saved session decrypts");
        long asked = discord.signInsOpened();
        int tokens = events.tokensSaved();
        startSession();
        expectStatus(DiscordStatus.CONNECTED);
        if (discord.signInsOpened() != asked) fail("the player was asked to sign in again");
        ok("restored with no interaction");
        expect("the rotated refresh token is stored", () -> events.tokensSaved() > tokens);
    }

    /** The last steps, also after a failure: close the session, stop the loop, look for leaks. */
    private void finish() {
        try {
            step("quit: close the session");
            closeSession();
            expectStatus(DiscordStatus.NOT_SIGNED_IN);
        } catch (StepFailed e) {
            // Recorded; the checks below still run.
        }
        try {
            loop.stop();
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
            failed = true;
        }
        step("check: nothing leaked");
        String leaks = discord.leakReport();
        if (!leaks.isEmpty()) {
            console.say("  FAILED: the offline Discord holds what the module did not release:");
            for (String line : leaks.split("\n")) console.plain("    " + line);
            failed = true;
        }
        if (events.tokenUnsaved()) {
            console.say("  FAILED: a refresh token could not be stored");
            failed = true;
        }
        if (loop.listenerFailed()) failed = true;
        if (discord.containsSecret(console.transcript())) {
            console.say("  FAILED: the host's output holds a token or verifier");
            failed = true;
        }
        try (Stream<Path> files = Files.list(storeDir)) {
            for (Path file : (Iterable<Path>) files::iterator) {
                if (Files.isRegularFile(file, LinkOption.NOFOLLOW_LINKS) && discord.containsSecret(Files.readAllBytes(file))) {
                    console.say("  FAILED: " + file.getFileName() + " holds a token in plain form");
                    failed = true;
                }
            }
        } catch (IOException e) {
            console.say("  FAILED: the session store cannot be read back (" + e.getMessage() + ")");
            failed = true;
        }
        if (!failed) ok("no unreleased resource, no secret in the output or in the token file");
    }

    /** Whether {@code store} holds a session it can decrypt (a warning line when it cannot be used). */
    private boolean hasSavedSession(RefreshTokenStore store) {
        try {
            return store.load() != null;
        } catch (IOException e) {
            console.say("warning: the session store cannot be read (" + e.getClass().getSimpleName() + ")");
            return false;
        }
    }

    /** Removes the temporary store: its two files (and any leftover of a failed save), then the directory. */
    private void deleteStore() {
        try (Stream<Path> files = Files.list(storeDir)) {
            for (Path file : (Iterable<Path>) files::iterator) Files.deleteIfExists(file);
            Files.deleteIfExists(storeDir);
        } catch (IOException e) {
            console.say("warning: could not remove the session store " + storeDir + " (" + e.getClass().getSimpleName() + ")");
        }
    }

    // ---- step helpers

    private void step(String title) {
        stepFrame = loop.frames();
        console.say("step: " + title);
    }

    private void ok(String what) {
        long frames = loop.frames() - stepFrame;
        console.say("  ok: " + what + " (after " + frames + (frames == 1 ? " frame)" : " frames)"));
    }

    private void fail(String why) throws StepFailed {
        console.say("  FAILED: " + why);
        failed = true;
        throw new StepFailed();
    }

    private void expectStatus(DiscordStatus wanted) throws StepFailed {
        expectAnyStatus(wanted);
    }

    private void expectAnyStatus(DiscordStatus... wanted) throws StepFailed {
        List<DiscordStatus> targets = List.of(wanted);
        if (!await(() -> events.status() != null && targets.contains(events.status()))) {
            DiscordStatus now = events.status();
            fail("expected \"" + String.join("\" or \"", targets.stream().map(DiscordStatus::text).toList())
                    + "\"; the status line is \"" + (now == null ? null : now.text()) + "\" after " + STEP_FRAMES
                    + " frames");
        }
    }

    private void expect(String what, BooleanSupplier condition) throws StepFailed {
        if (!await(condition)) fail(what + ": not within " + STEP_FRAMES + " frames");
        ok(what);
    }

    /**
     * Waits until {@code condition} holds, checking it after every frame, for at most {@link #STEP_FRAMES} frames (and a wall-clock
     * bound, should the game loop stall and count none).
     */
    private boolean await(BooleanSupplier condition) {
        long lastFrame = loop.frames() + STEP_FRAMES;
        long deadline = System.nanoTime() + wallBoundNanos;
        synchronized (events) {
            while (true) {
                if (condition.getAsBoolean()) return true;
                if (loop.frames() >= lastFrame || System.nanoTime() - deadline > 0) return false;
                if (!loop.alive()) return false;
                try {
                    events.wait(Math.max(1, TimeUnit.NANOSECONDS.toMillis(loop.frameNanos()) * 2));
                } catch (InterruptedException e) {
                    Thread.currentThread().interrupt();
                    return false;
                }
            }
        }
    }
}
