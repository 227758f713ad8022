// Fan pictures of the library's target images.
#pragma once

#include <string>

#include "ovx4/fan.h"

class CTgtImg;

namespace ovx4tool {

// The renderer's view of an image: rows at their ranges (GetRangeLineInMetres of the image's
// window), columns at the bearing table's bearings, the zoom image (when the image carries one)
// at its own window, and a title with the sonar id, model, time, range, gain and lines x beams.
// Borrows the image's samples: the image must stay unchanged while the result is used.
FanSource FanSourceOf(const CTgtImg& image);

// Range in metres at the far end of the image's window.
double ImageRange(const CTgtImg& image);

// The head's model as the image's sub type tells it ("Halvik", ...); empty when it does not.
std::string ModelOfImage(const CTgtImg& image);

// The picture of the image as the bytes of a PNG file.
std::string FanPng(const CTgtImg& image, int width);

// Renders the image and writes it as a PNG, replacing a file of that name (the picture goes to a
// temporary name beside it first, so a reader never sees half a file). False with *error set on
// failure.
bool WriteFanPng(const CTgtImg& image, const std::string& path, int width, std::string* error);

}  // namespace ovx4tool
