// Recording and indexing of DUZ files beside their peers in the same run: writing typical images
// with CECD_OutputFile::WriteTargetImage against compressing their samples alone, and indexing a
// file of about 500 MB against a plain sequential read of the same file, and indexing across
// 8 MiB of crafted record headers (the cost of resynchronising after damage). The files stay in the
// page cache (nothing is synced or dropped), so the figures are the library's own costs; the disk
// figures are in bench_duz_files.
//
// Flags (before the Google Benchmark ones): --duz_mb=N (size of the indexed file, default 500),
// --duz_dir=PATH (where the files go, default the system's temporary directory). The files are
// deleted at the end.
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>

#include "DUZLogData/DuzLogger.h"
#include "DUZLogData/ecdlogdatafilehandlers.h"
#include "bench_report.h"
#include "scratch_dir.h"
#include "sim_frames.h"

namespace {

// The simulator's typical frames (sim_frames.h), 1440 lines by 512 beams.
constexpr std::size_t kSamples = 1440 * 512;

constexpr unsigned int kDistinctFrames = 8;

struct Settings {
    std::uint64_t indexBytes = 500ull * 1000 * 1000;
    std::string directory;
    std::string indexPath;
    unsigned int indexImages = 0;
    std::uint64_t indexFileBytes = 0;
};

Settings g_settings;

std::vector<std::unique_ptr<CTgtImg>>& Frames() {
    static std::vector<std::unique_ptr<CTgtImg>> frames;
    if (frames.empty()) {
        for (unsigned int n = 0; n < kDistinctFrames; ++n) {
            frames.emplace_back(new CTgtImg);
            simframes::SceneImage(*frames.back(), simframes::TypicalRecording(), n);
        }
    }
    return frames;
}

void BM_CompressFrames(benchmark::State& state) {
    std::vector<std::unique_ptr<CTgtImg>>& frames = Frames();
    std::vector<unsigned char> out(kSamples + 2);
    unsigned int k = 0;
    for (auto _ : state) {
        const unsigned int length = CTargetImageRecordDUZType3::CompressBlock(
            frames[k++ % kDistinctFrames]->data, kSamples, out.data(), 3);
        benchmark::DoNotOptimize(length);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSamples));
}

void BM_RecordFrames(benchmark::State& state) {
    std::vector<std::unique_ptr<CTgtImg>>& frames = Frames();
    const std::string path = g_settings.directory + "/record.duz";
    boost::filesystem::remove(path);
    {
        CECD_OutputFile writer(path.c_str(), nullptr, false, 4000);
        unsigned int k = 0;
        for (auto _ : state) {
            CTgtImg& image = *frames[k % kDistinctFrames];
            image.pingTime = 1.0e9 + 0.05 * k++;
            if (!writer.WriteTargetImage(image)) {
                state.SkipWithError("write failed");
                break;
            }
        }
    }
    boost::filesystem::remove(path);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSamples));
}

// The recorder as the sequencer thread uses it: each frame handed over (one copy into the
// writer's queue) and compressed and written on the writer thread, timed from the first hand-over
// of a batch to the last frame of it written. Arg 1: the file's data is flushed to the disk about
// once a second, as while recording; arg 0: only at the close (what the syncs cost).
void BM_RecordOnWriterThread(benchmark::State& state) {
    constexpr unsigned int kBatch = 64;
    std::vector<std::unique_ptr<CTgtImg>>& frames = Frames();
    const std::string folder = g_settings.directory + "/rec-";
    DuzLogger logger(nullptr);
    logger.setProperty(SequencerApi::eConfigRecordFolder, 32, &folder);
    logger.Recorder().SetSyncInterval(state.range(0) != 0 ? 1000 : 0);
    const std::uint8_t on = 1;
    const std::uint8_t off = 0;
    logger.setProperty(SequencerApi::eConfigRecord, 1, &on);
    while (!logger.Recorder().Recording()) {
        logger.getData();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const std::uint64_t syncs0 = logger.Recorder().DataSyncs();
    unsigned int k = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        for (unsigned int i = 0; i < kBatch; ++i) {
            CTgtImg& image = *frames[k % kDistinctFrames];
            image.pingTime = 1.0e9 + 0.05 * k++;
            logger.OnMessage(0, SequencerApi::eMsgLiveImage, sizeof(CTgtImg),
                             reinterpret_cast<const char*>(&image));
        }
        logger.Recorder().WaitUntilWritten(boost::chrono::seconds(120));
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    const std::uint64_t syncs = logger.Recorder().DataSyncs() - syncs0;
    const bool allWritten = logger.Recorder().ImagesNotWritten() == 0;
    logger.setProperty(SequencerApi::eConfigRecord, 1, &off);
    logger.getData();
    logger.Recorder().WaitUntilWritten(boost::chrono::seconds(120));
    boost::system::error_code ignored;
    for (boost::filesystem::directory_iterator it(g_settings.directory, ignored), end;
         !ignored && it != end; it.increment(ignored)) {
        if (it->path().filename().string().rfind("rec-", 0) == 0) {
            boost::filesystem::remove_all(it->path(), ignored);
        }
    }
    if (!allWritten) {
        state.SkipWithError("images were not queued");
    }
    state.counters["syncs"] = static_cast<double>(syncs);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBatch * kSamples));
}

// The stream and the file write alone: each frame's coded samples (what its image record
// carries) written through a std::ofstream into a file, with nothing else of the record. Tells
// the kernel's page-cache write apart from the framing and the archive in BM_RecordFrames.
void BM_WriteCodedSamples(benchmark::State& state) {
    std::vector<std::unique_ptr<CTgtImg>>& frames = Frames();
    std::vector<std::vector<unsigned char>> coded;
    for (const auto& frame : frames) {
        std::vector<unsigned char> out(kSamples + 2);
        out.resize(CTargetImageRecordDUZType3::CompressBlock(frame->data, kSamples, out.data(), 3));
        coded.push_back(std::move(out));
    }
    const std::string path = g_settings.directory + "/coded.bin";
    boost::filesystem::remove(path);
    std::uint64_t bytes = 0;
    {
        std::ofstream file(path, std::ios::binary);
        unsigned int k = 0;
        for (auto _ : state) {
            const std::vector<unsigned char>& c = coded[k++ % kDistinctFrames];
            file.write(reinterpret_cast<const char*>(c.data()),
                       static_cast<std::streamsize>(c.size()));
            bytes += c.size();
        }
    }
    boost::filesystem::remove(path);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSamples));
    state.counters["coded_bytes_per_frame"] =
        static_cast<double>(bytes) / static_cast<double>(state.iterations());
}

void BM_SequentialRead(benchmark::State& state) {
    std::vector<char> block(1 << 20);
    std::uint64_t total = 0;
    for (auto _ : state) {
        std::ifstream in(g_settings.indexPath, std::ios::binary);
        total = 0;
        while (in.read(block.data(), static_cast<std::streamsize>(block.size())) ||
               in.gcount() > 0) {
            total += static_cast<std::uint64_t>(in.gcount());
        }
        benchmark::DoNotOptimize(block.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total));
}

void BM_Index(benchmark::State& state) {
    for (auto _ : state) {
        CECD_InputFile reader(g_settings.indexPath.c_str());
        reader.WaitForFileInfo();
        const CECD_InputFile::SInputFileInfo info = reader.GetInputFileInfo();
        if (info.numImages != g_settings.indexImages || info.percentIndexed != 100) {
            state.SkipWithError("index is incomplete");
            break;
        }
    }
    state.SetBytesProcessed(
        static_cast<std::int64_t>(state.iterations() * g_settings.indexFileBytes));
}

// A recording of two typical images with 8 MiB of crafted record headers between them, each
// claiming a bearing table of 4 MB: what resynchronising after damage must cross.
std::string WriteCraftedFile() {
    const std::string path = g_settings.directory + "/crafted.duz";
    const std::string plain = g_settings.directory + "/plain.duz";
    std::size_t middle = 0;  // where the second image begins
    for (unsigned int count = 1; count <= 2; ++count) {
        boost::filesystem::remove(plain);
        CECD_OutputFile writer(plain.c_str(), nullptr, false, 4000);
        for (unsigned int k = 0; k < count; ++k) {
            CTgtImg& image = *Frames()[k];
            image.pingTime = 1.0e9 + 0.05 * k;
            writer.WriteTargetImage(image);
        }
        writer.closeFile();
        if (count == 1) {
            middle = static_cast<std::size_t>(boost::filesystem::file_size(plain)) - 2;
        }
    }
    std::vector<char> bytes;
    {
        std::ifstream in(plain, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    boost::filesystem::remove(plain);
    std::vector<char> fake(154, 0);
    const unsigned char header[4] = {0x03, 0x00, 0xCF, 0xCF};
    std::memcpy(fake.data(), header, 4);
    const std::uint32_t width = 500000;
    const std::uint32_t lines = 100;
    fake[4 + 109] = 1;
    std::memcpy(&fake[4 + 110], &lines, sizeof lines);
    std::memcpy(&fake[4 + 134], &width, sizeof width);
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(middle));
    for (std::size_t n = 0; n < (8u << 20) / fake.size(); ++n) {
        out.write(fake.data(), static_cast<std::streamsize>(fake.size()));
    }
    out.write(bytes.data() + middle, static_cast<std::streamsize>(bytes.size() - middle));
    return path;
}

// Indexing across the crafted stretch; both images must be found and the stretch counted.
void BM_IndexAcrossCraftedHeaders(benchmark::State& state) {
    static const std::string path = WriteCraftedFile();
    for (auto _ : state) {
        CECD_InputFile reader(path.c_str());
        reader.WaitForFileInfo();
        if (reader.GetNumImages() != 2 || reader.GetDamageInfo().damagedStretches != 1) {
            state.SkipWithError("the images around the crafted stretch were not both indexed");
            break;
        }
    }
    state.SetBytesProcessed(
        static_cast<std::int64_t>(state.iterations() * boost::filesystem::file_size(path)));
}

// Writes the file to index: typical images until it holds indexBytes.
void WriteIndexFile() {
    std::vector<std::unique_ptr<CTgtImg>>& frames = Frames();
    CECD_OutputFile writer(g_settings.indexPath.c_str(), nullptr, false, 4000);
    unsigned int k = 0;
    while (k % kDistinctFrames != 0 ||
           boost::filesystem::file_size(g_settings.indexPath) < g_settings.indexBytes) {
        CTgtImg& image = *frames[k % kDistinctFrames];
        image.pingTime = 1.0e9 + 0.05 * k++;
        writer.WriteTargetImage(image);
    }
    g_settings.indexImages = k;
}

// Where the time of a recorded frame goes, each part timed in turn inside every repetition on
// the same frames (so the split never mixes runs): compression alone, WriteTargetImage into an
// open file, and the file write of the frames' coded samples alone. Microseconds per frame, one
// value per repetition in each vector.
struct RecordSplit {
    std::vector<double> compress, record, write;
};

RecordSplit TimeRecordSplit(int reps) {
    constexpr unsigned int kPasses = 8;
    std::vector<std::unique_ptr<CTgtImg>>& frames = Frames();
    std::vector<std::vector<unsigned char>> coded;
    for (const auto& frame : frames) {
        std::vector<unsigned char> out(kSamples + 2);
        out.resize(CTargetImageRecordDUZType3::CompressBlock(frame->data, kSamples, out.data(), 3));
        coded.push_back(std::move(out));
    }
    const unsigned int count = kPasses * kDistinctFrames;
    std::vector<unsigned char> out(kSamples + 2);
    volatile unsigned int sink = 0;
    auto compress = [&] {
        for (unsigned int k = 0; k < count; ++k) {
            sink = sink + CTargetImageRecordDUZType3::CompressBlock(
                              frames[k % kDistinctFrames]->data, kSamples, out.data(), 3);
        }
    };
    const std::string recordPath = g_settings.directory + "/split.duz";
    const std::string codedPath = g_settings.directory + "/split.bin";
    RecordSplit split;
    for (int rep = -1; rep < reps; ++rep) {
        double us[3] = {0, 0, 0};
        for (int turn = 0; turn < 3; ++turn) {
            const int part = (turn + rep + 1) % 3;
            boost::filesystem::remove(recordPath);
            boost::filesystem::remove(codedPath);
            if (part == 0) {
                const auto t0 = std::chrono::steady_clock::now();
                compress();
                us[0] = 1e6 * benchreport::SecondsSince(t0) / count;
            } else if (part == 1) {
                CECD_OutputFile writer(recordPath.c_str(), nullptr, false, 4000);
                const auto t0 = std::chrono::steady_clock::now();
                for (unsigned int k = 0; k < count; ++k) {
                    CTgtImg& image = *frames[k % kDistinctFrames];
                    image.pingTime = 1.0e9 + 0.05 * k;
                    writer.WriteTargetImage(image);
                }
                us[1] = 1e6 * benchreport::SecondsSince(t0) / count;
            } else {
                std::ofstream file(codedPath, std::ios::binary);
                const auto t0 = std::chrono::steady_clock::now();
                for (unsigned int k = 0; k < count; ++k) {
                    const std::vector<unsigned char>& c = coded[k % kDistinctFrames];
                    file.write(reinterpret_cast<const char*>(c.data()),
                               static_cast<std::streamsize>(c.size()));
                }
                file.flush();
                us[2] = 1e6 * benchreport::SecondsSince(t0) / count;
            }
        }
        if (rep >= 0) {
            split.compress.push_back(us[0]);
            split.record.push_back(us[1]);
            split.write.push_back(us[2]);
        }
    }
    boost::filesystem::remove(recordPath);
    boost::filesystem::remove(codedPath);
    return split;
}

void ReportRecordSplit(const RecordSplit& split) {
    using benchreport::SpreadOf;
    std::vector<double> framing;
    for (std::size_t i = 0; i < split.record.size(); ++i) {
        framing.push_back(split.record[i] - split.compress[i] - split.write[i]);
    }
    // Rates are samples per second; the ratio per repetition is compress time / record time.
    std::vector<double> ratio = benchreport::Ratios(split.compress, split.record);
    auto spread = [](const std::vector<double>& v) {
        const benchreport::Spread s = SpreadOf(v);
        char text[64];
        std::snprintf(text, sizeof text, "%.0f us (%.0f..%.0f)", s.median, s.min, s.max);
        return std::string(text);
    };
    benchreport::TargetSpread("3i",
                              "WriteTargetImage of typical frames vs Compress alone, in turn in "
                              "each repetition (time per frame)",
                              spread(split.record), "Compress " + spread(split.compress), ratio,
                              0.8);
    std::printf(
        "INFO | recording a typical frame, per repetition (median (min..max)): %s = "
        "compression %s + file write of its coded samples %s + framing and archive %s (the "
        "rest; below 0 when the parts, timed apart, overlap in the record) |\n",
        spread(split.record).c_str(), spread(split.compress).c_str(), spread(split.write).c_str(),
        spread(framing).c_str());
}

}  // namespace

int main(int argc, char** argv) {
    benchfiles::FileFlags flags = benchfiles::ParseFileFlags(argc, argv);
    if (flags.bytes != 0) {
        g_settings.indexBytes = flags.bytes;
    }
    const benchfiles::ScratchDir scratch(flags.directory, "duz-bench");
    g_settings.directory = scratch.Path();
    std::vector<char*>& rest = flags.rest;
    g_settings.indexPath = g_settings.directory + "/index.duz";
    WriteIndexFile();
    g_settings.indexFileBytes = boost::filesystem::file_size(g_settings.indexPath);
    std::printf("Indexed file: %u images of %zu x %zu samples, %.0f MB, in %s\n",
                g_settings.indexImages, simframes::TypicalRecording().beams,
                simframes::TypicalRecording().lines,
                static_cast<double>(g_settings.indexFileBytes) / 1e6, g_settings.directory.c_str());

    benchmark::RegisterBenchmark("BM_CompressFrames", BM_CompressFrames)
        ->Apply(benchreport::Repeated);
    benchmark::RegisterBenchmark("BM_RecordFrames", BM_RecordFrames)
        ->Apply(benchreport::Repeated)
        ->UseRealTime();
    benchmark::RegisterBenchmark("BM_RecordOnWriterThread", BM_RecordOnWriterThread)
        ->Arg(1)
        ->Arg(0)
        ->Apply(benchreport::Repeated)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_WriteCodedSamples", BM_WriteCodedSamples)
        ->Apply(benchreport::Repeated)
        ->UseRealTime();
    for (auto* b : {benchmark::RegisterBenchmark("BM_SequentialRead", BM_SequentialRead),
                    benchmark::RegisterBenchmark("BM_Index", BM_Index),
                    benchmark::RegisterBenchmark("BM_IndexAcrossCraftedHeaders",
                                                 BM_IndexAcrossCraftedHeaders)}) {
        // One pass each, 15 times: a pass takes long enough on its own.
        b->Iterations(1)->Repetitions(15)->ReportAggregatesOnly(true)->UseRealTime()->Unit(
            benchmark::kMillisecond);
    }
    int count = static_cast<int>(rest.size());
    benchmark::Initialize(&count, rest.data());
    benchreport::MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    auto rate = [&](const std::string& name) {
        return reporter.Of(name).Counter("bytes_per_second");
    };
    using benchreport::Named;
    using benchreport::Rate;
    const double record = rate("BM_RecordFrames");
    const double compress = rate("BM_CompressFrames");
    const double index = rate("BM_Index");
    const double read = rate("BM_SequentialRead");
    benchreport::Target("3", "WriteTargetImage of typical frames (samples/s), vs Compress alone",
                        Rate(record), record, Named("Compress", Rate(compress)), compress, 0.8);
    const double threaded = rate("BM_RecordOnWriterThread/1");
    const double unsynced = rate("BM_RecordOnWriterThread/0");
    benchreport::Target("3w",
                        "Recording on the writer thread, data synced once a second (samples/s), "
                        "vs Compress alone",
                        Rate(threaded), threaded, Named("Compress", Rate(compress)), compress, 0.8);
    if (threaded > 0 && unsynced > 0) {
        const double perFrame = 1e6 * static_cast<double>(kSamples);
        std::printf(
            "INFO | recording on the writer thread: %.0f us a typical frame with the data synced "
            "once a second, %.0f us synced only at the close (the syncs cost %.1f %%) |\n",
            perFrame / threaded, perFrame / unsynced, 100.0 * (unsynced / threaded - 1.0));
    }
    // Where the time of a recorded frame goes: compression, the file write of its coded samples,
    // and the rest (framing, the archive, the other records), all from the same repetitions.
    ReportRecordSplit(TimeRecordSplit(benchreport::Quick() ? 5 : 15));
    benchreport::Target("4",
                        "Indexing a " + std::to_string(g_settings.indexFileBytes / 1000000) +
                            " MB file (file bytes/s), vs a sequential read of it",
                        Rate(index), index, Named("read", Rate(read)), read, 0.5);
    benchmark::Shutdown();
    return 0;
}
