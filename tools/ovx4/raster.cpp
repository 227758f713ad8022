/*
 * Keeps a picture as packed RGB bytes and draws on it in software. Set and Blend are the two
 * places where drawing touches a pixel, and both ignore points outside, so the shapes above them
 * need no clipping of their own. Arc is built from Line, Line from Blend, and Text from Set. Later
 * drawing covers or mixes with what is already there, so the order of calls shows in the result.
 */
#include "ovx4/raster.h"

#include <algorithm>
#include <cmath>

namespace ovx4tool {

namespace {

// 5x7 glyphs, one byte per row, bit 4 the leftmost column.
struct Glyph {
    char c;
    uint8_t rows[7];
};

constexpr Glyph kFont[] = {
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}},
    {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}},
    {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}},
    {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}},
    {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}},
    {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}},
    {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}},
    {'D', {0x1C, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1C}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}},
    {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}},
    {'G', {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}},
    {'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'J', {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C}},
    {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}},
    {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}},
    {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}},
    {'N', {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}},
    {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
    {'Q', {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D}},
    {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}},
    {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}},
    {'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}},
    {'X', {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}},
    {'Y', {0x11, 0x11, 0x11, 0x0A, 0x04, 0x04, 0x04}},
    {'Z', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}},
    {'m', {0x00, 0x00, 0x1A, 0x15, 0x15, 0x11, 0x11}},
    {'x', {0x00, 0x00, 0x11, 0x0A, 0x04, 0x0A, 0x11}},
    {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}},
    {':', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}},
    {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}},
    {'/', {0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x00}},
    {'%', {0x18, 0x19, 0x02, 0x04, 0x08, 0x13, 0x03}},
    {'#', {0x0A, 0x0A, 0x1F, 0x0A, 0x1F, 0x0A, 0x0A}},
};

// Folds lower-case letters to capitals, so 's' finds 'S', but leaves 'm' and 'x' alone because
// they have glyphs of their own. Returns null for a character without a glyph, the space included.
const Glyph* FindGlyph(char c) {
    if (c != 'm' && c != 'x' && c >= 'a' && c <= 'z') {
        c = static_cast<char>(c - 'a' + 'A');
    }
    for (const Glyph& g : kFont) {
        if (g.c == c) {
            return &g;
        }
    }
    return nullptr;
}

}  // namespace

Raster::Raster(int width, int height, Rgb background)
    : width_(std::max(width, 1)), height_(std::max(height, 1)) {
    // Uses the clamped members, not the arguments: a 0 x 0 request still gives one pixel of 3
    // bytes, so Row(0) is valid. The cast makes the product size_t, which a large picture could
    // overflow as int.
    pixels_.resize(static_cast<size_t>(width_) * height_ * 3);
    for (size_t i = 0; i < pixels_.size(); i += 3) {
        pixels_[i] = background.r;
        pixels_[i + 1] = background.g;
        pixels_[i + 2] = background.b;
    }
}

void Raster::Set(int x, int y, Rgb c) {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) {
        return;
    }
    // In a picture 10 pixels wide, (3, 2) starts at byte (2 * 10 + 3) * 3 = 69.
    uint8_t* p = &pixels_[(static_cast<size_t>(y) * width_ + x) * 3];
    p[0] = c.r;
    p[1] = c.g;
    p[2] = c.b;
}

void Raster::Blend(int x, int y, Rgb c, double alpha) {
    // Written as !(alpha > 0.0) so that NaN is turned away too; alpha <= 0.0 would let it through.
    if (x < 0 || y < 0 || x >= width_ || y >= height_ || !(alpha > 0.0)) {
        return;
    }
    alpha = std::min(alpha, 1.0);
    uint8_t* p = &pixels_[(static_cast<size_t>(y) * width_ + x) * 3];
    const uint8_t src[3] = {c.r, c.g, c.b};
    for (int i = 0; i < 3; ++i) {
        // With alpha now at most 1, the mix lies between the two colours and fits a byte: 100
        // mixed with 200 at 0.25 gives 125. Rounding keeps repeated blends from drifting darker,
        // as truncation would.
        p[i] = static_cast<uint8_t>(std::lround(p[i] * (1.0 - alpha) + src[i] * alpha));
    }
}

void Raster::Line(double x0, double y0, double x1, double y1, Rgb c, double alpha) {
    // Walk along the line in steps of at most half a pixel and spread each point bilinearly over
    // its four neighbours: cheap, smooth enough for scale lines.
    const double len = std::hypot(x1 - x0, y1 - y0);
    // A length of 10 gives 20 steps and 21 points. At least one step is needed, or a line of zero
    // length would divide by zero below.
    const int steps = std::max(1, static_cast<int>(std::ceil(len * 2.0)));
    for (int i = 0; i <= steps; ++i) {
        const double t = static_cast<double>(i) / steps;
        const double x = x0 + (x1 - x0) * t;
        const double y = y0 + (y1 - y0) * t;
        // floor, not a plain cast, keeps fx and fy within 0 to 1 left of and above the picture:
        // -0.3 gives pixel -1 with fx 0.7, where a cast would give pixel 0 and a negative weight.
        const int ix = static_cast<int>(std::floor(x));
        const int iy = static_cast<int>(std::floor(y));
        const double fx = x - ix;
        const double fy = y - iy;
        const double a = alpha * 0.6;  // half-pixel steps overlap: keep the sum near alpha
        // The four weights add up to a. On a level line at whole y with alpha 1, an inner pixel is
        // hit with 0.3, 0.6 and 0.3, so 0.7 * 0.4 * 0.7 = 0.196 of the background remains.
        Blend(ix, iy, c, a * (1 - fx) * (1 - fy));
        Blend(ix + 1, iy, c, a * fx * (1 - fy));
        Blend(ix, iy + 1, c, a * (1 - fx) * fy);
        Blend(ix + 1, iy + 1, c, a * fx * fy);
    }
}

void Raster::Arc(double cx, double cy, double r, double a0, double a1, Rgb c, double alpha) {
    if (!(r > 0.0)) {
        return;
    }
    // Chords of about 3 pixels look round: a quarter turn at radius 300 takes 158. Small arcs
    // still get 8. fabs allows a1 to be less than a0.
    const int segments = std::max(8, static_cast<int>(std::ceil(std::fabs(a1 - a0) * r / 3.0)));
    // y grows downwards, hence the minus: angle 0 lies at (cx, cy - r) and a quarter turn at (cx +
    // r, cy).
    double px = cx + r * std::sin(a0);
    double py = cy - r * std::cos(a0);
    for (int i = 1; i <= segments; ++i) {
        // Worked out from i each time instead of adding a step, so rounding does not build up
        // along the arc.
        const double a = a0 + (a1 - a0) * i / segments;
        const double x = cx + r * std::sin(a);
        const double y = cy - r * std::cos(a);
        Line(px, py, x, y, c, alpha);
        px = x;
        py = y;
    }
}

void Raster::Text(int x, int y, const std::string& text, Rgb c, int scale) {
    scale = std::max(scale, 1);
    int cx = x;
    for (char ch : text) {
        const Glyph* g = FindGlyph(ch);
        if (g != nullptr) {
            for (int row = 0; row < 7; ++row) {
                for (int col = 0; col < 5; ++col) {
                    // Column 0 is tested by shifting bit 4 down to bit 0, column 4 without any
                    // shift. Clear bits draw nothing, so the background shows through.
                    if ((g->rows[row] >> (4 - col)) & 1) {
                        for (int dy = 0; dy < scale; ++dy) {
                            for (int dx = 0; dx < scale; ++dx) {
                                Set(cx + col * scale + dx, y + row * scale + dy, c);
                            }
                        }
                    }
                }
            }
        }
        // Five columns and one blank between characters. It also runs when no glyph was found,
        // which is what makes a space. At scale 2 each character moves on by 12 pixels.
        cx += 6 * scale;
    }
}

int Raster::TextWidth(const std::string& text, int scale) {
    if (text.empty()) {
        return 0;
    }
    // The blank after the last character is not counted: three characters at scale 2 take 3 * 12 -
    // 2 = 34 pixels. The scale is clamped as in Text so that both agree.
    return static_cast<int>(text.size()) * 6 * std::max(scale, 1) - std::max(scale, 1);
}

}  // namespace ovx4tool
