// Writes a Raster as an 8-bit RGB PNG file.
#pragma once

#include <string>

#include "ovx4/raster.h"

namespace ovx4tool {

// Writes the picture to path (replacing a file of that name; the picture goes to a temporary
// name beside it first, so a reader never sees half a file). Returns true on success; on failure
// returns false and puts the reason into *error.
bool WritePng(const std::string& path, const Raster& picture, std::string* error);

}  // namespace ovx4tool
