/*
 * Draws into a byte-per-pixel buffer, with every shape reduced to solid rectangles. An arc becomes
 * a chain of straight lines, a line becomes a row of overlapping squares, and a glyph becomes one
 * square per set font pixel; all of these go through Fill, which does the clipping. Callers can
 * therefore pass coordinates that lie partly or wholly outside the picture.
 */
#include "ovx4/indexed_picture.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "ovx4/label_font.h"

namespace ovx4tool {

IndexedPicture::IndexedPicture(int width, int height, uint8_t background, const Palette& palette)
    : width_(std::max(width, 1)), height_(std::max(height, 1)), palette_(palette) {
    pixels_.assign(static_cast<size_t>(width_) * height_, background);
}

void IndexedPicture::Set(int x, int y, uint8_t index) {
    if (x >= 0 && y >= 0 && x < width_ && y < height_) {
        pixels_[static_cast<size_t>(y) * width_ + x] = index;
    }
}

void IndexedPicture::Fill(int x, int y, int w, int h, uint8_t index) {
    // The rectangle is cut to the picture before writing: x = -2 with w = 5 leaves columns 0 to 2.
    // Nothing is written when the cut leaves no width or height.
    const int x0 = std::max(x, 0);
    const int y0 = std::max(y, 0);
    const int x1 = std::min(x + w, width_);
    const int y1 = std::min(y + h, height_);
    for (int yy = y0; yy < y1; ++yy) {
        if (x1 > x0) {
            std::memset(MutableRow(yy) + x0, index, static_cast<size_t>(x1 - x0));
        }
    }
}

void IndexedPicture::Line(double x0, double y0, double x1, double y1, uint8_t index,
                          int thickness) {
    // A square brush moved in steps of at most half a pixel.
    thickness = std::max(thickness, 1);
    // Half the thickness is taken off to centre the brush: at x = 10, thickness 3 starts at
    // floor(10 - 1.5 + 0.5) = 9 and covers 9 to 11.
    const double half = 0.5 * thickness;
    const double len = std::hypot(x1 - x0, y1 - y0);
    if (!std::isfinite(len)) {
        return;
    }
    const int steps = std::max(1, static_cast<int>(std::ceil(len * 2.0)));
    // A start value far from ordinary coordinates lets the first square be drawn; later steps that
    // land on the same pixel are skipped.
    int lastX = -1 << 30;
    int lastY = -1 << 30;
    for (int i = 0; i <= steps; ++i) {
        const double t = static_cast<double>(i) / steps;
        const int bx = static_cast<int>(std::floor(x0 + (x1 - x0) * t - half + 0.5));
        const int by = static_cast<int>(std::floor(y0 + (y1 - y0) * t - half + 0.5));
        if (bx != lastX || by != lastY) {
            Fill(bx, by, thickness, thickness, index);
            lastX = bx;
            lastY = by;
        }
    }
}

void IndexedPicture::Arc(double cx, double cy, double r, double a0, double a1, uint8_t index,
                         int thickness) {
    if (!(r > 0.0) || !std::isfinite(r)) {
        return;
    }
    // About one segment per 4 pixels of arc length: a quarter circle of radius 100 is 157 pixels
    // long and gets 40.
    const int segments =
        std::clamp(static_cast<int>(std::ceil(std::fabs(a1 - a0) * r / 4.0)), 8, 100000);
    double px = cx + r * std::sin(a0);
    double py = cy - r * std::cos(a0);
    for (int i = 1; i <= segments; ++i) {
        const double a = a0 + (a1 - a0) * i / segments;
        const double x = cx + r * std::sin(a);
        const double y = cy - r * std::cos(a);
        Line(px, py, x, y, index, thickness);
        px = x;
        py = y;
    }
}

void IndexedPicture::Text(int x, int y, const std::string& text, uint8_t index, int scale) {
    scale = std::max(scale, 1);
    int cx = x;
    for (uint32_t ch : LabelCharacters(text)) {
        if (const uint8_t* rows = LabelGlyph(ch)) {
            for (int row = 0; row < kGlyphRows; ++row) {
                for (int col = 0; col < kGlyphColumns; ++col) {
                    // Bit 4 is the leftmost column, so column 0 shifts by 4 and column 4 by 0.
                    if ((rows[row] >> (kGlyphColumns - 1 - col)) & 1) {
                        Fill(cx + col * scale, y + row * scale, scale, scale, index);
                    }
                }
            }
        }
        cx += kGlyphAdvance * scale;
    }
}

}  // namespace ovx4tool
