// The vector sample decoder, for processors with AVX2 (see SampleCoder.h), and its form for
// processors with AVX-512, which differs only in a step of its own for dense stretches.
//
// The decoder reads sixteen input bytes per step, whatever they hold, so that the next step's
// loads never wait for this one: all a step hands to the next is the output offset and whether
// it ended on the 00 of a pair. Within a step every byte advances the output by 1 (a sample or
// 01), by its count (00 c) or by 0 (the count itself), and a prefix sum of the advances gives
// the output end of each byte's code.
//
// Where the next 32 bytes hold no 00 (a third of them on typical frames, within echoes), they
// are the next 32 samples as they are, 01 read as 0, and take one store and no search. Other
// 32 bytes are, where they can be, two steps side by side, one in each 128-bit lane: a half
// whose samples all lie within its first 32 (or 64) output bytes is searched in two (or four)
// parts of 16, and the two halves share the work of telling the codes apart and summing them.
//
// In a half, each output byte finds the input byte whose code covers it by a binary search in
// the ends, 32 at once, and a shuffle writes them, zeros and all. A half whose samples reach
// further (single samples between runs) and a step taken alone clear their output and place
// their sixteen bytes one by one at offsets from a prefix sum, the same instructions whatever
// the step holds; stretches with zeros side by side (00 00, found only in damaged streams) are
// decoded token by token. With AVX-512, two halves that give at most 64 bytes together are
// written by one byte expand instead of the search.
//
// Steps are independent but long: what bounds the speed is how many of them the processor keeps
// in flight, so a step keeps its chain of dependent instructions short and takes its constants
// from memory rather than building them.
#include "DUZLogDataTypes/SampleCoder.h"

#if defined(OVX4_VECTOR_CODER)

#include <cstdint>

#include <immintrin.h>

namespace duzsamples {

namespace {

// The vectors a step uses, each byte repeated in both halves (a step works on the same
// sixteen bytes in both 128-bit lanes, so that the shuffles can reach all of them from either).
struct alignas(32) CConstants {
    std::uint8_t position[32];  // the output byte of each lane
    std::uint8_t one[32];
    std::uint8_t two[32];
    std::uint8_t three[32];
    std::uint8_t four[32];
    std::uint8_t seven[32];
    std::uint8_t eight[32];
    std::uint8_t limit[32];  // ends are held at 64 for a search: only ends up to 64 matter
    std::uint8_t window[32];
    std::uint8_t wideLimit[32];  // ends held at 96 tell whether a sample ends past 64
    std::uint8_t wideWindow[32];
    std::uint8_t halfPosition[4][32];  // output byte of each lane in part k of a half
    std::uint8_t firstByte[32];        // all ones in byte 0 only
};

constexpr CConstants MakeConstants() {
    CConstants c{};
    for (int k = 0; k < 32; ++k) {
        c.position[k] = static_cast<std::uint8_t>(k);
        c.one[k] = 1;
        c.two[k] = 2;
        c.three[k] = 3;
        c.four[k] = 4;
        c.seven[k] = 7;
        c.eight[k] = 8;
        c.limit[k] = 64;
        c.window[k] = 32;
        c.wideLimit[k] = 96;
        c.wideWindow[k] = 64;
        for (int part = 0; part < 4; ++part) {
            c.halfPosition[part][k] = static_cast<std::uint8_t>(16 * part + k % 16);
        }
        c.firstByte[k] = k == 0 ? 0xFF : 0;
    }
    return c;
}

constexpr CConstants kConstants = MakeConstants();

// A constant read from memory as such: left to itself the compiler builds each one afresh in
// every step from a general register, three instructions where a memory operand costs none.
OVX4_AVX2 inline __m256i Load(const std::uint8_t (&v)[32]) {
    const std::uint8_t* at = v;
    __asm__("" : "+r"(at));
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(at));
}

// Writes the next four samples of `value` (low byte first) at the four 16-bit offsets of `at`.
OVX4_AVX2 inline void PlaceFour(unsigned char* base, std::uint64_t at, std::uint64_t& value) {
    base[at & 0xFFFFu] = static_cast<unsigned char>(value);
    base[(at >> 16) & 0xFFFFu] = static_cast<unsigned char>(value >> 8);
    base[(at >> 32) & 0xFFFFu] = static_cast<unsigned char>(value >> 16);
    base[at >> 48] = static_cast<unsigned char>(value >> 24);
    value >>= 32;
}

// Places the stored samples of a step whose output is `total` bytes one by one over zeros:
// `advance` holds each byte's advance, `sample` the stored samples (0 elsewhere). Writes
// max(kPlacedZeros, total + 1) bytes where `room` allows the first, else max(64, total + 1)
// (a code that ends the step writes a zero just past it); total < room.
//
// No branch depends on where the samples fall: sonar frames mix steps whose samples all lie
// in the first bytes with steps that put single samples between runs of tens of zeros, and a
// choice between them is mispredicted often enough to cost more than these sixteen stores.
constexpr std::size_t kPlacedZeros = 320;

// Always inlined: left to itself the compiler calls it from the step loop, saving and restoring
// the loop's vectors around each call.
OVX4_AVX2 inline __attribute__((always_inline)) void PlaceEach(unsigned char* base,
                                                               std::size_t total, std::size_t room,
                                                               __m128i advance, __m128i sample) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i lastWord = _mm_set1_epi16(0x0F0E);
    __m128i low = _mm_cvtepu8_epi16(advance);
    __m128i high = _mm_unpackhi_epi8(advance, zero);
    const __m128i lowStep = low;
    const __m128i highStep = high;
    low = _mm_add_epi16(low, _mm_slli_si128(low, 2));
    high = _mm_add_epi16(high, _mm_slli_si128(high, 2));
    low = _mm_add_epi16(low, _mm_slli_si128(low, 4));
    high = _mm_add_epi16(high, _mm_slli_si128(high, 4));
    low = _mm_add_epi16(low, _mm_slli_si128(low, 8));
    high = _mm_add_epi16(high, _mm_slli_si128(high, 8));
    high = _mm_add_epi16(high, _mm_shuffle_epi8(low, lastWord));
    // Offsets and samples go through general registers: storing the vectors and reading them
    // back element by element stalls on store forwarding.
    const __m128i atLow = _mm_sub_epi16(low, lowStep);
    const __m128i atHigh = _mm_sub_epi16(high, highStep);
    std::uint64_t value0 = static_cast<std::uint64_t>(_mm_cvtsi128_si64(sample));
    std::uint64_t value1 = static_cast<std::uint64_t>(_mm_extract_epi64(sample, 1));
    const __m256i zeros = _mm256_setzero_si256();
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(base), zeros);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(base + 32), zeros);
    if (total <= kPlacedZeros && room >= kPlacedZeros) {
        // The same stores for every step up to a few runs long.
#pragma GCC unroll 8
        for (std::size_t k = 64; k < kPlacedZeros; k += 32) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(base + k), zeros);
        }
    } else if (total > 64) {
        // A long run: zeros to its exact end, the last store overlapping the one before.
        for (std::size_t k = 64; k + 32 < total; k += 32) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(base + k), zeros);
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(base + total - 32), zeros);
    }
    // In order, so that a zero written for a code is overwritten by the sample that follows it.
    PlaceFour(base, static_cast<std::uint64_t>(_mm_cvtsi128_si64(atLow)), value0);
    PlaceFour(base, static_cast<std::uint64_t>(_mm_extract_epi64(atLow, 1)), value0);
    PlaceFour(base, static_cast<std::uint64_t>(_mm_cvtsi128_si64(atHigh)), value1);
    PlaceFour(base, static_cast<std::uint64_t>(_mm_extract_epi64(atHigh, 1)), value1);
}

// Decodes the sixteen bytes from in[i] token by token (the first is skipped when it is the
// count of a pair that o holds already), stopping early when the output is full; i ends past
// the last token, which may reach one byte beyond the sixteen.
__attribute__((noinline)) void DecodeStretch(unsigned char* s, std::size_t n,
                                             const unsigned char* in, std::size_t length,
                                             bool skipCount, std::size_t& i, std::size_t& o) {
    const std::size_t end = i + 16;
    i += skipCount ? 1 : 0;
    while (i < end && o < n) {
        DecodeToken(s, n, in, length, i, o);
    }
}

// One step of the search below: moves `index` on by `step` in the lanes where the byte
// index + step - 1, the last one the move passes over, ends at or before the lane's output byte.
template <int step>
OVX4_AVX2 inline __m256i SearchStep(__m256i ends, __m256i position, __m256i index,
                                    const std::uint8_t (&last)[32],
                                    const std::uint8_t (&move)[32]) {
    const __m256i beyond =
        _mm256_cmpgt_epi8(_mm256_shuffle_epi8(ends, _mm256_add_epi8(index, Load(last))), position);
    return _mm256_add_epi8(index, _mm256_andnot_si256(beyond, Load(move)));
}

// For each of the 32 output bytes p of a step, the input byte whose code covers it: the number
// of bytes whose code ends at or before p, found by a binary search in the non-decreasing `ends`
// (held at 64), all 32 lanes at once. Counts end together with their 00, so a run's bytes find
// its 00.
OVX4_AVX2 inline __m256i CoveringByte(__m256i ends, __m256i position) {
    const __m256i beyond =
        _mm256_cmpgt_epi8(_mm256_shuffle_epi8(ends, Load(kConstants.seven)), position);
    __m256i index = _mm256_andnot_si256(beyond, Load(kConstants.eight));
    index = SearchStep<4>(ends, position, index, kConstants.three, kConstants.four);
    index = SearchStep<2>(ends, position, index, kConstants.one, kConstants.two);
    const __m256i last = _mm256_cmpgt_epi8(_mm256_shuffle_epi8(ends, index), position);
    return _mm256_add_epi8(index, _mm256_add_epi8(last, Load(kConstants.one)));
}

// Writes the 16 * kParts output bytes of each half of a two-half step, the first half's at
// s + o and the second's after its end, then zeros to 32 bytes past them for a run that reaches
// further (the second half overwrites what the first wrote past its end); o moves on by both.
template <int kParts>
OVX4_AVX2 inline void WriteHalves(unsigned char* s, std::size_t& o, std::size_t first,
                                  std::size_t second, __m256i ends, __m256i sample) {
    const auto& positions = kConstants.halfPosition;
    __m256i part[kParts];
#pragma GCC unroll 4
    for (int k = 0; k < kParts; ++k) {
        part[k] = _mm256_shuffle_epi8(sample, CoveringByte(ends, Load(positions[k])));
    }
    const __m256i zero = _mm256_setzero_si256();
    unsigned char* at = s + o;
#pragma GCC unroll 2
    for (int k = 0; k < kParts; k += 2) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(at + 16 * k),
                            _mm256_permute2x128_si256(part[k], part[k + 1], 0x20));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(at + 16 * kParts), zero);
    at += first;
#pragma GCC unroll 2
    for (int k = 0; k < kParts; k += 2) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(at + 16 * k),
                            _mm256_permute2x128_si256(part[k], part[k + 1], 0x31));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(at + 16 * kParts), zero);
    o += first + second;
}

// The step loops below differ only in this step, which the AVX2 loop leaves out.
struct CNoDenseStep {
    static constexpr bool kTaken = false;
    OVX4_AVX2 static inline __attribute__((always_inline)) void Write(unsigned char*, __m256i,
                                                                      __m256i, __m256i, __m256i,
                                                                      __m256i) {}
};

// Writes the 64 output bytes of 32 input bytes (two halves as in TwoHalves) that hold no zeros
// side by side and give at most 64 bytes, as dense frames do (short runs between samples): a
// bit per output byte marks where a stored sample goes, and the stored samples, packed
// together, are spread out to those bytes over zeros in one store. `end` holds the output end
// of each byte's code within its half, `sums` each half's output size in byte 0 of its lane.
//
// Not inlined by itself: the step loop it sits in is compiled for AVX2, and only the decoder
// for AVX-512, which takes the loop in whole, can take this step into it.
struct CDenseStep {
    static constexpr bool kTaken = true;
    // 1 << each of the low eight bytes of `start`, 0 for 64 and more.
    OVX4_AVX512 static inline __m512i Bits(__m128i start) {
        return _mm512_maskz_sllv_epi64(0xFF, _mm512_set1_epi64(1),
                                       _mm512_maskz_cvtepu8_epi64(0xFF, start));
    }

    OVX4_AVX512 static inline void Write(unsigned char* at, __m256i wide, __m256i end,
                                         __m256i advance, __m256i notStored, __m256i sums) {
        // Output start of each byte's code, the second half's moved on by the first's size;
        // the other bytes' shift is made 255, so that they get no bit.
        const __m256i firstSize = _mm256_shuffle_epi8(sums, _mm256_setzero_si256());
        const __m256i start = _mm256_or_si256(
            _mm256_add_epi8(_mm256_sub_epi8(end, advance),
                            _mm256_permute2x128_si256(firstSize, firstSize, 0x08)),
            notStored);
        // The bits, 1 << start, eight bytes at a time. (The zero-masked forms throughout: the
        // others start from an undefined vector the compiler takes for uninitialised.)
        const __m128i startLow = _mm256_castsi256_si128(start);
        const __m128i startHigh = _mm256_extracti128_si256(start, 1);
        const __m512i all = _mm512_ternarylogic_epi64(
            Bits(startLow), Bits(_mm_unpackhi_epi64(startLow, startLow)),
            _mm512_or_si512(Bits(startHigh), Bits(_mm_unpackhi_epi64(startHigh, startHigh))),
            0xFE);
        const __m256i four = _mm256_or_si256(_mm512_maskz_extracti64x4_epi64(0xF, all, 0),
                                             _mm512_maskz_extracti64x4_epi64(0xF, all, 1));
        __m128i two = _mm_or_si128(_mm256_castsi256_si128(four), _mm256_extracti128_si256(four, 1));
        two = _mm_or_si128(two, _mm_unpackhi_epi64(two, two));
        const std::uint64_t places = static_cast<std::uint64_t>(_mm_cvtsi128_si64(two));
        const std::uint32_t stored =
            ~static_cast<std::uint32_t>(_mm256_movemask_epi8(notStored));
        const __m512i packed = _mm512_maskz_compress_epi8(stored, _mm512_castsi256_si512(wide));
        _mm512_storeu_si512(at, _mm512_maskz_expand_epi8(places, packed));
    }
};

// Moves past 32 input bytes whose 00s are `isZero`: the last byte, when a 00, starts a pair
// whose count opens the next step.
OVX4_AVX2 inline void EndTwoHalves(std::size_t& i, __m256i isZero, __m256i& lead) {
    i += 32;
    const __m256i last = _mm256_srli_si256(isZero, 15);
    lead = _mm256_permute2x128_si256(last, last, 0x11);
}

// Decodes the 32 bytes from in[i] as two halves of sixteen side by side, each with its own
// output: searched when each half puts its stored samples within the first 64 bytes of its
// output and writes at most 96, else placed one by one, half after half. False, with nothing
// written, where zeros lie side by side or the output has no room for the halves one by one.
// `wide` holds the 32 bytes, `isZero` their 00s, `lead` is as in the step loop. in[i - 1] and
// in[i + 32] are readable and o + 192 <= n.
template <class Dense>
OVX4_AVX2 inline __attribute__((always_inline)) bool TwoHalves(
    unsigned char* s, std::size_t n, const unsigned char* in, std::size_t& i, std::size_t& o,
    __m256i wide, __m256i isZero, __m256i& lead) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i one = Load(kConstants.one);
    const __m256i before = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i - 1));
    const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i + 1));
    // With no zeros side by side every 00 starts a pair, so a byte is a count exactly when the
    // byte before it is a 00; the first one's pair began in the step before.
    const __m256i isCount =
        _mm256_blendv_epi8(_mm256_cmpeq_epi8(before, zero), lead, Load(kConstants.firstByte));
    const __m256i notStored =
        _mm256_or_si256(_mm256_cmpeq_epi8(_mm256_min_epu8(wide, one), wide), isCount);
    const __m256i advance = _mm256_andnot_si256(isCount, _mm256_blendv_epi8(one, next, isZero));
    // Output end of each byte's code within its half, saturated, then held at 96.
    __m256i end = _mm256_adds_epu8(advance, _mm256_slli_si256(advance, 1));
    end = _mm256_adds_epu8(end, _mm256_slli_si256(end, 2));
    end = _mm256_adds_epu8(end, _mm256_slli_si256(end, 4));
    end = _mm256_adds_epu8(end, _mm256_slli_si256(end, 8));
    const __m256i exactEnd = end;
    if constexpr (Dense::kTaken) {
        // Most 32-byte stretches of dense frames take the dense step: it is decided before the
        // work that only the other two forms need. The sizes are taken again below on purpose:
        // taken once for both, ahead of this test, they cost dense frames about 4 %.
        __m256i sums = _mm256_sad_epu8(advance, zero);
        sums = _mm256_add_epi64(sums, _mm256_shuffle_epi32(sums, 0x4E));
        const std::size_t size = static_cast<std::size_t>(_mm256_cvtsi256_si32(sums)) +
                                 static_cast<std::size_t>(
                                     _mm_cvtsi128_si32(_mm256_extracti128_si256(sums, 1)));
        const __m256i sideBySide = _mm256_and_si256(isZero, isCount);
        if (_mm256_testz_si256(sideBySide, sideBySide) && size <= 64) {
            Dense::Write(s + o, wide, exactEnd, advance, notStored, sums);
            o += size;
            EndTwoHalves(i, isZero, lead);
            return true;
        }
    }
    end = _mm256_min_epu8(end, Load(kConstants.wideLimit));
    const __m256i sideBySide = _mm256_and_si256(isZero, isCount);
    const __m256i pastWindow =
        _mm256_andnot_si256(notStored, _mm256_cmpgt_epi8(end, Load(kConstants.window)));
    const __m256i pastWide =
        _mm256_andnot_si256(notStored, _mm256_cmpgt_epi8(end, Load(kConstants.wideWindow)));
    const __m256i cannot = _mm256_or_si256(sideBySide, pastWide);
    __m256i sums = _mm256_sad_epu8(advance, zero);
    sums = _mm256_add_epi64(sums, _mm256_shuffle_epi32(sums, 0x4E));
    const std::size_t first = static_cast<std::size_t>(_mm256_cvtsi256_si32(sums));
    const std::size_t second =
        static_cast<std::size_t>(_mm_cvtsi128_si32(_mm256_extracti128_si256(sums, 1)));
    const __m256i sample = _mm256_andnot_si256(notStored, wide);
    if (_mm256_testz_si256(cannot, cannot) && std::max(first, second) <= 96) {
        const __m256i ends = _mm256_min_epu8(end, Load(kConstants.limit));
        if (_mm256_testz_si256(pastWindow, pastWindow) && std::max(first, second) <= 64) {
            WriteHalves<2>(s, o, first, second, ends, sample);
        } else {
            WriteHalves<4>(s, o, first, second, ends, sample);
        }
    } else {
        // The second half writes at least 64 bytes, as a step alone does.
        if (!_mm256_testz_si256(sideBySide, sideBySide) ||
            first + std::max<std::size_t>(second + 1, 64) > n - o) {
            return false;
        }
        // Samples between runs: each half on its own, from what has been worked out already.
        PlaceEach(s + o, first, n - o, _mm256_castsi256_si128(advance),
                  _mm256_castsi256_si128(sample));
        PlaceEach(s + o + first, second, n - o - first, _mm256_extracti128_si256(advance, 1),
                  _mm256_extracti128_si256(sample, 1));
        o += first + second;
    }
    EndTwoHalves(i, isZero, lead);
    return true;
}

// A step writes at least this many bytes wherever its own output ends, and never past n.
constexpr std::size_t kStepWrite = 64;

// The 32 bytes at in[i] as they would be copied: their 00s as a bit mask, and the count of the
// one pair they may hold where it can be taken in stride (at most 32 zeros, the count within the
// 32 bytes, room for the stores and loads of CopyStored), else 0.
struct CStoredStretch {
    __m256i bytes;
    unsigned zeros;
    std::size_t count;
};

OVX4_AVX2 inline CStoredStretch LoadStretch(std::size_t n, const unsigned char* in,
                                            std::size_t length, std::size_t i, std::size_t o) {
    CStoredStretch r;
    r.bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
    r.zeros = static_cast<unsigned>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(r.bytes, _mm256_setzero_si256())));
    r.count = 0;
    if (r.zeros != 0 && (r.zeros & (r.zeros - 1)) == 0) {
        const std::size_t k = static_cast<std::size_t>(__builtin_ctz(r.zeros));
        if (k <= 30 && i + k + 34 <= length) {
            const std::size_t c = in[i + k + 1];
            if (c <= 32 && o + 64 + c <= n) {
                r.count = c;
            }
        }
    }
    return r;
}

// Writes the 32 samples of `stretch` (bytes without a 00, in[i] not a count) at s + o, and so on
// for as long as the next 32 bytes hold no 00 either, or one short pair that can be taken in
// stride: within echoes and in frames that are nearly all stored samples the stream is copied in
// a loop of its own, without the step's other tests. Leaves the first 32 bytes that hold more
// (or the end) to the steps.
OVX4_AVX2 inline __attribute__((always_inline)) void CopyStored(unsigned char* s, std::size_t n,
                                                                const unsigned char* in,
                                                                std::size_t length, std::size_t& i,
                                                                std::size_t& o,
                                                                CStoredStretch stretch) {
    const __m256i one = Load(kConstants.one);
    for (;;) {
        const __m256i samples =
            _mm256_andnot_si256(_mm256_cmpeq_epi8(stretch.bytes, one), stretch.bytes);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(s + o), samples);
        if (stretch.zeros == 0) {
            o += 32;
        } else {
            // The samples before the pair stand; its zeros and then the bytes after its count
            // are stored over the rest, each store over the one before. The last store reaches
            // past the new o (within n, as LoadStretch made sure), where the next code's own
            // stores write again, as every step's do.
            const std::size_t k = static_cast<std::size_t>(__builtin_ctz(stretch.zeros));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(s + o + k), _mm256_setzero_si256());
            const __m256i rest =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i + k + 2));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(s + o + k + stretch.count),
                                _mm256_andnot_si256(_mm256_cmpeq_epi8(rest, one), rest));
            o += 30 + stretch.count;
        }
        i += 32;
        if (i + 32 > length || o + kStepWrite > n) {
            return;
        }
        stretch = LoadStretch(n, in, length, i, o);
        if (stretch.zeros != 0 && stretch.count == 0) {
            return;
        }
    }
}

// The step loop of the vector decoders, with or without the dense step.
template <class Dense>
OVX4_AVX2 inline __attribute__((always_inline)) void UncompressSteps(unsigned char* s,
                                                                     std::size_t n,
                                                                     const unsigned char* in,
                                                                     std::size_t length) {
    const __m256i zero = _mm256_setzero_si256();
    std::size_t i = 0;
    std::size_t o = 0;
    // Bytes 0 and 16 all ones when in[i] is the count of a pair whose 00 ended the previous
    // step (o has taken that count already).
    __m256i lead = zero;
    while (i + 17 <= length && o + kStepWrite <= n) {
        if (i + 32 <= length) {
            // 32 bytes without a 00 (and not starting on a count) are 32 samples as they are,
            // with 01 read as 0.
            const __m256i wide = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
            const __m256i isZero = _mm256_cmpeq_epi8(wide, zero);
            const __m256i pairOrCount = _mm256_or_si256(isZero, lead);
            if (_mm256_testz_si256(pairOrCount, pairOrCount)) {
                CopyStored(s, n, in, length, i, o, {wide, 0, 0});
                continue;
            }
            if (i > 0 && i + 33 <= length && o + 192 <= n &&
                TwoHalves<Dense>(s, n, in, i, o, wide, isZero, lead)) {
                continue;
            }
        }
        const __m256i b =
            _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i)));
        const __m256i pairStart = _mm256_andnot_si256(lead, _mm256_cmpeq_epi8(b, zero));
        const unsigned starts =
            static_cast<unsigned>(_mm_movemask_epi8(_mm256_castsi256_si128(pairStart)));
        if ((starts & (starts << 1)) != 0) {
            // Zeros side by side: decode this stretch token by token.
            // Through copies, so that i and o stay in registers in the steps.
            std::size_t at = i;
            std::size_t written = o;
            DecodeStretch(s, n, in, length, _mm256_movemask_epi8(lead) & 1, at, written);
            i = at;
            o = written;
            lead = zero;
            if (o == n) {
                break;
            }
            continue;
        }
        const __m128i step = _mm256_castsi256_si128(b);
        const __m128i startsHere = _mm256_castsi256_si128(pairStart);
        const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 1));
        const __m128i one = _mm_set1_epi8(1);
        const __m128i isCount =
            _mm_or_si128(_mm_slli_si128(startsHere, 1), _mm256_castsi256_si128(lead));
        const __m128i upToOne = _mm_cmpeq_epi8(_mm_min_epu8(step, one), step);
        const __m128i notStored = _mm_or_si128(upToOne, isCount);
        const __m128i advance = _mm_andnot_si128(isCount, _mm_blendv_epi8(one, next, startsHere));
        const __m128i sums = _mm_sad_epu8(advance, _mm_setzero_si128());
        const std::size_t total = static_cast<std::size_t>(_mm_cvtsi128_si64(sums)) +
                                  static_cast<std::size_t>(_mm_extract_epi64(sums, 1));
        if (total >= n - o) {
            break;
        }
        PlaceEach(s + o, total, n - o, advance, _mm_andnot_si128(notStored, step));
        o += total;
        i += 16;
        lead = _mm256_srli_si256(pairStart, 15);
    }
    // The count of a pair that ended the last step has been taken into o already.
    i += _mm256_movemask_epi8(lead) & 1;
    FinishUncompress(s, n, in, length, i, o);
}

}  // namespace

OVX4_AVX2 void UncompressAvx2(unsigned char* s, std::size_t n, const unsigned char* in,
                              std::size_t length) {
    UncompressSteps<CNoDenseStep>(s, n, in, length);
}

// Flattened, so that the dense step, which the AVX2 loop cannot take in, is taken in here.
__attribute__((flatten)) OVX4_AVX512 void UncompressAvx512(unsigned char* s, std::size_t n,
                                                           const unsigned char* in,
                                                           std::size_t length) {
    UncompressSteps<CDenseStep>(s, n, in, length);
}

}  // namespace duzsamples

#endif  // OVX4_VECTOR_CODER
