// Throughput of the module's UTF-8 to UTF-16 conversion (both overloads)
// against the reference decoder, on pools of distinct generated texts.
//
// Each iteration converts the next text of a pool, so neither the branch
// predictor nor the caches can learn a single input; the pools come from a
// fixed-seed generator, so every run measures the same texts. Run ratios.py
// for the module/reference table.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "module_codec.h"
#include "reference_utf8.h"

namespace {

// splitmix64: tiny and defined bit for bit, so the texts are the same with every
// standard library (its distributions are not).
class Rng {
public:
    explicit Rng(uint64_t seed) : state_(seed) {}
    uint64_t next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    uint32_t below(uint32_t bound) { return static_cast<uint32_t>(next() % bound); }
    bool chance(uint32_t percent) { return below(100) < percent; }

private:
    uint64_t state_;
};

enum class Kind { Ascii, Latin, Cjk, Emoji };

struct KindInfo {
    Kind kind;
    const char* name;
};
constexpr std::array<KindInfo, 4> kKinds{
    {{Kind::Ascii, "ascii"}, {Kind::Latin, "latin"}, {Kind::Cjk, "cjk"}, {Kind::Emoji, "emoji"}}};

struct SizeInfo {
    size_t bytes;
    const char* name;
    size_t poolTexts; // a power of two, for a cheap wrap-around
};
constexpr std::array<SizeInfo, 4> kSizes{
    {{16, "16", 1024}, {40, "40", 1024}, {128, "128", 1024}, {200 * 1024, "200K", 8}}};

size_t utf8Length(uint32_t cp) {
    return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
}

uint32_t asciiChar(Rng& rng) {
    // Mostly letters and spaces, like chat text and names.
    constexpr std::string_view kCommon = "etaoinshrdlucmfwypvbgkqjxz ETAOINSHRD      .,!?0123456789-_'";
    return static_cast<unsigned char>(kCommon[rng.below(static_cast<uint32_t>(kCommon.size()))]);
}

uint32_t nextChar(Kind kind, Rng& rng) {
    switch (kind) {
        case Kind::Ascii:
            return asciiChar(rng);
        case Kind::Latin:
            // About 12% of the characters from Latin-1 Supplement and Latin Extended-A.
            return rng.chance(12) ? 0xC0 + rng.below(0x180 - 0xC0) : asciiChar(rng);
        case Kind::Cjk:
            return 0x4E00 + rng.below(0x9FFF - 0x4E00 + 1);
        case Kind::Emoji: {
            // About one character in five an emoji, from three emoji blocks.
            if (!rng.chance(20)) return asciiChar(rng);
            constexpr std::array<std::array<uint32_t, 2>, 3> kBlocks{
                {{0x1F300, 0x1F64F}, {0x1F680, 0x1F6FF}, {0x1F900, 0x1F9FF}}};
            const auto& block = kBlocks[rng.below(kBlocks.size())];
            return block[0] + rng.below(block[1] - block[0] + 1);
        }
    }
    return '?';
}

// Exactly `bytes` bytes: when the next character does not fit, ASCII pads.
std::string makeText(Kind kind, size_t bytes, Rng& rng) {
    std::string text;
    text.reserve(bytes);
    while (text.size() < bytes) {
        uint32_t cp = nextChar(kind, rng);
        if (text.size() + utf8Length(cp) > bytes) cp = asciiChar(rng);
        quorvel::reference::appendUtf8(cp, text);
    }
    return text;
}

std::vector<std::string> makePool(Kind kind, const SizeInfo& size) {
    Rng rng(0x51A7E5EEDull ^ (static_cast<uint64_t>(kind) << 32) ^ size.bytes);
    std::vector<std::string> pool;
    std::u16string check;
    for (size_t i = 0; i < size.poolTexts; ++i) {
        pool.push_back(makeText(kind, size.bytes, rng));
        // A generator slip would measure the rejection path instead.
        if (!quorvel::reference::utf8ToUtf16(pool.back(), check)) {
            std::fprintf(stderr, "generated text is not well-formed UTF-8\n");
            std::abort();
        }
    }
    return pool;
}

void moduleRaw(benchmark::State& state, const std::vector<std::string>* pool, size_t bytes) {
    const auto out = std::make_unique<char16_t[]>(bytes);
    const size_t mask = pool->size() - 1;
    size_t next = 0;
    for (auto _ : state) {
        const std::string& text = (*pool)[next++ & mask];
        size_t units = quorvel::utf8ToUtf16(text.data(), text.size(), out.get());
        benchmark::DoNotOptimize(units);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}

template <bool (*Convert)(std::string_view, std::u16string&)>
void intoString(benchmark::State& state, const std::vector<std::string>* pool, size_t bytes) {
    // One string reused across iterations, as a caller converting many texts would.
    std::u16string out;
    const size_t mask = pool->size() - 1;
    size_t next = 0;
    for (auto _ : state) {
        const std::string& text = (*pool)[next++ & mask];
        bool ok = Convert(text, out);
        benchmark::DoNotOptimize(ok);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}

bool moduleString(std::string_view text, std::u16string& out) {
    return quorvel::utf8ToUtf16(text, out);
}
bool referenceString(std::string_view text, std::u16string& out) {
    return quorvel::reference::utf8ToUtf16(text, out);
}

} // namespace

int main(int argc, char** argv) {
    // The pools live until the end of main, past every benchmark run.
    std::vector<std::unique_ptr<std::vector<std::string>>> pools;
    for (const KindInfo& kind : kKinds) {
        for (const SizeInfo& size : kSizes) {
            pools.push_back(std::make_unique<std::vector<std::string>>(makePool(kind.kind, size)));
            const std::vector<std::string>* pool = pools.back().get();
            const std::string prefix = std::string("utf8/") + kind.name + "/" + size.name + "/";
            benchmark::RegisterBenchmark((prefix + "module_raw").c_str(), moduleRaw, pool, size.bytes);
            benchmark::RegisterBenchmark((prefix + "module_string").c_str(), intoString<moduleString>, pool,
                                         size.bytes);
            benchmark::RegisterBenchmark((prefix + "reference").c_str(), intoString<referenceString>, pool, size.bytes);
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
