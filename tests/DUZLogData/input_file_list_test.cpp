// The playback list: loading one file after another, global image numbers, the folded progress,
// status texts, and ending its threads.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "DUZLogData/duz_file_test_util.h"
#include "DUZLogData/ecdlogdatafilehandlers.h"

namespace {

using duzfile::Bytes;
using duzfile::ImageShape;
using duzfile::ScratchDir;

// Writes `count` images whose ping times are base, base + 0.1, ...; optionally a sensor record
// before image 1.
void WriteFile(const std::string& path, unsigned int count, double base,
               bool sensorBeforeSecond = false, std::uint32_t gainType = 0,
               unsigned int lines = 12) {
    CECD_OutputFile writer(path.c_str(), nullptr, false, 1000);
    CTgtImg image;
    for (unsigned int i = 0; i < count; ++i) {
        if (i == 1 && sensorBeforeSecond) {
            CSensorSOS sensor;
            EXPECT_TRUE(writer.WriteSensorRecord(&sensor));
        }
        ImageShape shape;
        shape.lines = lines;
        shape.pingTime = base + 0.1 * i;
        shape.gainType = gainType;
        duzfile::FillImage(image, shape);
        EXPECT_TRUE(writer.WriteTargetImage(image));
    }
}

// Everything a list tells its owner, with the threads it was told on.
struct ListLog {
    CECD_InputFileList::SigFileIndex fileIndex;
    CECD_InputFileList::SigListInfo listInfo;
    CECD_InputFileList::SigStatus status;
    std::vector<unsigned int> indexes;
    std::vector<console::SInputFileListInfo> infos;
    std::vector<std::thread::id> infoThreads;
    std::vector<std::string> texts;  // written on the loader thread, read after it has ended
    std::vector<std::thread::id> textThreads;
    ListLog() {
        fileIndex.connect([this](unsigned int i) { indexes.push_back(i); });
        listInfo.connect([this](console::SInputFileListInfo info) {
            infos.push_back(info);
            infoThreads.push_back(std::this_thread::get_id());
        });
        status.connect([this](std::string text) {
            texts.push_back(text);
            textThreads.push_back(std::this_thread::get_id());
        });
    }
    std::unique_ptr<CECD_InputFileList> Make(const std::vector<std::string>& paths) {
        return std::unique_ptr<CECD_InputFileList>(
            new CECD_InputFileList(paths, &fileIndex, &listInfo, &status));
    }
};

std::string ErrorText(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "";
}

TEST(InputFileList, NumbersImagesAcrossTheFilesThatOpen) {
    ScratchDir dir;
    const std::string a = dir.file("a.duz"), b = dir.file("b.duz"), c = dir.file("c.duz");
    WriteFile(a, 3, 100.0);
    { CECD_OutputFile empty(b.c_str(), nullptr, false, 100); }  // 28 bytes
    WriteFile(c, 4, 200.0);
    ListLog log;
    std::unique_ptr<CECD_InputFileList> list = log.Make({a, b, c});
    list->WaitForFileListInfo();

    ASSERT_EQ(log.texts.size(), 1u);
    EXPECT_EQ(log.texts[0], "Error opening file " + b + "\nNo data in the file.");
    EXPECT_NE(log.textThreads[0], std::this_thread::get_id());

    // Progress folded over the files, delivered on the polling thread only.
    ASSERT_FALSE(log.infos.empty());
    for (const std::thread::id& id : log.infoThreads) {
        EXPECT_EQ(id, std::this_thread::get_id());
    }
    bool firstFileDone = false;
    for (const console::SInputFileListInfo& info : log.infos) {
        if (info.numFiles == 1 && info.numImages == 3) {
            EXPECT_EQ(info.percentIndexed, 33u);
            firstFileDone = true;
        }
    }
    EXPECT_TRUE(firstFileDone);
    const console::SInputFileListInfo last = log.infos.back();
    EXPECT_EQ(last.numImages, 7u);
    EXPECT_EQ(last.numFiles, 2u);
    EXPECT_EQ(last.percentIndexed, 100u);
    EXPECT_EQ(last.fileNames, (std::vector<std::string>{a, c}));
    const console::SInputFileListInfo now = list->GetInputFileListInfo();
    EXPECT_EQ(now.numImages, 7u);
    EXPECT_EQ(now.percentIndexed, 100u);

    EXPECT_EQ(list->GetFileStartPosition(0), 0u);
    EXPECT_EQ(list->GetFileStartPosition(1), 3u);
    EXPECT_EQ(ErrorText([&] { list->GetFileStartPosition(2); }), "File index out of range");

    // Global frames: a's three, then c's four; the file index is told when the file changes.
    struct Step {
        unsigned int frame;
        bool readable;
        double pingTime;
        std::vector<unsigned int> indexesAfter;
    };
    const Step steps[] = {
        {0, true, 100.0, {0}},    {3, true, 200.0, {0, 1}}, {4, true, 200.1, {0, 1}},
        {6, true, 200.3, {0, 1}}, {7, false, 0.0, {0, 1}},  {2, true, 100.2, {0, 1, 0}},
    };
    CTgtImg image;
    for (const Step& step : steps) {
        unsigned int interval = 12345;
        EXPECT_EQ(list->GetTargetImage(step.frame, image, interval), step.readable) << step.frame;
        if (step.readable) {
            EXPECT_DOUBLE_EQ(image.pingTime, step.pingTime) << step.frame;
            EXPECT_NE(interval, 12345u);
        } else {
            EXPECT_EQ(interval, 12345u);
        }
        EXPECT_EQ(log.indexes, step.indexesAfter) << step.frame;
    }
}

TEST(InputFileList, FileStartAndProgressOfListsWithoutReaders) {
    ScratchDir dir;
    ListLog log;
    std::unique_ptr<CECD_InputFileList> empty = log.Make({});
    EXPECT_EQ(empty->GetFileStartPosition(0), 0u);
    empty->WaitForFileListInfo();
    EXPECT_EQ(empty->GetFileStartPosition(0), 0u);
    EXPECT_EQ(ErrorText([&] { empty->GetFileStartPosition(1); }), "File index out of range");
    CTgtImg image;
    unsigned int interval = 0;
    EXPECT_FALSE(empty->GetTargetImage(0, image, interval));
    EXPECT_EQ(empty->GetFirstSensorRecord(0), nullptr);
    EXPECT_EQ(empty->GetNextSensorRecord(), nullptr);

    // While the first file is still being opened, its start is 0 either way.
    const std::string a = dir.file("a.duz");
    WriteFile(a, 50, 1.0, false, 0, 400);
    std::unique_ptr<CECD_InputFileList> loading = log.Make({a, dir.file("missing.duz")});
    EXPECT_EQ(loading->GetFileStartPosition(0), 0u);
    loading->WaitForFileListInfo();
    const console::SInputFileListInfo info = loading->GetInputFileListInfo();
    EXPECT_EQ(info.numImages, 50u);
    EXPECT_EQ(info.percentIndexed, 100u);

    std::vector<CECD_InputFile::SInputFileInfo> infos(1);
    infos[0].numImages = 50;
    infos[0].percentIndexed = 40;
    infos[0].fileName = a;
    EXPECT_EQ(loading->GetInputFileListInfo(infos).percentIndexed, 40u);
}

TEST(InputFileList, ReportsProfilerFilesAndKeepsFilesWithoutImages) {
    ScratchDir dir;
    const std::string p = dir.file("p.duz"), z = dir.file("z.duz"), a = dir.file("a.duz");
    WriteFile(p, 2, 10.0, false, 1);
    // A file holding a sensor record but no image.
    const Bytes header = {0x0F, 0x0F, 0x0F, 0x0F, 0xFF, 0xFE, 0xFF, 0x09, 0x4D,
                          0x00, 0x61, 0x00, 0x69, 0x00, 0x6E, 0x00, 0x20, 0x00,
                          0x44, 0x00, 0x61, 0x00, 0x74, 0x00, 0x61, 0x00};
    Bytes sensorOnly = header;
    const Bytes sensor = {0x01, 0x00, 0xEF, 0xEF, 0x06, 0x06, 0x00, 0xFF, 0xFE, 0xFF,
                          0x00, 0x00, 0x00, 0,    0,    0,    0,    0,    0,    0,
                          0,    0x00, 0x80, 0xBB, 0x44, 0xDE, 0xDE, 0xDE, 0xDE};
    sensorOnly.insert(sensorOnly.end(), sensor.begin(), sensor.end());
    duzfile::WriteFile(z, sensorOnly);
    WriteFile(a, 3, 20.0, true);

    ListLog log;
    std::unique_ptr<CECD_InputFileList> list = log.Make({p, z, a});
    list->WaitForFileListInfo();
    EXPECT_EQ(log.texts, (std::vector<std::string>{
                             "Replay of Profiler data not currenly implemented for file " + p}));
    const console::SInputFileListInfo last = log.infos.back();
    EXPECT_EQ(last.numImages, 5u);
    EXPECT_EQ(last.numFiles, 3u);
    EXPECT_EQ(last.percentIndexed, 100u);
    EXPECT_EQ(list->GetFileStartPosition(1), 2u);
    EXPECT_EQ(list->GetFileStartPosition(2), 2u);

    // Profiler images still play; sensor records are found across files.
    CTgtImg image;
    unsigned int interval = 0;
    EXPECT_TRUE(list->GetTargetImage(1, image, interval));
    EXPECT_EQ(image.gainType, 1u);
    std::unique_ptr<CSensorInfo> first(list->GetFirstSensorRecord(3));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->sensorType, CSensorInfo::eSensorSOS);
    EXPECT_EQ(list->GetNextSensorRecord(), nullptr);
    EXPECT_EQ(log.indexes, (std::vector<unsigned int>{0, 2}));
    EXPECT_EQ(list->GetFirstSensorRecord(2), nullptr);
}

TEST(InputFileList, PlayerReadsWhileFilesAreStillLoading) {
    ScratchDir dir;
    std::vector<std::string> paths;
    for (int k = 0; k < 3; ++k) {
        paths.push_back(dir.file("f" + std::to_string(k) + ".duz"));
        WriteFile(paths.back(), 40, 1000.0 * (k + 1), false, 0, 100);
    }
    ListLog log;
    std::unique_ptr<CECD_InputFileList> list = log.Make(paths);
    // The test thread plays: it polls and reads every frame as soon as it is indexed.
    std::vector<double> times;
    CTgtImg image;
    ASSERT_TRUE(duzfile::WaitUntil(
        [&] {
            list->PollFileListInfoChanges();
            unsigned int interval = 0;
            while (times.size() < 120 &&
                   list->GetTargetImage(static_cast<unsigned int>(times.size()), image, interval)) {
                times.push_back(image.pingTime);
            }
            return times.size() == 120;
        },
        60.0));
    for (unsigned int i = 0; i < 120; ++i) {
        ASSERT_DOUBLE_EQ(times[i], 1000.0 * (i / 40 + 1) + 0.1 * (i % 40)) << i;
    }
    list->WaitForFileListInfo();
    EXPECT_EQ(log.infos.back().numImages, 120u);
    EXPECT_EQ(log.indexes, (std::vector<unsigned int>{0, 1, 2}));
}

TEST(InputFileList, DestroyingWhileLoadingEndsEveryThread) {
    ScratchDir dir;
    std::vector<std::string> paths;
    for (int k = 0; k < 3; ++k) {
        paths.push_back(dir.file("big" + std::to_string(k) + ".duz"));
        WriteFile(paths.back(), 150, 10.0 * k, false, 0, 200);
    }
    for (int round = 0; round < 4; ++round) {
        ListLog log;
        std::unique_ptr<CECD_InputFileList> list = log.Make(paths);
        if (round % 2 == 1) {
            ASSERT_TRUE(
                duzfile::WaitUntil([&] { return list->GetInputFileListInfo().numImages > 0; }));
        }
        list.reset();
        EXPECT_TRUE(log.texts.empty());
    }
}

}  // namespace

namespace {

// The file descriptors this process may open at once, lowered for the length of a test.
class OpenFileLimit {
  public:
    explicit OpenFileLimit(rlim_t limit) {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit lowered = saved_;
        lowered.rlim_cur = limit;
        ok_ = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    }
    ~OpenFileLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
    bool ok() const { return ok_; }

  private:
    rlimit saved_{};
    bool ok_ = false;
};

// The descriptors open in this process now.
std::size_t OpenDescriptors() {
    std::size_t n = 0;
    for (boost::filesystem::directory_iterator it("/proc/self/fd"), end; it != end; ++it) {
        ++n;
    }
    return n;
}

// The number the next open would get: every descriptor below it is in use.
rlim_t LowestFreeDescriptor() {
    const int probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ::close(probe);
    return static_cast<rlim_t>(probe);
}

// A list far longer than the descriptors the process may hold plays every file: only a few
// readers keep their file open, the others reopen theirs when playback reaches them.
TEST(InputFileList, PlaysAListLongerThanTheOpenFileLimit) {
    ScratchDir dir;
    constexpr unsigned int kFiles = 60;
    std::vector<std::string> paths;
    for (unsigned int i = 0; i < kFiles; ++i) {
        paths.push_back(dir.file("f" + std::to_string(100 + i) + ".duz"));
        WriteFile(paths.back(), 2, 10.0 * i);
    }
    const OpenFileLimit limit(OpenDescriptors() + 24);
    ASSERT_TRUE(limit.ok());
    ListLog log;
    std::unique_ptr<CECD_InputFileList> list = log.Make(paths);
    list->WaitForFileListInfo();
    EXPECT_TRUE(log.texts.empty()) << log.texts.front();
    CTgtImg image;
    for (unsigned int frame = 0; frame < 2 * kFiles; ++frame) {
        unsigned int interval = 0;
        ASSERT_TRUE(list->GetTargetImage(frame, image, interval)) << frame;
        EXPECT_DOUBLE_EQ(image.pingTime, 10.0 * (frame / 2) + 0.1 * (frame % 2)) << frame;
    }
}

// When the system refuses an open, the status text carries its reason.
TEST(InputFileList, FailedOpenCarriesTheSystemsReason) {
#if defined(__SANITIZE_ADDRESS__)
    // The undefined-behaviour checker built in with the address checker probes memory through a
    // pipe of its own before each type check; with no descriptor free it takes every object for
    // one of the wrong type.
    GTEST_SKIP() << "needs free descriptors for the checker's own probes";
#endif
    ScratchDir dir;
    const std::string a = dir.file("a.duz");
    WriteFile(a, 2, 1.0);
    ListLog log;
    {
        // No descriptor below the limit is free: the next open fails.
        const OpenFileLimit limit(LowestFreeDescriptor());
        ASSERT_TRUE(limit.ok());
        std::unique_ptr<CECD_InputFileList> list = log.Make({a});
        list->WaitForFileListInfo();
    }
    ASSERT_EQ(log.texts.size(), 1u);
    EXPECT_EQ(log.texts[0],
              "Error opening file " + a + "\ncannot open " + a + ": " + std::strerror(EMFILE));
}

}  // namespace
