// ovx4 live on two simulated heads: status lines, pictures and a recording that reads back.
// The tool's tests exist only in builds that make the ovx4 program.
#if defined(OVX4_TOOL_PATH)
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <signal.h>

#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "DUZLogData/ecdlogdatafilehandlers.h"
#include "DUZLogDataTypes/ecdlogtargetimage.h"
#include "tools/tool_runner.h"

namespace fs = boost::filesystem;

namespace ovx4tool {
namespace {

// A head that falls silent, or is switched off and on, for longer than the serving window is
// shown as lost, then as back; after a power cycle its images come again, at the range set (the
// library sets the head up again). The other head's images never stop.
// A head is reported lost only once it has been heard: the checker builds set the heads up
// several times slower, so there the outage starts later, lasts longer and the run with it.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr const char* kOutageRunSeconds = "18";
constexpr const char* kOutage = "2:3:9";
#else
constexpr const char* kOutageRunSeconds = "14";
constexpr const char* kOutage = "2:1:7";
#endif

TEST(LiveTool, ShowsAHeadLostAndBack) {
    for (const char* outage : {"--silence", "--power-cycle"}) {
        SCOPED_TRACE(outage);
        const ToolResult r = RunTool({"live", "--heads", "2", "--seconds", kOutageRunSeconds,
                                      "--range", "30", outage, kOutage, "--log", "/dev/null"});
        ASSERT_EQ(r.exitCode, 0) << r.output;
        const size_t lost = r.output.find("sonar 2 lost: nothing heard for 5 s");
        const size_t back = r.output.find("sonar 2 back");
        ASSERT_NE(lost, std::string::npos) << r.output;
        ASSERT_NE(back, std::string::npos) << r.output;
        EXPECT_LT(lost, back) << r.output;
        EXPECT_NE(r.output.find("sonar 2 (Halvik)  LOST"), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("(lost 1 time(s))"), std::string::npos) << r.output;
        EXPECT_TRUE(std::regex_search(r.output.substr(back),
                                      std::regex("sonar 2 \\(Halvik\\)  [1-9][0-9.]* img/s  "
                                                 "range 30.0 m")))
            << r.output;
        // Sonar 1 shows images every second after the first.
        EXPECT_EQ(r.output.find("sonar 1 (Torvik)  LOST"), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("sonar 1 (Torvik)  0.0 img/s  range"), std::string::npos)
            << r.output;
    }
}

// The received figure is the share of the images' lines that arrived: every line without loss,
// about half of them at 50 % loss.
TEST(LiveTool, ShowsTheShareOfLinesThatArrived) {
    const std::regex recv("recv ([0-9.]+)%");
    for (const double loss : {0.0, 50.0}) {
        const ToolResult r = RunTool(
            {"live", "--seconds", "3", "--line-loss", std::to_string(loss), "--log", "/dev/null"});
        ASSERT_EQ(r.exitCode, 0) << r.output;
        int shown = 0;
        for (std::sregex_iterator it(r.output.begin(), r.output.end(), recv), end; it != end;
             ++it, ++shown) {
            const double percent = std::stod((*it)[1].str());
            if (loss == 0.0) {
                EXPECT_EQ(percent, 100.0) << r.output;
            } else {
                // Hundreds of lines a second, each lost with even odds.
                EXPECT_GT(percent, 35.0) << r.output;
                EXPECT_LT(percent, 65.0) << r.output;
            }
        }
        EXPECT_GT(shown, 0) << r.output;
    }
}

std::vector<std::string> Recordings(const fs::path& dir) {
    std::vector<std::string> found;
    for (fs::recursive_directory_iterator it(dir), end; it != end; ++it) {
        if (it->path().extension() == ".duz") {
            found.push_back(it->path().string());
        }
    }
    return found;
}

// Seconds of a live run in which both heads have surely imaged: the checker builds run the
// heads' set-up several times slower.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr const char* kBothHeadsImagedSeconds = "8";
#else
constexpr const char* kBothHeadsImagedSeconds = "3";
#endif

TEST(LiveTool, ImagesTwoHeadsWhileRecording) {
    const fs::path dir = fs::temp_directory_path() / fs::unique_path("ovx4-live-%%%%%%%%");
    fs::create_directories(dir);
    const std::string png = (dir / "fan.png").string();
    const ToolResult r =
        RunTool({"live", "--heads", "2", "--seconds", kBothHeadsImagedSeconds, "--range", "30",
                 "--record", (dir / "rec").string(), "--png", png});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // Not a terminal: the status lines follow one another.
    for (const char* says : {"sonar 1 (Torvik)", "sonar 2 (Halvik)", "range 30.0 m", "img/s",
                             "recv ", "temp ", "recording data_", "free"}) {
        EXPECT_NE(r.output.find(says), std::string::npos) << says << "\n" << r.output;
    }
    // The library's progress lines went to the log beside the recording, not to the display.
    EXPECT_EQ(r.output.find("Reconfiguring ... "), std::string::npos) << r.output;
    const fs::path log = dir / "rec" / "ovx4-live.log";
    ASSERT_TRUE(fs::exists(log));
    EXPECT_GT(fs::file_size(log), 0u);

    EXPECT_TRUE(fs::exists(dir / "fan_1.png"));
    EXPECT_TRUE(fs::exists(dir / "fan_2.png"));
    const std::vector<std::string> recordings = Recordings(dir / "rec");
    ASSERT_EQ(recordings.size(), 1u) << r.output;
    const ToolResult info = RunTool({"info", recordings[0]});
    EXPECT_EQ(info.exitCode, 0) << info.output;
    for (const char* says : {"1: ", "2: ", "range 30.0 m", "ends          cleanly"}) {
        EXPECT_NE(info.output.find(says), std::string::npos) << says << "\n" << info.output;
    }
    fs::remove_all(dir);
}

// However a recording session ends (Ctrl-C, kill, a hang-up, or the reader of its output
// leaving), the process exits by itself and the recording ends cleanly: the reader indexes the
// file to its end and reads its last image.
TEST(LiveTool, EveryWayASessionEndsClosesTheRecording) {
    struct Case {
        const char* name;
        int signal;  // 0: the reader of the output leaves
    };
    const Case cases[] = {
        {"SIGHUP", SIGHUP}, {"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}, {"closed output", 0}};
    // A status line that tells of a recording file holding at least one image.
    const std::regex recording("recording data_\\S+  [^\\n]*  [1-9][0-9]* images");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = fs::temp_directory_path() / fs::unique_path("ovx4-end-%%%%%%%%");
        // The time limit only bounds a run that failed to stop.
        ToolProcess p({"live", "--seconds", "120", "--record", dir.string()});
        ASSERT_TRUE(
            p.ReadUntil([&](const std::string& out) { return std::regex_search(out, recording); },
                        std::chrono::seconds(60)))
            << p.Output();
        const auto asked = std::chrono::steady_clock::now();
        if (c.signal != 0) {
            p.Signal(c.signal);
        } else {
            p.CloseOutput();
        }
        const ToolResult r = p.Wait();
        EXPECT_EQ(r.termSignal, 0) << r.output;
        EXPECT_EQ(r.exitCode, 0) << r.output;
        EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(60));
        if (c.signal != 0) {
            EXPECT_NE(r.output.find("sonar 1: "), std::string::npos) << r.output;
        }
        const std::vector<std::string> files = Recordings(dir);
        ASSERT_EQ(files.size(), 1u) << r.output;
        CECD_InputFile reader(files[0].c_str());
        reader.WaitForFileInfo();
        const CECD_InputFile::SInputFileInfo info = reader.GetInputFileInfo();
        EXPECT_EQ(info.percentIndexed, 100u);
        ASSERT_GE(info.numImages, 1u);
        std::unique_ptr<CTgtImg> last(new CTgtImg());
        unsigned interval = 0;
        EXPECT_TRUE(reader.GetTargetImage(info.numImages - 1, *last, interval));
        fs::remove_all(dir);
    }
}

#if defined(OVX4_BARE_COMMS_DIR)
// On a comms library with the network operations only (as the maker's is, to this program) the
// loader finds every name, simulator options are refused, and a network without heads ends in a
// plain "no head" and exit 1.
TEST(LiveTool, RunsOnACommsLibraryWithoutSimulator) {
    const std::vector<std::string> env = {std::string("LD_LIBRARY_PATH=") + OVX4_BARE_COMMS_DIR};
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::vector<const char*> says;
    };
    const Case cases[] = {
        {{"live", "--seconds", "2", "--log", "/dev/null"},
         1,
         {"comms library: bare comms 0.1 (no heads)", "no simulator",
          "waiting for heads on the network", "no head was seen"}},
        {{"live", "--heads", "2", "--seconds", "1"}, 2, {"--heads", "has no simulator"}},
        {{"live", "--line-loss", "5", "--seconds", "1"}, 2, {"--line-loss", "has no simulator"}},
        {{"live", "--silence", "1:1:1", "--seconds", "1"}, 2, {"--silence", "has no simulator"}},
        {{"live", "--power-cycle", "1:1:1", "--seconds", "1"},
         2,
         {"--power-cycle", "has no simulator"}},
    };
    for (const Case& c : cases) {
        const ToolResult r = RunTool(c.args, env);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.args[1] << "\n" << r.output;
        EXPECT_EQ(r.output.find("symbol"), std::string::npos) << r.output;
        for (const char* says : c.says) {
            EXPECT_NE(r.output.find(says), std::string::npos) << says << "\n" << r.output;
        }
    }
}
#endif

}  // namespace
}  // namespace ovx4tool

#endif  // defined(OVX4_TOOL_PATH)
