// The DUZ writer: names, framing of the records, rollover, reports and failures.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/archive/binary_oarchive.hpp>
#include <boost/filesystem.hpp>

#include "DUZLogData/DuzFileFaults.h"
#include "DUZLogData/duz_file_test_util.h"
#include "DUZLogData/ecdlogdatafilehandlers.h"

namespace {

using duzfile::Bytes;
using duzfile::ImageShape;
using duzfile::ScratchDir;

// These 26 bytes open every file the tests compare byte for byte, so the first record starts at
// offset 26. The sensor test relies on that offset as a plain number.
const Bytes kFileHeader = {0x0F, 0x0F, 0x0F, 0x0F, 0xFF, 0xFE, 0xFF, 0x09, 0x4D,
                           0x00, 0x61, 0x00, 0x69, 0x00, 0x6E, 0x00, 0x20, 0x00,
                           0x44, 0x00, 0x61, 0x00, 0x74, 0x00, 0x61, 0x00};
// Two bytes that end a file. A writer closed without any image therefore leaves 26 + 2 = 28 bytes.
const Bytes kEndMarker = {0xDE, 0xDE};

// Leaves a one-byte file, so a test can both occupy a name and later prove, by reading that single
// byte back, that the writer did not touch it.
void Touch(const std::string& path) {
    duzfile::WriteFile(path, Bytes{1});
}

// The records one image should become, each framed by its header and the end marker, produced
// by the record classes themselves.
Bytes ExpectedImageRecords(CTgtImg& image) {
    // Binary mode keeps the stream from translating bytes, which would spoil a byte-for-byte
    // comparison.
    std::stringstream ss(std::ios::in | std::ios::out | std::ios::binary);
    {
        // The flags leave out the archive's own preamble, so the stream holds record bytes alone.
        // The enclosing block ends the archive before the stream's contents are taken.
        boost::archive::binary_oarchive ar(ss,
                                           boost::archive::no_header | boost::archive::no_codecvt);
        // Calls serialize directly instead of using the archive's << operator, which could add
        // Boost's class information to the output. The record bodies below are written the same
        // way.
        auto header = [&](CRecordHeader::ERecordType type) {
            CRecordHeader h(type);
            h.serialize(ar, 0);
        };
        // An image without targets gets no target record at all, not an empty one, so its first
        // record is then the image record. The order of the records here is the order the file
        // must have.
        if (image.Size() != 0) {
            CTargetRecordDUZType2 targets;
            image.SaveToDUZRecord(targets);
            header(CRecordHeader::eTargetRecord);
            targets.serialize(ar, 0);
            DuzWriteEndMarker(ar);
        }
        CTargetImageRecordDUZType3 samples;
        image.SaveToDUZRecord(samples);
        header(CRecordHeader::eTargetImageRecord);
        samples.serialize(ar, 0);
        DuzWriteEndMarker(ar);
        CPingExtRecordDUZType4 extension;
        image.SaveToDUZRecord(extension);
        header(CRecordHeader::ePingExtRecord);
        extension.save(ar, 0);
        DuzWriteEndMarker(ar);
        CAcousticZoomRecordDUZType5 zoom;
        image.SaveToDUZRecord(zoom);
        header(CRecordHeader::eAcousticZoomRecord);
        zoom.serialize(ar, 0);
        DuzWriteEndMarker(ar);
    }
    const std::string s = ss.str();
    return Bytes(s.begin(), s.end());
}

// Joins the parts in the given order, so that an expected file can be spelled out as header,
// records and closing marker.
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// Collects every report of a writer.
struct ReportLog {
    CECD_OutputFile::SigOutputFileInfo signal;
    std::vector<console::SOutputFileInfo> reports;
    ReportLog() {
        signal.connect([this](console::SOutputFileInfo* info) { reports.push_back(*info); });
    }
};

TEST(OutputFileNaming, PlainRuleTakesFirstFreeSuffix) {
    struct Case {
        std::vector<std::string> existing;
        std::string path;
        std::string expected;
    };
    // The search starts at _2 and takes the first gap: with a.duz and a_3.duz present the result
    // is a_2.duz, not a_4.duz. The suffix goes before the extension, or at the end of a name that
    // has none.
    const std::vector<Case> cases = {
        {{}, "a.duz", "a.duz"},
        {{"a.duz"}, "a.duz", "a_2.duz"},
        {{"a.duz", "a_2.duz"}, "a.duz", "a_3.duz"},
        {{"a.duz", "a_3.duz"}, "a.duz", "a_2.duz"},
        {{"rec"}, "rec", "rec_2"},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        for (const std::string& name : c.existing) {
            Touch(dir.file(name));
        }
        // Construction alone picks the name and creates the file, which is why it can be checked
        // while the writer is still open and has no image.
        CECD_OutputFile writer(dir.file(c.path).c_str(), nullptr, false, 100);
        EXPECT_EQ(writer.GetFileInfo().fileName, dir.file(c.expected)) << c.path;
        EXPECT_TRUE(boost::filesystem::exists(dir.file(c.expected)));
        for (const std::string& name : c.existing) {
            EXPECT_EQ(duzfile::ReadFile(dir.file(name)), Bytes{1}) << "overwrote " << name;
        }
    }
}

// Makes a file at one name just before the writer creates it, as another program could
// between the writer's choice of the name and its creation.
class FileMadeMeanwhile : public duz_io::IFileFaults {
  public:
    explicit FileMadeMeanwhile(std::string at) : at_(std::move(at)) {}
    int Before(duz_io::EFileStep step, const char* path, std::size_t) noexcept override {
        // Acts at the create step, after the name has been chosen, so the writer's earlier check
        // for a free name cannot have seen this file.
        if (step == duz_io::EFileStep::eCreate && at_ == path) {
            Touch(at_);
            // Forgetting the name makes the hook fire once; later creations pass undisturbed.
            at_.clear();
        }
        // Zero injects no error. The collision the writer meets comes from the file that now
        // really exists.
        return 0;
    }

  private:
    std::string at_;
};

// A name taken by a link (dangling or not) or by a file made after the name was chosen moves
// on to the next free name; nothing is written through a link or over a file.
TEST(OutputFileNaming, TakenNamesMoveOnAndLinksAreNeverFollowed) {
    enum class Taken { kDanglingLink, kLinkToFile, kFileMadeMeanwhile };
    for (Taken taken : {Taken::kDanglingLink, Taken::kLinkToFile, Taken::kFileMadeMeanwhile}) {
        SCOPED_TRACE(static_cast<int>(taken));
        ScratchDir dir;
        const std::string target = dir.file("elsewhere");
        // The hook is installed in all three cases but is given the contested name in the last one
        // alone; the link cases depend on what is already in the directory.
        FileMadeMeanwhile race(taken == Taken::kFileMadeMeanwhile ? dir.file("a.duz") : "");
        if (taken == Taken::kLinkToFile) {
            Touch(target);
        }
        if (taken != Taken::kFileMadeMeanwhile) {
            boost::filesystem::create_symlink(target, dir.file("a.duz"));
        }
        duz_io::SetFileFaults(&race);
        // The inner block destroys the writer before the hook is removed and before the file is
        // read, so the closing marker is already on disk.
        std::string name;
        {
            CECD_OutputFile writer(dir.file("a.duz").c_str(), nullptr, false, 100);
            name = writer.GetFileInfo().fileName;
        }
        // The hook is a local object reached through a global pointer, so it must be unhooked
        // before this iteration ends.
        duz_io::SetFileFaults(nullptr);
        EXPECT_EQ(name, dir.file("a_2.duz"));
        EXPECT_EQ(duzfile::ReadFile(name), Cat({kFileHeader, kEndMarker}));
        if (taken == Taken::kFileMadeMeanwhile) {
            EXPECT_EQ(duzfile::ReadFile(dir.file("a.duz")), Bytes{1});
        } else {
            EXPECT_TRUE(boost::filesystem::is_symlink(dir.file("a.duz")));
            // For the dangling link the target must still be absent: had the writer opened a.duz
            // through the link, the file would have been created there.
            EXPECT_EQ(boost::filesystem::exists(target), taken == Taken::kLinkToFile);
            if (taken == Taken::kLinkToFile) {
                EXPECT_EQ(duzfile::ReadFile(target), Bytes{1});
            }
        }
    }
}

TEST(OutputFileNaming, TimeStampedRuleUsesDirectoryAndNeverOverwrites) {
    ScratchDir dir;
    // Group 1 is the stamp and group 2 the optional suffix with its underscore; the check for
    // equal seconds below uses both.
    const std::regex stamped(R"(data_(\d{4}-\d{2}-\d{2}-\d{6})(_\d+)?\.duz)");
    // The path may be the directory itself or a file in it. In the second case just the directory
    // part is used and the given file name is dropped.
    for (const std::string& path : {dir.path(), dir.file("20240501T120000.duz")}) {
        CECD_OutputFile writer(path.c_str(), nullptr, true, 100);
        const boost::filesystem::path name(writer.GetFileInfo().fileName);
        EXPECT_EQ(name.parent_path().string(), dir.path()) << path;
        EXPECT_TRUE(std::regex_match(name.filename().string(), stamped)) << name;
    }

    // Files opened within the same second get the suffixes _2, _3, ... on the stamp.
    CECD_OutputFile writer(dir.path().c_str(), nullptr, true, 100);
    bool sameSecondSeen = false;
    // A second may tick over between the two calls, and then the names prove nothing about
    // suffixes. Such a pair is skipped and another is tried, up to 20 times.
    for (int attempt = 0; attempt < 20 && !sameSecondSeen; ++attempt) {
        const std::string first = writer.getOutputFileName();
        // Asking for a name creates no file, so the first name is occupied by hand to force the
        // second call past it.
        Touch(first);
        const std::string second = writer.getOutputFileName();
        std::smatch a, b;
        const std::string firstName = boost::filesystem::path(first).filename().string();
        const std::string secondName = boost::filesystem::path(second).filename().string();
        ASSERT_TRUE(std::regex_match(firstName, a, stamped)) << first;
        ASSERT_TRUE(std::regex_match(secondName, b, stamped)) << second;
        if (a[1] == b[1]) {
            // A plain stamp counts as 1, and substr(1) drops the underscore. If the first name
            // ends in _3, n is 3 and the second name must end in _4.
            const int n = a[2].matched ? std::stoi(a[2].str().substr(1)) : 1;
            EXPECT_GE(n, 2);  // the writer's own file holds the plain stamp
            EXPECT_EQ(secondName, "data_" + a[1].str() + "_" + std::to_string(n + 1) + ".duz");
            sameSecondSeen = true;
        }
    }
    EXPECT_TRUE(sameSecondSeen);
}

TEST(OutputFile, FileIsHeaderThenFramedRecordsThenClosingMarker) {
    ScratchDir dir;
    { CECD_OutputFile writer(dir.file("empty.duz").c_str(), nullptr, false, 100); }
    EXPECT_EQ(duzfile::ReadFile(dir.file("empty.duz")), Cat({kFileHeader, kEndMarker}));

    CTgtImg plain;
    duzfile::FillImage(plain, ImageShape{});
    CTgtImg withTargets;
    ImageShape targetShape;
    targetShape.targets = 2;
    targetShape.seed = 2;
    duzfile::FillImage(withTargets, targetShape);
    {
        CECD_OutputFile writer(dir.file("images.duz").c_str(), nullptr, false, 100);
        EXPECT_TRUE(writer.WriteTargetImage(plain));
        EXPECT_TRUE(writer.WriteTargetImage(withTargets));
        EXPECT_TRUE(writer.WriteTargetImage(plain));
    }
    const Bytes plainRecords = ExpectedImageRecords(plain);
    const Bytes targetRecords = ExpectedImageRecords(withTargets);
    // Makes sure the two images really cover both layouts, starting with an image record and with
    // a target record, before the whole file is compared.
    ASSERT_EQ(plainRecords[0], 0x03);  // no target record without targets
    ASSERT_EQ(targetRecords[0], 0x02);
    EXPECT_EQ(duzfile::ReadFile(dir.file("images.duz")),
              Cat({kFileHeader, plainRecords, targetRecords, plainRecords, kEndMarker}));
}

TEST(OutputFile, RollsOverBeforeLimitAndAnnouncesEveryFile) {
    ScratchDir dir;
    ReportLog log;
    ImageShape shape;
    // The sizes are chosen so that one image fits under the limit of 1 MiB while 30 of them need
    // several files.
    shape.lines = 400;
    shape.beams = 256;
    const unsigned int kImages = 30;
    {
        CECD_OutputFile writer(dir.path().c_str(), &log.signal, true, 1);
        for (unsigned int i = 0; i < kImages; ++i) {
            CTgtImg image;
            // The ping time serves as a serial number, running from 10 to 39, so that lost,
            // repeated or reordered images show up on reading.
            shape.pingTime = 10.0 + i;
            duzfile::FillImage(image, shape);
            ASSERT_LT(image.sizeOnDisk(), 1048576u);
            ASSERT_TRUE(writer.WriteTargetImage(image)) << i;
        }
    }
    std::vector<std::string> files;
    for (const console::SOutputFileInfo& report : log.reports) {
        // A report with no images is the one sent when a file is opened, so these reports list the
        // files in the order of their creation.
        if (report.numImages == 0) {
            EXPECT_EQ(report.fileSize, 0u);
            files.push_back(report.fileName);
        }
    }
    // Three files mean at least two rollovers, so a file that was itself opened by a rollover is
    // rolled over as well.
    ASSERT_GE(files.size(), 3u);
    for (std::size_t i = 1; i < files.size(); ++i) {
        EXPECT_NE(files[i], files[i - 1]);
    }
    // Every file stays within the limit, and together they hold every image in order.
    unsigned int next = 0;
    for (const std::string& file : files) {
        EXPECT_LE(boost::filesystem::file_size(file), 1048576u) << file;
        CECD_InputFile reader(file.c_str());
        reader.WaitForFileInfo();
        const CECD_InputFile::SInputFileInfo info = reader.GetInputFileInfo();
        EXPECT_EQ(info.percentIndexed, 100u);
        EXPECT_GE(info.numImages, 1u);
        // The index i restarts with each file while next runs on. If the first file held 5 images,
        // image 0 of the second would have to carry 15.0.
        for (unsigned int i = 0; i < info.numImages; ++i, ++next) {
            CTgtImg image;
            unsigned int interval = 0;
            ASSERT_TRUE(reader.GetTargetImage(i, image, interval));
            EXPECT_EQ(image.pingTime, 10.0 + next);
        }
    }
    EXPECT_EQ(next, kImages);
}

TEST(OutputFile, ImageLargerThanLimitGetsAFileOfItsOwnButNoEmptyFile) {
    ScratchDir dir;
    ReportLog log;
    ImageShape big;
    // 2100 x 512 is 1,075,200 samples, already more than the limit of 1,048,576 bytes at one byte
    // each.
    big.lines = 2100;
    big.beams = 512;  // estimate above 1 MiB
    ImageShape small;
    {
        CECD_OutputFile writer(dir.file("r.duz").c_str(), &log.signal, false, 1);
        // The first big image goes into the fresh r.duz although it exceeds the limit, since
        // rolling over there would leave a file without images. Each later image finds a file
        // already past the limit and moves on.
        for (const ImageShape* shape : {&big, &big, &small}) {
            CTgtImg image;
            duzfile::FillImage(image, *shape);
            ASSERT_TRUE(writer.WriteTargetImage(image));
        }
    }
    // r.duz: first big image; r_2.duz: second big image; r_3.duz: the small one.
    for (const char* name : {"r.duz", "r_2.duz", "r_3.duz"}) {
        CECD_InputFile reader(dir.file(name).c_str());
        reader.WaitForFileInfo();
        EXPECT_EQ(reader.GetInputFileInfo().numImages, 1u) << name;
    }
    EXPECT_FALSE(boost::filesystem::exists(dir.file("r_4.duz")));
}

TEST(OutputFile, ReportsAtMostOncePerSecondWithFreshFigures) {
    ScratchDir dir;
    ReportLog log;
    CTgtImg image;
    duzfile::FillImage(image, ImageShape{});
    // Taken before the writer exists, so the time measured below is never shorter than the time
    // since the opening report.
    const auto start = std::chrono::steady_clock::now();
    CECD_OutputFile writer(dir.file("r.duz").c_str(), &log.signal, false, 100);
    ASSERT_EQ(log.reports.size(), 1u);
    const console::SOutputFileInfo opened = log.reports[0];
    EXPECT_EQ(opened.fileName, dir.file("r.duz"));
    EXPECT_EQ(opened.numImages, 0u);
    EXPECT_EQ(opened.fileSize, 0u);
    EXPECT_EQ(opened.recordTimeRemaining, 93600);
    EXPECT_GT(opened.diskSpaceAvailable, 0u);
    EXPECT_GT(opened.diskPercentAvailable, 0.0);
    EXPECT_LE(opened.diskPercentAvailable, 100.0);

    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(writer.WriteTargetImage(image));
    }
    // On a slow machine a second report may rightly be due by now, so the check is made just when
    // less than 900 ms have passed.
    if (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(900)) {
        EXPECT_EQ(log.reports.size(), 1u) << "a report within the first second";
    }

    // Let a whole second pass on the clock; the next image is reported.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    ASSERT_TRUE(writer.WriteTargetImage(image));
    ASSERT_EQ(log.reports.size(), 2u);
    const console::SOutputFileInfo report = log.reports[1];
    // Three quick images plus the one just written: the figures include the image that triggered
    // the report.
    EXPECT_EQ(report.numImages, 4u);
    writer.closeFile();
    // The reported size counts everything written up to that moment; closing adds the two bytes of
    // the end marker.
    EXPECT_EQ(report.fileSize + 2, boost::filesystem::file_size(dir.file("r.duz")));
    // Remaining time = available bytes / bytes per second of an interval of 1 to 30 seconds.
    const double perByte = static_cast<double>(report.diskSpaceAvailable) / report.fileSize;
    EXPECT_GE(report.recordTimeRemaining, static_cast<std::int64_t>(perByte * 1.0));
    EXPECT_LE(report.recordTimeRemaining, static_cast<std::int64_t>(perByte * 30.0));
}

TEST(OutputFile, RemainingTimeAndPercentStayFiniteOnZeroRateOrCapacity) {
    struct Case {
        std::uint64_t available;
        double rate;
        std::int64_t previous;
        std::int64_t expected;
    };
    // Results are truncated: 1,000,000 / 3,000 gives 333. An infinite rate keeps the previous
    // estimate instead of yielding 0, a quotient too large for the result type is capped at its
    // maximum, and a full disk gives a genuine 0.
    const Case cases[] = {
        {1000000, 1000.0, 93600, 1000},
        {1000000, 3000.0, 93600, 333},
        {1000000, 0.0, 4242, 4242},  // no bytes in the interval: the last estimate stands
        {1000000, -5.0, 4242, 4242},
        {1000000, std::numeric_limits<double>::infinity(), 7, 7},
        {std::numeric_limits<std::uint64_t>::max(), 1e-300, 1,
         std::numeric_limits<std::int64_t>::max()},
        {0, 100.0, 93600, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CECD_OutputFile::RecordTimeRemaining(c.available, c.rate, c.previous), c.expected)
            << c.available << " / " << c.rate;
    }
    // A capacity of zero must give 0 percent, not the infinity or NaN of a plain division.
    EXPECT_EQ(CECD_OutputFile::DiskPercentAvailable(500, 0), 0.0);
    EXPECT_EQ(CECD_OutputFile::DiskPercentAvailable(0, 0), 0.0);
    EXPECT_DOUBLE_EQ(CECD_OutputFile::DiskPercentAvailable(250, 1000), 25.0);
}

TEST(OutputFile, SensorRecordsOnlyFollowTheFirstImage) {
    ScratchDir dir;
    CTgtImg image;
    duzfile::FillImage(image, ImageShape{});
    CSensorSOS sensor;
    sensor.speedOfSound = 1487.5f;
    std::uint64_t sizeBefore = 0;
    {
        CECD_OutputFile writer(dir.file("s.duz").c_str(), nullptr, false, 100);
        // The call succeeds but leaves no bytes behind, as the size check below confirms: the file
        // has room for one sensor record, not two.
        EXPECT_TRUE(writer.WriteSensorRecord(&sensor));  // nothing written yet
        ASSERT_TRUE(writer.WriteTargetImage(image));
        EXPECT_TRUE(writer.WriteSensorRecord(&sensor));
        ASSERT_TRUE(writer.WriteTargetImage(image));
    }
    const Bytes bytes = duzfile::ReadFile(dir.file("s.duz"));
    const Bytes records = ExpectedImageRecords(image);
    sizeBefore = kFileHeader.size() + records.size();
    // Header, image, sensor record (header 4, body 21 with the type byte, marker 2), image,
    // closing marker.
    ASSERT_EQ(bytes.size(), sizeBefore + 27 + records.size() + 2);
    EXPECT_EQ(Bytes(bytes.begin() + 26, bytes.begin() + 26 + records.size()), records);
    // Six bytes cover the 4-byte record header and the first two bytes of the body.
    const Bytes sensorStart(bytes.begin() + sizeBefore, bytes.begin() + sizeBefore + 6);
    EXPECT_EQ(sensorStart, (Bytes{0x01, 0x00, 0xEF, 0xEF, 0x06, 0x06}));

    CECD_InputFile reader(dir.file("s.duz").c_str());
    reader.WaitForFileInfo();
    ASSERT_EQ(reader.GetInputFileInfo().numImages, 2u);
    // The record was written between the images, so it belongs to index 1, the image that follows
    // it. The caller owns the returned object.
    std::unique_ptr<CSensorInfo> first(reader.GetFirstSensorRecord(1));
    ASSERT_NE(first, nullptr);
    // The type must be confirmed before the downcast on the next line.
    ASSERT_EQ(first->sensorType, CSensorInfo::eSensorSOS);
    EXPECT_EQ(static_cast<CSensorSOS*>(first.get())->speedOfSound, 1487.5f);
    // Continues the walk begun at image 1, so it has to come before the lookup for image 0, which
    // starts a new one.
    EXPECT_EQ(reader.GetNextSensorRecord(), nullptr);
    EXPECT_EQ(reader.GetFirstSensorRecord(0), nullptr);
}

TEST(OutputFile, UncreatableFileFailsConstructionAndFailedRolloverStopsWriting) {
    ScratchDir dir;
    // The writer does not create parent directories, and a first file that cannot be created
    // throws instead of leaving an unusable writer.
    EXPECT_ANY_THROW(CECD_OutputFile(dir.file("missing/x.duz").c_str(), nullptr, false, 100));

    const std::string sub = dir.file("sub");
    boost::filesystem::create_directories(sub);
    CTgtImg image;
    ImageShape shape;
    shape.lines = 400;
    shape.beams = 256;
    duzfile::FillImage(image, shape);
    CECD_OutputFile writer((sub + "/a.duz").c_str(), nullptr, false, 1);
    ASSERT_TRUE(writer.WriteTargetImage(image));
    EXPECT_EQ(writer.LastError(), "");
    // The directory goes away: the next file cannot be created.
    boost::filesystem::remove_all(sub);
    bool failed = false;
    // The open file can still take images until it nears the limit, so the failure shows up some
    // writes later, when a new file is needed.
    for (int i = 0; i < 20 && !failed; ++i) {
        failed = !writer.WriteTargetImage(image);
    }
    ASSERT_TRUE(failed);
    // The reason of the failed rollover is kept for the host, and so is that of the next write.
    EXPECT_NE(writer.LastError(), "");
    // After a failed rollover the writer stays closed; it does not fall back to the previous file,
    // and later writes are refused with their own reason.
    EXPECT_FALSE(writer.isOpen());
    EXPECT_FALSE(writer.WriteTargetImage(image));
    EXPECT_EQ(writer.LastError(), "No file is open.");
    EXPECT_FALSE(boost::filesystem::exists(sub));
}

}  // namespace
