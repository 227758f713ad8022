/*
 * Draws the parts of a fan picture that are not samples and works out the room they need.
 * MarkStyleFor turns the picture width into pixel sizes, and MarginsFor and ColourBarHeight turn
 * those into space, so they must measure the same texts and sizes that DrawFanMarks and
 * DrawColourBar later paint. Both painters place their labels through the LabelBoxes the caller
 * passes in, where the first label to claim a spot keeps it; the order of the drawing calls
 * therefore decides which labels survive in a crowded picture.
 */
#include "ovx4/fan_decor.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "ovx4/fan.h"
#include "ovx4/label_font.h"

namespace ovx4tool {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDegree = kPi / 180.0;

Palette MakePalette() {
    Palette p{};
    // Spreads the sample range over the levels with both ends exact: level 0 gets the colour of
    // sample 0 and level 223 that of sample 255. The mark colours follow from entry 224, so no
    // sample can take on a mark's colour.
    for (int i = 0; i < kColourLevels; ++i) {
        p[i] = SonarColour(static_cast<uint8_t>(std::lround(i * 255.0 / (kColourLevels - 1))));
    }
    p[kInkBackground] = Rgb{10, 12, 18};
    p[kInkScale] = Rgb{120, 130, 148};
    p[kInkLabel] = Rgb{205, 212, 222};
    p[kInkTitle] = Rgb{235, 238, 242};
    p[kInkTick] = Rgb{170, 180, 195};
    p[kInkZoom] = Rgb{255, 150, 40};
    p[kInkFrame] = Rgb{150, 160, 175};
    return p;
}

// Inverse of the spacing in MakePalette: sample 0 gives entry 0, 128 gives 112 (128 * 223 / 255 =
// 111.9) and 255 gives 223. The result stays below kInkBackground.
struct ColourIndex {
    uint8_t of[256];
    ColourIndex() {
        for (int v = 0; v < 256; ++v) {
            of[v] = static_cast<uint8_t>(std::lround(v * (kColourLevels - 1) / 255.0));
        }
    }
};

// Places a w x h box beside the point (px, py), on the side that direction (dx, dy) (a unit
// vector) points to, `distance` pixels away; returns its top left corner.
void BesidePoint(double px, double py, double dx, double dy, double distance, int w, int h, int* x,
                 int* y) {
    // Half the box's size as seen along the direction, so that the box's nearest edge or corner,
    // not its centre, ends up `distance` away. For direction (1, 0) this is w / 2, for (0, 1) it
    // is h / 2.
    const double extent = std::fabs(dx) * w / 2.0 + std::fabs(dy) * h / 2.0;
    *x = static_cast<int>(std::lround(px + dx * (distance + extent) - w / 2.0));
    *y = static_cast<int>(std::lround(py + dy * (distance + extent) - h / 2.0));
}

std::vector<double> RingRadii(double minRange, double maxRange) {
    // Rings at round ranges; one that would crowd the inner or outer arc is left out.
    const double step = RangeMarkStep(maxRange);
    std::vector<double> radii;
    // With a step of 10 and ranges 8 to 50 the limits are 11 and 47, which leaves rings at 20, 30
    // and 40. The bound on k ends the loop even if the step is tiny compared with the range. The
    // radii come out in ascending order, which DrawFanMarks relies on when it labels them from the
    // outside in.
    for (int k = 1; k < 1000 && k * step < maxRange - 0.3 * step; ++k) {
        if (k * step > minRange + 0.3 * step) {
            radii.push_back(k * step);
        }
    }
    return radii;
}

// Measuring the two ends is enough, because a whole number between them never has more characters
// than the longer of the two.
int BearingLabelWidth(double aLo, double aHi, int scale) {
    const int lo = static_cast<int>(std::lround(aLo / kDegree));
    const int hi = static_cast<int>(std::lround(aHi / kDegree));
    return std::max(LabelWidth(FormatDegrees(lo), scale), LabelWidth(FormatDegrees(hi), scale));
}

}  // namespace

// Built on the first call and shared from then on; the reference stays valid until the program
// ends.
const Palette& FanPalette() {
    static const Palette palette = MakePalette();
    return palette;
}

const uint8_t* FanColourIndex() {
    static const ColourIndex index;
    return index.of;
}

MarkStyle MarkStyleFor(int pictureWidth) {
    MarkStyle s;
    s.scale = LabelScaleForWidth(pictureWidth);
    s.gap = 2 * s.scale;
    s.tick = 3 * s.scale + 1;
    s.line = std::max(1, (s.scale + 1) / 3);
    s.pad = 4 * s.scale;
    s.lineHeight = LabelHeight(s.scale) + 4 * s.scale;
    return s;
}

std::string FormatMetres(double m) {
    char buf[32];
    // Picks the fewest decimals that show the value exactly, two at most, so 12.346 becomes "12.35
    // m". The tolerance absorbs rounding errors in ranges computed as multiples of a step, which
    // would otherwise print as "3.00 m".
    if (std::fabs(m - std::round(m)) < 1e-6) {
        std::snprintf(buf, sizeof(buf), "%.0f m", m);
    } else if (std::fabs(m * 10 - std::round(m * 10)) < 1e-6) {
        std::snprintf(buf, sizeof(buf), "%.1f m", m);
    } else {
        std::snprintf(buf, sizeof(buf), "%.2f m", m);
    }
    return buf;
}

std::string FormatDegrees(int degrees) {
    // The two bytes are the degree sign in UTF-8.
    return std::to_string(degrees) + "\xC2\xB0";
}

FanMargins MarginsFor(const FanGeometry& g, const MarkStyle& st) {
    // The same range limits as FanMap::Layout uses, so the texts measured here are those of the
    // arcs drawn later. A fan starting at the sonar gets no inner label and none is measured.
    const double rMin = std::max(0.0, g.firstRange);
    const double rMax = g.firstRange + g.lines * g.metresPerRow;
    int rangeW = LabelWidth(FormatMetres(rMax), st.scale);
    if (rMin > 0.0) {
        rangeW = std::max(rangeW, LabelWidth(FormatMetres(rMin), st.scale));
    }
    for (double r : RingRadii(rMin, rMax)) {
        rangeW = std::max(rangeW, LabelWidth(FormatMetres(r), st.scale));
    }
    double aLo = 0.0, aHi = 0.0;
    if (!g.bearings.empty()) {
        aLo = *std::min_element(g.bearings.begin(), g.bearings.end());
        aHi = *std::max_element(g.bearings.begin(), g.bearings.end());
    }
    const int bearingW = BearingLabelWidth(aLo, aHi, st.scale);
    FanMargins m;
    // Left and right are equal, which keeps the fan in the middle although range labels stand only
    // on its left. The bottom margin needs no tick length, since ticks point outwards from the
    // outer arc.
    m.left = m.right = std::max(rangeW, bearingW) + st.tick + 3 * st.gap;
    m.top = LabelHeight(st.scale) + st.tick + 3 * st.gap;
    m.bottom = LabelHeight(st.scale) + 3 * st.gap;
    return m;
}

bool LabelBoxes::Draw(IndexedPicture& picture, int x, int y, const std::string& text, uint8_t ink,
                      int scale) {
    const PlacedLabel b{text, x, y, x + LabelWidth(text, scale), y + LabelHeight(scale)};
    // The right and bottom edges are exclusive, so a label ending exactly at the picture's width
    // or height still fits.
    if (b.x0 < 0 || b.y0 < 0 || b.x1 > width_ || b.y1 > height_) {
        return false;
    }
    const int space = scale;  // keep neighbours a font pixel apart
    for (const PlacedLabel& t : placed_) {
        // Boxes collide only when they overlap in both directions, each widened by the space. At
        // scale 2 a label ending at x = 50 blocks a neighbour on its row starting at 51 but not
        // one starting at 52.
        if (b.x0 < t.x1 + space && t.x0 < b.x1 + space && b.y0 < t.y1 + space &&
            t.y0 < b.y1 + space) {
            return false;
        }
    }
    // Only drawn labels are recorded, so a refused one does not block those that come after it.
    placed_.push_back(b);
    picture.Text(x, y, text, ink, scale);
    return true;
}

int BearingTickStep(double pixelsPerDegree, int labelPixels, double spanDegrees) {
    static const int kWide[] = {10, 15, 30, 45, 90};
    static const int kNarrow[] = {1, 2, 5, 10, 15, 30, 45, 90};
    // Labels must fit between ticks with 6 pixels to spare. At 4 pixels per degree and 30 pixel
    // labels, 36 are needed, so a step of 10 (40 pixels) is chosen. Fans under 40 degrees may use
    // finer steps, as the wide list could leave them with hardly a tick; if nothing fits, the step
    // is 90.
    const double needed = labelPixels + 6.0;
    if (spanDegrees < 40.0) {
        for (int step : kNarrow) {
            if (step * pixelsPerDegree >= needed) {
                return step;
            }
        }
        return 90;
    }
    for (int step : kWide) {
        if (step * pixelsPerDegree >= needed) {
            return step;
        }
    }
    return 90;
}

void DrawSectorOutline(IndexedPicture& picture, const FanMap& fan, int top, double minRange,
                       double maxRange, double minBearing, double maxBearing, uint8_t ink,
                       int thickness) {
    const double cx = fan.ApexX();
    const double cy = top + fan.ApexY();
    const double sc = fan.PixelsPerMetre();
    picture.Arc(cx, cy, maxRange * sc, minBearing, maxBearing, ink, thickness);
    // At range zero the inner arc shrinks to a point and the two sides meet at the apex.
    if (minRange > 0.0) {
        picture.Arc(cx, cy, minRange * sc, minBearing, maxBearing, ink, thickness);
    }
    for (double a : {minBearing, maxBearing}) {
        // Bearings count from straight ahead, positive to the right, and rows grow downwards:
        // hence sine for x and a subtracted cosine for y.
        picture.Line(cx + minRange * sc * std::sin(a), cy - minRange * sc * std::cos(a),
                     cx + maxRange * sc * std::sin(a), cy - maxRange * sc * std::cos(a), ink,
                     thickness);
    }
}

void DrawFanMarks(IndexedPicture& picture, const FanMap& fan, int top, const MarkStyle& st,
                  LabelBoxes& labels) {
    const double cx = fan.ApexX();
    const double cy = top + fan.ApexY();
    const double sc = fan.PixelsPerMetre();
    const double aLo = fan.MinBearing();
    const double aHi = fan.MaxBearing();
    const double rMin = fan.MinRange();
    const double rMax = fan.MaxRange();
    const std::vector<double> rings = RingRadii(rMin, rMax);
    for (double r : rings) {
        picture.Arc(cx, cy, r * sc, aLo, aHi, kInkScale, st.line);
    }
    DrawSectorOutline(picture, fan, top, rMin, rMax, aLo, aHi, kInkScale, st.line);

    // Range labels beside the left edge, the outer arc's first so that it always gets its place.
    const int h = LabelHeight(st.scale);
    std::vector<double> labelled = {rMax};
    if (rMin > 0.0) {
        labelled.push_back(rMin);
    }
    // The rings follow from the farthest inwards. Near the apex the labels crowd together, so the
    // ones lost to overlap tend to be the inner ones.
    labelled.insert(labelled.end(), rings.rbegin(), rings.rend());
    for (double r : labelled) {
        const std::string text = FormatMetres(r);
        const int w = LabelWidth(text, st.scale);
        int x, y;
        // The direction is perpendicular to the left edge and points out of the fan. With the edge
        // at -60 degrees it is (-0.5, 0.87), to the left and down.
        BesidePoint(cx + r * sc * std::sin(aLo), cy - r * sc * std::cos(aLo), -std::cos(aLo),
                    -std::sin(aLo), st.gap + st.line, w, h, &x, &y);
        labels.Draw(picture, x, y, text, kInkLabel, st.scale);
    }

    // Bearing ticks beyond the outer arc, labelled from straight ahead outwards.
    const double outer = rMax * sc;
    const int labelW = BearingLabelWidth(aLo, aHi, st.scale);
    // The first argument is the length in pixels of one degree along the outer arc, where the
    // ticks stand.
    const int step = BearingTickStep(outer * kDegree, labelW, (aHi - aLo) / kDegree);
    std::vector<int> ticks;
    // Starts at the first multiple of the step inside the fan: from -62.5 degrees with step 10,
    // ceil(-6.25) * 10 gives -60.
    for (int d = static_cast<int>(std::ceil(aLo / kDegree / step)) * step; d * kDegree <= aHi;
         d += step) {
        ticks.push_back(d);
    }
    // Ticks -20 to 20 in tens become 0, -10, 10, -20, 20, so the label straight ahead gets its
    // place before the outer ones.
    std::stable_sort(ticks.begin(), ticks.end(),
                     [](int a, int b) { return std::abs(a) < std::abs(b); });
    for (int d : ticks) {
        const double a = d * kDegree;
        const double ux = std::sin(a);
        const double uy = -std::cos(a);
        // The tick is drawn even when its label is refused below.
        picture.Line(cx + ux * outer, cy + uy * outer, cx + ux * (outer + st.tick),
                     cy + uy * (outer + st.tick), kInkTick, st.line);
        const std::string text = FormatDegrees(d);
        const int w = LabelWidth(text, st.scale);
        int x, y;
        BesidePoint(cx + ux * outer, cy + uy * outer, ux, uy, st.tick + st.gap, w, h, &x, &y);
        labels.Draw(picture, x, y, text, kInkLabel, st.scale);
    }
}

// Adds up the layout of DrawColourBar from top to bottom, so a change to one needs the same change
// in the other. The frame's thickness is not counted and comes out of the lower padding.
int ColourBarHeight(const MarkStyle& st) {
    return st.pad + 4 * st.scale + 2 + st.gap + LabelHeight(st.scale) + st.pad;
}

void DrawColourBar(IndexedPicture& picture, int top, const MarkStyle& st, int bytesPerSample,
                   LabelBoxes& labels) {
    const long topValue = bytesPerSample >= 2 ? 65535L : 255L;
    const std::string caption = "SAMPLE";
    const int h = LabelHeight(st.scale);
    const int barH = 4 * st.scale + 2;
    const int barY = top + st.pad;
    const int x0 = st.pad + LabelWidth(caption, st.scale) + 3 * st.gap;
    // Keeps half the width of the highest value free on the right, so its label can be centred
    // under the bar's end.
    const int x1 = picture.Width() - st.pad - LabelWidth(std::to_string(topValue), st.scale) / 2;
    // A picture too narrow for a useful bar gets neither bar nor caption. This also keeps the
    // divisor x1 - x0 - 1 below above zero.
    if (x1 - x0 < 32) {
        return;
    }
    labels.Draw(picture, st.pad, barY + (barH - h) / 2, caption, kInkLabel, st.scale);
    const uint8_t* index = FanColourIndex();
    for (int x = x0; x < x1; ++x) {
        const int v = static_cast<int>(std::lround(255.0 * (x - x0) / (x1 - x0 - 1)));
        picture.Fill(x, barY, 1, barH, index[std::clamp(v, 0, 255)]);
    }
    const int f = st.line;
    // The frame lies outside the bar and covers no colours; the top and bottom strips include the
    // corners.
    picture.Fill(x0 - f, barY - f, x1 - x0 + 2 * f, f, kInkFrame);
    picture.Fill(x0 - f, barY + barH, x1 - x0 + 2 * f, f, kInkFrame);
    picture.Fill(x0 - f, barY, f, barH, kInkFrame);
    picture.Fill(x1, barY, f, barH, kInkFrame);

    const int ty = barY + barH + f + st.gap;
    for (int q : {0, 4, 2, 1, 3}) {  // the ends first, then the middle, then the quarters
        // Quarters are taken of the number of values, which gives round figures: 64, 128 and 192
        // for one byte, 16384, 32768 and 49152 for two. The end needs its own case, since 256 or
        // 65536 is not a sample value.
        const long value = q == 4 ? topValue : (topValue + 1) * q / 4;
        const int x = x0 + static_cast<int>(std::lround((x1 - x0 - 1) * q / 4.0));
        const std::string text = std::to_string(value);
        const int w = LabelWidth(text, st.scale);
        picture.Fill(x, barY + barH, f, st.gap, kInkFrame);
        // The clamp shifts a label that would stick out sideways back into the picture, where Draw
        // would otherwise refuse it.
        labels.Draw(picture, std::clamp(x - w / 2, 0, picture.Width() - w), ty, text, kInkLabel,
                    st.scale);
    }
}

std::vector<std::string> WrapItems(const std::vector<std::string>& items, int maxWidth, int scale) {
    std::vector<std::string> lines;
    std::string line;
    for (const std::string& item : items) {
        // Skipped so that an empty item leaves no doubled spacing.
        if (item.empty()) {
            continue;
        }
        const std::string joined = line.empty() ? item : line + "  " + item;
        // An item wider than maxWidth is never split; it gets a line of its own, and the check for
        // an empty line avoids putting a blank line before it.
        if (!line.empty() && LabelWidth(joined, scale) > maxWidth) {
            lines.push_back(line);
            line = item;
        } else {
            line = joined;
        }
    }
    if (!line.empty()) {
        lines.push_back(line);
    }
    return lines;
}

}  // namespace ovx4tool
