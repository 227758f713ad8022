// The 5x7 pixel font of the picture labels, drawn at any whole-number scale so that text keeps
// its size relative to the picture from thumbnails to wall-sized prints.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ovx4tool {

constexpr int kGlyphColumns = 5;
constexpr int kGlyphRows = 7;
constexpr int kGlyphAdvance = 6;  // columns from one character to the next

// A label as drawn: its text and the pixels [x0, x1) x [y0, y1) it covers.
struct PlacedLabel {
    std::string text;
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// The characters of a UTF-8 text, one code point each; a malformed byte counts as one character.
std::vector<uint32_t> LabelCharacters(const std::string& text);

// The glyph of one character: kGlyphRows rows, bit 4 the leftmost column. Lower-case letters
// other than 'm' and 'x' are drawn as capitals (so "m" stays metres and "x" the times sign);
// null for a character the font lacks, which is drawn as a blank.
const uint8_t* LabelGlyph(uint32_t character);

// Pixels that text takes at the given scale (a font pixel drawn as scale x scale pixels).
int LabelWidth(const std::string& text, int scale);
inline int LabelHeight(int scale) {
    return kGlyphRows * scale;
}

// The text scale for a picture width: 1 up to about 750 pixels, then one more for every further
// 450 pixels, so that labels stay a constant share of the picture.
int LabelScaleForWidth(int pictureWidth);

}  // namespace ovx4tool
