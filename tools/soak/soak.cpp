// ovx4_soak: runs the library as a host would, with several simulated heads pinging as fast as
// they can and recording on, for a given time; then checks that every image delivered while
// recording is in the recorded files and reads back, and that resident memory stayed flat after
// the first minute. Prints images per head, images in the files, pings the heads sent that never
// became images (pool drops and pings in flight at the stop), resident memory and CPU time per
// image. Exit code 0 when nothing was lost and memory stayed flat, 1 otherwise, 2 on bad usage.
//
// Usage: ovx4_soak [--seconds N] [--heads N] [--range M] [--dir DIR] [--keep]
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/filesystem.hpp>

#include "DUZLogData/ecdlogdatafilehandlers.h"
#include "DUZLogDataTypes/ecdlogtargetimage.h"
#include "Ovx4Sequencer/Ovx4SequencerApi.h"
#include "ovx4/sim_control.h"

namespace fs = boost::filesystem;

namespace {

constexpr int kMaxHeads = 16;

// Counts what the library delivers. Images and the recording report arrive on the sequencer
// thread, status on the delivery thread: the counters are atomic.
struct Counters {
    std::atomic<std::uint64_t> images[kMaxHeads + 1] = {};
    std::atomic<std::uint64_t> recorded[kMaxHeads + 1] = {};  // while a recording file is open
    std::atomic<std::uint64_t> status{0};
    std::atomic<bool> recording{false};
    std::atomic<bool> failed{false};
    std::mutex textLock;
    std::vector<std::string> texts;  // guarded by textLock
    std::vector<std::string> files;  // guarded by textLock

    void OnMessage(unsigned int type, unsigned long, const char* data) {
        switch (type) {
            case SequencerApi::eMsgSonarStatus:
                status.fetch_add(1, std::memory_order_relaxed);
                break;
            case SequencerApi::eMsgLiveImage: {
                const auto* image = reinterpret_cast<const CTgtImg*>(data);
                const unsigned int id = image->sonarId <= kMaxHeads ? image->sonarId : 0;
                images[id].fetch_add(1, std::memory_order_relaxed);
                if (recording.load() && !failed.load()) {
                    recorded[id].fetch_add(1, std::memory_order_relaxed);
                }
                break;
            }
            case SequencerApi::eMsgRecordInfo: {
                const auto* info = reinterpret_cast<const console::SOutputFileInfo*>(data);
                std::lock_guard<std::mutex> guard(textLock);
                if (files.empty() || files.back() != info->fileName) {
                    files.push_back(info->fileName);
                }
                recording.store(true);
                break;
            }
            case SequencerApi::eMsgStatusText: {
                std::lock_guard<std::mutex> guard(textLock);
                texts.push_back(*reinterpret_cast<const std::string*>(data));
                failed.store(true);
                break;
            }
            default:
                break;
        }
    }
};

double ResidentMiB() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1048576.0;
}

double ThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Reads recorded files back as they are closed, so that a long run needs room for about two
// files only. Counts the images of each file by sonar; deletes each file once read unless kept.
class FileChecker {
  public:
    explicit FileChecker(bool keep) : keep_(keep) {}

    void Check(const std::string& path) {
        ++files_;
        boost::system::error_code ec;
        const std::uint64_t size = fs::file_size(path, ec);
        bytes_ += ec ? 0 : size;
        if (!ec && size > 28) {
            try {
                CECD_InputFile reader(path.c_str());
                reader.WaitForFileInfo();
                whole_ = whole_ && reader.GetInputFileInfo().percentIndexed == 100;
                CTgtImg image;
                for (unsigned int i = 0; i < reader.GetNumImages(); ++i) {
                    unsigned int interval = 0;
                    if (reader.GetTargetImage(i, image, interval)) {
                        ++bySonar_[image.sonarId];
                    } else {
                        ++unreadable_;
                    }
                }
            } catch (const std::exception& e) {
                std::fprintf(stderr, "ovx4_soak: %s: %s\n", path.c_str(), e.what());
                whole_ = false;
            }
        } else if (ec) {
            whole_ = false;
        }
        if (!keep_) {
            fs::remove(path, ec);
        }
    }

    std::map<unsigned int, std::uint64_t> bySonar_;
    std::uint64_t unreadable_ = 0;
    std::uint64_t bytes_ = 0;
    std::size_t files_ = 0;
    bool whole_ = true;

  private:
    bool keep_;
};

void Usage() {
    std::fprintf(stderr,
                 "usage: ovx4_soak [--seconds N] [--heads N] [--range M] [--dir DIR] [--keep]\n");
}

struct SoakOptions {
    long seconds = 600;
    int heads = 8;
    double range = 20.0;
    std::string dir;
    bool keep = false;
    bool ownDir = false;  // dir is a temporary folder of this run
};

// False on a bad command line.
bool ParseSoakOptions(int argc, char** argv, SoakOptions& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--seconds" && hasValue) {
            o.seconds = std::atol(argv[++i]);
        } else if (a == "--heads" && hasValue) {
            o.heads = std::atoi(argv[++i]);
        } else if (a == "--range" && hasValue) {
            o.range = std::atof(argv[++i]);
        } else if (a == "--dir" && hasValue) {
            o.dir = argv[++i];
        } else if (a == "--keep") {
            o.keep = true;
        } else {
            return false;
        }
    }
    return o.seconds >= 1 && o.heads >= 1 && o.heads <= kMaxHeads;
}

void SetUpFloodingHeads(const ovx4tool::SimControl& sim, int heads) {
    sim.Reset();
    for (int id = 1; id <= heads; ++id) {
        sim.AddHead(static_cast<unsigned short>(id), eKavHeadTorvik,
                    0x7F000000u + static_cast<unsigned>(id));
        sim.SetFloodMode(static_cast<unsigned short>(id), true);
    }
}

void ConfigureRecording(const SoakOptions& o) {
    const std::string folder = o.dir + "/";
    SequencerApi::Ovx4ConfigSequencer(SequencerApi::eConfigRange, sizeof(o.range), &o.range);
    SequencerApi::Ovx4ConfigSequencer(SequencerApi::eConfigRecordFolder, sizeof(folder), &folder);
    const unsigned char on = 1;
    SequencerApi::Ovx4ConfigSequencer(SequencerApi::eConfigRecord, 1, &on);
}

// Every file but the newest is closed: reads those back on a thread of its own while the run
// goes on, and the rest once the run is over.
class BackgroundChecker {
  public:
    BackgroundChecker(Counters& counters, bool keep)
        : counters_(counters), checker_(keep), thread_([this] { Run(); }) {}

    // Ends the thread.
    void Stop() {
        checking_.store(false);
        thread_.join();
    }

    // After Stop: checks the files not read back yet.
    FileChecker& CheckRest() {
        std::vector<std::string> rest;
        {
            std::lock_guard<std::mutex> guard(counters_.textLock);
            rest.assign(counters_.files.begin() + static_cast<std::ptrdiff_t>(checker_.files_),
                        counters_.files.end());
        }
        for (const std::string& path : rest) {
            checker_.Check(path);
        }
        return checker_;
    }

    // The read-back thread's own CPU time, not the library's; after Stop.
    double CpuSeconds() const { return cpu_.load(); }

  private:
    void Run() {
        while (checking_.load()) {
            std::string next;
            {
                std::lock_guard<std::mutex> guard(counters_.textLock);
                if (counters_.files.size() > checker_.files_ + 1) {
                    next = counters_.files[checker_.files_];
                }
            }
            if (next.empty()) {
                std::this_thread::sleep_for(
                    std::chrono::milliseconds(200));  // poll for closed files
            } else {
                checker_.Check(next);
            }
        }
        cpu_.store(ThreadCpuSeconds());
    }

    Counters& counters_;
    FileChecker checker_;  // the thread's until Stop has joined it
    std::atomic<bool> checking_{true};
    std::atomic<double> cpu_{0.0};
    std::thread thread_;  // last: started when everything above exists
};

using RssSamples = std::vector<std::pair<long, double>>;

// Resident memory once a minute (or at the end of a shorter run); the first sample after a
// minute is the baseline against which growth is judged.
RssSamples RunAndSample(const SoakOptions& o, const Counters& counters,
                        std::chrono::steady_clock::time_point t0) {
    RssSamples samples;
    const long sampleEvery = std::min<long>(60, o.seconds);
    for (long s = 1; s <= o.seconds; ++s) {
        std::this_thread::sleep_until(t0 + std::chrono::seconds(s));  // the run's own clock
        if (s % sampleEvery == 0 || s == o.seconds) {
            samples.emplace_back(s, ResidentMiB());
            std::uint64_t n = 0;
            for (int id = 1; id <= o.heads; ++id) {
                n += counters.images[id].load();
            }
            std::printf("  %4ld s: %8.1f MiB resident, %llu images\n", s, samples.back().second,
                        static_cast<unsigned long long>(n));
            std::fflush(stdout);
        }
    }
    return samples;
}

// The table of images per head; true when every image delivered while recording is in the
// files. *delivered gets the images delivered in all.
bool PrintImageTable(const ovx4tool::SimControl& sim, int heads, const Counters& counters,
                     const FileChecker& checker, std::uint64_t* delivered) {
    std::uint64_t recorded = 0;
    std::uint64_t stored = 0;
    std::uint64_t notDelivered = 0;
    *delivered = 0;
    bool match = true;
    std::printf("\n%-6s %12s %12s %12s %12s\n", "head", "delivered", "recorded", "in files",
                "not images");
    for (int id = 1; id <= heads; ++id) {
        const std::uint64_t d = counters.images[id].load();
        const std::uint64_t r = counters.recorded[id].load();
        const auto found = checker.bySonar_.find(static_cast<unsigned int>(id));
        const std::uint64_t f = found == checker.bySonar_.end() ? 0 : found->second;
        const std::uint64_t sent = sim.HeadPingsSent(static_cast<unsigned short>(id));
        const std::uint64_t lost = sent > d ? sent - d : 0;
        std::printf("%-6d %12llu %12llu %12llu %12llu\n", id, static_cast<unsigned long long>(d),
                    static_cast<unsigned long long>(r), static_cast<unsigned long long>(f),
                    static_cast<unsigned long long>(lost));
        *delivered += d;
        recorded += r;
        stored += f;
        notDelivered += lost;
        match = match && r == f;
    }
    std::printf("%-6s %12llu %12llu %12llu %12llu\n", "all",
                static_cast<unsigned long long>(*delivered),
                static_cast<unsigned long long>(recorded), static_cast<unsigned long long>(stored),
                static_cast<unsigned long long>(notDelivered));
    return match;
}

// The memory line; true when resident memory stayed flat. The first sample (one minute in, or
// the end of a shorter run) is the baseline; flat means no later sample more than 2 % (or
// 8 MiB, whichever is more) above it.
bool PrintMemory(const RssSamples& samples, double rssStart, double rssEnd, double rssStopped) {
    const double rssBaseline = samples.front().second;
    double rssPeakAfter = rssBaseline;
    for (const auto& sample : samples) {
        rssPeakAfter = std::max(rssPeakAfter, sample.second);
    }
    const bool flat = rssPeakAfter <= rssBaseline + std::max(8.0, rssBaseline * 0.02);
    std::printf(
        "resident memory: %.1f MiB before start, %.1f MiB at %ld s, %.1f MiB at most "
        "later, %.1f MiB at the end, %.1f MiB after the stop (%s)\n",
        rssStart, rssBaseline, samples.front().first, rssPeakAfter, rssEnd, rssStopped,
        flat ? "flat" : "GROWING");
    return flat;
}

// Everything after the run: the tables and the verdict; true when nothing was lost.
bool Report(const ovx4tool::SimControl& sim, const SoakOptions& o, Counters& counters,
            FileChecker& checker, const RssSamples& samples, double rssStart, double rssEnd,
            double rssStopped, double libraryCpu, double readBackCpu) {
    std::uint64_t delivered = 0;
    const bool match = PrintImageTable(sim, o.heads, counters, checker, &delivered);
    std::printf("\nrecording: %zu file(s), %.1f MiB, %s%s\n", checker.files_,
                static_cast<double>(checker.bytes_) / 1048576.0,
                checker.whole_ ? "every file whole" : "NOT WHOLE",
                checker.unreadable_ != 0 ? ", SOME IMAGES UNREADABLE" : "");
    bool noTexts;
    {
        std::lock_guard<std::mutex> guard(counters.textLock);
        for (const std::string& t : counters.texts) {
            std::printf("status text: %s\n", t.c_str());
        }
        noTexts = counters.texts.empty();
    }
    const bool flat = PrintMemory(samples, rssStart, rssEnd, rssStopped);
    // The read-back of closed files runs while the library does: its CPU time is left out.
    std::printf(
        "cpu: %.1f s for %llu images, %.1f us per image (%.1f s spent reading the files "
        "back left out)\n",
        libraryCpu, static_cast<unsigned long long>(delivered),
        delivered != 0 ? libraryCpu * 1e6 / static_cast<double>(delivered) : 0.0, readBackCpu);
    const bool ok =
        match && checker.whole_ && checker.unreadable_ == 0 && noTexts && flat && delivered != 0;
    std::printf("%s\n",
                ok ? "PASS: every image delivered while recording is in the files" : "FAIL");
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    SoakOptions o;
    if (!ParseSoakOptions(argc, argv, o)) {
        Usage();
        return 2;
    }
    const ovx4tool::SimControl& sim = ovx4tool::RequireSimulator("ovx4_soak");
    o.ownDir = o.dir.empty();
    if (o.ownDir) {
        o.dir = (fs::temp_directory_path() / fs::unique_path("ovx4-soak-%%%%%%%%")).string();
    }
    fs::create_directories(o.dir);
    SetUpFloodingHeads(sim, o.heads);

    Counters counters;
    const double rssStart = ResidentMiB();
    const double cpuStart = CpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    if (SequencerApi::StartOvx4([&](unsigned int t, unsigned long l, const char* d) {
            counters.OnMessage(t, l, d);
        }) != 0) {
        std::fprintf(stderr, "ovx4_soak: the library did not start\n");
        return 1;
    }
    ConfigureRecording(o);
    BackgroundChecker background(counters, o.keep || !o.ownDir);
    const RssSamples samples = RunAndSample(o, counters, t0);
    // Stopping ends the sequencer thread before the recording is closed: every image delivered
    // while recording has been written by then.
    const double rssEnd = ResidentMiB();
    SequencerApi::StopOvx4();
    background.Stop();
    const double cpu = CpuSeconds() - cpuStart;
    const double rssStopped = ResidentMiB();
    FileChecker& checker = background.CheckRest();

    const bool ok = Report(sim, o, counters, checker, samples, rssStart, rssEnd, rssStopped,
                           cpu - background.CpuSeconds(), background.CpuSeconds());
    if (o.ownDir && !o.keep) {
        boost::system::error_code ignored;
        fs::remove_all(o.dir, ignored);
    }
    return ok ? 0 : 1;
}
