/*
 * Holds the single shared state, the lock around it, and the lifetimes of callbacks and queued
 * work. A Session takes the lock, its methods change the state, and free functions are put aside
 * until its destructor has unlocked. Registrations count the invocations in flight, so user data
 * is freed once, after release and after the last use. Queued events get the number of the pump
 * they are due in. Long histories are cut back in batches, and a few helpers produce tokens and
 * text.
 */
#include "world.h"

#if !defined(_WIN32)
#include <sys/random.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>
#include <thread>

namespace standin {

namespace {
// Fills all len bytes even if getrandom delivers fewer or fails: `done` carries over to the second
// loop, which supplies the rest.
void fillRandom(uint8_t* out, size_t len) {
    size_t done = 0;
#if !defined(_WIN32)
    while (done < len) {
        const ssize_t got = getrandom(out + done, len - done, 0);
        if (got <= 0) break;
        done += static_cast<size_t>(got);
    }
#endif
    if (done < len) {
        // getrandom can only fail on very old kernels; the device is as good.
        // (On Windows it is the only source: MinGW's reads the system's
        // generator through rand_s.)
        std::random_device device;
        for (; done < len; ++done) out[done] = static_cast<uint8_t>(device());
    }
}
}  // namespace

World& world() {
    // Leaked on purpose: a module's static destructors may still call in
    // while this library is being torn down.
    static World* instance = std::make_unique<World>().release();
    return *instance;
}

namespace {
// Standin_SetCallDelay's pause, before the lock is taken: a random length
// per call, from a generator of the calling thread's own.
std::mutex& pauseThen(std::mutex& mu) {
    const uint32_t max = world().maxDelayMicros.load(std::memory_order_relaxed);
    if (max != 0) {
        thread_local std::minstd_rand generator(std::random_device{}());
        // Both ends are included: a maximum of 3 gives 0 to 3 microseconds.
        const uint32_t micros = static_cast<uint32_t>(generator() % (max + 1u));
        if (micros != 0) std::this_thread::sleep_for(std::chrono::microseconds(micros));
    }
    return mu;
}
}  // namespace

// pauseThen is evaluated before the lock is acquired, so a sleeping thread does not hold up
// others. Binding st earlier reads nothing from the state.
Session::Session() : st(world().st), lock_(pauseThen(world().mu)) {}

Session::~Session() {
    if (st.keptDirty) flushKept(st);
    // Must come after flushKept, which works on the guarded state, and before the actions, which
    // run user code that may open a Session of its own.
    lock_.unlock();
    for (auto& action : after_) action();
}
RegPtr Session::newRegistration(uint64_t client, bool persistent, Discord_FreeFn freeFn, void* userData) {
    auto reg = std::make_shared<Registration>();
    reg->freeFn = freeFn;
    reg->userData = userData;
    reg->id = world().nextRegId++;
    st.unfreed.emplace(reg->id, std::make_pair(client, persistent));
    return reg;
}

// Repeated calls do nothing. With an invocation in flight it only marks the registration, and the
// endInvocation that brings the count to 0 finishes the job.
void Session::release(const RegPtr& reg) {
    if (!reg || reg->released) return;
    reg->released = true;
    if (reg->inflight == 0) endInvocation(reg);
}

// Also called by release with a count of 0, hence the guard on the decrement. With two invocations
// in flight and a release between, the first end goes from 2 to 1 and returns; the second reaches
// 0 and frees.
void Session::endInvocation(const RegPtr& reg) {
    if (reg->inflight > 0) --reg->inflight;
    if (!reg->released || reg->inflight > 0 || reg->freed) return;
    reg->freed = true;
    st.unfreed.erase(reg->id);
    if (reg->freeFn) {
        // The lambda holds its own reference, so the registration outlives the client's reset of
        // its callbacks.
        defer([reg] { reg->freeFn(reg->userData); });
    }
}

void Session::releaseClientRegistrations(ClientState& client) {
    if (client.statusCb) release(client.statusCb->reg);
    if (client.joinCb) release(client.joinCb->reg);
    for (auto& log : client.logCbs) release(log.cb.reg);
    client.statusCb.reset();
    client.joinCb.reset();
    client.logCbs.clear();
}

void Session::queue(uint64_t delay, std::function<void()> run, RegPtr oneShot) {
    // The count comes with setting the flag, atomically: a lock-free pump
    // counted before this is included, one after it sees the flag.
    const uint64_t word = world().pump.fetch_or(World::kPumpQueued, std::memory_order_acq_rel);
    // The division strips the two flag bits: a word of 22 is pump 5 with one flag set, and a delay
    // of 0 or 1 then makes the event due in pump 6.
    const uint64_t now = word / World::kPumpOne;
    st.queue.push_back(Event{now + std::max<uint64_t>(delay, 1), std::move(run), std::move(oneShot)});
}
uint64_t State::clockMs() const {
    if (stoppedClockMs) return *stoppedClockMs;
    const auto since = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

void State::trimHistory() {
    if (issuedTokens.size() >= 2 * STANDIN_HISTORY_LIMIT) {
        const size_t drop = issuedTokens.size() - STANDIN_HISTORY_LIMIT;
        // Access and refresh tokens share one list, so each is erased from both tables; the one it
        // is not in ignores it. This needs the names, so it comes before the list is trimmed.
        for (size_t i = 0; i < drop; ++i) {
            accessTokens.erase(issuedTokens[i]);
            refreshTokens.erase(issuedTokens[i]);
        }
        trimOldest(issuedTokens, STANDIN_HISTORY_LIMIT);
    }
    if (issuedVerifiers.size() >= 2 * STANDIN_HISTORY_LIMIT) {
        const size_t drop = issuedVerifiers.size() - STANDIN_HISTORY_LIMIT;
        std::unordered_set<Bytes> gone(issuedVerifiers.begin(),
                                       issuedVerifiers.begin() + static_cast<std::ptrdiff_t>(drop));
        std::erase_if(verifierByChallenge, [&gone](const auto& kv) { return gone.count(kv.second) > 0; });
        trimOldest(issuedVerifiers, STANDIN_HISTORY_LIMIT);
    }
    // A held request waits for Standin_ReleaseHeld: nothing from it on goes.
    if (authRequests.size() >= 2 * STANDIN_HISTORY_LIMIT) {
        // The index of the first held request is also how many may go. If the oldest is held, it
        // is 0 and nothing is dropped, so the list can grow past twice its limit.
        size_t firstHeld = 0;
        while (firstHeld < authRequests.size() && !authRequests[firstHeld].held)
            ++firstHeld;
        trimOldest(authRequests, STANDIN_HISTORY_LIMIT, firstHeld);
    }
    // A cheap test first: with fewer clients in total there cannot be enough dead ones, so the
    // count below is skipped.
    if (clients.size() < 2 * STANDIN_DEAD_CLIENT_LIMIT) return;
    size_t dead = 0;
    for (const auto& [serial, c] : clients)
        dead += c.alive ? 0 : 1;
    if (dead >= 2 * STANDIN_DEAD_CLIENT_LIMIT) {
        // Oldest first: the map is ordered by serial. Their registrations
        // were released when they were dropped.
        for (auto it = clients.begin(); it != clients.end() && dead > STANDIN_DEAD_CLIENT_LIMIT;) {
            if (it->second.alive) {
                ++it;
            } else {
                it = clients.erase(it);
                --dead;
            }
        }
    }
}

Discord_ClientResult Session::newResult(bool ok, int32_t type) {
    Discord_ClientResult result{};
    // A success carries type 0 whatever type was passed in.
    result.opaque = reinterpret_cast<void*>(newHandle(Kind::Result, ResultData{ok, ok ? 0 : type}));
    return result;
}

std::string num(uint64_t v) { return std::to_string(v); }
std::string num(int64_t v) { return std::to_string(v); }

// No padding is added: 1 byte gives 2 characters, 2 give 3 and 3 give 4. The single byte 0xFF
// becomes the chunk 0xFF0000, whose top two groups of six bits are 63 and 48, written as "_w".
Bytes base64url(const uint8_t* data, size_t len) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    Bytes out;
    out.reserve((len * 4 + 2) / 3);
    for (size_t i = 0; i < len; i += 3) {
        uint32_t chunk = uint32_t{data[i]} << 16;
        if (i + 1 < len) chunk |= uint32_t{data[i + 1]} << 8;
        if (i + 2 < len) chunk |= uint32_t{data[i + 2]};
        const size_t chars = std::min<size_t>(len - i, 3) + 1;
        for (size_t c = 0; c < chars; ++c) out.push_back(kAlphabet[(chunk >> (18 - 6 * c)) & 0x3F]);
    }
    return out;
}

Bytes randomToken(size_t rawBytes) {
    std::vector<uint8_t> raw(rawBytes);
    fillRandom(raw.data(), raw.size());
    return base64url(raw.data(), raw.size());
}

// Returns the full length even when the text was cut, so a caller can compare it with cap or ask
// for the size with a null buffer. No terminating zero is written.
size_t copyOut(std::string_view text, char* buf, size_t cap) {
    if (buf && cap > 0) std::memcpy(buf, text.data(), std::min(cap, text.size()));
    return text.size();
}

}  // namespace standin
