// Coding of the image samples of target image records. Internal to the library: the record
// classes use it, and no public header includes it.
//
// The coders give the same bytes: a portable one and, on processors with AVX2, a vector one
// that codes 64-sample windows without a branch per run. Where the processor also has AVX-512
// with its byte compress, the vector coder encodes each window in one 64-byte register and
// decodes 32 bytes of dense frames (short runs between samples) in one step with a byte expand.
// Encoding is bound by the number of runs, and sonar frames alternate runs
// of a few samples in the seabed texture, so a coder that branches on every run end stalls on
// mispredictions. The coder is chosen once, from the processor's features, and can be switched
// for tests and benchmarks.
//
// The encoding itself is described with CTargetImageRecordDUZType3::CompressBlock. Encoding
// needs n + 2 bytes of output for n samples.
#ifndef OVX4_DUZLOGDATATYPES_SAMPLECODER_H_
#define OVX4_DUZLOGDATATYPES_SAMPLECODER_H_

#include <algorithm>
#include <cstddef>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#define OVX4_VECTOR_CODER 1
#define OVX4_AVX2 __attribute__((target("avx2,popcnt")))
#define OVX4_AVX512 __attribute__((target("avx2,popcnt,avx512f,avx512bw,avx512vbmi2")))
#endif

namespace duzsamples {

// The active coder. Returns the encoded length.
unsigned int Compress(const unsigned char* s, std::size_t n, unsigned char* out,
                      unsigned char threshold);
void Uncompress(unsigned char* s, std::size_t n, const unsigned char* in, std::size_t length);

// Makes the vector coder (true) or the portable one (false) the active one, from any thread;
// returns false, changing nothing, when the vector coder is not available on this processor.
bool SelectVectorCoder(bool vector);
// Makes the vector coder's AVX2 form the active one even where the processor has AVX-512, so
// that tests and benchmarks reach it there too; false (nothing changed) without AVX2.
bool SelectAvx2Coder();

// The portable coder, for every processor.
unsigned int CompressPortable(const unsigned char* s, std::size_t n, unsigned char* out,
                              unsigned char threshold);
void UncompressPortable(unsigned char* s, std::size_t n, const unsigned char* in,
                        std::size_t length);

#if defined(OVX4_VECTOR_CODER)
// The vector coder, for processors with AVX2 and POPCNT only.
OVX4_AVX2 unsigned int CompressAvx2(const unsigned char* s, std::size_t n, unsigned char* out,
                                    unsigned char threshold);
OVX4_AVX2 void UncompressAvx2(unsigned char* s, std::size_t n, const unsigned char* in,
                              std::size_t length);
// The coder for processors with AVX-512F, AVX-512BW and AVX-512VBMI2 as well.
OVX4_AVX512 unsigned int CompressAvx512(const unsigned char* s, std::size_t n,
                                        unsigned char* out, unsigned char threshold);
OVX4_AVX512 void UncompressAvx512(unsigned char* s, std::size_t n, const unsigned char* in,
                                  std::size_t length);
#endif

// ---- Steps both coders take ----

// Writes the codes of a finished run of z small samples: 00 c pairs while z >= 2, 01 for a last
// single one.
inline void FlushRun(unsigned char* out, std::size_t& o, std::size_t& z) {
    while (z > 1) {
        const std::size_t c = std::min<std::size_t>(z, 255);
        out[o] = 0;
        out[o + 1] = static_cast<unsigned char>(c);
        o += 2;
        z -= c;
    }
    if (z == 1) {
        out[o++] = 1;
        z = 0;
    }
}

// Codes samples [i, n) one at a time, continuing a pending run of z, and ends the stream.
inline unsigned int FinishCompress(const unsigned char* s, std::size_t i, std::size_t n,
                                   unsigned char* out, std::size_t o, std::size_t z,
                                   unsigned char threshold) {
    for (; i < n; ++i) {
        if (s[i] < threshold) {
            ++z;
        } else {
            FlushRun(out, o, z);
            out[o++] = s[i];
        }
    }
    FlushRun(out, o, z);
    // When the samples alone take more than n - 2 bytes the end marker is left out: a reader
    // stops after n samples anyway, and writing the marker over the last two bytes would lose
    // two samples.
    if (n >= 2 && o > n - 2) {
        return static_cast<unsigned int>(o);
    }
    out[o] = 2;
    out[o + 1] = 2;
    return static_cast<unsigned int>(o + 2);
}

// Decodes the token at in[i] (i < length, o < n).
inline void DecodeToken(unsigned char* s, std::size_t n, const unsigned char* in,
                        std::size_t length, std::size_t& i, std::size_t& o) {
    const unsigned char b = in[i];
    if (b > 1) {
        s[o++] = b;
        ++i;
    } else if (b == 1 || i + 1 == length) {
        s[o++] = 0;
        ++i;
    } else {
        // 00 c is always a plain pair: 00 FF FF is 255 zeros followed by the sample FF.
        const std::size_t c = std::min<std::size_t>(in[i + 1], n - o);
        std::memset(s + o, 0, c);
        o += c;
        i += 2;
    }
}

// Decodes the rest of the input token by token and clears the samples it does not cover.
inline void FinishUncompress(unsigned char* s, std::size_t n, const unsigned char* in,
                             std::size_t length, std::size_t i, std::size_t o) {
    while (i < length && o < n) {
        DecodeToken(s, n, in, length, i, o);
    }
    if (o < n) {
        std::memset(s + o, 0, n - o);
    }
}

}  // namespace duzsamples

#endif  // OVX4_DUZLOGDATATYPES_SAMPLECODER_H_
