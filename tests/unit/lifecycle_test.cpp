// Client start-up and shutdown, the status line and the log relay.
#include <cstdint>
#include <limits>

#include "module_fixture.h"

namespace qvtest {
namespace {

// Keeps only the names, in call order and with repeats, so one comparison checks a whole call
// sequence; no calls give an empty vector.
std::vector<std::string> names(const std::vector<standin::Call>& calls) {
    std::vector<std::string> out;
    for (const auto& c : calls)
        out.push_back(c.name);
    return out;
}

using LifecycleTest = ModuleTest;

TEST_F(LifecycleTest, BeforeAnyInit) {
    EXPECT_EQ(status(), lines::kNotSignedIn);
    EXPECT_EQ(QV(nativePollJoinSecret)(jni(), nullptr), nullptr);
    EXPECT_EQ(QV(nativePollInviteResult)(jni(), nullptr), nullptr);
    EXPECT_EQ(QV(nativeTakeRefreshToken)(jni(), nullptr), nullptr);
    // Called twice because shutdown must also be harmless when there is nothing left to shut down.
    QV(nativeShutdown)(jni(), nullptr);
    QV(nativeShutdown)(jni(), nullptr);
    EXPECT_EQ(Standin_CallCount(), 0u) << "shutdown without a client calls nothing";
    EXPECT_EQ(status(), lines::kNotSignedIn);

    // Compared as a difference, so the check does not depend on where the counter starts.
    const uint64_t pumps = Standin_PumpCount();
    pump();
    EXPECT_EQ(Standin_PumpCount(), pumps + 1) << "the pump runs even without a client";
}

TEST_F(LifecycleTest, RefusedApplicationIdsChangeNothing) {
    ASSERT_TRUE(init(42, "game --start"));
    // Status 4 moves the line to a text that a fresh init does not produce, so a refused init that
    // reset anything would show.
    Standin_DeliverStatus(Standin_LastClient(), 4, 0, 0);
    pump();
    ASSERT_EQ(status(), lines::kReconnecting);
    const uint64_t client = Standin_LastClient();
    const size_t callsBefore = Standin_CallCount();
    // Zero, the value just below it and the smallest 64-bit value cover both ends of the refused
    // range.
    for (const int64_t id : {int64_t{0}, int64_t{-1}, std::numeric_limits<int64_t>::min()}) {
        // The 20-byte token is long enough to be kept, so an init that got past the id check would
        // start a restore and change the line and the call count.
        EXPECT_FALSE(init(id, "other", "0123456789abcdef0123")) << id;
        EXPECT_EQ(status(), lines::kReconnecting) << id;
        EXPECT_EQ(Standin_LastClient(), client) << id;
        EXPECT_TRUE(Standin_ClientAlive(client)) << id;
        EXPECT_EQ(Standin_CallCount(), callsBefore) << id;
    }
}

TEST_F(LifecycleTest, SavedTokenIsKeptOnlyFrom16To4096Bytes) {
    struct Case {
        size_t length;
        bool kept;
    };
    // One length on each side of both limits: 15 and 4097 are dropped, 16 and 4096 kept. A dropped
    // token does not fail init; the client just starts without a session.
    for (const Case c : {Case{15, false}, Case{16, true}, Case{4096, true}, Case{4097, false}}) {
        Standin_ClearCalls();
        const std::string token(c.length, 't');
        ASSERT_TRUE(init(77, nullptr, token.c_str())) << c.length;
        EXPECT_EQ(status(), c.kept ? lines::kRestoring : lines::kAuthorizationRequired)
            << c.length;
        const auto refreshes = callsNamed("Discord_Client_RefreshToken");
        ASSERT_EQ(refreshes.size(), c.kept ? 1u : 0u) << c.length;
        if (c.kept) {
            // Argument 0 is the client, so the application id and the token come at 1 and 2.
            EXPECT_EQ(refreshes[0].args.at(1), "77");
            EXPECT_EQ(refreshes[0].args.at(2), token);
        }
        // A restore under way refuses an interactive sign-in.
        EXPECT_EQ(QV(nativeAuthorize)(jni(), nullptr) == JNI_TRUE, !c.kept) << c.length;
        // Ends this round's client and whatever sign-in it began, so the next length starts from
        // the same state.
        QV(nativeShutdown)(jni(), nullptr);
    }
}

TEST_F(LifecycleTest, InitConfiguresTheClientInOrder) {
    // Switched on before init, since the comparison below is exact: a missing, extra or reordered
    // call fails it.
    Standin_RecordEverything(true);
    const std::string token = standin::issueSession();
    ASSERT_TRUE(init(9001, "quorvel --join", token.c_str()));
    EXPECT_EQ(names(standin::calls()),
              (std::vector<std::string>{
                  "Discord_Client_Init", "Discord_Client_AddLogCallback", "Discord_Client_SetActivityJoinCallback",
                  "Discord_Client_SetStatusChangedCallback", "Discord_Client_RegisterLaunchCommand",
                  "Discord_Client_SetApplicationId", "Discord_Client_RefreshToken"}));
    const uint64_t client = Standin_LastClient();
    // The same threshold the log relay test sees from outside: severities 1 and 2 stay silent, 3
    // is written.
    EXPECT_EQ(Standin_ClientLogMinSeverity(client), 3);
    EXPECT_EQ(Standin_ClientApplicationId(client), 9001u);
    const auto launch = callsNamed("Discord_Client_RegisterLaunchCommand");
    ASSERT_EQ(launch.size(), 1u);
    EXPECT_EQ(launch[0].args.at(1), "9001");
    EXPECT_EQ(launch[0].args.at(2), "quorvel --join");
}

TEST_F(LifecycleTest, NullOrEmptyLaunchCommandRegistersNothing) {
    // The cast gives both list elements the type const char*; a bare nullptr beside "" would not
    // deduce. The second round's init replaces the first round's client, as there is no shutdown
    // between them.
    for (const char* command : {static_cast<const char*>(nullptr), ""}) {
        Standin_ClearCalls();
        ASSERT_TRUE(init(5, command));
        EXPECT_TRUE(callsNamed("Discord_Client_RegisterLaunchCommand").empty());
        EXPECT_EQ(callsNamed("Discord_Client_SetApplicationId").size(), 1u);
        EXPECT_EQ(status(), lines::kAuthorizationRequired);
    }
}

TEST_F(LifecycleTest, SecondInitReplacesTheClientAndDiscardsWhatWaited) {
    const uint64_t first = connectedClient(11);
    Standin_DeliverJoinSecret(first, "secret-one", 10);
    // Moves the secret into the module, where it waits unpolled; the null poll after the second
    // init then proves it was discarded.
    pump();
    Standin_RecordEverything(true);
    Standin_ClearCalls();
    ASSERT_TRUE(init(12));
    const auto all = standin::calls();
    // Stops here if there are too few calls, because the next lines index the first three.
    ASSERT_GE(all.size(), 3u);
    // The old client's presence is cleared while that client still exists, and it is dropped
    // before its successor is initialised.
    EXPECT_EQ(all[0].name, "Discord_Client_ClearRichPresence");
    EXPECT_EQ(all[0].args.at(0), "client#" + std::to_string(first));
    EXPECT_EQ(all[1].name, "Discord_Client_Drop");
    EXPECT_EQ(all[2].name, "Discord_Client_Init");
    EXPECT_FALSE(Standin_ClientAlive(first));
    EXPECT_NE(Standin_LastClient(), first);
    EXPECT_EQ(QV(nativePollJoinSecret)(jni(), nullptr), nullptr);
    EXPECT_EQ(status(), lines::kAuthorizationRequired);
}

TEST_F(LifecycleTest, ShutdownClearsPumpsOnceThenResets) {
    const uint64_t client = connectedClient();
    Standin_RecordEverything(true);
    Standin_ClearCalls();
    const uint64_t pumps = Standin_PumpCount();
    QV(nativeShutdown)(jni(), nullptr);
    EXPECT_EQ(Standin_PumpCount(), pumps + 1);
    // The pump sits between the clear and the drop, so callbacks run once more while the client is
    // still alive.
    EXPECT_EQ(names(standin::calls()), (std::vector<std::string>{"Discord_Client_ClearRichPresence",
                                                                 "Discord_RunCallbacks", "Discord_Client_Drop"}));
    EXPECT_FALSE(Standin_ClientAlive(client));
    EXPECT_EQ(status(), lines::kNotSignedIn);
}

TEST_F(LifecycleTest, WhatArrivesInTheLastPumpIsDiscarded) {
    const uint64_t client = connectedClient();
    // Neither delivery is pumped here, so both are left to the pump inside shutdown. The reset has
    // to follow that pump, or the secret would still be waiting and the line would read
    // disconnected.
    Standin_DeliverJoinSecret(client, "late-secret", 11);
    Standin_DeliverStatus(client, 0, 1, 0);
    QV(nativeShutdown)(jni(), nullptr);
    EXPECT_EQ(QV(nativePollJoinSecret)(jni(), nullptr), nullptr);
    EXPECT_EQ(status(), lines::kNotSignedIn);
}

TEST_F(LifecycleTest, StatusCallbackMapsThreeStatesAndLastWriterWins) {
    const uint64_t client = connectedClient();
    struct Step {
        int32_t status;
        int32_t error;
        std::string_view expected;
    };
    // The steps share one client, so each starts from the line the step before it left. Statuses 4
    // to 6 read reconnecting, while 0 and the out-of-range -1 and 99 read disconnected. The status
    // alone decides: 3 with error 5 still reads connected.
    const Step steps[] = {
        {3, 0, lines::kConnected},
        {1, 0, lines::kConnected},
        {2, 0, lines::kConnected},
        {4, 0, lines::kReconnecting},
        {5, 0, lines::kReconnecting},
        {6, 0, lines::kReconnecting},
        {0, 7, lines::kDisconnected},
        {-1, 0, lines::kDisconnected},
        {99, 0, lines::kDisconnected},
        {3, 5, lines::kConnected},
        {3, 0, lines::kConnected},
    };
    for (const Step& s : steps) {
        Standin_DeliverStatus(client, s.status, s.error, 42);
        pump();
        EXPECT_EQ(status(), s.expected) << "status " << s.status;
    }
}

TEST_F(LifecycleTest, ConnectionDropAndReconnectShowInTheStatusLine) {
    const uint64_t client = connectedClient();
    Standin_DropConnection(client, 3, 17);
    pump();
    EXPECT_EQ(status(), lines::kDisconnected);
    Standin_Reconnect(client);
    pump();
    EXPECT_EQ(status(), lines::kReconnecting);
    // The line is read before each pump, so this allows at most five further pumps for the
    // connection to come back.
    EXPECT_TRUE(pumpUntilStatus(lines::kConnected, 5));
}

TEST_F(LifecycleTest, LogRelayWritesWarningsAndAboveByteForByte) {
    const uint64_t client = connectedClient();
    // Starts after the client is set up, so nothing written during start-up gets into the compared
    // text.
    StderrCapture err;
    struct Log {
        std::string message;
        int32_t severity;
    };
    // Severity 3 is the lowest written and there is no upper bound: 100 passes, while 1, 2 and -5
    // are dropped. The explicit length 10 keeps the zero byte and what follows it.
    const Log logs[] = {
        {"verbose", 1},
        {"info", 2},
        {"warning", 3},
        {"error", 4},
        {"", 3},
        {"two\nlines", 3},
        {std::string("nul\0inside", 10), 3},
        {"ends with newline\n", 4},
        {"high", 100},
        {"negative", -5},
    };
    for (const Log& l : logs)
        Standin_EmitLog(client, l.message.data(), l.message.size(), l.severity, true);
    pump();
    using namespace std::string_literals;
    // The relay adds its own newline to every message, so an empty one still gives a prefixed line
    // and one ending in a newline gives two. The s suffix covers the whole joined literal; without
    // it the expected text would end at the zero byte.
    EXPECT_EQ(err.text(), "[DiscordSDK] warning\n"
                          "[DiscordSDK] error\n"
                          "[DiscordSDK] \n"
                          "[DiscordSDK] two\nlines\n"
                          "[DiscordSDK] nul\0inside\n"
                          "[DiscordSDK] ends with newline\n\n"
                          "[DiscordSDK] high\n"s);
}

TEST_F(LifecycleTest, LaunchCommandReachesTheSdkAsUtf8) {
    // Well-formed UTF-8: U+0000 the zero byte, a surrogate pair one four-byte
    // sequence, a lone surrogate U+FFFD (the launch command is no machine
    // text: an escape of the machine-text rule is a lone surrogate here).
    std::u16string java = u"run \U0001F680 ";
    java.push_back(u'\0');
    // The low surrogate goes first on purpose: D800 followed by DCFF would be a valid pair, not
    // two lone halves.
    java.push_back(char16_t(0xDCFF));
    java.push_back(char16_t(0xD800));
    // Calls nativeInit directly because init() takes a C string, which would end at the zero unit.
    ASSERT_EQ(QV(nativeInit)(jni(), nullptr, 3, js16(java), nullptr), JNI_TRUE);
    const auto launch = callsNamed("Discord_Client_RegisterLaunchCommand");
    ASSERT_EQ(launch.size(), 1u);
    // 16 bytes: four for "run ", four for the pair, one space, one zero byte and three for each
    // U+FFFD.
    EXPECT_EQ(launch[0].args.at(2), std::string("run \xF0\x9F\x9A\x80 \0\xEF\xBF\xBD\xEF\xBF\xBD", 16));

    Standin_ClearCalls();
    // One MiB must arrive uncut; the 4096-byte limit on saved tokens does not apply to the launch
    // command.
    const std::string huge(1 << 20, 'x');
    ASSERT_TRUE(init(3, huge.c_str()));
    const auto again = callsNamed("Discord_Client_RegisterLaunchCommand");
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].args.at(2).size(), huge.size());
}

TEST_F(LifecycleTest, SocialStatusReturnsANewEqualStringEachCall) {
    jstring a = QV(nativeSocialStatus)(jni(), nullptr);
    jstring b = QV(nativeSocialStatus)(jni(), nullptr);
    // Compares the references, not the texts; the texts are compared next.
    EXPECT_NE(a, b);
    EXPECT_EQ(env_.string(a), env_.string(b));
    EXPECT_EQ(env_.origin(a), fakejni::StringOrigin::NewString);
}

} // namespace
} // namespace qvtest
