// The vector sample encoder, for processors with AVX2 (see SampleCoder.h).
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

// Stores the bytes of `v` selected by the 16 bits of `keep` at out + o, in order; writes 16
// bytes from out + o on.
OVX4_AVX2 inline void PackStore(unsigned char* out, std::size_t& o, __m128i v, unsigned keep) {
    const unsigned k0 = keep & 0xFFu;
    const unsigned k1 = keep >> 8;
    const __m128i control = _mm_set_epi64x(static_cast<long long>(kPack.high[k1]),
                                           static_cast<long long>(kPack.low[k0]));
    const __m128i packed = _mm_shuffle_epi8(v, control);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + o), packed);
    o += static_cast<std::size_t>(__builtin_popcount(k0));
    // The high half goes through the unaligned 64-bit store as well: a double store would
    // assume 8-byte alignment, which out + o has not.
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + o), _mm_unpackhi_epi64(packed, packed));
    o += static_cast<std::size_t>(__builtin_popcount(k1));
}

// Once an open run reaches 255 samples its first pair is known: writes 00 FF and takes 255
// off z. z below 510 on entry, below 255 on return.
inline void TakeFullPair(unsigned char* out, std::size_t& o, std::size_t& z) {
    const bool full = z >= 255;
    out[o] = 0;
    out[o + 1] = 255;
    o += full ? 2 : 0;
    z -= full ? 255 : 0;
}

// Thirty-two samples per block. In a block, sample j emits its byte when it is stored, the
// code of its run when it is small and sample j + 1 is stored, and nothing otherwise; the run
// length at j comes from a running maximum of the positions of stored samples, carried from
// the low 16 lanes into the high ones. A run still open at the end of the block is carried in
// z. The position of stored sample j is kept as j + 1 + kBias32, and an open run of z samples
// as the position kBias32 - z before the block, so that every length fits a byte while
// z <= kBias32.
//
// CodeBlock32 codes the block at `s` (w: the samples, small: the mask of those below the
// threshold, m: its bits), continuing the open run z (below 255 on entry and on return). With
// o <= i - z (i: the block's first sample) its writes stay below i + 40.
constexpr std::size_t kBias32 = 255 - 32;

OVX4_AVX2 __attribute__((always_inline)) inline void CodeBlock32(const unsigned char* s, __m256i w,
                                                                 __m256i small, std::uint32_t m,
                                                                 unsigned char* out, std::size_t& o,
                                                                 std::size_t& z,
                                                                 unsigned char threshold) {
    if (m == 0xFFFFFFFFu) {
        z += 32;
        TakeFullPair(out, o, z);
        return;
    }
    if (z > kBias32 && (m & 1u) != 0) {
        // A long run ends inside this block: code it one sample at a time.
        for (int j = 0; j < 32; ++j) {
            if (s[j] < threshold) {
                ++z;
            } else {
                FlushRun(out, o, z);
                out[o++] = s[j];
            }
        }
        return;
    }
    const std::size_t ended = (m & 1u) == 0 ? z : 0;
    out[o] = ended == 1 ? 1 : 0;
    out[o + 1] = static_cast<unsigned char>(ended);
    o += (ended != 0 ? 1 : 0) + (ended > 1 ? 1 : 0);
    z -= ended;
    if (m == 0) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + o), w);
        o += 32;
        return;
    }
    const __m256i position = _mm256_setr_epi8(
        -32, -31, -30, -29, -28, -27, -26, -25, -24, -23, -22, -21, -20, -19, -18, -17, -16, -15,
        -14, -13, -12, -11, -10, -9, -8, -7, -6, -5, -4, -3, -2, -1);  // j + 1 + kBias32
    const __m256i one = _mm256_set1_epi8(1);
    __m256i last = _mm256_andnot_si256(small, position);
    last = _mm256_max_epu8(last, _mm256_slli_si256(last, 1));
    last = _mm256_max_epu8(last, _mm256_slli_si256(last, 2));
    last = _mm256_max_epu8(last, _mm256_slli_si256(last, 4));
    last = _mm256_max_epu8(last, _mm256_slli_si256(last, 8));
    // The low lane's last byte (its running maximum) into every byte of the high lane.
    const __m256i carry =
        _mm256_shuffle_epi8(_mm256_permute2x128_si256(last, last, 0x08), _mm256_set1_epi8(15));
    last = _mm256_max_epu8(last, carry);
    last = _mm256_max_epu8(last, _mm256_set1_epi8(static_cast<char>(kBias32 - z)));
    const __m256i length = _mm256_sub_epi8(position, last);  // run length so far; 0 if stored
    const __m256i single = _mm256_cmpeq_epi8(length, one);
    const __m256i stored = _mm256_xor_si256(small, _mm256_set1_epi8(-1));
    // stored[j + 1] in lane j, across the two lanes; 0 past the block.
    const __m256i nextStored =
        _mm256_alignr_epi8(_mm256_permute2x128_si256(stored, stored, 0x81), stored, 1);
    const __m256i runEnd = _mm256_and_si256(small, nextStored);
    const __m256i first =
        _mm256_or_si256(_mm256_andnot_si256(small, w), _mm256_and_si256(single, one));
    const __m256i keepFirst = _mm256_or_si256(stored, runEnd);
    const __m256i keepSecond = _mm256_andnot_si256(single, runEnd);
    // Per 128-bit lane: the low unpack holds samples 0-7 (and 16-23), the high one 8-15 (24-31).
    const __m256i low = _mm256_unpacklo_epi8(first, length);
    const __m256i high = _mm256_unpackhi_epi8(first, length);
    const std::uint32_t keepLow = static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_unpacklo_epi8(keepFirst, keepSecond)));
    const std::uint32_t keepHigh = static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_unpackhi_epi8(keepFirst, keepSecond)));
    PackStore(out, o, _mm256_castsi256_si128(low), keepLow & 0xFFFFu);
    PackStore(out, o, _mm256_castsi256_si128(high), keepHigh & 0xFFFFu);
    PackStore(out, o, _mm256_extracti128_si256(low, 1), keepLow >> 16);
    PackStore(out, o, _mm256_extracti128_si256(high, 1), keepHigh >> 16);
    z = static_cast<std::size_t>(__builtin_clz(~m));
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

// Where coding stands: the next sample, the output length and the open run.
struct CCodePosition {
    std::size_t i;
    std::size_t o;
    std::size_t z;
};

// The blocks after the last whole window, while their writes stay inside the n + 2 bytes of
// `out`; returns where the sample-by-sample end begins. Kept out of line, and taking the
// position by value, so that the window loop keeps its counters in registers.
OVX4_AVX2 __attribute__((noinline)) CCodePosition CodeTail(const unsigned char* s, std::size_t n,
                                                           unsigned char* out, CCodePosition p,
                                                           unsigned char threshold) {
    const __m256i limit = _mm256_set1_epi8(static_cast<char>(threshold - 1));
    for (; p.i + 40 <= n; p.i += 32) {
        const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + p.i));
        const __m256i small = _mm256_cmpeq_epi8(_mm256_max_epu8(w, limit), limit);
        CodeBlock32(s + p.i, w, small, static_cast<std::uint32_t>(_mm256_movemask_epi8(small)), out,
                    p.o, p.z, threshold);
    }
    return p;
}

}  // namespace

// Windows of 64 samples: empty ones only lengthen the open run; sparse ones (the water column)
// are coded stored sample by stored sample from a bit mask; dense ones (the seabed) block by
// block.
OVX4_AVX2 unsigned int CompressAvx2(const unsigned char* s, std::size_t n, unsigned char* out,
                                    unsigned char threshold) {
    if (threshold == 0) {
        return CompressPortable(s, n, out, threshold);
    }
    constexpr int kSparse = 8;  // stored samples up to which a window is coded bit by bit
    std::size_t i = 0;
    std::size_t o = 0;
    // Pending small samples before s + i: any number after empty windows, below 255 once
    // their full pairs are written.
    std::size_t z = 0;
    // o <= i - z holds at the start of every window (no run takes more bytes than samples), so
    // the writes of a window stay below i + 80.
    // v < t exactly when max(v, t - 1) == t - 1.
    const __m256i wideLimit = _mm256_set1_epi8(static_cast<char>(threshold - 1));
    while (i + 80 <= n) {
        // The window's stored samples as bits, from two 32-byte compares.
        const __m256i w0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
        const __m256i w1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i + 32));
        const __m256i small0 = _mm256_cmpeq_epi8(_mm256_max_epu8(w0, wideLimit), wideLimit);
        const __m256i small1 = _mm256_cmpeq_epi8(_mm256_max_epu8(w1, wideLimit), wideLimit);
        const std::uint64_t smallLow = static_cast<std::uint32_t>(_mm256_movemask_epi8(small0));
        const std::uint64_t smallHigh = static_cast<std::uint32_t>(_mm256_movemask_epi8(small1));
        std::uint64_t stored = ~(smallLow | smallHigh << 32);
        if (stored == 0) {
            // An empty window only lengthens the run; its full pairs are written when the run
            // ends, all at once.
            z += 64;
            i += 64;
            continue;
        }
        WriteFullPairs(out, o, z);
        if ((stored & (stored - 1)) == 0) {
            // A single stored sample, the usual window of a quiet water column: coded without
            // a branch.
            const std::size_t p = static_cast<std::size_t>(__builtin_ctzll(stored));
            z += p;
            TakeFullPair(out, o, z);
            out[o] = z == 1 ? 1 : 0;
            out[o + 1] = static_cast<unsigned char>(z);
            o += (z != 0 ? 1 : 0) + (z > 1 ? 1 : 0);
            out[o++] = s[i + p];
            z = 63 - p;
            i += 64;
            continue;
        }
        if (__builtin_popcountll(stored) <= kSparse) {
            std::size_t next = 0;  // window position after the last stored sample
            while (stored != 0) {
                const std::size_t p = static_cast<std::size_t>(__builtin_ctzll(stored));
                stored &= stored - 1;
                z += p - next;
                TakeFullPair(out, o, z);
                out[o] = z == 1 ? 1 : 0;
                out[o + 1] = static_cast<unsigned char>(z);
                o += (z != 0 ? 1 : 0) + (z > 1 ? 1 : 0);
                out[o++] = s[i + p];
                z = 0;
                next = p + 1;
            }
            z += 64 - next;
            TakeFullPair(out, o, z);
            i += 64;
            continue;
        }
        CodeBlock32(s + i, w0, small0, static_cast<std::uint32_t>(smallLow), out, o, z, threshold);
        CodeBlock32(s + i + 32, w1, small1, static_cast<std::uint32_t>(smallHigh), out, o, z,
                    threshold);
        i += 64;
    }
    WriteFullPairs(out, o, z);
    const CCodePosition end = CodeTail(s, n, out, CCodePosition{i, o, z}, threshold);
    return FinishCompress(s, end.i, n, out, end.o, end.z, threshold);
}

}  // namespace duzsamples

#endif  // OVX4_VECTOR_CODER
