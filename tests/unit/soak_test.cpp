// Hours of a game's life compressed into init/shutdown cycles: each cycle
// restores a saved session, publishes a presence, sends an invite, receives
// join secrets and shuts down with completions still in flight. Whatever the
// module keeps per cycle shows up as resident memory that keeps growing, or
// as handles the stand-in still counts.
//
//   QUORVEL_SOAK_CYCLES   number of cycles (default 100000); the memory is
//                         compared between the tenth of the way and the end
//
// The stand-in is an offline Discord that remembers every client, token and
// call it ever saw (dead clients, issued tokens, refresh tokens, the call
// record). None of that is the module's, so the stand-in and the fake VM
// (which keeps every object it handed out, for inspection) are both started
// afresh every kBatch cycles, after a shutdown and a full drain: what still
// grows across batches is the module's.
#include <malloc.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "module_fixture.h"

namespace qvtest {
namespace {

constexpr int64_t kAppId = 5151;
constexpr size_t kBatch = 250;

size_t cyclesWanted() {
    const char* text = std::getenv("QUORVEL_SOAK_CYCLES");
    if (text == nullptr || *text == '\0') return 100000;
    const unsigned long long value = std::strtoull(text, nullptr, 10);
    return value >= 10 ? static_cast<size_t>(value) : 100000;
}

// Resident set size in bytes, from /proc/self/statm. The allocator first
// gives its free pages back: a batch's peak (the fake VM's objects, the
// stand-in's records) stays mapped after it is freed and would otherwise be
// read as growth.
long long residentBytes() {
    malloc_trim(0);
    std::ifstream statm("/proc/self/statm");
    long long size = 0;
    long long resident = 0;
    statm >> size >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

void scriptWorld() {
    standin::addRelationship(1, 1001, true, "Ann", "https://cdn.example/a.png", 1);
    standin::addRelationship(2, 2001, true, "Blocked", "", 0);
}

// Everything queued for dropped clients runs, so that the stand-in's
// accounting sees every registration freed.
void drain(JNIEnv* env) {
    for (int i = 0; i < 20 && Standin_PendingEvents() > 0; ++i)
        QV(nativeRunCallbacks)(env, nullptr);
}

TEST(Soak, InitShutdownCyclesKeepMemoryFlatAndAccountingClean) {
    const size_t cycles = cyclesWanted();
    const size_t mark = cycles / 10;
    Standin_Reset();
    scriptWorld();
    auto vm = std::make_unique<fakejni::Env>();
    std::string saved = standin::issueSession();
    long long atMark = 0;

    for (size_t cycle = 1; cycle <= cycles; ++cycle) {
        JNIEnv* env = vm->jni();
        jstring command = vm->newJavaString(std::string_view("quorvel://join"));
        jstring token = vm->newJavaString(saved);
        ASSERT_EQ(QV(nativeInit)(env, nullptr, kAppId, command, token), JNI_TRUE) << cycle;
        env->DeleteLocalRef(command);
        env->DeleteLocalRef(token);
        const uint64_t client = Standin_LastClient();
        // The first refresh rotates the saved token; the later cycles of the
        // batch present a retired one and fail. Both leave a completion
        // chain (refresh, then token update and connect) in flight.
        if (cycle % 3 == 0) Standin_SetStatus(client, 3, false);

        jstring details = vm->newJavaString(std::string_view("Exploring the Northern Reaches"));
        jstring party = vm->newJavaString(std::string_view("party-7"));
        jstring secret = vm->newJavaString(std::string_view("join-secret-7"));
        QV(nativeUpdatePresence)
        (env, nullptr, details, nullptr, 1700000000, nullptr, nullptr, nullptr, nullptr, party, 1, 4, JNI_TRUE, secret);
        env->DeleteLocalRef(details);
        env->DeleteLocalRef(party);
        env->DeleteLocalRef(secret);
        jstring friendId = vm->newJavaString(std::string_view(cycle % 2 == 0 ? "1001" : "2001"));
        (void)QV(nativeSendActivityInvite)(env, nullptr, friendId);
        env->DeleteLocalRef(friendId);

        // Join secrets: some taken by the host, some still queued at shutdown.
        standin::deliverJoinSecret(client, "join-from-discord");
        if (cycle % 4 == 0) standin::deliverJoinSecret(client, "join-second");
        if (cycle % 2 == 0) {
            QV(nativeRunCallbacks)(env, nullptr);
            if (jstring got = QV(nativePollJoinSecret)(env, nullptr)) env->DeleteLocalRef(got);
        }
        if (jstring outcome = QV(nativePollInviteResult)(env, nullptr)) env->DeleteLocalRef(outcome);
        if (jstring status = QV(nativeSocialStatus)(env, nullptr)) env->DeleteLocalRef(status);

        QV(nativeShutdown)(env, nullptr);
        if (jstring fresh = QV(nativeTakeRefreshToken)(env, nullptr)) env->DeleteLocalRef(fresh);

        if (cycle % kBatch == 0) {
            drain(env);
            ASSERT_EQ(standin::leakReport(), "") << "after cycle " << cycle;
            ASSERT_TRUE(vm->checkClean()) << vm->describe();
            vm.reset();
            vm = std::make_unique<fakejni::Env>();
            Standin_Reset();
            scriptWorld();
            saved = standin::issueSession();
        }
        if (cycle == mark) atMark = residentBytes();
    }

    drain(vm->jni());
    EXPECT_EQ(standin::leakReport(), "");
    EXPECT_TRUE(vm->checkClean()) << vm->describe();
    const long long atEnd = residentBytes();
    const long long growth = atEnd - atMark;
    std::printf("soak: %zu cycles; resident %lld KiB at cycle %zu, %lld KiB at cycle %zu: growth %lld KiB\n", cycles,
                atMark / 1024, mark, atEnd / 1024, cycles, growth / 1024);
    EXPECT_LT(growth, 1024 * 1024) << "resident memory grew by " << growth << " bytes";
    Standin_Reset();
}

} // namespace
} // namespace qvtest
