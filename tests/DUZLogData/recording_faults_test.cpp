// The recorder against a disk that stalls, fails or fills: what reaches the file, what the host
// is told and when, driven as the sequencer drives it, with the disk's faults injected into the
// recording file's system calls.
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/date_time/gregorian/gregorian.hpp>
#include <boost/filesystem.hpp>

#include "DUZLogData/DuzFileFaults.h"
#include "DUZLogData/DuzLogger.h"
#include "DUZLogData/duz_file_test_util.h"
#include "DUZLogData/ecdlogdatafilehandlers.h"

namespace {

using namespace std::chrono_literals;
using duz_io::EFileStep;

// Keeps the texts and reports the recorder sends, and the sequencer's event.
class Host : public ISequncerLib {
  public:
    void OnDuzMessage(unsigned int type, unsigned int, const char* data) override {
        std::lock_guard<std::mutex> guard(mutex_);
        if (type == SequencerApi::eMsgStatusText) {
            texts_.push_back(*reinterpret_cast<const std::string*>(data));
        } else if (type == SequencerApi::eMsgRecordInfo) {
            // A new file's announcement; later reports of the same file add nothing.
            const std::string& name =
                reinterpret_cast<const console::SOutputFileInfo*>(data)->fileName;
            if (files_.empty() || files_.back() != name) {
                files_.push_back(name);
            }
        }
    }
    void NotifyEvent() override {
        std::lock_guard<std::mutex> guard(mutex_);
        woken_ = true;
        changed_.notify_all();
    }
    void WaitForEvent(std::chrono::milliseconds ms) {
        std::unique_lock<std::mutex> guard(mutex_);
        changed_.wait_for(guard, ms, [&] { return woken_; });
        woken_ = false;
    }
    std::vector<std::string> Texts() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return texts_;
    }
    std::vector<std::string> Files() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return files_;
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool woken_ = false;
    std::vector<std::string> texts_;
    std::vector<std::string> files_;
};

// The recording's disk: counts every step, fails one step with an errno value from its n-th
// time on, and stalls writes while asked to.
class Disk : public duz_io::IFileFaults {
  public:
    int Before(EFileStep step, const char*, std::size_t) noexcept override {
        std::unique_lock<std::mutex> guard(mutex_);
        const int seen = ++count_[static_cast<int>(step)];
        if (step == EFileStep::eWrite) {
            stalledWriters_ += stall_ ? 1 : 0;
            changed_.notify_all();
            changed_.wait(guard, [&] { return !stall_; });
        }
        return step == failStep_ && seen >= failFrom_ ? failWith_ : 0;
    }
    void FailFrom(EFileStep step, int nth, int error) {
        std::lock_guard<std::mutex> guard(mutex_);
        failStep_ = step;
        failFrom_ = nth;
        failWith_ = error;
    }
    int Count(EFileStep step) const {
        std::lock_guard<std::mutex> guard(mutex_);
        return count_[static_cast<int>(step)];
    }
    void Stall(bool on) {
        std::lock_guard<std::mutex> guard(mutex_);
        stall_ = on;
        changed_.notify_all();
    }
    // Waits until a write is held up by the stall.
    bool WaitStalled() {
        std::unique_lock<std::mutex> guard(mutex_);
        return changed_.wait_for(guard, 20s, [&] { return stalledWriters_ > 0; });
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    int count_[4] = {0, 0, 0, 0};
    EFileStep failStep_ = EFileStep::eCreate;
    int failFrom_ = 0;  // 0: no failure
    int failWith_ = 0;
    bool stall_ = false;
    int stalledWriters_ = 0;
};

// An image of `lines` x `width` samples that the sample coding cannot shrink much.
CTgtImg NoisyImage(double pingTime, unsigned int lines, unsigned int width) {
    CTgtImg image;
    image.sonarId = 3;
    image.pingTime = pingTime;
    image.AllocateBearingTable(width);
    image.AllocateData(lines, width);
    image.endBeam = width - 1;
    image.endRangeLine = lines - 1;
    std::uint32_t noise = static_cast<std::uint32_t>(pingTime * 1000.0) + 1;
    for (unsigned int i = 0; i < lines * width; ++i) {
        noise = noise * 1103515245u + 12345u;
        image.data[i] = static_cast<unsigned char>(3 + (noise >> 24) % 250);
    }
    return image;
}

// The ping times of the images in a DUZ file, as far as it can be read.
std::vector<double> PingTimesIn(const std::string& path) {
    CECD_InputFile reader(path.c_str());
    reader.WaitForFileInfo();
    std::vector<double> out;
    CTgtImg image;
    unsigned int interval = 0;
    for (unsigned int i = 0; reader.GetTargetImage(i, image, interval); ++i) {
        out.push_back(image.pingTime);
    }
    return out;
}

class RecordingFaultsTest : public testing::Test {
  protected:
    void SetUp() override {
        duz_io::SetFileFaults(&disk_);
        logger_.reset(new DuzLogger(&host_));
        const std::string folder = dir_.path() + "/";
        ASSERT_EQ(logger_->setProperty(SequencerApi::eConfigRecordFolder, 32, &folder), 0u);
    }
    void TearDown() override {
        disk_.Stall(false);
        logger_.reset();
        duz_io::SetFileFaults(nullptr);
    }

    void Record(bool on) {
        const uint8_t byte = on ? 1 : 0;
        ASSERT_EQ(logger_->setProperty(SequencerApi::eConfigRecord, 1, &byte), 0u);
        logger_->getData();
    }
    void Deliver(const CTgtImg& image) {
        logger_->OnMessage(0, SequencerApi::eMsgLiveImage, sizeof(CTgtImg),
                           reinterpret_cast<const char*>(&image));
        logger_->getData();
    }
    // Runs sequencer passes until `done` holds (at most 20 s).
    bool PassUntil(const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + 20s;
        for (;;) {
            logger_->getData();
            if (done()) {
                return true;
            }
            if (std::chrono::steady_clock::now() > end) {
                return false;
            }
            host_.WaitForEvent(100ms);
        }
    }
    // Starts a recording and waits until the host has heard of its file.
    std::string StartRecording() {
        const std::size_t before = host_.Files().size();
        Record(true);
        EXPECT_TRUE(PassUntil([&] { return host_.Files().size() > before; }));
        return host_.Files().empty() ? std::string() : host_.Files().back();
    }
    void Written() {
        ASSERT_TRUE(logger_->Recorder().WaitUntilWritten(boost::chrono::seconds(20)));
        logger_->getData();
    }

    duzfile::ScratchDir dir_;
    Disk disk_;
    Host host_;
    std::unique_ptr<DuzLogger> logger_;
};

// Each failure of the disk reaches the host as one text with the system's reason; the recording
// returns to idle, and the images written before the failure stay readable.
TEST_F(RecordingFaultsTest, EveryFailureIsToldWithItsReason) {
    struct Case {
        const char* what;
        EFileStep step;
        int nth;  // the first failing call of that step
        int error;
        std::string reason;
        bool atClose;            // the step fails only once the recording is stopped
        bool dayDirectoryNamed;  // else the file
        std::size_t readable;    // images that stay readable at least (of 6)
    };
    // Images of two mebibytes take about two writes each. The file's data is synced only at the
    // close: a sync while recording writes out the part-filled buffer, and where the n-th write
    // falls would then depend on how fast the images were compressed.
    logger_->Recorder().SetSyncInterval(0);
    const Case cases[] = {
        {"create", EFileStep::eCreate, 1, EACCES, "Permission denied", false, true, 0},
        {"write mid-file", EFileStep::eWrite, 4, EIO, "Input/output error", false, false, 1},
        {"disk full", EFileStep::eWrite, 6, ENOSPC, "No space left on device", false, false, 2},
        {"sync", EFileStep::eSync, 1, EIO, "Input/output error", true, false, 1},
        {"close", EFileStep::eClose, 1, EIO, "Input/output error", true, false, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t textsBefore = host_.Texts().size();
        const std::size_t filesBefore = host_.Files().size();
        disk_.FailFrom(c.step, disk_.Count(c.step) + c.nth, c.error);
        if (c.dayDirectoryNamed) {
            Record(true);
        } else {
            StartRecording();
        }
        for (int i = 0; i < 6; ++i) {
            Deliver(NoisyImage(100.0 * textsBefore + i, 2048, 1024));
        }
        if (c.atClose) {
            Record(false);
        }
        ASSERT_TRUE(PassUntil([&] { return host_.Texts().size() > textsBefore; }));
        // The recording has ended by itself; live images go on being taken (and dropped).
        EXPECT_EQ(logger_->State(), static_cast<uint32_t>(eIdle));
        Deliver(NoisyImage(99.0, 16, 16));
        Written();
        disk_.FailFrom(c.step, 0, 0);
        const std::vector<std::string> texts = host_.Texts();
        ASSERT_EQ(texts.size(), textsBefore + 1) << texts.back();
        const std::vector<std::string> files = host_.Files();
        std::string path;
        if (c.dayDirectoryNamed) {
            EXPECT_EQ(files.size(), filesBefore);
            path = dir_.path() + "/" +
                   boost::gregorian::to_iso_string(boost::gregorian::day_clock::local_day());
        } else {
            ASSERT_EQ(files.size(), filesBefore + 1);
            path = files.back();
            const std::vector<double> times = PingTimesIn(path);
            EXPECT_GE(times.size(), c.readable);
            EXPECT_LE(times.size(), c.atClose ? 6u : 5u);
            for (std::size_t i = 0; i < times.size(); ++i) {
                EXPECT_EQ(times[i], 100.0 * textsBefore + i);
            }
        }
        EXPECT_EQ(texts.back(), "Error recording to " + path + "\n" + c.reason);
    }
}

// The writer flushes the file's data to the disk about once a second while recording, also when
// no further image follows, and once more at the close.
TEST_F(RecordingFaultsTest, DataReachesTheDiskWithinASecondWithoutFurtherImages) {
    const std::string file = StartRecording();
    ASSERT_FALSE(file.empty());
    for (int i = 0; i < 3; ++i) {
        Deliver(NoisyImage(10.0 + i, 16, 16));
    }
    // No more images: the three reach the file (and its disk) all the same.
    ASSERT_TRUE(PassUntil([&] { return disk_.Count(EFileStep::eSync) >= 1; }));
    EXPECT_EQ(PingTimesIn(file), (std::vector<double>{10.0, 11.0, 12.0}));
    const int syncs = disk_.Count(EFileStep::eSync);
    Record(false);
    Written();
    EXPECT_EQ(disk_.Count(EFileStep::eSync), syncs + 1);
    EXPECT_TRUE(host_.Texts().empty());
}

// Recordings switched on and off before their first image leave no file behind.
TEST_F(RecordingFaultsTest, RecordingWithoutImagesLeavesNoFile) {
    for (int i = 0; i < 50; ++i) {
        Record(true);
        Record(false);
    }
    Written();
    std::size_t left = 0;
    for (boost::filesystem::recursive_directory_iterator it(dir_.path()), end; it != end; ++it) {
        left += boost::filesystem::is_regular_file(it->path()) ? 1 : 0;
    }
    EXPECT_EQ(left, 0u);
    EXPECT_TRUE(host_.Texts().empty());
}

// While the disk stalls, images keep being taken until the queue's memory bound; the ones past
// it are counted and told (at most once a second), and when the disk comes back every image that
// was queued is in the file, in delivery order.
TEST_F(RecordingFaultsTest, StalledDiskFillsTheQueueThenRecordingGoesOn) {
    const CTgtImg probe = NoisyImage(0.0, 512, 256);
    logger_->Recorder().SetQueueLimit(10 * CRecordQueue::ImageBytes(probe));
    const std::string file = StartRecording();
    ASSERT_FALSE(file.empty());
    disk_.Stall(true);
    std::vector<double> delivered;
    auto deliver = [&] {
        delivered.push_back(1.0 + delivered.size());
        const CTgtImg image = NoisyImage(delivered.back(), 512, 256);
        logger_->OnMessage(0, SequencerApi::eMsgLiveImage, sizeof(CTgtImg),
                           reinterpret_cast<const char*>(&image));
    };
    // Nine images of 128 KiB overflow the file's buffer: its write is held up.
    for (int i = 0; i < 9; ++i) {
        deliver();
    }
    ASSERT_TRUE(disk_.WaitStalled());
    // The writer fills its file's other chunks, then waits; the queue fills behind it.
    for (int i = 0; i < 60; ++i) {
        deliver();
    }
    const std::uint64_t notWritten = logger_->Recorder().ImagesNotWritten();
    EXPECT_GT(notWritten, 0u);
    EXPECT_LE(notWritten, 60u);
    ASSERT_TRUE(PassUntil([&] { return !host_.Texts().empty(); }));
    const auto firstText = std::chrono::steady_clock::now();
    EXPECT_EQ(host_.Texts()[0], "Recording is behind: " + std::to_string(notWritten) +
                                    " images not written to " + file);
    // More images past the bound: told again, but not within the second.
    for (int i = 0; i < 3; ++i) {
        deliver();
    }
    ASSERT_TRUE(PassUntil([&] { return host_.Texts().size() >= 2; }));
    EXPECT_GE(std::chrono::steady_clock::now() - firstText, 1s);
    EXPECT_EQ(host_.Texts()[1], "Recording is behind: 3 images not written to " + file);
    disk_.Stall(false);
    Record(false);
    Written();
    EXPECT_EQ(host_.Texts().size(), 2u);
    EXPECT_EQ(logger_->Recorder().ImagesNotWritten(), notWritten + 3);
    const std::vector<double> times = PingTimesIn(file);
    EXPECT_EQ(times.size(), delivered.size() - notWritten - 3);
    // What was written is what was delivered, in order, less the images not queued.
    std::size_t next = 0;
    for (double t : times) {
        while (next < delivered.size() && delivered[next] != t) {
            ++next;
        }
        ASSERT_LT(next, delivered.size()) << "image " << t << " out of order";
    }
}

}  // namespace
