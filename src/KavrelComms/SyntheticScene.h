// A cheap, deterministic synthetic sonar scene: a seabed return at about half the range with a
// ridge across the beams, a few strong point targets, speckle, and attenuation with range.
// Samples are one byte per beam per range line.
//
// Thread-safety: none; one scene belongs to one head and is used on the delivery thread only.
// Nothing is allocated after construction.
#ifndef KAVRELCOMMS_SYNTHETICSCENE_H_
#define KAVRELCOMMS_SYNTHETICSCENE_H_

#include <array>
#include <cstdint>

#include "KavrelComms/HeadModel.h"

namespace kavsim {

struct SceneSetup {
    double range = 20.0;       // metres
    int beams = 512;           // 1 to kMaxBeams
    unsigned short gain = 50;  // percent
    unsigned int seed = 1;
    unsigned int pingNumber = 0;
    bool testPattern = false;  // samples are (line + beam + ping number) mod 256
};

class SyntheticScene {
  public:
    static constexpr int kTargets = 4;

    SyntheticScene();

    // Sets the scene up for one ping. The seabed and targets depend on the seed only (as
    // fractions of the range and of the beams); the speckle also on the ping number.
    void Prepare(const SceneSetup& setup);

    // Writes count samples (beams firstBeam to firstBeam + count - 1, clipped to the beams of
    // the setup) of the range line centred at rangeMetres and lineMetres deep into out.
    // lineIndex selects the speckle, so each line is the same whatever order lines are made in.
    void FillLine(double rangeMetres, double lineMetres, int lineIndex, int firstBeam, int count,
                  unsigned char* out) const;

  private:
    struct Target {
        double range;
        int beam;
        float amplitude;
    };

    SceneSetup setup_;
    float gainFactor_ = 1.0f;
    float bedScale_ = 1.0f;  // seabed table cells per metre
    std::array<float, kMaxBeams> seabedRange_{};
    std::array<float, 256> speckle_{};
    // Speckle indexes, read from a random offset per line: no serial random chain per sample.
    std::array<unsigned char, 65536 + kMaxBeams> texture_{};
    std::array<float, 256> bed_{};
    std::array<Target, kTargets> targets_{};
};

}  // namespace kavsim

#endif  // KAVRELCOMMS_SYNTHETICSCENE_H_
