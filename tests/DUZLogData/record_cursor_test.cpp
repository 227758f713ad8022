// The record cursor: whole records with their offsets, damage crossed and reported with its
// offset at a cost bounded by the damaged stretch, how a walk ends, and which files it refuses.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "DUZLogData/DuzRecordCursor.h"
#include "DUZLogData/duz_file_test_util.h"
#include "DUZLogData/ecdlogdatafilehandlers.h"

namespace {

using duzfile::Bytes;
using duzfile::ImageShape;
using duzfile::ScratchDir;

struct DamageLog : DuzRecordCursor::Reporter {
    std::vector<DuzRecordCursor::Damage> damages;
    void OnDamage(const DuzRecordCursor::Damage& damage) override { damages.push_back(damage); }
};

// Three images of records 2, 3, 4, 5 (two targets each), closed.
Bytes ThreeImageFile(const ScratchDir& dir) {
    const std::string path = dir.file("three.duz");
    {
        CECD_OutputFile writer(path.c_str(), nullptr, false, 100);
        CTgtImg image;
        for (unsigned int i = 0; i < 3; ++i) {
            ImageShape shape;
            shape.pingTime = 1000.0 + i;
            shape.targets = 2;
            shape.seed = i + 1;
            duzfile::FillImage(image, shape);
            EXPECT_TRUE(writer.WriteTargetImage(image));
        }
    }
    return duzfile::ReadFile(path);
}

std::vector<DuzRecordCursor::Record> Walk(DuzRecordCursor& cursor) {
    std::vector<DuzRecordCursor::Record> records;
    DuzRecordCursor::Record record;
    while (cursor.Next(record)) {
        records.push_back(record);
    }
    return records;
}

std::vector<std::int64_t> RecordOffsets(const std::string& path) {
    DuzRecordCursor cursor(path, nullptr, DuzRecordCursor::Samples::kSkip);
    std::vector<std::int64_t> offsets;
    for (const DuzRecordCursor::Record& r : Walk(cursor)) {
        offsets.push_back(r.offset);
    }
    return offsets;
}

TEST(RecordCursor, YieldsEveryRecordWithItsOffsetsAndEndsClean) {
    ScratchDir dir;
    const Bytes bytes = ThreeImageFile(dir);
    DamageLog log;
    DuzRecordCursor cursor(dir.file("three.duz"), &log, DuzRecordCursor::Samples::kDecode);
    const std::vector<DuzRecordCursor::Record> records = Walk(cursor);
    ASSERT_EQ(records.size(), 12u);
    std::int64_t expectedOffset = 26;
    for (std::size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i].type, static_cast<std::uint32_t>(2 + i % 4)) << i;
        EXPECT_EQ(records[i].offset, expectedOffset) << i;
        expectedOffset = records[i].end;
    }
    EXPECT_EQ(records.back().end, static_cast<std::int64_t>(bytes.size()) - 2);
    EXPECT_EQ(cursor.GetEnd(), DuzRecordCursor::End::kClean);
    EXPECT_TRUE(log.damages.empty());
    EXPECT_EQ(cursor.GetWork().parsed, 0u);
}

// Damage in the middle is reported with where it begins and where whole records go on; how a
// walk ends follows from the last bytes.
TEST(RecordCursor, CrossesDamageAndTellsHowTheFileEnds) {
    ScratchDir dir;
    const Bytes whole = ThreeImageFile(dir);
    const std::vector<std::int64_t> offsets = RecordOffsets(dir.file("three.duz"));
    const std::int64_t thirdImage = offsets[8];
    Bytes damaged = whole;
    damaged[static_cast<std::size_t>(offsets[5]) + 2] ^= 0xFF;  // image 2's type 3 header
    Bytes garbageEnd = whole;
    garbageEnd.back() = 0x00;
    struct Case {
        const char* what;
        Bytes bytes;
        std::size_t records;
        DuzRecordCursor::End end;
        std::vector<std::int64_t> damageAt;
        std::vector<std::int64_t> resumedAt;
    };
    const Case cases[] = {
        {"damaged image record header",
         damaged,
         11,
         DuzRecordCursor::End::kClean,
         {offsets[5]},
         {offsets[6]}},
        {"no closing marker",
         Bytes(whole.begin(), whole.end() - 2),
         12,
         DuzRecordCursor::End::kNoClosingMarker,
         {},
         {}},
        {"cut in the third image",
         Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(thirdImage + 30)),
         8,
         DuzRecordCursor::End::kCutOff,
         {thirdImage},
         {-1}},
        {"wrong closing marker",
         garbageEnd,
         12,
         DuzRecordCursor::End::kTrailingGarbage,
         {static_cast<std::int64_t>(whole.size()) - 2},
         {-1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        duzfile::WriteFile(dir.file("case.duz"), c.bytes);
        DamageLog log;
        DuzRecordCursor cursor(dir.file("case.duz"), &log, DuzRecordCursor::Samples::kDecode);
        EXPECT_EQ(Walk(cursor).size(), c.records);
        EXPECT_EQ(cursor.GetEnd(), c.end);
        ASSERT_EQ(log.damages.size(), c.damageAt.size());
        for (std::size_t i = 0; i < log.damages.size(); ++i) {
            EXPECT_EQ(log.damages[i].offset, c.damageAt[i]);
            EXPECT_EQ(log.damages[i].resumedAt, c.resumedAt[i]);
            EXPECT_NE(log.damages[i].reason.find("at byte " + std::to_string(c.damageAt[i])),
                      std::string::npos)
                << log.damages[i].reason;
        }
    }
}

// 8 MiB of record headers that each claim a body of megabytes: every candidate is measured from
// its counts and none is parsed, so crossing the stretch reads it about once.
TEST(RecordCursor, CrossesCraftedHeadersWithBoundedWork) {
    ScratchDir dir;
    const Bytes whole = ThreeImageFile(dir);
    const std::vector<std::int64_t> offsets = RecordOffsets(dir.file("three.duz"));
    // A fake image record: header 03 00 CF CF, a line width of 500,000 bearings (4 MB) at body
    // offset 134, 150 bytes in all.
    Bytes fake(154, 0);
    fake[0] = 0x03;
    fake[2] = 0xCF;
    fake[3] = 0xCF;
    const std::uint32_t width = 500000;
    std::memcpy(&fake[4 + 134], &width, sizeof width);
    fake[4 + 109] = 1;
    const std::uint32_t lines = 100;
    std::memcpy(&fake[4 + 110], &lines, sizeof lines);
    const std::size_t copies = (8u << 20) / fake.size();
    Bytes crafted(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(offsets[4]));
    for (std::size_t i = 0; i < copies; ++i) {
        crafted.insert(crafted.end(), fake.begin(), fake.end());
    }
    const std::int64_t resumeAt = static_cast<std::int64_t>(crafted.size());
    crafted.insert(crafted.end(), whole.begin() + static_cast<std::ptrdiff_t>(offsets[4]),
                   whole.end());
    const std::string path = dir.file("crafted.duz");
    duzfile::WriteFile(path, crafted);

    DamageLog log;
    DuzRecordCursor cursor(path, &log, DuzRecordCursor::Samples::kSkip);
    EXPECT_EQ(Walk(cursor).size(), 12u);
    EXPECT_EQ(cursor.GetEnd(), DuzRecordCursor::End::kClean);
    ASSERT_EQ(log.damages.size(), 1u);
    EXPECT_EQ(log.damages[0].offset, offsets[4]);
    EXPECT_EQ(log.damages[0].resumedAt, resumeAt);
    const DuzRecordCursor::Work& work = cursor.GetWork();
    EXPECT_GE(work.candidates, copies);
    EXPECT_LE(work.parsed, 1u);  // only the record where reading resumes
    EXPECT_LE(work.bytesRead, 3 * crafted.size());

    // The library's reader crosses it the same way: the stretch lies between images 1 and 2.
    CECD_InputFile reader(path.c_str());
    reader.WaitForFileInfo();
    EXPECT_EQ(reader.GetNumImages(), 3u);
    EXPECT_EQ(reader.GetDamageInfo().damagedStretches, 1u);
}

// `images` images of 512 x 256 samples (two targets each), closed: a file of many read buffers.
std::string LongFile(const ScratchDir& dir, unsigned int images) {
    const std::string path = dir.file("long.duz");
    CECD_OutputFile writer(path.c_str(), nullptr, false, images);
    CTgtImg image;
    for (unsigned int i = 0; i < images; ++i) {
        ImageShape shape;
        shape.lines = 512;
        shape.beams = 256;
        shape.targets = 2;
        shape.pingTime = 1000.0 + i;
        shape.seed = i + 1;
        duzfile::FillImage(image, shape);
        EXPECT_TRUE(writer.WriteTargetImage(image));
    }
    return path;
}

// A walk over a file of many buffers' length reads it once, front to back, in large reads:
// stepping over the samples of an image reads on through them rather than leaving a gap, which on
// a cold file would make every read wait on the disk. Either way the records are the same.
TEST(RecordCursor, WalkReadsTheFileOnceInLargeReads) {
    ScratchDir dir;
    const unsigned int images = 40;
    const std::string path = LongFile(dir, images);
    const std::uint64_t size = duzfile::ReadFile(path).size();
    ASSERT_GT(size, 3u << 20);
    std::vector<std::vector<DuzRecordCursor::Record>> walks;
    for (DuzRecordCursor::Samples samples :
         {DuzRecordCursor::Samples::kSkip, DuzRecordCursor::Samples::kDecode}) {
        SCOPED_TRACE(samples == DuzRecordCursor::Samples::kSkip ? "skipping samples" : "decoding");
        DamageLog log;
        DuzRecordCursor cursor(path, &log, samples);
        walks.push_back(Walk(cursor));
        EXPECT_EQ(walks.back().size(), 4u * images);
        EXPECT_EQ(cursor.GetEnd(), DuzRecordCursor::End::kClean);
        EXPECT_TRUE(log.damages.empty());
        const DuzRecordCursor::Work& work = cursor.GetWork();
        EXPECT_EQ(work.bytesRead, size);
        EXPECT_LE(work.reads, size / (512 * 1024) + 1);
    }
    ASSERT_EQ(walks[0].size(), walks[1].size());
    for (std::size_t i = 0; i < walks[0].size(); ++i) {
        EXPECT_EQ(walks[0][i].type, walks[1][i].type) << i;
        EXPECT_EQ(walks[0][i].offset, walks[1][i].offset) << i;
        EXPECT_EQ(walks[0][i].end, walks[1][i].end) << i;
    }
}

// Far into a long file, where the reads run on through the skipped samples, damage is still
// found at its offset and crossed to the next whole record, and a cut still ends the walk there.
TEST(RecordCursor, CrossesDamageFarIntoALongFile) {
    ScratchDir dir;
    const Bytes whole = duzfile::ReadFile(LongFile(dir, 40));
    const std::vector<std::int64_t> offsets = RecordOffsets(dir.file("long.duz"));
    const std::size_t imageRecord = 4 * 25 + 1;  // image 25's type 3 record
    ASSERT_GT(offsets[imageRecord], 2 << 20);
    Bytes damaged = whole;
    damaged[static_cast<std::size_t>(offsets[imageRecord]) + 2] ^= 0xFF;
    const std::int64_t cutAt = offsets[imageRecord] + 5000;  // inside its samples
    struct Case {
        const char* what;
        Bytes bytes;
        std::size_t records;
        DuzRecordCursor::End end;
        std::int64_t resumedAt;
    };
    const Case cases[] = {
        {"damaged image record header", damaged, offsets.size() - 1, DuzRecordCursor::End::kClean,
         offsets[imageRecord + 1]},
        {"cut inside the samples", Bytes(whole.begin(), whole.begin() + cutAt), imageRecord,
         DuzRecordCursor::End::kCutOff, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        duzfile::WriteFile(dir.file("case.duz"), c.bytes);
        DamageLog log;
        DuzRecordCursor cursor(dir.file("case.duz"), &log, DuzRecordCursor::Samples::kSkip);
        EXPECT_EQ(Walk(cursor).size(), c.records);
        EXPECT_EQ(cursor.GetEnd(), c.end);
        ASSERT_EQ(log.damages.size(), 1u);
        EXPECT_EQ(log.damages[0].offset, offsets[imageRecord]);
        EXPECT_EQ(log.damages[0].resumedAt, c.resumedAt);
    }
}

TEST(RecordCursor, FileThatGrowsWhileReadEndsAsGrowing) {
    ScratchDir dir;
    const Bytes whole = ThreeImageFile(dir);
    const std::string path = dir.file("growing.duz");
    // Cut inside the third image's image record, which the writer is still writing.
    const std::vector<std::int64_t> offsets = RecordOffsets(dir.file("three.duz"));
    duzfile::WriteFile(path, Bytes(whole.begin(), whole.begin() + offsets[9] + 40));
    DamageLog log;
    DuzRecordCursor cursor(path, &log, DuzRecordCursor::Samples::kSkip);
    // The writer goes on after the cursor has taken the length.
    duzfile::WriteFile(path, whole);
    EXPECT_EQ(Walk(cursor).size(), 9u);
    EXPECT_EQ(cursor.GetEnd(), DuzRecordCursor::End::kGrowing);
    EXPECT_EQ(cursor.LastRecordEnd(), offsets[9]);
}

std::string OpenError(const std::string& path) {
    try {
        DuzRecordCursor cursor(path, nullptr, DuzRecordCursor::Samples::kSkip);
    } catch (const std::exception& error) {
        return error.what();
    }
    return "";
}

// What is not a regular file is refused at once: a FIFO without a writer would block an open.
TEST(RecordCursor, RefusesWhatIsNoRegularFileWithoutBlocking) {
    ScratchDir dir;
    const std::string fifo = dir.file("fifo.duz");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string missing = dir.file("missing.duz");
    duzfile::WriteFile(dir.file("short.duz"), Bytes(10, 0x0F));
    struct Case {
        std::string path;
        std::string text;
    };
    const Case cases[] = {
        {fifo, "cannot open " + fifo + ": Not a regular file (a FIFO)"},
        {dir.path(), "cannot open " + dir.path() + ": Is a directory"},
        {"/dev/null", "cannot open /dev/null: Not a regular file (a device)"},
        {missing, "cannot open " + missing + ": No such file or directory"},
        {dir.file("short.duz"),
         "the file has 10 bytes, fewer than the 26 bytes of a DUZ file header"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(OpenError(c.path), c.text);
    }
    // The reader refuses them alike.
    try {
        CECD_InputFile reader(fifo.c_str());
        ADD_FAILURE() << "a FIFO opened";
    } catch (const std::exception& error) {
        EXPECT_EQ(std::string(error.what()), cases[0].text);
    }
}

}  // namespace
