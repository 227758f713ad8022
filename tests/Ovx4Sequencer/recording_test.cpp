// Recording and playback as a host application sees them: the exported functions, the simulated
// head behind the comms stand-in, and what arrives through the callback and on disk.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/date_time/gregorian/gregorian.hpp>
#include <boost/filesystem.hpp>

#include "DUZLogData/ecdlogdatafilehandlers.h"
#include "DUZLogDataTypes/ecdlogtargetimage.h"
#include "KavrelComms/KavrelSim.h"
#include "Ovx4Sequencer/Ovx4SequencerApi.h"

namespace fs = boost::filesystem;

namespace {

using Clock = std::chrono::steady_clock;
using ImagePtr = std::shared_ptr<const CTgtImg>;

// One message with its payload copied while it was valid.
struct Received {
    unsigned int type = 0;
    unsigned long length = 0;
    Clock::time_point at;
    uint32_t index = 0;             // 4
    std::string text;               // 5
    console::SOutputFileInfo info;  // 2
    double pingTime = 0.0;          // 1 and 3
    ImagePtr image;                 // 3, and 1 while live images are kept
};

class Host {
  public:
    SequencerApi::Ovx4Callback Callback() {
        return [this](unsigned int t, unsigned long l, const char* d) { On(t, l, d); };
    }
    void On(unsigned int type, unsigned long length, const char* data) {
        Received r;
        r.type = type;
        r.length = length;
        r.at = Clock::now();
        if (type == 1 || type == 3) {
            const CTgtImg& image = *reinterpret_cast<const CTgtImg*>(data);
            r.pingTime = image.pingTime;
            if (type == 3 || keepLive.load()) {
                r.image = std::make_shared<const CTgtImg>(image);
            }
        } else if (type == 2) {
            r.info = *reinterpret_cast<const console::SOutputFileInfo*>(data);
        } else if (type == 4) {
            std::memcpy(&r.index, data, 4);
        } else if (type == 5) {
            r.text = *reinterpret_cast<const std::string*>(data);
        }
        std::lock_guard<std::mutex> guard(mutex_);
        messages_.push_back(std::move(r));
        changed_.notify_all();
    }

    bool WaitFor(const std::function<bool(const std::vector<Received>&)>& done,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock<std::mutex> guard(mutex_);
        return changed_.wait_for(guard, timeout, [&] { return done(messages_); });
    }
    bool WaitForCount(unsigned int type, size_t count) {
        return WaitFor([&](const std::vector<Received>& ms) { return CountIn(ms, type) >= count; });
    }
    std::vector<Received> Messages() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return messages_;
    }
    std::vector<Received> OfType(unsigned int type) const {
        std::vector<Received> out;
        for (const Received& m : Messages()) {
            if (m.type == type) {
                out.push_back(m);
            }
        }
        return out;
    }
    size_t Count(unsigned int type) const {
        std::lock_guard<std::mutex> guard(mutex_);
        return CountIn(messages_, type);
    }
    static size_t CountIn(const std::vector<Received>& ms, unsigned int type) {
        return static_cast<size_t>(
            std::count_if(ms.begin(), ms.end(), [&](const Received& m) { return m.type == type; }));
    }

    std::atomic<bool> keepLive{false};

  private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Received> messages_;
};

long Config(int type, unsigned long size, const void* value) {
    return SequencerApi::Ovx4ConfigSequencer(static_cast<SequencerApi::EOvx4ConfigType>(type), size,
                                             value);
}
long ConfigByte(int type, uint8_t byte) {
    return Config(type, 1, &byte);
}
long Play(const std::vector<std::string>& files) {
    return Config(5, sizeof(files), &files);
}

std::string Today() {
    return boost::gregorian::to_iso_string(boost::gregorian::day_clock::local_day());
}

std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
}

bool EndsClosed(const std::string& path) {
    const std::vector<uint8_t> bytes = ReadAll(path);
    return bytes.size() >= 4 &&
           std::all_of(bytes.end() - 4, bytes.end(), [](uint8_t b) { return b == 0xDE; });
}

std::vector<std::string> FilesBelow(const fs::path& root) {
    std::vector<std::string> out;
    boost::system::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        if (fs::is_regular_file(it->path())) {
            out.push_back(it->path().string());
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::string> RecordingsIn(const fs::path& dir) {
    std::vector<std::string> out;
    boost::system::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().extension() == ".duz") {
            out.push_back(it->path().string());
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

// The ping times of the images in a closed DUZ file, in file order.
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

// A played image equals the live image it was recorded from, with the background samples
// (below 3) stored as zero. The last two samples are left out: in an image that the sample
// coding cannot shrink, the stream's end mark takes their place.
void ExpectPlayedAsRecorded(const CTgtImg& played, const CTgtImg& live) {
    EXPECT_EQ(played.pingTime, live.pingTime);
    EXPECT_EQ(played.sonarId, live.sonarId);
    EXPECT_EQ(played.speedOfSound, live.speedOfSound);
    EXPECT_EQ(played.rangeLineRate, live.rangeLineRate);
    ASSERT_EQ(played.numRangeLines, live.numRangeLines);
    ASSERT_EQ(played.lineWidth, live.lineWidth);
    ASSERT_EQ(played.bytesPerSample, live.bytesPerSample);
    ASSERT_EQ(played.beamInfo.numBearings, live.beamInfo.numBearings);
    for (int b = 0; b < live.beamInfo.numBearings; ++b) {
        ASSERT_EQ(played.beamInfo.bearingTable[b], live.beamInfo.bearingTable[b]) << "beam " << b;
    }
    const size_t n = size_t(live.numRangeLines) * live.lineWidth * live.bytesPerSample;
    ASSERT_GT(n, 2u);
    size_t wrong = 0;
    for (size_t i = 0; i + 2 < n; ++i) {
        const unsigned char expected = live.data[i] < 3 ? 0 : live.data[i];
        wrong += played.data[i] != expected;
    }
    EXPECT_EQ(wrong, 0u);
}

// The gap the player leaves before a frame recorded `gapSeconds` after the one before it: as
// recorded, except that pauses over 999 ms are played as 100 ms.
long PlayedGapMs(double gapSeconds) {
    const uint32_t ms = static_cast<uint32_t>(static_cast<int64_t>(gapSeconds * 1000.0));
    return ms <= 999 ? ms : 100;
}

class RecordingTest : public testing::Test {
  protected:
    void SetUp() override {
        KAVSIM_Reset();
        dir_ = fs::temp_directory_path() / fs::unique_path("ovx4-recording-%%%%-%%%%-%%%%");
        fs::create_directories(dir_);
        ASSERT_EQ(SequencerApi::StartOvx4(host_.Callback()), 0);
        const double range = 5.0;  // small images
        ASSERT_EQ(Config(0, sizeof(range), &range), 0);
        ASSERT_TRUE(host_.WaitForCount(1, 2)) << "no live images";
    }
    void TearDown() override {
        SequencerApi::StopOvx4();
        KAVSIM_Reset();
        boost::system::error_code ec;
        fs::remove_all(dir_, ec);
    }

    void SetFolder(const std::string& folder) { ASSERT_EQ(Config(3, 32, &folder), 0); }

    // Waits until `file` ends with the end mark: the writer closes a recording after its stop has
    // been handed over, on a thread of its own. Each live image that arrives looks again.
    bool WaitClosed(const std::string& file) {
        return host_.WaitFor([&](const std::vector<Received>&) { return EndsClosed(file); },
                             std::chrono::seconds(20));
    }

    // Records until the file holds about `images` live images; returns the file and keeps the
    // live images delivered meanwhile by ping time.
    std::string Record(size_t images) {
        SetFolder(dir_.string() + "/");
        host_.keepLive.store(true);
        const size_t before = host_.Count(2);
        EXPECT_EQ(ConfigByte(4, 1), 0);
        EXPECT_TRUE(host_.WaitForCount(2, before + 1));
        EXPECT_TRUE(host_.WaitForCount(1, host_.Count(1) + images));
        EXPECT_EQ(ConfigByte(4, 0), 0);
        // The stop is served at the pass after the request; live images after it tell that
        // the pass has run.
        EXPECT_TRUE(host_.WaitForCount(1, host_.Count(1) + 3));
        host_.keepLive.store(false);
        for (const Received& m : host_.OfType(1)) {
            if (m.image) {
                live_[m.pingTime] = m.image;
            }
        }
        const std::vector<Received> reports = host_.OfType(2);
        if (reports.size() <= before) {
            return std::string();
        }
        EXPECT_TRUE(WaitClosed(reports[before].info.fileName));
        return reports[before].info.fileName;
    }

    fs::path dir_;
    Host host_;
    std::map<double, ImagePtr> live_;
};

TEST_F(RecordingTest, RecordsLiveImagesIntoTheDayDirectory) {
    const std::string day = Today();
    SetFolder(dir_.string() + "/");
    const size_t firstLive = host_.Count(1);
    ASSERT_EQ(ConfigByte(4, 1), 0);
    ASSERT_TRUE(host_.WaitForCount(2, 1));
    // At least one report after the opening one: a second or more of recording.
    ASSERT_TRUE(host_.WaitForCount(2, 2));
    ASSERT_TRUE(host_.WaitForCount(1, host_.Count(1) + 3));
    ASSERT_EQ(ConfigByte(4, 0), 0);
    const size_t lastLive = host_.Count(1);
    ASSERT_TRUE(host_.WaitForCount(1, lastLive + 3));

    const std::vector<Received> reports = host_.OfType(2);
    EXPECT_EQ(reports[0].length, 72u);
    EXPECT_EQ(reports[0].info.numImages, 0u);
    EXPECT_EQ(reports[0].info.fileSize, 0u);
    EXPECT_GT(reports[0].info.diskSpaceAvailable, 0u);
    for (size_t i = 1; i < reports.size(); ++i) {
        const auto apart = std::chrono::duration_cast<std::chrono::milliseconds>(reports[i].at -
                                                                                 reports[i - 1].at);
        EXPECT_GE(apart.count(), 950) << "report " << i;
        EXPECT_GT(reports[i].info.numImages, 0u);
        EXPECT_EQ(reports[i].info.fileName, reports[0].info.fileName);
    }

    const std::string file = reports[0].info.fileName;
    const std::vector<std::string> files = FilesBelow(dir_);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(fs::path(files[0]), fs::path(file));
    EXPECT_TRUE(fs::path(file).parent_path() == dir_ / day || Today() != day) << file;
    const std::string name = fs::path(file).filename().string();
    EXPECT_EQ(name.rfind("data_", 0), 0u) << name;
    EXPECT_EQ(fs::path(file).extension().string(), ".duz");
    ASSERT_TRUE(WaitClosed(file));

    // Every image delivered between the two requests is in the file, give or take the one in
    // flight at each end, and in delivery order.
    const std::vector<double> recorded = PingTimesIn(file);
    const long delivered = static_cast<long>(lastLive - firstLive);
    EXPECT_LE(std::labs(static_cast<long>(recorded.size()) - delivered), 2) << delivered;
    std::vector<double> liveTimes;
    for (const Received& m : host_.OfType(1)) {
        liveTimes.push_back(m.pingTime);
    }
    ASSERT_FALSE(recorded.empty());
    auto start = std::find(liveTimes.begin(), liveTimes.end(), recorded[0]);
    ASSERT_NE(start, liveTimes.end());
    ASSERT_LE(recorded.size(), size_t(liveTimes.end() - start));
    EXPECT_EQ(std::vector<double>(start, start + recorded.size()), recorded);
    EXPECT_EQ(host_.Count(5), 0u);
}

TEST_F(RecordingTest, PlaysTheRecordingBack) {
    const std::string file = Record(12);
    ASSERT_FALSE(file.empty());
    const std::vector<double> times = PingTimesIn(file);
    ASSERT_GE(times.size(), 10u);

    // File 0 announced, then every recorded image in order, each once the gaps recorded before
    // it have passed since the first. Live images stop while the list is set up (give or take
    // the one in flight).
    const size_t start = host_.Messages().size();
    ASSERT_EQ(Play({file}), 0);
    const size_t liveAtStart = host_.Count(1);
    ASSERT_TRUE(host_.WaitForCount(3, times.size()));
    std::vector<Received> ms = host_.Messages();
    ms.erase(ms.begin(), ms.begin() + start);
    std::vector<Received> played;
    bool announced = false;
    for (const Received& m : ms) {
        if (m.type == 4) {
            EXPECT_TRUE(played.empty()) << "file index after an image";
            EXPECT_EQ(m.index, 0u);
            EXPECT_EQ(m.length, 4u);
            announced = true;
        } else if (m.type == 3) {
            EXPECT_TRUE(announced);
            played.push_back(m);
        }
    }
    ASSERT_EQ(played.size(), times.size());
    long due = 0;
    for (size_t i = 0; i < played.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(played[i].length, 328u);
        ASSERT_EQ(played[i].pingTime, times[i]);
        ASSERT_EQ(live_.count(times[i]), 1u);
        ExpectPlayedAsRecorded(*played[i].image, *live_[times[i]]);
        if (i > 0) {
            due += PlayedGapMs(times[i] - times[i - 1]);
            const auto at =
                std::chrono::duration_cast<std::chrono::milliseconds>(played[i].at - played[0].at);
            EXPECT_GE(at.count(), due - 1);
        }
    }
    EXPECT_LE(host_.Count(1), liveAtStart + 1);

    // Loop: the first image follows the last.
    ASSERT_EQ(ConfigByte(8, 1), 0);
    ASSERT_TRUE(host_.WaitForCount(3, times.size() + 3));
    EXPECT_EQ(host_.OfType(3)[times.size()].pingTime, times[0]);

    // Pause: nothing more (but the one in flight); resume: the next image.
    ASSERT_EQ(ConfigByte(7, 1), 0);
    const size_t paused = host_.Count(3);
    EXPECT_FALSE(host_.WaitFor(
        [&](const std::vector<Received>& m) { return Host::CountIn(m, 3) > paused + 1; },
        std::chrono::milliseconds(600)));
    const std::vector<Received> beforeResume = host_.OfType(3);
    ASSERT_EQ(ConfigByte(7, 0), 0);
    ASSERT_TRUE(host_.WaitForCount(3, beforeResume.size() + 1));
    const size_t last =
        std::find(times.begin(), times.end(), beforeResume.back().pingTime) - times.begin();
    ASSERT_LT(last, times.size());
    EXPECT_EQ(host_.OfType(3)[beforeResume.size()].pingTime, times[(last + 1) % times.size()]);

    // Jump: with the file twice in the list, once playback has gone on into file 1, a request
    // for file 0 plays file 0 from its first image.
    ASSERT_EQ(Play({file, file}), 0);
    const size_t listAt = host_.Messages().size();
    ASSERT_TRUE(host_.WaitFor([&](const std::vector<Received>& m) {
        for (size_t i = listAt; i < m.size(); ++i) {
            if (m[i].type == 4 && m[i].index == 1) {
                return true;
            }
        }
        return false;
    }));
    const size_t jumpedAt = host_.Messages().size();
    const uint32_t zero = 0;
    ASSERT_EQ(Config(6, 4, &zero), 0);
    ASSERT_TRUE(host_.WaitFor([&](const std::vector<Received>& m) {
        for (size_t i = jumpedAt; i + 1 < m.size(); ++i) {
            if (m[i].type == 4) {
                return true;
            }
        }
        return false;
    }));
    ms = host_.Messages();
    size_t inFlight = 0;
    for (size_t i = jumpedAt; i < ms.size(); ++i) {
        if (ms[i].type == 4) {
            EXPECT_EQ(ms[i].index, 0u);
            ASSERT_LT(i + 1, ms.size());
            EXPECT_EQ(ms[i + 1].type, 3u);
            EXPECT_EQ(ms[i + 1].pingTime, times[0]);
            break;
        }
        // At most the image in flight, and the heads' status, which comes whenever they send it.
        EXPECT_TRUE(ms[i].type == 3 || ms[i].type == 0) << "message " << ms[i].type;
        inFlight += ms[i].type == 3 ? 1 : 0;
    }
    EXPECT_LE(inFlight, 1u);

    // Stop: live images come again.
    ASSERT_EQ(Config(9, 0, nullptr), 0);
    ASSERT_TRUE(host_.WaitForCount(1, host_.Count(1) + 3));
    const size_t playedAtEnd = host_.Count(3);
    ASSERT_TRUE(host_.WaitForCount(1, host_.Count(1) + 3));
    EXPECT_LE(host_.Count(3), playedAtEnd + 1);
    EXPECT_EQ(host_.Count(5), 0u);
}

TEST_F(RecordingTest, ListWithAnEmptyFilePlaysTheOthers) {
    // Two small files written directly and a 28-byte file (header and end marker) between them.
    std::vector<std::string> good;
    for (int f = 0; f < 2; ++f) {
        const std::string path = (dir_ / ("good" + std::to_string(f) + ".duz")).string();
        CECD_OutputFile writer(path.c_str(), nullptr, false, 2000);
        for (int i = 0; i < 3; ++i) {
            CTgtImg image;
            image.pingTime = 100.0 * (f + 1) + 0.0625 * i;
            image.AllocateBearingTable(4);
            image.AllocateData(4, 4);
            image.data[i] = 50;
            ASSERT_TRUE(writer.WriteTargetImage(image));
        }
        good.push_back(path);
    }
    const std::string empty = (dir_ / "empty.duz").string();
    { CECD_OutputFile writer(empty.c_str(), nullptr, false, 2000); }
    ASSERT_EQ(fs::file_size(empty), 28u);

    ASSERT_EQ(Play({good[0], empty, good[1]}), 0);
    ASSERT_TRUE(host_.WaitForCount(5, 1));
    ASSERT_TRUE(host_.WaitForCount(3, 6));
    const std::vector<Received> texts = host_.OfType(5);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].length, 32u);
    EXPECT_EQ(texts[0].text, "Error opening file " + empty + "\n" + "No data in the file.");
    std::vector<double> played;
    for (const Received& m : host_.OfType(3)) {
        played.push_back(m.pingTime);
    }
    EXPECT_EQ(played, (std::vector<double>{100.0, 100.0625, 100.125, 200.0, 200.0625, 200.125}));
    std::vector<uint32_t> indexes;
    for (const Received& m : host_.OfType(4)) {
        indexes.push_back(m.index);
    }
    EXPECT_EQ(indexes, (std::vector<uint32_t>{0, 1}));
}

TEST_F(RecordingTest, FolderThatCannotBeCreatedIsReported) {
    const std::string day = Today();
    const fs::path plain = dir_ / "plain";
    std::ofstream(plain.string()) << "not a directory";
    const std::vector<std::string> rootBefore = RecordingsIn("/");
    const bool rootDayBefore = fs::exists(fs::path("/") / day);
    const bool localDayBefore = fs::exists(fs::path(day));
    SetFolder(plain.string() + "/");
    ASSERT_EQ(ConfigByte(4, 1), 0);
    ASSERT_TRUE(host_.WaitForCount(5, 1));
    const Received text = host_.OfType(5)[0];
    EXPECT_EQ(text.length, 32u);
    const std::string expected = "Error recording to " + plain.string() + "/" + day + "\n";
    EXPECT_EQ(text.text.rfind(expected, 0), 0u) << text.text;
    EXPECT_GT(text.text.size(), expected.size()) << "no reason given";

    // Live images keep flowing; nothing was written anywhere.
    ASSERT_TRUE(host_.WaitForCount(1, host_.Count(1) + 5));
    EXPECT_EQ(host_.Count(2), 0u);
    EXPECT_EQ(FilesBelow(dir_), std::vector<std::string>{plain.string()});
    EXPECT_EQ(RecordingsIn("/"), rootBefore);
    EXPECT_EQ(fs::exists(fs::path("/") / day), rootDayBefore);
    EXPECT_EQ(fs::exists(fs::path(day)), localDayBefore);

    // A later request into a folder that works records.
    SetFolder(dir_.string() + "/ok/");
    ASSERT_EQ(ConfigByte(4, 1), 0);
    ASSERT_TRUE(host_.WaitForCount(2, 1));
    ASSERT_TRUE(host_.WaitForCount(1, host_.Count(1) + 2));
    ASSERT_EQ(ConfigByte(4, 0), 0);
    ASSERT_TRUE(host_.WaitForCount(1, host_.Count(1) + 3));
    const std::string file = host_.OfType(2)[0].info.fileName;
    EXPECT_EQ(fs::path(file).parent_path(), dir_ / ("ok/" + day));
    EXPECT_TRUE(WaitClosed(file));
    EXPECT_EQ(host_.Count(5), 1u);
}

}  // namespace
