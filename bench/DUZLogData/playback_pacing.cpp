// Playback pacing through the exported interface: how closely the images of a recording reach the
// host at the recorded gaps, and what playing them costs the process.
//
// Writes a DUZ file of typical frames (512 beams by 1500 lines) with ping times mostly 50 ms
// apart (20 images a second) and a few irregular gaps, then plays it with the library started
// as a host starts it, the default simulated head running. The callback notes the steady-clock
// arrival of every image (message 3) and its ping time. Between image i and image i + 1 the
// player leaves the gap recorded between their ping times, or 100 ms for a gap over 999 ms; each
// delivered gap is compared with that wait.
//
// CPU: process CPU time (CLOCK_PROCESS_CPUTIME_ID, every thread) from the first played image to
// the last, per image: the sequencer's reading and decoding of every image, its waits and passes,
// the callback (which only notes the time), the simulated head's status packets and the comms
// threads. Writing the file beforehand and the list's indexing at the start are outside it.
//
// One playback takes about 17 s; run the program several times to see the spread.
// Flags (before the Google Benchmark ones): --duz_dir=PATH (where the file goes, default the
// system's temporary directory), --images=N (default 300), --dump (prints every delivered gap).
// The file is deleted at the end.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <boost/filesystem.hpp>

#include "DUZLogData/ecdlogdatafilehandlers.h"
#include "Ovx4Sequencer/Ovx4SequencerApi.h"
#include "bench_report.h"
#include "ovx4/sim_control.h"
#include "scratch_dir.h"
#include "sonar_frames.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr unsigned int kDistinctFrames = 8;
constexpr std::uint32_t kRegularGapMs = 50;
// Irregular gaps before some images (image number, gap in ms): short ones, long ones, and one
// over 999 ms that is played as 100 ms.
constexpr std::pair<unsigned int, std::uint32_t> kIrregularGaps[] = {
    {31, 11}, {62, 999}, {93, 23}, {124, 180}, {155, 420}, {186, 5}, {217, 77}, {248, 1500},
};
// The player's rule for the wait before an image, from the gap recorded before it (whole
// milliseconds) and its ping time and the one before.
double PlayedWaitMs(std::uint32_t recordedGapMs, double pingTime, double previousPingTime) {
    return recordedGapMs <= 999 ? (pingTime - previousPingTime) * 1000.0 : 100.0;
}

struct Settings {
    std::string path;
    unsigned int images = 300;
    bool dump = false;                 // print every delivered gap
    std::vector<double> pingTimes;     // seconds, as written
    std::vector<std::uint32_t> gapMs;  // gap recorded before each image (image 0: none, 0)
};

Settings g_settings;

double ProcessCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

long VoluntarySwitches() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_nvcsw;
}

// The player's reading of a recorded gap: whole milliseconds between the ping times, truncated
// (as the file's index holds it).
std::uint32_t RecordedGapMs(double pingTime, double previousPingTime) {
    return static_cast<std::uint32_t>(
        static_cast<std::int64_t>((pingTime - previousPingTime) * 1000.0));
}

// Writes the recording. Pings are 0.2 ms later than the whole milliseconds of their gaps add up
// to, as a head's pings never fall on whole milliseconds; so that the truncated gap is the one
// meant rather than one less by the rounding of the ping times.
void WriteRecording() {
    std::vector<std::unique_ptr<CTgtImg>> frames;
    for (unsigned int n = 0; n < kDistinctFrames; ++n) {
        frames.emplace_back(new CTgtImg);
        benchframes::TypicalImage(*frames.back(), 2024 + n);
    }
    const unsigned int count = g_settings.images;
    std::vector<std::uint32_t> meant(count, kRegularGapMs);
    for (const auto& [image, gap] : kIrregularGaps) {
        if (image < count) {
            meant[image] = gap;
        }
    }
    CECD_OutputFile writer(g_settings.path.c_str(), nullptr, false, 4000);
    double ms = 0.0;
    for (unsigned int k = 0; k < count; ++k) {
        ms += k == 0 ? 0.0 : meant[k] + 0.2;
        CTgtImg& image = *frames[k % kDistinctFrames];
        image.pingTime = 1.4e9 + ms / 1000.0;
        g_settings.pingTimes.push_back(image.pingTime);
        // The first image's gap is counted from time 0, which no played gap matches.
        g_settings.gapMs.push_back(
            k == 0 ? 0 : RecordedGapMs(image.pingTime, g_settings.pingTimes[k - 1]));
        if (g_settings.gapMs[k] != (k == 0 ? 0 : meant[k])) {
            throw std::runtime_error("a recorded gap is not the one meant");
        }
        if (!writer.WriteTargetImage(image)) {
            throw std::runtime_error("the recording could not be written");
        }
    }
}

// The host: notes every played image and wakes the benchmark at the last one.
class Host {
  public:
    explicit Host(unsigned int images) : arrivals_(images), pingTimes_(images) {}

    void OnMessage(unsigned int type, unsigned long length, const char* data) {
        if (type == SequencerApi::eMsgStatusText) {
            statusTexts_.fetch_add(1);
            return;
        }
        if (type == SequencerApi::eMsgFileIndex && length == 4) {
            std::uint32_t index = 0;
            std::memcpy(&index, data, 4);
            // Right before the first image, and never again with one file.
            fileIndexOk_.store(fileIndexOk_.load() == 0 && index == 0 && played_.load() == 0 ? 1
                                                                                             : 2);
            return;
        }
        if (type != SequencerApi::eMsgPlayImage || length != sizeof(CTgtImg)) {
            return;
        }
        const Clock::time_point now = Clock::now();
        const unsigned int n = played_.load(std::memory_order_relaxed);
        if (n >= arrivals_.size()) {
            extra_.fetch_add(1);
            return;
        }
        if (n == 0) {
            firstCpu_ = ProcessCpuSeconds();
            firstSwitches_ = VoluntarySwitches();
        }
        arrivals_[n] = now;
        pingTimes_[n] = reinterpret_cast<const CTgtImg*>(data)->pingTime;
        if (n + 1 == arrivals_.size()) {
            lastCpu_ = ProcessCpuSeconds();
            lastSwitches_ = VoluntarySwitches();
            std::lock_guard<std::mutex> guard(mutex_);
            played_.store(n + 1);
            done_.notify_all();
        } else {
            played_.store(n + 1);
        }
    }
    SequencerApi::Ovx4Callback Callback() {
        return [this](unsigned int t, unsigned long l, const char* d) { OnMessage(t, l, d); };
    }
    bool WaitForAll(std::chrono::seconds limit) {
        std::unique_lock<std::mutex> guard(mutex_);
        return done_.wait_for(guard, limit, [&] { return played_.load() == arrivals_.size(); });
    }

    // Read once the library has stopped.
    unsigned int Played() const { return played_.load(); }
    const std::vector<Clock::time_point>& Arrivals() const { return arrivals_; }
    const std::vector<double>& PingTimes() const { return pingTimes_; }
    double CpuSeconds() const { return lastCpu_ - firstCpu_; }
    long Switches() const { return lastSwitches_ - firstSwitches_; }
    long Extra() const { return extra_.load(); }
    long StatusTexts() const { return statusTexts_.load(); }
    bool FileIndexOk() const { return fileIndexOk_.load() == 1; }

  private:
    std::mutex mutex_;
    std::condition_variable done_;
    std::atomic<unsigned int> played_{0};  // images noted; written by the sequencer thread
    std::atomic<long> extra_{0};           // images past the recording (none expected)
    std::atomic<long> statusTexts_{0};
    std::atomic<int> fileIndexOk_{0};  // 0 none yet, 1 file 0 before the first image, 2 wrong
    // Written by the sequencer thread before played_ is advanced past them.
    std::vector<Clock::time_point> arrivals_;
    std::vector<double> pingTimes_;
    double firstCpu_ = 0.0, lastCpu_ = 0.0;
    long firstSwitches_ = 0, lastSwitches_ = 0;
};

double Percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const double rank = p * static_cast<double>(values.size() - 1);
    const std::size_t low = static_cast<std::size_t>(rank);
    const std::size_t high = std::min(low + 1, values.size() - 1);
    return values[low] + (values[high] - values[low]) * (rank - static_cast<double>(low));
}

// Playback needs no head; on the simulator the heads are put back to their quiet default.
void ResetSimulator() {
    if (const ovx4tool::SimControl* sim = ovx4tool::FindSimulator()) {
        sim->Reset();
    }
}

void BM_PlaybackPacing(benchmark::State& state) {
    const unsigned int count = g_settings.images;
    for (auto _ : state) {
        ResetSimulator();
        Host host(count);
        const double cpuStart = ProcessCpuSeconds();
        const Clock::time_point wallStart = Clock::now();
        SequencerApi::StartOvx4(host.Callback());
        std::vector<std::string> files{g_settings.path};
        SequencerApi::Ovx4ConfigSequencer(SequencerApi::eConfigPlayFiles, sizeof(files), &files);
        const bool all = host.WaitForAll(std::chrono::seconds(120));
        SequencerApi::StopOvx4();
        const double cpuWhole = ProcessCpuSeconds() - cpuStart;
        const double wallWhole = std::chrono::duration<double>(Clock::now() - wallStart).count();
        ResetSimulator();
        if (!all) {
            state.SkipWithError("not every image was played");
            break;
        }
        // File index 0 first, every image once in recorded order, nothing after the last, no
        // status text.
        if (host.PingTimes() != g_settings.pingTimes || host.Extra() != 0 ||
            host.StatusTexts() != 0 || !host.FileIndexOk()) {
            state.SkipWithError("the images played are not the recording");
            break;
        }
        const std::vector<Clock::time_point>& at = host.Arrivals();
        std::vector<double> absErrors, errors;
        double scheduledMs = 0.0;  // the recorded time line, as played (long gaps at 100 ms)
        for (unsigned int i = 0; i + 1 < count; ++i) {
            const double delivered =
                std::chrono::duration<double, std::milli>(at[i + 1] - at[i]).count();
            const double scheduled = PlayedWaitMs(
                g_settings.gapMs[i + 1], g_settings.pingTimes[i + 1], g_settings.pingTimes[i]);
            scheduledMs += scheduled;
            const double error = delivered - scheduled;
            errors.push_back(error);
            if (g_settings.dump) {
                std::printf("gap %u: recorded %u ms, delivered %.3f ms\n", i + 1,
                            g_settings.gapMs[i + 1], delivered);
            }
            absErrors.push_back(std::fabs(error));
        }
        const double playSeconds = std::chrono::duration<double>(at.back() - at.front()).count();
        state.SetIterationTime(playSeconds);
        // Drift over the whole recording: the played duration, first image to last, against
        // the recorded one; errors per gap that cancel out do not drift.
        state.counters["drift_percent"] = 100.0 * (1e3 * playSeconds - scheduledMs) / scheduledMs;
        state.counters["drift_ms"] = 1e3 * playSeconds - scheduledMs;
        state.counters["abs_error_median_ms"] = Percentile(absErrors, 0.5);
        state.counters["abs_error_p99_ms"] = Percentile(absErrors, 0.99);
        state.counters["abs_error_max_ms"] = Percentile(absErrors, 1.0);
        state.counters["error_median_ms"] = Percentile(errors, 0.5);
        state.counters["error_min_ms"] = Percentile(errors, 0.0);
        state.counters["cpu_ms_per_image"] = 1e3 * host.CpuSeconds() / (count - 1);
        state.counters["core_percent"] = 100.0 * host.CpuSeconds() / playSeconds;
        state.counters["whole_cpu_ms_per_image"] = 1e3 * cpuWhole / count;
        state.counters["whole_seconds"] = wallWhole;
        state.counters["sleeps_per_image"] =
            static_cast<double>(host.Switches()) / static_cast<double>(count - 1);
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> rest;
    std::string base;
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--duz_dir=", 0) == 0) {
            base = arg.substr(10);
        } else if (arg == "--dump") {
            g_settings.dump = true;
        } else if (arg.rfind("--images=", 0) == 0) {
            g_settings.images = std::max(2u, static_cast<unsigned int>(std::stoul(arg.substr(9))));
        } else {
            rest.push_back(argv[i]);
        }
    }
    const benchfiles::ScratchDir scratch(base, "duz-pacing");
    g_settings.path = scratch.File("pacing.duz");
    WriteRecording();
    std::printf("Recording: %u images of %zu x %zu samples, %.0f MB, in %s\n", g_settings.images,
                benchframes::kBeams, benchframes::kLines,
                static_cast<double>(boost::filesystem::file_size(g_settings.path)) / 1e6,
                scratch.Path().c_str());

    // One whole playback: its figures are distributions over every image already.
    benchmark::RegisterBenchmark("BM_PlaybackPacing", BM_PlaybackPacing)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kSecond);
    int count = static_cast<int>(rest.size());
    benchmark::Initialize(&count, rest.data());
    benchreport::MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    const benchreport::Medians& m = reporter.Of("BM_PlaybackPacing");
    const bool measured = m.seconds > 0;
    char text[160];
    auto ms = [&](double v) {
        std::snprintf(text, sizeof text, "%.2f ms", v);
        return std::string(text);
    };
    const std::string gaps =
        std::to_string(g_settings.images - 1) + " gaps (" + std::to_string(kRegularGapMs) +
        " ms, " +
        std::to_string(std::count_if(std::begin(kIrregularGaps), std::end(kIrregularGaps),
                                     [](const auto& g) { return g.first < g_settings.images; })) +
        " irregular)";
    benchreport::Bound("pace-median", "Playback: median |delivered - recorded gap|, " + gaps,
                       ms(m.Counter("abs_error_median_ms")), m.Counter("abs_error_median_ms"),
                       "2 ms", 2.0, measured);
    benchreport::Bound("pace-p99", "Playback: 99th percentile |delivered - recorded gap|",
                       ms(m.Counter("abs_error_p99_ms")), m.Counter("abs_error_p99_ms"), "10 ms",
                       10.0, measured);
    const double drift = m.Counter("drift_percent");
    std::snprintf(text, sizeof text, "%+.3f %% (%+.1f ms)", drift, m.Counter("drift_ms"));
    benchreport::Bound("pace-drift",
                       "Playback: drift over the whole recording, |played - recorded duration| "
                       "as a share of the recorded duration",
                       text, std::fabs(drift), "0.2 %", 0.2, measured);
    std::snprintf(text, sizeof text, "%.2f ms (%.1f %% of a core)", m.Counter("cpu_ms_per_image"),
                  m.Counter("core_percent"));
    benchreport::Bound("play-cpu",
                       "Playback at 20 images/s: process CPU per image (reading, decoding, the "
                       "sequencer's passes, the callback, the idle head), 2.5 ms = 5 % of a core",
                       text, m.Counter("cpu_ms_per_image"), "2.5 ms", 2.5, measured);
    std::printf(
        "INFO | playback pacing: signed error median %.2f ms, min %.2f ms, max |error| %.2f ms; "
        "%.2f voluntary context switches per image; whole run (start, indexing, playback, stop) "
        "%.2f ms CPU per image over %.1f s |\n",
        m.Counter("error_median_ms"), m.Counter("error_min_ms"), m.Counter("abs_error_max_ms"),
        m.Counter("sleeps_per_image"), m.Counter("whole_cpu_ms_per_image"),
        m.Counter("whole_seconds"));
    benchmark::Shutdown();
    return 0;
}
