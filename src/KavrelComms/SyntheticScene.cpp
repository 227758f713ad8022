#include "KavrelComms/SyntheticScene.h"

#include <algorithm>
#include <cmath>

namespace kavsim {

namespace {

// splitmix32: well-mixed 32-bit values from a counter, so every line gets its own stream.
std::uint32_t Mix(std::uint32_t x) {
    x += 0x9E3779B9u;
    x = (x ^ (x >> 16)) * 0x85EBCA6Bu;
    x = (x ^ (x >> 13)) * 0xC2B2AE35u;
    return x ^ (x >> 16);
}

double Unit(std::uint32_t x) {
    return (Mix(x) >> 8) * (1.0 / 16777216.0);
}

// A real head's water column and the far backscatter sit mostly below the recorder's
// noise threshold of 3, which is what makes recordings compress; the seabed's first return
// and the targets stand well above it.
constexpr float kWaterLevel = 1.4f;
constexpr float kBedPeak = 150.0f;
constexpr float kBedFloor = 2.0f;

}  // namespace

SyntheticScene::SyntheticScene() {
    // Rayleigh-distributed amplitudes with mean 1: the speckle of many scatterers per cell.
    for (int i = 0; i < 256; ++i) {
        const double u = (i + 0.5) / 256.0;
        speckle_[i] = static_cast<float>(std::sqrt(-std::log(1.0 - u)) / 0.886227);
    }
    std::uint32_t x = 0x9E3779B9u;
    for (auto& t : texture_) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        t = static_cast<unsigned char>(x >> 24);
    }
    // The seabed rises over a few cells, then decays towards a steady backscatter.
    for (int i = 0; i < 256; ++i) {
        const double rise = std::min(1.0, (i + 1) / 4.0);
        const double level = kBedFloor + (kBedPeak - kBedFloor) * std::exp(-i / 40.0);
        bed_[i] = static_cast<float>(rise * level + (1.0 - rise) * kWaterLevel);
    }
}

void SyntheticScene::Prepare(const SceneSetup& setup) {
    setup_ = setup;
    setup_.beams = std::clamp(setup.beams, 1, kMaxBeams);
    const double range = std::max(setup.range, 0.1);
    gainFactor_ = 0.3f + 1.4f * std::min<unsigned short>(setup.gain, 100) / 100.0f;
    // The seabed's strong part spans a quarter of the range.
    bedScale_ = static_cast<float>(256.0 / (0.25 * range));

    const double phase1 = 6.2831853 * Unit(setup.seed * 7u + 1u);
    const double phase2 = 6.2831853 * Unit(setup.seed * 7u + 2u);
    const int n = setup_.beams;
    for (int b = 0; b < n; ++b) {
        const double t = n > 1 ? 2.0 * b / (n - 1) - 1.0 : 0.0;
        const double f =
            0.55 + 0.06 * std::sin(2.7 * t + phase1) + 0.03 * std::sin(7.1 * t + phase2);
        seabedRange_[b] = static_cast<float>(range * f);
    }
    for (int i = 0; i < kTargets; ++i) {
        const std::uint32_t s = setup.seed * 131u + static_cast<std::uint32_t>(i) * 17u;
        targets_[i].range = range * (0.15 + 0.35 * Unit(s + 3u));
        targets_[i].beam = static_cast<int>(Unit(s + 4u) * n);
        targets_[i].amplitude = static_cast<float>(215.0 + 40.0 * Unit(s + 5u));
    }
}

void SyntheticScene::FillLine(double rangeMetres, double lineMetres, int lineIndex, int firstBeam,
                              int count, unsigned char* out) const {
    const int first = std::max(firstBeam, 0);
    const int end = std::min(firstBeam + count, setup_.beams);
    if (end <= first) {
        return;
    }
    unsigned char* o = out + (first - firstBeam);
    if (setup_.testPattern) {
        for (int b = first; b < end; ++b) {
            *o++ = static_cast<unsigned char>(lineIndex + b + setup_.pingNumber);
        }
        return;
    }
    // Absorption that the head's time-varied gain does not make up for.
    const float level = gainFactor_ * static_cast<float>(std::exp(-0.006 * rangeMetres));
    const float r = static_cast<float>(rangeMetres);
    // The speckle of a line mixes two windows of the texture, both chosen by one hash of the
    // ping and the line: about 2^32 different rows of speckle, so that a line never repeats
    // the same line of another ping by chance (one window alone gives 65536, which rows of
    // pings a few hundred apart would meet). The windows never coincide, which would cancel
    // the speckle out.
    const std::uint32_t hash = Mix(
        setup_.seed ^ Mix(setup_.pingNumber * 2654435761u ^ static_cast<std::uint32_t>(lineIndex)));
    const std::uint32_t first16 = hash & 0xFFFFu;
    const std::uint32_t second16 = (hash >> 16) != first16 ? hash >> 16 : first16 ^ 1u;
    const unsigned char* sp = texture_.data() + first16;
    const unsigned char* sq = texture_.data() + second16;
    for (int b = first; b < end; ++b) {
        const float d = r - seabedRange_[b];
        const int cell = static_cast<int>(std::clamp(d * bedScale_, -1.0f, 255.0f));
        const float base = cell < 0 ? kWaterLevel : bed_[cell];
        const float v = base * level * speckle_[sp[b] ^ sq[b]];
        *o++ = static_cast<unsigned char>(std::min(v, 255.0f));
    }
    // Point targets: a few beams wide and about one line deep, with no speckle of their own.
    const double depth = std::max(lineMetres, 0.02 * setup_.range / 10.0);
    for (const Target& t : targets_) {
        const double dr = std::fabs(rangeMetres - t.range);
        if (dr > depth) {
            continue;
        }
        const float a = t.amplitude * static_cast<float>(1.0 - 0.5 * dr / depth);
        for (int b = std::max(first, t.beam - 2); b <= std::min(end - 1, t.beam + 2); ++b) {
            const float w = a * (1.0f - 0.15f * static_cast<float>(std::abs(b - t.beam)));
            unsigned char& s = out[b - firstBeam];
            s = std::max<unsigned char>(s, static_cast<unsigned char>(std::min(w, 255.0f)));
        }
    }
}

}  // namespace kavsim
