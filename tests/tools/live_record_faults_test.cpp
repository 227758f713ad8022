// ovx4 live when the recording fails: the library's reason shows at once on standard error and in
// the status line, imaging goes on, the run exits 1 saying why, and the file keeps what was
// written. The tool's tests exist only in builds that make the ovx4 program.
#if defined(OVX4_TOOL_PATH)
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <ctime>
#include <fstream>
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

class LiveRecordFaults : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / fs::unique_path("ovx4-recfault-%%%%%%%%");
        fs::create_directories(dir_);
    }
    void TearDown() override {
        boost::system::error_code ec;
        fs::remove_all(dir_, ec);
    }

    static std::vector<std::string> Recordings(const fs::path& dir) {
        std::vector<std::string> found;
        for (fs::recursive_directory_iterator it(dir), end; it != end; ++it) {
            if (it->path().extension() == ".duz") {
                found.push_back(it->path().string());
            }
        }
        return found;
    }

    // Runs ovx4 live recording into `record` until the library's failure text has shown, then
    // the failed recording in the status line and images still arriving after it, and stops it
    // as Ctrl-C does.
    static ToolResult RunUntilTheFailureShows(const std::string& record) {
        ToolProcess p({"live", "--seconds", "120", "--log", "/dev/null", "--record", record});
        const std::regex imaging("sonar 1 \\(Torvik\\)  [0-9.]+ img/s  range");
        const bool shown = p.ReadUntil(
            [&](const std::string& out) {
                const size_t told = out.find("Error recording to ");
                const size_t failed = out.find("recording FAILED: ", told);
                return told != std::string::npos && failed != std::string::npos &&
                       std::regex_search(out.begin() + static_cast<long>(failed), out.end(),
                                         imaging);
            },
            std::chrono::seconds(60));
        EXPECT_TRUE(shown) << p.Output();
        p.Signal(SIGINT);
        return p.Wait();
    }

    fs::path dir_;
};

// Sets a limit on the size of the files that processes started from now on may write; the
// test's own limit comes back with the destructor.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        rlimit limited = saved_;
        limited.rlim_cur = bytes;
        ok_ = setrlimit(RLIMIT_FSIZE, &limited) == 0;
    }
    ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &saved_); }
    bool Ok() const { return ok_; }

  private:
    rlimit saved_{};
    bool ok_ = false;
};

// A file-size limit in force, as `ulimit -f` sets it, with the size signal left to its default
// (which ends a process outright) or ignored by whoever started the tool: the write that goes
// past the limit fails, and the tool says so with the system's reason and exits 1. The file holds
// every complete image written before the failure.
TEST_F(LiveRecordFaults, AFileSizeLimitFailsTheRecordingWithItsReason) {
    for (const bool inheritIgnored : {false, true}) {
        SCOPED_TRACE(inheritIgnored ? "SIGXFSZ ignored" : "SIGXFSZ default");
        const fs::path record = dir_ / (inheritIgnored ? "ignored" : "default");
        ToolResult r;
        {
            // Room for a few images.
            FileSizeLimit limit(2 * 1024 * 1024);
            ASSERT_TRUE(limit.Ok());
            struct sigaction before {};
            struct sigaction given {};
            given.sa_handler = inheritIgnored ? SIG_IGN : SIG_DFL;
            sigaction(SIGXFSZ, &given, &before);
            r = RunUntilTheFailureShows(record.string());
            sigaction(SIGXFSZ, &before, nullptr);
        }
        EXPECT_EQ(r.termSignal, 0) << r.output;
        EXPECT_EQ(r.exitCode, 1) << r.output;
        const std::vector<std::string> files = Recordings(record);
        ASSERT_EQ(files.size(), 1u) << r.output;
        const std::string& file = files[0];
        EXPECT_NE(r.output.find("Error recording to " + file + "\nFile too large"),
                  std::string::npos)
            << r.output;
        EXPECT_NE(r.output.find("recording FAILED: " + fs::path(file).filename().string() +
                                ": File too large"),
                  std::string::npos)
            << r.output;
        EXPECT_NE(r.output.find("ovx4 live: recording failed: " + file + ": File too large"),
                  std::string::npos)
            << r.output;
        // What was written before the failure reads, as far as it is whole.
        const ToolResult info = RunTool({"info", "--json", file});
        EXPECT_EQ(info.exitCode, 3) << info.output;
        nlohmann::json doc;
        ASSERT_NO_THROW(doc = nlohmann::json::parse(info.output)) << info.output;
        const unsigned images = doc["files"][0]["images"].get<unsigned>();
        EXPECT_GE(images, 1u) << info.output;
        EXPECT_EQ(doc["files"][0]["end"]["kind"], "cut off") << info.output;
        CECD_InputFile reader(file.c_str());
        reader.WaitForFileInfo();
        ASSERT_EQ(reader.GetNumImages(), images);
        std::unique_ptr<CTgtImg> image(new CTgtImg());
        for (unsigned i = 0; i < images; ++i) {
            unsigned interval = 0;
            EXPECT_TRUE(reader.GetTargetImage(i, *image, interval)) << "image " << i;
        }
    }
}

// "YYYYMMDD" of the local day `days` away from today.
std::string LocalDay(int days) {
    const std::time_t t = std::time(nullptr) + days * 86400;
    std::tm tm{};
    localtime_r(&t, &tm);
    char text[16];
    std::strftime(text, sizeof(text), "%Y%m%d", &tm);
    return text;
}

// A folder the recording cannot be made in: the library's day folder is taken by a regular file.
// The reason shows while the tool runs, not only at its end, and the run exits 1.
TEST_F(LiveRecordFaults, ADayFolderThatCannotBeMadeShowsAtOnce) {
    const fs::path record = dir_ / "rec";
    fs::create_directories(record);
    // Yesterday and tomorrow too, so that a run over midnight meets the same.
    for (const int days : {-1, 0, 1}) {
        std::ofstream((record / LocalDay(days)).string()) << "not a folder";
    }
    const ToolResult r = RunUntilTheFailureShows(record.string());
    EXPECT_EQ(r.exitCode, 1) << r.output;
    const std::regex told("Error recording to " + record.string() +
                          "/[0-9]{8}\\n(Not a directory|File exists)\\n");
    EXPECT_TRUE(std::regex_search(r.output, told)) << r.output;
    EXPECT_NE(r.output.find("ovx4 live: recording failed: " + record.string() + "/"),
              std::string::npos)
        << r.output;
    EXPECT_TRUE(Recordings(record).empty());
}

// A record folder below a regular file cannot be made: the tool says why before it starts.
TEST_F(LiveRecordFaults, ARecordFolderBelowAFileIsRefusedWithItsReason) {
    const fs::path file = dir_ / "file";
    std::ofstream(file.string()) << "x";
    const ToolResult r = RunTool(
        {"live", "--seconds", "120", "--log", "/dev/null", "--record", (file / "rec").string()});
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_NE(r.output.find((file / "rec").string() + ": Not a directory"), std::string::npos)
        << r.output;
}

}  // namespace
}  // namespace ovx4tool

#endif  // defined(OVX4_TOOL_PATH)
