package net.kelvardi.Quorvel.discord;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;

import java.io.IOException;
import java.nio.file.Path;
import java.util.List;
import org.junit.jupiter.api.Test;

/** Which address entries name a socket this client can reach, and which path. */
class DBusAddressTest {
    @Test
    void unixPathEntriesAreTheOnlyOnesUsed() throws IOException {
        // entry, the socket path it names (null: an entry this client skips)
        String[][] cases = {
            {"unix:path=/run/user/1000/bus", "/run/user/1000/bus"},
            {"unix:path=/tmp/a%20b,guid=0123456789abcdef", "/tmp/a b"},
            {"unix:guid=01,path=/tmp/bus", "/tmp/bus"},
            {"unix:path=/tmp/caf%c3%a9", "/tmp/caf\u00e9"},
            {"unix:path=/tmp/%2f%2F", "/tmp///"},
            {"unix:abstract=/tmp/dbus-x", null},
            {"unix:path=/tmp/bus,abstract=/x", null},
            {"unix:runtime=yes", null},
            {"unix:dir=/tmp", null},
            {"unix:tmpdir=/tmp", null},
            {"unix:path=", null},
            {"unix:guid=01", null},
            {"tcp:host=127.0.0.1,port=1", null},
            {"launchd:env=DBUS_LAUNCHD_SESSION_BUS_SOCKET", null},
            {"garbage", null},
            {"unixpath=/tmp/bus", null},
        };
        for (String[] c : cases) {
            Path got = DBusAddress.unixPath(c[0]);
            assertEquals(c[1] == null ? null : Path.of(c[1]), got, c[0]);
        }
    }

    @Test
    void entriesThatAreNoAddressAreRefused() {
        for (String entry : List.of("unix:path=%zz", "unix:path=%4", "unix:path=/tmp/%41\u00e9", "unix:path")) {
            assertThrows(IOException.class, () -> DBusAddress.unixPath(entry), entry);
        }
    }

    @Test
    void entriesAreTriedInTheirOrder() {
        assertArrayEquals(new String[] {"unix:abstract=/x", "unix:path=/a", "tcp:host=h"},
                DBusAddress.entries("unix:abstract=/x;unix:path=/a;tcp:host=h"));
    }
}
