// ovx4 play's choice of what to play: from and to an image or a time, one sonar's images, a
// faster pace, and the pause and stop keys on a terminal.
// The tool's tests exist only in builds that make the ovx4 program.
#if defined(OVX4_TOOL_PATH)
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "DUZLogData/ecdlogdatafilehandlers.h"
#include "DUZLogDataTypes/ecdlogtargetimage.h"
#include "tools/tool_runner.h"

namespace fs = boost::filesystem;

namespace ovx4tool {
namespace {

// Runs the play command on a small recording made once for the whole suite, and judges it by exit
// code, printed text and the numbered pictures it leaves. The suite set-up writes ten images with
// known sonar numbers and ping times, from which the expected results follow. Tests share that
// folder, so each run that writes pictures has a folder of its own. Choices that cannot be met
// must exit 2, a folder without recordings 1. The last test drives the tool through a terminal
// with key presses.
constexpr int kImages = 10;
// The ten pings therefore span 0.9 s, from offset 0.0 to 0.9.
constexpr double kGap = 0.1;  // seconds between recorded pings

class PlayTool : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Held by pointer because it is made in the suite set-up and deleted in the tear-down;
        // Path() dereferences it and so must not be called outside that span.
        dir_ = new fs::path(fs::temp_directory_path() / fs::unique_path("ovx4-play-%%%%%%%%"));
        fs::create_directories(*dir_);
        // Ten small images of sonars 1 and 2 in turn, 0.1 s apart.
        CECD_OutputFile out(Path("ten.duz").c_str(), nullptr, false, 2000);
        std::unique_ptr<CTgtImg> img(new CTgtImg());
        for (int i = 0; i < kImages; ++i) {
            // Even indices belong to sonar 1 and odd ones to sonar 2, so sonar 2 has images 1, 3,
            // 5, 7 and 9 counted from 0.
            img->sonarId = static_cast<uint16_t>(1 + i % 2);
            img->speedOfSound = 1500.0f;
            img->rangeLineRate = 20000;
            img->endRangeLine = 40;
            img->endBeam = 16;
            img->AllocateData(40, 16);
            img->AllocateBearingTable(16);
            // The bearings run evenly from -60 to -60 + 8 * 15 = 60.
            for (int b = 0; b < 16; ++b) {
                img->beamInfo.bearingTable[b] = -60.0 + 8.0 * b;
            }
            // Adding i makes the samples differ from image to image.
            for (int p = 0; p < 40 * 16; ++p) {
                img->data[p] = static_cast<uint8_t>(p * 3 + i);
            }
            // The time options are measured against these stamps: 0.5s falls exactly on index 5,
            // and 0.25s lies between indices 2 and 3.
            img->pingTime = 1.4e9 + i * kGap;
            ASSERT_TRUE(out.WriteTargetImage(*img));
        }
    }
    static void TearDownTestSuite() {
        fs::remove_all(*dir_);
        delete dir_;
    }
    static std::string Path(const std::string& name) { return (*dir_ / name).string(); }

    // The numbers of the pictures in a folder (play_<number>.png), in order.
    static std::vector<int> Pictures(const std::string& folder) {
        std::vector<int> numbers;
        // Looks for numbers 0 to 19, enough for the folder test's two copies of the recording.
        // Counting upwards gives the sorted order, and a folder that does not exist yields an
        // empty list.
        for (int i = 0; i < 2 * kImages; ++i) {
            char name[32];
            std::snprintf(name, sizeof(name), "play_%06d.png", i);
            if (fs::exists(fs::path(folder) / name)) {
                numbers.push_back(i);
            }
        }
        return numbers;
    }

    static fs::path* dir_;
};

fs::path* PlayTool::dir_ = nullptr;

TEST_F(PlayTool, PlaysTheChosenImages) {
    struct Case {
        std::vector<std::string> options;
        const char* says;
        std::vector<int> pictures;  // image numbers, 0-based across the list
    };
    // Image numbers on the command line count from 1 and include both ends, while picture names
    // count from 0: 4 to 7 gives pictures 3 to 6. With --sonar 2 all ten images still count as
    // played, but pictures come from that sonar's five and keep their numbers in the whole
    // recording.
    const Case cases[] = {
        {{"--start", "4", "--end", "7"}, "played 4 of 4 image(s)", {3, 4, 5, 6}},
        {{"--start", "0.5s"}, "played 5 of 5 image(s)", {5, 6, 7, 8, 9}},
        {{"--end", "0.25s"}, "played 3 of 3 image(s)", {0, 1, 2}},
        {{"--sonar", "2"},
         "played 10 of 10 image(s) from 1 file(s), 5 of sonar 2",
         {1, 3, 5, 7, 9}},
        {{"--rate", "4", "--start", "9"}, "played 2 of 2 image(s)", {8, 9}},
    };
    int run = 0;
    for (const Case& c : cases) {
        // A fresh folder for each case, so pictures of an earlier case cannot be counted in a
        // later one.
        const std::string folder = Path("pictures" + std::to_string(run++));
        std::vector<std::string> args = {"play",    Path("ten.duz"), "--png-dir", folder,
                                         "--width", "200",           "--log",     Path("play.log")};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const ToolResult r = RunTool(args);
        EXPECT_EQ(r.exitCode, 0) << c.options[0] << "\n" << r.output;
        EXPECT_NE(r.output.find(c.says), std::string::npos) << c.says << "\n" << r.output;
        EXPECT_EQ(Pictures(folder), c.pictures) << c.options[0] << "\n" << r.output;
    }
}

// A day's folder plays as one recording of its DUZ files in name order.
TEST_F(PlayTool, AFolderPlaysEveryImageOfItsFiles) {
    const fs::path day = fs::path(Path("day"));
    fs::create_directories(day);
    fs::copy_file(Path("ten.duz"), day / "b.duz");
    // The upper-case extension checks that DUZ files are recognised in either case.
    fs::copy_file(Path("ten.duz"), day / "a.DUZ");
    std::ofstream((day / "notes.txt").string()) << "no recording";
    const std::string folder = Path("day_pictures");
    const ToolResult r = RunTool({"play", day.string(), "--rate", "20", "--png-dir", folder,
                                  "--width", "200", "--log", Path("play.log")});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("played 20 of 20 image(s) from 2 file(s)"), std::string::npos)
        << r.output;
    // Numbering runs on across the files. If it began again at 0 for the second file, its pictures
    // would share names with the first's and fewer than 20 would be found.
    EXPECT_EQ(Pictures(folder).size(), 20u);
    EXPECT_EQ(r.output.find("notes.txt"), std::string::npos) << r.output;
}

TEST_F(PlayTool, AFolderWithoutRecordingsIsAnError) {
    const fs::path empty = fs::path(Path("empty_day"));
    const fs::path notes = fs::path(Path("notes_day"));
    fs::create_directories(empty);
    fs::create_directories(notes);
    std::ofstream((notes / "notes.txt").string()) << "no recording";
    // Nothing in the folder and nothing playable in it must give the same error. The code is 1,
    // unlike the 2 for options that cannot be met.
    for (const fs::path& folder : {empty, notes}) {
        const ToolResult r = RunTool({"play", folder.string(), "--log", Path("play.log")});
        EXPECT_EQ(r.exitCode, 1) << r.output;
        EXPECT_NE(r.output.find(folder.string() + " holds no DUZ file"), std::string::npos)
            << r.output;
    }
}

TEST_F(PlayTool, RefusesPositionsOutsideTheRecording) {
    struct Case {
        std::vector<std::string> options;
        const char* says;
    };
    // Each limit follows from the ten images: numbers start at 1, so 0 is not one, 11 is past the
    // end, and 5s is later than the last ping at 0.9 s.
    const Case cases[] = {
        {{"--start", "11"}, "past the last of 10 images"},
        {{"--start", "0"}, "neither an image number"},
        {{"--end", "two"}, "neither an image number"},
        {{"--start", "5s"}, "past the last image"},
        {{"--start", "6", "--end", "3"}, "--end lies before --start"},
        {{"--rate", "200"}, "--rate"},
        {{"--loop", "--end", "3"}, "do not go together"},
        {{"--sonar", "-1"}, "--sonar"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"play", Path("ten.duz"), "--log", Path("play.log")};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const ToolResult r = RunTool(args);
        EXPECT_EQ(r.exitCode, 2) << c.options[0] << "\n" << r.output;
        EXPECT_NE(r.output.find(c.says), std::string::npos) << c.says << "\n" << r.output;
    }
}

// On a terminal, space pauses (and the progress says so) and q stops before the end.
TEST_F(PlayTool, SpacePausesAndQStopsOnATerminal) {
    // A tenth of the recorded pace: the ten images would take about 9 s.
    ToolProcess p({"play", Path("ten.duz"), "--rate", "0.1", "--log", Path("play.log")}, {}, true);
    const auto says = [](const char* text) {
        return [text](const std::string& out) { return out.find(text) != std::string::npos; };
    };
    // Each key waits for the output that proves the tool is ready for it: space once the first
    // image is shown, q once the pause is reported. So q is also tested while playing is paused.
    ASSERT_TRUE(p.ReadUntil(says("image 1 of 10"), std::chrono::seconds(60))) << p.Output();
    p.Type(" ");
    ASSERT_TRUE(p.ReadUntil(says("PAUSED"), std::chrono::seconds(60))) << p.Output();
    p.Type("q");
    ASSERT_TRUE(p.ReadUntil(says("played "), std::chrono::seconds(60))) << p.Output();
    const ToolResult r = p.Wait();
    EXPECT_EQ(r.exitCode, 0) << r.output;
    // The pause came early in the slow run, so q must leave images unplayed; a full count would
    // mean the key had not stopped it.
    EXPECT_EQ(r.output.find("played 10 of 10"), std::string::npos) << r.output;
}

}  // namespace
}  // namespace ovx4tool

#endif  // defined(OVX4_TOOL_PATH)
