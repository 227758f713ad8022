// Faults a vessel's installation meets, injected through the host interface and the simulated
// heads: a disk that fills while recording, heads that lose lines or tails, stop pinging, fall
// silent and come back, a head that appears in the middle of a recording, playback stopped while
// its files are still loading or indexing, and the library started and stopped again and again.
// Throughout, every image the library acknowledges must be in the recording and read back.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/filesystem.hpp>

#include "DUZLogData/DuzFileFaults.h"
#include "DUZLogData/ecdlogdatafilehandlers.h"
#include "DUZLogDataTypes/ecdlogtargetimage.h"
#include "KavrelComms/KavrelSim.h"
#include "Ovx4Sequencer/Ovx4SequencerApi.h"

namespace fs = boost::filesystem;

namespace {

using namespace std::chrono_literals;
using SequencerApi::EOvx4ConfigType;

long Config(int type, unsigned long size, const void* value) {
    return SequencerApi::Ovx4ConfigSequencer(static_cast<EOvx4ConfigType>(type), size, value);
}
long Record(bool on) {
    const unsigned char byte = on ? 1 : 0;
    return Config(SequencerApi::eConfigRecord, 1, &byte);
}
long SetRecordFolder(const std::string& folder) {
    return Config(SequencerApi::eConfigRecordFolder, sizeof(folder), &folder);
}
long Play(const std::vector<std::string>& files) {
    return Config(SequencerApi::eConfigPlayFiles, sizeof(files), &files);
}
long StopPlayback() {
    return Config(SequencerApi::eConfigStopPlayback, 0, nullptr);
}

// What the host has been told, on whichever threads the messages arrive.
class Host {
  public:
    void OnMessage(unsigned int type, unsigned long length, const char* data) {
        std::lock_guard<std::mutex> guard(mutex_);
        switch (type) {
            case SequencerApi::eMsgSonarStatus: {
                std::uint16_t id = 0;
                std::memcpy(&id, data + 2, 2);
                ++status_[id];
                break;
            }
            case SequencerApi::eMsgLiveImage: {
                const auto* image = reinterpret_cast<const CTgtImg*>(data);
                ++images_[image->sonarId];
                if (!files_.empty() && texts_.empty()) {
                    ++recordedImages_[image->sonarId];  // a recording file is open
                }
                lastImageLines_ = image->numRangeLines;
                break;
            }
            case SequencerApi::eMsgRecordInfo: {
                const auto* info = reinterpret_cast<const console::SOutputFileInfo*>(data);
                if (files_.empty() || files_.back() != info->fileName) {
                    files_.push_back(info->fileName);
                }
                break;
            }
            case SequencerApi::eMsgPlayImage:
                ++played_;
                break;
            case SequencerApi::eMsgStatusText:
                texts_.push_back(*reinterpret_cast<const std::string*>(data));
                imagesAtFailure_ = recordedImages_;
                break;
        }
        (void)length;
        changed_.notify_all();
    }

    SequencerApi::Ovx4Callback Callback() {
        return [this](unsigned int t, unsigned long l, const char* d) { OnMessage(t, l, d); };
    }

    // Waits up to `timeout` for `done` (run under the host's lock).
    bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) {
        std::unique_lock<std::mutex> guard(mutex_);
        return changed_.wait_for(guard, timeout, done);
    }
    // The predicates below are for WaitFor (the lock is held) or for use after the stop.
    std::size_t Images(std::uint16_t id) const { return Get(images_, id); }
    std::size_t Status(std::uint16_t id) const { return Get(status_, id); }
    std::size_t Played() const { return played_; }
    const std::vector<std::string>& Files() const { return files_; }
    const std::vector<std::string>& Texts() const { return texts_; }
    // Live images delivered while a recording file was open and before any failure, by sonar.
    std::map<std::uint16_t, std::size_t> RecordedImages() const { return recordedImages_; }
    std::map<std::uint16_t, std::size_t> ImagesAtFailure() const { return imagesAtFailure_; }
    std::uint32_t LastImageLines() const { return lastImageLines_; }

    template <class T>
    T Locked(const std::function<T()>& read) const {
        std::lock_guard<std::mutex> guard(mutex_);
        return read();
    }

  private:
    static std::size_t Get(const std::map<std::uint16_t, std::size_t>& m, std::uint16_t id) {
        auto it = m.find(id);
        return it == m.end() ? 0 : it->second;
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::uint16_t, std::size_t> status_;
    std::map<std::uint16_t, std::size_t> images_;
    std::map<std::uint16_t, std::size_t> recordedImages_;
    std::map<std::uint16_t, std::size_t> imagesAtFailure_;
    std::vector<std::string> files_;
    std::vector<std::string> texts_;
    std::size_t played_ = 0;
    std::uint32_t lastImageLines_ = 0;
};

class ScratchDir {
  public:
    ScratchDir() : path_(fs::temp_directory_path() / fs::unique_path("ovx4-faults-%%%%%%%%")) {
        fs::create_directories(path_);
    }
    ~ScratchDir() {
        boost::system::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    // As a record folder: day directories are made inside it.
    std::string Folder() const { return path_.string() + "/"; }
    std::string File(const std::string& name) const { return (path_ / name).string(); }

    std::vector<std::string> DuzFiles() const {
        std::vector<std::string> found;
        for (fs::recursive_directory_iterator it(path_), end; it != end; ++it) {
            if (it->path().extension() == ".duz") {
                found.push_back(it->path().string());
            }
        }
        std::sort(found.begin(), found.end());
        return found;
    }

  private:
    fs::path path_;
};

// The images of a recording, read back through the library, by sonar.
struct ReadBack {
    std::map<std::uint16_t, std::size_t> bySonar;
    std::size_t total = 0;
    bool whole = true;  // every file indexed to its end
};

ReadBack ReadRecording(const std::vector<std::string>& files) {
    ReadBack r;
    for (const std::string& path : files) {
        if (fs::file_size(path) <= 28) {
            continue;  // a file opened and closed before any image
        }
        CECD_InputFile reader(path.c_str());
        reader.WaitForFileInfo();
        r.whole = r.whole && reader.GetInputFileInfo().percentIndexed == 100;
        CTgtImg image;
        for (unsigned int i = 0; i < reader.GetNumImages(); ++i) {
            unsigned int interval = 0;
            EXPECT_TRUE(reader.GetTargetImage(i, image, interval)) << path << " image " << i;
            EXPECT_GT(image.numRangeLines, 0u);
            ++r.bySonar[image.sonarId];
            ++r.total;
        }
    }
    return r;
}

std::size_t Sum(const std::map<std::uint16_t, std::size_t>& m) {
    std::size_t n = 0;
    for (const auto& e : m) {
        n += e.second;
    }
    return n;
}

std::string ToolPath() {
    return std::string(OVX4_BINARY_DIR) + "/tools/ovx4";
}

class FaultInjectionTest : public testing::Test {
  protected:
    void SetUp() override { KAVSIM_Reset(); }
    void TearDown() override {
        SequencerApi::StopOvx4();
        KAVSIM_Reset();
    }
    void Start() { ASSERT_EQ(SequencerApi::StartOvx4(host_.Callback()), 0); }

    // Waits for `more` further images from `id`.
    bool MoreImages(std::uint16_t id, std::size_t more, std::chrono::milliseconds timeout = 10s) {
        const std::size_t target =
            host_.Locked<std::size_t>([&] { return host_.Images(id); }) + more;
        return host_.WaitFor([&] { return host_.Images(id) >= target; }, timeout);
    }

    Host host_;
    ScratchDir dir_;
};

// ---- Disk full ----

// Runs in a child process whose files may not grow past `limit` bytes (SIGXFSZ ignored, so a
// write past it fails with EFBIG instead of ending the process). Records until the recorder
// reports the failure, checks that live images keep coming, and reports on `out`. Returns the
// child's exit code.
int RecordUntilDiskFull(const std::string& folder, rlim_t limit, FILE* out) {
    alarm(120);  // a hang ends the child, and the parent reports it
    signal(SIGXFSZ, SIG_IGN);
    const rlimit r{limit, limit};
    if (setrlimit(RLIMIT_FSIZE, &r) != 0) {
        return 10;
    }
    Host host;
    KAVSIM_Reset();
    if (SequencerApi::StartOvx4(host.Callback()) != 0 || SetRecordFolder(folder) != 0 ||
        Record(true) != 0) {
        return 11;
    }
    if (!host.WaitFor([&] { return !host.Texts().empty(); }, 60s)) {
        return 12;
    }
    const std::size_t atFailure = host.Locked<std::size_t>([&] { return host.Images(1); });
    const bool liveGoesOn = host.WaitFor([&] { return host.Images(1) >= atFailure + 5; }, 20s);
    SequencerApi::StopOvx4();
    std::fprintf(out, "acknowledged %zu\nlive_after %d\n", Sum(host.ImagesAtFailure()),
                 liveGoesOn ? 1 : 0);
    for (const std::string& f : host.Files()) {
        std::fprintf(out, "file %s\n", f.c_str());
    }
    std::string text = host.Texts().front();
    std::replace(text.begin(), text.end(), '\n', '|');
    std::fprintf(out, "status %s\n", text.c_str());
    std::fflush(out);
    return 0;
}

TEST_F(FaultInjectionTest, DiskFullWhileRecording) {
    constexpr rlim_t kLimit = 3u << 20;  // room for a handful of images
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(fds[0]);
        FILE* out = fdopen(fds[1], "w");
        _exit(out == nullptr ? 9 : RecordUntilDiskFull(dir_.Folder(), kLimit, out));
    }
    close(fds[1]);
    std::string report;
    char buf[512];
    for (ssize_t n; (n = read(fds[0], buf, sizeof(buf))) != 0;) {
        if (n > 0) {
            report.append(buf, static_cast<std::size_t>(n));
        } else if (errno != EINTR) {
            break;
        }
    }
    close(fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "the recording child was killed by signal "
                                   << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    ASSERT_EQ(WEXITSTATUS(status), 0) << report;

    std::istringstream lines(report);
    std::string key;
    std::size_t acknowledged = 0;
    int liveAfter = 0;
    std::vector<std::string> files;
    std::string text;
    while (lines >> key) {
        if (key == "acknowledged") {
            lines >> acknowledged;
        } else if (key == "live_after") {
            lines >> liveAfter;
        } else if (key == "file") {
            std::string f;
            std::getline(lines >> std::ws, f);
            files.push_back(f);
        } else if (key == "status") {
            std::getline(lines >> std::ws, text);
        }
    }
    ASSERT_EQ(files.size(), 1u) << report;
    EXPECT_EQ(text, "Error recording to " + files[0] + "|File too large");
    EXPECT_EQ(liveAfter, 1) << "live images stopped after the disk filled";
    ASSERT_TRUE(fs::exists(files[0]));
    EXPECT_LE(fs::file_size(files[0]), kLimit);

    // The images written before the write that failed are in the file and read back; the
    // image it cut, and those behind it on their way to the disk, are not.
    ASSERT_GE(acknowledged, 2u) << "the limit left room for too few images";
    const ReadBack back = ReadRecording(files);
    EXPECT_GE(back.total, 1u);
    EXPECT_LT(back.total, acknowledged);

    if (!fs::exists(ToolPath())) {
        std::printf("(ovx4 not built: recover of the full recording not checked)\n");
        return;
    }
    const std::string recovered = dir_.File("recovered.duz");
    const std::string command =
        ToolPath() + " recover '" + files[0] + "' -o '" + recovered + "' >/dev/null 2>&1";
    const int rc = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(rc));
    EXPECT_EQ(WEXITSTATUS(rc), 3) << "recover should report the cut-off file";
    const ReadBack closed = ReadRecording({recovered});
    EXPECT_TRUE(closed.whole);
    EXPECT_EQ(closed.total, back.total);
}

// ---- A disk that stalls ----

// Holds every write to a recording file while asked to, as a disk does whose page cache is
// being flushed.
class StallingDisk : public duz_io::IFileFaults {
  public:
    int Before(duz_io::EFileStep step, const char*, std::size_t) noexcept override {
        if (step == duz_io::EFileStep::eWrite) {
            std::unique_lock<std::mutex> guard(mutex_);
            held_ += stall_ ? 1 : 0;
            changed_.notify_all();
            changed_.wait(guard, [&] { return !stall_; });
        }
        return 0;
    }
    void Stall(bool on) {
        std::lock_guard<std::mutex> guard(mutex_);
        stall_ = on;
        changed_.notify_all();
    }
    bool WaitHeld() {
        std::unique_lock<std::mutex> guard(mutex_);
        return changed_.wait_for(guard, 20s, [&] { return held_ > 0; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stall_ = false;
    int held_ = 0;  // writes held up by a stall
};

// The ping times in the images of a recording, by sonar, in file order.
std::map<std::uint16_t, std::vector<double>> PingTimesBySonar(
    const std::vector<std::string>& files) {
    std::map<std::uint16_t, std::vector<double>> out;
    for (const std::string& path : files) {
        CECD_InputFile reader(path.c_str());
        reader.WaitForFileInfo();
        CTgtImg image;
        unsigned int interval = 0;
        for (unsigned int i = 0; reader.GetTargetImage(i, image, interval); ++i) {
            out[image.sonarId].push_back(image.pingTime);
        }
    }
    return out;
}

// While the recording's disk stalls for two seconds, both heads' live images keep arriving as
// before; when the disk comes back, every image delivered while recording is in the recording,
// in delivery order, and nothing was lost or reported.
TEST_F(FaultInjectionTest, StalledDiskHoldsUpNoHead) {
    StallingDisk disk;
    duz_io::SetFileFaults(&disk);
    ASSERT_EQ(KAVSIM_AddHead(1, 30, 0x7F000001), 1);
    ASSERT_EQ(KAVSIM_AddHead(2, 33, 0x7F000002), 1);
    Start();
    ASSERT_EQ(SetRecordFolder(dir_.Folder()), 0);
    ASSERT_EQ(Record(true), 0);
    ASSERT_TRUE(host_.WaitFor(
        [&] { return !host_.Files().empty() && host_.Images(1) >= 3 && host_.Images(2) >= 3; }));
    disk.Stall(true);
    ASSERT_TRUE(disk.WaitHeld());
    const auto stalled = std::chrono::steady_clock::now();
    const std::size_t first = host_.Locked<std::size_t>([&] { return host_.Images(1); });
    const std::size_t second = host_.Locked<std::size_t>([&] { return host_.Images(2); });
    // Two seconds of stall, and images from both heads throughout.
    EXPECT_TRUE(host_.WaitFor(
        [&] {
            return std::chrono::steady_clock::now() - stalled >= 2s &&
                   host_.Images(1) >= first + 10 && host_.Images(2) >= second + 10;
        },
        30s));
    disk.Stall(false);
    ASSERT_EQ(SequencerApi::StopOvx4(), 0);  // the writer writes out what it holds
    duz_io::SetFileFaults(nullptr);
    EXPECT_TRUE(host_.Texts().empty()) << host_.Texts().front();

    const std::map<std::uint16_t, std::size_t> delivered = host_.RecordedImages();
    const std::map<std::uint16_t, std::vector<double>> times = PingTimesBySonar(dir_.DuzFiles());
    for (std::uint16_t id : {1, 2}) {
        SCOPED_TRACE(id);
        ASSERT_EQ(times.count(id), 1u);
        EXPECT_EQ(times.at(id).size(), delivered.at(id));
        EXPECT_TRUE(std::is_sorted(times.at(id).begin(), times.at(id).end()));
        EXPECT_EQ(std::adjacent_find(times.at(id).begin(), times.at(id).end()), times.at(id).end());
    }
}

// ---- Heads misbehaving ----

TEST_F(FaultInjectionTest, LostLinesStillGiveWholeImages) {
    ASSERT_EQ(KAVSIM_SetLineLossPercent(1, 40.0), 1);
    Start();
    ASSERT_TRUE(MoreImages(1, 5));
    EXPECT_GT(host_.Locked<std::uint32_t>([&] { return host_.LastImageLines(); }), 0u);
}

// A ping whose tails never come never completes; once tails come again so do images.
TEST_F(FaultInjectionTest, LostTailsStopImagesUntilTheyReturn) {
    Start();
    ASSERT_TRUE(MoreImages(1, 2));
    ASSERT_EQ(KAVSIM_SetLostTails(1, true), 1);
    // After the head has sent a few pings without tails, at most the ping that was on its way
    // when tails were lost can still have been delivered.
    const std::size_t before = host_.Locked<std::size_t>([&] { return host_.Images(1); });
    ASSERT_EQ(KAVSIM_WaitHeadPingsSent(1, KAVSIM_HeadPingsSent(1) + 3, 20000), 1);
    EXPECT_LE(host_.Locked<std::size_t>([&] { return host_.Images(1); }), before + 1);
    ASSERT_EQ(KAVSIM_SetLostTails(1, false), 1);
    EXPECT_TRUE(MoreImages(1, 3, 20s));
}

TEST_F(FaultInjectionTest, HeadThatStopsPingingKeepsReportingAndResumes) {
    Start();
    ASSERT_TRUE(MoreImages(1, 2));
    ASSERT_EQ(KAVSIM_SetPinging(1, false), 1);
    const std::size_t status = host_.Locked<std::size_t>([&] { return host_.Status(1); });
    ASSERT_TRUE(host_.WaitFor([&] { return host_.Status(1) >= status + 2; }, 20s))
        << "status packets stopped with the pings";
    const std::size_t images = host_.Locked<std::size_t>([&] { return host_.Images(1); });
    ASSERT_EQ(KAVSIM_SetPinging(1, true), 1);
    EXPECT_TRUE(host_.WaitFor([&] { return host_.Images(1) >= images + 3; }, 20s));
}

// A head silent for longer than the library waits for a sign of life is passed over; when it
// speaks again it is served again, without a restart.
TEST_F(FaultInjectionTest, HeadThatFallsSilentAndComesBack) {
    Start();
    ASSERT_TRUE(MoreImages(1, 2));
    ASSERT_EQ(KAVSIM_SetSilent(1, true), 1);
    const std::size_t status = host_.Locked<std::size_t>([&] { return host_.Status(1); });
    // Silent for more than 5 s: no status packet may arrive meanwhile.
    EXPECT_FALSE(host_.WaitFor([&] { return host_.Status(1) > status; }, 6500ms));
    const std::size_t images = host_.Locked<std::size_t>([&] { return host_.Images(1); });
    ASSERT_EQ(KAVSIM_SetSilent(1, false), 1);
    EXPECT_TRUE(host_.WaitFor([&] { return host_.Status(1) > status; }, 10s));
    EXPECT_TRUE(host_.WaitFor([&] { return host_.Images(1) >= images + 3; }, 20s));
}

// A second head that starts talking while a recording runs gets its own device, and its images
// go into the same recording: nothing delivered while recording is missing from the files.
TEST_F(FaultInjectionTest, SecondHeadAppearingWhileRecording) {
    ASSERT_EQ(KAVSIM_AddHead(1, 30, 0x7F000001), 1);
    ASSERT_EQ(KAVSIM_AddHead(2, 30, 0x7F000002), 1);
    ASSERT_EQ(KAVSIM_SetSilent(2, true), 1);
    Start();
    ASSERT_EQ(SetRecordFolder(dir_.Folder()), 0);
    ASSERT_EQ(Record(true), 0);
    ASSERT_TRUE(host_.WaitFor([&] { return !host_.Files().empty() && host_.Images(1) >= 3; }));
    EXPECT_EQ(host_.Locked<std::size_t>([&] { return host_.Images(2); }), 0u);
    ASSERT_EQ(KAVSIM_SetSilent(2, false), 1);
    ASSERT_TRUE(MoreImages(2, 3, 20s));
    ASSERT_TRUE(MoreImages(1, 2));
    // Stopping the library ends the sequencer thread before the recording is closed, so every
    // image delivered while recording has been written by then.
    ASSERT_EQ(SequencerApi::StopOvx4(), 0);
    EXPECT_TRUE(host_.Texts().empty()) << host_.Texts().front();
    const std::map<std::uint16_t, std::size_t> delivered = host_.RecordedImages();
    const ReadBack back = ReadRecording(dir_.DuzFiles());
    EXPECT_TRUE(back.whole);
    EXPECT_EQ(back.bySonar, delivered);
    EXPECT_GE(back.bySonar.count(2) != 0 ? back.bySonar.at(2) : 0, 3u);
}

// ---- Playback stopped early ----

class PlaybackStopTest : public FaultInjectionTest {
  protected:
    // One large recording, made once: long enough that indexing it is still under way when the
    // first images are played.
    static void SetUpTestSuite() {
        bigDir_ = new ScratchDir();
        bigFile_ = new std::string(bigDir_->File("big.duz"));
        CECD_OutputFile out(bigFile_->c_str(), nullptr, false, 2000);
        CTgtImg image;
        constexpr unsigned int kLines = 600;
        constexpr unsigned int kBeams = 256;
        image.AllocateData(kLines, kBeams);
        image.AllocateBearingTable(kBeams);
        image.AllocateExtraLineInfo(kLines, 1);
        image.endBeam = kBeams;
        image.endRangeLine = kLines;
        image.sonarId = 7;
        std::uint32_t noise = 12345;
        for (unsigned int i = 0; i < 250; ++i) {
            for (unsigned int s = 0; s < kLines * kBeams; ++s) {
                noise = noise * 1103515245u + 12345u;
                image.data[s] = static_cast<unsigned char>(noise >> 24);
            }
            image.pingTime = 1000.0 + 0.05 * i;
            ASSERT_TRUE(out.WriteTargetImage(image));
        }
    }
    static void TearDownTestSuite() {
        delete bigFile_;
        delete bigDir_;
    }

    static ScratchDir* bigDir_;
    static std::string* bigFile_;
};
ScratchDir* PlaybackStopTest::bigDir_ = nullptr;
std::string* PlaybackStopTest::bigFile_ = nullptr;

TEST_F(PlaybackStopTest, StopWhileTheListIsLoading) {
    Start();
    ASSERT_EQ(Play({*bigFile_, *bigFile_, *bigFile_}), 0);
    EXPECT_EQ(SequencerApi::StopOvx4(), 0);  // the loader is still opening the first file
}

TEST_F(PlaybackStopTest, StopWhileALargeFileIsIndexed) {
    Start();
    ASSERT_EQ(Play({*bigFile_, *bigFile_}), 0);
    ASSERT_TRUE(host_.WaitFor([&] { return host_.Played() >= 1; }, 20s));
    EXPECT_EQ(SequencerApi::StopOvx4(), 0);
}

// Stopping playback while its files are indexed gives the heads back: live images resume.
TEST_F(PlaybackStopTest, StopPlaybackWhileIndexingResumesLiveImages) {
    Start();
    ASSERT_TRUE(MoreImages(1, 1));
    ASSERT_EQ(Play({*bigFile_, *bigFile_}), 0);
    ASSERT_TRUE(host_.WaitFor([&] { return host_.Played() >= 1; }, 20s));
    ASSERT_EQ(StopPlayback(), 0);
    ASSERT_EQ(Play({*bigFile_}), 0);  // a new list at once, and stopped again
    ASSERT_EQ(StopPlayback(), 0);
    EXPECT_TRUE(MoreImages(1, 3, 20s));
}

// ---- Start/stop churn ----

TEST_F(PlaybackStopTest, StartStopChurn) {
    for (int i = 0; i < 12; ++i) {
        SCOPED_TRACE(i);
        Host host;
        ASSERT_EQ(SequencerApi::StartOvx4(host.Callback()), 0);
        switch (i % 4) {
            case 0:
                break;  // stop at once
            case 1:
                ASSERT_EQ(SetRecordFolder(dir_.Folder()), 0);
                ASSERT_EQ(Record(true), 0);
                ASSERT_TRUE(host.WaitFor([&] { return host.Images(1) >= 1; }));
                break;
            case 2:
                ASSERT_EQ(Play({*bigFile_}), 0);
                break;
            case 3:
                ASSERT_TRUE(host.WaitFor([&] { return host.Status(1) >= 1; }));
                break;
        }
        ASSERT_EQ(SequencerApi::StopOvx4(), 0);
        ASSERT_EQ(SequencerApi::StopOvx4(), 2);
    }
    // Every recording made on the way is closed and reads back.
    const ReadBack back = ReadRecording(dir_.DuzFiles());
    EXPECT_TRUE(back.whole);
    EXPECT_GE(back.total, 3u);
}

}  // namespace
