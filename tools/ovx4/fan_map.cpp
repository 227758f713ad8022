/*
 * Maps a sonar's rows and beams onto the pixels of a fan, doing the trigonometry once so that many
 * images of one geometry can be drawn cheaply. The constructor fixes the scale and apex, assigns
 * sample rows to radial steps about one pixel deep, and stores for each pixel in the fan a tap
 * telling which reduced samples to blend. Draw then condenses an image to those steps with Reduce
 * and blends four values per pixel. Taps are stored in the order of the runs, and Draw depends on
 * walking both together.
 */
#include "ovx4/fan_map.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace ovx4tool {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Beams in bearing order: (bearing, column).
std::vector<std::pair<double, int>> BeamsByBearing(const FanGeometry& g) {
    std::vector<std::pair<double, int>> byAngle(g.beams);
    for (int i = 0; i < g.beams; ++i) {
        byAngle[i] = {g.bearings[i], i};
    }
    std::sort(byAngle.begin(), byAngle.end());
    return byAngle;
}

// A fraction of 0.5 becomes 128; 1.0 would be 256 and is held at 255 to fit the byte.
uint8_t Fraction256(double f) {
    return static_cast<uint8_t>(std::clamp(static_cast<int>(f * 256.0), 0, 255));
}

}  // namespace

bool FanGeometry::Drawable() const {
    // Written as !(metresPerRow > 0.0) so that NaN is rejected too, which a plain <= 0 would let
    // through.
    if (lines <= 0 || beams <= 0 || static_cast<int>(bearings.size()) < beams ||
        !(metresPerRow > 0.0) || !std::isfinite(metresPerRow) || !std::isfinite(firstRange) ||
        !std::isfinite(firstRange + lines * metresPerRow)) {
        return false;
    }
    for (int i = 0; i < beams; ++i) {
        if (!std::isfinite(bearings[i])) {
            return false;
        }
    }
    return true;
}

// The geometry must be Drawable(): Layout reads the first and last beam, and the row spacing is a
// divisor. The three steps build on each other, as the radial steps need the scale and the pixels
// need both.
FanMap::FanMap(const FanGeometry& geometry, int width, int maxHeight, const FanMargins& margins)
    : geometry_(geometry), width_(width), maxHeight_(maxHeight), margins_(margins) {
    Layout();
    MapRadialSteps();
    MapPixels();
}

void FanMap::Layout() {
    const FanGeometry& g = geometry_;
    const auto byAngle = BeamsByBearing(g);
    // Widens the fan by half a beam on each side so the outer beams get their full width: 121
    // beams from -60 to 60 degrees cover -60.5 to 60.5. A single beam has no spacing to measure
    // and is drawn one degree wide.
    const double halfStep =
        g.beams > 1 ? 0.5 * (byAngle.back().first - byAngle.front().first) / (g.beams - 1)
                    : 0.5 * kPi / 180.0;
    // Held within half a turn either way, the range of the atan2 results that MapPixels compares
    // with these limits.
    aLo_ = std::max(byAngle.front().first - halfStep, -kPi);
    aHi_ = std::min(byAngle.back().first + halfStep, kPi);
    rMin_ = std::max(0.0, g.firstRange);
    rMax_ = std::max(rMin_ + 1e-6, g.firstRange + g.lines * g.metresPerRow);

    // Bounding box of the fan in metres: x to the right, y forward.
    double xMin = 1e300, xMax = -1e300, yMin = 1e300, yMax = -1e300;
    auto include = [&](double r, double a) {
        xMin = std::min(xMin, r * std::sin(a));
        xMax = std::max(xMax, r * std::sin(a));
        yMin = std::min(yMin, r * std::cos(a));
        yMax = std::max(yMax, r * std::cos(a));
    };
    std::vector<double> angles;
    for (int i = 0; i <= 64; ++i) {
        angles.push_back(aLo_ + (aHi_ - aLo_) * i / 64.0);
    }
    // An arc reaches farthest left, right, forward or back exactly in these directions. The 65
    // evenly spaced samples could step over them and make the box slightly too small.
    for (double a : {-kPi, -kPi / 2, 0.0, kPi / 2, kPi}) {
        if (a >= aLo_ && a <= aHi_) {
            angles.push_back(a);
        }
    }
    for (double a : angles) {
        include(rMin_, a);
        include(rMax_, a);
    }
    const double spanX = std::max(xMax - xMin, 1e-9);
    const double spanY = std::max(yMax - yMin, 1e-9);
    const int innerW = std::max(width_ - margins_.left - margins_.right, 16);
    scale_ = innerW / spanX;
    const int innerMaxH = std::max(maxHeight_ - margins_.top - margins_.bottom, 16);
    // Fits the width first and shrinks only if the fan would then be too high.
    if (spanY * scale_ > innerMaxH) {
        scale_ = innerMaxH / spanY;
    }
    const double slack = innerW - spanX * scale_;  // a fan limited by its height is centred
    height_ = static_cast<int>(std::ceil(spanY * scale_)) + margins_.top + margins_.bottom;
    // The apex is where range zero would lie. It can fall below the picture when the fan starts
    // away from the sonar, so it must not be taken for a pixel inside it.
    apexX_ = margins_.left + 0.5 * slack - xMin * scale_;
    apexY_ = margins_.top + yMax * scale_;
}

void FanMap::MapRadialSteps() {
    const FanGeometry& g = geometry_;
    // One step per pixel of range plus a spare at the end, so blending step k with k + 1 never
    // runs past the table. A depth of 300.2 pixels gives 302 steps.
    const int n = std::max(2, static_cast<int>(std::ceil((rMax_ - rMin_) * scale_)) + 1);
    steps_.assign(n, RadialStep());
    // Row r covers the ranges from firstRange + r * metresPerRow for one row step.
    auto rowOf = [&](double range) { return (range - g.firstRange) / g.metresPerRow - 0.5; };
    for (int k = 0; k + 1 < n; ++k) {
        const double from = rMin_ + k / scale_;
        const double to = rMin_ + (k + 1) / scale_;
        RadialStep& s = steps_[k];
        // Takes the rows whose centres lie from `from` up to but not including `to`, so no row
        // counts in two steps. Positions 4.2 to 7.0 give rows 5 and 6; row 7 goes to the next
        // step.
        s.lo = std::max(0, static_cast<int>(std::ceil(rowOf(from))));
        s.hi = std::min(g.lines - 1, static_cast<int>(std::ceil(rowOf(to))) - 1);
        // Rows are coarser than pixels here and none is centred in the step, so two neighbours are
        // blended. Positions 4.2 to 4.6 have their middle at 4.4: row 4 with weight 102 of 256 for
        // row 5. The hi of -1 tells Reduce to take this path.
        if (s.lo > s.hi) {
            const double f = std::clamp(rowOf(0.5 * (from + to)), 0.0, g.lines - 1.0);
            s.lo = static_cast<int>(f);
            s.hi = -1;
            s.weight = s.lo + 1 < g.lines ? Fraction256(f - s.lo) : 0;
        }
    }
    steps_[n - 1] = steps_[n - 2];
}

void FanMap::MapPixels() {
    const FanGeometry& g = geometry_;
    const auto byAngle = BeamsByBearing(g);
    const int steps = static_cast<int>(steps_.size());
    const int x0 = std::max(0, static_cast<int>(std::floor(apexX_ - rMax_ * scale_)) - 1);
    const int x1 = std::min(width_, static_cast<int>(std::ceil(apexX_ + rMax_ * scale_)) + 1);
    const int y0 = std::max(0, static_cast<int>(std::floor(apexY_ - rMax_ * scale_)) - 1);
    const int y1 = std::min(height_, static_cast<int>(std::ceil(apexY_ + rMax_ * scale_)) + 1);
    for (int py = y0; py < y1; ++py) {
        const double y = (apexY_ - (py + 0.5)) / scale_;
        int runStart = -1;
        // Runs one column past the end, which counts as outside and so closes a run that reaches
        // the right edge.
        for (int px = x0; px <= x1; ++px) {
            bool inside = false;
            double r = 0.0, a = 0.0;
            if (px < x1) {
                const double x = (px + 0.5 - apexX_) / scale_;
                r = std::hypot(x, y);
                // The arguments are swapped from the usual order to measure the angle from
                // straight ahead, positive to the right.
                a = std::atan2(x, y);
                inside = r >= rMin_ && r <= rMax_ && a >= aLo_ && a <= aHi_;
            }
            if (!inside) {
                if (runStart >= 0) {
                    runs_.push_back(Run{py, runStart, px - runStart});
                    runStart = -1;
                }
                continue;
            }
            if (runStart < 0) {
                runStart = px;
            }
            // Step k is centred half a pixel beyond its start, hence the 0.5. A pixel 10.75 pixels
            // beyond rMin_ gives t = 10.25: step 10, with a quarter of step 11.
            const double t = (r - rMin_) * scale_ - 0.5;
            const int k = std::clamp(static_cast<int>(std::floor(t)), 0, steps - 2);
            const double fr = std::clamp(t - k, 0.0, 1.0);
            // Fractional column: the position between the two neighbouring beams by bearing.
            auto it = std::lower_bound(byAngle.begin(), byAngle.end(), std::make_pair(a, -1));
            int c0, c1;
            double fc = 0.0;
            // Pixels in the half beam beyond the outermost beams use that beam alone.
            if (it == byAngle.begin()) {
                c0 = c1 = it->second;
            } else if (it == byAngle.end()) {
                c0 = c1 = byAngle.back().second;
            } else {
                const auto prev = it - 1;
                const double gap = it->first - prev->first;
                fc = gap > 0.0 ? (a - prev->first) / gap : 0.0;
                c0 = prev->second;
                c1 = it->second;
            }
            // The column step is signed because the next beam by bearing may be stored in an
            // earlier column.
            taps_.push_back(Tap{static_cast<uint32_t>(k) * static_cast<uint32_t>(g.beams) +
                                    static_cast<uint32_t>(c0),
                                static_cast<int16_t>(c1 - c0), Fraction256(fc), Fraction256(fr)});
        }
    }
}

void FanMap::Reduce(const uint8_t* samples, size_t rowBytes, int bytesPerSample,
                    std::vector<uint8_t>& reduced) const {
    const int beams = geometry_.beams;
    const int n = static_cast<int>(steps_.size());
    reduced.resize(static_cast<size_t>(n) * beams);
    const int bps = std::max(bytesPerSample, 1);
    // Points at the last byte of a sample, the most significant one in little-endian data, so
    // wider samples are reduced to 8 bits.
    auto row = [&](int r) { return samples + static_cast<size_t>(r) * rowBytes + (bps - 1); };
    for (int k = 0; k + 1 < n; ++k) {
        const RadialStep& s = steps_[k];
        uint8_t* out = &reduced[static_cast<size_t>(k) * beams];
        if (s.hi >= s.lo) {
            const uint8_t* first = row(s.lo);
            for (int c = 0; c < beams; ++c) {
                out[c] = first[c * bps];
            }
            // Keeps the strongest of the rows that share a step, so a small bright echo is not
            // averaged away when many rows fall on one pixel.
            for (int r = s.lo + 1; r <= s.hi; ++r) {
                const uint8_t* in = row(r);
                if (bps == 1) {
                    for (int c = 0; c < beams; ++c) {
                        out[c] = std::max(out[c], in[c]);
                    }
                } else {
                    for (int c = 0; c < beams; ++c) {
                        out[c] = std::max(out[c], in[c * bps]);
                    }
                }
            }
        } else {
            const uint8_t* a = row(s.lo);
            const uint8_t* b = row(std::min(s.lo + 1, geometry_.lines - 1));
            const int w = s.weight;
            for (int c = 0; c < beams; ++c) {
                // The weights add up to 256, so the shift restores the sample scale: 100 and 200
                // with w = 102 give 139.
                out[c] = static_cast<uint8_t>((a[c * bps] * (256 - w) + b[c * bps] * w) >> 8);
            }
        }
    }
    // Fills the spare last step, which the loop above leaves out and Draw reads as the far
    // neighbour of the step before it.
    std::memcpy(&reduced[static_cast<size_t>(n - 1) * beams],
                &reduced[static_cast<size_t>(n - 2) * beams], beams);
}

void FanMap::Draw(const uint8_t* samples, size_t rowBytes, int bytesPerSample,
                  const uint8_t colourIndex[256], IndexedPicture& picture, int top,
                  std::vector<uint8_t>& scratch) const {
    // The caller's buffer holds the reduced image, so the map itself stays unchanged and the
    // memory can be reused from one image to the next.
    Reduce(samples, rowBytes, bytesPerSample, scratch);
    const uint8_t* reduced = scratch.data();
    const int beams = geometry_.beams;
    const Tap* tap = taps_.data();
    for (const Run& run : runs_) {
        const int y = top + run.y;
        if (y < 0 || y >= picture.Height() || run.x0 + run.count > picture.Width()) {
            // The taps of a skipped run must still be passed over, or every later run would be
            // drawn with the wrong samples.
            tap += run.count;
            continue;
        }
        uint8_t* out = picture.MutableRow(y) + run.x0;
        for (int i = 0; i < run.count; ++i, ++tap) {
            const uint8_t* p = reduced + tap->base;
            const int fc = tap->columnFraction;
            const int fr = tap->stepFraction;
            // Blends across beams, then across steps, and looks up the colour last, because
            // palette entries cannot be averaged. The two weights multiply to 65536, hence the
            // shift by 16. With 100 and 200 at fc = 128, both far values 50 and fr = 64, the
            // result is 125.
            const int near = p[0] * (256 - fc) + p[tap->columnStep] * fc;
            const int far = p[beams] * (256 - fc) + p[beams + tap->columnStep] * fc;
            out[i] = colourIndex[(near * (256 - fr) + far * fr) >> 16];
        }
    }
}

}  // namespace ovx4tool
