// An RGB picture in memory with the few drawing operations the fan pictures need: blended
// pixels, anti-aliased lines and arcs, and text in a built-in 5x7 pixel font.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ovx4tool {

struct Rgb {
    uint8_t r, g, b;
};

// Width x height pixels, 3 bytes each (R, G, B), row after row from the top. Not thread-safe;
// one owner draws at a time.
class Raster {
  public:
    Raster(int width, int height, Rgb background);

    int Width() const { return width_; }
    int Height() const { return height_; }
    const uint8_t* Row(int y) const { return &pixels_[static_cast<size_t>(y) * width_ * 3]; }
    uint8_t* MutableRow(int y) { return &pixels_[static_cast<size_t>(y) * width_ * 3]; }

    void Set(int x, int y, Rgb c);
    // Mixes c into the pixel with weight alpha (0 keeps it, 1 replaces it). Outside: ignored.
    void Blend(int x, int y, Rgb c, double alpha);
    // Anti-aliased line of about one pixel width, ends included.
    void Line(double x0, double y0, double x1, double y1, Rgb c, double alpha);
    // Anti-aliased arc of the circle around (cx, cy) with radius r, from angle a0 to a1 (radians,
    // measured clockwise from straight up, the sonar's forward direction).
    void Arc(double cx, double cy, double r, double a0, double a1, Rgb c, double alpha);
    // Text in the built-in font, each font pixel drawn as scale x scale pixels; (x, y) is the top
    // left corner. Lower-case letters other than 'm' and 'x' are drawn as capitals; characters
    // the font lacks are drawn as blanks.
    void Text(int x, int y, const std::string& text, Rgb c, int scale);
    // Width in pixels that Text would use.
    static int TextWidth(const std::string& text, int scale);
    static int TextHeight(int scale) { return 7 * scale; }

  private:
    int width_;
    int height_;
    std::vector<uint8_t> pixels_;
};

}  // namespace ovx4tool
