package net.kelvardi.offlinediscord;

import static java.nio.charset.StandardCharsets.UTF_8;
import static org.junit.jupiter.api.Assertions.assertEquals;

import java.util.List;
import org.junit.jupiter.api.Test;

/** The leak search alone, on bytes of its own: where a secret is found and where not. */
class SecretScanTest {
    /** Written bytes, the secrets, and whether one is in them. */
    record Scan(String rule, String written, List<String> secrets, boolean found) {}

    @Test
    void aSecretIsFoundWholeAnywhereAndNeverInPart() {
        List<Scan> scans = List.of(
                new Scan("at the start", "tok123 was saved", List.of("tok123"), true),
                new Scan("at the very end", "saved tok123", List.of("tok123"), true),
                new Scan("the written bytes are the secret", "tok123", List.of("tok123"), true),
                new Scan("after a false start that overlaps it", "tototok1", List.of("totok1"), true),
                new Scan("the second of several", "here: v3rifier", List.of("tok123", "v3rifier"), true),
                new Scan("cut short at the end", "saved tok12", List.of("tok123"), false),
                new Scan("longer than what was written", "tok", List.of("tok123"), false),
                new Scan("an empty secret is in nothing", "anything", List.of(""), false),
                new Scan("no secrets", "tok123", List.of(), false),
                new Scan("nothing written", "", List.of("tok123"), false),
                new Scan("bytes, not case-folded text", "TOK123", List.of("tok123"), false));
        for (Scan s : scans) {
            List<byte[]> secrets = s.secrets().stream().map(t -> t.getBytes(UTF_8)).toList();
            assertEquals(s.found(), SecretScan.containsAny(s.written().getBytes(UTF_8), secrets), s.rule());
        }
    }
}
