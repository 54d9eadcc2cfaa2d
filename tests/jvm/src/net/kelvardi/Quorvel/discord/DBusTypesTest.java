package net.kelvardi.Quorvel.discord;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;

import java.io.IOException;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import org.junit.jupiter.api.Test;

/** Which signatures and object paths are valid, where a complete type ends, and how types align. */
class DBusTypesTest {
    @Test
    void signaturesAreValidatedWithTheirBounds() {
        List<String> valid = List.of("", "y", "ybnqiuxtdhsogv", "a{sv}", "a{o(oayays)}", "aoao", "(y(y(y)))",
                "a".repeat(32) + "y", "(".repeat(32) + "y" + ")".repeat(32), "y".repeat(255));
        for (String sig : valid) {
            assertDoesNotThrowIO(() -> DBusTypes.checkSignature(sig), sig);
        }
        Map<String, String> invalid = new LinkedHashMap<>();
        invalid.put("z", "an unknown code");
        invalid.put("a", "an array of nothing");
        invalid.put("()", "an empty struct");
        invalid.put("(y", "a struct not closed");
        invalid.put("y)", "a close without an open");
        invalid.put("{sv}", "a dictionary entry outside an array");
        invalid.put("a{vs}", "a variant key");
        invalid.put("a{(y)s}", "a struct key");
        invalid.put("a{s}", "an entry of one");
        invalid.put("a{sss}", "an entry of three");
        invalid.put("a".repeat(33) + "y", "arrays 33 deep");
        invalid.put("(".repeat(33) + "y" + ")".repeat(33), "structs 33 deep");
        invalid.put("y".repeat(256), "256 bytes");
        for (Map.Entry<String, String> c : invalid.entrySet()) {
            assertThrows(IOException.class, () -> DBusTypes.checkSignature(c.getKey()), c.getValue());
        }
    }

    @Test
    void aVariantsSignatureIsExactlyOneType() throws IOException {
        for (String sig : List.of("y", "a{sv}", "(ss)", "v")) {
            DBusTypes.checkSingleType(sig);
        }
        for (String sig : List.of("", "ss", "a{sv}y", "z")) {
            assertThrows(IOException.class, () -> DBusTypes.checkSingleType(sig), sig);
        }
    }

    @Test
    void objectPaths() {
        for (String p : List.of("/", "/a", "/a/b_1", "/org/freedesktop/secrets/collection/login/1", "/A9_")) {
            assertEquals(true, DBusTypes.isObjectPath(p), p);
        }
        for (String p : List.of("", "a", "a/b", "//", "/a/", "/a//b", "/a-b", "/a.b", "/\u00e9", "/a b")) {
            assertEquals(false, DBusTypes.isObjectPath(p), p);
        }
    }

    @Test
    void whereACompleteTypeEndsAndHowItAligns() {
        // signature, index, the index just past the type there
        Object[][] ends = {
            {"y", 0, 1}, {"ays", 0, 2}, {"ays", 2, 3}, {"a{sv}u", 0, 5}, {"(s(ay)u)o", 0, 8}, {"aa{s(ii)}", 0, 9},
        };
        for (Object[] e : ends) {
            assertEquals(e[2], DBusTypes.typeEnd((String) e[0], (Integer) e[1]), e[0] + " at " + e[1]);
        }
        Map<Character, Integer> alignments = new LinkedHashMap<>();
        for (char c : "ygv".toCharArray()) {
            alignments.put(c, 1);
        }
        for (char c : "nq".toCharArray()) {
            alignments.put(c, 2);
        }
        for (char c : "biuhsoa".toCharArray()) {
            alignments.put(c, 4);
        }
        for (char c : "xtd({".toCharArray()) {
            alignments.put(c, 8);
        }
        for (Map.Entry<Character, Integer> a : alignments.entrySet()) {
            assertEquals(a.getValue(), DBusTypes.alignment(a.getKey()), String.valueOf(a.getKey()));
        }
    }

    private interface IoAction {
        void run() throws IOException;
    }

    private static void assertDoesNotThrowIO(IoAction a, String what) {
        try {
            a.run();
        } catch (IOException e) {
            throw new AssertionError(what + ": " + e.getMessage(), e);
        }
    }
}
