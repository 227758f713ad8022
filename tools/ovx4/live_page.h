// The live view's page (web/live.html), built into the program.
#pragma once

#include <cstddef>

namespace ovx4tool {

extern const char kLivePage[];  // the page's bytes, then a 0 byte
extern const std::size_t kLivePageSize;

}  // namespace ovx4tool
