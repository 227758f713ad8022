// Fan pictures of the library's target images.
#pragma once

#include <string>

#include "ovx4/fan.h"

class CTgtImg;

namespace ovx4tool {

// The renderer's view of an image: rows at their ranges (GetRangeLineInMetres of the image's
// window), columns at the bearing table's bearings. Borrows the image's samples: the image must
// stay unchanged while the result is used.
FanSource FanSourceOf(const CTgtImg& image);

// Range in metres at the far end of the image's window.
double ImageRange(const CTgtImg& image);

// Renders the image and writes it as a PNG. False with *error set on failure.
bool WriteFanPng(const CTgtImg& image, const std::string& path, int width, std::string* error);

}  // namespace ovx4tool
