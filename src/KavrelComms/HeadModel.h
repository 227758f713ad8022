// Models of the Kavrel heads and the ping geometry a head derives from a ping configuration.
// Pure functions and plain records; no state, safe from any thread.
#ifndef KAVRELCOMMS_HEADMODEL_H_
#define KAVRELCOMMS_HEADMODEL_H_

#include <cstdint>

#include "KavrelComms/KavrelComms.h"

namespace kavsim {

// Most range lines one ping may carry, after range compression.
constexpr int kMaxRangeLines = 2500;
// Most beams a line packet can carry (nine bits of sample length in units of four bytes).
constexpr int kMaxLineBeams = 2044;
// Most beams a bearing table holds.
constexpr int kMaxBeams = 2048;

enum class Platform { kMk1, kMk2, kPellik };

struct HeadModel {
    unsigned char typeCode = eKavHeadTorvik;
    Platform platform = Platform::kMk2;
    unsigned short maxBeams = 512;  // given the BF firmware version
    int apertureDeg = 130;
    int modFrequencyHz = 36000;  // range samples per second before compression
    double maxRange = 300.0;     // metres; keeps the uncompressed line count within 16 bits
};

// The model of a head of typeCode with BF version word bfVersion (high byte major, low byte
// minor). A Mk2 head forms 512 beams from BF version 20.3 on, each byte compared on its own.
HeadModel ModelFor(unsigned char typeCode, unsigned short bfVersion);
unsigned short DefaultBfVersion(unsigned char typeCode);
unsigned short DefaultDaVersion(unsigned char typeCode);

// One staged (or sent) ping configuration of a sonar id.
struct PingConfig {
    double range = 20.0;
    float sos = 1500.0f;
    unsigned short gain = 50;
    unsigned int interPingPeriod = 2000000;  // ticks of 10 ns
    unsigned short outOfWaterOverride = 0;
    unsigned short runModeUnit = 0;
    unsigned short runMode = 0;
    short txSourceLevel = 0;
    unsigned short simulateADC = 0;
    unsigned short compressionCode = 0;
    unsigned short compressionFlag = 1;
    unsigned short filterBank = 1;
    unsigned short gainBoost[3] = {0, 0, 0};
    unsigned short gainClamp = 100;
    short beamSpacingMode = 0;
    bool beamSpacingSet = false;
    float beamSpacingFirst = 0.0f;
    float beamSpacingLast = 0.0f;
    bool auxPower = false;
    bool lowFrequency = false;
    bool transducerFlag = false;
    bool defaultsSet = false;
    bool autoConfigured = false;
};

// Range and speed of sound as a head uses them: out-of-range or non-finite values are clamped
// into what the head can do (range 0.5 m to the model's maximum, speed 1300 to 1800 m/s).
double HeadRange(double range, const HeadModel& model);
float HeadSpeedOfSound(float sos);

// Transmit length a head uses for range (longer pulses for longer ranges).
int TxLength(double range);
// Uncompressed range lines a ping of range needs: two-way travel time times the sample rate.
int UncompressedLines(double range, float sos, int modFrequencyHz);
// Smallest power of two that brings lines within kMaxRangeLines.
int MinCompressionFactor(int lines);

// Geometry of one ping.
struct PingGeometry {
    double range = 0.0;   // metres, as the head used it
    float sos = 1500.0f;  // m/s
    int modFrequencyHz = 0;
    int factor = 1;                     // range compression factor, a power of two
    unsigned char compressionCode = 0;  // byte 45 of the head: log2(factor), bit 5 clear
    int lines = 0;                      // compressed range lines, 1 to kMaxRangeLines
    unsigned int lastLine = 0;          // uncompressed: lines * factor
    int beams = 0;
    double lineMetres = 0.0;    // range covered by one compressed line
    float firstBearing = 0.0f;  // degrees, beam 0
    float lastBearing = 0.0f;   // degrees, beam beams-1
};

// Beams a head forms when asked for requested (0: as many as it can), a multiple of four.
int HeadBeams(unsigned short requested, const HeadModel& model);
// Bearing of beam i of n between first and last, in degrees.
float BeamBearing(int i, int n, float first, float last);

PingGeometry ComputeGeometry(const PingConfig& config, const HeadModel& model, int beams);

// Geometry of the zoom image of one ping.
struct ZoomGeometry {
    bool enabled = false;
    unsigned int firstLine = 0;  // uncompressed, inclusive
    unsigned int lastLine = 0;   // uncompressed, inclusive
    int factor = 1;
    unsigned char compressionCode = 0;
    int rows = 0;  // zoom range lines sent
    int firstBeam = 0;
    int width = 0;            // beams, a multiple of four
    double firstRange = 0.0;  // metres, first row
    double rowMetres = 0.0;
    short value0 = 0;           // bearing of the first zoom beam, tenths of a degree
    short value1 = 0;           // bearing of the last zoom beam, tenths of a degree
    unsigned short value2 = 0;  // zoom factor, tenths
    unsigned short word = 0;    // zoom mode
};

ZoomGeometry ComputeZoomGeometry(const AcousticZoomConfig& zoom, const PingGeometry& ping);

// Travel time of sound to range and back, in seconds.
double TwoWayTravelSeconds(const PingGeometry& ping);

}  // namespace kavsim

#endif  // KAVRELCOMMS_HEADMODEL_H_
