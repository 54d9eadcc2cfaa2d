package net.kelvardi.quorvelhost;

/** What the offline Discord and the player do in a run of the host. */
enum Scenario {
    FIRST_RUN("first-run"),
    CANCELLED("cancelled"),
    EXPIRED("expired"),
    FLAKY("flaky"),
    NO_FRIENDS("no-friends"),
    MANY_FRIENDS("many-friends");

    final String optionName;

    Scenario(String optionName) {
        this.optionName = optionName;
    }

    static Scenario named(String name) {
        for (Scenario s : values()) {
            if (s.optionName.equals(name)) return s;
        }
        throw new IllegalArgumentException("unknown scenario \"" + name + "\"");
    }
}
