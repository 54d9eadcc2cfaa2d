import java.nio.charset.StandardCharsets;
import java.util.Arrays;
import java.util.List;
import net.kelvardi.offlinediscord.OfflineDiscord;

/** Loads the control class in a VM and round-trips a few values through it. */
public final class StandinSmoke {
    private static void check(boolean ok, String what) {
        if (!ok) {
            System.err.println("FAILED: " + what);
            System.exit(1);
        }
    }

    public static void main(String[] args) {
        OfflineDiscord.reset();
        check(OfflineDiscord.leakReport().isEmpty(), "clean after reset");
        String refresh = OfflineDiscord.issueSession();
        check(refresh.length() >= 40, "refresh token length");
        List<byte[]> tokens = OfflineDiscord.issuedTokens();
        check(tokens.size() == 2, "access and refresh issued");
        check(Arrays.equals(tokens.get(1), refresh.getBytes(StandardCharsets.US_ASCII)), "refresh token listed");
        check(OfflineDiscord.clientLaunchCommand(1) == null, "no client, no launch command");
        check(OfflineDiscord.liveHandles("nonsense") == -1, "unknown kind");
        check(OfflineDiscord.liveHandles("result") == 0, "no results");
        check(OfflineDiscord.activityField(1, "details") == null, "no activity");
        System.out.println("1 passed, 0 failed");
    }
}
