// Indexing and reading a DUZ file that is not in the page cache, beside a cold sequential read
// of the same file, all in the same repetition: the file is evicted (fdatasync, then
// posix_fadvise DONTNEED) before each cold pass. The same passes warm (file cached) follow in
// the repetition, for the library's own cost. The file is recorded from the simulator's typical
// frames (sim_frames.h), eight distinct ones in turn.
//
// Eviction asks the kernel to drop the file's pages; on a virtual machine the host may still
// cache the disk, so a cold figure is the guest's cold figure.
//
// Flags: --duz_mb=N (file size, default 256), --duz_dir=PATH (default the system's temporary
// directory), --reps=N (default 15), --quick or OVX4_BENCH_QUICK=1 in the environment (64 MB, 5
// repetitions). The file is deleted at the end.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>

#include "DUZLogData/ecdlogdatafilehandlers.h"
#include "bench_report.h"
#include "page_cache.h"
#include "scratch_dir.h"
#include "sim_frames.h"

namespace {

struct Settings {
    std::uint64_t bytes = 256ull * 1000 * 1000;
    int reps = 15;
    std::string path;
    unsigned int images = 0;
    std::uint64_t fileBytes = 0;
};

Settings g;

void WriteFile() {
    const simframes::FrameSet& set = simframes::TypicalRecording();
    std::vector<std::unique_ptr<CTgtImg>> frames;
    for (std::size_t k = 0; k < set.frames.size(); ++k) {
        frames.emplace_back(new CTgtImg);
        simframes::SceneImage(*frames.back(), set, k);
    }
    CECD_OutputFile writer(g.path.c_str(), nullptr, false, 4000);
    unsigned int k = 0;
    while (k % frames.size() != 0 || boost::filesystem::file_size(g.path) < g.bytes) {
        CTgtImg& image = *frames[k % frames.size()];
        image.pingTime = 1.0e9 + 0.05 * k++;
        writer.WriteTargetImage(image);
    }
    g.images = k;
}

// Reads the whole file in 1 MiB blocks with read(2); returns the bytes read.
std::uint64_t SequentialRead() {
    const int fd = ::open(g.path.c_str(), O_RDONLY);
    if (fd < 0) {
        throw std::runtime_error("cannot open " + g.path);
    }
    std::vector<char> block(1 << 20);
    std::uint64_t total = 0;
    ssize_t n = 0;
    while ((n = ::read(fd, block.data(), block.size())) > 0) {
        total += static_cast<std::uint64_t>(n);
    }
    ::close(fd);
    return total;
}

std::unique_ptr<CECD_InputFile> Index() {
    std::unique_ptr<CECD_InputFile> reader(new CECD_InputFile(g.path.c_str()));
    reader->WaitForFileInfo();
    if (reader->GetNumImages() != g.images) {
        throw std::runtime_error("the index is incomplete");
    }
    return reader;
}

void ReadImages(CECD_InputFile& reader) {
    CTgtImg image;
    for (unsigned int i = 0; i < g.images; ++i) {
        unsigned int interval = 0;
        if (!reader.GetTargetImage(i, image, interval)) {
            throw std::runtime_error("an image could not be read");
        }
    }
}

// File bytes per second of one pass.
double Timed(const std::function<void()>& pass, bool cold) {
    if (cold) {
        benchfiles::DropFromCache(g.path);
    }
    const auto start = std::chrono::steady_clock::now();
    pass();
    return static_cast<double>(g.fileBytes) / benchreport::SecondsSince(start);
}

enum Pass { eColdRead, eColdIndex, eColdImages, eWarmRead, eWarmIndex, ePasses };

std::vector<std::vector<double>> Run() {
    std::vector<std::vector<double>> rates(ePasses);
    std::unique_ptr<CECD_InputFile> reader;
    for (int rep = -1; rep < g.reps; ++rep) {
        double r[ePasses];
        r[eColdRead] = Timed([] { SequentialRead(); }, true);
        r[eColdIndex] = Timed([&] { reader = Index(); }, true);
        r[eColdImages] = Timed([&] { ReadImages(*reader); }, true);
        r[eWarmRead] = Timed([] { SequentialRead(); }, false);
        r[eWarmIndex] = Timed([&] { reader = Index(); }, false);
        if (rep >= 0) {
            for (int p = 0; p < ePasses; ++p) {
                rates[p].push_back(r[p]);
            }
        }
    }
    return rates;
}

void Parse(int argc, char** argv, std::string& directory) {
    if (benchreport::Quick()) {
        g.bytes = 64ull * 1000 * 1000;
        g.reps = 5;
    }
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind("--duz_mb=", 0) == 0) {
            g.bytes = std::stoull(a.substr(9)) * 1000 * 1000;
        } else if (a.rfind("--duz_dir=", 0) == 0) {
            directory = a.substr(10);
        } else if (a.rfind("--reps=", 0) == 0) {
            g.reps = std::max(1, std::atoi(a.c_str() + 7));
        } else if (a == "--quick") {
            g.bytes = 64ull * 1000 * 1000;
            g.reps = 5;
        } else if (a.rfind("--benchmark_", 0) != 0) {
            std::fprintf(stderr, "usage: %s [--duz_mb=N] [--duz_dir=PATH] [--reps=N] [--quick]\n",
                         argv[0]);
            std::exit(2);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string directory;
    Parse(argc, argv, directory);
    const benchfiles::ScratchDir scratch(directory, "duz-cold");
    g.path = scratch.Path() + "/cold.duz";
    WriteFile();
    g.fileBytes = boost::filesystem::file_size(g.path);
    std::fprintf(stderr, "cold files: %u images, %.0f MB in %s\n", g.images, g.fileBytes / 1e6,
                 scratch.Path().c_str());
    const std::vector<std::vector<double>> r = Run();
    using benchreport::RateSpread;
    using benchreport::SpreadOf;
    const std::string size = std::to_string(g.fileBytes / 1000000) + " MB file";
    benchreport::TargetSpread("F1",
                              "Cold indexing of a " + size +
                                  " (file bytes/s), vs a cold "
                                  "sequential read of it",
                              RateSpread(SpreadOf(r[eColdIndex])),
                              "read " + RateSpread(SpreadOf(r[eColdRead])),
                              benchreport::Ratios(r[eColdIndex], r[eColdRead]), 0.8);
    benchreport::TargetSpread("F2",
                              "Cold reading of every image (file bytes/s), vs a cold "
                              "sequential read",
                              RateSpread(SpreadOf(r[eColdImages])),
                              "read " + RateSpread(SpreadOf(r[eColdRead])),
                              benchreport::Ratios(r[eColdImages], r[eColdRead]), 0.0);
    benchreport::TargetSpread("F3", "Warm indexing (file cached), vs a warm sequential read",
                              RateSpread(SpreadOf(r[eWarmIndex])),
                              "read " + RateSpread(SpreadOf(r[eWarmRead])),
                              benchreport::Ratios(r[eWarmIndex], r[eWarmRead]), 0.0);
    std::printf(
        "INFO | cold files: %u typical images (1440x512, simulator frames) in %s, %d "
        "repetitions, each evicting the file before each cold pass |\n",
        g.images, size.c_str(), g.reps);
    return 0;
}
