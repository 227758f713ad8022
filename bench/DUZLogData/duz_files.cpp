// Throughput of DUZ recording and playback files beside the raw speed of the same disk.
//
// Writes about 500 MB of typical sonar frames (512 beams by 1500 lines, mostly near-zero
// background with a bright seabed band) into one DUZ file, then indexes it and reads every image
// back in order. The raw figures write and read a plain file of the same size in 1 MiB blocks.
// Every write is timed up to and including its fdatasync, and every file is dropped from the page
// cache before it is read, so each figure is a disk figure, not a memory one.
//
// Flags (before the Google Benchmark ones): --duz_mb=N (file size, default 500),
// --duz_dir=PATH (where the files go, default the system's temporary directory). The files are
// deleted at the end.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>

#include "DUZLogData/ecdlogdatafilehandlers.h"
#include "page_cache.h"
#include "scratch_dir.h"

namespace {

using benchfiles::DropFromCache;
using benchfiles::SyncFile;

struct Settings {
    std::uint64_t targetBytes = 500ull * 1000 * 1000;
    std::string directory;
    std::string duzPath;
    std::string rawPath;
    unsigned int frames = 0;        // images written into the DUZ file
    std::uint64_t duzBytes = 0;     // its size
    std::uint64_t sampleBytes = 0;  // uncompressed samples in it
};

Settings g_settings;

constexpr unsigned int kBeams = 512;
constexpr unsigned int kLines = 1500;
constexpr unsigned int kDistinctFrames = 8;

// A typical frame: speckled near-zero water column (about one sample in eight above the floor of
// 3 that the file format keeps), a bright seabed band that moves a little from ping to ping, and
// a weaker tail below it.
void MakeFrame(CTgtImg& image, unsigned int n) {
    image.AllocateData(kLines, kBeams);
    image.AllocateBearingTable(kBeams);
    image.AllocateExtraLineInfo(kLines, 1);
    std::uint32_t state = 2463534242u + n * 7919u;
    auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    };
    const unsigned int seabed = 900 + (n * 37) % 120;
    for (unsigned int r = 0; r < kLines; ++r) {
        for (unsigned int c = 0; c < kBeams; ++c) {
            const std::uint32_t noise = next();
            std::uint8_t v = static_cast<std::uint8_t>(noise % 3);
            if ((noise >> 8) % 8 == 0) {
                v = static_cast<std::uint8_t>(3 + (noise >> 12) % 10);
            }
            const int depth = static_cast<int>(r) - static_cast<int>(seabed + (c * 13) / kBeams);
            if (depth >= 0 && depth < 60) {
                v = static_cast<std::uint8_t>(255 - depth * 3 - (noise >> 16) % 20);
            } else if (depth >= 60 && depth < 200 && (noise >> 20) % 3 == 0) {
                v = static_cast<std::uint8_t>(20 + (noise >> 24) % 40);
            }
            image.data[r * kBeams + c] = v;
        }
        image.lineExtraInfo[r].lineInfo = static_cast<std::uint16_t>(r);
    }
    for (unsigned int c = 0; c < kBeams; ++c) {
        image.beamInfo.bearingTable[c] = -65.0 + 130.0 * c / kBeams;
    }
    image.endBeam = kBeams;
    image.endRangeLine = kLines;
    image.sonarId = 1;
}

std::vector<std::unique_ptr<CTgtImg>>& Frames() {
    static std::vector<std::unique_ptr<CTgtImg>> frames;
    if (frames.empty()) {
        for (unsigned int n = 0; n < kDistinctFrames; ++n) {
            frames.emplace_back(new CTgtImg);
            MakeFrame(*frames.back(), n);
        }
    }
    return frames;
}

void SetRates(benchmark::State& state, std::uint64_t fileBytes) {
    state.SetBytesProcessed(static_cast<std::int64_t>(fileBytes));
    state.counters["file_MB/s"] =
        benchmark::Counter(static_cast<double>(fileBytes) / 1e6, benchmark::Counter::kIsRate);
}

void BM_RawWrite(benchmark::State& state) {
    std::vector<char> block(1 << 20, 0x5A);
    for (auto _ : state) {
        std::ofstream out(g_settings.rawPath, std::ios::binary | std::ios::trunc);
        for (std::uint64_t written = 0; written < g_settings.targetBytes; written += block.size()) {
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
        out.close();
        SyncFile(g_settings.rawPath);
    }
    SetRates(state, boost::filesystem::file_size(g_settings.rawPath));
}

void BM_RawRead(benchmark::State& state) {
    std::vector<char> block(1 << 20);
    std::uint64_t total = 0;
    for (auto _ : state) {
        state.PauseTiming();
        DropFromCache(g_settings.rawPath);
        state.ResumeTiming();
        std::ifstream in(g_settings.rawPath, std::ios::binary);
        total = 0;
        while (in.read(block.data(), static_cast<std::streamsize>(block.size())) ||
               in.gcount() > 0) {
            total += static_cast<std::uint64_t>(in.gcount());
        }
        benchmark::DoNotOptimize(block.data());
    }
    SetRates(state, total);
}

void BM_DuzWrite(benchmark::State& state) {
    std::vector<std::unique_ptr<CTgtImg>>& frames = Frames();
    for (auto _ : state) {
        boost::filesystem::remove(g_settings.duzPath);
        {
            CECD_OutputFile writer(g_settings.duzPath.c_str(), nullptr, false, 4000);
            for (unsigned int i = 0; i < g_settings.frames; ++i) {
                CTgtImg& image = *frames[i % kDistinctFrames];
                image.pingTime = 1.0e9 + 0.1 * i;
                if (!writer.WriteTargetImage(image)) {
                    state.SkipWithError("write failed");
                    return;
                }
            }
        }
        SyncFile(g_settings.duzPath);
    }
    g_settings.duzBytes = boost::filesystem::file_size(g_settings.duzPath);
    SetRates(state, g_settings.duzBytes);
    state.counters["samples_MB/s"] = benchmark::Counter(
        static_cast<double>(g_settings.sampleBytes) / 1e6, benchmark::Counter::kIsRate);
    state.counters["frames/s"] =
        benchmark::Counter(static_cast<double>(g_settings.frames), benchmark::Counter::kIsRate);
    state.counters["file_MB"] = static_cast<double>(g_settings.duzBytes) / 1e6;
}

void BM_DuzIndex(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        DropFromCache(g_settings.duzPath);
        state.ResumeTiming();
        CECD_InputFile reader(g_settings.duzPath.c_str());
        reader.WaitForFileInfo();
        if (reader.GetNumImages() != g_settings.frames) {
            state.SkipWithError("index is incomplete");
            return;
        }
    }
    SetRates(state, g_settings.duzBytes);
    state.counters["frames/s"] =
        benchmark::Counter(static_cast<double>(g_settings.frames), benchmark::Counter::kIsRate);
}

void BM_DuzRead(benchmark::State& state) {
    // The index is built outside the timing; the reads then come from a cold cache.
    CECD_InputFile reader(g_settings.duzPath.c_str());
    reader.WaitForFileInfo();
    CTgtImg image;
    for (auto _ : state) {
        state.PauseTiming();
        DropFromCache(g_settings.duzPath);
        state.ResumeTiming();
        for (unsigned int i = 0; i < g_settings.frames; ++i) {
            unsigned int interval = 0;
            if (!reader.GetTargetImage(i, image, interval)) {
                state.SkipWithError("read failed");
                return;
            }
        }
        benchmark::DoNotOptimize(image.data);
    }
    SetRates(state, g_settings.duzBytes);
    state.counters["samples_MB/s"] = benchmark::Counter(
        static_cast<double>(g_settings.sampleBytes) / 1e6, benchmark::Counter::kIsRate);
    state.counters["frames/s"] =
        benchmark::Counter(static_cast<double>(g_settings.frames), benchmark::Counter::kIsRate);
}

// Sizes the DUZ file: writes the distinct frames once to learn what a frame takes on disk.
void Calibrate() {
    const std::string probe = g_settings.directory + "/probe.duz";
    {
        CECD_OutputFile writer(probe.c_str(), nullptr, false, 4000);
        for (std::unique_ptr<CTgtImg>& frame : Frames()) {
            writer.WriteTargetImage(*frame);
        }
    }
    const std::uint64_t perFrame = (boost::filesystem::file_size(probe) - 28) / kDistinctFrames;
    boost::filesystem::remove(probe);
    g_settings.frames =
        static_cast<unsigned int>((g_settings.targetBytes + perFrame - 1) / perFrame);
    g_settings.sampleBytes = static_cast<std::uint64_t>(g_settings.frames) * kBeams * kLines;
}

}  // namespace

int main(int argc, char** argv) {
    benchfiles::FileFlags flags = benchfiles::ParseFileFlags(argc, argv);
    if (flags.bytes != 0) {
        g_settings.targetBytes = flags.bytes;
    }
    const benchfiles::ScratchDir scratch(flags.directory, "duz-bench");
    g_settings.directory = scratch.Path();
    std::vector<char*>& rest = flags.rest;
    g_settings.duzPath = g_settings.directory + "/bench.duz";
    g_settings.rawPath = g_settings.directory + "/raw.bin";
    Calibrate();
    std::printf("DUZ bench: %u frames of %u x %u samples, about %.0f MB, in %s\n",
                g_settings.frames, kBeams, kLines, g_settings.targetBytes / 1e6,
                g_settings.directory.c_str());

    for (auto* b : {benchmark::RegisterBenchmark("RawWrite", BM_RawWrite),
                    benchmark::RegisterBenchmark("DuzWrite", BM_DuzWrite),
                    benchmark::RegisterBenchmark("DuzIndex", BM_DuzIndex),
                    benchmark::RegisterBenchmark("DuzRead", BM_DuzRead),
                    benchmark::RegisterBenchmark("RawRead", BM_RawRead)}) {
        b->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
    }
    int count = static_cast<int>(rest.size());
    benchmark::Initialize(&count, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
