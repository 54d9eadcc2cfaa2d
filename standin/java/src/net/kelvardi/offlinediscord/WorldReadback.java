package net.kelvardi.offlinediscord;

import java.util.ArrayList;
import java.util.List;

/**
 * What the game left in the offline Discord, read back from the stand-in's
 * controls into the script's values: the activity a client holds as an
 * {@link OfflineDiscordScript.Presence}, the call record as
 * {@link OfflineDiscordScript.Call}s. Its own reason to change: how the
 * stand-in renders a field or an argument (standin_control.h), which the
 * script's methods need not know.
 *
 * <p>Stateless; any thread. Each field is its own call into the stand-in,
 * so a read is no snapshot of a moment: tests read back after the pumps
 * they wait for, as the script's methods say.
 */
final class WorldReadback {
    private WorldReadback() {}

    /** The activity {@code client} holds, or null when it holds none. */
    static OfflineDiscordScript.Presence presence(long client) {
        if (!OfflineDiscord.hasActivity(client)) return null;
        return new OfflineDiscordScript.Presence(field(client, "details"), field(client, "state"),
                number(client, "start"), field(client, "largeImage"), field(client, "largeText"),
                field(client, "smallImage"), field(client, "smallText"), field(client, "partyId"),
                (int) number(client, "partySize"), (int) number(client, "partyMax"),
                number(client, "partyPrivacy") == 1, field(client, "joinSecret"));
    }

    private static String field(long client, String name) {
        return OfflineDiscord.activityFieldText(client, name);
    }

    private static long number(long client, String name) {
        String text = field(client, name);
        return text == null ? 0 : Long.parseLong(text);
    }

    /** The kept calls of {@code function} (null: of every function), oldest first. */
    static List<OfflineDiscordScript.Call> calls(String function) {
        List<OfflineDiscordScript.Call> out = new ArrayList<>();
        long count = OfflineDiscord.callCount();
        for (long i = 0; i < count; i++) {
            String name = OfflineDiscord.callName(i);
            if (function != null && !function.equals(name)) continue;
            List<byte[]> args = new ArrayList<>();
            long argc = OfflineDiscord.callArgCount(i);
            for (long j = 0; j < argc; j++) args.add(OfflineDiscord.callArg(i, j));
            out.add(new OfflineDiscordScript.Call(name, List.copyOf(args)));
        }
        return out;
    }
}
