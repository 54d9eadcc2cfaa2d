// Friends list, activity invites and join secrets.
#include <memory>
#include <string>
#include <vector>

#include "bridge/session.h"
#include "module_fixture.h"
#include "social/social.h"
#include "user_id_cases.h"

namespace qvtest {
namespace {

// Only the type 1 default yields a friends list entry here; the tests pass 2, 3 or 4, or hasUser
// false, to make an entry that must be left out. Name and avatar go over with their lengths, so a
// zero byte inside them does not cut them short.
void addFriend(uint64_t id, std::string_view name, int32_t status = 0, std::string_view avatar = "", int32_t type = 1,
               bool hasUser = true) {
    Standin_AddRelationship(type, id, hasUser, name.data(), name.size(), avatar.data(), avatar.size(), status);
}

class FriendsTest : public ModuleTest {
protected:
    // A null array comes back as the single entry "<null>", so a test that expects an empty list
    // fails on null instead of taking it for empty.
    std::vector<std::optional<std::string>> friends() {
        jobjectArray a = QV(nativeGetFriends)(jni(), nullptr);
        if (a == nullptr) return {std::string("<null>")};
        return env_.arrayUtf8(a);
    }
};

// Ten relationships go in and seven entries come out, in the order they were added: types 3 and 2
// and the type 1 without a user are skipped. Each entry is id, name, status and avatar with a tab
// between them, and an empty field keeps its tab.
TEST_F(FriendsTest, EntriesHaveFourFieldsInTheSdksOrder) {
    connectedClient();
    addFriend(81234567890123456u, "Ann", 0, "");
    addFriend(0, "Zero", -1, "https://cdn.example/a.png");
    addFriend(18446744073709551615u, "Max", 2, "x");
    addFriend(5, "Pending", 0, "", 3);
    addFriend(6, "Blocked", 0, "", 2);
    addFriend(7, "NoUser", 0, "", 1, false);
    // Tab, line feed and carriage return each become one space, since a tab in a name would read
    // as a field boundary. The other control characters, \x0B, \x0C and \x7F, pass through
    // unchanged.
    addFriend(8, std::string("A\tB\nC\rD\x0B\x0C\x7F", 10), 1, "u\tv");
    addFriend(9, "", 1, "");
    addFriend(10, "\xF0\x9F\x98\x80 Emoji", 1, "");
    // One byte that is not UTF-8 replaces the whole entry, id included, with a fixed text; the
    // entry still takes its place in the array.
    addFriend(11,
              "bad \xFF"
              " byte",
              1, "");
    const auto got = friends();
    const std::vector<std::optional<std::string>> want = {
        "81234567890123456\tAnn\t0\t",
        "0\tZero\t-1\thttps://cdn.example/a.png",
        "18446744073709551615\tMax\t2\tx",
        std::string("8\tA B C D\x0B\x0C\x7F\t1\tu v"),
        "9\t\t1\t",
        "10\t\xF0\x9F\x98\x80 Emoji\t1\t",
        "[invalid Unicode]",
    };
    EXPECT_EQ(got, want);
    int32_t animated = 0, stat = 0;
    Standin_LastAvatarArgs(&animated, &stat);
    EXPECT_EQ(animated, 2);
    EXPECT_EQ(stat, 2);
}

// About `bytes` bytes of characters of one to four bytes each, so that an
// entry has fewer units than bytes.
std::string mixedText(size_t bytes) {
    // One, two, three and four UTF-8 bytes, but one, one, one and two UTF-16 units.
    static const char* const kCharacters[] = {"n", "\xC3\xA9", "\xE4\xB8\x96", "\xF0\x9F\x98\x80"};
    std::string text;
    // Five of each character in turn, so 20 characters are 50 bytes and 25 units. Characters are
    // never split, so the text can run up to three bytes over: mixedText(8) is five "n" and two of
    // the next, 9 bytes.
    for (size_t k = 0; text.size() < bytes; ++k)
        text += kCharacters[(k / 5) % 4];
    return text;
}

TEST_F(FriendsTest, LongEntriesComeOutWholeAsTheBufferGrows) {
    // Entries around and far over the room a list starts with (about 128
    // units each), so that the buffer they are rendered into grows while
    // earlier entries are in it.
    connectedClient();
    struct Case {
        const char* name;
        size_t count;
        size_t (*nameBytes)(size_t i);
        size_t avatarBytes;
    };
    // The second case, traced for one entry: an id of 18 units, a name of 61 bytes or 33 units, a
    // status of 1, an avatar of 20 + 80 = 100 and three tabs make 155 units, over the share of
    // about 128. No case has more than 2000 friends, because the list is capped there and the
    // comparison would fail.
    const Case cases[] = {
        {"one entry far over its share", 1, [](size_t) -> size_t { return 3000; }, 5000},
        {"every entry just over its share", 300, [](size_t) -> size_t { return 60; }, 80},
        {"a long one after short ones", 50, [](size_t i) -> size_t { return i == 49 ? 4000 : 4; }, 4},
        {"long ones among many", 2000, [](size_t i) -> size_t { return i % 200 == 7 ? 2000 : 8; }, 20},
    };
    for (const Case& c : cases) {
        Standin_ClearRelationships();
        std::vector<std::optional<std::string>> want;
        for (size_t i = 0; i < c.count; ++i) {
            const std::string name = mixedText(c.nameBytes(i));
            // The avatar's letter changes from entry to entry, so text that lands in a neighbour's
            // place when the buffer grows shows up as a difference.
            const std::string avatar = "https://cdn.example/" + std::string(c.avatarBytes, static_cast<char>('a' + i % 26));
            const uint64_t id = 900000000000000000u + i;
            const auto status = static_cast<int32_t>(i % 7);
            addFriend(id, name, status, avatar);
            want.push_back(std::to_string(id) + "\t" + name + "\t" + std::to_string(status) + "\t" + avatar);
        }
        EXPECT_EQ(friends(), want) << c.name;
    }
}

TEST_F(FriendsTest, EmptyArrayWithoutAConnectedClient) {
    // The capture starts before the first call, so the final check covers every state below: an
    // unavailable list is an ordinary empty result and prints nothing.
    StderrCapture err;
    EXPECT_TRUE(friends().empty()) << "no client";
    ASSERT_TRUE(init(1));
    addFriend(1, "Ann");
    EXPECT_TRUE(friends().empty()) << "not connected";
    // Status 2 still gives an empty list with a friend present; only status 3 opens it, and the
    // same friend then appears without being added again.
    Standin_SetStatus(Standin_LastClient(), 2, false);
    EXPECT_TRUE(friends().empty()) << "connected but not ready";
    Standin_SetStatus(Standin_LastClient(), 3, false);
    EXPECT_EQ(friends().size(), 1u);
    Standin_ClearRelationships();
    addFriend(2, "Pending", 0, "", 4);
    EXPECT_TRUE(friends().empty()) << "only non-friends";
    EXPECT_EQ(err.text(), "");
}

TEST_F(FriendsTest, CapsAtTwoThousandAndDropsEveryHandle) {
    connectedClient();
    // With 2000 friends the list is exactly full; with 2500 it must stop early. The second count
    // also has 250 strangers among the friends, 200 of them before friend 2000, so a cap that
    // counted strangers would end at a lower id than the one checked below.
    for (const size_t count : {size_t{2000}, size_t{2500}}) {
        Standin_ClearRelationships();
        for (size_t i = 0; i < count; ++i) {
            // Non-friends interleaved: they are walked but not counted.
            if (i % 10 == 0) addFriend(900000 + i, "stranger", 0, "", 4);
            addFriend(i + 1, "Friend " + std::to_string(i + 1), 0, "https://cdn.example/" + std::to_string(i));
        }
        // The peak is reset after the relationships are set up, so it measures the one
        // nativeGetFriends call below. A reference kept per element would push it up by about
        // 2000.
        env_.resetMaxLiveLocalRefs();
        const size_t before = env_.liveLocalRefs();
        const auto got = friends();
        ASSERT_EQ(got.size(), 2000u) << count;
        EXPECT_EQ(got.front(), "1\tFriend 1\t0\thttps://cdn.example/0");
        EXPECT_EQ(got.back(), "2000\tFriend 2000\t0\thttps://cdn.example/1999");
        EXPECT_LE(env_.maxLiveLocalRefs(), before + 3) << "each element's local reference goes at once";
        // Checked for both counts because the walk ends differently: at the end of the
        // relationships with 2000 friends, and at the cap with 2500, where the handles not turned
        // into entries must be dropped too.
        EXPECT_EQ(Standin_LiveHandles("relationship"), 0) << count;
        EXPECT_EQ(Standin_LiveHandles("user"), 0) << count;
        EXPECT_EQ(Standin_OutstandingSpans(), 0) << count;
    }
}

// The native method is called directly, since friends() would hide the null that is under test.
// Each failure is switched off and its exception cleared before the next, so that every step meets
// a single fault.
TEST_F(FriendsTest, VmFailuresGiveNull) {
    connectedClient();
    addFriend(1, "Ann");
    env_.failFindClass(true);
    EXPECT_EQ(QV(nativeGetFriends)(jni(), nullptr), nullptr);
    env_.failFindClass(false);
    env_.clearPendingException();
    env_.failNewObjectArray(true);
    EXPECT_EQ(QV(nativeGetFriends)(jni(), nullptr), nullptr);
    env_.failNewObjectArray(false);
    env_.clearPendingException();
    // Zero makes the very first string fail, after the array has been made. Unlike the two
    // failures above, this one returns the array, so a caller has to look at the pending exception
    // and not only at the result.
    env_.failNewStringAfter(0);
    jobjectArray partial = QV(nativeGetFriends)(jni(), nullptr);
    EXPECT_NE(partial, nullptr) << "the array exists; the VM's exception is pending";
    EXPECT_TRUE(env_.exceptionPending());
    env_.failNewStringAfter(std::nullopt);
    env_.clearPendingException();
    EXPECT_EQ(Standin_LiveHandles("relationship"), 0);
}

// renderFriendEntry into a buffer of exactly the room it asks for, as UTF-8.
std::string renderEntry(uint64_t id, std::string_view name, int32_t status, std::string_view avatar) {
    // The capacity is computed from byte lengths, while the buffer counts UTF-16 units. The extra
    // last unit is a sentinel: it must still be '#' afterwards, and the returned length n leaves
    // it and any unused room out of the text.
    std::u16string units(quorvel::friendEntryCapacity(name.size(), avatar.size()) + 1, u'#');
    const size_t n = quorvel::renderFriendEntry(id, name, status, avatar, units.data());
    EXPECT_EQ(units.back(), u'#') << "wrote past the room it asked for";
    return fakejni::toUtf8(std::u16string_view(units.data(), n));
}

TEST(FriendEntry, FieldsSeparatorsAndInvalidTexts) {
    struct Case {
        uint64_t id;
        std::string name;
        int32_t status;
        std::string avatar;
        std::string entry;
    };
    // Texts that hold a zero byte need an explicit length, or the literal would end there: the
    // entry for id 8 is 10 bytes with its zero. The invalid texts cover a stray byte, an overlong
    // form (\xC0\x80) and a cut-off three-byte sequence, in the name or in the avatar.
    const Case cases[] = {
        {0, "", 0, "", "0\t\t0\t"},
        {UINT64_MAX, "n\tm", INT32_MIN, "a\r", "18446744073709551615\tn m\t-2147483648\ta "},
        {7, "A\tB\nC\rD", 1, "\t\n\r", "7\tA B C D\t1\t   "},
        {8, std::string("\0\x0B\x7F", 3), -1, "x", std::string("8\t\0\x0B\x7F\t-1\tx", 10)},
        {9, "\xF0\x9F\x98\x80 \xC3\xA9", 2, "\xE4\xB8\x96", "9\t\xF0\x9F\x98\x80 \xC3\xA9\t2\t\xE4\xB8\x96"},
        {10, "bad \xFF", 1, "", "[invalid Unicode]"},
        {11, "", 1, "\xC0\x80", "[invalid Unicode]"},
        {12, "\xE2\x82", 1, "", "[invalid Unicode]"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(renderEntry(c.id, c.name, c.status, c.avatar), c.entry) << c.id;
}

TEST(FriendEntry, IdsAndStatusesOfEveryNumberOfDigits) {
    std::vector<uint64_t> ids = {0, UINT64_MAX};
    // Gives the smallest and largest number of each length: 1 and 9, 10 and 99, up to 10^18 and
    // nineteen nines. The bound keeps power * 10 from overflowing; the twenty-digit length comes
    // from UINT64_MAX in the initial list.
    for (uint64_t power = 1; power <= UINT64_MAX / 10; power *= 10) {
        ids.push_back(power);
        ids.push_back(power * 10 - 1);
    }
    std::vector<int32_t> statuses = {0, INT32_MIN, INT32_MAX};
    // Same pattern up to nine digits, with both signs. Ten digits come from the two limits, and
    // INT32_MIN is listed by hand because it cannot be negated.
    for (int32_t power = 1; power <= INT32_MAX / 10; power *= 10) {
        for (const int32_t v : {power, power * 10 - 1})
            statuses.insert(statuses.end(), {v, -v});
    }
    for (const uint64_t id : ids)
        ASSERT_EQ(renderEntry(id, "", 1, ""), std::to_string(id) + "\t\t1\t");
    for (const int32_t status : statuses)
        ASSERT_EQ(renderEntry(5, "", status, ""), "5\t\t" + std::to_string(status) + "\t");
}

TEST(FriendEntry, SeparatorsBlankedAnywhereInLongFields) {
    // The fields are converted in blocks of 16 and 8 bytes: a separator, with
    // or without a two-byte character before it, at every position.
    for (size_t length = 1; length <= 40; ++length) {
        for (size_t at = 0; at < length; ++at) {
            for (const char separator : {'\t', '\n', '\r'}) {
                std::string field(length, 'x');
                field[at] = separator;
                std::string blanked(length, 'x');
                blanked[at] = ' ';
                // The same text serves as name and avatar, so one call checks both fields. The
                // second check below puts a two-byte character in front, which moves the separator
                // by two bytes in the input but by one unit in the output.
                ASSERT_EQ(renderEntry(1, field, 0, field), "1\t" + blanked + "\t0\t" + blanked) << length << " " << at;
                const std::string accented = "\xC3\xA9" + field;
                ASSERT_EQ(renderEntry(2, accented, 0, ""), "2\t\xC3\xA9" + blanked + "\t0\t") << length << " " << at;
            }
        }
    }
}

TEST(FriendEntry, OtherCharactersMeetAsciiRunsAnywhere) {
    // ASCII runs are widened in pieces of 16, 8 and 4 bytes, the last piece
    // of a run overlapping the one before it: fields of every length around
    // those, with a four-byte character (a separator right after it) or an
    // invalid byte at every position.
    for (size_t length = 0; length <= 48; ++length) {
        std::string ascii;
        // Printable characters from '!' to 'z', none of them a separator. Steps of 7 modulo 90 do
        // not repeat within 48 characters, so a piece written twice, skipped or shifted by the
        // overlapping copies changes the text.
        for (size_t k = 0; k < length; ++k)
            ascii.push_back(static_cast<char>('!' + (k * 7) % 90));
        // The bound is inclusive: at == length puts the character or the invalid byte after the
        // last ASCII character, and length 0 leaves it alone in the field.
        for (size_t at = 0; at <= length; ++at) {
            const std::string before = ascii.substr(0, at);
            const std::string after = ascii.substr(at);
            const std::string field = before + "\xF0\x9F\x98\x80\t" + after;
            const std::string shown = before + "\xF0\x9F\x98\x80 " + after;
            ASSERT_EQ(renderEntry(3, field, 0, field), "3\t" + shown + "\t0\t" + shown) << length << " " << at;
            ASSERT_EQ(renderEntry(4, ascii, 0, field), "4\t" + ascii + "\t0\t" + shown) << length << " " << at;
            const std::string bad = before + "\xFF" + after;
            // An invalid byte in either field must discard what was already rendered: in the
            // second check the id, the name and the status come before it.
            ASSERT_EQ(renderEntry(5, bad, 0, ascii), "[invalid Unicode]") << length << " " << at;
            ASSERT_EQ(renderEntry(6, ascii, 0, bad), "[invalid Unicode]") << length << " " << at;
        }
    }
}

TEST(UserId, StrictDecimalRules) {
    for (const auto& c : quorvel::reference::kUserIdCases)
        EXPECT_EQ(quorvel::parseUserId(c.text), c.id) << c.name;
}

class InviteTest : public ModuleTest {
protected:
    bool invite(jstring id) { return QV(nativeSendActivityInvite)(jni(), nullptr, id) == JNI_TRUE; }
    std::string poll() { return text(QV(nativePollInviteResult)(jni(), nullptr)); }
    // Publishes a presence with a party and a join secret, which an invite needs to be accepted.
    // The pump lets it take effect, and would also run the verdict of an invite already sent, so
    // tests call this before inviting.
    void joinable() {
        QV(nativeUpdatePresence)
        (jni(), nullptr, js("Playing"), nullptr, 0, nullptr, nullptr, nullptr, nullptr, js("party-1"), 1, 4, JNI_TRUE,
         js("secret-1"));
        pump();
    }
};

TEST_F(InviteTest, NotConnectedReturnsFalseWithoutReadingTheId) {
    EXPECT_FALSE(invite(js("42"))) << "no client";
    ASSERT_TRUE(init(3));
    // Counted after nativeInit, so that only the invite's own reads can change the number.
    const size_t reads = env_.calls("GetStringLength");
    EXPECT_FALSE(invite(js("42")));
    EXPECT_EQ(env_.calls("GetStringLength"), reads) << "the id is not read";
    EXPECT_TRUE(callsNamed("Discord_Client_SendActivityInvite").empty());
    EXPECT_EQ(poll(), "<null>");
}

TEST_F(InviteTest, UserIdTextDecidesWhatIsSent) {
    connectedClient();
    struct Case {
        std::string_view name;
        jstring id;
        // Empty when the id must be refused: the call returns false and nothing reaches the SDK.
        std::optional<uint64_t> sent;
    };
    std::vector<Case> cases = {{"null", nullptr, std::nullopt}};
    for (const auto& c : quorvel::reference::kUserIdCases)
        cases.push_back({c.name, js(c.text), c.id});
    for (const Case& c : cases) {
        // Forgets the previous case's call, so that the record below holds this case's invite or
        // nothing.
        Standin_ClearCalls();
        EXPECT_EQ(invite(c.id), c.sent.has_value()) << c.name;
        const auto sent = callsNamed("Discord_Client_SendActivityInvite");
        if (!c.sent) {
            EXPECT_TRUE(sent.empty()) << c.name;
        } else {
            ASSERT_EQ(sent.size(), 1u) << c.name;
            EXPECT_EQ(sent[0].args.at(1), std::to_string(*c.sent)) << c.name;
            EXPECT_EQ(sent[0].args.at(2), "Join my Quorvel Civ galaxy!");
            EXPECT_EQ(sent[0].args.at(2).size(), 27u);
        }
    }
    // Runs the completions of the invites accepted above, which otherwise would still be queued
    // when the fixture shuts down.
    pump();
}

TEST_F(InviteTest, VerdictFollowsFriendshipAndJoinability) {
    connectedClient();
    addFriend(100, "Friend");
    addFriend(200, "Stranger", 0, "", 4);
    // A true result means only that the request was sent; whether it was accepted comes later
    // through poll(). Here the friend is valid, but no presence has been published yet.
    ASSERT_TRUE(invite(js("100")));
    EXPECT_EQ(poll(), "<null>") << "the verdict needs a pump";
    pump();
    EXPECT_EQ(poll(), lines::kInviteRejected)
        << "not joinable without party and secret";
    joinable();
    ASSERT_TRUE(invite(js("100")));
    pump();
    EXPECT_EQ(poll(), lines::kInviteSent);
    EXPECT_EQ(poll(), "<null>");
    ASSERT_TRUE(invite(js("200")));
    pump();
    EXPECT_EQ(poll(), lines::kInviteRejected);
}

TEST_F(InviteTest, SingleSlotKeepsTheLatestOutcome) {
    connectedClient();
    addFriend(100, "Friend");
    joinable();
    // Both verdicts arrive in the same pump, in order: accepted for 100, then rejected for 999,
    // who is no friend. The second overwrites the first, so one poll empties the slot.
    ASSERT_TRUE(invite(js("100")));
    ASSERT_TRUE(invite(js("999")));
    pump();
    EXPECT_EQ(poll(), lines::kInviteRejected);
    EXPECT_EQ(poll(), "<null>");
    ASSERT_TRUE(invite(js("999")));
    pump();
    // Sending a new invite must not clear the outcome still waiting: the old rejection is polled
    // first, and the new verdict fills the slot at the next pump.
    ASSERT_TRUE(invite(js("100")));
    EXPECT_EQ(poll(), lines::kInviteRejected);
    pump();
    EXPECT_EQ(poll(), lines::kInviteSent);
}

class JoinTest : public ModuleTest {
protected:
    // Returns the raw jstring, so that an empty queue (null) stays distinct from any secret's
    // text.
    jstring poll() { return QV(nativePollJoinSecret)(jni(), nullptr); }
    void deliver(uint64_t client, std::string_view secret) {
        Standin_DeliverJoinSecret(client, secret.data(), secret.size());
    }
};

TEST_F(JoinTest, QueueKeepsOrderAndDuplicatesAndDropsEmptySecrets) {
    const uint64_t client = connectedClient();
    EXPECT_EQ(poll(), nullptr);
    // The empty secret leaves no gap, while the repeated "first" is delivered twice: the queue
    // does not merge equal secrets.
    for (const char* s : {"first", "", "second", "first"})
        deliver(client, s);
    pump();
    for (const char* s : {"first", "second", "first"}) {
        jstring got = poll();
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(env_.utf8(got), s);
    }
    EXPECT_EQ(poll(), nullptr);
}

TEST_F(JoinTest, SecretsArriveWithEveryByte) {
    const uint64_t client = connectedClient();
    const std::string secrets[] = {
        std::string("abc\0def", 7), "join:\xF0\x9F\x98\x80:tail", "bad\xFF\xFEsecret", std::string("\0lost", 5), "\x80",
    };
    // A byte that is not part of valid UTF-8 becomes the unit 0xDC00 plus the byte, so \xFF gives
    // \xDCFF and \x80 gives \xDC80. These are lone surrogates, which valid UTF-8 cannot produce,
    // so no byte is lost or confused with real text.
    const std::u16string expected[] = {
        std::u16string(u"abc\0def", 7),
        u"join:\U0001F600:tail",
        u"bad\xDCFF\xDCFEsecret",
        std::u16string(u"\0lost", 5),
        u"\xDC80",
    };
    for (const std::string& secret : secrets)
        deliver(client, secret);
    pump();
    for (const std::u16string& want : expected) {
        jstring got = poll();
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(env_.string(got), want) << "well-formed UTF-8 exactly, other bytes escaped, nothing cut";
    }
    EXPECT_EQ(poll(), nullptr);
    EXPECT_EQ(env_.calls("NewStringUTF"), 0u) << "never the VM's modified UTF-8";
}

TEST_F(JoinTest, SecretsArrivingWhileOthersWaitKeepTheirOrder) {
    // d: a secret delivered and pumped; p: one poll, which must give the
    // oldest secret not yet taken, or null. The queue is taken from the
    // front while more arrive at its end, runs empty and fills again.
    const uint64_t client = connectedClient();
    const std::string longSecret(700, 'L');          // converted through the heap
    const std::string edge(256, 'E');                // the most converted in place
    const std::string beyond(257, 'B');              // the least through the heap
    // 308 bytes that become 305 units: a two-byte character, an escaped byte and a surrogate pair
    // in one text too long to be converted in place.
    const std::string mixed = "m\xC3\xA9\xFF" + std::string(300, 'x') + "\xF0\x9F\x98\x80";
    struct Step {
        char op;
        std::string secret; // delivered (d) or expected (p; empty: null)
    };
    // At its fullest the list has edge, beyond, mixed and "e" waiting together; "f" then arrives
    // after two polls and must come out behind the two still queued.
    const std::vector<Step> steps = {
        {'p', ""},          {'d', "a"},          {'d', "bb"},     {'p', "a"},     {'d', "ccc"},
        {'p', "bb"},        {'d', longSecret},   {'p', "ccc"},    {'p', longSecret}, {'p', ""},
        {'d', "d"},         {'p', "d"},          {'p', ""},       {'d', edge},    {'d', beyond},
        {'d', mixed},       {'d', "e"},          {'p', edge},     {'p', beyond},  {'d', "f"},
        {'p', mixed},       {'p', "e"},          {'p', "f"},      {'p', ""},
    };
    // The expected units are spelled out because \xFF comes back as a lone surrogate, so the
    // polled string is compared as UTF-16 and not as the original bytes.
    std::u16string mixedUnits = u"m\u00E9\xDCFF" + std::u16string(300, u'x') + u"\U0001F600";
    for (size_t i = 0; i < steps.size(); ++i) {
        const Step& step = steps[i];
        if (step.op == 'd') {
            deliver(client, step.secret);
            pump();
            continue;
        }
        jstring got = poll();
        // An empty text can stand for null here because empty secrets are never queued.
        if (step.secret.empty()) {
            EXPECT_EQ(got, nullptr) << "step " << i;
            continue;
        }
        ASSERT_NE(got, nullptr) << "step " << i;
        if (step.secret == mixed) {
            EXPECT_EQ(env_.string(got), mixedUnits) << "step " << i;
        } else {
            EXPECT_EQ(env_.utf8(got), step.secret) << "step " << i;
        }
    }
}

TEST_F(JoinTest, MoreSecretsThanSlotsKeepTheirOrder) {
    // More secrets wait than the queue has slots: the rest wait in its
    // buffer, and a secret arriving while any waits there goes there too,
    // even once slots are free again, so that none overtakes an older one.
    const uint64_t client = connectedClient();
    auto name = [](char series, size_t i) {
        // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict)
        // on an operator+ chain of short strings.
        std::string text(1, series);
        text += "-secret-";
        text += std::to_string(i);
        return text;
    };
    // Four more than the slots can hold, whatever their number is.
    const size_t many = quorvel::JoinQueue::kSlots + 4;
    for (size_t i = 0; i < many; ++i)
        deliver(client, name('a', i));
    pump();
    std::vector<std::string> expected;
    for (size_t i = 0; i < many; ++i)
        expected.push_back(name('a', i));
    std::vector<std::string> got;
    // After three polls kSlots + 1 secrets still wait, so at least one is in the buffer while
    // slots are free. The two "b" secrets that follow must not use those slots, or they would come
    // out ahead of it.
    for (int i = 0; i < 3; ++i)
        got.push_back(env_.utf8(poll()));
    for (size_t i = 0; i < 2; ++i) {
        deliver(client, name('b', i));
        expected.push_back(name('b', i));
    }
    pump();
    while (jstring s = poll())
        got.push_back(env_.utf8(s));
    // Empty again: the next one takes a slot and comes out alone.
    deliver(client, name('c', 0));
    pump();
    expected.push_back(name('c', 0));
    while (jstring s = poll())
        got.push_back(env_.utf8(s));
    EXPECT_EQ(got, expected);
}

// The queue itself, where a test can hold a slot as a poll does while the VM
// makes its string.
TEST(JoinQueueTest, ATakenSlotIsLeftAloneUntilGivenBackAndThenWiped) {
    using quorvel::JoinQueue;
    auto queue = std::make_unique<JoinQueue>();
    // The test calls the queue directly, without the native methods, so it takes the queue's mutex
    // itself and keeps it to the end.
    quorvel::MutexLock lock(queue->mutex);
    auto name = [](char series, size_t i) {
        std::string text(1, series); // appended, as above
        text += std::to_string(i);
        return text;
    };
    for (size_t i = 0; i < JoinQueue::kSlots; ++i)
        queue->push(name('s', i));
    // Holds the oldest secret, s0, without giving the slot back, as a poll in progress would.
    JoinQueue::Slot* held = queue->takeSlot();
    ASSERT_NE(held, nullptr);
    // Every slot but the held one waits; the next secret would land on the
    // held one, so it and all after it wait in the buffer.
    for (size_t i = 0; i < 3; ++i)
        queue->push(name('t', i));
    EXPECT_EQ(held->text(), u"s0") << "a taken slot was written to";
    const size_t room = held->room;
    held->giveBack();
    // The whole room is compared with zeros, not just the two units of "s0", so nothing of a
    // longer earlier secret may remain either.
    EXPECT_EQ(std::u16string_view(held->units, room), std::u16string(room, u'\0')) << "given back unwiped";
    std::vector<std::string> order;
    while (!queue->empty()) {
        // A null slot while the queue is not empty means the oldest secret is in the buffer.
        // Either way the text is copied before giveBack or popBuffered, which end its life in the
        // queue.
        if (JoinQueue::Slot* slot = queue->takeSlot()) {
            order.push_back(fakejni::toUtf8(slot->text()));
            slot->giveBack();
        } else {
            order.emplace_back(queue->frontBuffered());
            queue->popBuffered();
        }
    }
    std::vector<std::string> expected;
    // Starts at 1 because s0 was taken and given back before the loop.
    for (size_t i = 1; i < JoinQueue::kSlots; ++i)
        expected.push_back(name('s', i));
    for (size_t i = 0; i < 3; ++i)
        expected.push_back(name('t', i));
    EXPECT_EQ(order, expected);
    queue->push("u");
    EXPECT_NE(queue->takeSlot(), nullptr) << "an empty queue takes secrets into its slots again";
}

TEST(JoinQueueTest, ANewSessionWipesTheSecretsLeftInSlots) {
    using quorvel::JoinQueue;
    auto queue = std::make_unique<JoinQueue>();
    const std::string secret = "join-left-behind-0123456789";
    const std::u16string units(secret.begin(), secret.end());
    // Searches the raw memory of the queue object for the secret as UTF-16, the form a slot keeps.
    // It sees the slots because they lie inside the object; text on the heap would not be found.
    auto holds = [&] {
        const std::string_view bytes(reinterpret_cast<const char*>(queue.get()), sizeof(JoinQueue));
        return bytes.find(std::string_view(reinterpret_cast<const char*>(units.data()), units.size() * 2)) !=
               std::string_view::npos;
    };
    quorvel::MutexLock lock(queue->mutex);
    queue->begin(1);
    queue->push(secret);
    // The control: the search must find the secret while it is queued, or not finding it after
    // begin(2) would prove nothing.
    ASSERT_TRUE(holds()) << "the search cannot see a slot's text";
    queue->begin(2);
    EXPECT_TRUE(queue->empty());
    EXPECT_FALSE(holds()) << "a secret of the old session is still in the queue";
}

TEST_F(JoinTest, OneQueueAcrossClientsEmptiedByInit) {
    const uint64_t first = connectedClient();
    deliver(first, "from-first");
    pump();
    // A second nativeInit without a shutdown in between: the secret that was pumped but never
    // polled belongs to the replaced client and must not reach the new session.
    ASSERT_TRUE(init(2));
    EXPECT_EQ(poll(), nullptr);
    deliver(Standin_LastClient(), "from-second");
    pump();
    EXPECT_EQ(env_.utf8(poll()), "from-second");
}

} // namespace
} // namespace qvtest
