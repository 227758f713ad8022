// PNG files of palette pictures, compressed in one pass over the whole picture.
#pragma once

#include <string>

#include "ovx4/indexed_picture.h"

namespace ovx4tool {

// The picture as the bytes of a PNG file: 8-bit palette colour, rows unfiltered (sonar images
// are noise at the pixel scale, so the adaptive filters gain little and cost much), compressed
// at the given level (1, the fastest, to 12). Safe to call on several threads at once.
std::string EncodeIndexedPng(const IndexedPicture& picture, int level = 1);

}  // namespace ovx4tool
