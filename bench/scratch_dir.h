// Where a benchmark program puts the files it writes: a fresh directory of its own, removed with
// everything in it when the program ends.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

// The file benchmarks' own flags, taken out of argv before Google Benchmark sees the rest:
// --duz_mb=N (size of the file they write, in MB) and --duz_dir=PATH (where it goes).
struct FileFlags {
    std::uint64_t bytes = 0;  // 0: the program's default
    std::string directory;    // empty: the system's temporary directory
    std::vector<char*> rest;  // argv without the flags above
};

inline FileFlags ParseFileFlags(int argc, char** argv) {
    FileFlags flags;
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--duz_mb=", 0) == 0) {
            flags.bytes = std::stoull(arg.substr(9)) * 1000 * 1000;
        } else if (arg.rfind("--duz_dir=", 0) == 0) {
            flags.directory = arg.substr(10);
        } else {
            flags.rest.push_back(argv[i]);
        }
    }
    return flags;
}

}  // namespace benchfiles
