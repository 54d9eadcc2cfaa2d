package net.kelvardi.Quorvel.discord;

import java.util.Arrays;
import java.util.List;
import java.util.function.Consumer;

/**
 * Frames for the D-Bus tests, built byte by byte with a {@link DBusWriter}
 * and none of the checks {@link DBusMessage#methodCall} makes, so that a
 * test can write what no honest peer would.
 */
final class DBusFrames {
    private DBusFrames() {}

    /** A header field: its code, its variant's signature and value. */
    record Field(int code, String signature, Object value) {}

    static byte[] bytes(DBusWriter w) {
        return Arrays.copyOf(w.buffer().array(), w.length());
    }

    /**
     * A frame of {@code type} with these header fields, a SIGNATURE field of
     * {@code bodySignature} (written unchecked) unless it is empty, and the
     * body that {@code body} writes (unchecked too).
     */
    static byte[] frame(int type, List<Field> fields, String bodySignature, Consumer<DBusWriter> body) {
        DBusWriter b = new DBusWriter();
        body.accept(b);
        DBusWriter out = new DBusWriter();
        out.u8('l');
        out.u8(type);
        out.u8(0);
        out.u8(1);
        out.u32(b.length());
        out.u32(7);
        int at = out.beginArray(8);
        for (Field f : fields) {
            out.align(8);
            out.u8(f.code());
            out.signature(f.signature());
            out.value(f.signature(), 0, f.value(), 0, 0);
        }
        if (!bodySignature.isEmpty()) {
            out.align(8);
            out.u8(8);
            out.signature("g");
            out.signature(bodySignature);
        }
        out.endArray(at, 8);
        out.align(8);
        byte[] bodyBytes = bytes(b);
        out.bytes(bodyBytes, 0, bodyBytes.length);
        return bytes(out);
    }

    /** A method return to serial 1 with this body. */
    static byte[] reply(String bodySignature, Consumer<DBusWriter> body) {
        return frame(DBusMessage.METHOD_RETURN, List.of(new Field(5, "u", 1L)), bodySignature, body);
    }

    /** A frame answering {@code call} with this body. */
    static byte[] answer(DBusMessage call, String sig, Consumer<DBusWriter> body) {
        return frame(DBusMessage.METHOD_RETURN, List.of(new Field(5, "u", call.serial)), sig, body);
    }

    /** An error named {@code name} answering {@code call}. */
    static byte[] error(DBusMessage call, String name) {
        return frame(DBusMessage.ERROR, List.of(new Field(5, "u", call.serial), new Field(4, "s", name)), "",
                e -> { });
    }

    static byte[] patched(byte[] frame, int at, int... values) {
        byte[] b = frame.clone();
        for (int k = 0; k < values.length; k++) {
            b[at + k] = (byte) values[k];
        }
        return b;
    }

    static void u32At(byte[] b, int at, long v) {
        for (int k = 0; k < 4; k++) {
            b[at + k] = (byte) (v >>> (8 * k));
        }
    }
}
