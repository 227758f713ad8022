// ovx4 info for scripts and day folders: the JSON document against the library's reader, the
// exit codes of whole, damaged and unreadable files, folders, refused kinds of files, the sample
// stream check and ping times that are no times.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/types.h>

#include <boost/filesystem.hpp>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "DUZLogData/DuzRecordCursor.h"
#include "DUZLogData/ecdlogdatafilehandlers.h"
#include "DUZLogDataTypes/ecdlogtargetimage.h"
#include "ovx4/util.h"
#include "tools/tool_runner.h"

namespace fs = boost::filesystem;

namespace ovx4tool {
namespace {

using Bytes = std::vector<uint8_t>;

// Owns one temporary folder for a test and removes it with all its contents at the end. It must
// not be copied: the first copy destroyed would delete the folder the others still use. File only
// joins a name to the folder and creates nothing.
class Scratch {
  public:
    // Each % becomes a random hex digit, so tests running at once get separate folders.
    Scratch() : dir_(fs::temp_directory_path() / fs::unique_path("ovx4-info-%%%%%%%%")) {
        fs::create_directories(dir_);
    }
    ~Scratch() {
        // The error_code form reports failure without throwing, which a destructor must not do.
        boost::system::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    std::string File(const std::string& name) const { return (dir_ / name).string(); }
    std::string Dir() const { return dir_.string(); }

  private:
    fs::path dir_;
};

// `times.size()` images of 10 lines by 8 beams with these ping times and sonar id 1.
void WriteRecording(const std::string& path, const std::vector<double>& times) {
    CECD_OutputFile writer(path.c_str(), nullptr, false, 100);
    CTgtImg image;
    image.AllocateData(10, 8);
    image.AllocateBearingTable(8);
    image.AllocateExtraLineInfo(10, 1);
    for (unsigned int i = 0; i < 80; ++i) {
        // The first three samples of each row are 0 and the rest lie between 43 and 119, so zeros
        // occur only in those runs. The sample stream check below relies on finding one.
        image.data[i] = static_cast<unsigned char>(i % 8 < 3 ? 0 : 40 + i);  // runs of 3 zeros
    }
    image.sonarId = 1;
    for (const double t : times) {
        image.pingTime = t;
        // ASSERT returns from this helper only; the calling test goes on after a failed write.
        ASSERT_TRUE(writer.WriteTargetImage(image));
    }
}

Bytes ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// Offsets of the records of a file, in order.
std::vector<int64_t> RecordOffsets(const std::string& path) {
    DuzRecordCursor cursor(path, nullptr, DuzRecordCursor::Samples::kSkip);
    std::vector<int64_t> offsets;
    DuzRecordCursor::Record record;
    while (cursor.Next(record)) {
        offsets.push_back(record.offset);
    }
    return offsets;
}

unsigned int ReaderImages(const std::string& path) {
    CECD_InputFile reader(path.c_str());
    reader.WaitForFileInfo();
    return reader.GetNumImages();
}

TEST(InfoTool, JsonAgreesWithTheReaderAndTheExitCodeTellsTheState) {
    Scratch s;
    const std::string whole = s.File("whole.duz");
    WriteRecording(whole, {100.0, 100.05, 100.1, 100.15});
    const Bytes bytes = ReadBytes(whole);
    const std::vector<int64_t> offsets = RecordOffsets(whole);  // 3 records per image
    Bytes damaged = bytes;
    // Flipping all bits changes the byte whatever it held. Of the 12 offsets, index 3 is the first
    // record of the second image, as image numbers count from 0.
    damaged[static_cast<size_t>(offsets[3]) + 2] ^= 0xFF;  // image 1's image record header
    WriteBytes(s.File("damaged.duz"), damaged);
    // Index 9 starts image 3, so the cut leaves three whole images and the first 30 bytes of the
    // fourth.
    WriteBytes(s.File("cut.duz"), Bytes(bytes.begin(), bytes.begin() + offsets[9] + 30));
    WriteBytes(s.File("foreign.duz"), Bytes(100, 'x'));
    struct Case {
        std::string file;
        int exitCode;
        bool duz;
        std::string end;
        size_t stretches;
    };
    // Exit code 3 means readable but not whole, 1 not readable as a recording. A cut end shows
    // only in the end kind, not as a damaged stretch.
    const Case cases[] = {
        {"whole.duz", 0, true, "clean", 0},
        {"damaged.duz", 3, true, "clean", 1},
        {"cut.duz", 3, true, "cut off", 0},
        {"foreign.duz", 1, false, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const ToolResult r = RunTool({"info", "--json", s.File(c.file)});
        EXPECT_EQ(r.exitCode, c.exitCode) << r.output;
        nlohmann::json doc;
        ASSERT_NO_THROW(doc = nlohmann::json::parse(r.output)) << r.output;
        ASSERT_EQ(doc["files"].size(), 1u);
        const nlohmann::json& f = doc["files"][0];
        EXPECT_EQ(f["path"], s.File(c.file));
        EXPECT_EQ(f["duz"], c.duz);
        // A file that isn't recognised is only required to carry an error. The other keys mustn't
        // be read through the const reference, since looking up an absent key there is undefined.
        if (!c.duz) {
            EXPECT_TRUE(f.contains("error"));
            continue;
        }
        EXPECT_EQ(f["images"].get<unsigned int>(), ReaderImages(s.File(c.file)));
        EXPECT_EQ(f["end"]["kind"], c.end);
        EXPECT_EQ(f["damaged"].size(), c.stretches);
        EXPECT_EQ(f["whole"], c.exitCode == 0);
    }
    const ToolResult r = RunTool({"info", "--json", whole});
    const nlohmann::json f = nlohmann::json::parse(r.output)["files"][0];
    EXPECT_EQ(f["images"], 4);
    EXPECT_NEAR(f["duration_s"].get<double>(), 0.15, 1e-9);
    // Three intervals in 0.15 s make 20 per second; dividing the four images by it would give
    // 26.7.
    EXPECT_NEAR(f["image_rate_per_s"].get<double>(), 20.0, 1e-6);
    EXPECT_EQ(f["sonars"][0]["id"], 1);
    EXPECT_EQ(f["records"]["target image"], 4);
    EXPECT_EQ(f["size"].get<uint64_t>(), bytes.size());
}

TEST(InfoTool, AFolderMeansTheDuzFilesInItInNameOrder) {
    Scratch s;
    // Written in reverse of name order, so the listing can't pass by following the order of
    // creation. The upper-case ending of the other file must be accepted too.
    WriteRecording(s.File("b.duz"), {1.0});
    WriteRecording(s.File("a.DUZ"), {1.0, 2.0});
    WriteBytes(s.File("notes.txt"), Bytes(40, 'n'));
    const ToolResult r = RunTool({"info", s.Dir()});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    const size_t a = r.output.find(s.File("a.DUZ"));
    const size_t b = r.output.find(s.File("b.duz"));
    // npos is the largest size_t, so without these two stops a missing b.duz would pass the order
    // check.
    ASSERT_NE(a, std::string::npos) << r.output;
    ASSERT_NE(b, std::string::npos) << r.output;
    EXPECT_LT(a, b);
    EXPECT_EQ(r.output.find("notes.txt"), std::string::npos);
}

// What cannot be read is refused at once with the reason, and never shows a size.
TEST(InfoTool, RefusesWhatItCannotReadAtOnceWithTheReason) {
    Scratch s;
    const std::string fifo = s.File("fifo.duz");
    // Opening a FIFO for reading normally blocks until someone opens it for writing, so the tool
    // has to find out what kind of file this is without a blocking open, or the test hangs.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string empty = s.File("empty");
    fs::create_directories(empty);
    const std::string missing = s.File("missing.duz");
    struct Case {
        std::vector<std::string> args;
        std::string text;
    };
    const Case cases[] = {
        {{"info", fifo}, "cannot open " + fifo + ": Not a regular file (a FIFO)"},
        {{"info", missing}, "cannot open " + missing + ": No such file or directory"},
        {{"info", empty}, "cannot open " + empty + ": Is a directory"},
        {{"recover", empty, "-o", s.File("out.duz")}, "cannot open " + empty + ": Is a directory"},
        {{"recover", fifo, "-o", s.File("out.duz")}, "Not a regular file (a FIFO)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        const ToolResult r = RunTool(c.args);
        EXPECT_EQ(r.exitCode, 1) << r.output;
        EXPECT_NE(r.output.find(c.text), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("EiB"), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("size"), std::string::npos) << r.output;
    }
}

// A run count changed inside image 1's sample stream: the file still reads whole, and only the
// check finds it, naming the image and where its record is.
TEST(InfoTool, CheckWarnsOfASampleStreamThatDoesNotEndWhereItShould) {
    Scratch s;
    const std::string path = s.File("streams.duz");
    WriteRecording(path, {10.0, 10.1, 10.2});
    EXPECT_EQ(RunTool({"info", "--check", path}).exitCode, 0);

    const std::vector<int64_t> offsets = RecordOffsets(path);
    const size_t record = static_cast<size_t>(offsets[3]);  // image 1's image record
    // The sum places the stream 214 bytes after the record's start. The four bytes just before it
    // hold its length.
    const size_t stream = record + 4 + 146 + 8 * 8;
    Bytes bytes = ReadBytes(path);
    uint32_t length = 0;
    std::memcpy(&length, &bytes[stream - 4], 4);
    size_t pair = stream;
    // Looks for the 0x00 that opens a run, whose count is the byte after it. The bound keeps pair
    // + 1 inside the stream.
    while (pair < stream + length - 3 && bytes[pair] != 0x00) {
        ++pair;
    }
    ASSERT_LT(pair, stream + length - 3) << "no run in the stream";
    // Only the count changes, not the length of the file or of the stored stream, so the records
    // still follow one another as before.
    bytes[pair + 1] = static_cast<uint8_t>(bytes[pair + 1] + 3);
    WriteBytes(path, bytes);

    EXPECT_EQ(RunTool({"info", path}).exitCode, 0) << "the damage reads whole";
    const ToolResult r = RunTool({"info", "--check", path});
    EXPECT_EQ(r.exitCode, 3) << r.output;
    EXPECT_NE(r.output.find("warning       image 1 at byte " + WithThousands(record)),
              std::string::npos)
        << r.output;
    const ToolResult j = RunTool({"info", "--check", "--json", path});
    const nlohmann::json f = nlohmann::json::parse(j.output)["files"][0];
    ASSERT_EQ(f["warnings"].size(), 1u);
    EXPECT_EQ(f["warnings"][0]["image"], 1);
    EXPECT_EQ(f["warnings"][0]["offset"].get<int64_t>(), static_cast<int64_t>(record));
}

TEST(InfoTool, PingTimesThatAreNoTimesGiveNoDuration) {
    Scratch s;
    const std::string path = s.File("times.duz");
    // Neither a number far beyond any calendar nor a negative one may be taken as a time. Printed
    // in full, 1e300 would show a long row of zeros, which the search for "00000000" rules out.
    WriteRecording(path, {1e300, -1.0});
    const ToolResult r = RunTool({"info", path});
    EXPECT_NE(r.output.find("duration      unknown"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("00000000"), std::string::npos) << r.output;
    const nlohmann::json f =
        nlohmann::json::parse(RunTool({"info", "--json", path}).output)["files"][0];
    // The keys stay in the document with the value null, so a script can tell an unknown time from
    // a real one.
    EXPECT_TRUE(f["duration_s"].is_null());
    EXPECT_TRUE(f["first_ping"].is_null());
}

}  // namespace
}  // namespace ovx4tool
