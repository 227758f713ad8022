// The vector sample decoder, for processors with AVX2 (see SampleCoder.h).
#include "DUZLogDataTypes/SampleCoder.h"

#if defined(OVX4_VECTOR_CODER)

#include <cstdint>

#include <immintrin.h>

namespace duzsamples {

namespace {

// Writes the next four samples of `value` (low byte first) at the four 16-bit offsets of `at`.
OVX4_AVX2 inline void PlaceFour(unsigned char* base, std::uint64_t at, std::uint64_t& value) {
    base[at & 0xFFFFu] = static_cast<unsigned char>(value);
    base[(at >> 16) & 0xFFFFu] = static_cast<unsigned char>(value >> 8);
    base[(at >> 32) & 0xFFFFu] = static_cast<unsigned char>(value >> 16);
    base[at >> 48] = static_cast<unsigned char>(value >> 24);
    value >>= 32;
}

}  // namespace

// Sixteen input bytes per step, while no two zeros stand side by side (then every zero starts
// a pair and the byte after it is its count): each byte advances the output by 1 (a sample or
// 01), by its count (00 c) or by 0 (the count itself); a prefix sum of the advances places the
// stored samples over the zeros that the step first writes over its whole output. (Clearing the
// block up front instead halves the speed: the writes then miss the cache.)
OVX4_AVX2 void UncompressAvx2(unsigned char* s, std::size_t n, const unsigned char* in,
                              std::size_t length) {
    // A step moves the output by at most 16 * 255 and writes only inside that.
    constexpr std::size_t kReach = 16 * 255 + 16;
    const __m128i zero = _mm_setzero_si128();
    const __m128i one = _mm_set1_epi8(1);
    const __m128i lastWord = _mm_set1_epi16(0x0F0E);
    std::size_t i = 0;
    std::size_t o = 0;
    // Byte 0 all ones when in[i] is the count of a pair whose 00 ended the previous step (o
    // has taken that count already). Kept in a vector register: it is the one value that each
    // step hands to the next.
    __m128i lead = zero;
    while (i + 17 <= length && o + kReach <= n) {
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        const __m128i pairStart = _mm_andnot_si128(lead, _mm_cmpeq_epi8(b, zero));
        const unsigned starts = static_cast<unsigned>(_mm_movemask_epi8(pairStart));
        if ((starts & (starts << 1)) != 0) {
            // Zeros side by side: decode this stretch token by token.
            const std::size_t end = i + 16;
            i += _mm_movemask_epi8(lead) & 1;  // its pair is in o already
            while (i < end) {
                DecodeToken(s, n, in, length, i, o);
            }
            lead = zero;
            continue;
        }
        const __m128i isCount = _mm_or_si128(_mm_slli_si128(pairStart, 1), lead);
        const __m128i upToOne = _mm_cmpeq_epi8(_mm_max_epu8(b, one), one);
        if (_mm_movemask_epi8(_mm_or_si128(upToOne, lead)) == 0) {
            // Stored samples only.
            _mm_storeu_si128(reinterpret_cast<__m128i*>(s + o), b);
            o += 16;
            i += 16;
            continue;
        }
        const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 1));
        const __m128i advance =
            _mm_or_si128(_mm_and_si128(pairStart, next),
                         _mm_andnot_si128(_mm_or_si128(pairStart, isCount), one));
        const __m128i sample = _mm_andnot_si128(_mm_or_si128(upToOne, isCount), b);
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
        const std::size_t total = static_cast<std::uint16_t>(_mm_extract_epi16(high, 7));
        // Offsets and samples go through general registers: storing the vectors and reading
        // them back element by element stalls on store forwarding.
        const __m128i atLow = _mm_sub_epi16(low, lowStep);
        const __m128i atHigh = _mm_sub_epi16(high, highStep);
        std::uint64_t at0 = static_cast<std::uint64_t>(_mm_cvtsi128_si64(atLow));
        std::uint64_t at1 = static_cast<std::uint64_t>(_mm_extract_epi64(atLow, 1));
        std::uint64_t at2 = static_cast<std::uint64_t>(_mm_cvtsi128_si64(atHigh));
        std::uint64_t at3 = static_cast<std::uint64_t>(_mm_extract_epi64(atHigh, 1));
        std::uint64_t value0 = static_cast<std::uint64_t>(_mm_cvtsi128_si64(sample));
        std::uint64_t value1 = static_cast<std::uint64_t>(_mm_extract_epi64(sample, 1));
        // In order, so that a zero written for a code is overwritten by the sample that
        // follows it.
        unsigned char* base = s + o;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(base), zero);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(base + 16), zero);
        if (total > 32) {
            std::memset(base + 32, 0, total - 32);
        }
        PlaceFour(base, at0, value0);
        PlaceFour(base, at1, value0);
        PlaceFour(base, at2, value1);
        PlaceFour(base, at3, value1);
        o += total;
        i += 16;
        lead = _mm_srli_si128(pairStart, 15);
    }
    // The count of a pair that ended the last step has been taken into o already.
    i += _mm_movemask_epi8(lead) & 1;
    FinishUncompress(s, n, in, length, i, o);
}
}  // namespace duzsamples

#endif  // OVX4_VECTOR_CODER
