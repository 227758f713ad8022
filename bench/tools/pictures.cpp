// Fan pictures: the time to draw one picture and encode it as a PNG, beside the time to decode
// the same image's samples from a recording; and the export of a whole recording with 1 and with
// 4 jobs, in pictures per second, beside the time to only decode its images.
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
#include "ovx4/export_pipeline.h"
#include "ovx4/fan.h"
#include "ovx4/fan_image.h"
#include "ovx4/indexed_png.h"
#include "scratch_dir.h"
#include "sonar_frames.h"

namespace {

using namespace ovx4tool;

// Drawing and decoding take image i % 24, so a run longer than 24 iterations starts again at image
// 0.
constexpr int kImages = 24;
// 120 is five full passes over the 24 images.
constexpr int kExportImages = 120;  // the distinct images over and over, pinged 50 ms apart

// The images stay in memory beside the two files written from them, so the drawing benchmarks read
// no file while the decoding and export ones go through the paths.
struct Recording {
    std::unique_ptr<benchfiles::ScratchDir> dir;
    std::string path;
    std::string exportPath;
    std::vector<std::unique_ptr<CTgtImg>> images;
};

// The static local is built on the first call. When several benchmark threads arrive together, one
// runs the lambda and the others wait for it, and afterwards all of them share the one object and
// only read its images.
Recording& TheRecording() {
    static Recording r = [] {
        Recording rec;
        rec.dir = std::make_unique<benchfiles::ScratchDir>("", "ovx4-bench-pictures");
        rec.path = rec.dir->File("pictures.duz");
        // Both writers are locals of the lambda, so they are destroyed before any caller receives
        // the paths and opens a reader on them.
        CECD_OutputFile out(rec.path.c_str(), nullptr, false, 4000);
        for (int i = 0; i < kImages; ++i) {
            auto img = std::make_unique<CTgtImg>();
            benchframes::TypicalImage(*img, 1000 + i);
            // TypicalImage has already set the sonar id to 1, so this must follow it. Even images
            // get id 1 and odd ones id 2, which makes the recording alternate between two heads.
            img->sonarId = static_cast<uint16_t>(1 + i % 2);
            img->sonarSubType = 1;
            img->gainPercent = 70;
            img->aperture = 130.0f;
            img->speedOfSound = 1500.0f;
            // 1500 lines at 28125 lines per second last 53.3 ms; at 1500 m/s that is 80 m out and
            // back, hence 40 m of range.
            img->rangeLineRate = 28125;  // 1500 lines to 40 m
            img->pingTime = 1.4e9 + 0.05 * i;
            out.WriteTargetImage(*img);
            // The image is handed over only after it has been written, since img is empty from
            // here on.
            rec.images.push_back(std::move(img));
        }
        rec.exportPath = rec.dir->File("export.duz");
        CECD_OutputFile longer(rec.exportPath.c_str(), nullptr, false, 4000);
        CTgtImg img;
        for (int i = 0; i < kExportImages; ++i) {
            img = *rec.images[i % kImages];
            // The copy brings the ping time of its source, which would jump back every 24 images.
            // Image 24 repeats the samples of image 0 but is stamped 1.2 s after it, so times keep
            // rising through the file.
            img.pingTime = 1.4e9 + 0.05 * i;
            longer.WriteTargetImage(img);
        }
        return rec;
    }();
    return r;
}

// Opening the file and waiting for its index happen before the loop, so only the reading of single
// images is timed, into one image object that is reused.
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
        // Handing over the first row keeps the compiler from treating the picture as unused and
        // dropping the drawing.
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
        // PNG sizes differ from image to image, so they are summed here and divided by the
        // iterations below, giving the mean size of the pictures drawn.
        bytes += png.size();
        benchmark::DoNotOptimize(png.data());
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["png_bytes"] = static_cast<double>(bytes) / state.iterations();
}

// Every image of the export recording, read in order through one reader.
void BM_DecodeRecording(benchmark::State& state) {
    Recording& rec = TheRecording();
    CTgtImg image;
    for (auto _ : state) {
        // Unlike in BM_DecodeImage, the reader is opened inside the loop, so each iteration also
        // pays for opening and indexing the file, as a pass over a whole recording does.
        CECD_InputFile reader(rec.exportPath.c_str());
        reader.WaitForFileInfo();
        for (unsigned i = 0; i < static_cast<unsigned>(kExportImages); ++i) {
            unsigned interval = 0;
            benchmark::DoNotOptimize(reader.GetTargetImage(i, image, interval));
        }
    }
    // One iteration handles all 120 images, so the counter is multiplied by the iterations before
    // it is divided by the time: one pass in 0.5 s reports 240 images per second.
    state.counters["images_per_second"] =
        benchmark::Counter(kExportImages, benchmark::Counter::kIsIterationInvariantRate);
}

// The export of the whole recording into an empty folder, as 'ovx4 export --jobs N' does it.
void BM_Export(benchmark::State& state) {
    Recording& rec = TheRecording();
    int run = 0;
    for (auto _ : state) {
        // Building the request and, further down, checking the result and deleting the folder stay
        // outside the measured time; only ExportPictures is timed.
        state.PauseTiming();
        ExportRequest request;
        request.file = rec.exportPath;
        // run starts at 0 again in every repetition, so the folder name comes back. Removing the
        // folder after each export is what lets the next repetition start from an empty one.
        request.folder = rec.dir->File("export" + std::to_string(run++));
        request.stem = "export";
        request.jobs = static_cast<int>(state.range(0));
        state.ResumeTiming();
        const ExportResult result = ExportPictures(
            request, [](const ExportProgress&) {}, [](const std::string&) {});
        state.PauseTiming();
        // A partial export would finish sooner and pass for a faster one, so it is reported as an
        // error instead of a rate.
        if (result.written != static_cast<unsigned>(kExportImages)) {
            state.SkipWithError("export did not write every picture");
        }
        boost::filesystem::remove_all(request.folder);
        state.ResumeTiming();
    }
    state.counters["pictures_per_second"] =
        benchmark::Counter(kExportImages, benchmark::Counter::kIsIterationInvariantRate);
}

// The machine's own scaling for the export's work: independent pictures drawn and encoded on 1
// and 4 threads at once, with nothing shared between them but the pixel map.
void BM_DrawAndEncodeOnThreads(benchmark::State& state) {
    Recording& rec = TheRecording();
    // Threads begin 7 images apart, at 0, 7, 14 and 21 for four threads, so they don't start on
    // the same samples.
    size_t i = static_cast<size_t>(state.thread_index()) * 7;
    for (auto _ : state) {
        const std::string png = FanPng(*rec.images[i++ % kImages], 900);
        benchmark::DoNotOptimize(png.data());
    }
    // Each thread reports its own iterations and the library adds them up, so the rate is that of
    // all threads together.
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_DecodeImage)->Apply(benchreport::Repeated);
// One function is registered twice under names that main looks up. Wall-clock time is used because
// CPU time adds up over threads and would hide the gain from running them side by side.
BENCHMARK(BM_DrawAndEncodeOnThreads)
    ->Name("BM_DrawAndEncodeOn1Thread")
    ->Threads(1)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->MinTime(0.3);
BENCHMARK(BM_DrawAndEncodeOnThreads)
    ->Name("BM_DrawAndEncodeOn4Threads")
    ->Threads(4)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->MinTime(0.3);
BENCHMARK(BM_DecodeRecording)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);
// Each repetition is a single export of the whole recording. Real time is needed because work done
// on other threads doesn't appear in the CPU time of the calling thread.
BENCHMARK(BM_Export)
    ->Arg(1)
    ->Arg(4)
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
// The argument is the picture width and becomes part of the benchmark's name, so main's lookups
// such as "BM_DrawFan/900" must change with these values.
BENCHMARK(BM_DrawFan)->Arg(300)->Arg(900)->Arg(3000)->Apply(benchreport::Repeated);
BENCHMARK(BM_DrawAndEncodeFan)->Arg(300)->Arg(900)->Arg(3000)->Apply(benchreport::Repeated);

}  // namespace

int main(int argc, char** argv) {
    // Initialize takes the library's own flags out of argv; whatever remains is unknown and ends
    // the program before anything is measured.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchreport::MedianReporter reporter;
    // Everything below reads its figures from the reporter, so the benchmarks have to run first.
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
    const double one = reporter.Of("BM_Export/1").Counter("pictures_per_second");
    const double four = reporter.Of("BM_Export/4").Counter("pictures_per_second");
    auto rate = [](double perSecond) {
        char t[48];
        std::snprintf(t, sizeof t, "%.0f pictures/s", perSecond);
        return std::string(t);
    };
    benchreport::Target("E1", "Export of a recording (120 images, 900 px), 4 jobs vs 1 job",
                        rate(four), four, benchreport::Named("1 job", rate(one)), one, 2.5);
    // These rates come from SetItemsProcessed, one picture per iteration.
    const double alone1 = reporter.Of("BM_DrawAndEncodeOn1Thread").Counter("items_per_second");
    const double alone4 = reporter.Of("BM_DrawAndEncodeOn4Threads").Counter("items_per_second");
    std::printf(
        "INFO | export of 120 images: 1 job %.0f, 4 jobs %.0f pictures/s; only decoding them "
        "%.0f images/s; independent pictures on 1 / 4 threads at once %.0f / %.0f pictures/s "
        "(%.2fx, what this machine gives 4 threads during the run) |\n",
        one, four, reporter.Of("BM_DecodeRecording").Counter("images_per_second"), alone1, alone4,
        alone1 > 0 ? alone4 / alone1 : 0.0);
    benchmark::Shutdown();
    return 0;
}
