package net.kelvardi.quorvel.jvmbench;

import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;
import java.util.Random;
import net.kelvardi.offlinediscord.OfflineDiscord;

/**
 * The benchmark's relationships, the same in every forked VM (fixed seed),
 * and the stand-in's relationship lists made from them.
 */
final class FriendData {
    static final int FRIENDS = 2000;
    static final int RELATIONSHIPS = 20_000;

    private FriendData() {}

    /** One relationship as the stand-in holds it. */
    record Relationship(int type, long id, String name, String avatar, int status) {
        String entry() {
            return id + "\t" + name + "\t" + status + "\t" + avatar;
        }
    }

    private static final String[] ASCII_FIRST = {"Night", "Pixel", "Raven", "Shadow", "Lucky", "Frost", "Turbo",
        "Echo", "Nova", "Blaze", "Ghost", "Cosmic", "Iron", "Silent", "Mango", "Zero"};
    private static final String[] ASCII_LAST = {"owl", "fox", "wolf", "_gamer", "Knight", "runner", "byte", "storm",
        "", "x"};
    private static final String[] ACCENTED = {"José", "Zoë", "Björn", "Łukasz", "François", "Søren", "Renée",
        "Dvořák", "Añez", "Mîrela", "Günther", "Ólafur"};
    private static final String[] CJK = {"山田太郎", "李小龙", "さくら", "김민준", "王芳", "たなか", "陈静", "鈴木一郎"};
    private static final String[] EMOJI = {"🎮", "🌸", "🔥", "🐉", "⭐", "🍀", "👾", "🚀"};
    private static final String HEX = "0123456789abcdef";

    /**
     * About 70% pure-ASCII names, the rest with accents, CJK or emoji
     * (four-byte UTF-8); avatars of the usual shapes.
     */
    private static Relationship person(Random rng, int type, int serial) {
        long id = 150_000_000_000_000_000L + serial * 1_234_567_891L + rng.nextInt(1_000_000);
        int kind = rng.nextInt(100);
        String name;
        if (kind < 70) {
            name = ASCII_FIRST[rng.nextInt(ASCII_FIRST.length)] + ASCII_LAST[rng.nextInt(ASCII_LAST.length)]
                    + (rng.nextBoolean() ? Integer.toString(rng.nextInt(10_000)) : "");
        } else if (kind < 82) {
            name = ACCENTED[rng.nextInt(ACCENTED.length)] + " " + ASCII_FIRST[rng.nextInt(ASCII_FIRST.length)];
        } else if (kind < 92) {
            name = CJK[rng.nextInt(CJK.length)] + (rng.nextBoolean() ? CJK[rng.nextInt(CJK.length)] : "");
        } else {
            String e = EMOJI[rng.nextInt(EMOJI.length)];
            name = rng.nextBoolean() ? e + " " + ASCII_FIRST[rng.nextInt(ASCII_FIRST.length)]
                    : ASCII_FIRST[rng.nextInt(ASCII_FIRST.length)] + e + e;
        }
        String avatar;
        if (rng.nextInt(100) < 80) {
            StringBuilder hash = new StringBuilder();
            for (int i = 0; i < 32; i++) hash.append(HEX.charAt(rng.nextInt(16)));
            boolean animated = rng.nextInt(10) == 0;
            avatar = "https://cdn.example.com/avatars/" + id + "/" + (animated ? "a_" : "") + hash
                    + (animated ? ".gif" : ".png");
        } else {
            avatar = "https://cdn.example.com/embed/avatars/" + rng.nextInt(6) + ".png";
        }
        return new Relationship(type, id, name, avatar, rng.nextInt(7));
    }

    static final List<Relationship> FRIEND_LIST = new ArrayList<>();
    /** Non-friends, for the mixed list. */
    static final List<Relationship> OTHERS = new ArrayList<>();
    /** Friends past the cap. */
    static final List<Relationship> MORE_FRIENDS = new ArrayList<>();
    /** The friends list every world must give: the first 2,000 friends' entries. */
    static final String[] EXPECTED = new String[FRIENDS];
    static final byte[][] EXPECTED_UTF8 = new byte[FRIENDS][];

    static {
        Random rng = new Random(20_240_611L);
        for (int i = 0; i < FRIENDS; i++) FRIEND_LIST.add(person(rng, 1, i));
        for (int i = 0; i < RELATIONSHIPS - FRIENDS; i++) OTHERS.add(person(rng, 2 + i % 4, FRIENDS + i));
        for (int i = 0; i < RELATIONSHIPS - FRIENDS; i++) MORE_FRIENDS.add(person(rng, 1, RELATIONSHIPS + i));
        for (int i = 0; i < FRIENDS; i++) {
            EXPECTED[i] = FRIEND_LIST.get(i).entry();
            EXPECTED_UTF8[i] = EXPECTED[i].getBytes(StandardCharsets.UTF_8);
        }
    }

    /** The stand-in's relationship lists; a forked VM holds one at a time. */
    enum World {
        /** 2,000 friends. */
        FRIENDS_2K,
        /** 20,000 relationships, a friend every tenth place: the walk reaches the cap only at the end. */
        MIXED_20K,
        /** 20,000 friends, of which the list keeps the first 2,000. */
        FRIENDS_20K;

        void install() {
            OfflineDiscord.clearRelationships();
            switch (this) {
                case FRIENDS_2K -> FRIEND_LIST.forEach(FriendData::add);
                case MIXED_20K -> {
                    for (int i = 0; i < RELATIONSHIPS; i++) {
                        add(i % 10 == 9 ? FRIEND_LIST.get(i / 10) : OTHERS.get(i - i / 10));
                    }
                }
                case FRIENDS_20K -> {
                    FRIEND_LIST.forEach(FriendData::add);
                    MORE_FRIENDS.forEach(FriendData::add);
                }
            }
        }
    }

    private static void add(Relationship r) {
        OfflineDiscord.addRelationship(r.type(), r.id(), true, r.name(), r.avatar(), r.status());
    }
}
