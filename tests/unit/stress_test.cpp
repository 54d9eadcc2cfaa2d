// Every native method at once, from many threads, while the stand-in keeps
// sign-ins, refreshes, presence updates, invites and join secrets in flight,
// and a lifecycle thread replaces and removes the client underneath them.
//
// What it proves: no crash, no deadlock (a watchdog turns a hang into a
// failure with every thread's stack), results that are always whole values
// (a status line, an outcome, a secret, a token, a friend entry, never a torn
// or foreign text), and nothing leaked once everything has drained. Under
// TSan it is the data-race and lock-order proof of the three locks; under
// ASan and valgrind the memory proof of the paths that only concurrency
// reaches.
//
// The amount of work is a number of iterations, not a duration, so that slow
// lanes (TSan, valgrind) do the same work more slowly:
//   QUORVEL_STRESS_ITERATIONS   calls per worker thread (default 8000)
//   QUORVEL_STRESS_WATCHDOG_SECONDS  how long without progress counts as a
//                                    deadlock (default 60)
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bridge/mutex.h"
#include "bridge/session.h"
#include "bridge/status.h"
#include "module_fixture.h"
#include "social/social.h"

namespace qvtest {
namespace {

constexpr int64_t kAppId = 4242;
constexpr int kWorkers = 8;

size_t envCount(const char* name, size_t fallback) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') return fallback;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 10);
    return (end != nullptr && *end == '\0' && value > 0) ? static_cast<size_t>(value) : fallback;
}

// ---- what Java may hand over: ordinary, empty, hostile texts (null is
// ---- chosen separately, as it is a different argument)
std::vector<std::u16string> hostileTexts() {
    std::vector<std::u16string> out = {
        u"",
        u"x",
        u"Exploring the Northern Reaches",
        u"tab\there\nnew\rline",
        std::u16string(u"nul\0inside", 10),
        u"\xD800 lone high",
        u"lone low \xDC00",
        u"pair \xD83D\xDE00 emoji",
        u"\xDE00\xD83D reversed pair",
        u"\xFFFF\xFFFE noncharacters",
        u"%s%n%x format",
        u"caf\u00E9 \u4E16\u754C",
    };
    out.push_back(std::u16string(5000, u'a'));     // longer than any saved token is kept
    out.push_back(std::u16string(300, u'\xD83D')); // a long run of lone surrogates
    return out;
}

// User ids as the host might send them; only the first three name friends.
const std::vector<std::u16string> kUserIds = {u"1001",
                                              u"1002",
                                              u"1003",
                                              u"2001",
                                              u"1004",
                                              u"0",
                                              u"-1",
                                              u" 1001",
                                              u"1001 ",
                                              u"1e3",
                                              u"18446744073709551615",
                                              u"18446744073709551616",
                                              u"99999999999999999999999",
                                              u"00000000000000001001",
                                              u"",
                                              u"\xD800",
                                              u"12\u0663"};
const std::set<std::string> kFriendIds = {"1001", "1002", "1003"};

// Join secrets the stand-in delivers, and what the host must see of each:
// every byte, well-formed UTF-8 as its characters, the bytes of the one
// ill-formed secret (isolated bytes FF and FE) as U+DC00 plus the byte.
const std::vector<std::string> kJoinSecrets = {"join-plain",
                                               "join\twith\ttabs",
                                               std::string("join-zero\0tail", 14),
                                               "join-bad-\xFF\xFE-bytes",
                                               "join-emoji-\xF0\x9F\x98\x80",
                                               "j"};

std::set<std::u16string> expectedJoinTexts() {
    std::set<std::u16string> out;
    for (const std::string& secret : kJoinSecrets) {
        try {
            out.insert(fakejni::fromUtf8(secret));
        } catch (const std::invalid_argument&) {
            std::u16string escaped;
            for (const char c : secret) {
                const auto byte = static_cast<unsigned char>(c);
                escaped.push_back(static_cast<char16_t>(byte < 0x80 ? byte : 0xDC00 | byte));
            }
            out.insert(escaped);
        }
    }
    return out;
}

std::set<std::string> statusLines() {
    using namespace quorvel::status;
    return {std::string(kNotSignedIn),
            std::string(kAuthorizationRequired),
            std::string(kRestoring),
            std::string(kOpeningAuthorization),
            std::string(kAuthorizationCouldNotStart),
            std::string(kAuthorizationCancelled),
            std::string(kExchangingCode),
            std::string(kExchangeFailed),
            std::string(kSessionExpired),
            std::string(kTokenUpdateFailed),
            std::string(kConnecting),
            std::string(kConnected),
            std::string(kReconnecting),
            std::string(kDisconnected)};
}

// Invariant breaches seen on any thread; the first few are kept verbatim.
class Violations {
public:
    void add(std::string what) {
        std::lock_guard<std::mutex> lock(mutex_);
        ++count_;
        if (kept_.size() < 20) kept_.push_back(std::move(what));
    }
    size_t count() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return count_;
    }
    std::string text() const {
        std::lock_guard<std::mutex> lock(mutex_);
        std::string out;
        for (const std::string& line : kept_)
            out += line + "\n";
        return out;
    }

private:
    mutable std::mutex mutex_;
    size_t count_ = 0;
    std::vector<std::string> kept_;
};

// Turns a deadlock into a failure: when the progress counter stops moving
// for the configured time, prints the stack of every thread and aborts. It
// bounds a hang, it does not time the work.
class Watchdog {
public:
    Watchdog(const std::atomic<uint64_t>& progress, std::chrono::seconds limit)
        : progress_(progress), limit_(limit), thread_([this] { run(); }) {}
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    void run() {
        uint64_t seen = progress_.load();
        auto lastChange = std::chrono::steady_clock::now();
        std::unique_lock<std::mutex> lock(mutex_);
        while (!wake_.wait_for(lock, std::chrono::seconds(1), [this] { return stop_; })) {
            const uint64_t now = progress_.load();
            if (now != seen) {
                seen = now;
                lastChange = std::chrono::steady_clock::now();
                continue;
            }
            if (std::chrono::steady_clock::now() - lastChange >= limit_) fail();
        }
    }

    [[noreturn]] void fail() {
        std::fprintf(stderr, "stress watchdog: no progress for %lld s, a deadlock; stacks of all threads:\n",
                     static_cast<long long>(limit_.count()));
        std::fflush(stderr);
        const std::string command = "command -v gdb >/dev/null 2>&1 && gdb -p " + std::to_string(getpid()) +
                                    " -batch -ex 'thread apply all bt' 1>&2";
        if (std::system(command.c_str()) != 0)
            std::fprintf(stderr, "stress watchdog: gdb is missing or could not attach; no stacks\n");
        std::fflush(stderr);
        std::abort();
    }

    const std::atomic<uint64_t>& progress_;
    const std::chrono::seconds limit_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_; // last: starts once everything above exists
};

// What the threads share; public, as the worker threads read it.
class StressTest : public ModuleTest {
public:
    std::atomic<uint64_t> progress_{0};
    Violations violations_;
    const std::vector<std::u16string> texts_ = hostileTexts();
    const std::set<std::u16string> joinTexts_ = expectedJoinTexts();
    const std::set<std::string> statusLines_ = statusLines();
    std::mutex takenMutex_;
    std::vector<std::string> takenTokens_;
    // What the run reached, printed so that a change that starves a path
    // (no client ever ready, no secret ever delivered) is visible.
    std::atomic<uint64_t> connected_{0}, authorizations_{0}, friendEntries_{0}, invitesSent_{0}, outcomes_{0},
        joins_{0};
};

// Friends, a blocked user, a pending request and a friend without a user.
void scriptRelationships(std::minstd_rand& rng) {
    Standin_ClearRelationships();
    const std::string tricky = rng() % 2 == 0 ? "Ann\tthe\nGreat" : "Bob \xF0\x9F\x98\x80";
    standin::addRelationship(1, 1001, true, tricky, "https://cdn.example/a.png", 1);
    standin::addRelationship(1, 1002, true, "Cy", "", 2);
    standin::addRelationship(2, 2001, true, "Blocked", "", 0);
    standin::addRelationship(3, 2002, true, "Pending", "", 0);
    standin::addRelationship(1, 1004, false, "", "", 0);
    if (rng() % 2 == 0) standin::addRelationship(1, 1003, true, "Dee", "", 0);
}

// One worker's calls: every native method, with arguments drawn from the
// hostile texts, null and plain values. Results are checked for being whole
// values, then released as the VM would on return to Java.
class Worker {
public:
    Worker(StressTest& t, fakejni::Env& env, unsigned seed) : t_(t), env_(env), rng_(seed) {}

    void run(size_t iterations) {
        for (size_t i = 0; i < iterations; ++i) {
            step();
            t_.progress_.fetch_add(1, std::memory_order_relaxed);
        }
    }

private:
    JNIEnv* jni() { return env_.jni(); }

    // An argument: null about one time in eight, else one of the texts.
    jstring arg() {
        const size_t pick = rng_() % (t_.texts_.size() + 2);
        if (pick >= t_.texts_.size()) return nullptr;
        return env_.newJavaString(t_.texts_[pick]);
    }
    jstring userId() {
        const size_t pick = rng_() % (kUserIds.size() + 1);
        return pick == kUserIds.size() ? nullptr : env_.newJavaString(kUserIds[pick]);
    }
    void release(jobject ref) {
        if (ref != nullptr) jni()->DeleteLocalRef(ref);
    }
    void breach(std::string what) { t_.violations_.add(std::move(what)); }

    void step() {
        const unsigned op = static_cast<unsigned>(rng_() % 100);
        if (op < 2) return init();
        if (op < 4) return QV(nativeShutdown)(jni(), nullptr);
        switch (op % 10) {
            case 0:
                return QV(nativeRunCallbacks)(jni(), nullptr);
            case 1:
                return socialStatus();
            case 2:
                if (QV(nativeAuthorize)(jni(), nullptr) != JNI_FALSE) t_.authorizations_.fetch_add(1);
                return;
            case 3:
                return takeRefreshToken();
            case 4:
                return updatePresence();
            case 5:
                return QV(nativeClearPresence)(jni(), nullptr);
            case 6:
                return getFriends();
            case 7:
                return sendInvite();
            case 8:
                return pollInviteResult();
            default:
                return pollJoinSecret();
        }
    }

    void init() {
        static constexpr std::array<int64_t, 5> kIds = {kAppId, kAppId + 1, 0, -7, INT64_MAX};
        const int64_t id = kIds[rng_() % kIds.size()];
        jstring command = arg();
        jstring token = nullptr;
        switch (rng_() % 3) {
            case 0:
                token = env_.newJavaString(standin::issueSession());
                break;
            case 1:
                token = arg();
                break;
            default:
                break;
        }
        const jboolean ok = QV(nativeInit)(jni(), nullptr, id, command, token);
        if (id <= 0 && ok != JNI_FALSE) breach("nativeInit accepted application id " + std::to_string(id));
        release(command);
        release(token);
    }

    void socialStatus() {
        jstring s = QV(nativeSocialStatus)(jni(), nullptr);
        if (s == nullptr) {
            breach("nativeSocialStatus returned null");
            return;
        }
        const std::string line = env_.utf8(s);
        if (t_.statusLines_.count(line) == 0) breach("torn or unknown status line: " + line);
        if (line == quorvel::status::kConnected) t_.connected_.fetch_add(1);
        release(s);
    }

    void takeRefreshToken() {
        jstring s = QV(nativeTakeRefreshToken)(jni(), nullptr);
        if (s == nullptr) return;
        std::string token = env_.utf8(s);
        release(s);
        if (token.empty()) breach("nativeTakeRefreshToken returned an empty token");
        std::lock_guard<std::mutex> lock(t_.takenMutex_);
        t_.takenTokens_.push_back(std::move(token));
    }

    void updatePresence() {
        static constexpr std::array<int64_t, 4> kStarts = {0, -1, 1700000000, INT64_MAX};
        static constexpr std::array<int32_t, 5> kSizes = {-1, 0, 1, 4, INT32_MAX};
        std::array<jstring, 8> s{};
        for (jstring& one : s)
            one = arg();
        QV(nativeUpdatePresence)
        (jni(), nullptr, s[0], s[1], kStarts[rng_() % kStarts.size()], s[2], s[3], s[4], s[5], s[6],
         kSizes[rng_() % kSizes.size()], kSizes[rng_() % kSizes.size()], rng_() % 2 == 0 ? JNI_TRUE : JNI_FALSE, s[7]);
        for (jstring one : s)
            release(one);
    }

    void getFriends() {
        jobjectArray a = QV(nativeGetFriends)(jni(), nullptr);
        if (a == nullptr) {
            breach("nativeGetFriends returned null with no failure injected");
            return;
        }
        for (const std::optional<std::string>& entry : env_.arrayUtf8(a)) {
            if (!entry) {
                breach("null friend entry");
                continue;
            }
            const size_t tab = entry->find('\t');
            const std::string id = entry->substr(0, tab);
            if (kFriendIds.count(id) == 0 || std::count(entry->begin(), entry->end(), '\t') != 3)
                breach("friend entry of no friend, or not four fields: " + *entry);
            t_.friendEntries_.fetch_add(1);
        }
        release(a);
    }

    void sendInvite() {
        jstring id = userId();
        const std::u16string text = id == nullptr ? u"" : env_.string(id);
        const jboolean sent = QV(nativeSendActivityInvite)(jni(), nullptr, id);
        const bool wellFormed =
            !text.empty() && text.size() <= 20 &&
            std::all_of(text.begin(), text.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; });
        if (sent != JNI_FALSE && (!wellFormed || text == u"18446744073709551616" || text == u"0"))
            breach("an invite went out to a malformed user id");
        if (sent != JNI_FALSE) t_.invitesSent_.fetch_add(1);
        release(id);
    }

    void pollInviteResult() {
        jstring s = QV(nativePollInviteResult)(jni(), nullptr);
        if (s == nullptr) return;
        const std::string outcome = env_.utf8(s);
        if (outcome != quorvel::kInviteSent && outcome != quorvel::kInviteRejected)
            breach("unknown invite outcome: " + outcome);
        t_.outcomes_.fetch_add(1);
        release(s);
    }

    void pollJoinSecret() {
        jstring s = QV(nativePollJoinSecret)(jni(), nullptr);
        if (s == nullptr) return;
        if (t_.joinTexts_.count(env_.string(s)) == 0) breach("torn or foreign join secret: " + env_.utf8(s));
        t_.joins_.fetch_add(1);
        release(s);
    }

    StressTest& t_;
    fakejni::Env& env_;
    std::minstd_rand rng_;
};

TEST_F(StressTest, EveryMethodFromEveryThreadWhileTheClientComesAndGoes) {
    const size_t iterations = envCount("QUORVEL_STRESS_ITERATIONS", 8000);
    const auto watchdogLimit = std::chrono::seconds(envCount("QUORVEL_STRESS_WATCHDOG_SECONDS", 60));
    std::minstd_rand setupRng(1);
    scriptRelationships(setupRng);
    ASSERT_TRUE(init(kAppId, "quorvel://launch", standin::issueSession().c_str()));

    Watchdog watchdog(progress_, watchdogLimit);
    std::atomic<bool> stopPump{false};

    std::vector<std::thread> threads;
    // Half the workers share the fixture's VM, the other half have their own,
    // as Java threads of one VM do and as separate VMs would.
    for (int w = 0; w < kWorkers; ++w) {
        threads.emplace_back([&, w] {
            std::unique_ptr<fakejni::Env> own;
            if (w % 2 == 1) own = std::make_unique<fakejni::Env>();
            fakejni::Env& env = own ? *own : env_;
            Worker(*this, env, static_cast<unsigned>(w + 1)).run(iterations);
            if (own && !own->checkClean()) violations_.add("worker VM not clean: " + own->describe());
        });
    }
    // Sign-in flows started and abandoned: init with and without a saved
    // session, then shutdown, over and over.
    threads.emplace_back([&] {
        fakejni::Env env;
        std::minstd_rand rng(100);
        for (size_t i = 0; i < iterations / 4; ++i) {
            if (i % 2 == 0) {
                jstring command = rng() % 2 == 0 ? env.newJavaString(std::string_view("quorvel://join")) : nullptr;
                jstring token = rng() % 2 == 0 ? env.newJavaString(standin::issueSession()) : nullptr;
                if (QV(nativeInit)(env.jni(), nullptr, kAppId, command, token) == JNI_FALSE)
                    violations_.add("nativeInit failed with valid arguments");
                if (command != nullptr) env.jni()->DeleteLocalRef(command);
                if (token != nullptr) env.jni()->DeleteLocalRef(token);
            } else {
                QV(nativeShutdown)(env.jni(), nullptr);
            }
            for (int k = 0; k < 4; ++k)
                std::this_thread::yield();
            progress_.fetch_add(1, std::memory_order_relaxed);
        }
        if (!env.checkClean()) violations_.add("lifecycle VM not clean: " + env.describe());
    });
    // Discord's side: connection changes, join secrets, and every script of
    // sign-in, refresh, presence and invite outcomes, on the newest client.
    threads.emplace_back([&] {
        std::minstd_rand rng(200);
        for (size_t i = 0; i < iterations; ++i) {
            const uint64_t client = Standin_LastClient();
            switch (rng() % 16) {
                case 0:
                case 1:
                case 2:
                    Standin_SetStatus(client, 3, rng() % 2 == 0);
                    break;
                case 3:
                case 4:
                    standin::deliverJoinSecret(client, kJoinSecrets[rng() % kJoinSecrets.size()]);
                    break;
                case 5:
                    Standin_ScriptAuthorize(static_cast<int32_t>(rng() % 4));
                    break;
                case 6:
                    Standin_ReleaseHeld(static_cast<int32_t>(rng() % 3));
                    break;
                case 7:
                    Standin_ScriptRefresh(static_cast<int32_t>(rng() % 4));
                    break;
                case 8:
                    Standin_ScriptExchange(static_cast<int32_t>(rng() % 4));
                    break;
                case 9:
                    Standin_ScriptUpdateToken(rng() % 4 != 0);
                    break;
                case 10:
                    Standin_ScriptPresenceResult(rng() % 8 == 0 ? 5 : 0);
                    break;
                case 11:
                    Standin_ScriptInvite(static_cast<int32_t>(rng() % 3) - 1);
                    break;
                case 12:
                    Standin_DropConnection(client, 1, 0);
                    break;
                case 13:
                    Standin_Reconnect(client);
                    break;
                case 14:
                    standin::emitLog(client, "stand-in log line", static_cast<int32_t>(1 + rng() % 4));
                    break;
                default:
                    scriptRelationships(rng);
                    // The call record would otherwise grow with every call.
                    if (i % 64 == 0) Standin_ClearCalls();
                    break;
            }
            std::this_thread::yield();
            progress_.fetch_add(1, std::memory_order_relaxed);
        }
    });

    // The game's frame loop: pumps until every other thread is done.
    std::thread pump([&] {
        fakejni::Env env;
        while (!stopPump.load()) {
            QV(nativeRunCallbacks)(env.jni(), nullptr);
            progress_.fetch_add(1, std::memory_order_relaxed);
            std::this_thread::yield();
        }
    });
    for (std::thread& t : threads)
        t.join();
    stopPump.store(true);
    pump.join();

    // Wind down as a game does at exit, then let every completion still
    // queued for a dropped client run.
    Standin_ScriptAuthorize(STANDIN_AUTH_APPROVE);
    Standin_ReleaseHeld(STANDIN_AUTH_CANCEL);
    QV(nativeShutdown)(jni(), nullptr);
    // Read before the drain: completions of dropped clients that fail still
    // write the status line (a stale-completion defect of the module).
    EXPECT_EQ(status(), quorvel::status::kNotSignedIn);
    for (int i = 0; i < 50 && Standin_PendingEvents() > 0; ++i) {
        QV(nativeRunCallbacks)(jni(), nullptr);
        progress_.fetch_add(1, std::memory_order_relaxed);
    }
    EXPECT_EQ(Standin_PendingEvents(), 0u);
    EXPECT_EQ(Standin_LiveClients(), 0u);
    EXPECT_EQ(QV(nativePollJoinSecret)(jni(), nullptr), nullptr);
    if (jstring last = QV(nativeTakeRefreshToken)(jni(), nullptr)) takenTokens_.push_back(env_.utf8(last));

    // Every token handed to the host is one the stand-in issued, whole.
    const std::vector<std::string> issued = standin::issuedTokens();
    const std::set<std::string> issuedSet(issued.begin(), issued.end());
    for (const std::string& token : takenTokens_)
        EXPECT_EQ(issuedSet.count(token), 1u) << token;

    std::printf("stress: %zu calls per worker; seen connected %llu times, %llu sign-ins started, %llu friend entries, "
                "%llu invites sent, %llu invite outcomes, %llu join secrets, %zu refresh tokens taken\n",
                iterations, static_cast<unsigned long long>(connected_.load()),
                static_cast<unsigned long long>(authorizations_.load()),
                static_cast<unsigned long long>(friendEntries_.load()),
                static_cast<unsigned long long>(invitesSent_.load()), static_cast<unsigned long long>(outcomes_.load()),
                static_cast<unsigned long long>(joins_.load()), takenTokens_.size());
    EXPECT_EQ(violations_.count(), 0u) << violations_.text();
    EXPECT_EQ(standin::leakReport(), "");
    EXPECT_TRUE(env_.checkClean()) << env_.describe();
}

// The run-time lock-order check must abort on an inversion; the stress above
// relies on it being live in lock-order builds.
#if defined(QUORVEL_LOCK_ORDER_CHECK)
// Deliberately against the declared order; the analysis would reject it.
QV_THREAD_ANNOTATION(no_thread_safety_analysis) void takeStateThenClient() {
    quorvel::MutexLock state(quorvel::sessionState.mutex);
    quorvel::MutexLock client(quorvel::clientSlot.mutex);
}
#endif

TEST(LockOrderDeathTest, ClientAfterStateAborts) {
#if defined(QUORVEL_LOCK_ORDER_CHECK)
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(takeStateThenClient(), "lock order violated: taking clientMutex while holding stateMutex");
#else
    GTEST_SKIP() << "built without QUORVEL_LOCK_ORDER_CHECK";
#endif
}

} // namespace
} // namespace qvtest
