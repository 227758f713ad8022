// Sonar frames shared by the benchmarks: 512 beams by 1500 lines, a near-zero water column with
// sparse echoes, a bright seabed band at 60 % of the range and a textured seabed beyond it.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "DUZLogDataTypes/ecdlogtargetimage.h"

namespace benchframes {

constexpr std::size_t kBeams = 512;
constexpr std::size_t kLines = 1500;
constexpr std::size_t kSamples = kBeams * kLines;

// `water` and `seabed`: shares of small samples (below 3) above and below the band, `band` its
// half height in lines. The typical frame (0.95, 0.65, 40) has about 79 % of its samples below
// 3; the mostly empty one (0.998, 0.995, 4) about 99 %.
inline std::vector<unsigned char> Samples(double water, double seabed, std::size_t band,
                                          std::uint32_t seed) {
    std::vector<unsigned char> f(kSamples);
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> small(0, 2), faint(3, 30), bright(80, 255), texture(3, 90);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    const std::size_t bottom = kLines * 6 / 10;
    for (std::size_t line = 0; line < kLines; ++line) {
        for (std::size_t beam = 0; beam < kBeams; ++beam) {
            int v;
            if (line + band < bottom) {
                v = u(rng) < water ? small(rng) : faint(rng);
            } else if (line <= bottom + band) {
                v = bright(rng);
            } else {
                v = u(rng) < seabed ? small(rng) : texture(rng);
            }
            f[line * kBeams + beam] = static_cast<unsigned char>(v);
        }
    }
    return f;
}

inline std::vector<unsigned char> Typical(std::uint32_t seed = 2024) {
    return Samples(0.95, 0.65, 40, seed);
}

// A whole image around a typical frame, the way a live ping fills one.
inline void TypicalImage(CTgtImg& image, std::uint32_t seed) {
    const std::vector<unsigned char> samples = Typical(seed);
    image.AllocateData(kLines, kBeams);
    image.AllocateBearingTable(kBeams);
    image.AllocateExtraLineInfo(kLines, 1);
    std::copy(samples.begin(), samples.end(), image.data);
    for (std::size_t c = 0; c < kBeams; ++c) {
        image.beamInfo.bearingTable[c] = -65.0 + 130.0 * static_cast<double>(c) / kBeams;
    }
    for (std::size_t r = 0; r < kLines; ++r) {
        image.lineExtraInfo[r].lineInfo = static_cast<std::uint16_t>(r);
    }
    image.endBeam = kBeams;
    image.endRangeLine = kLines;
    image.sonarId = 1;
}

}  // namespace benchframes
