// ovx4 export on a small recording of two heads: the same pictures for any number of jobs, the
// images chosen by range, time and head, existing names never replaced, damage reported.
// The tool's tests exist only in builds that make the ovx4 program.
#if defined(OVX4_TOOL_PATH)
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "DUZLogData/ecdlogdatafilehandlers.h"
#include "DUZLogDataTypes/ecdlogtargetimage.h"
#include "tools/tool_runner.h"

namespace fs = boost::filesystem;

namespace ovx4tool {
namespace {

// One recording is written for the whole suite, and the tests run the export verb on it or on
// copies of it. They then compare the set of file names in the output folder with the names that
// Name builds, and in one test the bytes of the pictures too. The tests share one temporary
// folder, so each must use output names of its own and leave rec.duz unchanged.
constexpr int kImages = 8;
constexpr int kLines = 120;
constexpr int kBeams = 48;

// Image i: head 1 + i % 2, pinged 0.25 s after the one before, a target that moves with i.
void FillImage(CTgtImg& img, int i) {
    img.sonarId = static_cast<uint16_t>(1 + i % 2);
    img.speedOfSound = 1500.0f;
    img.rangeLineRate = 20000;
    img.endRangeLine = kLines;
    img.AllocateData(kLines, kBeams);
    img.AllocateExtraLineInfo(kLines, 1);
    img.AllocateBearingTable(kBeams);
    for (int b = 0; b < kBeams; ++b) {
        // Dividing by kBeams - 1 puts the last beam exactly at 60 degrees, as the first is at -60.
        img.beamInfo.bearingTable[b] = -60.0 + 120.0 * b / (kBeams - 1);
    }
    for (int r = 0; r < kLines; ++r) {
        for (int b = 0; b < kBeams; ++b) {
            const bool target = std::abs(r - 20 - 10 * i) < 3 && std::abs(b - 5 - 4 * i) < 2;
            // The background stays below 40, far from the target's 250, and varies with i so that
            // the images differ in more than the target.
            img.data[r * kBeams + b] = static_cast<uint8_t>(target ? 250 : (r * 3 + b * i) % 40);
        }
    }
    // Steps of 0.25 are exact in a double, so a time limit such as 0.5s can meet a ping exactly.
    img.pingTime = 1.4e9 + 0.25 * i;
}

// Reads in binary mode so the bytes arrive unchanged. A file that cannot be opened gives an empty
// string.
std::string ReadAll(const fs::path& path) {
    std::ifstream in(path.string(), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A folder that does not exist gives an empty set, so a run that chooses no image passes whether
// or not the tool made the folder.
std::set<std::string> FilesIn(const fs::path& dir) {
    std::set<std::string> names;
    if (fs::is_directory(dir)) {
        for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
            names.insert(e.path().filename().string());
        }
    }
    return names;
}

// The picture name of image i of the recording called stem.
std::string Name(int i, const std::string& stem = "rec") {
    char n[64];
    // Image 3 of rec becomes rec_sonar2_000003.png, with the head number derived from i as in
    // FillImage.
    std::snprintf(n, sizeof(n), "_sonar%d_%06d.png", 1 + i % 2, i);
    return stem + n;
}

// The folder is static because the suite's setup and teardown are static and the tests share it.
// File can be used only between those two calls.
class Export : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = new fs::path(fs::temp_directory_path() / fs::unique_path("ovx4-export-%%%%%%%%"));
        fs::create_directories(*dir_);
        // The writer is local to this function, so it is destroyed before the first test reads the
        // recording.
        CECD_OutputFile out(File("rec.duz").c_str(), nullptr, false, 2000);
        auto img = std::make_unique<CTgtImg>();
        for (int i = 0; i < kImages; ++i) {
            FillImage(*img, i);
            ASSERT_TRUE(out.WriteTargetImage(*img));
        }
    }
    static void TearDownTestSuite() {
        fs::remove_all(*dir_);
        delete dir_;
    }
    static std::string File(const std::string& name) { return (*dir_ / name).string(); }
    static fs::path* dir_;
};

fs::path* Export::dir_ = nullptr;

// A day's folder: every file's pictures under its own name, into one folder or beside each file.
TEST_F(Export, AFolderExportsEveryPictureOfEachFile) {
    const fs::path day = File("day");
    fs::create_directories(day);
    fs::copy_file(File("rec.duz"), day / "b.duz");
    // The upper-case extension checks that a folder search finds recordings whatever the case of
    // their extension.
    fs::copy_file(File("rec.duz"), day / "a.DUZ");
    const std::string out = File("day_pictures");
    const ToolResult r = RunTool({"export", day.string(), "--png", out, "--jobs", "2"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    std::set<std::string> expected;
    for (int i = 0; i < kImages; ++i) {
        expected.insert(Name(i, "a"));
        expected.insert(Name(i, "b"));
    }
    EXPECT_EQ(FilesIn(out), expected);
    // The files are handled in name order, although b.duz was created first.
    EXPECT_LT(r.output.find("a.DUZ into"), r.output.find("b.duz into")) << r.output;

    // Without --png the pictures go into a folder beside each recording, named after its stem with
    // _png added. Head 2 made the odd images, hence four pictures per file.
    const ToolResult beside = RunTool({"export", (day / "a.DUZ").string(), (day / "b.duz").string(),
                                       "--sonar", "2", "--jobs", "2"});
    ASSERT_EQ(beside.exitCode, 0) << beside.output;
    EXPECT_EQ(FilesIn(day / "a_png"),
              (std::set<std::string>{Name(1, "a"), Name(3, "a"), Name(5, "a"), Name(7, "a")}));
    EXPECT_EQ(FilesIn(day / "b_png").size(), 4u);
}

// Both an empty folder and one holding only other files must end with code 1, so a mistyped folder
// does not pass as a successful export.
TEST_F(Export, AFolderWithoutRecordingsIsAnError) {
    const fs::path empty = File("empty_day");
    const fs::path notes = File("notes_day");
    fs::create_directories(empty);
    fs::create_directories(notes);
    std::ofstream((notes / "notes.txt").string()) << "no recording";
    for (const fs::path& folder : {empty, notes}) {
        const ToolResult r = RunTool({"export", folder.string(), "--png", File("none")});
        EXPECT_EQ(r.exitCode, 1) << r.output;
        EXPECT_NE(r.output.find(folder.string() + " holds no DUZ file"), std::string::npos)
            << r.output;
    }
}

// The run with one job serves as the reference, and the runs with 4 and 3 jobs must match it in
// names and in bytes. Three jobs do not divide the eight images evenly.
TEST_F(Export, GivesTheSamePicturesForAnyNumberOfJobs) {
    std::vector<std::string> folders;
    for (const char* jobs : {"1", "4", "3"}) {
        folders.push_back(File(std::string("jobs") + jobs));
        const ToolResult r =
            RunTool({"export", File("rec.duz"), "--png", folders.back(), "--jobs", jobs});
        ASSERT_EQ(r.exitCode, 0) << r.output;
        EXPECT_NE(r.output.find("wrote 8 picture(s) of 8 image(s)"), std::string::npos) << r.output;
    }
    const std::set<std::string> names = FilesIn(folders[0]);
    ASSERT_EQ(names.size(), static_cast<size_t>(kImages));
    for (int i = 0; i < kImages; ++i) {
        EXPECT_EQ(names.count(Name(i)), 1u) << Name(i);
    }
    for (size_t f = 1; f < folders.size(); ++f) {
        EXPECT_EQ(FilesIn(folders[f]), names) << folders[f];
        for (const std::string& n : names) {
            EXPECT_EQ(ReadAll(fs::path(folders[f]) / n), ReadAll(fs::path(folders[0]) / n))
                << folders[f] << "/" << n;
        }
    }
}

TEST_F(Export, ChoosesImagesByNumberTimeAndHead) {
    struct Case {
        std::vector<std::string> options;
        std::vector<int> images;
    };
    // A plain number is an image number and a number with s is seconds from the start of the
    // recording, both ends included. From 0.6s to 1.2s leaves the pings at 0.75 and 1.0, images 3
    // and 4. The --every step counts among the images the other options leave: head 1 has 0, 2, 4
    // and 6, so a step of 2 takes 0 and 4. An empty choice is still a success.
    const Case cases[] = {
        {{"--from", "2", "--to", "4"}, {2, 3, 4}},
        {{"--from", "6"}, {6, 7}},
        {{"--to", "0"}, {0}},
        {{"--from", "0.5s", "--to", "1.25s"}, {2, 3, 4, 5}},
        {{"--from", "0.6s", "--to", "1.2s"}, {3, 4}},
        {{"--sonar", "2"}, {1, 3, 5, 7}},
        {{"--sonar", "1", "--every", "2"}, {0, 4}},
        {{"--from", "1", "--every", "3"}, {1, 4, 7}},
        {{"--sonar", "2", "--from", "0.3s", "--to", "5"}, {3, 5}},
        {{"--from", "9"}, {}},
        {{"--sonar", "9"}, {}},
        {{"--from", "5", "--to", "2"}, {}},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Each case gets its own folder, since pictures left by an earlier one would spoil the
        // comparison and make the tool stop at a taken name.
        const std::string folder = File("chosen" + std::to_string(n++));
        std::vector<std::string> args = {"export", File("rec.duz"), "--png", folder, "--jobs", "4"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const ToolResult r = RunTool(args);
        std::string what;
        for (const std::string& o : c.options) {
            what += o + " ";
        }
        EXPECT_EQ(r.exitCode, 0) << what << r.output;
        std::set<std::string> expected;
        for (int i : c.images) {
            expected.insert(Name(i));
        }
        EXPECT_EQ(FilesIn(folder), expected) << what << r.output;
    }
}

TEST_F(Export, StopsAtANameThatIsTakenAndNeverFollowsALink) {
    const fs::path folder = File("taken");
    fs::create_directories(folder);
    std::ofstream(File("precious.txt")) << "precious";
    // The link occupies the name of the fourth picture. Writing through it would replace the text
    // of precious.txt, which is checked after the run.
    fs::create_symlink(File("precious.txt"), folder / Name(3));
    const ToolResult r =
        RunTool({"export", File("rec.duz"), "--png", folder.string(), "--jobs", "4"});
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_NE(r.output.find(Name(3) + " already exists"), std::string::npos) << r.output;
    EXPECT_EQ(ReadAll(File("precious.txt")), "precious");
    // The pictures before it were written, in order; none after it.
    EXPECT_EQ(FilesIn(folder), (std::set<std::string>{Name(0), Name(1), Name(2), Name(3)}));
    EXPECT_TRUE(fs::is_symlink(folder / Name(3)));
}

TEST_F(Export, SaysSoWhenTheRecordingIsCutOff) {
    const std::string whole = ReadAll(File("rec.duz"));
    const std::string cut = File("cut.duz");
    // The temporary stream is closed at the end of the statement, so the shortened file is
    // complete on disk before the tool opens it. Five eighths of the file leaves several whole
    // images at the start and loses the last ones.
    std::ofstream(cut, std::ios::binary) << whole.substr(0, whole.size() * 5 / 8);
    const std::string folder = File("cut");
    const ToolResult r = RunTool({"export", cut, "--png", folder});
    EXPECT_EQ(r.exitCode, 3) << r.output;
    EXPECT_NE(r.output.find("damaged or cut off"), std::string::npos) << r.output;
    const std::set<std::string> names = FilesIn(folder);
    // The bounds are loose because the exact number of whole images depends on the record sizes in
    // the file.
    EXPECT_GE(names.size(), 3u);
    EXPECT_LT(names.size(), static_cast<size_t>(kImages));
    EXPECT_EQ(names.count(Name(0, "cut")), 1u);
}

TEST_F(Export, RefusesBadOptions) {
    // Image numbers must be whole and not negative, so 1.5 is refused without its s. A lone s has
    // no number, and exponent notation is not accepted for seconds.
    const std::vector<std::string> bad[] = {
        {"--from", "abc"}, {"--to", "-3"},   {"--from", "1.5"},  {"--to", "s"},
        {"--jobs", "0"},   {"--sonar", "x"}, {"--from", "2e3s"},
    };
    for (const std::vector<std::string>& options : bad) {
        std::vector<std::string> args = {"export", File("rec.duz"), "--png", File("bad")};
        args.insert(args.end(), options.begin(), options.end());
        const ToolResult r = RunTool(args);
        EXPECT_EQ(r.exitCode, 2) << options[0] << " " << options[1] << "\n" << r.output;
        EXPECT_NE(r.output.find("--" + options[0].substr(2)), std::string::npos) << r.output;
    }
    // The folder must not exist after any of the runs, which shows that options are checked before
    // output is created.
    EXPECT_FALSE(fs::exists(File("bad")));
}

}  // namespace
}  // namespace ovx4tool

#endif  // defined(OVX4_TOOL_PATH)
