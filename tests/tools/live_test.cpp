// ovx4 live on two simulated heads: status lines, pictures and a recording that reads back.
// The tool's tests exist only in builds that make the ovx4 program.
#if defined(OVX4_TOOL_PATH)
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <string>
#include <vector>

#include "tools/tool_runner.h"

namespace fs = boost::filesystem;

namespace ovx4tool {
namespace {

TEST(LiveTool, ImagesTwoHeadsWhileRecording) {
    const fs::path dir = fs::temp_directory_path() / fs::unique_path("ovx4-live-%%%%%%%%");
    fs::create_directories(dir);
    const std::string png = (dir / "fan.png").string();
    const ToolResult r = RunTool({"live", "--heads", "2", "--seconds", "3", "--range", "30",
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
    std::vector<std::string> recordings;
    for (fs::recursive_directory_iterator it(dir / "rec"), end; it != end; ++it) {
        if (it->path().extension() == ".duz") {
            recordings.push_back(it->path().string());
        }
    }
    ASSERT_EQ(recordings.size(), 1u) << r.output;
    const ToolResult info = RunTool({"info", recordings[0]});
    EXPECT_EQ(info.exitCode, 0) << info.output;
    for (const char* says : {"1: ", "2: ", "range 30.0 m", "ends          cleanly"}) {
        EXPECT_NE(info.output.find(says), std::string::npos) << says << "\n" << info.output;
    }
    fs::remove_all(dir);
}

}  // namespace
}  // namespace ovx4tool

#endif  // defined(OVX4_TOOL_PATH)
