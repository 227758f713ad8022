// The marks around and on a fan picture: palette, range rings, bearing ticks, their labels, the
// colour bar and the title lines. Used by the fan renderer.
#pragma once

#include <string>
#include <vector>

#include "ovx4/fan_map.h"
#include "ovx4/indexed_picture.h"
#include "ovx4/label_font.h"

namespace ovx4tool {

// Palette entries of the fan pictures: the colour map in the first kColourLevels, then the
// colours of the marks.
constexpr int kColourLevels = 224;
constexpr uint8_t kInkBackground = 224;
constexpr uint8_t kInkScale = 225;  // rings and the fan's outline
constexpr uint8_t kInkLabel = 226;  // labels
constexpr uint8_t kInkTitle = 227;  // title text
constexpr uint8_t kInkTick = 228;   // bearing ticks
constexpr uint8_t kInkZoom = 229;   // the zoom window on the main fan
constexpr uint8_t kInkFrame = 230;  // the colour bar's frame

const Palette& FanPalette();
// Palette entry of each sample value.
const uint8_t* FanColourIndex();

// Sizes of the marks for one text scale, in pixels.
struct MarkStyle {
    int scale = 1;        // label font scale
    int gap = 2;          // between a mark and its label
    int tick = 3;         // bearing tick length
    int line = 1;         // line thickness
    int pad = 4;          // picture border and band padding
    int lineHeight = 10;  // one line of text with its spacing
};
MarkStyle MarkStyleFor(int pictureWidth);

// "10 m", "37.5 m", "0.25 m".
std::string FormatMetres(double metres);
// "-60°", "0°", "45°".
std::string FormatDegrees(int degrees);

// Room around a fan of this geometry for its range and bearing labels.
FanMargins MarginsFor(const FanGeometry& geometry, const MarkStyle& style);

// Rectangles taken by labels already drawn, so that no label covers another.
class LabelBoxes {
  public:
    LabelBoxes(int width, int height) : width_(width), height_(height) {}
    // Draws the text with its top left corner at (x, y) unless it would leave the picture or
    // overlap a label drawn before (then nothing happens); true when drawn.
    bool Draw(IndexedPicture& picture, int x, int y, const std::string& text, uint8_t ink,
              int scale);
    const std::vector<PlacedLabel>& Placed() const { return placed_; }

  private:
    int width_, height_;
    std::vector<PlacedLabel> placed_;
};

// Range rings with their labels along the fan's left edge (the outer arc always labelled, also
// the inner one when the fan starts away from the sonar), the fan's outline and the bearing
// ticks with their labels beyond the outer arc. `top` is the panel's first picture row.
void DrawFanMarks(IndexedPicture& picture, const FanMap& fan, int top, const MarkStyle& style,
                  LabelBoxes& labels);

// The outline of the sector [minRange, maxRange] x [minBearing, maxBearing] on a fan.
void DrawSectorOutline(IndexedPicture& picture, const FanMap& fan, int top, double minRange,
                       double maxRange, double minBearing, double maxBearing, uint8_t ink,
                       int thickness);

// The colour bar across the picture with the sample values at its ticks; bytesPerSample gives
// the scale's top (255 for one byte, 65535 for two).
int ColourBarHeight(const MarkStyle& style);
void DrawColourBar(IndexedPicture& picture, int top, const MarkStyle& style, int bytesPerSample,
                   LabelBoxes& labels);

// The items joined by two spaces, broken into lines no wider than maxWidth between items.
std::vector<std::string> WrapItems(const std::vector<std::string>& items, int maxWidth, int scale);

}  // namespace ovx4tool
