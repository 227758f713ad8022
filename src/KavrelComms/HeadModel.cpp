/*
 * Turns a sonar head's type code and a requested ping setup into the numbers that describe its
 * images. ModelFor picks the limits for a type code; ComputeGeometry combines these with the
 * request, forcing range, speed of sound and compression into bounds, and gives the line and beam
 * layout. ComputeZoomGeometry then needs that finished PingGeometry, since it divides by its speed
 * of sound and line spacing without checking them again. The functions keep no state, and
 * out-of-range requests are adjusted rather than refused.
 */
#include "KavrelComms/HeadModel.h"

#include <algorithm>
#include <cmath>

namespace kavsim {

namespace {

bool IsMk2(unsigned char typeCode) {
    return typeCode == eKavHeadDualTorvik || typeCode == eKavHeadTorvik ||
           typeCode == eKavHeadHalvik;
}
bool IsPellik(unsigned char typeCode) {
    return typeCode == eKavHeadPellik31 || typeCode == eKavHeadPellik32;
}

}  // namespace

HeadModel ModelFor(unsigned char typeCode, unsigned short bfVersion) {
    HeadModel m;
    m.typeCode = typeCode;
    if (IsMk2(typeCode)) {
        m.platform = Platform::kMk2;
        const bool wide = (bfVersion >> 8) >= 20 && (bfVersion & 0xFF) >= 3;
        m.maxBeams = (typeCode == eKavHeadDualTorvik || wide) ? 512 : 256;
        m.apertureDeg = typeCode == eKavHeadHalvik ? 120 : 130;
        m.modFrequencyHz = 36000;
    } else if (IsPellik(typeCode)) {
        m.platform = Platform::kPellik;
        m.maxBeams = 128;
        m.apertureDeg = 90;
        m.modFrequencyHz = 24000;
    } else {
        // Every other type code ends here, so an unknown head gets these limits instead of an
        // error.
        m.platform = Platform::kMk1;
        m.maxBeams = 256;
        m.apertureDeg = 120;
        m.modFrequencyHz = 30000;
    }
    // 2 * maxRange * modFrequency / 1300 m/s stays below 65536 uncompressed lines.
    m.maxRange = 300.0;
    return m;
}

unsigned short DefaultBfVersion(unsigned char typeCode) {
    if (IsMk2(typeCode)) {
        // High byte 20 and low byte 3 just meet the `wide` test in ModelFor, so this default gives
        // 512 beams.
        return 0x1403;
    }
    return IsPellik(typeCode) ? 0x0105 : 0x0A02;
}

unsigned short DefaultDaVersion(unsigned char typeCode) {
    return IsMk2(typeCode) ? 0x1408 : 0;
}

double HeadRange(double range, const HeadModel& model) {
    // Tested first because std::clamp would pass a NaN through.
    if (!std::isfinite(range)) {
        return 20.0;
    }
    return std::clamp(range, 0.5, model.maxRange);
}

float HeadSpeedOfSound(float sos) {
    if (!std::isfinite(sos)) {
        return 1500.0f;
    }
    return std::clamp(sos, 1300.0f, 1800.0f);
}

int TxLength(double range) {
    if (!std::isfinite(range)) {
        return 4;
    }
    return static_cast<int>(std::clamp(range / 5.0, 1.0, 60.0));
}

int UncompressedLines(double range, float sos, int modFrequencyHz) {
    const double lines = std::ceil(2.0 * range * modFrequencyHz / sos);
    return static_cast<int>(std::clamp(lines, 1.0, 65535.0));
}

// Doubles f until the rounded-up line count fits kMaxRangeLines. The stop at 32768 matches 1 <<
// 15, the largest factor ComputeGeometry accepts as a request.
int MinCompressionFactor(int lines) {
    int f = 1;
    while ((lines + f - 1) / f > kMaxRangeLines && f < 32768) {
        f *= 2;
    }
    return f;
}

int HeadBeams(unsigned short requested, const HeadModel& model) {
    int n = (requested == 0 || requested > model.maxBeams) ? model.maxBeams : requested;
    // Rounds down to a multiple of four: 255 becomes 252. A request of 1 to 3 becomes 0 here and
    // is raised to 4 below.
    n -= n % 4;
    return std::max(n, 4);
}

float BeamBearing(int i, int n, float first, float last) {
    // A single beam sits midway, which also avoids dividing by n - 1 = 0.
    if (n < 2) {
        return 0.5f * (first + last);
    }
    return first + (last - first) * static_cast<float>(i) / static_cast<float>(n - 1);
}

PingGeometry ComputeGeometry(const PingConfig& config, const HeadModel& model, int beams) {
    PingGeometry g;
    g.range = HeadRange(config.range, model);
    g.sos = HeadSpeedOfSound(config.sos);
    g.modFrequencyHz = model.modFrequencyHz;
    const int unc = UncompressedLines(g.range, g.sos, g.modFrequencyHz);
    const int code = std::min<int>(config.compressionCode, 15);
    // The requested factor is only a minimum: a long range can raise it, so the code stored below
    // may exceed the requested one. Both operands are powers of two, which makes that logarithm
    // exact.
    g.factor = std::max(1 << code, MinCompressionFactor(unc));
    int log2 = 0;
    while ((1 << log2) < g.factor) {
        ++log2;
    }
    g.compressionCode = static_cast<unsigned char>(log2);
    g.lines = std::clamp((unc + g.factor - 1) / g.factor, 1, kMaxRangeLines);
    g.lastLine = static_cast<unsigned int>(g.lines) * static_cast<unsigned int>(g.factor);
    g.beams = beams;
    g.lineMetres = g.factor * g.sos / (2.0 * g.modFrequencyHz);
    const float half = 0.5f * static_cast<float>(model.apertureDeg);
    // By default bearings fall from +half to -half, so the beam step is negative.
    g.firstBearing = config.beamSpacingSet ? config.beamSpacingFirst : half;
    g.lastBearing = config.beamSpacingSet ? config.beamSpacingLast : -half;
    return g;
}

ZoomGeometry ComputeZoomGeometry(const AcousticZoomConfig& zoom, const PingGeometry& ping) {
    ZoomGeometry z;
    if (zoom.enabled == 0 || ping.beams < 4) {
        return z;
    }
    z.enabled = true;
    auto positive = [](double v) { return std::isfinite(v) && v > 0.0; };
    // Capping the span at the ping range keeps the lower bound of the centre clamp from passing
    // its upper bound, as std::clamp requires.
    const double span =
        positive(zoom.rangeSpan) ? std::min(zoom.rangeSpan, ping.range) : ping.range / 4.0;
    double centre = positive(zoom.centreRange) ? zoom.centreRange : ping.range / 2.0;
    centre = std::clamp(centre, span / 2.0, ping.range - span / 2.0);
    const double magnification =
        positive(zoom.zoomFactor) ? std::clamp(zoom.zoomFactor, 1.0, 16.0) : 1.0;

    // Uncompressed line spacing; the zoom image is finer than the main one by its factor.
    const double unit = ping.sos / (2.0 * ping.modFrequencyHz);
    z.firstLine = static_cast<unsigned int>(std::max(0.0, (centre - span / 2.0) / unit));
    const int lines = std::max(2, static_cast<int>(std::ceil(span / unit)));
    int f = 1;
    // Finds the largest power of two not above factor / magnification: 8 / 3 gives 2. It stays 1
    // when the magnification exceeds the factor.
    while (f * 2 <= ping.factor / magnification) {
        f *= 2;
    }
    // The builder counts (rows + 1) * factor - 1 uncompressed lines as rows whole lines.
    while ((lines + f - 1) / f > kMaxRangeLines + 1) {
        f *= 2;
    }
    // At least two, so that rows = k - 1 is never zero. With 100 lines and f = 8, k is 13, rows is
    // 12 and lastLine - firstLine is 103 = 13 * 8 - 1.
    const int k = std::max(2, (lines + f - 1) / f);
    z.factor = f;
    for (int c = f; c > 1; c >>= 1) {
        ++z.compressionCode;
    }
    z.lastLine = z.firstLine + static_cast<unsigned int>(k * f) - 1;
    z.rows = k - 1;
    z.firstRange = z.firstLine * unit;
    z.rowMetres = f * unit;

    // Beams whose bearings fall inside the window, widened to a multiple of four.
    const int n = ping.beams;
    const double bspan = positive(zoom.bearingSpan)
                             ? zoom.bearingSpan
                             : std::fabs(ping.firstBearing - ping.lastBearing) / 4.0;
    const double bcentre = std::isfinite(zoom.centreBearing) ? zoom.centreBearing : 0.0;
    const double step = (n > 1) ? (ping.lastBearing - ping.firstBearing) / (n - 1) : 1.0;
    int width = 4;
    int first = 0;
    if (step != 0.0) {
        const double i0 = (bcentre - bspan / 2.0 - ping.firstBearing) / step;
        const double i1 = (bcentre + bspan / 2.0 - ping.firstBearing) / step;
        // With a negative step i0 is the larger index, hence the min and max; clamping keeps both
        // on existing beams.
        const double lo = std::clamp(std::min(i0, i1), 0.0, n - 1.0);
        const double hi = std::clamp(std::max(i0, i1), 0.0, n - 1.0);
        first = static_cast<int>(lo);
        width = static_cast<int>(hi) - first + 1;
    }
    width = std::min({(width + 3) / 4 * 4, n - n % 4, kMaxLineBeams});
    width = std::max(width, 4);
    // Moves the window back when widening pushed it past the last beam. n is at least 4 here and
    // width never exceeds it, so the upper bound is not negative.
    first = std::clamp(first, 0, n - width);
    z.firstBeam = first;
    z.width = width;
    z.value0 = static_cast<short>(
        std::lround(10.0 * BeamBearing(first, n, ping.firstBearing, ping.lastBearing)));
    z.value1 = static_cast<short>(
        std::lround(10.0 * BeamBearing(first + width - 1, n, ping.firstBearing, ping.lastBearing)));
    z.value2 = static_cast<unsigned short>(std::lround(10.0 * magnification));
    z.word = zoom.mode;
    return z;
}

double TwoWayTravelSeconds(const PingGeometry& ping) {
    return 2.0 * ping.range / ping.sos;
}

}  // namespace kavsim
