// info, recover, export and play on recordings made with the library's DUZ writer, whole, cut
// off at many offsets, and damaged in the middle.
// The tool's tests exist only in builds that make the ovx4 program.
#if defined(OVX4_TOOL_PATH)
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <chrono>
#include <cmath>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "DUZLogData/ecdlogdatafilehandlers.h"
#include "DUZLogDataTypes/ecdlogsensor.h"
#include "DUZLogDataTypes/ecdlogtargetimage.h"
#include "ovx4/duz_walk.h"
#include "ovx4/util.h"
#include "tools/tool_runner.h"

namespace fs = boost::filesystem;

namespace ovx4tool {
namespace {

// Several tests spell out results that follow from six images: the "images        6" and "3
// images" texts, ends[5], the three exported names and play_000005.png. A change here means
// changing those too.
constexpr int kImages = 6;
constexpr int kLines = 200;
// Must stay above 1, because FillImage divides by kBeams - 1 to spread the bearings.
constexpr int kBeams = 64;
constexpr double kGap = 0.2;  // seconds between recorded pings

// A recognisable image: quiet water, a seabed from row 150 on and one strong target.
void FillImage(CTgtImg& img, int i) {
    // Even images go to head 1 and odd ones to head 2, so six images give three per head. The info
    // and export tests count on this split.
    img.sonarId = static_cast<uint16_t>(1 + i % 2);
    img.speedOfSound = 1500.0f;
    img.rangeLineRate = 20000;  // 0.0375 m per row: 7.5 m at row 200
    img.startRangeLine = 0;
    img.endRangeLine = kLines;
    img.startBeam = 0;
    img.endBeam = kBeams;
    img.AllocateData(kLines, kBeams);
    img.AllocateExtraLineInfo(kLines, 1);
    img.AllocateBearingTable(kBeams);
    for (int b = 0; b < kBeams; ++b) {
        // Spreads the beams evenly over the fan: beam 0 gets -65 degrees and beam 63 gets +65.
        img.beamInfo.bearingTable[b] = -65.0 + 130.0 * b / (kBeams - 1);
    }
    for (int r = 0; r < kLines; ++r) {
        for (int b = 0; b < kBeams; ++b) {
            // Water is 5 to 15. The i term shifts the pattern by a different amount modulo 11 for
            // each of the six images (0, 7, 3, 10, 6, 2), so mixing up two images shows in a byte
            // comparison.
            int v = 5 + (r * 7 + b * 13 + i * 29) % 11;
            if (r >= 150) {
                // The seabed fades with range: it adds 120 at row 150 and 22 at row 199. The sum
                // peaks at 135, so the cast to uint8_t below loses nothing.
                v += 120 - (r - 150) * 2;
            }
            // The target covers rows 78 to 82 and three beams, 19 to 21 in image 0, and moves one
            // beam further with each image.
            if (std::abs(r - 80) < 3 && std::abs(b - 20 - i) < 2) {
                v = 250;
            }
            img.data[r * kBeams + b] = static_cast<uint8_t>(v);
        }
    }
    // With 0.2 s between pings the last of six images lies 1.0 s after the first, which gives the
    // duration and the 5.00 images/s that the info test expects.
    img.pingTime = 1.4e9 + i * kGap;
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses around the first iterator keep the compiler from reading such a
    // statement as a function declaration. A file that cannot be opened yields an empty string.
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const std::string& bytes) {
    // The stream closes when the function returns, so the bytes are in the file before a test
    // starts the tool on it.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Images in a file, as the library's reader indexes it; -1 when it cannot be opened.
int ReadableImages(const std::string& path, bool* whole) {
    try {
        CECD_InputFile reader(path.c_str());
        // The index has to be complete before the counts are read, or numImages could still be
        // growing.
        reader.WaitForFileInfo();
        const CECD_InputFile::SInputFileInfo info = reader.GetInputFileInfo();
        *whole = info.percentIndexed == 100;
        return static_cast<int>(info.numImages);
    } catch (const std::exception&) {
        // *whole is left as it was on this path, so callers set it to false first.
        return -1;
    }
}

class RecordingTools : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // The folder comes first, since Path() dereferences dir_. The random part of the name
        // keeps test runs at the same time apart.
        dir_ = new fs::path(fs::temp_directory_path() / fs::unique_path("ovx4-tools-%%%%%%%%"));
        fs::create_directories(*dir_);
        // Files of 1..kImages images show where each image ends (before the closing marker).
        imageEnds_ = new std::vector<int64_t>();
        for (int k = 1; k <= kImages; ++k) {
            const std::string p = Path("part" + std::to_string(k) + ".duz");
            Write(p, k, false);
            // Write has returned, so its writer is destroyed and the size is final. Taking off the
            // two-byte closing marker leaves the offset just after image k. The offsets are then
            // used on whole.duz, whose first k images are the same bytes.
            imageEnds_->push_back(static_cast<int64_t>(fs::file_size(p)) - 2);
        }
        Write(Path("whole.duz"), kImages, true);
    }
    static void TearDownTestSuite() {
        // The files go before the path that names them is deleted.
        fs::remove_all(*dir_);
        delete dir_;
        delete imageEnds_;
    }

    // n images, then (when sensorAtEnd) one sensor record.
    static void Write(const std::string& path, int n, bool sensorAtEnd) {
        CECD_OutputFile out(path.c_str(), nullptr, false, 2000);
        std::unique_ptr<CTgtImg> img(new CTgtImg());
        for (int i = 0; i < n; ++i) {
            FillImage(*img, i);
            // A failed ASSERT leaves only this function: the caller goes on, though the failure is
            // still recorded against the suite.
            ASSERT_TRUE(out.WriteTargetImage(*img));
        }
        // The sensor record follows the last image, so the image offsets measured on files without
        // it hold for whole.duz as well.
        if (sensorAtEnd) {
            CSensorSOS sos;
            ASSERT_TRUE(out.WriteSensorRecord(&sos));
        }
    }

    static std::string Path(const std::string& name) { return (*dir_ / name).string(); }

    // Set in SetUpTestSuite and freed in TearDownTestSuite, so Path() and the offsets can be used
    // only between the two.
    static fs::path* dir_;
    static std::vector<int64_t>* imageEnds_;
};

fs::path* RecordingTools::dir_ = nullptr;
std::vector<int64_t>* RecordingTools::imageEnds_ = nullptr;

TEST_F(RecordingTools, InfoDescribesAWholeFile) {
    const ToolResult r = RunTool({"info", Path("whole.duz")});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // The figures come from FillImage: 200 rows of 0.0375 m make 7.5 m, and five gaps over 1.0 s
    // make 5.00 images/s. Each text is searched for on its own, so the order of the lines is not
    // checked.
    const std::string expected[] = {"images        6\n",
                                    "first ping    " + FormatPingTime(1.4e9),
                                    "last ping     " + FormatPingTime(1.4e9 + 5 * kGap),
                                    "duration      1.000 s",
                                    "image rate    5.00 images/s",
                                    "1: 3 images, range 7.5 m, 200 lines x 64 beams",
                                    "2: 3 images",
                                    "3 target image: 6",
                                    "1 sensor: 1",
                                    "sensor recs   1",
                                    "compression",
                                    "ends          cleanly"};
    for (const std::string& e : expected) {
        EXPECT_NE(r.output.find(e), std::string::npos) << e << "\n" << r.output;
    }
}

TEST_F(RecordingTools, RecoverOfAWholeFileKeepsItAsItWas) {
    const std::string out = Path("whole-recovered.duz");
    const ToolResult r = RunTool({"recover", Path("whole.duz"), "-o", out});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("kept 6 image(s) and 1 sensor record(s)"), std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("dropped 0 byte(s)"), std::string::npos) << r.output;
    // Compares complete files, so the sensor record and the closing marker must come through
    // unchanged as well as the images.
    EXPECT_EQ(ReadAll(out), ReadAll(Path("whole.duz")));
    // An existing output is not replaced without --force.
    EXPECT_EQ(RunTool({"recover", Path("whole.duz"), "-o", out}).exitCode, 1);
    EXPECT_EQ(RunTool({"recover", Path("whole.duz"), "-o", out, "--force"}).exitCode, 0);
}

// The copy is made in a new part file: one whose name is taken, here by a dangling link, is
// passed over, and nothing is written through the link.
TEST_F(RecordingTools, RecoverNeverWritesThroughALinkAtItsPartFile) {
    const std::string out = Path("linked-recovered.duz");
    const std::string target = Path("not-to-be-made");
    fs::create_symlink(target, out + ".part");
    const ToolResult r = RunTool({"recover", Path("whole.duz"), "-o", out});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(ReadAll(out), ReadAll(Path("whole.duz")));
    // The link dangles, so opening it for writing would have created its target. The target's
    // absence shows that nothing was written through it.
    EXPECT_FALSE(fs::exists(target));
    EXPECT_TRUE(fs::is_symlink(out + ".part"));
    EXPECT_FALSE(fs::exists(out + "_2.part"));  // renamed into place
}

TEST_F(RecordingTools, CutFilesAreNamedAndRecovered) {
    const std::string whole = ReadAll(Path("whole.duz"));
    const int64_t size = static_cast<int64_t>(whole.size());
    const std::vector<int64_t>& ends = *imageEnds_;
    // The chosen cuts sit on and beside the edges of records: 26 is where the first record starts,
    // ends[k] is where image k + 1 ends, ends[5] + 3 falls inside the sensor record, size - 2 is
    // just before the closing marker and size - 1 splits that marker.
    std::vector<int64_t> cuts = {26,          27,          40,          ends[0],
                                 ends[0] + 1, ends[0] + 4, ends[2] - 1, ends[2],
                                 ends[5] + 3, size - 3,    size - 2,    size - 1};
    // The fixed seed makes the six extra offsets the same on each run with the same standard
    // library, so a failure can be repeated.
    std::mt19937 rng(20240517);
    std::uniform_int_distribution<int64_t> anywhere(27, size - 2);
    for (int i = 0; i < 6; ++i) {
        cuts.push_back(anywhere(rng));
    }
    for (const int64_t cut : cuts) {
        const std::string in = Path("cut.duz");
        const std::string out = Path("cut-recovered.duz");
        WriteBytes(in, whole.substr(0, static_cast<size_t>(cut)));
        // Recover refuses an existing output without --force, so the copy from the previous cut
        // has to go first.
        fs::remove(out);
        int complete = 0;
        for (const int64_t e : ends) {
            // An image counts when its last byte is inside the cut: a cut at ends[2] keeps three
            // images, one at ends[2] - 1 keeps two.
            complete += e <= cut ? 1 : 0;
        }
        const std::string at = "cut at " + std::to_string(cut) + " of " + std::to_string(size);

        const ToolResult info = RunTool({"info", in});
        EXPECT_EQ(info.exitCode, 3) << at << "\n" << info.output;  // cut off: data lost
        EXPECT_NE(info.output.find("cut off at byte " + WithThousands(cut)), std::string::npos)
            << at << "\n"
            << info.output;
        // Besides the image ends, a record boundary lies at 26, before the first record, and at
        // size - 2, after the sensor record. A cut there splits no record, yet it still counts as
        // cut off because the closing marker is gone.
        const bool atBoundary =
            cut == 26 || std::find(ends.begin(), ends.end(), cut) != ends.end() || cut == size - 2;
        EXPECT_EQ(info.output.find("at a record boundary") != std::string::npos, atBoundary)
            << at << "\n"
            << info.output;

        const ToolResult rec = RunTool({"recover", in, "-o", out});
        EXPECT_EQ(rec.exitCode, 3) << at << "\n" << rec.output;
        EXPECT_NE(rec.output.find("kept " + std::to_string(complete) + " image(s)"),
                  std::string::npos)
            << at << "\n"
            << rec.output;
        bool readsWhole = false;
        if (complete == 0) {
            // With no complete image the copy is the first 26 bytes and the two-byte closing
            // marker, 28 in all.
            EXPECT_EQ(fs::file_size(out), 28u) << at;
        } else {
            EXPECT_EQ(ReadableImages(out, &readsWhole), complete) << at;
            EXPECT_TRUE(readsWhole) << at;
            // Every kept image is byte for byte the recorded one.
            EXPECT_EQ(ReadAll(out).substr(0, static_cast<size_t>(ends[complete - 1])),
                      whole.substr(0, static_cast<size_t>(ends[complete - 1])))
                << at;
        }
    }
}

TEST_F(RecordingTools, FilesThatAreNoRecordingFailCleanly) {
    const std::string whole = ReadAll(Path("whole.duz"));
    // One case ends before byte 26, where the first record would start. The other is longer than
    // that, so it has to be refused for its content and not its length. Both must give exit code
    // 1, not the 3 of a damaged recording.
    const std::string cases[] = {whole.substr(0, 10), "not a sonar recording at all, really"};
    for (const std::string& bytes : cases) {
        WriteBytes(Path("foreign.duz"), bytes);
        const ToolResult info = RunTool({"info", Path("foreign.duz")});
        EXPECT_EQ(info.exitCode, 1) << info.output;
        EXPECT_NE(info.output.find("not a DUZ file"), std::string::npos) << info.output;
        fs::remove(Path("foreign-recovered.duz"));
        EXPECT_EQ(
            RunTool({"recover", Path("foreign.duz"), "-o", Path("foreign-recovered.duz")}).exitCode,
            1);
        EXPECT_FALSE(fs::exists(Path("foreign-recovered.duz")));
    }
}

TEST_F(RecordingTools, DamageInTheMiddleLosesOnlyTheDamagedImage) {
    std::string bytes = ReadAll(Path("whole.duz"));
    const int64_t second = (*imageEnds_)[0];  // where image 2 starts
    // Four bytes replace four, so the file keeps its length and the later image offsets stay
    // valid.
    bytes.replace(static_cast<size_t>(second), 4, "XXXX");
    const std::string in = Path("damaged.duz");
    WriteBytes(in, bytes);

    const DuzSummary s = WalkDuzFile(in, nullptr);
    EXPECT_EQ(s.images, static_cast<uint64_t>(kImages - 1));
    EXPECT_EQ(s.incompleteImages, 1u);
    ASSERT_EQ(s.damages.size(), 1u);
    EXPECT_EQ(s.damages[0].offset, second);
    // The walk may pick up again anywhere after the damage up to the start of image 3, so the test
    // fixes a range and not one offset.
    EXPECT_GT(s.damages[0].resumedAt, second);
    EXPECT_LE(s.damages[0].resumedAt, (*imageEnds_)[1]);
    // The closing marker is untouched, so the end is clean although the file is not whole: the two
    // are judged separately.
    EXPECT_EQ(s.end, DuzSummary::End::kClean);
    EXPECT_FALSE(s.Whole());

    const std::string out = Path("damaged-recovered.duz");
    fs::remove(out);
    const ToolResult rec = RunTool({"recover", in, "-o", out});
    EXPECT_EQ(rec.exitCode, 3) << rec.output;
    // All of image 2 is dropped, not just the damaged bytes or the stretch up to resumedAt,
    // because an image without its beginning cannot be kept.
    const uint64_t dropped = (*imageEnds_)[1] - second;
    EXPECT_NE(rec.output.find("dropped " + WithThousands(dropped) + " byte(s)"), std::string::npos)
        << rec.output;
    bool readsWhole = false;
    EXPECT_EQ(ReadableImages(out, &readsWhole), kImages - 1);
    EXPECT_TRUE(readsWhole);
    const ToolResult info = RunTool({"info", in});
    EXPECT_NE(info.output.find("damaged       byte " + WithThousands(second)), std::string::npos)
        << info.output;
}

// Width and height from a PNG's signature and header chunk; false when it is no PNG.
bool PngSize(const std::string& path, uint32_t* width, uint32_t* height) {
    const std::string b = ReadAll(path);
    // 33 bytes hold the 8-byte signature and the whole IHDR chunk: 4 for its length, 4 for its
    // type, 13 of data and 4 of checksum. The type therefore stands at 12, the width at 16 and the
    // height at 20.
    if (b.size() < 33 || b.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || b.compare(12, 4, "IHDR")) {
        return false;
    }
    auto be32 = [&](size_t at) {
        // PNG numbers are big-endian. Each char goes through uint8_t first, since a signed char of
        // 0x80 or more would spread its sign bits: 00 00 01 90 must give 256 + 144 = 400.
        return (uint32_t(uint8_t(b[at])) << 24) | (uint32_t(uint8_t(b[at + 1])) << 16) |
               (uint32_t(uint8_t(b[at + 2])) << 8) | uint32_t(uint8_t(b[at + 3]));
    };
    *width = be32(16);
    *height = be32(20);
    return true;
}

TEST_F(RecordingTools, ExportWritesFanPictures) {
    const std::string folder = Path("pictures");
    const ToolResult r =
        RunTool({"export", Path("whole.duz"), "--png", folder, "--every", "2", "--width", "400"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("wrote 3 picture(s) of 6 image(s)"), std::string::npos) << r.output;
    // Every second image means numbers 0, 2 and 4, counted from zero. All three are even and so
    // belong to head 1, which is why no picture of head 2 may appear.
    for (const char* name :
         {"whole_sonar1_000000.png", "whole_sonar1_000002.png", "whole_sonar1_000004.png"}) {
        uint32_t w = 0, h = 0;
        EXPECT_TRUE(PngSize((fs::path(folder) / name).string(), &w, &h)) << name;
        EXPECT_EQ(w, 400u) << name;
        EXPECT_GT(h, 100u) << name;
    }
    EXPECT_FALSE(fs::exists(fs::path(folder) / "whole_sonar2_000001.png"));
}

TEST_F(RecordingTools, PlayDeliversEveryImageAtTheRecordedPace) {
    const std::string folder = Path("played");
    // A steady clock is used so that a change of the system time during the run cannot distort the
    // measured length.
    const auto start = std::chrono::steady_clock::now();
    const ToolResult r = RunTool({"play", Path("missing.duz"), Path("whole.duz"), "--png-dir",
                                  folder, "--width", "300", "--log", Path("play.log")});
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The bad path is reported, and the good file still plays to its end.
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_NE(r.output.find("cannot play " + Path("missing.duz")), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("played 6 of 6 image(s) from 1 file(s)"), std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("wrote 6 picture(s)"), std::string::npos) << r.output;
    // Five recorded gaps of 0.2 s lie between the six images.
    EXPECT_GE(took, 5 * kGap * 0.9);
    uint32_t w = 0, h = 0;
    EXPECT_TRUE(PngSize((fs::path(folder) / "play_000005.png").string(), &w, &h));
}

}  // namespace
}  // namespace ovx4tool

#endif  // defined(OVX4_TOOL_PATH)
