// Rich Presence: omission rules, fixed values, the completion's diagnostic.
#include <climits>
#include <optional>

#include "module_fixture.h"

namespace qvtest {
namespace {

struct Presence {
    const char* details = nullptr;
    const char* state = nullptr;
    int64_t start = 0;
    const char* largeImage = nullptr;
    const char* largeText = nullptr;
    const char* smallImage = nullptr;
    const char* smallText = nullptr;
    const char* partyId = nullptr;
    int32_t partySize = 0;
    int32_t partyMax = 0;
    bool partyPublic = false;
    const char* joinSecret = nullptr;
};

class PresenceTest : public ModuleTest {
protected:
    // A null pointer stays a null jstring while "" becomes an empty Java string, so the cases can
    // exercise both forms of a missing text.
    jstring opt(const char* s) { return s == nullptr ? nullptr : js(s); }
    void update(const Presence& p) {
        QV(nativeUpdatePresence)
        (jni(), nullptr, opt(p.details), opt(p.state), p.start, opt(p.largeImage), opt(p.largeText), opt(p.smallImage),
         opt(p.smallText), opt(p.partyId), p.partySize, p.partyMax, p.partyPublic ? JNI_TRUE : JNI_FALSE,
         opt(p.joinSecret));
    }
    // An empty optional means the activity lacks the field, which the cases keep apart from a
    // field that is present.
    std::optional<std::string> field(const char* name) { return standin::activityField(client_, name); }
    uint64_t client_ = 0;
};

TEST_F(PresenceTest, WithoutAClientNothingHappens) {
    StderrCapture err;
    update(Presence{"Exploring", "Sector 7"});
    QV(nativeClearPresence)(jni(), nullptr);
    // A zero count shows that both calls return before they reach the SDK, and the empty stderr
    // that a missing client is not reported as a failure.
    EXPECT_EQ(Standin_CallCount(), 0u);
    EXPECT_EQ(err.text(), "");
}

TEST_F(PresenceTest, OmissionRulesCountBytes) {
    client_ = connectedClient();
    // expect lists single field values and parts lists whether a whole group exists. What a case
    // does not list is not checked, so an empty list asserts nothing.
    struct Case {
        const char* name;
        Presence p;
        std::vector<std::pair<const char*, std::optional<std::string>>> expect;
        std::vector<std::pair<const char*, bool>> parts;
    };
    // Details, state, party id and join secret need two bytes, counted in UTF-8: "x" is dropped,
    // while the single character C3 A9 passes. An image key only has to be non-empty, so "g" is
    // enough. A party also needs a size above 0 and a max no smaller than the size: 1 of 1 passes,
    // 0 of 4 and 3 of 2 do not.
    const Case cases[] = {
        {"everything empty still submits type and platforms",
         Presence{},
         {{"type", "0"}, {"platforms", "1"}, {"details", std::nullopt}, {"state", std::nullopt}},
         {{"timestamps", false}, {"assets", false}, {"party", false}, {"secrets", false}}},
        {"one ASCII byte is left out, two bytes of é are sent",
         Presence{"x", "\xC3\xA9"},
         {{"details", std::nullopt}, {"state", "\xC3\xA9"}},
         {}},
        {"start 0 and negative give no timestamps",
         Presence{"ab", "cd", -5},
         {{"details", "ab"}, {"state", "cd"}},
         {{"timestamps", false}}},
        {"positive start passes unchanged",
         Presence{nullptr, nullptr, 1700000000123},
         {{"start", "1700000000123"}},
         {{"timestamps", true}}},
        {"texts without image keys give no assets",
         Presence{nullptr, nullptr, 0, "", "Large text", "", "Small text"},
         {{"largeText", std::nullopt}},
         {{"assets", false}}},
        {"small image alone carries the large text",
         Presence{nullptr, nullptr, 0, "", "Large text", "ship", "s"},
         {{"largeImage", std::nullopt},
          {"largeText", "Large text"},
          {"smallImage", "ship"},
          {"smallText", std::nullopt}},
         {{"assets", true}}},
        {"one-byte image key is enough",
         Presence{nullptr, nullptr, 0, "g", "Go", nullptr, nullptr},
         {{"largeImage", "g"}, {"largeText", "Go"}},
         {{"assets", true}}},
        {"party 1 of 1 is sent, public",
         Presence{nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr, "p1", 1, 1, true},
         {{"partyId", "p1"}, {"partySize", "1"}, {"partyMax", "1"}, {"partyPrivacy", "1"}},
         {{"party", true}}},
        {"private party",
         Presence{nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr, "p1", 2, 8, false},
         {{"partyPrivacy", "0"}, {"partyMax", "8"}},
         {{"party", true}}},
        {"size 0 sends no party",
         Presence{nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr, "p1", 0, 4, true},
         {},
         {{"party", false}}},
        {"max below size sends no party",
         Presence{nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr, "p1", 3, 2, true},
         {},
         {{"party", false}}},
        {"one-byte party id sends no party",
         Presence{nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr, "p", 1, 4, true},
         {},
         {{"party", false}}},
        {"extreme sizes are plain signed comparisons",
         Presence{nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr, "p1", INT_MAX, INT_MAX, true},
         {{"partySize", std::to_string(INT_MAX)}},
         {{"party", true}}},
        {"join secret without a party",
         Presence{nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, false, "js"},
         {{"joinSecret", "js"}},
         {{"party", false}, {"secrets", true}}},
        {"one-byte join secret is left out",
         Presence{nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, false, "j"},
         {},
         {{"secrets", false}}},
    };
    // The cases share one client, so their order tests replacement too: the size 0 case would fail
    // if the party of the private case before it survived the new update.
    for (const Case& c : cases) {
        Standin_ScriptPresenceResult(0);
        update(c.p);
        pump();
        for (const auto& [name, value] : c.expect)
            EXPECT_EQ(field(name), value) << c.name << " / " << name;
        for (const auto& [part, has] : c.parts)
            EXPECT_EQ(Standin_ActivityHas(client_, part), has) << c.name << " / " << part;
    }
}

TEST_F(PresenceTest, ExtremeIntegersNeverSendAParty) {
    client_ = connectedClient();
    // Each pair breaks one of the two party rules. INT_MIN/INT_MIN has a max no smaller than its
    // size but no positive size. INT_MAX/INT_MIN has a positive size, and a check by subtraction
    // could go wrong there, since max minus size overflows and would wrap to 1.
    for (const auto& [size, max] : std::vector<std::pair<int32_t, int32_t>>{
             {INT_MIN, INT_MIN}, {INT_MIN, INT_MAX}, {INT_MAX, INT_MIN}, {0, INT_MAX}}) {
        update(Presence{nullptr, nullptr, LLONG_MIN, nullptr, nullptr, nullptr, nullptr, "party", size, max, true});
        pump();
        EXPECT_FALSE(Standin_ActivityHas(client_, "party")) << size << "/" << max;
        EXPECT_FALSE(Standin_ActivityHas(client_, "timestamps"));
    }
    // The largest start must arrive digit for digit, so any scaling or narrowing on the way would
    // show here.
    update(Presence{nullptr, nullptr, LLONG_MAX});
    pump();
    EXPECT_EQ(field("start"), std::to_string(LLONG_MAX));
}

TEST_F(PresenceTest, TextsReachTheSdkAsUtf8AndUntrimmed) {
    client_ = connectedClient();
    // 1 << 20 is 1048576 bytes, enough to expose a fixed buffer or a length cut on the way to the
    // SDK.
    const std::string longText(1 << 20, 'd');
    // The join secret is built with an explicit length of 3, since the literal alone would end at
    // its zero. The rocket is a surrogate pair in Java and must become the four bytes F0 9F 9A 80,
    // not two three-byte sequences.
    QV(nativeUpdatePresence)
    (jni(), nullptr, js(longText), js16(u" \U0001F680 "), 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0,
     JNI_FALSE, js16(std::u16string(u"a\0b", 3)));
    pump();
    EXPECT_EQ(field("details"), longText);
    EXPECT_EQ(field("state"), std::string(" \xF0\x9F\x9A\x80 "));
    EXPECT_EQ(field("joinSecret"), std::string("a\0b", 3));
}

// Every text argument reaches the SDK as well-formed UTF-8 (U+0000 the zero
// byte, a lone surrogate U+FFFD); only the join secret, a machine text the
// module may have handed out, turns an escape U+DC80..U+DCFF back into its byte.
TEST_F(PresenceTest, EachTextIsWellFormedUtf8AndTheJoinSecretKeepsItsBytes) {
    client_ = connectedClient();
    std::u16string java(u"a\0b", 3);
    // Neither surrogate has a partner: 0xDCFF is a low one after 'b', and 0xD83D is a high one
    // followed by 'c'. The rocket appended next is a proper pair and must survive beside them.
    java += {char16_t(0xDCFF), char16_t(0xD83D), u'c'};
    java += u"\U0001F680";
    // The literal is split before "c" because c is a hex digit and would otherwise be read as part
    // of the escape \xBD.
    const std::string display = std::string("a\0b", 3) + "\xEF\xBF\xBD\xEF\xBF\xBD" + "c\xF0\x9F\x9A\x80";
    // Only the first surrogate differs from the display form: 0xDCFF lies in the escape range and
    // gives back the byte FF, while 0xD83D lies outside it and is still replaced.
    const std::string machine = std::string("a\0b", 3) + "\xFF\xEF\xBF\xBD" + "c\xF0\x9F\x9A\x80";
    jstring t = js16(java);
    // Size 1 of 4 makes the party valid; without that the party id would be left out and could not
    // be compared.
    QV(nativeUpdatePresence)(jni(), nullptr, t, t, 0, t, t, t, t, t, 1, 4, JNI_TRUE, t);
    pump();
    for (const char* name : {"details", "state", "largeImage", "largeText", "smallImage", "smallText", "partyId"})
        EXPECT_EQ(field(name), display) << name;
    EXPECT_EQ(field("joinSecret"), machine);
}

TEST_F(PresenceTest, RejectedUpdateWritesOneLine) {
    client_ = connectedClient();
    for (const int32_t type : {7, -3}) {
        Standin_ScriptPresenceResult(type);
        // A fresh capture for each type keeps the line of the previous round out of the
        // comparison.
        StderrCapture err;
        update(Presence{"Exploring"});
        EXPECT_EQ(err.text(), "") << "the verdict arrives later";
        pump();
        // Comparing the whole captured text proves that there is exactly one line, and -3 that the
        // status is printed signed.
        EXPECT_EQ(err.text(), "[DiscordSDK] UpdateRichPresence failed (status=" + std::to_string(type) + ")\n");
    }
    Standin_ScriptPresenceResult(0);
    StderrCapture err;
    update(Presence{"Exploring"});
    pump();
    EXPECT_EQ(err.text(), "");
}

TEST_F(PresenceTest, ClearRemovesTheActivity) {
    client_ = connectedClient();
    update(Presence{"Exploring"});
    pump();
    // Without this check the expectation after the clear would also hold if no activity had ever
    // been set.
    ASSERT_TRUE(Standin_HasActivity(client_));
    QV(nativeClearPresence)(jni(), nullptr);
    // No pump comes between the clear and this check: the activity must be gone when the call
    // returns.
    EXPECT_FALSE(Standin_HasActivity(client_));
    pump();
}

} // namespace
} // namespace qvtest
