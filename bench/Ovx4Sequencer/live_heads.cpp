// The live path with 1, 2, 4 and 8 simulated heads, each running free (it pings again by itself,
// without waiting for the host, so a host that falls behind must drop and the drops are
// counted), at the head's real ping rate and in flood mode, recording off and on. Each head
// replays one 512 x 1500 ping with its ping number in the first two samples, so that the host
// finds the time its tail was handed over.
//
// Measured in a window after a warm-up, for each case: latency from the extended tail being
// handed to the packet handler to message 1 entering the host callback (median, p99), image data
// per second, pool drops, heap allocations per image (every thread but the recording's writer,
// whose new files are counted apart), process CPU time per image.
//
// What the machine itself adds to the tail is measured beside it: in each window the time the
// process's threads spent waiting for a core (the kernel's run-queue wait), and, right after the
// case of 8 heads at their ping rate with recording on, a bare hand-over at the same image rate
// on the same cores (one thread signals a condition variable, another wakes and copies an
// image's samples), which has none of the library in it.
//
// The flood rates of 8 heads and of 1 head are compared in pairs of shorter windows taken one
// right after the other (the order alternating from pair to pair), so that each pair's ratio
// compares two windows of the same minute; the row gives the median ratio and its range.
//
// Flags: --window=S (default 10), --warmup=S (default 2), --pairs=N (default 8), --pairs-only
// (the flood pairs alone, for work on the flood rate), --quick or OVX4_BENCH_QUICK=1 (3 s
// windows, 1 s warm-up, 3 pairs), --duz_dir=PATH (recordings; default the system's temporary
// directory). Google Benchmark flags are accepted and ignored. The default run takes about
// 16 x 13 s + 10 s + 32 x 5 s.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <dirent.h>
#include <dlfcn.h>
#include <pthread.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <boost/filesystem.hpp>

#include "DUZLogData/DuzLogger.h"
#include "DUZLogData/DuzRecordWriter.h"
#include "DUZLogDataTypes/ecdlogtargetimage.h"
#include "Ovx4Sequencer/OVX4Sequencer.h"
#include "bench_report.h"
#include "simulator.h"

namespace {
std::atomic<unsigned long long> g_allocations{0};
std::atomic<unsigned long long> g_writerAllocations{0};
// 1 on the recording's writer thread, 0 elsewhere, -1 until the thread's first allocation.
thread_local int t_writer = -1;

void CountAllocation() {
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

// 31.25 m at 1500 m/s and 36 kHz: 1500 range lines, no range compression; 512 beams.
constexpr double kRange = 31.25;
constexpr std::size_t kMaxLatencies = 1 << 22;
constexpr unsigned char kTypeCode = 30;  // the simulator's default kind of head

struct Settings {
    double window = 10.0;
    double warmUp = 2.0;
    int pairs = 8;           // flood pairs of 1 head and 8 heads, for each recording setting
    bool pairsOnly = false;  // the flood pairs alone, for work on the flood rate
    std::string recordBase;
};

// A flood pair's windows: long enough for thousands of images, short enough for several pairs.
constexpr double kPairWindowMax = 3.0;
constexpr double kPairWarmUpMax = 1.0;

Settings g;

long long NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

double ProcessCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           1e-6 * static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

// Nanoseconds that the threads of this process have waited, runnable, for a core: the second
// figure of each thread's schedstat. Threads that ended are not counted, so take it while the
// threads to watch run. 0 where the kernel keeps no such figures.
long long RunQueueWaitNs() {
    long long total = 0;
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) {
        return 0;
    }
    while (const dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        char path[300];
        std::snprintf(path, sizeof path, "/proc/self/task/%s/schedstat", entry->d_name);
        if (FILE* f = std::fopen(path, "r")) {
            long long running = 0, waiting = 0;
            if (std::fscanf(f, "%lld %lld", &running, &waiting) == 2) {
                total += waiting;
            }
            std::fclose(f);
        }
    }
    closedir(tasks);
    return total;
}

// The host: matches each live image to its ping's tail time by sonar id and the ping number in
// the first two samples. Called on the sequencer thread only; allocates nothing.
class Host {
  public:
    Host() : latencies_(kMaxLatencies) {}

    void OnMessage(unsigned int type, unsigned int, const char* data) {
        if (type != 1) {
            return;
        }
        const long long now = NowNs();
        const CTgtImg& image = *reinterpret_cast<const CTgtImg*>(data);
        images_.fetch_add(1, std::memory_order_relaxed);
        if (!collecting_.load(std::memory_order_acquire)) {
            return;
        }
        windowImages_.fetch_add(1, std::memory_order_relaxed);
        bytes_.fetch_add(std::uint64_t{image.numRangeLines} * image.lineWidth,
                         std::memory_order_relaxed);
        if (image.data == nullptr || image.numRangeLines == 0 || image.lineWidth < 2) {
            return;
        }
        const auto ping = static_cast<unsigned short>(image.data[0] | (image.data[1] << 8));
        long long tail = 0;
        const std::size_t n = count_.load(std::memory_order_relaxed);
        if (Sim().ReplayTailTime(image.sonarId, ping, &tail) == 1 && n < latencies_.size()) {
            latencies_[n] = static_cast<double>(now - tail) * 1e-6;  // ms
            count_.store(n + 1, std::memory_order_release);
        }
    }

    COvx4Seq::MessageCallback Callback() {
        return [this](unsigned int t, unsigned int l, const char* d) { OnMessage(t, l, d); };
    }

    std::atomic<bool> collecting_{false};
    std::atomic<unsigned long long> images_{0};
    std::atomic<unsigned long long> windowImages_{0};
    std::atomic<unsigned long long> bytes_{0};
    std::vector<double> latencies_;  // written by the sequencer thread up to count_
    std::atomic<std::size_t> count_{0};
};

double Quantile(std::vector<double> v, double q) {
    if (v.empty()) {
        return 0.0;
    }
    const std::size_t k = std::min(v.size() - 1, static_cast<std::size_t>(q * (v.size() - 1)));
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
    return v[k];
}

// The free-running control, looked up at run time like the simulator's other controls.
int SetFreeRunning(unsigned short id, bool on) {
    using Fn = int (*)(unsigned short, bool);
    static const Fn fn = reinterpret_cast<Fn>(dlsym(RTLD_DEFAULT, "KAVSIM_SetFreeRunning"));
    if (fn == nullptr) {
        std::fprintf(stderr, "the comms library has no KAVSIM_SetFreeRunning\n");
        std::exit(1);
    }
    return fn(id, on);
}

struct Case {
    unsigned short heads;
    bool flood;
    bool record;
};

struct Result {
    double medianMs = 0, p99Ms = 0, maxMs = 0;
    double imagesPerSecond = 0, mbPerSecond = 0, pingsPerSecond = 0;
    unsigned drops = 0;
    double allocsPerImage = 0, writerAllocs = 0, cpuMsPerImage = 0;
    double runQueueWaitMs = 0;  // every thread of the process, in the window
    bool ok = false;
};

void SetUpHeads(const Case& c) {
    Sim().Reset();
    Sim().SetStatusPeriodMs(100);
    for (unsigned short id = 1; id <= c.heads; ++id) {
        Sim().AddHead(id, kTypeCode, 0xC0A80100u + id);  // the first replaces the default head
        Sim().SetReplayMode(id, true);
        // One scene for every head: they replay the same ping, of which the simulator then keeps
        // one copy for all, so that the packets' source does not grow with the heads (a network's
        // receive buffers do not) and the case measures the library's work on eight heads.
        Sim().SetSceneSeed(id, 1);
        Sim().SetFloodMode(id, c.flood);
        SetFreeRunning(id, true);
    }
}

boost::filesystem::path StartRecording(COvx4Seq& seq) {
    const boost::filesystem::path dir =
        (g.recordBase.empty() ? boost::filesystem::temp_directory_path()
                              : boost::filesystem::path(g.recordBase)) /
        boost::filesystem::unique_path("ovx4-heads-%%%%-%%%%");
    boost::filesystem::create_directories(dir);
    const std::string prefix = dir.string() + "/";
    seq.setProperty(3, sizeof(prefix), &prefix);
    const unsigned char on = 1;
    seq.setProperty(4, 1, &on);
    return dir;
}

unsigned Drops(COvx4Seq& seq, unsigned short heads) {
    unsigned drops = 0;
    for (unsigned short id = 1; id <= heads; ++id) {
        if (KavrelDevice* device = seq.FindDevice(id)) {
            drops += device->DroppedPings();
        }
    }
    return drops;
}

unsigned PingsSent(unsigned short heads) {
    unsigned sent = 0;
    for (unsigned short id = 1; id <= heads; ++id) {
        sent += Sim().HeadPingsSent(id);
    }
    return sent;
}

Result Run(const Case& c, double window, double warmUp) {
    SetUpHeads(c);
    Host host;
    auto* seq = new COvx4Seq(host.Callback());
    seq->setProperty(0, sizeof(kRange), &kRange);
    boost::filesystem::path dir;
    if (c.record) {
        dir = StartRecording(*seq);
    }
    seq->Start();
    Result r;
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (host.images_.load() < 20u * c.heads && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    r.ok = host.images_.load() >= 20u * c.heads;
    std::this_thread::sleep_for(std::chrono::duration<double>(warmUp));
    const unsigned drops0 = Drops(*seq, c.heads);
    const unsigned sent0 = PingsSent(c.heads);
    const unsigned long long allocs0 = g_allocations.load();
    const unsigned long long writer0 = g_writerAllocations.load();
    const double cpu0 = ProcessCpuSeconds();
    const long long wait0 = RunQueueWaitNs();
    const auto t0 = Clock::now();
    host.collecting_.store(true, std::memory_order_release);
    std::this_thread::sleep_for(std::chrono::duration<double>(window));
    host.collecting_.store(false, std::memory_order_release);
    const double seconds = benchreport::SecondsSince(t0);
    const double cpu = ProcessCpuSeconds() - cpu0;
    r.runQueueWaitMs = static_cast<double>(RunQueueWaitNs() - wait0) * 1e-6;
    const unsigned long long allocs = g_allocations.load() - allocs0;
    r.writerAllocs = static_cast<double>(g_writerAllocations.load() - writer0);
    r.drops = Drops(*seq, c.heads) - drops0;
    r.pingsPerSecond = (PingsSent(c.heads) - sent0) / seconds;
    delete seq;
    Sim().Reset();
    if (c.record) {
        boost::system::error_code ignored;
        boost::filesystem::remove_all(dir, ignored);
    }
    const double images = static_cast<double>(host.windowImages_.load());
    r.ok = r.ok && images > 0;
    if (!r.ok) {
        return r;
    }
    const std::vector<double> lat(
        host.latencies_.begin(),
        host.latencies_.begin() + static_cast<std::ptrdiff_t>(host.count_.load()));
    r.medianMs = Quantile(lat, 0.5);
    r.p99Ms = Quantile(lat, 0.99);
    r.maxMs = Quantile(lat, 1.0);
    r.imagesPerSecond = images / seconds;
    r.mbPerSecond = static_cast<double>(host.bytes_.load()) / seconds / 1e6;
    r.allocsPerImage = static_cast<double>(allocs) / images;
    r.cpuMsPerImage = 1e3 * cpu / images;
    return r;
}

// The bare hand-over: `rate` times a second for `seconds`, one thread writes an image's worth
// of samples (as the delivery thread writes a ping's lines) and signals; the other, asleep on
// the condition variable, wakes and copies them (as a build does). The latency is from the
// signal to the end of the copy. Nothing of the library runs; the machine's wake-ups and its
// other programs do.
struct HandOver {
    double medianMs = 0, p99Ms = 0, maxMs = 0;
};

HandOver BareHandOver(double rate, double seconds) {
    constexpr std::size_t kImageBytes = 512 * 1500;
    std::vector<unsigned char> source(kImageBytes), copy(kImageBytes);
    std::vector<double> latencies;
    latencies.reserve(static_cast<std::size_t>(rate * seconds) + 16);
    std::mutex lock;
    std::condition_variable woken;
    long long signalled = 0;  // guarded by lock
    unsigned long given = 0;  // guarded by lock
    bool done = false;        // guarded by lock
    std::thread receiver([&] {
        unsigned long taken = 0;
        std::unique_lock<std::mutex> guard(lock);
        for (;;) {
            woken.wait(guard, [&] { return done || given != taken; });
            if (given == taken) {
                return;
            }
            taken = given;
            // Under the lock, so that the next image is never written during the copy.
            std::memcpy(copy.data(), source.data(), kImageBytes);
            latencies.push_back(static_cast<double>(NowNs() - signalled) * 1e-6);
        }
    });
    const auto period =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / rate));
    const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                        std::chrono::duration<double>(seconds));
    unsigned char value = 0;
    for (auto next = Clock::now() + period; next < end; next += period) {
        std::this_thread::sleep_until(next);
        {
            std::lock_guard<std::mutex> guard(lock);
            std::memset(source.data(), ++value, kImageBytes);
            signalled = NowNs();
            ++given;
        }
        woken.notify_one();
    }
    {
        std::lock_guard<std::mutex> guard(lock);
        done = true;
    }
    woken.notify_one();
    receiver.join();
    HandOver h;
    h.medianMs = Quantile(latencies, 0.5);
    h.p99Ms = Quantile(latencies, 0.99);
    h.maxMs = Quantile(latencies, 1.0);
    return h;
}

void Parse(int argc, char** argv) {
    if (benchreport::Quick()) {
        g.window = 3.0;
        g.warmUp = 1.0;
        g.pairs = 3;
    }
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind("--window=", 0) == 0) {
            g.window = std::max(0.5, std::atof(a.c_str() + 9));
        } else if (a.rfind("--warmup=", 0) == 0) {
            g.warmUp = std::max(0.0, std::atof(a.c_str() + 9));
        } else if (a.rfind("--pairs=", 0) == 0) {
            g.pairs = std::max(1, std::atoi(a.c_str() + 8));
        } else if (a == "--pairs-only") {
            g.pairsOnly = true;
        } else if (a == "--quick") {
            g.window = 3.0;
            g.warmUp = 1.0;
            g.pairs = 3;
        } else if (a.rfind("--duz_dir=", 0) == 0) {
            g.recordBase = a.substr(10);
        } else if (a.rfind("--benchmark_", 0) != 0) {
            std::fprintf(stderr,
                         "usage: %s [--window=S] [--warmup=S] [--pairs=N] [--pairs-only] "
                         "[--quick] [--duz_dir=PATH]\n",
                         argv[0]);
            std::exit(2);
        }
    }
}

std::string Ms(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f ms", v);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    Parse(argc, argv);
    std::vector<std::pair<Case, Result>> results;
    HandOver bare;
    double bareRate = 0;
    for (unsigned short heads : {1, 2, 4, 8}) {
        if (g.pairsOnly) {
            break;
        }
        for (bool flood : {false, true}) {
            for (bool record : {false, true}) {
                const Case c{heads, flood, record};
                std::fprintf(stderr, "%u heads, %s, recording %s\n", heads,
                             flood ? "flood" : "ping rate", record ? "on" : "off");
                results.emplace_back(c, Run(c, g.window, g.warmUp));
                if (heads == 8 && !flood && record && results.back().second.ok) {
                    std::fprintf(stderr, "bare hand-over\n");
                    bareRate = results.back().second.imagesPerSecond;
                    bare = BareHandOver(bareRate, g.window);
                }
            }
        }
    }
    // Flood pairs: per recording setting, the data rates of 1 head and of 8 heads in windows
    // taken one right after the other, the order alternating so that a drift of the machine
    // over the pairs favours neither.
    const double pairWindow = std::min(g.window, kPairWindowMax);
    const double pairWarmUp = std::min(g.warmUp, kPairWarmUpMax);
    std::vector<double> pairRate[2][2];  // [record][8 heads], bytes per second
    for (bool record : {false, true}) {
        for (int pair = 0; pair < g.pairs; ++pair) {
            for (int k = 0; k < 2; ++k) {
                const bool eightHeads = (k == 0) == (pair % 2 == 1);
                const Case c{static_cast<unsigned short>(eightHeads ? 8 : 1), true, record};
                std::fprintf(stderr, "flood pair %d, %u head%s, recording %s\n", pair + 1, c.heads,
                             eightHeads ? "s" : "", record ? "on" : "off");
                const Result r = Run(c, pairWindow, pairWarmUp);
                pairRate[record][eightHeads].push_back(r.ok ? r.mbPerSecond * 1e6 : 0.0);
            }
        }
    }
    for (const auto& [c, r] : results) {
        std::printf(
            "INFO | live, %u head%s, %s, recording %s: %s; latency median %.3f ms, p99 %.3f ms, "
            "max %.3f ms; %.1f images/s (%.0f MB/s), heads pinged %.1f/s; %u pool drops; %.3f "
            "allocations per image (writer thread %.0f in the window); %.3f ms process CPU per "
            "image; threads waited %.1f ms for a core |\n",
            c.heads, c.heads > 1 ? "s" : "", c.flood ? "flood" : "ping rate",
            c.record ? "on" : "off", r.ok ? "ran" : "FAILED: no live images", r.medianMs, r.p99Ms,
            r.maxMs, r.imagesPerSecond, r.mbPerSecond, r.pingsPerSecond, r.drops, r.allocsPerImage,
            r.writerAllocs, r.cpuMsPerImage, r.runQueueWaitMs);
    }
    auto find = [&](unsigned short heads, bool flood, bool record) -> const Result& {
        for (const auto& [c, r] : results) {
            if (c.heads == heads && c.flood == flood && c.record == record) {
                return r;
            }
        }
        static const Result none{};
        return none;
    };
    const Result& eight = find(8, false, true);
    if (!g.pairsOnly) {
        benchreport::Bound("H1", "Live, 8 heads at their ping rate, recording on: latency p99",
                           Ms(eight.p99Ms), eight.p99Ms, "3 ms", 3.0, eight.ok);
        char text[96];
        std::snprintf(text, sizeof text, "%u", eight.drops);
        benchreport::Bound("H2", "Live, 8 heads at their ping rate, recording on: pool drops", text,
                           eight.drops, "0", 0.0, eight.ok);
        std::snprintf(text, sizeof text, "%.3f", eight.allocsPerImage);
        benchreport::Bound("H3",
                           "Live, 8 heads at their ping rate, recording on: heap allocations per "
                           "image (all threads but the writer's)",
                           text, eight.allocsPerImage, "0", 0.0, eight.ok);
        std::printf(
            "TARGET | H4 | Live, 8 heads at their ping rate, recording on: process CPU per "
            "image (every thread) | %.3f ms | - | - | - | reported |\n",
            eight.cpuMsPerImage);
        std::printf(
            "TARGET | H1m | Live: a bare hand-over on the same cores right after H1, at its image "
            "rate (signal, wake, copy of one image; none of the library), p99 | %.3f ms | - | - | "
            "- | "
            "reported |\n",
            bare.p99Ms);
        std::printf(
            "INFO | bare hand-over at %.1f images/s for %.0f s: median %.3f ms, p99 %.3f ms, max "
            "%.3f ms |\n",
            bareRate, g.window, bare.medianMs, bare.p99Ms, bare.maxMs);
    }
    for (bool record : {false, true}) {
        const std::vector<double>& eights = pairRate[record][true];
        const std::vector<double>& ones = pairRate[record][false];
        benchreport::TargetSpread(record ? "H5r" : "H5",
                                  std::string("Live, flood mode, recording ") +
                                      (record ? "on" : "off") +
                                      ": image data rate, 8 heads vs 1 head in pairs of windows",
                                  benchreport::RateSpread(benchreport::SpreadOf(eights)),
                                  "1 head " + benchreport::RateSpread(benchreport::SpreadOf(ones)),
                                  benchreport::Ratios(eights, ones), 1.0);
    }
    std::printf(
        "INFO | live heads: windows of %.0f s after %.0f s of warm-up, one window per "
        "case; flood pairs of %.0f s windows after %.0f s of warm-up, %d per recording setting; "
        "heads run free (they do not wait for the host) |\n",
        g.window, g.warmUp, pairWindow, pairWarmUp, g.pairs);
    return 0;
}
