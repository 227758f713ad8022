// The target image samples' run-length coding, one byte at a time: the plainest form of the
// rules, kept as the oracle that the library's vectorised coder must match byte for byte, and
// as the peer it is measured against.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace bytecodec {

// Encodes n samples into `out` (n + 2 bytes); returns the encoded length.
inline std::size_t Compress(const std::uint8_t* s, std::size_t n, std::uint8_t* out,
                            std::uint8_t threshold) {
    std::size_t o = 0;
    std::size_t z = 0;
    auto flush = [&] {
        while (z > 1) {
            const std::size_t c = std::min<std::size_t>(z, 255);
            out[o++] = 0;
            out[o++] = static_cast<std::uint8_t>(c);
            z -= c;
        }
        if (z == 1) {
            out[o++] = 1;
            z = 0;
        }
    };
    for (std::size_t i = 0; i < n; ++i) {
        if (s[i] < threshold) {
            ++z;
        } else {
            flush();
            out[o++] = s[i];
        }
    }
    flush();
    // No end marker when the samples already fill more than n - 2 bytes: a reader stops after
    // n samples.
    if (n >= 2 && o > n - 2) {
        return o;
    }
    out[o++] = 2;
    out[o++] = 2;
    return o;
}

// Decodes `length` bytes into n samples; samples the input does not cover are 0.
inline void Uncompress(std::uint8_t* s, std::size_t n, const std::uint8_t* in, std::size_t length) {
    std::size_t i = 0;
    std::size_t o = 0;
    while (i < length && o < n) {
        const std::uint8_t b = in[i];
        if (b == 1 || (b == 0 && i + 1 == length)) {
            s[o++] = 0;
            ++i;
        } else if (b == 0) {
            for (std::size_t c = in [i + 1]; c != 0 && o < n; --c) {
                s[o++] = 0;
            }
            i += 2;
        } else {
            s[o++] = b;
            ++i;
        }
    }
    while (o < n) {
        s[o++] = 0;
    }
}

}  // namespace bytecodec
