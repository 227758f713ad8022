// Live images of a head that loses range lines, through the exported interface: every row holds
// samples of its own ping or zeros, never a row of an earlier ping, and the library tells the
// host how many of each image's lines arrived.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>
#include <boost/filesystem.hpp>

#include "DUZLogData/ecdloginputfile.h"
#include "DUZLogDataTypes/ecdlogtargetimage.h"
#include "KavrelComms/KavrelSim.h"
#include "Ovx4Sequencer/Ovx4SequencerApi.h"

namespace {

using namespace std::chrono_literals;

// One live image as the host saw it inside its callback.
struct SeenImage {
    double pingTime = 0.0;
    unsigned int rows = 0;
    unsigned int width = 0;
    std::vector<std::uint8_t> samples;
    long linesResult = -1;  // of GetLiveImageLines, called inside the callback
    SequencerApi::SLiveImageLines lines{};
};

// Keeps the first `wanted` live images of sonar 1.
class ImageCollector {
  public:
    explicit ImageCollector(std::size_t wanted) : wanted_(wanted) {}

    SequencerApi::Ovx4Callback Callback() {
        return [this](unsigned int type, unsigned long, const char* data) {
            if (type == SequencerApi::eMsgLiveImage) {
                Take(*reinterpret_cast<const CTgtImg*>(data));
            }
        };
    }
    bool WaitForAll(std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> guard(mutex_);
        return changed_.wait_for(guard, timeout, [&] { return images_.size() >= wanted_; });
    }
    // Call once the library has stopped.
    const std::vector<SeenImage>& Images() const { return images_; }

  private:
    void Take(const CTgtImg& image) {
        SeenImage seen;
        seen.pingTime = image.pingTime;
        seen.rows = image.numRangeLines;
        seen.width = image.lineWidth;
        if (image.data != nullptr) {
            seen.samples.assign(image.data, image.data + std::size_t{seen.rows} * seen.width);
        }
        seen.linesResult = SequencerApi::GetLiveImageLines(image.sonarId, &seen.lines);
        std::lock_guard<std::mutex> guard(mutex_);
        if (images_.size() < wanted_) {
            images_.push_back(std::move(seen));
            changed_.notify_all();
        }
    }

    const std::size_t wanted_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<SeenImage> images_;  // guarded by mutex_
};

bool AllZero(const std::uint8_t* row, unsigned int width) {
    for (unsigned int b = 0; b < width; ++b) {
        if (row[b] != 0) {
            return false;
        }
    }
    return true;
}

class LineLossTest : public ::testing::TestWithParam<double> {
  protected:
    void SetUp() override {
        KAVSIM_Reset();  // the default head, sonar 1, in its normal mode: fresh noise every ping
        ASSERT_EQ(KAVSIM_SetLineLossPercent(1, GetParam()), 1);
    }
    void TearDown() override {
        SequencerApi::StopOvx4();
        KAVSIM_Reset();
    }
};

TEST_P(LineLossTest, RowsAreThisPingsOrZeroAndTheCountsSaySo) {
    constexpr std::size_t kImages = 24;
    ImageCollector host(kImages);
    ASSERT_EQ(SequencerApi::StartOvx4(host.Callback()), SequencerApi::eOvx4Ok);
    ASSERT_TRUE(host.WaitForAll(30s));
    ASSERT_EQ(SequencerApi::StopOvx4(), SequencerApi::eOvx4Ok);

    std::unordered_set<std::string_view> earlierRows;
    std::size_t rowsSeen = 0;
    std::size_t zeroRowsSeen = 0;
    const std::vector<SeenImage>& images = host.Images();
    for (std::size_t i = 0; i < images.size(); ++i) {
        SCOPED_TRACE(i);
        const SeenImage& image = images[i];
        ASSERT_GT(image.rows, 100u);
        ASSERT_EQ(image.samples.size(), std::size_t{image.rows} * image.width);
        ASSERT_EQ(image.linesResult, SequencerApi::eOvx4Ok);
        EXPECT_EQ(image.lines.expected, image.rows);
        unsigned int zeroRows = 0;
        std::vector<std::string_view> rows;
        for (unsigned int r = 0; r < image.rows; ++r) {
            const std::uint8_t* row = image.samples.data() + std::size_t{r} * image.width;
            if (AllZero(row, image.width)) {
                ++zeroRows;
                continue;
            }
            const std::string_view bytes(reinterpret_cast<const char*>(row), image.width);
            ASSERT_EQ(earlierRows.count(bytes), 0u) << "row " << r << " repeats an earlier image";
            rows.push_back(bytes);
        }
        earlierRows.insert(rows.begin(), rows.end());
        EXPECT_EQ(zeroRows, image.lines.expected - image.lines.arrived);
        EXPECT_EQ(zeroRows, image.lines.reportedMissing);
        rowsSeen += image.rows;
        zeroRowsSeen += zeroRows;
    }
    // The loss is what the head was told, within the spread of a few thousand lines.
    const double lossPercent = 100.0 * zeroRowsSeen / rowsSeen;
    EXPECT_NEAR(lossPercent, GetParam(), 5.0);
}

INSTANTIATE_TEST_SUITE_P(LossPercent, LineLossTest, ::testing::Values(20.0, 50.0));

// The images of every recording below `root`, in file order.
std::vector<CTgtImg> RecordedImages(const boost::filesystem::path& root) {
    std::vector<CTgtImg> out;
    boost::system::error_code ec;
    for (boost::filesystem::recursive_directory_iterator it(root, ec), end; !ec && it != end;
         it.increment(ec)) {
        if (it->path().extension() != ".duz") {
            continue;
        }
        CECD_InputFile reader(it->path().string().c_str());
        reader.WaitForFileInfo();
        CTgtImg image;
        unsigned int interval = 0;
        for (unsigned int i = 0; reader.GetTargetImage(i, image, interval); ++i) {
            out.push_back(image);
        }
    }
    return out;
}

TEST(LineLossRecordingTest, RecordingsHoldTheZeroRowsOfTheLiveImages) {
    KAVSIM_Reset();
    ASSERT_EQ(KAVSIM_SetLineLossPercent(1, 50.0), 1);
    const boost::filesystem::path dir = boost::filesystem::temp_directory_path() /
                                        boost::filesystem::unique_path("ovx4-loss-%%%%-%%%%");
    ASSERT_TRUE(boost::filesystem::create_directories(dir));
    const std::string prefix = (dir / "rec").string();
    ImageCollector host(16);
    ASSERT_EQ(SequencerApi::StartOvx4(host.Callback()), SequencerApi::eOvx4Ok);
    ASSERT_EQ(SequencerApi::Ovx4ConfigSequencer(SequencerApi::eConfigRecordFolder, sizeof(prefix),
                                                &prefix),
              SequencerApi::eOvx4Ok);
    const unsigned char on = 1;
    ASSERT_EQ(SequencerApi::Ovx4ConfigSequencer(SequencerApi::eConfigRecord, 1, &on),
              SequencerApi::eOvx4Ok);
    ASSERT_TRUE(host.WaitForAll(30s));
    ASSERT_EQ(SequencerApi::StopOvx4(), SequencerApi::eOvx4Ok);  // closes the recording

    // Each recorded image is the live image of its ping, background samples (below 3) stored
    // as zero: so every row that was zero live is zero in the file, and no other row is that
    // of another ping. The last two samples are left out: where the coding cannot shrink an
    // image, the stream's end mark takes their place.
    std::size_t matched = 0;
    for (const CTgtImg& recorded : RecordedImages(dir)) {
        const SeenImage* live = nullptr;
        for (const SeenImage& seen : host.Images()) {
            live = seen.pingTime == recorded.pingTime ? &seen : live;
        }
        if (live == nullptr) {
            continue;  // delivered after the collector had enough
        }
        ++matched;
        ASSERT_EQ(recorded.numRangeLines, live->rows);
        ASSERT_EQ(recorded.lineWidth, live->width);
        EXPECT_LT(live->lines.arrived, live->lines.expected * 3 / 4);  // lines were lost
        const std::size_t n = live->samples.size();
        std::size_t wrong = 0;
        for (std::size_t i = 0; i + 2 < n; ++i) {
            const std::uint8_t expected = live->samples[i] < 3 ? 0 : live->samples[i];
            wrong += recorded.data[i] != expected ? 1 : 0;
        }
        EXPECT_EQ(wrong, 0u) << "image at " << recorded.pingTime;
    }
    EXPECT_GE(matched, 8u);
    boost::system::error_code ec;
    boost::filesystem::remove_all(dir, ec);
    KAVSIM_Reset();
}

TEST(LiveImageLinesTest, AnswersOnlyForASonarWithAnImage) {
    KAVSIM_Reset();
    SequencerApi::SLiveImageLines lines{};
    EXPECT_EQ(SequencerApi::GetLiveImageLines(1, &lines), SequencerApi::eOvx4NotStarted);
    ImageCollector host(1);
    ASSERT_EQ(SequencerApi::StartOvx4(host.Callback()), SequencerApi::eOvx4Ok);
    EXPECT_EQ(SequencerApi::GetLiveImageLines(9, &lines), SequencerApi::eOvx4NoImage);
    ASSERT_TRUE(host.WaitForAll(30s));
    EXPECT_EQ(SequencerApi::GetLiveImageLines(1, nullptr), SequencerApi::eOvx4WrongSize);
    ASSERT_EQ(SequencerApi::GetLiveImageLines(1, &lines), SequencerApi::eOvx4Ok);
    EXPECT_GT(lines.expected, 0u);
    EXPECT_EQ(lines.arrived, lines.expected);  // no loss: every line arrived
    EXPECT_EQ(lines.reportedMissing, 0u);
    ASSERT_EQ(SequencerApi::StopOvx4(), SequencerApi::eOvx4Ok);
    KAVSIM_Reset();
}

}  // namespace
