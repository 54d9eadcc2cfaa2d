#include "bridge/codec.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#elif defined(__ARM_NEON)
#include <arm_neon.h>
#endif

namespace quorvel {
namespace {

inline unsigned char at(const char* text, size_t i) noexcept {
    return static_cast<unsigned char>(text[i]);
}
inline bool isContinuation(unsigned char b) noexcept {
    return (b & 0xC0u) == 0x80u;
}

// TAB, LF and CR as spaces, everything else as it is.
inline char16_t blankSeparator(unsigned char b) noexcept {
    return (b == '\t' || b == '\n' || b == '\r') ? u' ' : static_cast<char16_t>(b);
}
#if defined(__SSE2__)
inline __m128i blankSeparators(__m128i bytes) noexcept {
    const __m128i separators = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\t')), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n'))),
        _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\r')));
    return _mm_or_si128(_mm_andnot_si128(separators, bytes), _mm_and_si128(separators, _mm_set1_epi8(' ')));
}
#elif defined(__ARM_NEON)
inline uint8x16_t blankSeparators(uint8x16_t bytes) noexcept {
    const uint8x16_t separators =
        vorrq_u8(vorrq_u8(vceqq_u8(bytes, vdupq_n_u8('\t')), vceqq_u8(bytes, vdupq_n_u8('\n'))),
                 vceqq_u8(bytes, vdupq_n_u8('\r')));
    return vbslq_u8(separators, vdupq_n_u8(' '), bytes);
}
#endif

// Widens the run of ASCII bytes at the start of the text and returns its
// length. With the vector paths the run ends at the first non-ASCII byte;
// the portable path stops at whole 8-byte words. Texts of fewer than four
// bytes, and on the portable path the last bytes of any text, are left for
// the caller's byte-wise loop. May write units past the run, always within
// the first `size` units of `out`; the caller's conversion overwrites them or
// leaves them past the units it reports.
//
// The widening is written with the target's baseline vector instructions
// (SSE2 on x86-64, Advanced SIMD on arm64) so that its speed does not depend
// on whether a compiler at a given optimisation level vectorises a byte loop;
// other targets get a portable word-at-a-time loop. Loads and stores go
// through memcpy, which compiles to one unaligned vector move and has no
// alignment or aliasing requirement.
//
// With kBlank, TAB, LF and CR become spaces on the way (see
// utf8ToUtf16Blanking).
#if defined(__SSE2__)
// blankSeparators, tried only when some byte is CR (13) or below: text
// rarely holds a separator, and the test is cheaper than the blanking.
inline __m128i blankIfAny(__m128i bytes) noexcept {
    const __m128i low = _mm_cmpeq_epi8(_mm_min_epu8(bytes, _mm_set1_epi8('\r')), bytes);
    return _mm_movemask_epi8(low) == 0 ? bytes : blankSeparators(bytes);
}

// Widens the 16 bytes at text + at into out + at; returns how many of them,
// from the first, are ASCII.
template <bool kBlank> inline size_t widenBlock(const char* text, size_t at, char16_t* out) noexcept {
    __m128i bytes;
    std::memcpy(&bytes, text + at, sizeof bytes);
    if constexpr (kBlank) bytes = blankIfAny(bytes);
    const auto high = static_cast<unsigned>(_mm_movemask_epi8(bytes));
    const __m128i zero = _mm_setzero_si128();
    const __m128i first = _mm_unpacklo_epi8(bytes, zero);
    const __m128i second = _mm_unpackhi_epi8(bytes, zero);
    std::memcpy(out + at, &first, sizeof first);
    std::memcpy(out + at + 8, &second, sizeof second);
    return high == 0 ? 16 : static_cast<size_t>(__builtin_ctz(high));
}

// The same for the 8 or 4 (kBytes) bytes at text + at.
template <bool kBlank, size_t kBytes> inline size_t widenWord(const char* text, size_t at, char16_t* out) noexcept {
    __m128i bytes;
    if constexpr (kBytes == 8) {
        uint64_t word;
        std::memcpy(&word, text + at, sizeof word);
        bytes = _mm_cvtsi64_si128(static_cast<long long>(word));
    } else {
        uint32_t word;
        std::memcpy(&word, text + at, sizeof word);
        bytes = _mm_cvtsi32_si128(static_cast<int>(word));
    }
    if constexpr (kBlank) bytes = blankIfAny(bytes);
    const auto high = static_cast<unsigned>(_mm_movemask_epi8(bytes));
    const __m128i wide = _mm_unpacklo_epi8(bytes, _mm_setzero_si128());
    std::memcpy(out + at, &wide, kBytes * sizeof(char16_t));
    return high == 0 ? kBytes : static_cast<size_t>(__builtin_ctz(high));
}

// Fewer than 16 bytes: two words that overlap when the length is not twice
// theirs, the second ending with the text, so that no byte is read or
// written past it.
template <bool kBlank, size_t kBytes> inline size_t widenShort(const char* text, size_t size, char16_t* out) noexcept {
    const size_t head = widenWord<kBlank, kBytes>(text, 0, out);
    if (head != kBytes) return head;
    // Bytes up to kBytes are ASCII: the second word's first non-ASCII byte,
    // if any, is at or past them.
    const size_t tail = size - kBytes;
    return tail + widenWord<kBlank, kBytes>(text, tail, out);
}
#endif

template <bool kBlank> inline size_t widenAscii(const char* text, size_t size, char16_t* out) noexcept {
#if defined(__SSE2__)
    if (size < 16) {
        if (size >= 8) return widenShort<kBlank, 8>(text, size, out);
        if (size >= 4) return widenShort<kBlank, 4>(text, size, out);
        return 0;
    }
    size_t i = 0;
    for (; i + 16 <= size; i += 16) {
        const size_t ascii = widenBlock<kBlank>(text, i, out);
        if (ascii != 16) return i + ascii;
    }
    if (i == size) return i;
    // The last block ends with the text and overlaps the one before: the
    // bytes up to i are ASCII, so its first non-ASCII byte is at or past i.
    const size_t last = size - 16;
    return last + widenBlock<kBlank>(text, last, out);
#elif defined(__ARM_NEON)
    size_t i = 0;
    for (; i + 16 <= size; i += 16) {
        uint8x16_t bytes;
        std::memcpy(&bytes, text + i, sizeof bytes);
        if constexpr (kBlank) bytes = blankSeparators(bytes);
        // Four bits per byte, set for the non-ASCII ones.
        const uint8x16_t high = vcgeq_u8(bytes, vdupq_n_u8(0x80));
        const uint64_t nibbles = vget_lane_u64(vreinterpret_u64_u8(vshrn_n_u16(vreinterpretq_u16_u8(high), 4)), 0);
        const size_t ascii = nibbles == 0 ? 16 : static_cast<size_t>(__builtin_ctzll(nibbles)) / 4;
        if (ascii != 0) {
            const uint16x8_t first = vmovl_u8(vget_low_u8(bytes));
            const uint16x8_t second = vmovl_high_u8(bytes);
            std::memcpy(out + i, &first, sizeof first);
            std::memcpy(out + i + 8, &second, sizeof second);
        }
        if (ascii != 16) return i + ascii;
    }
    if (i + 8 <= size) {
        uint8x8_t bytes;
        std::memcpy(&bytes, text + i, sizeof bytes);
        if (vmaxv_u8(bytes) < 0x80u) {
            if constexpr (kBlank) bytes = vget_low_u8(blankSeparators(vcombine_u8(bytes, bytes)));
            const uint16x8_t wide = vmovl_u8(bytes);
            std::memcpy(out + i, &wide, sizeof wide);
            i += 8;
        }
    }
    return i;
#else
    // One test per word, then the eight bytes widened from a local copy,
    // which stores through `out` cannot alias.
    size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        unsigned char bytes[8];
        std::memcpy(bytes, text + i, sizeof bytes);
        uint64_t word;
        std::memcpy(&word, bytes, sizeof word);
        if ((word & 0x8080808080808080ull) != 0) break;
        for (size_t k = 0; k < 8; ++k)
            out[i + k] = kBlank ? blankSeparator(bytes[k]) : static_cast<char16_t>(bytes[k]);
    }
    return i;
#endif
}

// utf8ToUtf16, with or without the blanking of separators.
template <bool kBlank> size_t convert(const char* text, size_t size, char16_t* out) noexcept {
    size_t i = 0;
    size_t n = 0;
    while (i < size) {
        // ASCII runs a block at a time, still a single pass over the text;
        // tried only where one starts, so that text of multi-byte characters
        // goes from sequence to sequence.
        if (at(text, i) < 0x80u) {
            const size_t ascii = widenAscii<kBlank>(text + i, size - i, out + n);
            i += ascii;
            n += ascii;
            if (i >= size) break;
        }
        const unsigned char lead = at(text, i);
        if (lead < 0x80u) {
            out[n++] = kBlank ? blankSeparator(lead) : static_cast<char16_t>(lead);
            i += 1;
        } else if (lead >= 0xC2u && lead <= 0xDFu) {
            if (i + 2 > size) return kUtf8Invalid;
            const unsigned char b1 = at(text, i + 1);
            if (!isContinuation(b1)) return kUtf8Invalid;
            out[n++] = static_cast<char16_t>(((lead & 0x1Fu) << 6) | (b1 & 0x3Fu));
            i += 2;
        } else if (lead >= 0xE0u && lead <= 0xEFu) {
            if (i + 3 > size) return kUtf8Invalid;
            const unsigned char b1 = at(text, i + 1);
            const unsigned char b2 = at(text, i + 2);
            // After E0 only A0..BF (no overlong forms); after ED only 80..9F
            // (no encoded surrogates).
            const unsigned char lo = lead == 0xE0u ? 0xA0u : 0x80u;
            const unsigned char hi = lead == 0xEDu ? 0x9Fu : 0xBFu;
            if (b1 < lo || b1 > hi || !isContinuation(b2)) return kUtf8Invalid;
            out[n++] = static_cast<char16_t>(((lead & 0x0Fu) << 12) | ((b1 & 0x3Fu) << 6) | (b2 & 0x3Fu));
            i += 3;
        } else if (lead >= 0xF0u && lead <= 0xF4u) {
            if (i + 4 > size) return kUtf8Invalid;
            const unsigned char b1 = at(text, i + 1);
            const unsigned char b2 = at(text, i + 2);
            const unsigned char b3 = at(text, i + 3);
            // After F0 only 90..BF (no overlong forms); after F4 only 80..8F
            // (nothing above U+10FFFF).
            const unsigned char lo = lead == 0xF0u ? 0x90u : 0x80u;
            const unsigned char hi = lead == 0xF4u ? 0x8Fu : 0xBFu;
            if (b1 < lo || b1 > hi || !isContinuation(b2) || !isContinuation(b3)) return kUtf8Invalid;
            const uint32_t cp = ((lead & 0x07u) << 18) | ((b1 & 0x3Fu) << 12) | ((b2 & 0x3Fu) << 6) | (b3 & 0x3Fu);
            const uint32_t v = cp - 0x10000u;
            out[n++] = static_cast<char16_t>(0xD800u + (v >> 10));
            out[n++] = static_cast<char16_t>(0xDC00u + (v & 0x3FFu));
            i += 4;
        } else {
            return kUtf8Invalid; // 80..C1, F5..FF
        }
    }
    return n;
}

} // namespace

size_t utf8ToUtf16(const char* text, size_t size, char16_t* out) noexcept {
    return convert<false>(text, size, out);
}

size_t utf8ToUtf16Blanking(const char* text, size_t size, char16_t* out) noexcept {
    return convert<true>(text, size, out);
}

#if defined(__SSE2__)
namespace {

// A machine text of at least one block that is ASCII throughout, as join
// secrets and tokens are: one test over the whole text, then every block
// widened, the last one overlapping the one before it, so that the text
// takes no byte-wise step at all. False for any other text, with any of the
// first `size` units of `out` possibly written.
bool widenAsciiText(const char* text, size_t size, char16_t* out) noexcept {
    constexpr size_t kBlock = 16;
    if (size < kBlock) return false;
    const size_t last = size - kBlock;
    __m128i any = _mm_setzero_si128();
    for (size_t i = 0;; i += kBlock) {
        const size_t at = i < last ? i : last;
        __m128i bytes;
        std::memcpy(&bytes, text + at, sizeof bytes);
        any = _mm_or_si128(any, bytes);
        if (at == last) break;
    }
    if (_mm_movemask_epi8(any) != 0) return false;
    const __m128i zero = _mm_setzero_si128();
    for (size_t i = 0;; i += kBlock) {
        const size_t at = i < last ? i : last;
        __m128i bytes;
        std::memcpy(&bytes, text + at, sizeof bytes);
        const __m128i first = _mm_unpacklo_epi8(bytes, zero);
        const __m128i second = _mm_unpackhi_epi8(bytes, zero);
        std::memcpy(out + at, &first, sizeof first);
        std::memcpy(out + at + 8, &second, sizeof second);
        if (at == last) break;
    }
    return true;
}

} // namespace
#endif

size_t machineTextToUtf16(const char* text, size_t size, char16_t* out) noexcept {
#if defined(__SSE2__)
    if (widenAsciiText(text, size, out)) return size;
#endif
    // Well-formed text, the common case, in one pass of the fast path.
    const size_t whole = utf8ToUtf16(text, size, out);
    if (whole != kUtf8Invalid) return whole;
    // Otherwise sequence by sequence. The lead byte gives the only length a
    // well-formed sequence starting there can have; the strict conversion of
    // exactly those bytes decides whether it is one.
    size_t i = 0;
    size_t n = 0;
    while (i < size) {
        const unsigned char lead = at(text, i);
        const size_t length = lead < 0x80u ? 1 : lead < 0xE0u ? 2 : lead < 0xF0u ? 3 : 4;
        const size_t units = i + length <= size ? utf8ToUtf16(text + i, length, out + n) : kUtf8Invalid;
        if (units != kUtf8Invalid) {
            n += units;
            i += length;
        } else {
            out[n++] = static_cast<char16_t>(0xDC00u | lead);
            i += 1;
        }
    }
    return n;
}

namespace {

inline bool isHighSurrogate(uint32_t u) noexcept {
    return (u & 0xFC00u) == 0xD800u;
}
inline bool isLowSurrogate(uint32_t u) noexcept {
    return (u & 0xFC00u) == 0xDC00u;
}

// utf16ToUtf8, or with kMachine utf16ToMachineText.
template <bool kMachine> size_t narrow(const char16_t* units, size_t count, char* out) noexcept {
    size_t i = 0;
    size_t n = 0;
    while (i < count) {
        // ASCII runs four units at a time, tried only where one starts.
        if (units[i] < 0x80u) {
            for (; i + 4 <= count; i += 4, n += 4) {
                uint64_t word;
                std::memcpy(&word, units + i, sizeof word);
                if ((word & 0xFF80FF80FF80FF80ull) != 0) break;
                out[n] = static_cast<char>(units[i]);
                out[n + 1] = static_cast<char>(units[i + 1]);
                out[n + 2] = static_cast<char>(units[i + 2]);
                out[n + 3] = static_cast<char>(units[i + 3]);
            }
            if (i >= count) break;
        }
        const uint32_t u = units[i];
        if (u < 0x80u) {
            out[n++] = static_cast<char>(u);
            i += 1;
        } else if (u < 0x800u) {
            out[n++] = static_cast<char>(0xC0u | (u >> 6));
            out[n++] = static_cast<char>(0x80u | (u & 0x3Fu));
            i += 1;
        } else if (isHighSurrogate(u) && i + 1 < count && isLowSurrogate(units[i + 1])) {
            const uint32_t cp = 0x10000u + ((u - 0xD800u) << 10) + (units[i + 1] - 0xDC00u);
            out[n++] = static_cast<char>(0xF0u | (cp >> 18));
            out[n++] = static_cast<char>(0x80u | ((cp >> 12) & 0x3Fu));
            out[n++] = static_cast<char>(0x80u | ((cp >> 6) & 0x3Fu));
            out[n++] = static_cast<char>(0x80u | (cp & 0x3Fu));
            i += 2;
        } else if (kMachine && u >= 0xDC80u && u <= 0xDCFFu) {
            out[n++] = static_cast<char>(u - 0xDC00u); // a byte that was not UTF-8
            i += 1;
        } else {
            // A lone surrogate has no UTF-8 form: U+FFFD stands in for it.
            const uint32_t cp = (u & 0xF800u) == 0xD800u ? 0xFFFDu : u;
            out[n++] = static_cast<char>(0xE0u | (cp >> 12));
            out[n++] = static_cast<char>(0x80u | ((cp >> 6) & 0x3Fu));
            out[n++] = static_cast<char>(0x80u | (cp & 0x3Fu));
            i += 1;
        }
    }
    return n;
}

} // namespace

size_t utf16ToUtf8(const char16_t* units, size_t count, char* out) noexcept {
    return narrow<false>(units, count, out);
}

size_t utf16ToMachineText(const char16_t* units, size_t count, char* out) noexcept {
    return narrow<true>(units, count, out);
}

} // namespace quorvel
