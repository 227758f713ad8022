// Where a benchmark program puts the files it writes: a fresh directory of its own, removed with
// everything in it when the program ends.
#pragma once

#include <string>

#include <boost/filesystem.hpp>

namespace benchfiles {

class ScratchDir {
  public:
    // Makes <stem>-XXXX-XXXX (random hex) below `base`, or below the system's temporary
    // directory when `base` is empty. Raises boost::filesystem::filesystem_error on failure.
    ScratchDir(const std::string& base, const char* stem) {
        const boost::filesystem::path parent =
            base.empty() ? boost::filesystem::temp_directory_path() : boost::filesystem::path(base);
        path_ =
            (parent / boost::filesystem::unique_path(std::string(stem) + "-%%%%-%%%%")).string();
        boost::filesystem::create_directories(path_);
    }
    ~ScratchDir() {
        boost::system::error_code ignored;
        boost::filesystem::remove_all(path_, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& Path() const { return path_; }
    // `name` inside the directory.
    std::string File(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

}  // namespace benchfiles
