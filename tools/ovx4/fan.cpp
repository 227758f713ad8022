#include "ovx4/fan.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

namespace ovx4tool {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr Rgb kBackground{10, 12, 18};
constexpr Rgb kScale{150, 160, 175};
constexpr Rgb kLabel{205, 212, 222};

struct ColourStop {
    double at;
    double r, g, b;
};

// Chosen so that the common faint background stays dark and echoes stand out by brightness as
// well as hue, which also reads well for colour-blind eyes.
constexpr ColourStop kStops[] = {
    {0.00, 6, 10, 30},     {0.20, 18, 42, 110},  {0.42, 22, 120, 160},
    {0.62, 120, 190, 120}, {0.80, 245, 190, 50}, {1.00, 255, 255, 235},
};

std::string FormatMetres(double m) {
    char buf[32];
    if (std::fabs(m - std::round(m)) < 1e-6) {
        std::snprintf(buf, sizeof(buf), "%.0f m", m);
    } else {
        std::snprintf(buf, sizeof(buf), "%.1f m", m);
    }
    return buf;
}

}  // namespace

Rgb SonarColour(uint8_t intensity) {
    const double t = intensity / 255.0;
    for (size_t i = 1; i < sizeof(kStops) / sizeof(kStops[0]); ++i) {
        if (t <= kStops[i].at) {
            const ColourStop& a = kStops[i - 1];
            const ColourStop& b = kStops[i];
            const double f = (t - a.at) / (b.at - a.at);
            return Rgb{static_cast<uint8_t>(std::lround(a.r + (b.r - a.r) * f)),
                       static_cast<uint8_t>(std::lround(a.g + (b.g - a.g) * f)),
                       static_cast<uint8_t>(std::lround(a.b + (b.b - a.b) * f))};
        }
    }
    return Rgb{255, 255, 235};
}

std::vector<double> BearingsInRadians(const double* table, int entries, int beams,
                                      double apertureDegrees) {
    std::vector<double> out;
    if (beams <= 0) {
        return out;
    }
    double aperture = apertureDegrees;
    if (!(aperture > 0.0) || aperture > 360.0) {
        aperture = 120.0;
    }
    bool usable = table != nullptr && entries >= beams;
    double lo = 0.0;
    double hi = 0.0;
    if (usable) {
        lo = hi = table[0];
        for (int i = 0; i < beams; ++i) {
            if (!std::isfinite(table[i])) {
                usable = false;
                break;
            }
            lo = std::min(lo, table[i]);
            hi = std::max(hi, table[i]);
        }
    }
    if (!usable || (beams > 1 && !(hi > lo))) {
        const double half = aperture * kPi / 360.0;
        out.resize(beams);
        for (int i = 0; i < beams; ++i) {
            out[i] = beams == 1 ? 0.0 : -half + 2.0 * half * i / (beams - 1);
        }
        return out;
    }
    const double span = hi - lo;
    const double apertureRad = aperture * kPi / 180.0;
    // Values beyond a full turn can only be degrees.
    const bool degrees = std::max(std::fabs(lo), std::fabs(hi)) > 2.0 * kPi + 0.01 ||
                         std::fabs(span - aperture) < std::fabs(span - apertureRad);
    out.resize(beams);
    for (int i = 0; i < beams; ++i) {
        out[i] = degrees ? table[i] * kPi / 180.0 : table[i];
    }
    return out;
}

double RangeMarkStep(double maxRange) {
    if (!(maxRange > 0.0)) {
        return 1.0;
    }
    const double raw = maxRange / 5.0;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    const double mantissas[] = {1.0, 2.0, 2.5, 5.0, 10.0};
    double best = power;
    for (double m : mantissas) {
        if (std::fabs(m * power - raw) < std::fabs(best - raw)) {
            best = m * power;
        }
    }
    return best;
}

Raster RenderFan(const FanSource& src, const FanOptions& options, FanLayout* layout) {
    if (layout != nullptr) {
        *layout = FanLayout();
    }
    const int width = std::clamp(options.width, 200, 8000);
    const bool hasData = src.lines > 0 && src.beams > 0 && src.samples != nullptr &&
                         src.metresPerRow > 0.0 && std::isfinite(src.metresPerRow) &&
                         std::isfinite(src.firstRange) &&
                         static_cast<int>(src.bearings.size()) >= src.beams &&
                         src.rowBytes >= static_cast<size_t>(src.beams) * src.bytesPerSample;
    if (!hasData) {
        Raster r(width, width / 3, kBackground);
        r.Text(16, 12, src.title, kLabel, 2);
        const std::string msg = "NO IMAGE DATA";
        r.Text((width - Raster::TextWidth(msg, 3)) / 2, width / 6 - 10, msg, kLabel, 3);
        return r;
    }

    // Beams sorted by bearing give the inverse lookup from an angle to a fractional column.
    std::vector<std::pair<double, int>> byAngle(src.beams);
    for (int i = 0; i < src.beams; ++i) {
        byAngle[i] = {src.bearings[i], i};
    }
    std::sort(byAngle.begin(), byAngle.end());
    const double halfStep =
        src.beams > 1 ? 0.5 * (byAngle.back().first - byAngle.front().first) / (src.beams - 1)
                      : 0.5 * kPi / 180.0;
    const double aLo = std::max(byAngle.front().first - halfStep, -kPi);
    const double aHi = std::min(byAngle.back().first + halfStep, kPi);
    const double rMin = std::max(0.0, src.firstRange - 0.5 * src.metresPerRow);
    const double rMax = src.firstRange + (src.lines - 0.5) * src.metresPerRow;

    // Bounding box of the fan in metres: x to the right, y forward.
    double xMin = 1e300, xMax = -1e300, yMin = 1e300, yMax = -1e300;
    for (int i = 0; i <= 256; ++i) {
        const double a = aLo + (aHi - aLo) * i / 256.0;
        for (double r : {rMin, rMax}) {
            xMin = std::min(xMin, r * std::sin(a));
            xMax = std::max(xMax, r * std::sin(a));
            yMin = std::min(yMin, r * std::cos(a));
            yMax = std::max(yMax, r * std::cos(a));
        }
    }
    const int textScale = width >= 600 ? 2 : 1;
    const int marginL = 16 + Raster::TextWidth(FormatMetres(rMax) + "0", textScale);
    const int marginR = 16 + Raster::TextWidth("000 m", textScale) / 2;
    const int marginT = 20 + Raster::TextHeight(textScale) + 12;
    const int marginB = 20;
    const double spanX = std::max(xMax - xMin, 1e-9);
    const double scale = (width - marginL - marginR) / spanX;
    const int height = std::clamp(
        static_cast<int>(std::ceil((yMax - yMin) * scale)) + marginT + marginB, 100, 2 * width);

    Raster out(width, height, kBackground);
    auto toPixel = [&](double r, double a, double* px, double* py) {
        *px = marginL + (r * std::sin(a) - xMin) * scale;
        *py = marginT + (yMax - r * std::cos(a)) * scale;
    };

    if (layout != nullptr) {
        toPixel(0.0, 0.0, &layout->apexX, &layout->apexY);
        layout->pixelsPerMetre = scale;
    }

    auto sampleAt = [&](int row, int col) -> double {
        const uint8_t* p = src.samples + static_cast<size_t>(row) * src.rowBytes +
                           static_cast<size_t>(col) * src.bytesPerSample + (src.bytesPerSample - 1);
        return *p;
    };

    const double rowHalfWindow = 0.5 / (scale * src.metresPerRow);
    for (int py = marginT; py < height; ++py) {
        uint8_t* rowPx = out.MutableRow(py);
        const double y = yMax - (py - marginT + 0.5) / scale;
        for (int px = 0; px < width; ++px) {
            const double x = xMin + (px - marginL + 0.5) / scale;
            const double r = std::hypot(x, y);
            if (r < rMin || r > rMax) {
                continue;
            }
            const double a = std::atan2(x, y);
            if (a < aLo || a > aHi) {
                continue;
            }
            // Fractional column: position between the two neighbouring beams in bearing order.
            auto it = std::lower_bound(byAngle.begin(), byAngle.end(), std::make_pair(a, -1));
            int c0, c1;
            double fc;
            if (it == byAngle.begin()) {
                c0 = c1 = it->second;
                fc = 0.0;
            } else if (it == byAngle.end()) {
                c0 = c1 = byAngle.back().second;
                fc = 0.0;
            } else {
                const auto prev = it - 1;
                const double gap = it->first - prev->first;
                fc = gap > 0.0 ? (a - prev->first) / gap : 0.0;
                c0 = prev->second;
                c1 = it->second;
            }
            // Several rows may fall into one pixel when the picture is smaller than the image:
            // show the strongest echo among them, so that small targets do not vanish between
            // the pixels.
            const double fr = (r - src.firstRange) / src.metresPerRow;
            const int rLo = std::max(0, static_cast<int>(std::ceil(fr - rowHalfWindow)));
            const int rHi =
                std::min(src.lines - 1, static_cast<int>(std::floor(fr + rowHalfWindow)));
            double v = 0.0;
            if (rLo <= rHi) {
                for (int row = rLo; row <= std::min(rHi, rLo + 63); ++row) {
                    v = std::max(v, sampleAt(row, c0) * (1 - fc) + sampleAt(row, c1) * fc);
                }
            } else {
                // Less than one row per pixel: interpolate between the neighbouring rows.
                const double fc2 = std::clamp(fr, 0.0, static_cast<double>(src.lines - 1));
                const int r0 = static_cast<int>(fc2);
                const int r1 = std::min(r0 + 1, src.lines - 1);
                const double f = fc2 - r0;
                v = (sampleAt(r0, c0) * (1 - fc) + sampleAt(r0, c1) * fc) * (1 - f) +
                    (sampleAt(r1, c0) * (1 - fc) + sampleAt(r1, c1) * fc) * f;
            }
            const Rgb c = SonarColour(static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L)));
            rowPx[px * 3] = c.r;
            rowPx[px * 3 + 1] = c.g;
            rowPx[px * 3 + 2] = c.b;
        }
    }

    // Range marks: arcs across the fan, labelled beside its left edge.
    const double step = RangeMarkStep(rMax);
    for (int k = 1; k * step <= rMax + 1e-9 && k < 1000; ++k) {
        const double r = k * step;
        if (r < rMin) {
            continue;
        }
        double cx, cy;
        toPixel(0.0, 0.0, &cx, &cy);
        out.Arc(cx, cy, r * scale, aLo, aHi, kScale, 0.45);
        double lx, ly;
        toPixel(r, aLo, &lx, &ly);
        const std::string label = FormatMetres(r);
        const int tw = Raster::TextWidth(label, textScale);
        int tx = static_cast<int>(lx) - tw - 8;
        int ty = static_cast<int>(ly) - Raster::TextHeight(textScale) / 2;
        tx = std::clamp(tx, 2, width - tw - 2);
        ty = std::clamp(ty, marginT / 2, height - Raster::TextHeight(textScale) - 2);
        out.Text(tx, ty, label, kLabel, textScale);
    }
    // Fan outline: both edges and the outer arc.
    double x0, y0, x1, y1;
    toPixel(rMin, aLo, &x0, &y0);
    toPixel(rMax, aLo, &x1, &y1);
    out.Line(x0, y0, x1, y1, kScale, 0.8);
    toPixel(rMin, aHi, &x0, &y0);
    toPixel(rMax, aHi, &x1, &y1);
    out.Line(x0, y0, x1, y1, kScale, 0.8);
    double cx, cy;
    toPixel(0.0, 0.0, &cx, &cy);
    out.Arc(cx, cy, rMax * scale, aLo, aHi, kScale, 0.8);
    if (rMin > 0.0) {
        out.Arc(cx, cy, rMin * scale, aLo, aHi, kScale, 0.8);
    }
    out.Text(16, 14, src.title, kLabel, textScale);
    return out;
}

}  // namespace ovx4tool
