package net.kelvardi.quorvel.jvmtests;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assertions.fail;

import java.lang.reflect.InvocationTargetException;
import java.lang.reflect.Method;
import java.lang.reflect.Modifier;
import java.nio.charset.Charset;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Comparator;
import java.util.HexFormat;
import java.util.List;
import java.util.Map;
import java.util.Set;
import java.util.TreeSet;
import net.kelvardi.Quorvel.discord.SocialSdkBackend;
import net.kelvardi.offlinediscord.OfflineDiscord;
import net.kelvardi.quorvel.jvmtests.support.ChildVm;
import net.kelvardi.quorvel.jvmtests.support.Module;
import net.kelvardi.quorvel.jvmtests.support.Standin;
import net.kelvardi.quorvel.jvmtests.support.Status;
import org.junit.jupiter.api.Test;

/**
 * Every argument of every native, found by reflection, with hostile values:
 * strings null, empty, a mebibyte, U+0000, an emoji, a lone high and a lone
 * low surrogate; integers at MIN, -1, 0, 1 and MAX; booleans both ways. Once
 * in a VM that has never called nativeInit, once with a connected client.
 * Each call must give its documented result, throw nothing, and leave the VM
 * nothing to warn about.
 *
 * <p>The sweep runs in a child VM so that its fd 2 can be read: the module may
 * write nothing there except the SDK log lines the sweep scripts itself. The
 * child also lists 2500 friends and polls join secrets, and prints every
 * string that reached Java; a second child does all of it under a default
 * charset that is not UTF-8 (ISO-8859-1, C locale) and must print the same,
 * since nothing the module does may depend on the VM's default charset.
 */
public class BadInputSweepTest {
    private static final HexFormat HEX = HexFormat.of();
    private static final int MIB = 1 << 20;

    /** The hostile strings, each with the bytes the SDK must get for it (UTF-8, a lone surrogate as U+FFFD). */
    private static final List<String> STRINGS =
            Arrays.asList(null, "", "x".repeat(MIB), "\u0000", "\uD83D\uDE00", "\uD83D", "\uDE00");
    private static final List<String> STRING_SDK_HEX =
            List.of("", "", "78".repeat(MIB), "00", "f09f9880", "efbfbd", "efbfbd");
    private static final List<Long> LONGS = List.of(Long.MIN_VALUE, -1L, 0L, 1L, Long.MAX_VALUE);
    private static final List<Integer> INTS = List.of(Integer.MIN_VALUE, -1, 0, 1, Integer.MAX_VALUE);
    private static final List<Boolean> BOOLEANS = List.of(false, true);

    private static final Set<String> NATIVES = Set.of("nativeInit", "nativeRunCallbacks", "nativeShutdown",
            "nativeSocialStatus", "nativeAuthorize", "nativeTakeRefreshToken", "nativeUpdatePresence",
            "nativeClearPresence", "nativeGetFriends", "nativeSendActivityInvite", "nativePollInviteResult",
            "nativePollJoinSecret");

    /** The SDK log lines the sweep scripts; the only module lines allowed on fd 2. */
    private static final List<String> SCRIPTED_RELAYS =
            List.of("sweep relay: connected phase begins", "sweep relay: connected phase ends");

    private static final List<String> UTF8_LANE = List.of("-Dfile.encoding=UTF-8");
    private static final Map<String, String> UTF8_ENV = Map.of("LANG", "C.UTF-8", "LC_ALL", "C.UTF-8");
    private static final List<String> LATIN1_LANE = List.of("-Dfile.encoding=ISO-8859-1");
    private static final Map<String, String> C_ENV = Map.of("LANG", "C", "LC_ALL", "C");

    private static ChildVm.Result utf8Run;

    /** The UTF-8 child, run once for both tests. */
    private static synchronized ChildVm.Result utf8Run() {
        if (utf8Run == null) utf8Run = ChildVm.run(BadInputSweepTest.class, "sweepAndList", UTF8_LANE, UTF8_ENV);
        return utf8Run;
    }

    private static List<String> transcript(ChildVm.Result child) {
        return child.stdoutText().lines().filter(l -> l.startsWith("T ")).toList();
    }

    private static void assertSweepChild(ChildVm.Result child, String charset) {
        child.assertClean();
        assertEquals(SCRIPTED_RELAYS, child.moduleLines(), child::describe);
        assertTrue(child.stdoutText().contains("CHARSET " + charset + "\n"),
                () -> "the lane did not take effect: " + child.stdoutText().lines().findFirst().orElse(""));
    }

    @Test
    void everyNativeWithHostileArgumentsGivesItsDocumentedResultAndWritesNothing() {
        ChildVm.Result child = utf8Run();
        assertSweepChild(child, "UTF-8");
        assertFalse(transcript(child).isEmpty());
    }

    @Test
    void nonUtf8DefaultCharsetChangesNoStringReachingJava() {
        ChildVm.Result latin1 = ChildVm.run(BadInputSweepTest.class, "sweepAndList", LATIN1_LANE, C_ENV);
        assertSweepChild(latin1, "ISO-8859-1");
        List<String> expected = transcript(utf8Run());
        List<String> got = transcript(latin1);
        assertEquals(expected.size(), got.size(), "transcript lengths");
        for (int i = 0; i < expected.size(); i++) assertEquals(expected.get(i), got.get(i), "transcript line " + i);
    }

    // ---- the child's side

    /** Runs in the child VM: both sweeps, then friends and join secrets, then the transcript. */
    public static void sweepAndList() {
        System.out.println("CHARSET " + Charset.defaultCharset().name());
        List<String> transcript = new ArrayList<>();
        List<Method> natives = natives();

        // Before any nativeInit: nothing reaches the SDK, nothing is created.
        for (Method m : natives) {
            if (!m.getName().equals("nativeInit")) sweep(m, Phase.FRESH, transcript);
        }
        assertEquals(0, Standin.lastClient(), "a client exists without nativeInit");
        assertEquals(List.of(), recordedCalls(), "SDK calls without a client");
        sweep(method(natives, "nativeInit"), Phase.FRESH, transcript);
        assertEquals("", Standin.leakReport());

        Standin.reset();
        connect();
        Standin.emitLog(Standin.lastClient(), bytes(SCRIPTED_RELAYS.get(0)), 3, false);
        SocialSdkBackend.nativeRunCallbacks();
        for (Method m : natives) sweep(m, Phase.CONNECTED, transcript);
        connect();
        Standin.emitLog(Standin.lastClient(), bytes(SCRIPTED_RELAYS.get(1)), 3, false);
        SocialSdkBackend.nativeRunCallbacks();

        // The friends list and the join secrets, text from Discord to Java.
        Standin.clearRelationships();
        FriendsTest.scriptFriends();
        String[] friends = SocialSdkBackend.nativeGetFriends();
        assertEquals(FriendsTest.expectedFriends(), List.of(friends));
        for (String entry : friends) transcript.add("friend " + render(entry));
        InviteJoinTest.deliverJoinSecrets(Standin.lastClient());
        for (String s = SocialSdkBackend.nativePollJoinSecret(); s != null; s = SocialSdkBackend.nativePollJoinSecret()) {
            transcript.add("join " + render(s));
        }

        SocialSdkBackend.nativeShutdown();
        for (int i = 0; i < Module.PUMP_LIMIT; i++) SocialSdkBackend.nativeRunCallbacks();
        assertEquals("", Standin.leakReport());
        for (String line : transcript) System.out.println("T " + line);
    }

    private enum Phase { FRESH, CONNECTED }

    private static List<Method> natives() {
        List<Method> out = new ArrayList<>();
        for (Method m : SocialSdkBackend.class.getDeclaredMethods()) {
            if (Modifier.isNative(m.getModifiers())) out.add(m);
        }
        out.sort(Comparator.comparing(Method::getName));
        Set<String> names = new TreeSet<>();
        out.forEach(m -> names.add(m.getName()));
        // A new native needs its expected results below before the sweep can vouch for it.
        assertEquals(new TreeSet<>(NATIVES), names, "the natives the sweep knows");
        return out;
    }

    private static Method method(List<Method> natives, String name) {
        return natives.stream().filter(m -> m.getName().equals(name)).findFirst().orElseThrow();
    }

    private static List<Object> valuesOf(Class<?> type) {
        if (type == String.class) return new ArrayList<>(STRINGS);
        if (type == long.class) return new ArrayList<>(LONGS);
        if (type == int.class) return new ArrayList<>(INTS);
        if (type == boolean.class) return new ArrayList<>(BOOLEANS);
        throw new AssertionError("no hostile values for " + type);
    }

    /** Sensible values for the arguments not under test, so that each varied one shows its own effect. */
    private static Object[] baseline(Method m) {
        return switch (m.getName()) {
            case "nativeInit" -> new Object[] {Module.APP_ID, null, null};
            case "nativeUpdatePresence" -> new Object[] {"Exploring", "Sector 7", 1L, "ship", "Large", "s", "Small",
                "party-1", 1, 4, true, "secret-1"};
            case "nativeSendActivityInvite" -> new Object[] {"42"};
            default -> new Object[0];
        };
    }

    /** Calls m with each hostile value in each argument position, or once when it takes none. */
    private static void sweep(Method m, Phase phase, List<String> transcript) {
        Class<?>[] types = m.getParameterTypes();
        if (types.length == 0) {
            call(m, new Object[0], -1, phase, transcript);
            return;
        }
        for (int p = 0; p < types.length; p++) {
            for (Object value : valuesOf(types[p])) {
                Object[] args = baseline(m);
                args[p] = value;
                call(m, args, p, phase, transcript);
            }
        }
    }

    private static void call(Method m, Object[] args, int varied, Phase phase, List<String> transcript) {
        String what = m.getName() + (varied < 0 ? "" : " arg " + varied + " = " + describe(args[varied])) + " ("
                + phase + ")";
        if (phase == Phase.CONNECTED) connect();
        long client = Standin.lastClient();
        // Before nativeInit the record accumulates: the phase must end with none at all.
        if (phase == Phase.CONNECTED) Standin.clearCalls();
        Object result;
        try {
            result = m.invoke(null, args);
        } catch (InvocationTargetException e) {
            throw new AssertionError(what + " threw", e.getCause());
        } catch (IllegalAccessException e) {
            throw new AssertionError(e);
        }
        check(m.getName(), args, varied, phase, client, result, what);
        transcript.add(what + " -> " + render(result) + " / " + render(Module.status()));
        if (phase == Phase.FRESH && m.getName().equals("nativeInit")) SocialSdkBackend.nativeShutdown();
    }

    /** The documented result of each native for these arguments in this phase. */
    private static void check(String name, Object[] args, int varied, Phase phase, long client, Object result,
            String what) {
        boolean connected = phase == Phase.CONNECTED;
        String statusNow = connected ? Status.CONNECTED : Status.NOT_SIGNED_IN;
        switch (name) {
            case "nativeInit" -> {
                long id = (Long) args[0];
                assertEquals(id > 0, result, what);
                if (id > 0) {
                    long created = Standin.lastClient();
                    assertTrue(created != client, what + ": no new client");
                    assertEquals(id, Standin.clientApplicationId(created), what);
                    String commandHex = sdkHex((String) args[1]);
                    byte[] registered = Standin.clientLaunchCommand(created);
                    if (commandHex.isEmpty()) {
                        assertNull(registered, what + ": an empty launch command was registered");
                    } else {
                        assertNotNull(registered, what + ": the launch command was not registered");
                        assertTrue(commandHex.equals(HEX.formatHex(registered)), what + ": launch command bytes");
                    }
                    // No hostile token is 16..4096 bytes long: each counts as none.
                    assertEquals(List.of(), Standin.calls("Discord_Client_RefreshToken"), what);
                    assertEquals(Status.AUTHORIZATION_REQUIRED, Module.status(), what);
                } else {
                    assertEquals(client, Standin.lastClient(), what + ": a refused id changed the client");
                    assertEquals(statusNow, Module.status(), what);
                }
            }
            case "nativeShutdown" -> assertEquals(Status.NOT_SIGNED_IN, Module.status(), what);
            case "nativeRunCallbacks", "nativeSocialStatus" -> {
                if (name.equals("nativeSocialStatus")) assertEquals(statusNow, result, what);
                assertEquals(statusNow, Module.status(), what);
            }
            // Connected means ready: there is nothing to sign in to.
            case "nativeAuthorize" -> {
                assertEquals(false, result, what);
                assertEquals(statusNow, Module.status(), what);
            }
            case "nativeTakeRefreshToken", "nativePollInviteResult", "nativePollJoinSecret" -> assertNull(result, what);
            case "nativeGetFriends" -> assertArrayEquals(connected ? new String[] {"42\tAnn\t1\t"} : new String[0],
                    (String[]) result, what);
            // No hostile text is a user id.
            case "nativeSendActivityInvite" -> {
                assertEquals(false, result, what);
                assertEquals(List.of(), Standin.calls("Discord_Client_SendActivityInvite"), what);
            }
            case "nativeClearPresence" -> {
                if (connected) assertFalse(Standin.hasActivity(client), what);
            }
            case "nativeUpdatePresence" -> {
                if (connected) {
                    SocialSdkBackend.nativeRunCallbacks();
                    checkPresence(args, varied, client, what);
                    SocialSdkBackend.nativeClearPresence();
                } else {
                    assertEquals(List.of(), recordedCalls(), what + ": reached the SDK without a client");
                }
            }
            default -> fail("no expected result for " + name);
        }
        if (connected && !name.equals("nativeInit") && !name.equals("nativeShutdown")) {
            assertEquals(List.of(), Standin.calls("Discord_Client_Authorize"), what);
        }
    }

    /** Fields of nativeUpdatePresence's string arguments, by position, and the bytes each needs to be sent. */
    private static final Map<Integer, String> TEXT_FIELDS = Map.of(0, "details", 1, "state", 3, "largeImage",
            4, "largeText", 5, "smallImage", 6, "smallText", 7, "partyId", 11, "joinSecret");

    private static void checkPresence(Object[] args, int varied, long client, String what) {
        assertTrue(Standin.hasActivity(client), what + ": nothing was published");
        assertEquals("0", text(Standin.activityField(client, "type")), what);
        Object value = args[varied];
        switch (varied) {
            case 2 -> {
                long start = (Long) value;
                assertEquals(start > 0, Standin.activityHas(client, "timestamps"), what);
                if (start > 0) assertEquals(Long.toString(start), text(Standin.activityField(client, "start")), what);
            }
            case 8, 9 -> {
                int size = (Integer) args[8];
                int max = (Integer) args[9];
                boolean sent = size >= 1 && max >= size;
                assertEquals(sent, Standin.activityHas(client, "party"), what);
                if (sent) {
                    assertEquals(Integer.toString(size), text(Standin.activityField(client, "partySize")), what);
                    assertEquals(Integer.toString(max), text(Standin.activityField(client, "partyMax")), what);
                }
            }
            case 10 -> assertEquals((Boolean) value ? "1" : "0",
                    text(Standin.activityField(client, "partyPrivacy")), what);
            default -> {
                String field = TEXT_FIELDS.get(varied);
                String hex = sdkHex((String) value);
                int needed = field.endsWith("Image") ? 1 : 2;
                byte[] got = Standin.activityField(client, field);
                if (hex.length() / 2 < needed) {
                    assertNull(got, what + ": too short to be sent");
                } else {
                    assertNotNull(got, what + ": not sent");
                    assertTrue(hex.equals(HEX.formatHex(got)), what + ": bytes");
                }
            }
        }
    }

    /** Connected and ready with a known friend and no refresh token waiting; restores if the sweep undid it. */
    private static void connect() {
        long client = Standin.lastClient();
        if (client != 0 && Standin.clientAlive(client) && Status.CONNECTED.equals(Module.status())) return;
        Module.connectRestored();
        assertNotNull(SocialSdkBackend.nativeTakeRefreshToken());
        Standin.clearRelationships();
        Standin.addRelationship(1, 42, true, bytes("Ann"), bytes(""), 1);
    }

    private static List<String> recordedCalls() {
        List<String> names = new ArrayList<>();
        long count = OfflineDiscord.callCount();
        for (long i = 0; i < count; i++) names.add(OfflineDiscord.callName(i));
        return names;
    }

    private static String sdkHex(String value) {
        return STRING_SDK_HEX.get(STRINGS.indexOf(value));
    }

    private static String describe(Object value) {
        if (value instanceof String s) {
            return s.length() > 16 ? "<" + s.length() + " chars>" : "\"" + HEX.formatHex(s.getBytes(StandardCharsets.UTF_16BE)) + "\"";
        }
        return String.valueOf(value);
    }

    /** A result as ASCII, charset-independent: strings as the hex of their UTF-16 units. */
    private static String render(Object result) {
        if (result instanceof String s) return "s:" + HEX.formatHex(s.getBytes(StandardCharsets.UTF_16BE));
        if (result instanceof String[] a) {
            List<String> parts = new ArrayList<>();
            for (String s : a) parts.add(render(s));
            return "a:" + parts;
        }
        return String.valueOf(result);
    }

    private static byte[] bytes(String ascii) {
        return ascii.getBytes(StandardCharsets.US_ASCII);
    }

    private static String text(byte[] bytes) {
        return bytes == null ? null : new String(bytes, StandardCharsets.US_ASCII);
    }
}
