// Speed of the target image record's sample compression on a typical sonar frame, against
// memcpy of the same frame in the same run. Prints the throughput ratios at the end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "DUZLogDataTypes/ecdlogtargetimage.h"

namespace {

constexpr std::size_t kBeams = 512;
constexpr std::size_t kLines = 1500;
constexpr std::size_t kSamples = kBeams * kLines;

// A 512-beam by 1500-line frame: near-zero water column with sparse faint echoes, a bright
// seabed band at 60 % of the range, and a textured seabed beyond it. About 79 % of the samples
// are below 3.
const std::vector<unsigned char>& Frame() {
    static const std::vector<unsigned char> frame = [] {
        std::vector<unsigned char> f(kSamples);
        std::mt19937 rng(2024);
        std::uniform_int_distribution<int> small(0, 2), faint(3, 30), bright(80, 255),
            texture(3, 90);
        std::uniform_real_distribution<double> u(0.0, 1.0);
        const std::size_t bottom = kLines * 6 / 10;
        for (std::size_t line = 0; line < kLines; ++line) {
            for (std::size_t beam = 0; beam < kBeams; ++beam) {
                int v;
                if (line + 40 < bottom) {
                    v = u(rng) < 0.95 ? small(rng) : faint(rng);
                } else if (line <= bottom + 40) {
                    v = bright(rng);
                } else {
                    v = u(rng) < 0.65 ? small(rng) : texture(rng);
                }
                f[line * kBeams + beam] = static_cast<unsigned char>(v);
            }
        }
        return f;
    }();
    return frame;
}

double SmallFraction() {
    std::size_t small = 0;
    for (unsigned char s : Frame()) {
        small += s < 3;
    }
    return static_cast<double>(small) / kSamples;
}

void BM_Memcpy(benchmark::State& state) {
    const auto& frame = Frame();
    std::vector<unsigned char> out(kSamples);
    for (auto _ : state) {
        std::memcpy(out.data(), frame.data(), kSamples);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSamples));
}

void BM_Compress(benchmark::State& state) {
    const auto& frame = Frame();
    std::vector<unsigned char> out(kSamples + 2);
    unsigned int length = 0;
    for (auto _ : state) {
        length = CTargetImageRecordDUZType3::CompressBlock(frame.data(), kSamples, out.data(), 3);
        benchmark::DoNotOptimize(length);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSamples));
    state.counters["stored_fraction"] = static_cast<double>(length) / kSamples;
    state.counters["small_fraction"] = SmallFraction();
}

void BM_Uncompress(benchmark::State& state) {
    const auto& frame = Frame();
    std::vector<unsigned char> encoded(kSamples + 2);
    encoded.resize(
        CTargetImageRecordDUZType3::CompressBlock(frame.data(), kSamples, encoded.data(), 3));
    std::vector<unsigned char> out(kSamples);
    for (auto _ : state) {
        CTargetImageRecordDUZType3::UncompressBlock(out.data(), kSamples, encoded.data(),
                                                    encoded.size());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSamples));
}

BENCHMARK(BM_Memcpy);
BENCHMARK(BM_Compress);
BENCHMARK(BM_Uncompress);

// Keeps the throughput of every run so that the ratios can be printed after the table.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            auto it = run.counters.find("bytes_per_second");
            if (run.run_type == Run::RT_Iteration && it != run.counters.end()) {
                rates[run.run_name.function_name] = it->second.value;
            }
        }
    }
    std::map<std::string, double> rates;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double copy = reporter.rates["BM_Memcpy"];
    for (const char* name : {"BM_Compress", "BM_Uncompress"}) {
        const double rate = reporter.rates[name];
        if (copy > 0 && rate > 0) {
            std::printf("%s: %.0f MB/s, memcpy %.0f MB/s, ratio to memcpy %.3f\n", name, rate / 1e6,
                        copy / 1e6, rate / copy);
        }
    }
    benchmark::Shutdown();
    return 0;
}
