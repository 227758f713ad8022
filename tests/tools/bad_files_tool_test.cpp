// ovx4 info and ovx4 recover on the corpus of damaged DUZ files in tests/data/bad: what info
// reports, how recover ends, and which recorded images the recovered file holds when read back
// through the library.
// The tool's tests exist only in builds that make the ovx4 program.
#if defined(OVX4_TOOL_PATH)
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "DUZLogData/ecdlogdatafilehandlers.h"
#include "DUZLogDataTypes/ecdlogtargetimage.h"
#include "tools/tool_runner.h"

namespace fs = boost::filesystem;

namespace ovx4tool {
namespace {

const std::string kDir = std::string(OVX4_TEST_DATA_DIR) + "/bad/";

struct ToolCase {
    const char* file;
    int infoExit;
    int infoImages;  // complete images info reports; -1: "not a DUZ file"
    int recoverExit;
    // The recorded images (0 to 2; pings 0.25 s apart from 1000 s) that the recovered file
    // holds, in order; unused when recover writes nothing.
    std::vector<unsigned int> kept;
};

// Exit codes of info: 0 the file is whole, 3 it is cut off or damaged (its complete images are
// readable), 1 it is no DUZ file. Of recover: 0 the input was whole, 3 data was dropped, 1
// nothing written.
const std::vector<ToolCase> kCases = {
    {"whole.duz", 0, 3, 0, {0, 1, 2}},
    {"empty.duz", 1, -1, 1, {}},
    {"header_only.duz", 0, 0, 0, {}},
    {"foreign.duz", 1, -1, 1, {}},
    {"wrong_version_first.duz", 1, -1, 1, {}},
    {"wrong_version_second.duz", 1, -1, 1, {}},
    {"header_text_not_unicode.duz", 1, -1, 1, {}},
    {"header_text_length.duz", 1, -1, 1, {}},
    {"cut_no_closing_marker.duz", 3, 3, 3, {0, 1, 2}},
    {"cut_half_closing_marker.duz", 3, 3, 3, {0, 1, 2}},
    {"cut_after_image2.duz", 3, 2, 3, {0, 1}},
    {"cut_after_sensor.duz", 3, 1, 3, {0}},
    {"cut_in_record_header.duz", 3, 2, 3, {0, 1}},
    {"cut_in_image3_samples.duz", 3, 2, 3, {0, 1}},
    {"cut_in_image2_zoom.duz", 3, 1, 3, {0}},
    {"cut_in_sensor.duz", 3, 1, 3, {0}},
    // Damage inside image 2: the tool steps over the damaged record and keeps what is whole.
    {"count_targets.duz", 3, 3, 3, {0, 1, 2}},  // image 2 without its targets
    {"count_lines.duz", 3, 2, 3, {0, 2}},
    {"count_beams.duz", 3, 2, 3, {0, 2}},
    {"count_compressed.duz", 3, 2, 3, {0, 2}},
    {"count_ext_header.duz", 3, 2, 3, {0, 2}},
    {"count_ext_lines.duz", 3, 2, 3, {0, 2}},
    {"count_ext_entry_size.duz", 3, 2, 3, {0, 2}},
    {"count_zoom_lines.duz", 3, 2, 3, {0, 2}},
    {"count_zoom_width.duz", 3, 2, 3, {0, 2}},
    {"count_sensor_keys.duz", 3, 3, 3, {0, 1, 2}},  // the sensor record is dropped
    {"count_bearings.duz", 0, 3, 0, {0, 1, 2}},
    {"record_version.duz", 3, 2, 3, {0, 2}},
    {"record_type.duz", 3, 2, 3, {0, 2}},
};

class Scratch {
  public:
    Scratch() : dir_(fs::temp_directory_path() / fs::unique_path("ovx4-bad-%%%%%%%%")) {
        fs::create_directories(dir_);
    }
    ~Scratch() {
        boost::system::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    std::string File(const std::string& name) const { return (dir_ / name).string(); }

  private:
    fs::path dir_;
};

int ReportedImages(const std::string& infoOutput) {
    std::smatch m;
    static const std::regex images(R"(\n  images +([0-9]+))");
    return std::regex_search(infoOutput, m, images) ? std::stoi(m[1]) : -1;
}

TEST(BadFilesTool, CorpusIsCoveredByTheTable) {
    std::set<std::string> inTable;
    for (const ToolCase& c : kCases) {
        inTable.insert(c.file);
    }
    std::ifstream in(kDir + "expected.txt");
    std::string line;
    unsigned int rows = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        ++rows;
        const std::string file = line.substr(0, line.find(' '));
        EXPECT_EQ(inTable.count(file), 1u) << file << " has no row here";
    }
    EXPECT_EQ(rows, kCases.size());
}

TEST(BadFilesTool, InfoAndRecoverOnEveryFile) {
    Scratch scratch;
    for (const ToolCase& c : kCases) {
        SCOPED_TRACE(c.file);
        const std::string path = kDir + c.file;
        const ToolResult info = RunTool({"info", path});
        EXPECT_EQ(info.exitCode, c.infoExit) << info.output;
        if (c.infoImages < 0) {
            EXPECT_NE(info.output.find("not a DUZ file"), std::string::npos) << info.output;
        } else {
            EXPECT_EQ(ReportedImages(info.output), c.infoImages) << info.output;
        }

        const std::string out = scratch.File(c.file);
        const ToolResult recover = RunTool({"recover", path, "-o", out});
        ASSERT_EQ(recover.exitCode, c.recoverExit) << recover.output;
        if (c.recoverExit == 1) {
            EXPECT_FALSE(fs::exists(out));
            continue;
        }
        // The recovered file is closed and whole: info says so, and the library reads back
        // exactly the kept images.
        const ToolResult check = RunTool({"info", out});
        EXPECT_EQ(check.exitCode, 0) << check.output;
        EXPECT_NE(check.output.find("ends          cleanly"), std::string::npos) << check.output;
        EXPECT_EQ(ReportedImages(check.output), static_cast<int>(c.kept.size()));
        if (c.kept.empty()) {
            EXPECT_EQ(fs::file_size(out), 28u);
            continue;
        }
        CECD_InputFile reader(out.c_str());
        reader.WaitForFileInfo();
        EXPECT_EQ(reader.GetInputFileInfo().percentIndexed, 100u);
        ASSERT_EQ(reader.GetNumImages(), c.kept.size());
        CTgtImg image;
        for (unsigned int i = 0; i < c.kept.size(); ++i) {
            unsigned int interval = 0;
            ASSERT_TRUE(reader.GetTargetImage(i, image, interval));
            EXPECT_DOUBLE_EQ(image.pingTime, 1000.0 + 0.25 * c.kept[i]) << "image " << i;
            EXPECT_EQ(image.numRangeLines, 10u);
        }
    }
}

}  // namespace
}  // namespace ovx4tool
#endif  // defined(OVX4_TOOL_PATH)
