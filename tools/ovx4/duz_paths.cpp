/*
 * Flattens command-line paths into a list of files, looking one level deep into folders; arguments
 * keep their order, repeats are not removed, and sorting stays within a folder.
 */
#include "ovx4/duz_paths.h"

#include <boost/filesystem.hpp>

#include <algorithm>
#include <cctype>

namespace ovx4tool {

std::vector<std::string> ExpandDuzPaths(const std::vector<std::string>& paths) {
    namespace fs = boost::filesystem;
    std::vector<std::string> files;
    for (const std::string& path : paths) {
        boost::system::error_code ec;
        // A missing path also goes this way: with an error_code the test returns false instead of
        // throwing.
        if (!fs::is_directory(path, ec)) {
            files.push_back(path);
            continue;
        }
        std::vector<std::string> inFolder;
        // A listing error ends the loop, and names found before it are kept.
        for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
            std::string extension = it->path().extension().string();
            // tolower is undefined for negative char values, hence the unsigned char parameter.
            std::transform(extension.begin(), extension.end(), extension.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            boost::system::error_code typeError;
            if (extension == ".duz" && !fs::is_directory(it->path(), typeError)) {
                inFolder.push_back(it->path().string());
            }
        }
        if (inFolder.empty()) {
            inFolder.push_back(path);  // opening it tells that it holds no recording
        }
        // Directory order is unspecified; this compares characters, so 10.duz precedes 2.duz.
        std::sort(inFolder.begin(), inFolder.end());
        files.insert(files.end(), inFolder.begin(), inFolder.end());
    }
    return files;
}

bool IsFolder(const std::string& path) {
    boost::system::error_code ec;
    return boost::filesystem::is_directory(path, ec);
}

}  // namespace ovx4tool
