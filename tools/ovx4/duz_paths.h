// The recordings that paths on a command line name: a folder stands for the DUZ files in it, as
// people point at a day's folder.
#pragma once

#include <string>
#include <vector>

namespace ovx4tool {

// The files that `paths` name: a folder stands for the DUZ files in it (extension .duz in any
// case), in name order, or itself when it holds none; anything else is kept as given, so that
// opening it tells what is wrong.
std::vector<std::string> ExpandDuzPaths(const std::vector<std::string>& paths);

// True when path is a folder: after ExpandDuzPaths, one that holds no DUZ file.
bool IsFolder(const std::string& path);

}  // namespace ovx4tool
