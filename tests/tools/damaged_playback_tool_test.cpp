// ovx4 play and ovx4 export on a recording with one record header damaged in the middle: the
// damage is reported, and every complete image before and after it is played and exported.
// The tool's tests exist only in builds that make the ovx4 program.
#if defined(OVX4_TOOL_PATH)
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "DUZLogData/DuzRecordCursor.h"
#include "DUZLogData/ecdlogdatafilehandlers.h"
#include "DUZLogDataTypes/ecdlogtargetimage.h"
#include "tools/tool_runner.h"

namespace fs = boost::filesystem;

namespace ovx4tool {
namespace {

// The fixture writes a recording, walks its records to learn where each image starts, and then
// overwrites one byte in the header of one image. The tests run the program on that file and
// expect exit code 3, a message naming the byte offset of the damaged record, and one picture for
// each of the other images.
constexpr int kImages = 5;
// Counted from 0, so images 0 and 1 lie before the damage and images 3 and 4 after it.
constexpr int kDamaged = 2;  // the image whose header is damaged

// SetUp runs before each test, so each gets a fresh folder and a newly damaged file.
class DamagedPlayback : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / fs::unique_path("ovx4-damaged-%%%%%%%%");
        fs::create_directories(dir_);
        path_ = (dir_ / "damaged.duz").string();
        {
            // The enclosing block destroys the writer before the file is opened for reading below.
            CECD_OutputFile out(path_.c_str(), nullptr, false, 2000);
            std::unique_ptr<CTgtImg> img(new CTgtImg());
            img->speedOfSound = 1500.0f;
            img->rangeLineRate = 20000;
            img->endRangeLine = 40;
            img->endBeam = 16;
            img->AllocateData(40, 16);
            img->AllocateBearingTable(16);
            for (int b = 0; b < 16; ++b) {
                // The 16 bearings run from -60 to 60 in steps of 8.
                img->beamInfo.bearingTable[b] = -60.0 + 8.0 * b;
            }
            for (int i = 0; i < kImages; ++i) {
                img->sonarId = static_cast<uint16_t>(1 + i % 2);
                for (int p = 0; p < 40 * 16; ++p) {
                    // The cast keeps the low 8 bits: sample 100 of image 0 is 300 and is stored as
                    // 44. Adding i makes the samples differ between images.
                    img->data[p] = static_cast<uint8_t>(p * 3 + i);
                }
                img->pingTime = 1.4e9 + i * 0.05;
                ASSERT_TRUE(out.WriteTargetImage(*img));
            }
        }
        // The offsets are collected while the file is still intact, because the damaged record
        // could no longer be recognised by its type.
        std::vector<int64_t> images;
        DuzRecordCursor cursor(path_, nullptr, DuzRecordCursor::Samples::kSkip);
        DuzRecordCursor::Record record;
        while (cursor.Next(record)) {
            if (record.type == CRecordHeader::eTargetImageRecord) {
                images.push_back(record.offset);
            }
        }
        // This must hold before images is indexed; a fatal failure in SetUp also keeps the test
        // body from running.
        ASSERT_EQ(images.size(), static_cast<size_t>(kImages));
        damagedAt_ = images[kDamaged];
        // Opening for both input and output keeps the existing content, where output alone would
        // truncate the file. The stream is closed when SetUp returns, so the changed byte is on
        // file before the tool starts.
        std::fstream file(path_, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(damagedAt_ + 2);
        file.put('\xA5');  // inside the record type word
    }
    void TearDown() override {
        // With an error code, a failed removal does not throw out of the teardown.
        boost::system::error_code ec;
        fs::remove_all(dir_, ec);
    }

    // Counts the directory entries ending in .png, adding each comparison as 0 or 1. The folder
    // must exist, or the iterator throws.
    static size_t PicturesIn(const fs::path& folder) {
        size_t n = 0;
        for (fs::directory_iterator it(folder), end; it != end; ++it) {
            n += it->path().extension() == ".png";
        }
        return n;
    }

    fs::path dir_;
    std::string path_;
    int64_t damagedAt_ = 0;
};

TEST_F(DamagedPlayback, PlayReportsTheDamageAndPlaysEveryCompleteImage) {
    const fs::path pictures = dir_ / "play";
    const ToolResult r = RunTool({"play", path_, "--png-dir", pictures.string(), "--width", "200",
                                  "--log", (dir_ / "play.log").string()});
    // The library's notice of the damage makes the run end with a failure's code.
    EXPECT_EQ(r.exitCode, 3) << r.output;
    EXPECT_NE(r.output.find("Damaged data skipped in " + path_ + " at byte " +
                            std::to_string(damagedAt_)),
              std::string::npos)
        << r.output;
    // The damaged image is missing from the total too, so the count reads 4 of 4 and not 4 of 5.
    EXPECT_NE(r.output.find("played 4 of 4 image(s)"), std::string::npos) << r.output;
    EXPECT_EQ(PicturesIn(pictures), static_cast<size_t>(kImages - 1)) << r.output;
}

// Export words its report differently from play, with the path first, but must name the same byte
// offset.
TEST_F(DamagedPlayback, ExportWritesEveryCompleteImage) {
    const fs::path pictures = dir_ / "export";
    const ToolResult r = RunTool({"export", path_, "--png", pictures.string()});
    EXPECT_EQ(r.exitCode, 3) << r.output;
    EXPECT_NE(r.output.find(path_ + ": damaged data skipped at byte " + std::to_string(damagedAt_)),
              std::string::npos)
        << r.output;
    EXPECT_EQ(PicturesIn(pictures), static_cast<size_t>(kImages - 1)) << r.output;
}

}  // namespace
}  // namespace ovx4tool

#endif  // defined(OVX4_TOOL_PATH)
