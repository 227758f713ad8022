// The reader of one DUZ file: opening checks, the background index and its notifications,
// reading images back, and files that were cut off or damaged.
#include <gtest/gtest.h>

#include <cstring>

#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/filesystem.hpp>

#include "DUZLogData/duz_file_test_util.h"
#include "DUZLogData/ecdlogdatafilehandlers.h"

namespace {

using duzfile::Bytes;
using duzfile::ImageShape;
using duzfile::ScratchDir;

// Builds a file of `shapes` and returns the offsets just after each image.
std::vector<std::uint64_t> BuildFile(const std::string& path, const std::vector<ImageShape>& shapes,
                                     const std::vector<bool>& sensorBefore = {}) {
    // The offsets come from measuring instead of computing record sizes: for three images the file
    // is written three times, with one, two and three images. With no shapes the loop doesn't run,
    // so no file appears and the result is empty.
    std::vector<std::uint64_t> ends;
    // Each prefix of the images is written once; the length of prefix k (minus the closing
    // marker) is where image k ends.
    for (std::size_t k = 1; k <= shapes.size(); ++k) {
        CECD_OutputFile writer(path.c_str(), nullptr, false, 100);
        CTgtImg image;
        for (std::size_t i = 0; i < k; ++i) {
            // `sensorBefore` may be shorter than `shapes`; images past its end get no sensor
            // record, so the default empty vector means none at all.
            if (i < sensorBefore.size() && sensorBefore[i]) {
                CSensorSOS sensor;
                EXPECT_TRUE(writer.WriteSensorRecord(&sensor));
            }
            duzfile::FillImage(image, shapes[i]);
            EXPECT_TRUE(writer.WriteTargetImage(image));
        }
        // The writer is still alive when the size is taken, so it has to be closed here first:
        // only then is the closing marker in the file, and subtracting its 2 bytes gives the end
        // of the last image.
        writer.closeFile();
        ends.push_back(boost::filesystem::file_size(path) - 2);
        // The shorter prefixes are deleted so that each pass starts without a file; the last pass
        // leaves the full file in place for the caller.
        if (k < shapes.size()) {
            boost::filesystem::remove(path);
        }
    }
    return ends;
}

// Three images with different seeds and ping times 5000.0, 5000.25 and 5000.5. These values are
// exact in binary, so tests may compare them with plain equality and tell from the ping time alone
// which image came back.
std::vector<ImageShape> ThreeImages() {
    std::vector<ImageShape> shapes(3);
    for (unsigned int i = 0; i < 3; ++i) {
        shapes[i].seed = i + 1;
        shapes[i].pingTime = 5000.0 + 0.25 * i;
    }
    return shapes;
}

// Notifications of one reader, with the thread they ran on.
struct NoticeLog {
    // The handler captures `this`, so a log has to stay where it was built. Tests declare it
    // before the reader, which makes it outlive the reader. The vectors have no lock: they rely on
    // delivery happening on the thread that polls.
    CECD_InputFile::SigFileInfoSignalType signal;
    std::vector<CECD_InputFile::SInputFileInfo> notices;
    std::vector<std::thread::id> threads;
    NoticeLog() {
        signal.connect([this](CECD_InputFile::SInputFileInfo info) {
            notices.push_back(info);
            threads.push_back(std::this_thread::get_id());
        });
    }
};

TEST(InputFile, RejectsFilesWithoutDataOrWithAForeignHeader) {
    ScratchDir dir;
    { CECD_OutputFile empty(dir.file("empty.duz").c_str(), nullptr, false, 100); }
    // 64 bytes is longer than the 26-byte file header, so this file gets past the check for
    // missing data and fails on the header's content.
    Bytes foreign(64, 0x41);
    duzfile::WriteFile(dir.file("foreign.duz"), foreign);
    struct Case {
        std::string path;
        std::string text;
    };
    // Two kinds of text are expected: a failed open names the path and adds the system's reason,
    // while a file that opens but has unusable content gives a fixed text without the path.
    const Case cases[] = {
        {dir.file("empty.duz"), "No data in the file."},
        {dir.file("missing.duz"),
         "cannot open " + dir.file("missing.duz") + ": No such file or directory"},
        {dir.path(), "cannot open " + dir.path() + ": Is a directory"},
        {dir.file("foreign.duz"), "File header version is incorrect"},
    };
    for (const Case& c : cases) {
        try {
            // The checks run in the constructor on the calling thread, so a bad file raises here
            // and not later from the indexer. The failure below is non-fatal, which lets the
            // remaining cases run.
            CECD_InputFile reader(c.path.c_str());
            ADD_FAILURE() << c.path << " opened";
        } catch (const std::exception& error) {
            EXPECT_EQ(std::string(error.what()), c.text) << c.path;
        }
    }
}

TEST(InputFile, IndexesInBackgroundAndNotifiesOnlyWhenPolled) {
    ScratchDir dir;
    const std::string path = dir.file("three.duz");
    BuildFile(path, ThreeImages());
    NoticeLog log;
    CECD_InputFile reader(path.c_str(), log.signal);
    // Waiting is done by reading the state, not with WaitForFileInfo, because that call delivers
    // the pending notifications itself, as the single-image part below relies on. The check that
    // nothing arrives without a poll would then be meaningless.
    ASSERT_TRUE(
        duzfile::WaitUntil([&] { return reader.GetInputFileInfo().percentIndexed == 100; }));
    EXPECT_TRUE(log.notices.empty()) << "delivered without a poll";

    reader.PollFileInfoChanges();
    // One poll delivers the whole backlog in order, one notification per image with the count as
    // it stood then: 1, 2, 3. They aren't merged into the latest state.
    ASSERT_EQ(log.notices.size(), 3u);
    for (unsigned int i = 0; i < 3; ++i) {
        EXPECT_EQ(log.notices[i].numImages, i + 1);
        EXPECT_EQ(log.notices[i].fileName, path);
        EXPECT_EQ(log.threads[i], std::this_thread::get_id());
    }
    EXPECT_LT(log.notices[0].percentIndexed, log.notices[1].percentIndexed);
    EXPECT_LT(log.notices[1].percentIndexed, 100u);
    EXPECT_EQ(log.notices[2].percentIndexed, 100u);
    // Delivered notifications are gone from the queue, so a second poll with no new progress adds
    // nothing.
    reader.PollFileInfoChanges();
    EXPECT_EQ(log.notices.size(), 3u);

    // A single image gives the single notification {1, 100}.
    const std::string one = dir.file("one.duz");
    BuildFile(one, {ImageShape{}});
    NoticeLog oneLog;
    CECD_InputFile oneReader(one.c_str(), oneLog.signal);
    oneReader.WaitForFileInfo();
    ASSERT_EQ(oneLog.notices.size(), 1u);
    EXPECT_EQ(oneLog.notices[0].numImages, 1u);
    EXPECT_EQ(oneLog.notices[0].percentIndexed, 100u);
}

TEST(InputFile, IndexGroupsRecordsInWriterOrderAndReadsImagesBack) {
    ScratchDir dir;
    const std::string path = dir.file("mixed.duz");
    // No targets, then targets, then none, then targets again; a sensor record before image 2.
    std::vector<ImageShape> shapes(4);
    const unsigned int targets[] = {0, 3, 0, 1};
    const double times[] = {2.5, 2.75, 3.0, 1.0};
    for (unsigned int i = 0; i < 4; ++i) {
        shapes[i].seed = i + 1;
        shapes[i].targets = targets[i];
        shapes[i].pingTime = times[i];
        // Gain type 2 must not count as profiler data: the flag is expected to stay false here,
        // while type 1 sets it in ProfilerImageIsFlaggedOnceIndexed.
        shapes[i].gainType = i == 2 ? 2 : 0;
    }
    const std::vector<std::uint64_t> ends = BuildFile(path, shapes, {false, false, true, false});
    CECD_InputFile reader(path.c_str());
    reader.WaitForFileInfo();
    ASSERT_EQ(reader.GetNumImages(), 4u);
    EXPECT_FALSE(reader.containsProfilerData());

    struct Expected {
        std::uint32_t sonarRecords;
        std::uint32_t sensorRecords;
        std::uint32_t interval;
    };
    // An image takes 3 sonar records, or 4 when it has targets. The interval is the ping time
    // minus the previous one in milliseconds, with 0 before the first image: 2.5 s gives 2500,
    // then 2.75 - 2.5 gives 250. The step back from 3.0 to 1.0 is -2000, which the unsigned field
    // holds as 4294965296.
    const Expected expected[] = {
        {3, 0, 2500},
        {4, 0, 250},
        {3, 1, 250},
        {4, 0, static_cast<std::uint32_t>(static_cast<std::int64_t>(-2000))},
    };
    for (unsigned int i = 0; i < 4; ++i) {
        CECD_InputFile::SFileRecordInfo entry;
        ASSERT_TRUE(reader.GetRecordInfo(i, entry));
        EXPECT_EQ(entry.numSonarRecords, expected[i].sonarRecords) << i;
        EXPECT_EQ(entry.numSensorRecords, expected[i].sensorRecords) << i;
        EXPECT_EQ(entry.interval, expected[i].interval) << i;
        // A group starts where the previous image ended, or after the 26-byte header for image 0.
        // A sensor record belongs to the group of the image that follows it, so only for image 2
        // does the image start later than its group, by the 27 bytes of that record.
        EXPECT_EQ(entry.groupPosition, i == 0 ? 26 : static_cast<std::int64_t>(ends[i - 1])) << i;
        EXPECT_EQ(entry.imagePosition - entry.groupPosition, i == 2 ? 27 : 0) << i;
    }

    // Every image, read in any order into one reused image, is the one written.
    CTgtImg image;
    // The order mixes reading on, jumping back and jumping ahead. Since one image object is
    // reused, going from image 1 with three targets to image 0 with none also shows that nothing
    // is left over from the previous read.
    for (unsigned int i : {0u, 1u, 2u, 3u, 1u, 0u, 3u, 2u}) {
        unsigned int interval = 0;
        ASSERT_TRUE(reader.GetTargetImage(i, image, interval)) << i;
        EXPECT_EQ(interval, expected[i].interval);
        SCOPED_TRACE(i);
        duzfile::ExpectImage(image, shapes[i]);
    }
    // The value 77 shows that the reader writes the interval even when it fails: an index past the
    // end returns false and sets it to 0. CECD_InputFileList differs here, leaving the caller's
    // value alone for a frame it can't read.
    unsigned int interval = 77;
    EXPECT_FALSE(reader.GetTargetImage(4, image, interval));
    EXPECT_EQ(interval, 0u);
}

// Ping times are seconds since 1980 in doubles: whole-millisecond gaps at today's times must not
// lose a millisecond to rounding, or playback runs fast.
TEST(InputFile, WholeMillisecondGapsSurviveTheRoundingOfLargePingTimes) {
    // At 2.0e9 neighbouring doubles are 2^-22 s apart, about 0.24 microseconds. Adding 0.05 then
    // lands on 209715 such steps, or 0.04999995 s, and cutting that to whole milliseconds would
    // give 49 instead of 50. The interval therefore has to be rounded to the nearest millisecond.
    for (const double base : {1.0e9, 1.4777e9, 2.0e9}) {
        SCOPED_TRACE(base);
        ScratchDir dir;
        const std::string path = dir.file("gaps.duz");
        const unsigned int gapsMs[] = {50, 50, 11, 50, 999, 23, 50, 50, 77, 50, 50, 180};
        std::vector<ImageShape> shapes(std::size(gapsMs) + 1);
        double t = base;
        shapes[0].pingTime = t;
        for (std::size_t i = 0; i < std::size(gapsMs); ++i) {
            t += gapsMs[i] / 1000.0;
            shapes[i + 1].pingTime = t;
        }
        BuildFile(path, shapes);
        CECD_InputFile reader(path.c_str());
        reader.WaitForFileInfo();
        ASSERT_EQ(reader.GetNumImages(), shapes.size());
        // Gap i lies between images i and i + 1, so it is stored with image i + 1. Image 0 is left
        // out: it has no image before it to measure a gap from.
        for (std::size_t i = 0; i < std::size(gapsMs); ++i) {
            CECD_InputFile::SFileRecordInfo entry;
            ASSERT_TRUE(reader.GetRecordInfo(static_cast<unsigned int>(i + 1), entry));
            EXPECT_EQ(entry.interval, gapsMs[i]) << i;
        }
    }
}

// The reader remembers where its last read stopped and seeks only if the wanted image doesn't
// start there. The sensor record in front of image 1 is part of that image's group, so passing
// over it costs no seek either.
TEST(InputFile, ReadingOnNeedsNoSeek) {
    ScratchDir dir;
    const std::string path = dir.file("seq.duz");
    BuildFile(path, ThreeImages(), {false, true, false});
    CECD_InputFile reader(path.c_str());
    reader.WaitForFileInfo();
    CTgtImg image;
    unsigned int interval = 0;
    struct Case {
        std::vector<unsigned int> order;
        unsigned int seeks;
    };
    // Each case goes on from where the one before it left the reading position.
    const Case cases[] = {{{0, 1, 2}, 1}, {{2, 0}, 2}, {{1, 2}, 0}, {{0, 0}, 2}, {{1}, 0}};
    for (const Case& c : cases) {
        // The seek count runs on over the reader's lifetime, so each case compares it with its
        // value at the start of that case.
        const unsigned int before = reader.GetSeekCount();
        for (unsigned int i : c.order) {
            ASSERT_TRUE(reader.GetTargetImage(i, image, interval));
            EXPECT_EQ(image.pingTime, ThreeImages()[i].pingTime);
        }
        EXPECT_EQ(reader.GetSeekCount() - before, c.seeks) << c.order.size();
    }
}

TEST(InputFile, ProfilerImageIsFlaggedOnceIndexed) {
    ScratchDir dir;
    const std::string path = dir.file("profiler.duz");
    std::vector<ImageShape> shapes = ThreeImages();
    // A single profiler image between two ordinary ones is enough to flag the whole file.
    shapes[1].gainType = 1;
    BuildFile(path, shapes);
    CECD_InputFile reader(path.c_str());
    reader.WaitForFileInfo();
    EXPECT_TRUE(reader.containsProfilerData());
}

// An extension record holds one entry per line of the image record before it. Image 1's has as
// many entries as image 0 has lines, not as many as its own: the index, which steps over the
// samples, still takes the line count from image 1 and drops that image as damage.
TEST(InputFile, ExtensionRecordOfAnotherLineCountIsDamage) {
    ScratchDir dir;
    const std::string path = dir.file("lines.duz");
    std::vector<ImageShape> shapes = ThreeImages();
    shapes[1].lines = shapes[0].lines + 8;
    {
        CECD_OutputFile writer(path.c_str(), nullptr, false, 100);
        CTgtImg image;
        for (std::size_t i = 0; i < shapes.size(); ++i) {
            duzfile::FillImage(image, shapes[i]);
            // FillImage has already sized the extension for this image's own lines, so the wrong
            // count has to be put in after it. Image 0's count is used because a reader that kept
            // the line count of the earlier image would find it correct and miss the damage.
            if (i == 1) {
                image.AllocateExtraLineInfo(shapes[0].lines, 1);
            }
            ASSERT_TRUE(writer.WriteTargetImage(image));
        }
    }
    CECD_InputFile reader(path.c_str());
    reader.WaitForFileInfo();
    ASSERT_EQ(reader.GetNumImages(), 2u);
    CTgtImg image;
    unsigned int interval = 0;
    // The dropped image leaves no gap in the numbering: reader index 1 is the third image written.
    for (unsigned int i = 0; i < 2; ++i) {
        ASSERT_TRUE(reader.GetTargetImage(i, image, interval));
        EXPECT_EQ(image.pingTime, shapes[i == 0 ? 0 : 2].pingTime);
    }
    const CECD_InputFile::SDamageInfo info = reader.GetDamageInfo();
    EXPECT_EQ(info.damagedStretches, 1u);
    EXPECT_NE(info.firstReason.find("doesn't match number of ranges"), std::string::npos)
        << info.firstReason;
}

// Images with an acoustic zoom image, at one and two bytes per sample, read back equal: the
// zoom samples take the image's sample size in the file as they do in memory.
TEST(InputFile, ZoomImagesComeBackAtEverySampleSize) {
    struct Case {
        std::uint8_t bytesPerSample;
        unsigned int zoomLines, zoomWidth;
    };
    // Besides one and two bytes, the list covers three bytes per sample and a zoom image that
    // starts with a single line. The zoom height also grows by one line per image, so at {2, 5, 3}
    // the zoom data takes 30, 36 and 42 bytes.
    for (const Case& c : {Case{1, 5, 3}, Case{2, 5, 3}, Case{2, 1, 7}, Case{3, 4, 4}}) {
        SCOPED_TRACE(static_cast<int>(c.bytesPerSample));
        ScratchDir dir;
        const std::string path = dir.file("zoom.duz");
        std::vector<CTgtImg> written(3);
        {
            CECD_OutputFile writer(path.c_str(), nullptr, false, 100);
            for (unsigned int i = 0; i < written.size(); ++i) {
                CTgtImg& image = written[i];
                // The sample size is set before anything is allocated, because the loops below
                // fill lines * beams * bytesPerSample bytes and the buffers have to be that large.
                image.SetBytesPerSample(c.bytesPerSample);
                ImageShape shape;
                shape.seed = i + 1;
                shape.pingTime = 100.0 + i;
                duzfile::FillImage(image, shape);
                // Samples of 3 and above only, so that the stored image is the written one.
                const unsigned int n = shape.lines * shape.beams * c.bytesPerSample;
                for (unsigned int k = 0; k < n; ++k) {
                    // The formula yields 3 to 252, which fits a byte; adding the image number
                    // makes the three images differ.
                    image.data[k] = static_cast<std::uint8_t>(3 + (k * 7 + i) % 250);
                }
                image.zoom.zoomActive = 1;
                image.zoom.zoomIndex = 0;
                image.zoom.zoomValue0 = 1.5 + i;
                image.zoom.zoomValue1 = -2.5;
                image.zoom.zoomRangeCompression = 2;
                image.zoom.zoomWord = static_cast<std::uint16_t>(0x1234 + i);
                image.zoom.zoomValue2 = 4.5;
                image.AllocateAZData(c.zoomLines + i, c.zoomWidth);
                image.zoomStartBeam = 1;
                image.zoomEndBeam = 1 + c.zoomWidth;
                image.zoomStartLine = 2;
                image.zoomEndLine = 2 + c.zoomLines + i;
                const unsigned int z = (c.zoomLines + i) * c.zoomWidth * c.bytesPerSample;
                for (unsigned int k = 0; k < z; ++k) {
                    image.zoomData[k] = static_cast<std::uint8_t>(k * 13 + i);  // stored as is
                }
                ASSERT_TRUE(writer.WriteTargetImage(image));
            }
            writer.closeFile();
        }

        CECD_InputFile reader(path.c_str());
        reader.WaitForFileInfo();
        ASSERT_EQ(reader.GetNumImages(), written.size());
        CTgtImg back;
        // Going back from image 2 to image 0 makes the reused image shrink after it has grown, so
        // sizes kept from the larger image would show up.
        for (unsigned int i : {0u, 1u, 2u, 0u}) {
            SCOPED_TRACE(i);
            const CTgtImg& want = written[i];
            unsigned int interval = 0;
            ASSERT_TRUE(reader.GetTargetImage(i, back, interval));
            // Sizes are asserted before the contents are compared: the byte counts below come from
            // the written image, and a smaller buffer in `back` would be read past its end.
            ASSERT_EQ(back.bytesPerSample, want.bytesPerSample);
            ASSERT_EQ(back.numRangeLines, want.numRangeLines);
            ASSERT_EQ(back.lineWidth, want.lineWidth);
            const std::size_t n =
                std::size_t{want.numRangeLines} * want.lineWidth * c.bytesPerSample;
            EXPECT_EQ(Bytes(back.data, back.data + n), Bytes(want.data, want.data + n));
            EXPECT_EQ(back.zoom.zoomActive, 1);
            EXPECT_EQ(back.zoom.zoomValue0, want.zoom.zoomValue0);
            EXPECT_EQ(back.zoom.zoomWord, want.zoom.zoomWord);
            ASSERT_EQ(back.numZoomLines, want.numZoomLines);
            ASSERT_EQ(back.zoomLineWidth, want.zoomLineWidth);
            EXPECT_EQ(back.zoomEndLine, want.zoomEndLine);
            const std::size_t z =
                std::size_t{want.numZoomLines} * want.zoomLineWidth * c.bytesPerSample;
            ASSERT_NE(back.zoomData, nullptr);
            EXPECT_EQ(Bytes(back.zoomData, back.zoomData + z),
                      Bytes(want.zoomData, want.zoomData + z));
            EXPECT_EQ(back.pingTime, want.pingTime);
            EXPECT_EQ(back.lineExtraInfo[want.numLineExtraInfo - 1].lineInfo,
                      want.lineExtraInfo[want.numLineExtraInfo - 1].lineInfo);
        }
    }
}

// A recording cut at any byte keeps every image whose records all lie before the cut, and
// damage in the middle keeps the images before it.
TEST(InputFile, CutOrDamagedFileKeepsEveryCompleteImage) {
    ScratchDir dir;
    const std::string path = dir.file("full.duz");
    std::vector<ImageShape> shapes = ThreeImages();
    shapes[1].targets = 2;
    const std::vector<std::uint64_t> ends = BuildFile(path, shapes, {false, false, true});
    const Bytes full = duzfile::ReadFile(path);
    // This ties the measured offsets to the bytes on disk: after the last image only the 2-byte
    // closing marker follows.
    ASSERT_EQ(full.size(), ends.back() + 2);

    const std::string cut = dir.file("cut.duz");
    // A file without records is 28 bytes, 26 of header and 2 of marker, and the constructor
    // rejects it. So 29 is the shortest length tried, and from there on each cut has to open, even
    // when no image is complete.
    for (std::size_t length = 29; length <= full.size(); ++length) {
        duzfile::WriteFile(cut, Bytes(full.begin(), full.begin() + length));
        CECD_InputFile reader(cut.c_str());
        reader.WaitForFileInfo();
        unsigned int complete = 0;
        // An image counts if it ends exactly at the cut: a length of ends[0] gives one image, one
        // byte less gives none.
        while (complete < ends.size() && ends[complete] <= length) {
            ++complete;
        }
        const CECD_InputFile::SInputFileInfo info = reader.GetInputFileInfo();
        ASSERT_EQ(info.numImages, complete) << "cut at " << length;
        CTgtImg image;
        for (unsigned int i = 0; i < complete; ++i) {
            unsigned int interval = 0;
            ASSERT_TRUE(reader.GetTargetImage(i, image, interval)) << length;
            ASSERT_EQ(image.pingTime, shapes[i].pingTime) << length;
            ASSERT_EQ(image.Size(), shapes[i].targets) << length;
        }
        // Only a walk that reaches the closing end marker is complete.
        EXPECT_EQ(info.percentIndexed == 100u, length == full.size()) << length;
    }

    // Damage: a wrong version word in the second image's first record header. That image is
    // lost; the images before and after it are read, and the stretch is reported where it
    // begins.
    Bytes damaged = full;
    // A record header starts with a 2-byte type, followed by the 2-byte version, so offset 3 is
    // the version's second byte. Image 1 has no sensor record in front, so its own first header
    // lies directly at ends[0].
    damaged[ends[0] + 3] = 0x00;
    duzfile::WriteFile(cut, damaged);
    NoticeLog log;
    CECD_InputFile reader(cut.c_str(), log.signal);
    reader.WaitForFileInfo();
    ASSERT_EQ(reader.GetNumImages(), 2u);
    CTgtImg image;
    unsigned int interval = 0;
    for (unsigned int i = 0; i < 2; ++i) {
        const ImageShape& recorded = shapes[i == 0 ? 0 : 2];
        ASSERT_TRUE(reader.GetTargetImage(i, image, interval));
        EXPECT_EQ(image.pingTime, recorded.pingTime);
        EXPECT_EQ(image.Size(), recorded.targets);
    }
    // The lost image produces no notification, so there are two, which WaitForFileInfo has already
    // delivered.
    ASSERT_EQ(log.notices.size(), 2u);
    EXPECT_EQ(log.notices[1].percentIndexed, 100u);  // the walk reached the closing marker
    const CECD_InputFile::SDamageInfo info = reader.GetDamageInfo();
    // How the walk ended and what it met on the way are reported separately: the end is clean
    // because the closing marker was reached, although a damaged stretch was counted.
    EXPECT_EQ(info.end, DuzRecordCursor::End::kClean);
    EXPECT_EQ(info.damagedStretches, 1u);
    ASSERT_EQ(info.damageOffsets.size(), 1u);
    EXPECT_EQ(info.damageOffsets[0], static_cast<std::int64_t>(ends[0]));
    // The stretch and the rest of the broken image, up to the third image.
    EXPECT_EQ(info.bytesSkipped, ends[1] - ends[0]);
    EXPECT_NE(info.firstReason.find("at byte " + std::to_string(ends[0])), std::string::npos)
        << info.firstReason;
}

TEST(InputFile, DamagedRecordRaisesWithItsOffsetAndLaterReadsRecover) {
    ScratchDir dir;
    const std::string path = dir.file("later.duz");
    const std::vector<std::uint64_t> ends = BuildFile(path, ThreeImages());
    CECD_InputFile reader(path.c_str());
    reader.WaitForFileInfo();
    ASSERT_EQ(reader.GetNumImages(), 3u);
    {
        // Damaged after indexing: the version word of image 1's first record header.
        std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
        // The stream is opened for reading and writing so the file isn't truncated, and the
        // enclosing block closes it so that the changed byte is on disk before the next read. The
        // index was built from the undamaged file and still lists three images, so the damage
        // surfaces only when image 1 is read.
        file.seekp(static_cast<std::streamoff>(ends[0] + 2));
        file.put(0x00);
    }
    CTgtImg image;
    unsigned int interval = 0;
    // Reading image 0 first leaves the position right at the damaged header, so the next call
    // reads straight on into it.
    ASSERT_TRUE(reader.GetTargetImage(0, image, interval));
    try {
        reader.GetTargetImage(1, image, interval);
        ADD_FAILURE() << "damaged record read";
    } catch (const std::exception& error) {
        const std::string what = error.what();
        // The reported offset is where reading stood when the mismatch was found: after the 2-byte
        // type and the 2-byte version, hence ends[0] + 4.
        EXPECT_NE(what.find("byte offset " + std::to_string(ends[0] + 4)), std::string::npos)
            << what;
        EXPECT_NE(what.find("Record header type and version don't match"), std::string::npos)
            << what;
    }
    // After the failed read the position is somewhere inside image 1. Both the image after it and
    // one before it must still be found, which shows that the failure leaves no lasting state in
    // the reader.
    ASSERT_TRUE(reader.GetTargetImage(2, image, interval));
    EXPECT_EQ(image.pingTime, ThreeImages()[2].pingTime);
    ASSERT_TRUE(reader.GetTargetImage(0, image, interval));
    EXPECT_EQ(image.pingTime, ThreeImages()[0].pingTime);
}

TEST(InputFile, DestroyingWhileIndexingEndsTheIndexer) {
    ScratchDir dir;
    const std::string path = dir.file("long.duz");
    {
        CECD_OutputFile writer(path.c_str(), nullptr, false, 1000);
        CTgtImg image;
        ImageShape shape;
        shape.lines = 200;
        shape.beams = 128;
        // The image is filled once and written 300 times, since only the amount of work matters:
        // 200 * 128 samples per image keep the indexer busy long enough to be interrupted.
        duzfile::FillImage(image, shape);
        for (int i = 0; i < 300; ++i) {
            ASSERT_TRUE(writer.WriteTargetImage(image));
        }
    }
    for (int round = 0; round < 5; ++round) {
        NoticeLog log;
        std::unique_ptr<CECD_InputFile> reader(new CECD_InputFile(path.c_str(), log.signal));
        // Even rounds destroy the reader at once, when the indexer may hardly have started; odd
        // rounds wait until at least one image is indexed, so the indexer is stopped in mid-walk.
        if (round % 2 == 1) {
            ASSERT_TRUE(duzfile::WaitUntil([&] { return reader->GetNumImages() > 0; }));
        }
        // Destruction has to end the indexer without delivering what is still queued: nobody has
        // polled, so the log must stay empty.
        reader.reset();
        EXPECT_TRUE(log.notices.empty());
    }
}

}  // namespace

namespace {

// Two bytes per sample with a zoom image: the zoom samples are as wide as the image's, and the
// reader sizes them by the image record before them, as the writer stored them.
TEST(InputFile, TwoBytesPerSampleWithZoomReadBackEqual) {
    ScratchDir dir;
    const std::string path = dir.file("wide.duz");
    CTgtImg written;
    written.SetBytesPerSample(2);
    written.AllocateData(6, 4);
    written.AllocateAZData(3, 5);
    written.zoom.zoomActive = 1;
    written.contentFlags = 4;
    for (unsigned int i = 0; i < 6 * 4 * 2; ++i) {
        // Every fifth byte is 0 and the others run from 51 to 97, while the zoom bytes below run
        // from 100 to 129, so a mix-up of the two buffers would be noticed.
        written.data[i] = static_cast<unsigned char>(i % 5 == 0 ? 0 : 50 + i);
    }
    for (unsigned int i = 0; i < 3 * 5 * 2; ++i) {
        written.zoomData[i] = static_cast<unsigned char>(100 + i);
    }
    written.pingTime = 5.0;
    {
        CECD_OutputFile writer(path.c_str(), nullptr, false, 100);
        ASSERT_TRUE(writer.WriteTargetImage(written));
        // Only the ping time changes between the two writes, so `written` serves as the reference
        // for both. The second image matters because zoom data taken as 15 bytes instead of 3 * 5
        // * 2 = 30 would put the reader at the wrong place for what follows.
        written.pingTime = 5.5;
        ASSERT_TRUE(writer.WriteTargetImage(written));
    }
    CECD_InputFile reader(path.c_str());
    reader.WaitForFileInfo();
    ASSERT_EQ(reader.GetNumImages(), 2u);
    EXPECT_EQ(reader.GetDamageInfo().end, DuzRecordCursor::End::kClean);
    for (unsigned int i = 0; i < 2; ++i) {
        // A new image for each read, so its sample size and zoom dimensions can only come from the
        // file and not from the read before.
        CTgtImg read;
        unsigned int interval = 0;
        ASSERT_TRUE(reader.GetTargetImage(i, read, interval));
        ASSERT_EQ(read.bytesPerSample, 2u);
        ASSERT_EQ(read.numZoomLines, 3u);
        ASSERT_EQ(read.zoomLineWidth, 5u);
        ASSERT_NE(read.zoomData, nullptr);
        EXPECT_EQ(std::memcmp(read.zoomData, written.zoomData, 3 * 5 * 2), 0);
        EXPECT_EQ(std::memcmp(read.data, written.data, 6 * 4 * 2), 0);
        EXPECT_EQ(read.pingTime, i == 0 ? 5.0 : 5.5);
    }
}

}  // namespace
