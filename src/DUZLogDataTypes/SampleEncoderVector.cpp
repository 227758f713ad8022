// The vector sample encoders: one for processors with AVX2, one for those with AVX-512 and its
// byte compress (see SampleCoder.h). Both code windows of 64 samples the same way.
#include "DUZLogDataTypes/SampleCoder.h"

#if defined(OVX4_VECTOR_CODER)

#include <cstdint>

#include <immintrin.h>

namespace duzsamples {

namespace {

// Shuffle controls that move the bytes of an 8-byte group selected by the index's bits to the
// front of the group; `high` is the same for the upper half of a 16-byte register.
struct CPackTable {
    std::uint64_t low[256];
    std::uint64_t high[256];
};

constexpr CPackTable MakePackTable() {
    CPackTable t{};
    for (unsigned m = 0; m < 256; ++m) {
        std::uint64_t low = 0;
        std::uint64_t high = 0;
        unsigned k = 0;
        for (unsigned b = 0; b < 8; ++b) {
            if ((m >> b) & 1u) {
                low |= std::uint64_t{b} << (8 * k);
                high |= std::uint64_t{b + 8} << (8 * k);
                ++k;
            }
        }
        // Unused lanes take byte 0 of the group; they land past the packed bytes and are
        // overwritten by the next group or left past the end of the stream.
        t.low[m] = low;
        t.high[m] = high;
    }
    return t;
}

constexpr CPackTable kPack = MakePackTable();

// Stores the bytes of `v` selected by the 16 bits of `keep` at `at`, in order; writes 16 bytes
// from `at` on. The caller places each 16-sample block from the window's own start, so the
// stores of a window do not wait on one another.
OVX4_AVX2 inline void PackStore(unsigned char* at, __m128i v, unsigned keep) {
    const unsigned k0 = keep & 0xFFu;
    const unsigned k1 = (keep >> 8) & 0xFFu;
    // Two 8-byte loads: inserting the second from a general register is much slower.
    const __m128i control = _mm_castps_si128(_mm_loadh_pi(
        _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(&kPack.low[k0]))),
        reinterpret_cast<const __m64*>(&kPack.high[k1])));
    const __m128i packed = _mm_shuffle_epi8(v, control);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at), packed);
    // movhps has no alignment requirement, whatever the pointer type of the intrinsic says.
    _mm_storeh_pi(reinterpret_cast<__m64*>(at + __builtin_popcount(k0)), _mm_castsi128_ps(packed));
}

// Writes the full 00 FF pairs of an open run of z samples, 16 pairs per store, leaving z below
// 255. With o <= i - z (i: the sample after the run) the stores stay below i + 32.
OVX4_AVX2 inline void WriteFullPairs(unsigned char* out, std::size_t& o, std::size_t& z) {
    if (z < 255) {
        return;
    }
    const std::size_t pairs = z / 255;
    const __m256i fullPairs = _mm256_set1_epi16(static_cast<short>(0xFF00));
    for (std::size_t k = 0; k < pairs; k += 16) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + o + 2 * k), fullPairs);
    }
    o += 2 * pairs;
    z -= 255 * pairs;
}

// A window of 64 samples gives at most one byte per sample: a stored sample its value; the
// last small sample of a run its length (so that a single one gives 01); the one before it the
// 00 of a longer run's pair. Only a run that ends on the window's first sample has its 00 before
// the window, written ahead of it.
//
// The lengths come from a running maximum, over the lanes, of the positions of stored samples:
// stored sample j has the position j + 1 + kBias and an open run of z samples before the window
// the position kBias - z, so that every length fits a byte while z <= kBias.
constexpr unsigned kBias = 255 - 64;

struct CWindow {
    __m256i w0, w1;          // the samples
    __m256i small0, small1;  // all ones where a sample is below the threshold
    __m256i next0, next1;    // the same for the sample after each
    std::uint64_t keep;      // bit j: sample j gives a byte
};

// Running maximum over each 16-byte lane.
OVX4_AVX2 inline __m256i LaneMax(__m256i v) {
    v = _mm256_max_epu8(v, _mm256_slli_si256(v, 1));
    v = _mm256_max_epu8(v, _mm256_slli_si256(v, 2));
    v = _mm256_max_epu8(v, _mm256_slli_si256(v, 4));
    return _mm256_max_epu8(v, _mm256_slli_si256(v, 8));
}

// The last byte of the low lane into every byte of the high lane (0 in the low lane); the last
// byte of the high lane into every byte of both.
OVX4_AVX2 inline __m256i SpreadLowLane(__m256i v) {
    return _mm256_shuffle_epi8(_mm256_permute2x128_si256(v, v, 0x08), _mm256_set1_epi8(15));
}
OVX4_AVX2 inline __m256i SpreadHighLane(__m256i v) {
    return _mm256_shuffle_epi8(_mm256_permute2x128_si256(v, v, 0x11), _mm256_set1_epi8(15));
}

// Codes a window continuing a run whose position (see kBias) is `start`. Writes below
// out + o + 64.
OVX4_AVX2 __attribute__((always_inline)) inline void CodeWindow(const CWindow& c, unsigned start,
                                                                unsigned char* out,
                                                                std::size_t& o) {
    const __m256i position0 = _mm256_setr_epi8(
        -64, -63, -62, -61, -60, -59, -58, -57, -56, -55, -54, -53, -52, -51, -50, -49, -48, -47,
        -46, -45, -44, -43, -42, -41, -40, -39, -38, -37, -36, -35, -34, -33);  // j + 1 + kBias
    const __m256i position1 = _mm256_add_epi8(position0, _mm256_set1_epi8(32));
    __m256i last0 = LaneMax(_mm256_andnot_si256(c.small0, position0));
    __m256i last1 = LaneMax(_mm256_andnot_si256(c.small1, position1));
    last0 = _mm256_max_epu8(last0, SpreadLowLane(last0));
    last0 = _mm256_max_epu8(last0, _mm256_set1_epi8(static_cast<char>(start)));
    last1 = _mm256_max_epu8(last1, SpreadLowLane(last1));
    last1 = _mm256_max_epu8(last1, SpreadHighLane(last0));
    // The run length so far, 0 where a sample is stored; given where the next sample is stored.
    const __m256i length0 = _mm256_andnot_si256(c.next0, _mm256_sub_epi8(position0, last0));
    const __m256i length1 = _mm256_andnot_si256(c.next1, _mm256_sub_epi8(position1, last1));
    const __m256i bytes0 = _mm256_blendv_epi8(c.w0, length0, c.small0);
    const __m256i bytes1 = _mm256_blendv_epi8(c.w1, length1, c.small1);
    // Each block's place from the window's start: 16-bit prefixes of the kept samples.
    const std::uint64_t keep = c.keep;
    unsigned char* const at = out + o;
    PackStore(at, _mm256_castsi256_si128(bytes0), static_cast<unsigned>(keep));
    PackStore(at + __builtin_popcount(static_cast<unsigned>(keep & 0xFFFFu)),
              _mm256_extracti128_si256(bytes0, 1), static_cast<unsigned>(keep >> 16));
    PackStore(at + __builtin_popcount(static_cast<unsigned>(keep)), _mm256_castsi256_si128(bytes1),
              static_cast<unsigned>(keep >> 32));
    PackStore(at + __builtin_popcountll(keep << 16), _mm256_extracti128_si256(bytes1, 1),
              static_cast<unsigned>(keep >> 48));
    o += static_cast<std::size_t>(__builtin_popcountll(keep));
}

// v < t exactly when max(v, t - 1) == t - 1 (`limit` is t - 1 in every byte).
OVX4_AVX2 inline __m256i Small(const unsigned char* s, __m256i limit) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
    return _mm256_cmpeq_epi8(_mm256_max_epu8(v, limit), limit);
}

// Whether the 128 samples from s on are all small.
OVX4_AVX2 inline bool AllSmall(const unsigned char* s, __m256i limit) {
    const __m256i* v = reinterpret_cast<const __m256i*>(s);
    const __m256i high =
        _mm256_max_epu8(_mm256_max_epu8(_mm256_loadu_si256(v), _mm256_loadu_si256(v + 1)),
                        _mm256_max_epu8(_mm256_loadu_si256(v + 2), _mm256_loadu_si256(v + 3)));
    // Saturating subtraction leaves only bytes above t - 1, the stored samples.
    const __m256i above = _mm256_subs_epu8(high, limit);
    return _mm256_testz_si256(above, above) != 0;
}

// After an empty window (and a small sample after it), which only lengthens the open run: the
// run's full pairs are written when it ends, all at once, and a stretch of the water column with
// nothing in it is crossed 128 samples per step, as long as the sample after them is small too.
OVX4_AVX2 __attribute__((always_inline)) inline void CrossEmpty(const unsigned char* s,
                                                                std::size_t n, __m256i limit,
                                                                std::size_t& i, std::size_t& z) {
    z += 64;
    i += 64;
    while (i + 128 + 80 <= n && AllSmall(s + i + 1, limit)) {
        z += 128;
        i += 128;
    }
}

// When the open run would not fit a window's bytes even after its full pairs: its codes are
// written here, up to the window's first stored sample (or through the window when none is), and
// the samples before that one are returned, to be left out of the window's bytes.
OVX4_AVX2 __attribute__((always_inline)) inline std::uint64_t FlushLongRun(
    std::uint64_t small, unsigned char* out, std::size_t& o, std::size_t& z) {
    const std::uint64_t stored = ~small;
    const std::uint64_t before = (stored & (0 - stored)) - 1;
    z += static_cast<std::size_t>(__builtin_popcountll(before));
    FlushRun(out, o, z);
    return before;
}

}  // namespace

// Windows of 64 samples: empty ones only lengthen the open run, the others are coded without a
// branch per run.
OVX4_AVX2 unsigned int CompressAvx2(const unsigned char* s, std::size_t n, unsigned char* out,
                                    unsigned char threshold) {
    if (threshold == 0) {
        return CompressPortable(s, n, out, threshold);
    }
    std::size_t i = 0;
    std::size_t o = 0;
    // Pending small samples before s + i: any number after empty windows, below 255 once
    // their full pairs are written.
    std::size_t z = 0;
    // o <= i - z holds at the start of every window (no run takes more bytes than samples), so
    // the writes of a window stay below i + 64; it reads one sample past itself.
    const __m256i limit = _mm256_set1_epi8(static_cast<char>(threshold - 1));
    while (i + 80 <= n) {
        CWindow c;
        c.w0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
        c.w1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i + 32));
        c.small0 = _mm256_cmpeq_epi8(_mm256_max_epu8(c.w0, limit), limit);
        c.small1 = _mm256_cmpeq_epi8(_mm256_max_epu8(c.w1, limit), limit);
        c.next0 = Small(s + i + 1, limit);
        c.next1 = Small(s + i + 33, limit);
        const std::uint64_t small =
            static_cast<std::uint32_t>(_mm256_movemask_epi8(c.small0)) |
            std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(c.small1))} << 32;
        const std::uint64_t nextSmall =
            static_cast<std::uint32_t>(_mm256_movemask_epi8(c.next0)) |
            std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(c.next1))} << 32;
        // Bit j: samples j and j + 1 are both small, so that sample j gives no byte of its own
        // unless sample j + 1 ends a run.
        const std::uint64_t bothSmall = small & nextSmall;
        if (bothSmall == ~std::uint64_t{0}) {
            CrossEmpty(s, n, limit, i, z);
            continue;
        }
        // A sample gives a byte when it is stored, when the next one is (it ends a run), or
        // when the next one ends a run.
        const std::uint64_t runEnds = small ^ bothSmall;
        c.keep = ~bothSmall | runEnds >> 1;
        unsigned start = static_cast<unsigned>(kBias - z);
        if (z > kBias) {
            WriteFullPairs(out, o, z);
            start = static_cast<unsigned>(kBias - z);
            if (z > kBias) {
                // The window is coded from its first stored sample on (or gives nothing when
                // the run ends with it).
                c.keep &= ~FlushLongRun(small, out, o, z);
                start = 0;
            }
        }
        // The 00 of a pair for a run that ends on the first sample (without a branch: z is 0
        // about as often as not).
        out[o] = 0;
        o += runEnds & (0 - z) >> 63;
        CodeWindow(c, start, out, o);
        // The run left open at the end of the window: the small samples after the last one
        // that is stored or followed by a stored one (none when the next sample is stored).
        z = static_cast<std::size_t>(__builtin_clzll(~bothSmall));
        i += 64;
    }
    WriteFullPairs(out, o, z);
    return FinishCompress(s, i, n, out, o, z, threshold);
}

// The same windows in one 64-byte register each, the masks in mask registers. The run lengths
// need no running maximum: the positions of the samples that end a run (the stored ones after
// sample 0) are compressed into a list, each less the one before it (or the open run's start)
// is the run it ends, and expanding that list puts each length on the sample before. The kept
// bytes are packed by one more compress.
OVX4_AVX512 unsigned int CompressAvx512(const unsigned char* s, std::size_t n, unsigned char* out,
                                        unsigned char threshold) {
    if (threshold == 0) {
        return CompressPortable(s, n, out, threshold);
    }
    std::size_t i = 0;
    std::size_t o = 0;
    // As in CompressAvx2: the pending small samples before s + i, with o <= i - z at the start
    // of every window, whose writes stay below i + 64.
    std::size_t z = 0;
    const __m256i limit = _mm256_set1_epi8(static_cast<char>(threshold - 1));
    const __m512i bound = _mm512_set1_epi8(static_cast<char>(threshold));
    // Sample j at position j + 1, in bytes: differences are taken modulo 256, and no run length
    // that a window codes exceeds 255 (see kBias). nextPosition holds the position of the sample
    // after each.
    const __m512i nextPosition =
        _mm512_set_epi64(0x41403F3E3D3C3B3A, 0x3938373635343332, 0x31302F2E2D2C2B2A,
                         0x2928272625242322, 0x21201F1E1D1C1B1A, 0x1918171615141312,
                         0x11100F0E0D0C0B0A, 0x0908070605040302);
    const __m512i one = _mm512_set1_epi8(1);
    while (i + 80 <= n) {
        const __m512i w = _mm512_loadu_si512(s + i);
        const std::uint64_t small = _mm512_cmplt_epu8_mask(w, bound);
        const std::uint64_t nextSmall = _mm512_cmplt_epu8_mask(_mm512_loadu_si512(s + i + 1), bound);
        const std::uint64_t bothSmall = small & nextSmall;
        if (bothSmall == ~std::uint64_t{0}) {
            CrossEmpty(s, n, limit, i, z);
            continue;
        }
        const std::uint64_t runEnds = small ^ bothSmall;
        std::uint64_t keep = ~bothSmall | runEnds >> 1;
        if (z > kBias) {
            WriteFullPairs(out, o, z);
            if (z > kBias) {
                keep &= ~FlushLongRun(small, out, o, z);
            }
        }
        out[o] = 0;
        o += runEnds & (0 - z) >> 63;
        // The stored samples among 1 to 64, each with the one before it: sample 0 when it is
        // stored (the open run is then empty), else the open run's start, z before sample 0.
        const std::uint64_t nextStored = ~nextSmall;
        const __m512i stops = _mm512_maskz_compress_epi8(nextStored, nextPosition);
        const __m512i first = _mm512_set1_epi8(static_cast<char>((~small & 1) - z));
        const __m512i previous = _mm512_mask_expand_epi8(first, ~std::uint64_t{1}, stops);
        // Each run's length on the sample before the stored one that ends it: its last small
        // sample, or a stored one, where the blend takes the sample instead. 0 elsewhere.
        const __m512i runs = _mm512_sub_epi8(_mm512_sub_epi8(stops, previous), one);
        const __m512i length = _mm512_maskz_expand_epi8(nextStored, runs);
        const __m512i bytes = _mm512_mask_blend_epi8(small, w, length);
        _mm512_storeu_si512(out + o, _mm512_maskz_compress_epi8(keep, bytes));
        o += static_cast<std::size_t>(__builtin_popcountll(keep));
        z = static_cast<std::size_t>(__builtin_clzll(~bothSmall));
        i += 64;
    }
    WriteFullPairs(out, o, z);
    return FinishCompress(s, i, n, out, o, z, threshold);
}

}  // namespace duzsamples

#endif  // OVX4_VECTOR_CODER
