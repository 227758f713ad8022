#include "DUZLogDataTypes/SampleCoder.h"

#include <atomic>
#include <cstdint>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace duzsamples {

namespace {

// Length of the run of samples from `i` on that are below the threshold (`small` true) or at
// or above it (`small` false); sixteen samples at a time where SSE2 is there. threshold >= 1.
inline std::size_t RunFrom(const unsigned char* s, std::size_t i, std::size_t n, bool small,
                           unsigned char threshold) {
    std::size_t j = i;
#if defined(__SSE2__)
    // s < t exactly when max(s, t - 1) == t - 1.
    const __m128i limit = _mm_set1_epi8(static_cast<char>(threshold - 1));
    const unsigned flip = small ? 0xFFFFu : 0u;
    for (; j + 16 <= n; j += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + j));
        const unsigned smallBits =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(v, limit), limit)));
        const unsigned otherKind = smallBits ^ flip;
        if (otherKind != 0) {
            return j + static_cast<std::size_t>(__builtin_ctz(otherKind)) - i;
        }
    }
#endif
    while (j < n && (s[j] < threshold) == small) {
        ++j;
    }
    return j - i;
}

}  // namespace

unsigned int CompressPortable(const unsigned char* s, std::size_t n, unsigned char* out,
                              unsigned char threshold) {
    std::size_t o = 0;
    std::size_t i = 0;
    if (threshold == 0) {
        // Nothing is small: every sample is stored as it is.
        std::memcpy(out, s, n);
        o = i = n;
    }
    // Each pass stores a run of samples at or above the threshold as they are, then a run of
    // small ones as 00 c pairs and, for an odd one left, 01. A run of k samples never takes
    // more than k bytes, so o <= i at the start of every run: the 16-byte copy and the pair
    // written ahead below stay inside the n + 2 bytes of `out`.
    while (i < n) {
        const std::size_t stored = RunFrom(s, i, n, false, threshold);
        if (stored != 0) {
#if defined(__SSE2__)
            if (stored <= 16 && i + 16 <= n) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + o),
                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i)));
            } else
#endif
            {
                std::memcpy(out + o, s + i, stored);
            }
            o += stored;
            i += stored;
            if (i == n) {
                break;
            }
        }
        std::size_t z = RunFrom(s, i, n, true, threshold);
        i += z;
        while (z > 255) {
            out[o] = 0;
            out[o + 1] = 255;
            o += 2;
            z -= 255;
        }
        // 1 <= z <= 255: one sample is 01, more are 00 z. Both bytes are written either way
        // (the second is overwritten after a single one).
        const bool single = z == 1;
        out[o] = single ? 1 : 0;
        out[o + 1] = static_cast<unsigned char>(z);
        o += single ? 1 : 2;
    }
    return FinishCompress(s, n, n, out, o, 0, threshold);
}

void UncompressPortable(unsigned char* s, std::size_t n, const unsigned char* in,
                        std::size_t length) {
    std::size_t i = 0;
    std::size_t o = 0;
    // Fast part, while a whole run and 32 bytes of slack fit in the output and a pair fits in
    // the input: bytes past o are not decoded yet, so each step may first clear 32 of them
    // and then store its sample over the first.
    while (o + 255 + 32 <= n && i + 2 <= length) {
        const unsigned char b = in[i];
        std::memset(s + o, 0, 32);
        s[o] = b > 1 ? b : 0;
        if (b == 0) {
            const std::size_t c = in[i + 1];
            if (c > 32) {
                std::memset(s + o + 32, 0, c - 32);
            }
            o += c;
            i += 2;
        } else {
            ++o;
            ++i;
        }
    }
    FinishUncompress(s, n, in, length, i, o);
}

namespace {

using CompressFn = unsigned int (*)(const unsigned char*, std::size_t, unsigned char*,
                                    unsigned char);
using UncompressFn = void (*)(unsigned char*, std::size_t, const unsigned char*, std::size_t);

struct CSampleCoder {
    CompressFn compress;
    UncompressFn uncompress;
};

constexpr CSampleCoder kPortableCoder{CompressPortable, UncompressPortable};

bool HasAvx2() {
#if defined(OVX4_VECTOR_CODER)
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
#else
    return false;
#endif
}

// Reported only where the operating system saves the AVX-512 registers.
bool HasAvx512Encoder() {
#if defined(OVX4_VECTOR_CODER)
    __builtin_cpu_init();
    return HasAvx2() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vbmi2");
#else
    return false;
#endif
}

// The AVX2 coder, or null on a processor without it.
const CSampleCoder* Avx2Coder() {
#if defined(OVX4_VECTOR_CODER)
    static constexpr CSampleCoder coder{CompressAvx2, UncompressAvx2};
    static const bool available = HasAvx2();
    return available ? &coder : nullptr;
#else
    return nullptr;
#endif
}

// The widest vector coder the processor has, or null.
const CSampleCoder* VectorCoder() {
#if defined(OVX4_VECTOR_CODER)
    static constexpr CSampleCoder wide{CompressAvx512, UncompressAvx512};
    static const bool available = HasAvx512Encoder();
    return available ? &wide : Avx2Coder();
#else
    return nullptr;
#endif
}

std::atomic<const CSampleCoder*>& ActiveCoder() {
    static std::atomic<const CSampleCoder*> active{VectorCoder() != nullptr ? VectorCoder()
                                                                            : &kPortableCoder};
    return active;
}

}  // namespace

bool SelectVectorCoder(bool vector) {
    const CSampleCoder* coder = VectorCoder();
    if (vector && coder == nullptr) {
        return false;
    }
    ActiveCoder().store(vector ? coder : &kPortableCoder, std::memory_order_relaxed);
    return true;
}

bool SelectAvx2Coder() {
    const CSampleCoder* coder = Avx2Coder();
    if (coder == nullptr) {
        return false;
    }
    ActiveCoder().store(coder, std::memory_order_relaxed);
    return true;
}

unsigned int Compress(const unsigned char* s, std::size_t n, unsigned char* out,
                      unsigned char threshold) {
    return ActiveCoder().load(std::memory_order_relaxed)->compress(s, n, out, threshold);
}

void Uncompress(unsigned char* s, std::size_t n, const unsigned char* in, std::size_t length) {
    ActiveCoder().load(std::memory_order_relaxed)->uncompress(s, n, in, length);
}

}  // namespace duzsamples
