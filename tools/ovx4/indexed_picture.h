// A picture of palette indices: one byte per pixel, so that drawing and compressing it cost a
// third of a full-colour picture. Lines, arcs and labels are drawn solid (no blending): every
// colour the picture uses is one of its 256 palette entries.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace ovx4tool {

// One colour, 8 bits each of red, green and blue.
struct Rgb {
    uint8_t r, g, b;
};

using Palette = std::array<Rgb, 256>;

// Width x height pixels, row after row from the top. Not thread-safe; one owner draws at a time.
class IndexedPicture {
  public:
    IndexedPicture(int width, int height, uint8_t background, const Palette& palette);

    int Width() const { return width_; }
    int Height() const { return height_; }
    const Palette& Colours() const { return palette_; }
    const uint8_t* Row(int y) const { return &pixels_[static_cast<size_t>(y) * width_]; }
    uint8_t* MutableRow(int y) { return &pixels_[static_cast<size_t>(y) * width_]; }
    uint8_t At(int x, int y) const { return Row(y)[x]; }
    Rgb ColourAt(int x, int y) const { return palette_[At(x, y)]; }

    // Outside the picture: ignored (also the parts of a rectangle that stick out).
    void Set(int x, int y, uint8_t index);
    void Fill(int x, int y, int w, int h, uint8_t index);
    // A line of the given thickness in pixels, ends included.
    void Line(double x0, double y0, double x1, double y1, uint8_t index, int thickness);
    // The arc of the circle around (cx, cy) with radius r from angle a0 to a1 (radians,
    // clockwise from straight up, the sonar's forward direction).
    void Arc(double cx, double cy, double r, double a0, double a1, uint8_t index, int thickness);
    // Text in the label font, each font pixel drawn as scale x scale pixels; (x, y) is the top
    // left corner.
    void Text(int x, int y, const std::string& text, uint8_t index, int scale);

  private:
    int width_;
    int height_;
    Palette palette_;
    std::vector<uint8_t> pixels_;
};

}  // namespace ovx4tool
