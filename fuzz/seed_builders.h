// Small valid inputs: head packets of a complete ping, and target images to write into DUZ
// files. Used by the seed generator.
#ifndef OVX4_FUZZ_SEED_BUILDERS_H_
#define OVX4_FUZZ_SEED_BUILDERS_H_

#include <cstdint>
#include <cstring>
#include <vector>

#include "DUZLogDataTypes/ecdlogtargetimage.h"
#include "fuzz_input.h"

namespace ovx4fuzz {

inline void Put16(Bytes& b, std::size_t at, std::uint16_t v) {
    b.at(at) = static_cast<std::uint8_t>(v & 0xFF);
    b.at(at + 1) = static_cast<std::uint8_t>(v >> 8);
}

inline Bytes Packet(std::size_t size, std::uint16_t sonarId) {
    Bytes b(size, 0);
    Put16(b, 2, sonarId);
    return b;
}

// Status packet (110 bytes) of a Torvik head (type code 30) at 127.0.0.1.
inline Bytes Status(std::uint16_t sonarId) {
    Bytes b = Packet(110, sonarId);
    b[7] = 2;  // kind: Mk2 beamformer
    Put16(b, 8, 0x1403);
    b[16] = 127;
    b[19] = 1;
    b[25] = 30;
    return b;
}

inline Bytes Head(std::uint16_t sonarId, std::uint8_t pingId, std::uint16_t lines) {
    Bytes b = Packet(47, sonarId);
    Put16(b, 8, pingId);
    Put16(b, 10, 4);  // build the image, samples stored
    Put16(b, 20, 0);
    Put16(b, 22, lines);
    Put16(b, 42, 15000);
    return b;
}

inline Bytes Line(std::uint16_t sonarId, std::uint8_t pingId, std::uint16_t index,
                  unsigned int samples, std::uint8_t zoomIndex = 0) {
    Bytes b = Packet(16 + samples, sonarId);
    b[8] = zoomIndex;
    b[9] = pingId;
    Put16(b, 10, index);
    Put16(b, 14, static_cast<std::uint16_t>((samples / 4) << 7));
    for (unsigned int i = 0; i < samples; ++i) {
        b[16 + i] = static_cast<std::uint8_t>((index * 7 + i * 13) & 0xFF);
    }
    return b;
}

inline Bytes Tail(std::uint16_t sonarId) {
    return Packet(12, sonarId);
}

inline Bytes TailEx(std::uint16_t sonarId, std::uint8_t pingId, std::uint16_t missing) {
    Bytes b = Packet(56, sonarId);
    b[8] = pingId;
    Put16(b, 12, missing);
    return b;
}

inline Bytes ZoomHead(std::uint16_t sonarId, std::uint8_t pingId, std::uint16_t lines) {
    Bytes b = Packet(56, sonarId);
    Put16(b, 8, pingId);
    Put16(b, 10, 4);
    Put16(b, 20, 0);
    Put16(b, 22, lines);
    Put16(b, 24, 4);   // first beam
    Put16(b, 26, 20);  // end beam
    return b;
}

inline void Step(Bytes& out, std::uint8_t op, const Bytes& bytes = {}) {
    AppendStep(out, op, bytes.data(), bytes.size());
}

// One whole ping of `lines` lines of `samples` bytes; `lost` line indexes are left out; with
// `zoom` a zoom image of the same number of lines comes with it.
inline void AppendPing(Bytes& out, std::uint16_t sonarId, std::uint8_t pingId, std::uint16_t lines,
                       unsigned int samples, std::vector<int> lost = {}, bool zoom = false) {
    Step(out, zoom ? kOpRequestZoomPing : kOpRequestPing);
    Step(out, 0, Head(sonarId, pingId, lines));
    for (std::uint16_t r = 0; r < lines; ++r) {
        bool skip = false;
        for (int l : lost) {
            skip = skip || l == r;
        }
        if (!skip) {
            Step(out, 1, Line(sonarId, pingId, r, samples));
        }
    }
    if (zoom) {
        Step(out, 28, ZoomHead(sonarId, pingId, lines));
        for (std::uint16_t r = 0; r < lines; ++r) {
            Step(out, 29, Line(sonarId, pingId, r, 16));
        }
        Step(out, 30, Tail(sonarId));
        Step(out, 31, TailEx(sonarId, pingId, 0));
    }
    Step(out, 2, Tail(sonarId));
    Step(out, 10, TailEx(sonarId, pingId, static_cast<std::uint16_t>(lost.size())));
}

// A small image: `lines` x `beams` samples with bearings and line information, `targets`
// targets, and a zoom image when `zoom`.
inline void FillImage(CTgtImg& image, unsigned int lines, unsigned int beams, double pingTime,
                      unsigned int targets = 0, bool zoom = false, unsigned int seed = 1) {
    image.AllocateData(lines, beams);
    for (unsigned int i = 0; i < lines * beams; ++i) {
        const unsigned int v = (i * 31u + seed * 7u) % 23u;
        image.data[i] = static_cast<unsigned char>(v < 12 ? 0 : 40 + v * 9);
    }
    image.AllocateBearingTable(beams);
    for (unsigned int c = 0; c < beams; ++c) {
        image.beamInfo.bearingTable[c] = -60.0 + 120.0 * c / beams;
    }
    image.AllocateExtraLineInfo(lines, 1);
    for (unsigned int r = 0; r < lines; ++r) {
        image.lineExtraInfo[r].lineInfo = static_cast<std::uint16_t>(r);
        image.lineExtraInfo[r].lineFlags = static_cast<std::uint16_t>(0x100 + r);
    }
    image.startBeam = 0;
    image.endBeam = beams;
    image.startRangeLine = 0;
    image.endRangeLine = lines;
    image.pingTime = pingTime;
    image.sonarId = static_cast<std::uint16_t>(seed);
    image.speedOfSound = 1500.0f;
    image.rangeLineRate = 20000;
    image.SetSize(targets);
    for (unsigned int t = 0; t < targets; ++t) {
        image[static_cast<int>(t)].tgtDword0 = 100 + t;
        image[static_cast<int>(t)].tgtDouble0 = 0.5 * t;
    }
    image.zoom.zoomActive = zoom ? 1 : 0;
    if (zoom) {
        image.AllocateAZData(lines / 2, beams / 2);
        for (unsigned int i = 0; i < (lines / 2) * (beams / 2); ++i) {
            image.zoomData[i] = static_cast<unsigned char>(i * 5);
        }
        image.zoomStartBeam = 1;
        image.zoomEndBeam = 1 + beams / 2;
        image.zoomStartLine = 2;
        image.zoomEndLine = 2 + lines / 2;
    }
}

}  // namespace ovx4fuzz

#endif  // OVX4_FUZZ_SEED_BUILDERS_H_
