package net.kelvardi.quorvel.jvmtests.support;

import java.lang.reflect.Field;
import java.lang.reflect.Method;
import java.lang.reflect.Modifier;
import java.util.Arrays;
import net.kelvardi.Quorvel.discord.DiscordSession;
import net.kelvardi.Quorvel.discord.DiscordStatus;
import net.kelvardi.Quorvel.discord.Presence;
import net.kelvardi.offlinediscord.OfflineDiscordScript;

/**
 * The numbers README.md and docs/ repeat, as the built jars have them (those
 * of the C++ side come from tests/docs/module_facts.cpp): one
 * {@code name=value} line each, for tests/docs/check_doc_facts.sh, which
 * compares every place a doc states one with this. The native classes are
 * only looked at, never initialized, so nothing here loads a library.
 */
public final class DocFacts {
    private DocFacts() {}

    public static void main(String[] args) throws ReflectiveOperationException {
        ClassLoader loader = DocFacts.class.getClassLoader();
        System.out.println("natives=" + natives(Class.forName("net.kelvardi.Quorvel.discord.SocialSdkBackend", false, loader)));
        System.out.println("store_natives=" + natives(Class.forName("net.kelvardi.Quorvel.discord.StoreNatives", false, loader)));
        System.out.println("status_lines=" + DiscordStatus.values().length);
        System.out.println("restore_grace_seconds=" + DiscordSession.RESTORE_GRACE.toSeconds());
        System.out.println("presence_display_text=" + Presence.MAX_DISPLAY_TEXT);
        System.out.println("presence_party_id=" + Presence.MAX_PARTY_ID);
        System.out.println("presence_join_secret=" + Presence.MAX_JOIN_SECRET);
        System.out.println("presence_image_key=" + Presence.MAX_IMAGE_KEY);
        System.out.println("call_limit=" + OfflineDiscordScript.DEFAULT_CALL_LIMIT);
        System.out.println("rate_limited=" + OfflineDiscordScript.RATE_LIMITED);
        // Package-private in the facade, read as the session reads them.
        Object rate = field("net.kelvardi.Quorvel.discord.PresencePacing$Rate", "DISCORD").get(null);
        System.out.println("presence_rate_updates=" + accessor(rate, "updates"));
        System.out.println("presence_rate_seconds=" + seconds((Long) accessor(rate, "windowNanos")));
        System.out.println("save_retry_first_seconds="
                + seconds(field("net.kelvardi.Quorvel.discord.TokenCustody", "SAVE_RETRY_FIRST_NANOS").getLong(null)));
        System.out.println("save_retry_last_seconds="
                + seconds(field("net.kelvardi.Quorvel.discord.TokenCustody", "SAVE_RETRY_LAST_NANOS").getLong(null)));
    }

    private static Field field(String type, String name) throws ReflectiveOperationException {
        Field field = Class.forName(type, true, DocFacts.class.getClassLoader()).getDeclaredField(name);
        field.setAccessible(true);
        return field;
    }

    private static Object accessor(Object record, String name) throws ReflectiveOperationException {
        Method method = record.getClass().getDeclaredMethod(name);
        method.setAccessible(true);
        return method.invoke(record);
    }

    /** Whole seconds as "20", others as the docs write them ("0.1"). */
    private static String seconds(long nanos) {
        return java.math.BigDecimal.valueOf(nanos, 9).stripTrailingZeros().toPlainString();
    }

    private static long natives(Class<?> type) {
        return Arrays.stream(type.getDeclaredMethods()).map(Method::getModifiers).filter(Modifier::isNative).count();
    }
}
