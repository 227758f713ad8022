// Fan pictures: the time to draw one picture and encode it as a PNG, beside the time to decode
// the same image's samples from a recording.
//
// The images are typical frames (512 beams by 1500 lines, a speckled water column, a bright
// seabed band and a textured seabed), each one different, at 40 m range. Drawing cycles through
// them so that every picture has fresh samples while the geometry (and so the pixel map) stays.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "DUZLogData/ecdlogdatafilehandlers.h"
#include "bench_report.h"
#include "ovx4/fan.h"
#include "ovx4/fan_image.h"
#include "ovx4/indexed_png.h"
#include "scratch_dir.h"
#include "sonar_frames.h"

namespace {

using namespace ovx4tool;

constexpr int kImages = 24;

struct Recording {
    std::unique_ptr<benchfiles::ScratchDir> dir;
    std::string path;
    std::vector<std::unique_ptr<CTgtImg>> images;
};

Recording& TheRecording() {
    static Recording r = [] {
        Recording rec;
        rec.dir = std::make_unique<benchfiles::ScratchDir>("", "ovx4-bench-pictures");
        rec.path = rec.dir->File("pictures.duz");
        CECD_OutputFile out(rec.path.c_str(), nullptr, false, 4000);
        for (int i = 0; i < kImages; ++i) {
            auto img = std::make_unique<CTgtImg>();
            benchframes::TypicalImage(*img, 1000 + i);
            img->sonarId = static_cast<uint16_t>(1 + i % 2);
            img->sonarSubType = 1;
            img->gainPercent = 70;
            img->aperture = 130.0f;
            img->speedOfSound = 1500.0f;
            img->rangeLineRate = 28125;  // 1500 lines to 40 m
            img->pingTime = 1.4e9 + 0.05 * i;
            out.WriteTargetImage(*img);
            rec.images.push_back(std::move(img));
        }
        return rec;
    }();
    return r;
}

void BM_DecodeImage(benchmark::State& state) {
    Recording& rec = TheRecording();
    CECD_InputFile reader(rec.path.c_str());
    reader.WaitForFileInfo();
    CTgtImg image;
    unsigned i = 0;
    for (auto _ : state) {
        unsigned interval = 0;
        benchmark::DoNotOptimize(reader.GetTargetImage(i++ % kImages, image, interval));
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_DrawFan(benchmark::State& state) {
    Recording& rec = TheRecording();
    FanOptions options;
    options.width = static_cast<int>(state.range(0));
    size_t i = 0;
    for (auto _ : state) {
        IndexedPicture pic = RenderFan(FanSourceOf(*rec.images[i++ % kImages]), options);
        benchmark::DoNotOptimize(pic.Row(0));
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_DrawAndEncodeFan(benchmark::State& state) {
    Recording& rec = TheRecording();
    const int width = static_cast<int>(state.range(0));
    size_t i = 0;
    size_t bytes = 0;
    for (auto _ : state) {
        const std::string png = FanPng(*rec.images[i++ % kImages], width);
        bytes += png.size();
        benchmark::DoNotOptimize(png.data());
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["png_bytes"] = static_cast<double>(bytes) / state.iterations();
}

BENCHMARK(BM_DecodeImage)->Apply(benchreport::Repeated);
BENCHMARK(BM_DrawFan)->Arg(300)->Arg(900)->Arg(3000)->Apply(benchreport::Repeated);
BENCHMARK(BM_DrawAndEncodeFan)->Arg(300)->Arg(900)->Arg(3000)->Apply(benchreport::Repeated);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchreport::MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto ms = [&](const std::string& name) { return reporter.Of(name).seconds * 1e3; };
    auto text = [](double milliseconds) {
        char t[32];
        std::snprintf(t, sizeof t, "%.2f ms", milliseconds);
        return std::string(t);
    };
    const double picture = ms("BM_DrawAndEncodeFan/900");
    benchreport::Bound("P1", "Draw and encode a 900-pixel fan picture (PNG, fastest level)",
                       text(picture), picture, "5 ms", 5.0, picture > 0);
    std::printf(
        "INFO | fan pictures of 1500 x 512 images, ms: decode the image %.2f; draw 300 / 900 / "
        "3000 px %.2f / %.2f / %.2f; draw and encode %.2f / %.2f / %.2f (PNG %.0f / %.0f / %.0f "
        "kB) |\n",
        ms("BM_DecodeImage"), ms("BM_DrawFan/300"), ms("BM_DrawFan/900"), ms("BM_DrawFan/3000"),
        ms("BM_DrawAndEncodeFan/300"), picture, ms("BM_DrawAndEncodeFan/3000"),
        reporter.Of("BM_DrawAndEncodeFan/300").Counter("png_bytes") / 1e3,
        reporter.Of("BM_DrawAndEncodeFan/900").Counter("png_bytes") / 1e3,
        reporter.Of("BM_DrawAndEncodeFan/3000").Counter("png_bytes") / 1e3);
    benchmark::Shutdown();
    return 0;
}
