// The live path at full rate: a simulated head replays one 512 x 1500 ping as fast as the
// library takes it (the next ping configuration is answered at once, no scene generation per
// ping), through reassembly, image building and delivery to the host, with recording off and on
// (into --duz_dir=PATH, default the system's temporary directory).
// Measured: latency from the extended tail being handed to the packet handler to message 1
// entering the host callback, image data per second, pool drops, the sequencer thread's CPU time
// per image and heap allocations per ping.
//
// The global allocator is replaced below to count every allocation of the process (library and
// simulator included) while a measurement window is open; it pairs malloc with free, which the
// compiler cannot see. Allocations of the recording's writer thread (new files, their names and
// buffers) are counted apart: the live path is every other thread.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/filesystem.hpp>

#include "DUZLogData/DuzLogger.h"
#include "DUZLogData/DuzRecordWriter.h"
#include "DUZLogData/ecdlogdatafilehandlers.h"
#include "DUZLogDataTypes/ecdlogtargetimage.h"
#include "KavrelComms/KavrelComms.h"
#include "Ovx4Sequencer/OVX4Sequencer.h"
#include "Ovx4Sequencer/Threading.h"
#include "bench_report.h"
#include "console/kavrel_rx_buffer.h"
#include "console/kavrel_status.h"
#include "console/target_image.h"
#include "scratch_dir.h"
#include "simulator.h"

namespace {
std::atomic<unsigned long long> g_allocations{0};
std::atomic<unsigned long long> g_writerAllocations{0};
// Set on the benchmark's own thread while it looks at the recording directory.
thread_local bool t_uncounted = false;
// 1 on the recording's writer thread, 0 elsewhere, -1 until the thread's first allocation.
thread_local int t_writer = -1;

void CountAllocation() {
    if (t_uncounted) {
        return;
    }
    if (t_writer < 0) {
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof(name));
        t_writer = std::strcmp(name, CRecordWriter::kThreadName) == 0 ? 1 : 0;
    }
    (t_writer == 1 ? g_writerAllocations : g_allocations).fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

void* operator new(std::size_t size) {
    CountAllocation();
    if (void* p = std::malloc(size ? size : 1)) {
        return p;
    }
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    return operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    CountAllocation();
    return std::malloc(size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
    return operator new(size, tag);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

using Clock = std::chrono::steady_clock;

constexpr unsigned short kSonar = 1;
// 31.25 m at 1500 m/s and 36 kHz: 1500 range lines, no range compression; 512 beams.
constexpr double kRange = 31.25;
constexpr std::size_t kImageBytes = 512 * 1500;
constexpr double kWarmUpSeconds = 1.0;
constexpr double kWindowSeconds = 3.0;
constexpr std::size_t kMaxLatencies = 1 << 20;

// Where the recordings go (--duz_dir=PATH; default the system's temporary directory).
std::string g_recordBase;

long long NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

// The host: matches each live image to its ping's tail time by the ping number the replaying
// head puts into the first two samples. Called on the sequencer thread only; allocates nothing.
class LiveHost {
  public:
    LiveHost() : latencies_(kMaxLatencies) {}

    void OnMessage(unsigned int type, unsigned int, const char* data) {
        if (type == 2) {
            const auto* info = reinterpret_cast<const console::SOutputFileInfo*>(data);
            fileBytes_.store(info->fileSize, std::memory_order_relaxed);
            return;
        }
        if (type != 1) {
            return;
        }
        const long long now = NowNs();
        const CTgtImg& image = *reinterpret_cast<const CTgtImg*>(data);
        if (!haveThread_.load(std::memory_order_acquire)) {
            thread_ = pthread_self();  // the sequencer thread delivers every live image
            haveThread_.store(true, std::memory_order_release);
        }
        images_.fetch_add(1, std::memory_order_relaxed);
        if (!collecting_.load(std::memory_order_acquire)) {
            return;
        }
        bytes_.fetch_add(std::uint64_t{image.numRangeLines} * image.lineWidth,
                         std::memory_order_relaxed);
        if (image.data == nullptr || image.numRangeLines == 0 || image.lineWidth < 2) {
            return;
        }
        const auto ping = static_cast<unsigned short>(image.data[0] | (image.data[1] << 8));
        long long tail = 0;
        const std::size_t n = count_.load(std::memory_order_relaxed);
        if (Sim().ReplayTailTime(kSonar, ping, &tail) == 1 && n < latencies_.size()) {
            latencies_[n] = static_cast<double>(now - tail) * 1e-6;  // ms
            count_.store(n + 1, std::memory_order_release);
        } else {
            unmatched_.fetch_add(1, std::memory_order_relaxed);
        }
    }

    COvx4Seq::MessageCallback Callback() {
        return [this](unsigned int t, unsigned int l, const char* d) { OnMessage(t, l, d); };
    }

    // CPU time the sequencer thread has used so far, in seconds; 0 before its first image.
    double SequencerCpuSeconds() const {
        clockid_t clock;
        timespec ts{};
        if (!haveThread_.load(std::memory_order_acquire) ||
            pthread_getcpuclockid(thread_, &clock) != 0 || clock_gettime(clock, &ts) != 0) {
            return 0.0;
        }
        return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
    }

    std::atomic<bool> collecting_{false};
    std::atomic<bool> haveThread_{false};
    pthread_t thread_{};  // written once before haveThread_ is set
    std::atomic<unsigned long long> images_{0};
    std::atomic<unsigned long long> bytes_{0};
    std::atomic<unsigned long long> unmatched_{0};
    std::atomic<std::uint64_t> fileBytes_{0};
    std::vector<double> latencies_;  // written by the sequencer thread up to count_
    std::atomic<std::size_t> count_{0};
};

double Quantile(std::vector<double>& v, double q) {
    if (v.empty()) {
        return 0.0;
    }
    const std::size_t k = std::min(v.size() - 1, static_cast<std::size_t>(q * (v.size() - 1)));
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
    return v[k];
}

// Files in the recording directory; the benchmark thread's own allocations are not counted.
std::size_t FilesIn(const boost::filesystem::path& dir) {
    t_uncounted = true;
    std::size_t n = 0;
    boost::system::error_code ec;
    for (boost::filesystem::recursive_directory_iterator it(dir, ec), end; !ec && it != end;
         it.increment(ec)) {
        n += boost::filesystem::is_regular_file(it->status()) ? 1 : 0;
    }
    t_uncounted = false;
    return n;
}

bool WaitForImages(LiveHost& host, unsigned long long count, double seconds) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    while (host.images_.load() < count) {
        if (Clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Arg 0: recording off; 1: recording on, into a temporary directory removed afterwards.
void BM_LivePath(benchmark::State& state) {
    const bool record = state.range(0) != 0;
    for (auto _ : state) {
        Sim().Reset();
        Sim().SetReplayMode(kSonar, true);
        Sim().SetStatusPeriodMs(100);
        LiveHost host;
        boost::filesystem::path dir;
        auto* seq = new COvx4Seq(host.Callback());
        seq->setProperty(0, sizeof(kRange), &kRange);
        if (record) {
            dir = (g_recordBase.empty() ? boost::filesystem::temp_directory_path()
                                        : boost::filesystem::path(g_recordBase)) /
                  boost::filesystem::unique_path("ovx4-live-%%%%-%%%%");
            boost::filesystem::create_directories(dir);
            const std::string prefix = dir.string() + "/";
            seq->setProperty(3, sizeof(prefix), &prefix);
            const unsigned char on = 1;
            seq->setProperty(4, 1, &on);
        }
        seq->Start();
        const bool started = WaitForImages(host, 50, 10.0);
        if (started) {
            std::this_thread::sleep_for(std::chrono::duration<double>(kWarmUpSeconds));
        }
        KavrelDevice* device = seq->FindDevice(kSonar);
        const unsigned drops0 = device != nullptr ? device->DroppedPings() : 0;
        const unsigned sent0 = Sim().HeadPingsSent(kSonar);
        const unsigned long long images0 = host.images_.load();
        const unsigned long long allocs0 = g_allocations.load();
        const unsigned long long writerAllocs0 = g_writerAllocations.load();
        const double cpu0 = host.SequencerCpuSeconds();
        const std::uint64_t jobs0 = seq->Logger()->Recorder().QueueJobsMade();
        const auto t0 = Clock::now();
        host.collecting_.store(true, std::memory_order_release);
        // While recording, the writer opens a new file every 2000 MiB (about every two seconds
        // here); its set-up is the writer thread's, so the live path's count includes those
        // moments.
        std::size_t files = record ? FilesIn(dir) : 0;
        const std::size_t files0 = files;
        std::this_thread::sleep_for(std::chrono::duration<double>(kWindowSeconds));
        host.collecting_.store(false, std::memory_order_release);
        const unsigned long long allocs = g_allocations.load() - allocs0;
        const unsigned long long writerAllocs = g_writerAllocations.load() - writerAllocs0;
        const double cpu = host.SequencerCpuSeconds() - cpu0;
        const std::uint64_t jobs = seq->Logger()->Recorder().QueueJobsMade() - jobs0;
        files = record ? FilesIn(dir) : 0;
        const std::size_t newFiles = files - files0;
        const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        const unsigned long long images = host.images_.load() - images0;
        const unsigned sent = Sim().HeadPingsSent(kSonar) - sent0;
        const unsigned drops = (device != nullptr ? device->DroppedPings() : 0) - drops0;
        const std::uint64_t fileBytes = host.fileBytes_.load();
        const std::uint64_t notWritten = seq->Logger()->Recorder().ImagesNotWritten();
        delete seq;
        Sim().Reset();
        if (record) {
            boost::system::error_code ignored;
            boost::filesystem::remove_all(dir, ignored);
        }
        if (!started || images == 0) {
            state.SkipWithError("no live images");
            break;
        }
        std::vector<double> lat(
            host.latencies_.begin(),
            host.latencies_.begin() + static_cast<std::ptrdiff_t>(host.count_.load()));
        state.counters["images_per_s"] = static_cast<double>(images) / seconds;
        state.counters["MB_per_s"] = static_cast<double>(host.bytes_.load()) / seconds / 1e6;
        state.counters["pings_sent_per_s"] = static_cast<double>(sent) / seconds;
        state.counters["pool_drops"] = drops;
        state.counters["unmatched"] = static_cast<double>(host.unmatched_.load());
        state.counters["allocs_per_ping"] =
            static_cast<double>(allocs) / static_cast<double>(images);
        state.counters["allocs"] = static_cast<double>(allocs);
        state.counters["images"] = static_cast<double>(images);
        state.counters["seq_us_per_image"] = 1e6 * cpu / static_cast<double>(images);
        state.counters["new_files"] = static_cast<double>(newFiles);
        state.counters["writer_allocs"] = static_cast<double>(writerAllocs);
        state.counters["not_written"] = static_cast<double>(notWritten);
        state.counters["queue_jobs_made"] = static_cast<double>(jobs);
        state.counters["lat_median_ms"] = Quantile(lat, 0.5);
        state.counters["lat_p99_ms"] = Quantile(lat, 0.99);
        state.counters["lat_max_ms"] = Quantile(lat, 1.0);
        state.counters["file_MB"] = static_cast<double>(fileBytes) / 1e6;
    }
}
BENCHMARK(BM_LivePath)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

// ---- The steps of one ping alone, to tell where the time of the live path goes ----

using Packets = std::vector<std::pair<int, std::vector<char>>>;
Packets g_captured;

void Capture(int type, int length, char* data) {
    if (type != 3) {
        g_captured.emplace_back(type, std::vector<char>(data, data + length));
    }
}

// One replayed ping as the head sends it (head, 1500 lines, both tails).
Packets CapturePing() {
    Sim().Reset();
    Sim().SetReplayMode(kSonar, true);
    g_captured.clear();
    KAV_SetHandlerFunction(&Capture);
    KAV_StartKavrelNetworkWithResult(0);
    KAVX_SetPingToDefaults(kSonar);
    KAVX_AutoPingConfig(kSonar, static_cast<float>(kRange), 60, 1500.0f);
    KAVX_SendKavrelPingConfig(kSonar);
    Sim().WaitHeadPingsSent(kSonar, 1, 10000);
    KAV_SetHandlerFunction(nullptr);
    KAV_StopKavrelNetwork();
    Packets out;
    out.swap(g_captured);
    return out;
}

// Reassembly on another thread (as the delivery thread does it), then the image build alone,
// timed, on this one.
void BM_BuildImage(benchmark::State& state) {
    const Packets ping = CapturePing();
    Queue<console::PingBuffer*> queue;
    console::KavrelStatus status;
    auto rx = std::make_unique<console::KavRxBuffer>(queue, status);
    console::TargetImage builder;
    CTgtImg image;
    for (auto _ : state) {
        std::thread fill([&] {
            rx->getData(false);
            for (const auto& [type, bytes] : ping) {
                rx->OnPacket(static_cast<unsigned>(type), static_cast<unsigned>(bytes.size()),
                             bytes.data());
            }
        });
        fill.join();
        console::PingBuffer* buffer = nullptr;
        if (!queue.TryPop(buffer)) {
            state.SkipWithError("ping not completed");
            break;
        }
        const auto t0 = Clock::now();
        buffer->ResetPacketCounters();
        builder.ProcessPingBuffer(image, buffer);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kImageBytes));
    Sim().Reset();
}
BENCHMARK(BM_BuildImage)->UseManualTime()->Apply(benchreport::Repeated)->Repetitions(5);

// The recorder's write of one live image (compression and the file write into the page cache).
void BM_WriteImage(benchmark::State& state) {
    const Packets ping = CapturePing();
    Queue<console::PingBuffer*> queue;
    console::KavrelStatus status;
    auto rx = std::make_unique<console::KavRxBuffer>(queue, status);
    rx->getData(false);
    for (const auto& [type, bytes] : ping) {
        rx->OnPacket(static_cast<unsigned>(type), static_cast<unsigned>(bytes.size()),
                     bytes.data());
    }
    console::PingBuffer* buffer = nullptr;
    CTgtImg image;
    console::TargetImage builder;
    if (!queue.TryPop(buffer) || !builder.ProcessPingBuffer(image, buffer)) {
        state.SkipWithError("ping not completed");
        return;
    }
    const boost::filesystem::path dir = boost::filesystem::temp_directory_path() /
                                        boost::filesystem::unique_path("ovx4-write-%%%%-%%%%");
    boost::filesystem::create_directories(dir);
    {
        CECD_OutputFile out((dir / "x.duz").string().c_str(), nullptr, true, 2000);
        for (auto _ : state) {
            if (!out.WriteTargetImage(image)) {
                state.SkipWithError("write failed");
                break;
            }
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kImageBytes));
    boost::system::error_code ignored;
    boost::filesystem::remove_all(dir, ignored);
    Sim().Reset();
}
BENCHMARK(BM_WriteImage)->Apply(benchreport::Repeated)->Repetitions(5)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchfiles::FileFlags flags = benchfiles::ParseFileFlags(argc, argv);
    g_recordBase = flags.directory;
    int argCount = static_cast<int>(flags.rest.size());
    benchmark::Initialize(&argCount, flags.rest.data());
    benchreport::MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    const benchreport::Medians& off = reporter.Of("BM_LivePath/0");
    const benchreport::Medians& on = reporter.Of("BM_LivePath/1");
    const bool offRun = off.Counter("images_per_s") > 0;
    const bool onRun = on.Counter("images_per_s") > 0;
    char text[96];
    auto ms = [&](double v) {
        std::snprintf(text, sizeof text, "%.3f ms", v);
        return std::string(text);
    };
    auto count = [&](double v) {
        std::snprintf(text, sizeof text, "%.3f", v);
        return std::string(text);
    };
    benchreport::Bound("L1a", "Live: tail handed over to message 1 in the host callback, median",
                       ms(off.Counter("lat_median_ms")), off.Counter("lat_median_ms"), "0.3 ms",
                       0.3, offRun);
    benchreport::Bound("L1b", "Live: tail handed over to message 1 in the host callback, p99",
                       ms(off.Counter("lat_p99_ms")), off.Counter("lat_p99_ms"), "3 ms", 3.0,
                       offRun);
    const double rate = on.Counter("MB_per_s") * 1e6;
    benchreport::Target("L2", "Live image data through the library, recording on",
                        benchreport::Rate(rate), rate, "goal 2000 MB/s", 2000e6, 1.0);
    benchreport::Bound("L2d", "Pool drops in that run", count(on.Counter("pool_drops")),
                       on.Counter("pool_drops"), "0", 0.0, onRun);
    benchreport::Bound("L3a", "Heap allocations per ping, recording off",
                       count(off.Counter("allocs_per_ping")), off.Counter("allocs_per_ping"), "0",
                       0.0, offRun);
    const double seqOn = on.Counter("seq_us_per_image");
    const double seqOff = off.Counter("seq_us_per_image");
    char seqText[64];
    std::snprintf(seqText, sizeof seqText, "%.0f us", seqOn);
    char seqPeer[64];
    std::snprintf(seqPeer, sizeof seqPeer, "recording off %.0f us", seqOff);
    benchreport::Target("L2s", "Sequencer thread CPU time per image, recording on, vs off", seqText,
                        seqOn, seqPeer, seqOff, 1.2, false);
    // A few allocations in a window of thousands of images round to 0.000: the figure shows
    // the counts, so that a row marked NOT met never reads as zero.
    char allocText[96];
    std::snprintf(allocText, sizeof allocText, "%.5f (%.0f in %.0f images)",
                  on.Counter("allocs_per_ping"), on.Counter("allocs"), on.Counter("images"));
    benchreport::Bound("L3b", "Heap allocations per ping, recording on, new files included",
                       allocText, on.Counter("allocs_per_ping"), "0",
                       0.0, onRun);
    std::printf(
        "INFO | live path: recording off %.0f images/s (%.0f MB/s), p99 %.3f ms, max %.3f ms; "
        "recording on %.0f images/s, latency median %.3f ms, p99 %.3f ms; %.0f images not "
        "written (recording behind), %.0f image copies made by the queue; %.0f new files in the "
        "window, %.0f heap allocations on the writer thread |\n",
        off.Counter("images_per_s"), off.Counter("MB_per_s"), off.Counter("lat_p99_ms"),
        off.Counter("lat_max_ms"), on.Counter("images_per_s"), on.Counter("lat_median_ms"),
        on.Counter("lat_p99_ms"), on.Counter("not_written"), on.Counter("queue_jobs_made"),
        on.Counter("new_files"), on.Counter("writer_allocs"));
    benchmark::Shutdown();
    return 0;
}
