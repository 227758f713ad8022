// Sets of distinct sonar frames for the codec and recording benchmarks, made by the head
// simulator's scene exactly as its normal mode makes a ping (fixed seed, consecutive ping
// numbers, so every frame has its own speckle), at three operating points: the default gain
// (typical), gain 3 (mostly empty, the echoes scattered as the scene leaves them) and gain 100
// (dense). Synthetic sets are kept beside them, labelled as such: uniform (each sample
// independently small or not), clustered (the banded frames of sonar_frames.h) and nearly all
// stored (uniform with 5 % small).
//
// Benchmarks time a whole set round-robin, never one frame over and over: a frame that stays in
// the caches and trains the branch predictor tells nothing of a recording.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "DUZLogDataTypes/ecdlogtargetimage.h"
#include "KavrelComms/SyntheticScene.h"
#include "sonar_frames.h"

namespace simframes {

using Bytes = std::vector<unsigned char>;

constexpr unsigned int kFramesPerSet = 8;
constexpr unsigned short kDefaultGain = 50;  // a head's gain before the host sets one

struct FrameSet {
    std::string label;  // "typical 1440x512", ...
    std::size_t lines = 0;
    std::size_t beams = 0;
    std::vector<Bytes> frames;
    std::size_t Samples() const { return lines * beams; }
};

// count pings of one head with the simulator's scene: range 20 m, lines range lines of
// range / lines metres each, beams beams.
inline FrameSet Scene(const std::string& label, unsigned short gain, std::size_t lines,
                      std::size_t beams, unsigned int count = kFramesPerSet) {
    FrameSet set{label, lines, beams, {}};
    kavsim::SyntheticScene scene;
    kavsim::SceneSetup setup;
    setup.range = 20.0;
    setup.beams = static_cast<int>(beams);
    setup.gain = gain;
    setup.seed = 1;
    const double lineMetres = setup.range / static_cast<double>(lines);
    for (unsigned int k = 0; k < count; ++k) {
        setup.pingNumber = 1 + k;
        scene.Prepare(setup);
        Bytes f(lines * beams);
        for (std::size_t r = 0; r < lines; ++r) {
            scene.FillLine((static_cast<double>(r) + 0.5) * lineMetres, lineMetres,
                           static_cast<int>(r), 0, static_cast<int>(beams), f.data() + r * beams);
        }
        set.frames.push_back(std::move(f));
    }
    return set;
}

// Synthetic, not sonar: each sample small (below 3) with probability `small`, else uniform in
// 3..255, independently of its neighbours.
inline FrameSet Uniform(double small, unsigned int count = kFramesPerSet,
                        const std::string& label = "uniform (synthetic) 1500x512") {
    FrameSet set{label, benchframes::kLines, benchframes::kBeams, {}};
    for (unsigned int k = 0; k < count; ++k) {
        std::mt19937 rng(7000 + k);
        std::uniform_real_distribution<double> u(0.0, 1.0);
        std::uniform_int_distribution<int> low(0, 2), high(3, 255);
        Bytes f(set.Samples());
        for (auto& s : f) {
            s = static_cast<unsigned char>(u(rng) < small ? low(rng) : high(rng));
        }
        set.frames.push_back(std::move(f));
    }
    return set;
}

// Synthetic, not sonar: the banded frames (water column, seabed band, texture beyond).
inline FrameSet Clustered(unsigned int count = kFramesPerSet) {
    FrameSet set{"clustered (synthetic) 1500x512", benchframes::kLines, benchframes::kBeams, {}};
    for (unsigned int k = 0; k < count; ++k) {
        set.frames.push_back(benchframes::Typical(2024 + k));
    }
    return set;
}

// The three operating points at both frame sizes, then the synthetic sets.
inline std::vector<FrameSet> AllSets() {
    std::vector<FrameSet> sets;
    for (auto [lines, beams] : {std::pair<std::size_t, std::size_t>{1440, 512}, {2880, 1024}}) {
        const std::string size = std::to_string(lines) + "x" + std::to_string(beams);
        sets.push_back(Scene("typical " + size, kDefaultGain, lines, beams));
        sets.push_back(Scene("empty " + size, 3, lines, beams));
        sets.push_back(Scene("dense " + size, 100, lines, beams));
    }
    sets.push_back(Uniform(0.79));
    sets.push_back(Clustered());
    // Streams that are nearly all stored samples, which decode close to a copy; the simulator's
    // dense frames are not of this kind (about half their samples are small).
    sets.push_back(Uniform(0.05, kFramesPerSet, "nearly all stored (synthetic) 1500x512"));
    return sets;
}

// A whole image around frame k of a set, the way a live ping fills one (sonar id 1, bearings
// across 130 degrees, each line's info its line number).
inline void SceneImage(CTgtImg& image, const FrameSet& set, std::size_t k) {
    const Bytes& samples = set.frames[k % set.frames.size()];
    image.AllocateData(set.lines, set.beams);
    image.AllocateBearingTable(set.beams);
    image.AllocateExtraLineInfo(set.lines, 1);
    std::copy(samples.begin(), samples.end(), image.data);
    for (std::size_t c = 0; c < set.beams; ++c) {
        image.beamInfo.bearingTable[c] = -65.0 + 130.0 * static_cast<double>(c) / set.beams;
    }
    for (std::size_t r = 0; r < set.lines; ++r) {
        image.lineExtraInfo[r].lineInfo = static_cast<std::uint16_t>(r);
    }
    image.endBeam = set.beams;
    image.endRangeLine = set.lines;
    image.sonarId = 1;
}

// The recording benchmarks' frames: the typical set at 1440 x 512.
inline const FrameSet& TypicalRecording() {
    static const FrameSet set = Scene("typical 1440x512", kDefaultGain, 1440, 512);
    return set;
}

// Share of samples below threshold over a whole set.
inline double SmallFraction(const FrameSet& set, unsigned char threshold = 3) {
    std::size_t small = 0;
    std::size_t all = 0;
    for (const Bytes& f : set.frames) {
        for (unsigned char s : f) {
            small += s < threshold;
        }
        all += f.size();
    }
    return all ? static_cast<double>(small) / static_cast<double>(all) : 0.0;
}

}  // namespace simframes
