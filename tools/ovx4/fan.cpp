/*
 * Turns one sonar image, and its zoom image if it has a drawable one, into an indexed picture.
 * RenderFan works out the height of every band first, since the picture's size depends on the
 * pixel maps of both fans, and then draws the bands from top to bottom. The maps come from one
 * cache that all drawing threads share under a lock, while the sample scratch buffer belongs to
 * each thread. One label collector passes through the drawing steps and finally fills the caller's
 * layout. The colour, bearing and range step functions are pure calculations that keep no state.
 */
#include "ovx4/fan.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <utility>

#include "ovx4/fan_decor.h"
#include "ovx4/label_font.h"

namespace ovx4tool {

namespace {

constexpr double kPi = 3.14159265358979323846;

// A colour (0 to 255 per channel) at a position from 0 to 1. Positions in the table must rise
// strictly from 0 to 1, because SonarColour divides by the distance between neighbours.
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

// The pixel maps of the geometries drawn last, newest first, shared by every thread that draws.
// A few are kept, so that heads of different geometries (and their zoom images) take turns
// without remapping; the total is bounded for very large pictures. A map is built under the
// lock, so threads that start on the same geometry together build it once.
class FanMapCache {
  public:
    // Returns shared ownership, so a map dropped from the cache by one thread stays alive while
    // another is still drawing with it.
    std::shared_ptr<const FanMap> Get(const FanGeometry& g, int width, int maxHeight,
                                      const FanMargins& m) {
        std::lock_guard<std::mutex> guard(lock_);
        for (size_t i = 0; i < maps_.size(); ++i) {
            if (maps_[i]->Fits(g, width, maxHeight, m)) {
                // Moves the hit to the front and keeps the order of the others: A B C with a hit
                // on C becomes C A B. The trimming below relies on this order, newest first.
                std::rotate(maps_.begin(), maps_.begin() + i, maps_.begin() + i + 1);
                return maps_.front();
            }
        }
        maps_.insert(maps_.begin(), std::make_shared<const FanMap>(g, width, maxHeight, m));
        size_t pixels = 0;
        // Adds up pixels from the newest map on and cuts the list at the first one over a limit,
        // together with all older ones. With maps of 20, 10 and 5 million pixels the sum reaches
        // 35 million at the third, above the limit of 33,554,432, so that one goes.
        for (size_t i = 0; i < maps_.size(); ++i) {
            pixels += static_cast<size_t>(maps_[i]->Width()) * maps_[i]->Height();
            // The two newest stay, so that a picture's main and zoom maps are both at hand.
            if (i >= 2 && (i >= kMaps || pixels > kPixels)) {
                maps_.resize(i);
                break;
            }
        }
        return maps_.front();
    }

  private:
    static constexpr size_t kMaps = 6;
    static constexpr size_t kPixels = 32u << 20;
    std::mutex lock_;
    std::vector<std::shared_ptr<const FanMap>> maps_;  // guarded by lock_
};

FanMapCache& Maps() {
    static FanMapCache cache;
    return cache;
}

// The reduced samples of the picture being drawn, kept per thread to save allocations.
std::vector<uint8_t>& Scratch() {
    // The main and the zoom fan use this buffer in turn, so nothing in it may be expected to
    // survive the next draw.
    thread_local std::vector<uint8_t> scratch;
    return scratch;
}

IndexedPicture NoImagePicture(const FanSource& src, int width, const MarkStyle& st) {
    const std::vector<std::string> title = WrapItems(src.title, width - 2 * st.pad, st.scale);
    const int titleH = st.pad + static_cast<int>(title.size()) * st.lineHeight;
    IndexedPicture pic(width, std::max(width / 3, titleH + 4 * st.lineHeight), kInkBackground,
                       FanPalette());
    for (size_t i = 0; i < title.size(); ++i) {
        pic.Text(st.pad, st.pad + static_cast<int>(i) * st.lineHeight, title[i], kInkTitle,
                 st.scale);
    }
    const std::string msg = "NO IMAGE DATA";
    const int big = st.scale + 1;
    // Centred across the width, and vertically in the space below the title: with height 300,
    // title height 60 and a label 20 high, it starts at row 170 and its middle is at 180, halfway
    // between 60 and 300.
    pic.Text((width - LabelWidth(msg, big)) / 2, (pic.Height() + titleH - LabelHeight(big)) / 2,
             msg, kInkLabel, big);
    return pic;
}

// Text lines from `top` on; returns the first row below them.
int DrawLines(IndexedPicture& pic, int top, const std::vector<std::string>& lines, uint8_t ink,
              const MarkStyle& st, LabelBoxes& labels) {
    for (size_t i = 0; i < lines.size(); ++i) {
        labels.Draw(pic, st.pad, top + static_cast<int>(i) * st.lineHeight, lines[i], ink,
                    st.scale);
    }
    return top + static_cast<int>(lines.size()) * st.lineHeight;
}

}  // namespace

// Leaves out the sample pointer, row stride and sample width, so images with different data but
// the same shape can share a pixel map.
FanGeometry FanSamples::Geometry() const {
    FanGeometry g;
    g.lines = lines;
    g.beams = beams;
    g.bearings = bearings;
    g.firstRange = firstRange;
    g.metresPerRow = metresPerRow;
    return g;
}

// Rows may be padded but not short: 256 beams of 2 bytes need a stride of at least 512.
bool FanSamples::Drawable() const {
    return samples != nullptr && bytesPerSample >= 1 &&
           rowBytes >= static_cast<size_t>(beams) * static_cast<size_t>(bytesPerSample) &&
           Geometry().Drawable();
}

// Blends linearly between the two stops around the intensity. For 128, t is about 0.502, which
// lies 0.41 of the way from the stop at 0.42 to the one at 0.62, giving 62, 149, 144.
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
    // Written as a negation so that NaN also falls back to 120 degrees.
    if (!(aperture > 0.0) || aperture > 360.0) {
        aperture = 120.0;
    }
    bool usable = table != nullptr && entries >= beams;
    double lo = 0.0;
    double hi = 0.0;
    if (usable) {
        lo = hi = table[0];
        for (int i = 0; i < beams; ++i) {
            // A single NaN or infinite entry rejects the whole table, as it would spoil the span
            // that decides the unit.
            if (!std::isfinite(table[i])) {
                usable = false;
                break;
            }
            lo = std::min(lo, table[i]);
            hi = std::max(hi, table[i]);
        }
    }
    // Several beams that all share one bearing have no width to draw, so they are spread evenly
    // too. A single beam keeps its table value.
    if (!usable || (beams > 1 && !(hi > lo))) {
        const double half = aperture * kPi / 360.0;
        out.resize(beams);
        for (int i = 0; i < beams; ++i) {
            // Three beams over 120 degrees land at -60, 0 and 60 degrees, in radians. One beam
            // points straight ahead, which also avoids dividing by zero.
            out[i] = beams == 1 ? 0.0 : -half + 2.0 * half * i / (beams - 1);
        }
        return out;
    }
    // With an aperture of 5 degrees, a table from -2.5 to 2.5 could be either unit by size alone;
    // its span of 5 matches 5 degrees better than 0.087 radians, so it is read as degrees. A
    // single beam has span 0 and counts as radians unless its value exceeds a full turn.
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
    // For 30 metres the raw step is 6 and the nearest candidate is 5. For 40 it is 8, and the
    // mantissa 10 lets the step move up to the next decade. On a tie the smaller step stays.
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

IndexedPicture RenderFan(const FanSource& src, const FanOptions& options, FanLayout* layout) {
    // Reset before the early return, so a reused layout never keeps the placement of an earlier
    // picture.
    if (layout != nullptr) {
        *layout = FanLayout();
    }
    const int width = std::clamp(options.width, 200, 8000);
    const MarkStyle st = MarkStyleFor(width);
    if (!src.image.Drawable()) {
        return NoImagePicture(src, width, st);
    }

    // Bands from the top: title, main fan, colour bar, then the zoom image's title and fan.
    const std::vector<std::string> title = WrapItems(src.title, width - 2 * st.pad, st.scale);
    const int titleH = st.pad + static_cast<int>(title.size()) * st.lineHeight;
    const FanGeometry mainGeometry = src.image.Geometry();
    // This pointer must live until drawing ends, since the reference below points into the map and
    // the cache may drop its own copy meanwhile.
    const std::shared_ptr<const FanMap> mainMap =
        Maps().Get(mainGeometry, width, 2 * width, MarginsFor(mainGeometry, st));
    const FanMap& main = *mainMap;
    const int barH = ColourBarHeight(st);
    const bool zoom = src.hasZoom && src.zoom.Drawable();
    std::vector<std::string> zoomTitle;
    std::shared_ptr<const FanMap> zoomMap;
    const FanMap* zoomFan = nullptr;
    if (zoom) {
        const FanGeometry zoomGeometry = src.zoom.Geometry();
        zoomTitle = WrapItems(src.zoomTitle, width - 2 * st.pad, st.scale);
        zoomMap = Maps().Get(zoomGeometry, width, width * 3 / 5, MarginsFor(zoomGeometry, st));
        zoomFan = zoomMap.get();
    }
    const int zoomH =
        zoom ? st.pad + static_cast<int>(zoomTitle.size()) * st.lineHeight + zoomFan->Height() : 0;
    // The zoom band's height counts the same padding and title lines that DrawLines later steps
    // over, so the zoom fan ends exactly at the bottom row. Change both together.
    IndexedPicture pic(width, titleH + main.Height() + barH + zoomH, kInkBackground, FanPalette());
    LabelBoxes labels(pic.Width(), pic.Height());

    // Drawn first because the layout promises the title lines at the head of its labels.
    DrawLines(pic, st.pad, title, kInkTitle, st, labels);
    const int mainTop = titleH;
    main.Draw(src.image.samples, src.image.rowBytes, src.image.bytesPerSample, FanColourIndex(),
              pic, mainTop, Scratch());
    DrawFanMarks(pic, main, mainTop, st, labels);
    if (layout != nullptr) {
        layout->apexX = main.ApexX();
        layout->apexY = mainTop + main.ApexY();
        layout->pixelsPerMetre = main.PixelsPerMetre();
    }
    DrawColourBar(pic, mainTop + main.Height(), st, src.image.bytesPerSample, labels);
    if (zoom) {
        // Marks on the main fan the sector that the zoom image covers, so it takes the main map
        // for placement and the zoom map for ranges and bearings.
        DrawSectorOutline(pic, main, mainTop, zoomFan->MinRange(), zoomFan->MaxRange(),
                          zoomFan->MinBearing(), zoomFan->MaxBearing(), kInkZoom, st.line);
        const int zoomTop = DrawLines(pic, mainTop + main.Height() + barH + st.pad, zoomTitle,
                                      kInkZoom, st, labels);
        zoomFan->Draw(src.zoom.samples, src.zoom.rowBytes, src.zoom.bytesPerSample,
                      FanColourIndex(), pic, zoomTop, Scratch());
        DrawFanMarks(pic, *zoomFan, zoomTop, st, labels);
        if (layout != nullptr) {
            layout->zoomApexX = zoomFan->ApexX();
            layout->zoomApexY = zoomTop + zoomFan->ApexY();
            layout->zoomPixelsPerMetre = zoomFan->PixelsPerMetre();
        }
    }
    // Labels are collected last, once every band has added its own.
    if (layout != nullptr) {
        layout->textScale = st.scale;
        layout->labels = labels.Placed();
    }
    return pic;
}

}  // namespace ovx4tool
