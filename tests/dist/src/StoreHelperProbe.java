import java.lang.reflect.Method;

/**
 * Run by check_dist.sh against the published jar alone: the token store's
 * helper library (quorvel_store) loads from the jar's natives through the
 * module's loader. On Linux it cannot seal, so WindowsFileStore's reason is
 * the sealing's, not the loader's; exit 1 with the reason otherwise.
 */
public final class StoreHelperProbe {
    public static void main(String[] args) throws Exception {
        Class<?> natives = Class.forName("net.kelvardi.Quorvel.discord.StoreNatives");
        Method why = natives.getDeclaredMethod("unavailableReason");
        why.setAccessible(true);
        Object loaderReason = why.invoke(null);
        if (loaderReason != null) {
            System.out.println("FAIL: quorvel_store did not load from the jar: " + loaderReason);
            System.exit(1);
        }
        Method canSeal = natives.getDeclaredMethod("canSeal");
        canSeal.setAccessible(true);
        System.out.println("OK: quorvel_store loaded from the jar (seals: " + canSeal.invoke(null) + ")");
    }
}
