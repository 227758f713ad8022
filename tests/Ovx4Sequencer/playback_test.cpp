// Playback as a host application sees it through the exported functions: images arrive on the
// recorded time line, however long the host keeps each one, at the speed asked for, and from
// the image asked for; paths that are no recording are reported and never hold playback or the
// stop up. The bounds of time are generous (5 % of a few seconds): they tell the recorded time
// line from a stretched or shrunk one, not how closely the machine keeps time.
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/filesystem.hpp>

#include "DUZLogData/DuzRecordCursor.h"
#include "DUZLogData/ecdlogdatafilehandlers.h"
#include "DUZLogDataTypes/ecdlogtargetimage.h"
#include "KavrelComms/KavrelSim.h"
#include "Ovx4Sequencer/Ovx4SequencerApi.h"

namespace fs = boost::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// What the host keeps of one message 3 or 4.
struct Played {
    unsigned int type = 0;
    Clock::time_point at;   // when the callback was entered
    double pingTime = 0.0;  // 3
    uint16_t sonarId = 0;   // 3
    uint32_t index = 0;     // 4
};

class PlaybackHost {
  public:
    SequencerApi::Ovx4Callback Callback() {
        return [this](unsigned int t, unsigned long l, const char* d) { On(t, l, d); };
    }
    // Each image keeps the callback this long (a host drawing it, say).
    void KeepEachImageFor(std::chrono::milliseconds time) { keep_ = time; }

    bool WaitForImages(size_t count, std::chrono::seconds timeout = std::chrono::seconds(20)) {
        std::unique_lock<std::mutex> guard(mutex_);
        return changed_.wait_for(guard, timeout, [&] { return images_ >= count; });
    }
    std::vector<Played> Messages() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return messages_;
    }
    bool WaitForTexts(size_t count, std::chrono::seconds timeout = std::chrono::seconds(20)) {
        std::unique_lock<std::mutex> guard(mutex_);
        return changed_.wait_for(guard, timeout, [&] { return texts_.size() >= count; });
    }
    std::vector<std::string> Texts() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return texts_;
    }
    std::vector<Played> Images() const {
        std::vector<Played> out;
        for (const Played& m : Messages()) {
            if (m.type == SequencerApi::eMsgPlayImage) {
                out.push_back(m);
            }
        }
        return out;
    }

  private:
    void On(unsigned int type, unsigned long length, const char* data) {
        Played p;
        p.type = type;
        p.at = Clock::now();
        if (type == SequencerApi::eMsgPlayImage && length == sizeof(CTgtImg)) {
            const CTgtImg& image = *reinterpret_cast<const CTgtImg*>(data);
            p.pingTime = image.pingTime;
            p.sonarId = image.sonarId;
        } else if (type == SequencerApi::eMsgFileIndex && length == 4) {
            std::memcpy(&p.index, data, 4);
        } else if (type == SequencerApi::eMsgStatusText && length == sizeof(std::string)) {
            std::lock_guard<std::mutex> guard(mutex_);
            texts_.push_back(*reinterpret_cast<const std::string*>(data));
            changed_.notify_all();
            return;
        } else {
            return;
        }
        {
            std::lock_guard<std::mutex> guard(mutex_);
            messages_.push_back(p);
            images_ += type == SequencerApi::eMsgPlayImage;
            changed_.notify_all();
        }
        if (type == SequencerApi::eMsgPlayImage && keep_.count() > 0) {
            std::this_thread::sleep_for(keep_);  // the host's own work, not synchronisation
        }
    }

    std::chrono::milliseconds keep_{0};  // set before the library starts
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Played> messages_;    // guarded by mutex_
    std::vector<std::string> texts_;  // guarded by mutex_
    size_t images_ = 0;               // guarded by mutex_
};

// One recorded ping: which head, when.
struct Ping {
    uint16_t sonarId;
    double time;
};

// `seconds` of pings of `heads` heads at `rate` pings a second each, the second head 3 ms after
// the first (so that most gaps between images are a few milliseconds).
std::vector<Ping> Pings(int heads, double rate, double seconds) {
    std::vector<Ping> out;
    const int count = static_cast<int>(seconds * rate);
    for (int k = 0; k <= count; ++k) {
        for (int h = 0; h < heads; ++h) {
            out.push_back({static_cast<uint16_t>(h + 1), 1000.0 + k / rate + 0.003 * h});
        }
    }
    return out;
}

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

class PlaybackTest : public testing::Test {
  protected:
    void SetUp() override {
        KAVSIM_Reset();
        dir_ = fs::temp_directory_path() / fs::unique_path("ovx4-playback-%%%%-%%%%-%%%%");
        fs::create_directories(dir_);
    }
    void TearDown() override {
        SequencerApi::StopOvx4();
        KAVSIM_Reset();
        boost::system::error_code ec;
        fs::remove_all(dir_, ec);
    }

    std::string Write(const std::string& name, const std::vector<Ping>& pings) {
        const std::string path = (dir_ / name).string();
        CECD_OutputFile writer(path.c_str(), nullptr, false, 2000);
        CTgtImg image;
        image.AllocateBearingTable(4);
        image.AllocateData(4, 4);
        for (const Ping& p : pings) {
            image.sonarId = p.sonarId;
            image.pingTime = p.time;
            EXPECT_TRUE(writer.WriteTargetImage(image));
        }
        return path;
    }
    void Start() { ASSERT_EQ(SequencerApi::StartOvx4(host_.Callback()), 0); }
    static long Config(SequencerApi::EOvx4ConfigType type, unsigned long size, const void* value) {
        return SequencerApi::Ovx4ConfigSequencer(type, size, value);
    }
    static long Play(const std::vector<std::string>& files) {
        return Config(SequencerApi::eConfigPlayFiles, sizeof(files), &files);
    }
    static long SetSpeed(double speed) {
        return Config(SequencerApi::eConfigPlaybackSpeed, sizeof(speed), &speed);
    }
    static long PlayImage(uint32_t image) {
        return Config(SequencerApi::eConfigPlayImage, sizeof(image), &image);
    }

    // Plays `pings` (written as one file) and returns the time from the first image to the last,
    // once every image has arrived in recorded order.
    double PlayedSeconds(const std::vector<Ping>& pings, double speed = 1.0) {
        const size_t before = host_.Images().size();
        EXPECT_EQ(Play({Write("rec" + std::to_string(before) + ".duz", pings)}), 0);
        if (speed != 1.0) {
            EXPECT_EQ(SetSpeed(speed), 0);
        }
        EXPECT_TRUE(host_.WaitForImages(before + pings.size()));
        const std::vector<Played> images = host_.Images();
        if (images.size() < before + pings.size()) {
            return 0.0;
        }
        for (size_t i = 0; i < pings.size(); ++i) {
            EXPECT_EQ(images[before + i].pingTime, pings[i].time) << "image " << i;
            EXPECT_EQ(images[before + i].sonarId, pings[i].sonarId) << "image " << i;
        }
        return Seconds(images[before + pings.size() - 1].at - images[before].at);
    }

    fs::path dir_;
    PlaybackHost host_;
};

// Share of the recorded duration by which a playback may differ. The sanitizers run the
// sequencer several times slower, and a host that keeps each image 40 of its 50 ms leaves it
// little room then on a machine shared with other test programs; the bound there still tells
// the time line from one stretched by the host (80 %).
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr double kTolerance = 0.15;
#else
constexpr double kTolerance = 0.05;
#endif

double RecordedSeconds(const std::vector<Ping>& pings) {
    return pings.back().time - pings.front().time;
}

TEST_F(PlaybackTest, TwoHeadRecordingPlaysInItsRecordedDuration) {
    Start();
    const std::vector<Ping> pings = Pings(2, 20.0, 3.0);
    const double recorded = RecordedSeconds(pings);
    EXPECT_NEAR(PlayedSeconds(pings), recorded, kTolerance * recorded);
}

TEST_F(PlaybackTest, SlowHostDoesNotStretchPlayback) {
    host_.KeepEachImageFor(std::chrono::milliseconds(40));
    Start();
    const std::vector<Ping> pings = Pings(1, 20.0, 3.0);
    const double recorded = RecordedSeconds(pings);
    EXPECT_NEAR(PlayedSeconds(pings), recorded, kTolerance * recorded);
}

TEST_F(PlaybackTest, SpeedDividesEveryGapUntilPlaybackStops) {
    Start();
    const std::vector<Ping> pings = Pings(1, 20.0, 6.0);
    const double quarter = RecordedSeconds(pings) / 4.0;
    EXPECT_NEAR(PlayedSeconds(pings, 4.0), quarter, kTolerance * quarter);

    // Stopping puts the speed back to 1: the next list plays at the recorded pace.
    ASSERT_EQ(Config(SequencerApi::eConfigStopPlayback, 0, nullptr), 0);
    const std::vector<Ping> shortPings = Pings(1, 20.0, 0.5);
    const double recorded = RecordedSeconds(shortPings);
    EXPECT_NEAR(PlayedSeconds(shortPings), recorded, kTolerance * recorded + 0.01);
}

TEST_F(PlaybackTest, PlayImageContinuesAtTheImageAskedFor) {
    Start();
    std::vector<Ping> first, second;
    for (int k = 0; k < 5; ++k) {
        first.push_back({1, 100.0 + 0.02 * k});
        second.push_back({1, 200.0 + 0.02 * k});
    }
    ASSERT_EQ(Play({Write("a.duz", first), Write("b.duz", second)}), 0);
    ASSERT_TRUE(host_.WaitForImages(10));

    // Beyond the indexed images, or of the wrong size: refused, nothing changes.
    EXPECT_EQ(PlayImage(10), SequencerApi::eOvx4BadIndex);
    const uint16_t small = 2;
    EXPECT_EQ(Config(SequencerApi::eConfigPlayImage, sizeof(small), &small),
              SequencerApi::eOvx4WrongSize);

    // Image 2 of the list: file 0 is announced again, then its images from the third on and
    // the whole second file.
    const size_t at = host_.Messages().size();
    ASSERT_EQ(PlayImage(2), 0);
    ASSERT_TRUE(host_.WaitForImages(18));
    const std::vector<Played> all = host_.Messages();
    std::vector<std::string> seen;
    for (size_t i = at; i < all.size(); ++i) {
        seen.push_back(all[i].type == SequencerApi::eMsgFileIndex
                           ? "file " + std::to_string(all[i].index)
                           : std::to_string(all[i].pingTime));
    }
    const std::vector<std::string> expected = {
        "file 0",
        std::to_string(first[2].time),
        std::to_string(first[3].time),
        std::to_string(first[4].time),
        "file 1",
        std::to_string(second[0].time),
        std::to_string(second[1].time),
        std::to_string(second[2].time),
        std::to_string(second[3].time),
        std::to_string(second[4].time),
    };
    EXPECT_EQ(seen, expected);
}

// ---- Opening the files of a list ----

// Stops the library on a thread of its own: true when StopOvx4 returned within `limit`. A stop
// that hangs ends the test program, which has no other way out.
bool StopsWithin(std::chrono::seconds limit) {
    auto stopped = std::make_shared<std::promise<void>>();
    std::future<void> done = stopped->get_future();
    std::thread([stopped] {
        SequencerApi::StopOvx4();
        stopped->set_value();
    }).detach();
    if (done.wait_for(limit) != std::future_status::ready) {
        ADD_FAILURE() << "StopOvx4 did not return within " << limit.count() << " s";
        std::abort();
    }
    return true;
}

// Paths that are no recording, each in a list between two recordings: the host hears why in
// the system's words, the recordings play, and stopping does not wait for anything.
TEST_F(PlaybackTest, FilesThatCannotBeOpenedAreReportedWithTheReason) {
    const std::string fifo = (dir_ / "fifo.duz").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string folder = (dir_ / "folder.duz").string();
    fs::create_directories(folder);
    struct Case {
        std::string path;
        std::string reason;
    };
    const Case cases[] = {
        {fifo, "regular file"},
        {folder, "Is a directory"},
        {(dir_ / "missing.duz").string(), "No such file or directory"},
    };
    std::vector<Ping> pings;
    for (int k = 0; k < 3; ++k) {
        pings.push_back({1, 100.0 + 0.02 * k});
    }
    const std::string a = Write("a.duz", pings);
    const std::string b = Write("b.duz", pings);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        KAVSIM_Reset();
        PlaybackHost host;
        ASSERT_EQ(SequencerApi::StartOvx4(host.Callback()), 0);
        ASSERT_EQ(Play({a, c.path, b}), 0);
        ASSERT_TRUE(host.WaitForImages(6));
        ASSERT_TRUE(host.WaitForTexts(1));
        const std::vector<std::string> texts = host.Texts();
        ASSERT_EQ(texts.size(), 1u);
        const std::string opening = "Error opening file " + c.path + "\n";
        EXPECT_EQ(texts[0].rfind(opening, 0), 0u) << texts[0];
        EXPECT_NE(texts[0].find(c.reason, opening.size()), std::string::npos) << texts[0];
        std::vector<uint32_t> files;
        for (const Played& m : host.Messages()) {
            if (m.type == SequencerApi::eMsgFileIndex) {
                files.push_back(m.index);
            }
        }
        EXPECT_EQ(files, (std::vector<uint32_t>{0, 1}));
        EXPECT_TRUE(StopsWithin(std::chrono::seconds(10)));
    }
}

// A record header damaged in the middle of a recording: the host hears where the damaged data
// was skipped, and every image before and after it plays.
TEST_F(PlaybackTest, DamagedDataIsReportedAndTheImagesAroundItPlay) {
    std::vector<Ping> pings;
    for (int k = 0; k < 5; ++k) {
        pings.push_back({1, 100.0 + 0.02 * k});
    }
    const std::string path = Write("damaged.duz", pings);
    std::vector<int64_t> images;  // the offsets of the image records
    {
        DuzRecordCursor cursor(path, nullptr, DuzRecordCursor::Samples::kSkip);
        DuzRecordCursor::Record record;
        while (cursor.Next(record)) {
            if (record.type == CRecordHeader::eTargetImageRecord) {
                images.push_back(record.offset);
            }
        }
    }
    ASSERT_EQ(images.size(), pings.size());
    {
        std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(images[2] + 2);
        file.put('\xA5');  // inside the type word of image 2's header
    }
    Start();
    ASSERT_EQ(Play({path}), 0);
    ASSERT_TRUE(host_.WaitForImages(pings.size() - 1));
    ASSERT_TRUE(host_.WaitForTexts(1));
    EXPECT_EQ(host_.Texts(), std::vector<std::string>{"Damaged data skipped in " + path +
                                                      " at byte " + std::to_string(images[2])});
    std::vector<double> played;
    for (const Played& m : host_.Images()) {
        played.push_back(m.pingTime);
    }
    EXPECT_EQ(played,
              (std::vector<double>{pings[0].time, pings[1].time, pings[3].time, pings[4].time}));
}

}  // namespace
