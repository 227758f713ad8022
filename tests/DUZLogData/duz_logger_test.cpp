// The recorder and player driven as the sequencer drives it: configuration from the host's side,
// getData once per pass with the pass's wait shortened to the next frame, live images through
// OnMessage, and every message it sends caught by a fake sequencer.
#include "DUZLogData/DuzLogger.h"

#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/date_time/gregorian/gregorian.hpp>
#include <boost/filesystem.hpp>

#include "DUZLogData/ecdlogdatafilehandlers.h"

namespace fs = boost::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// One message as the host would keep it: the payload copied while it was valid.
struct Message {
    unsigned int type = 0;
    unsigned int length = 0;
    Clock::time_point at;
    uint32_t index = 0;                  // type 4
    std::string text;                    // type 5
    console::SOutputFileInfo info;       // type 2
    double pingTime = 0.0;               // type 3
    std::vector<unsigned char> samples;  // type 3
};

// Stands in for the sequencer: records every message and plays its event.
class FakeSequencer : public ISequncerLib {
  public:
    void OnDuzMessage(unsigned int type, unsigned int length, const char* data) override {
        Message m;
        m.type = type;
        m.length = length;
        m.at = Clock::now();
        if (type == 2) {
            m.info = *reinterpret_cast<const console::SOutputFileInfo*>(data);
        } else if (type == 3) {
            const CTgtImg& image = *reinterpret_cast<const CTgtImg*>(data);
            m.pingTime = image.pingTime;
            const size_t n = size_t(image.numRangeLines) * image.lineWidth * image.bytesPerSample;
            m.samples.assign(image.data, image.data + n);
        } else if (type == 4) {
            std::memcpy(&m.index, data, 4);
        } else if (type == 5) {
            m.text = *reinterpret_cast<const std::string*>(data);
        }
        std::lock_guard<std::mutex> guard(mutex_);
        messages_.push_back(std::move(m));
        changed_.notify_all();
    }
    void NotifyEvent() override {
        std::lock_guard<std::mutex> guard(mutex_);
        ++signals_;
        ++notified_;
        changed_.notify_all();
    }
    // NotifyEvent calls so far.
    int Notified() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return notified_;
    }

    // The sequencer's event: returns at once for a stored signal, else sleeps up to `ms`.
    void WaitForEvent(uint32_t ms) {
        std::unique_lock<std::mutex> guard(mutex_);
        changed_.wait_for(guard, std::chrono::milliseconds(ms), [&] { return signals_ > 0; });
        signals_ = 0;
    }
    // Waits (without running the logger) until `done` holds over the messages.
    bool WaitFor(const std::function<bool(const std::vector<Message>&)>& done,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock<std::mutex> guard(mutex_);
        return changed_.wait_for(guard, timeout, [&] { return done(messages_); });
    }
    std::vector<Message> Messages() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return messages_;
    }
    std::vector<Message> OfType(unsigned int type) const {
        std::vector<Message> out;
        for (const Message& m : Messages()) {
            if (m.type == type) {
                out.push_back(m);
            }
        }
        return out;
    }
    size_t Count(unsigned int type) const { return OfType(type).size(); }

  private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Message> messages_;
    int signals_ = 0;   // stored, consumed by WaitForEvent
    int notified_ = 0;  // every NotifyEvent
};

size_t CountIn(const std::vector<Message>& ms, unsigned int type) {
    return static_cast<size_t>(
        std::count_if(ms.begin(), ms.end(), [&](const Message& m) { return m.type == type; }));
}

// Runs passes as the sequencer loop does until `done` holds or `timeout` passes.
bool Drive(DuzLogger& logger, FakeSequencer& seq, const std::function<bool()>& done,
           std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto end = Clock::now() + timeout;
    for (;;) {
        logger.getData();
        if (done()) {
            return true;
        }
        if (Clock::now() > end) {
            return false;
        }
        seq.WaitForEvent(std::min<uint32_t>(100, logger.millisecondsUntilNextFrame()));
    }
}

bool DriveUntilCount(DuzLogger& logger, FakeSequencer& seq, unsigned int type, size_t count) {
    return Drive(logger, seq, [&] { return seq.Count(type) >= count; });
}

// A small image whose samples mix background (below 3) and echoes; the background is stored as
// zero, so a played image shows `Stored(sample)`.
CTgtImg MakeImage(double pingTime, unsigned int seed, unsigned int lines = 16,
                  unsigned int width = 8) {
    CTgtImg image;
    image.sonarId = 5;
    image.pingTime = pingTime;
    image.speedOfSound = 1500.0f;
    image.rangeLineRate = 20000;
    image.AllocateBearingTable(width);
    for (unsigned int b = 0; b < width; ++b) {
        image.beamInfo.bearingTable[b] = -30.0 + b;
    }
    image.AllocateData(lines, width);
    image.endBeam = width - 1;
    image.endRangeLine = lines - 1;
    for (unsigned int i = 0; i < lines * width; ++i) {
        const unsigned int v = (i * 7 + seed * 13) % 23;
        image.data[i] = static_cast<unsigned char>(v < 12 ? v % 3 : 40 + v + seed);
    }
    return image;
}

unsigned char Stored(unsigned char sample) {
    return sample < 3 ? 0 : sample;
}

std::vector<unsigned char> StoredSamples(const CTgtImg& image) {
    const size_t n = size_t(image.numRangeLines) * image.lineWidth;
    std::vector<unsigned char> out(image.data, image.data + n);
    for (unsigned char& s : out) {
        s = Stored(s);
    }
    return out;
}

// The gap the player leaves before a frame that was recorded `gapSeconds` after the one before
// it in its file: as recorded, except that pauses over 999 ms are played as 100 ms.
uint32_t PlayedGap(double gapSeconds) {
    const uint32_t ms = static_cast<uint32_t>(static_cast<int64_t>(gapSeconds * 1000.0));
    return ms <= 999 ? ms : 100;
}

std::string Today() {
    return boost::gregorian::to_iso_string(boost::gregorian::day_clock::local_day());
}

std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
}

// Every regular file below `root`.
std::vector<std::string> FilesBelow(const std::string& root) {
    std::vector<std::string> out;
    boost::system::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        if (fs::is_regular_file(it->path())) {
            out.push_back(it->path().string());
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Recording files directly in `dir`.
std::vector<std::string> RecordingsIn(const std::string& dir) {
    std::vector<std::string> out;
    boost::system::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().extension() == ".duz") {
            out.push_back(it->path().string());
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Restores a resource limit on the way out of a test.
class LimitGuard {
  public:
    LimitGuard(int resource, rlim_t soft) : resource_(resource) {
        getrlimit(resource_, &saved_);
        rlimit changed = saved_;
        changed.rlim_cur = soft;
        setrlimit(resource_, &changed);
    }
    ~LimitGuard() { setrlimit(resource_, &saved_); }

  private:
    int resource_;
    rlimit saved_{};
};

class DuzLoggerTest : public testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / fs::unique_path("duzlogger-%%%%-%%%%-%%%%");
        fs::create_directories(dir_);
        logger_.reset(new DuzLogger(&seq_));
    }
    void TearDown() override {
        logger_.reset();
        boost::system::error_code ec;
        fs::remove_all(dir_, ec);
    }

    std::string Path(const std::string& name) const { return (dir_ / name).string(); }

    // Writes a DUZ file holding one image per ping time.
    std::string WriteFile(const std::string& name, const std::vector<double>& pingTimes) {
        const std::string path = Path(name);
        CECD_OutputFile writer(path.c_str(), nullptr, false, 2000);
        unsigned int seed = 0;
        for (double t : pingTimes) {
            CTgtImg image = MakeImage(t, seed++);
            EXPECT_TRUE(writer.WriteTargetImage(image));
        }
        return path;
    }
    // A file holding only the file header and the closing end marker.
    std::string WriteEmptyFile(const std::string& name) {
        const std::string path = Path(name);
        const uint8_t bytes[28] = {0x0F, 0x0F, 0x0F, 0x0F, 0xFF, 0xFE, 0xFF, 0x09, 0x4D, 0x00,
                                   0x61, 0x00, 0x69, 0x00, 0x6E, 0x00, 0x20, 0x00, 0x44, 0x00,
                                   0x61, 0x00, 0x74, 0x00, 0x61, 0x00, 0xDE, 0xDE};
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes), 28);
        return path;
    }

    unsigned int Config(unsigned int type, unsigned int size, const void* value) {
        return logger_->setProperty(type, size, value);
    }
    unsigned int ConfigByte(unsigned int type, uint8_t byte) { return Config(type, 1, &byte); }
    unsigned int Play(const std::vector<std::string>& files) {
        return Config(5, sizeof(files), &files);
    }
    unsigned int PlayFile(uint32_t index) { return Config(6, 4, &index); }
    void SetFolder(const std::string& folder) { ASSERT_EQ(Config(3, 32, &folder), 0u); }

    void Deliver(const CTgtImg& image) {
        logger_->OnMessage(0, 1, sizeof(CTgtImg), reinterpret_cast<const char*>(&image));
    }
    // Lets the recording's writer thread finish what it was given, then tells the host.
    void Written() {
        ASSERT_TRUE(logger_->Recorder().WaitUntilWritten(boost::chrono::seconds(20)));
        logger_->getData();
    }

    fs::path dir_;
    FakeSequencer seq_;
    std::unique_ptr<DuzLogger> logger_;
};

// Ping times of the two playback files. Gaps are binary fractions of a second so that the
// recorded intervals in milliseconds are exact: 62, 187 in A; 31, 1500, 3 in B. The first image
// of each file counts from 0 s and is played with the default gap, as is the pause of 1500 ms.
const std::vector<double> kTimesA = {1000.0, 1000.0625, 1000.25};
const std::vector<double> kTimesB = {2000.0, 2000.03125, 2001.53125, 2001.53515625};

// ---- Configuration ----

TEST_F(DuzLoggerTest, ConfigurationCodesAndQueries) {
    const std::string folder = Path("rec/");
    const std::vector<std::string> none;
    const uint8_t byte = 0;
    const uint32_t word = 0;
    const double slow = 0.01;
    const double fast = 8.0;
    struct Case {
        unsigned int type;
        unsigned int size;
        const void* value;
        unsigned int result;
    };
    const Case cases[] = {
        {0, 8, &word, 0},     {1, 4, &word, 0},   {2, 1, &byte, 0},   {3, 32, &folder, 0},
        {3, 0, nullptr, 5},   {4, 4, &word, 5},   {4, 1, nullptr, 5}, {5, 8, &none, 5},
        {5, 24, nullptr, 5},  {6, 1, &byte, 5},   {6, 4, &word, 6},   {7, 4, &word, 5},
        {8, 2, &word, 5},     {9, 0, nullptr, 0}, {10, 1, &byte, 5},  {10, 8, &slow, 4},
        {10, 8, &fast, 0},    {11, 8, &word, 5},  {11, 4, &word, 6},  {12, 4, &word, 0},
        {200, 0, nullptr, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Config(c.type, c.size, c.value), c.result) << "type " << c.type;
    }
    EXPECT_EQ(logger_->State(), static_cast<uint32_t>(eStopPlayback));

    uint8_t out = 0xAA;
    EXPECT_EQ(logger_->getProperty(9, 1, &out), 0u);
    EXPECT_EQ(out, 1);  // no playback list
    EXPECT_EQ(logger_->getProperty(7, 2, &out), 5u);
    EXPECT_EQ(logger_->getProperty(8, 0, &out), 5u);
    EXPECT_EQ(logger_->getProperty(3, 1, &out), 0u);
    EXPECT_EQ(logger_->getProperty(1, 1, &out), 7u);
    EXPECT_EQ(logger_->getProperty(12, 1, &out), 7u);

    // Loop and pause given before a playback list are cleared by it; given after, they stay.
    ASSERT_EQ(ConfigByte(8, 1), 0u);
    const std::string a = WriteFile("a.duz", kTimesA);
    const std::string b = WriteFile("b.duz", kTimesB);
    ASSERT_EQ(Play({a, b}), 0u);
    EXPECT_EQ(logger_->getProperty(8, 1, &out), 0u);
    EXPECT_EQ(out, 0);
    ASSERT_EQ(ConfigByte(8, 1), 0u);
    ASSERT_EQ(ConfigByte(7, 1), 0u);
    EXPECT_EQ(logger_->getProperty(8, 1, &out), 0u);
    EXPECT_EQ(out, 1);
    EXPECT_EQ(logger_->getProperty(7, 1, &out), 0u);
    EXPECT_EQ(out, 1);
    EXPECT_EQ(logger_->getProperty(9, 1, &out), 0u);
    EXPECT_EQ(out, 0);  // a list is set up
    EXPECT_TRUE(logger_->hasInputFileList());
    // File indexes are checked against the list just given.
    EXPECT_EQ(PlayFile(1), 0u);
    EXPECT_EQ(PlayFile(2), 6u);

    // Stopping takes effect at the next pass.
    ASSERT_EQ(Config(9, 0, nullptr), 0u);
    EXPECT_TRUE(logger_->hasInputFileList());
    logger_->getData();
    logger_->getData();
    EXPECT_FALSE(logger_->hasInputFileList());
    EXPECT_EQ(logger_->getProperty(9, 1, &out), 0u);
    EXPECT_EQ(out, 1);
    EXPECT_EQ(logger_->getProperty(8, 1, &out), 0u);
    EXPECT_EQ(out, 0);
    EXPECT_EQ(PlayFile(0), 6u);
}

// ---- Recording ----

TEST_F(DuzLoggerTest, RecordsEveryImageIntoTheDayDirectory) {
    const std::string day = Today();
    SetFolder(Path("rec/"));
    ASSERT_EQ(ConfigByte(4, 1), 0u);
    EXPECT_EQ(logger_->State(), static_cast<uint32_t>(eStartRecord));
    Deliver(MakeImage(1.0, 1));  // before the recording starts: not recorded
    logger_->getData();
    ASSERT_EQ(logger_->State(), static_cast<uint32_t>(eRecording));
    // The writer thread makes the file; the host hears of it at a later pass.
    ASSERT_TRUE(DriveUntilCount(*logger_, seq_, 2, 1));

    // The file is announced first, before any image.
    std::vector<Message> ms = seq_.Messages();
    ASSERT_FALSE(ms.empty());
    ASSERT_EQ(ms[0].type, 2u);
    EXPECT_EQ(ms[0].length, 72u);
    EXPECT_EQ(ms[0].info.numImages, 0u);
    const std::string file = ms[0].info.fileName;
    const fs::path dayDir = fs::path(Path("rec")) / Today();
    EXPECT_TRUE(fs::path(file).parent_path() == dayDir || day != Today()) << file;
    EXPECT_EQ(fs::path(file).filename().string().rfind("data_", 0), 0u) << file;
    EXPECT_EQ(fs::path(file).extension().string(), ".duz");

    // Recording on again opens no second file; other message types are not recorded.
    ASSERT_EQ(ConfigByte(4, 1), 0u);
    EXPECT_EQ(logger_->State(), static_cast<uint32_t>(eRecording));
    std::vector<double> written;
    for (int i = 0; i < 6; ++i) {
        const double t = 10.0 + 0.25 * i;
        Deliver(MakeImage(t, i));
        written.push_back(t);
        const char status[110] = {};
        logger_->OnMessage(0, 0, sizeof(status), status);
        logger_->getData();
    }
    ASSERT_EQ(ConfigByte(4, 0), 0u);
    EXPECT_EQ(logger_->State(), static_cast<uint32_t>(eStopRecord));
    logger_->getData();
    EXPECT_EQ(logger_->State(), static_cast<uint32_t>(eIdle));
    Deliver(MakeImage(99.0, 9));      // after the stop: not recorded
    ASSERT_EQ(ConfigByte(4, 0), 0u);  // off while not recording: nothing
    EXPECT_EQ(logger_->State(), static_cast<uint32_t>(eIdle));
    Written();

    EXPECT_EQ(FilesBelow(Path("rec")), std::vector<std::string>{file});
    const std::vector<uint8_t> bytes = ReadAll(file);
    ASSERT_GE(bytes.size(), 4u);
    EXPECT_EQ(std::vector<uint8_t>(bytes.end() - 4, bytes.end()),
              (std::vector<uint8_t>{0xDE, 0xDE, 0xDE, 0xDE}));
    CECD_InputFile reader(file.c_str());
    reader.WaitForFileInfo();
    ASSERT_EQ(reader.GetInputFileInfo().numImages, written.size());
    for (unsigned int i = 0; i < written.size(); ++i) {
        CTgtImg image;
        unsigned int interval = 0;
        ASSERT_TRUE(reader.GetTargetImage(i, image, interval));
        EXPECT_EQ(image.pingTime, written[i]) << "image " << i;
        EXPECT_EQ(std::vector<unsigned char>(image.data, image.data + 128),
                  StoredSamples(MakeImage(written[i], i)));
    }
    EXPECT_EQ(seq_.Count(5), 0u);

    // A recording still open when the logger goes is closed properly.
    ASSERT_EQ(ConfigByte(4, 1), 0u);
    ASSERT_TRUE(DriveUntilCount(*logger_, seq_, 2, seq_.Count(2) + 1));
    Deliver(MakeImage(50.0, 3));
    logger_.reset();
    const std::vector<Message> reports = seq_.OfType(2);
    ASSERT_GE(reports.size(), 2u);
    const std::string second = reports.back().info.fileName;
    EXPECT_NE(second, file);
    const std::vector<uint8_t> tail = ReadAll(second);
    ASSERT_GE(tail.size(), 4u);
    EXPECT_EQ(std::vector<uint8_t>(tail.end() - 4, tail.end()),
              (std::vector<uint8_t>{0xDE, 0xDE, 0xDE, 0xDE}));
    CECD_InputFile reread(second.c_str());
    reread.WaitForFileInfo();
    EXPECT_EQ(reread.GetInputFileInfo().numImages, 1u);
}

// A recording that cannot go on is reported as "Error recording to <path>\n<reason>", writes
// nothing anywhere else, leaves the recording state so that the next recording-on tries again.
TEST_F(DuzLoggerTest, RecordingFailuresAreReportedAndRetried) {
    const std::string day = Today();
    const bool rootDayBefore = fs::exists(fs::path("/") / day);
    const bool localDayBefore = fs::exists(fs::path(day));
    // A record folder below a plain file: the day directory cannot be made.
    std::ofstream(Path("plain")) << "x";
    // A day directory so deep that no file name fits below it.
    std::string deep = Path("deep");
    while (deep.size() < 3800) {
        deep += "/" + std::string(200, 'd');
    }
    deep += "/" + std::string(4080 - 8 - 1 - deep.size(), 'e');
    ASSERT_EQ(deep.size() + 1 + 8, 4081u);  // the day directory just fits a path

    struct Case {
        const char* what;
        std::string folder;
        std::string path;    // named in the report
        std::string reason;  // the system's words
    };
    const Case cases[] = {
        {"directory", Path("plain/"), Path("plain/") + day, "Not a directory"},
        {"file", deep + "/", deep + "/" + day, "File name too long"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t before = seq_.Count(5);
        SetFolder(c.folder);
        ASSERT_EQ(ConfigByte(4, 1), 0u);
        ASSERT_TRUE(DriveUntilCount(*logger_, seq_, 5, before + 1));
        const std::vector<Message> texts = seq_.OfType(5);
        ASSERT_EQ(texts.size(), before + 1);
        EXPECT_EQ(texts.back().length, 32u);
        const std::string expected = "Error recording to " + c.path + "\n";
        EXPECT_EQ(texts.back().text.rfind(expected, 0), 0u) << texts.back().text;
        EXPECT_EQ(texts.back().text, expected + c.reason);
        EXPECT_EQ(logger_->State(), static_cast<uint32_t>(eIdle));
        Deliver(MakeImage(1.0, 1));  // nowhere to go: dropped
        logger_->getData();
    }
    EXPECT_EQ(FilesBelow(dir_.string()), std::vector<std::string>{Path("plain")});
    EXPECT_EQ(seq_.Count(2), 0u);
    // Nothing went to the root directory or next to the process either.
    EXPECT_EQ(fs::exists(fs::path("/") / day), rootDayBefore);
    EXPECT_EQ(fs::exists(fs::path(day)), localDayBefore);
    EXPECT_EQ(RecordingsIn("/"), std::vector<std::string>{});

    // The disk fills up while recording: the file keeps what was written, the host is told, and
    // the next recording-on starts a new file.
    SetFolder(Path("rec/"));
    ASSERT_EQ(ConfigByte(4, 1), 0u);
    ASSERT_TRUE(DriveUntilCount(*logger_, seq_, 2, 1));
    ASSERT_EQ(logger_->State(), static_cast<uint32_t>(eRecording));
    ASSERT_EQ(seq_.Count(2), 1u);
    const std::string file = seq_.OfType(2)[0].info.fileName;
    const std::vector<std::string> recordingsBefore = RecordingsIn("/");
    {
        struct sigaction ignore {};
        struct sigaction saved {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGXFSZ, &ignore, &saved);
        LimitGuard limit(RLIMIT_FSIZE, 256 * 1024);
        for (int i = 0; i < 40 && logger_->State() == eRecording; ++i) {
            Deliver(MakeImage(2.0 + i, i, 256, 256));  // about 40 KiB on disk each
            logger_->getData();
        }
        // The writer meets the limit when it next writes its buffer out, within a second.
        ASSERT_TRUE(DriveUntilCount(*logger_, seq_, 5, 3));
        sigaction(SIGXFSZ, &saved, nullptr);
    }
    ASSERT_EQ(logger_->State(), static_cast<uint32_t>(eIdle));
    const std::vector<Message> texts = seq_.OfType(5);
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts.back().text, "Error recording to " + file + "\nFile too large");
    ASSERT_EQ(ConfigByte(4, 0), 0u);  // nothing to stop
    EXPECT_EQ(logger_->State(), static_cast<uint32_t>(eIdle));

    ASSERT_EQ(ConfigByte(4, 1), 0u);
    ASSERT_TRUE(DriveUntilCount(*logger_, seq_, 2, 2));
    EXPECT_EQ(logger_->State(), static_cast<uint32_t>(eRecording));
    const Message announced = seq_.OfType(2).back();
    EXPECT_EQ(announced.info.numImages, 0u);
    const std::string retried = announced.info.fileName;
    EXPECT_NE(retried, file);
    Deliver(MakeImage(100.0, 1));
    ASSERT_EQ(ConfigByte(4, 0), 0u);
    logger_->getData();
    Written();
    CECD_InputFile reader(retried.c_str());
    reader.WaitForFileInfo();
    EXPECT_EQ(reader.GetInputFileInfo().numImages, 1u);
    std::vector<std::string> both = {file, retried};
    std::sort(both.begin(), both.end());
    EXPECT_EQ(FilesBelow(Path("rec")), both);
    EXPECT_EQ(RecordingsIn("/"), recordingsBefore);
}

// ---- Playback ----

TEST_F(DuzLoggerTest, PlaysEveryFileAtTheRecordedPace) {
    const std::string a = WriteFile("a.duz", kTimesA);
    const std::string b = WriteFile("b.duz", kTimesB);
    ASSERT_EQ(Play({a, b}), 0u);
    EXPECT_TRUE(logger_->hasInputFileList());
    const size_t total = kTimesA.size() + kTimesB.size();
    ASSERT_TRUE(DriveUntilCount(*logger_, seq_, 3, total));

    // File index 0, the images of a, file index 1, the images of b.
    std::vector<Message> ms = seq_.Messages();
    std::vector<unsigned int> types;
    for (const Message& m : ms) {
        types.push_back(m.type);
    }
    EXPECT_EQ(types, (std::vector<unsigned int>{4, 3, 3, 3, 4, 3, 3, 3, 3}));
    EXPECT_EQ(seq_.OfType(4)[0].index, 0u);
    EXPECT_EQ(seq_.OfType(4)[1].index, 1u);
    EXPECT_EQ(seq_.OfType(4)[0].length, 4u);

    std::vector<double> times = kTimesA;
    times.insert(times.end(), kTimesB.begin(), kTimesB.end());
    const std::vector<Message> images = seq_.OfType(3);
    for (size_t i = 0; i < total; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(images[i].length, 328u);
        EXPECT_EQ(images[i].pingTime, times[i]);
        const unsigned int seed = static_cast<unsigned int>(i < 3 ? i : i - 3);
        EXPECT_EQ(images[i].samples, StoredSamples(MakeImage(times[i], seed)));
    }
    // Each frame goes out once the gaps recorded before it, counted from the first frame, have
    // passed: never ahead of the recorded time line (a late frame lets the next one catch up).
    uint32_t due = 0;
    for (size_t i = 1; i < total; ++i) {
        const bool first = i == kTimesA.size();
        due += first ? 100 : PlayedGap(times[i] - times[i - 1]);
        const auto at =
            std::chrono::duration_cast<std::chrono::microseconds>(images[i].at - images[0].at);
        EXPECT_GE(at.count(), int64_t(due) * 1000 - 1000) << "frame " << i;
    }
    // Past the last frame, without looping, nothing more is played.
    const auto until = Clock::now() + std::chrono::milliseconds(400);
    Drive(*logger_, seq_, [&] { return Clock::now() > until; });
    EXPECT_EQ(seq_.Count(3), total);
    EXPECT_EQ(logger_->State(), static_cast<uint32_t>(ePlaying));
    EXPECT_EQ(seq_.Count(5), 0u);
}

// Between frames the sequencer sleeps until the next one is due: no pass wakes it early, each
// pass after a frame asks for a wait of at most the gap before the next frame, and the passes
// stay few (a loop woken again at once would make thousands). Past the last frame no frame is
// waiting, and the passes stay as few.
TEST_F(DuzLoggerTest, WaitsForTheNextFrameWithoutWakingTheSequencer) {
    const std::vector<double> times = {1000.0, 1000.25, 1000.5, 1000.75};
    ASSERT_EQ(Play({WriteFile("a.duz", times)}), 0u);
    const int notified = seq_.Notified();
    int passes = 0;
    size_t played = 0;
    const auto drive = [&](const std::function<bool()>& done) {
        return Drive(*logger_, seq_, [&] {
            ++passes;
            const size_t now = seq_.Count(3);
            if (now > played) {
                played = now;
                const uint32_t wait = logger_->millisecondsUntilNextFrame();
                EXPECT_GT(wait, 0u) << "after frame " << now;
                if (now < times.size()) {
                    EXPECT_LE(wait, 250u) << "after frame " << now;
                } else {
                    EXPECT_EQ(wait, UINT32_MAX) << "after the last frame";
                }
            }
            return done();
        });
    };
    ASSERT_TRUE(drive([&] { return seq_.Count(3) == times.size(); }));
    EXPECT_LE(passes, 10 * static_cast<int>(times.size()));
    passes = 0;
    const auto until = Clock::now() + std::chrono::milliseconds(600);
    drive([&] { return Clock::now() > until; });
    EXPECT_LE(passes, 30);
    EXPECT_EQ(seq_.Count(3), times.size());
    EXPECT_EQ(seq_.Notified(), notified);
}

TEST_F(DuzLoggerTest, PauseResumeLoopJumpAndStop) {
    const std::string a = WriteFile("a.duz", kTimesA);
    const std::string b = WriteFile("b.duz", kTimesB);
    ASSERT_EQ(Play({a, b}), 0u);
    ASSERT_EQ(ConfigByte(8, 1), 0u);
    ASSERT_TRUE(DriveUntilCount(*logger_, seq_, 3, 2));

    // Paused: no pass plays anything, and the sequencer is not asked to wake early.
    ASSERT_EQ(ConfigByte(7, 1), 0u);
    const size_t played = seq_.Count(3);
    for (int i = 0; i < 20; ++i) {
        logger_->getData();
        EXPECT_EQ(logger_->millisecondsUntilNextFrame(), UINT32_MAX);
    }
    EXPECT_EQ(seq_.Count(3), played);
    // Resumed: the frame after the last one played.
    ASSERT_EQ(ConfigByte(7, 0), 0u);
    ASSERT_TRUE(DriveUntilCount(*logger_, seq_, 3, played + 1));
    EXPECT_EQ(seq_.OfType(3)[played].pingTime, kTimesA[played]);

    // Looping: after the last frame of b, frame 0 of a again, announced as file 0.
    const size_t total = kTimesA.size() + kTimesB.size();
    ASSERT_TRUE(DriveUntilCount(*logger_, seq_, 3, total + 1));
    std::vector<Message> ms = seq_.Messages();
    EXPECT_EQ(seq_.OfType(3)[total].pingTime, kTimesA[0]);
    ASSERT_GE(ms.size(), 2u);
    EXPECT_EQ(ms.back().type, 3u);
    EXPECT_EQ(ms[ms.size() - 2].type, 4u);
    EXPECT_EQ(ms[ms.size() - 2].index, 0u);

    // Jump to file 1: its first image next, announced as file 1.
    ASSERT_EQ(PlayFile(1), 0u);
    const size_t before = seq_.Messages().size();
    ASSERT_TRUE(DriveUntilCount(*logger_, seq_, 3, total + 2));
    ms = seq_.Messages();
    ASSERT_EQ(ms.size(), before + 2);
    EXPECT_EQ(ms[before].type, 4u);
    EXPECT_EQ(ms[before].index, 1u);
    EXPECT_EQ(ms[before + 1].pingTime, kTimesB[0]);

    // Stop: the list goes at the next pass and nothing more is played.
    ASSERT_EQ(Config(9, 0, nullptr), 0u);
    logger_->getData();
    EXPECT_FALSE(logger_->hasInputFileList());
    EXPECT_EQ(logger_->State(), static_cast<uint32_t>(eIdle));
    EXPECT_EQ(logger_->millisecondsUntilNextFrame(), UINT32_MAX);
    const size_t stopped = seq_.Messages().size();
    for (int i = 0; i < 5; ++i) {
        logger_->getData();
    }
    EXPECT_EQ(seq_.Messages().size(), stopped);
}

// Files that cannot be opened are reported and left out; file indexes then count the files
// that opened. A request for a file not opened yet waits for it.
TEST_F(DuzLoggerTest, BadFilesAreReportedAndRequestsWaitForTheirFile) {
    const std::string a = WriteFile("a.duz", kTimesA);
    const std::string b = WriteFile("b.duz", kTimesB);
    const std::string empty = WriteEmptyFile("empty.duz");
    const std::string missing = Path("missing.duz");
    // A recording cut off short of its closing marker: indexed, but never to 100 %.
    const std::string cut = WriteFile("cut.duz", kTimesB);
    std::filesystem::resize_file(cut, std::filesystem::file_size(cut) - 5);
    struct Case {
        const char* what;
        std::vector<std::string> files;
        int request;  // configuration 6 right after the list, or -1
        std::vector<std::string> bad;
        double firstPlayed;
        uint32_t firstIndex;
    };
    const Case cases[] = {
        {"28-byte file in the middle", {a, empty, b}, -1, {empty}, kTimesA[0], 0},
        {"request for a file still loading", {a, b}, 1, {}, kTimesB[0], 1},
        {"request for a failed file plays the next", {a, missing, b}, 1, {missing}, kTimesB[0], 1},
        {"request for a file that never opens", {a, empty}, 1, {empty}, kTimesA[0], 0},
        {"request for a file that never opens, after a cut-off file",
         {a, cut, missing},
         2,
         {missing},
         kTimesA[0],
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        logger_.reset(new DuzLogger(&seq_));
        const size_t start = seq_.Messages().size();
        ASSERT_EQ(Play(c.files), 0u);
        if (c.request >= 0) {
            ASSERT_EQ(PlayFile(static_cast<uint32_t>(c.request)), 0u);
        }
        ASSERT_TRUE(Drive(*logger_, seq_, [&] {
            const std::vector<Message> ms = seq_.Messages();
            return CountIn({ms.begin() + start, ms.end()}, 5) >= c.bad.size() &&
                   CountIn({ms.begin() + start, ms.end()}, 3) >= 1;
        }));
        const std::vector<Message> all = seq_.Messages();
        const std::vector<Message> ms(all.begin() + start, all.end());
        std::vector<std::string> texts;
        const Message* firstImage = nullptr;
        const Message* firstIndex = nullptr;
        for (const Message& m : ms) {
            if (m.type == 5) {
                texts.push_back(m.text);
            } else if (m.type == 3 && firstImage == nullptr) {
                firstImage = &m;
            } else if (m.type == 4 && firstIndex == nullptr) {
                firstIndex = &m;
            }
        }
        std::vector<std::string> expected;
        for (const std::string& path : c.bad) {
            // A missing file is refused with the system's reason, an empty one as without data.
            const std::string reason = path == missing
                                           ? "cannot open " + path + ": No such file or directory"
                                           : "No data in the file.";
            expected.push_back("Error opening file " + path + "\n" + reason);
        }
        EXPECT_EQ(texts, expected);
        ASSERT_NE(firstImage, nullptr);
        ASSERT_NE(firstIndex, nullptr);
        EXPECT_LT(firstIndex, firstImage);
        EXPECT_EQ(firstIndex->index, c.firstIndex);
        EXPECT_EQ(firstImage->pingTime, c.firstPlayed);
    }

    // The others of a list with a bad file play through: a, then b as file 1.
    logger_.reset(new DuzLogger(&seq_));
    const size_t start = seq_.Count(3);
    ASSERT_EQ(Play({a, empty, b}), 0u);
    ASSERT_TRUE(DriveUntilCount(*logger_, seq_, 3, start + kTimesA.size() + kTimesB.size()));
    const std::vector<Message> images = seq_.OfType(3);
    EXPECT_EQ(images[start + kTimesA.size()].pingTime, kTimesB[0]);
    EXPECT_EQ(images.back().pingTime, kTimesB.back());
    EXPECT_EQ(seq_.OfType(4).back().index, 1u);
}

// The host replaces, jumps in and stops playback lists while the sequencer thread plays them:
// each list is released only by the thread that plays it, and the last list given is played.
TEST_F(DuzLoggerTest, ListsReplacedWhileTheSequencerPlays) {
    const std::string a = WriteFile("a.duz", kTimesA);
    const std::string b = WriteFile("b.duz", kTimesB);
    std::atomic<bool> running{true};
    std::thread sequencer([&] {
        while (running.load()) {
            logger_->getData();
            seq_.WaitForEvent(std::min<uint32_t>(100, logger_->millisecondsUntilNextFrame()));
        }
    });
    for (int round = 0; round < 6; ++round) {
        ASSERT_EQ(Play({a, b}), 0u);
        EXPECT_TRUE(logger_->hasInputFileList());
        ASSERT_EQ(ConfigByte(8, 1), 0u);
        const size_t seen = seq_.Count(3);
        ASSERT_TRUE(seq_.WaitFor([&](const std::vector<Message>& ms) {
            return CountIn(ms, 3) > seen;
        })) << "round "
            << round;
        uint32_t index = round % 2;
        logger_->setProperty(6, 4, &index);  // may be refused until file 1 has reported
        ASSERT_EQ(ConfigByte(7, round % 3 == 0), 0u);
        ASSERT_EQ(ConfigByte(7, 0), 0u);
        if (round % 2 == 1) {
            ASSERT_EQ(Config(9, 0, nullptr), 0u);
        }
    }
    ASSERT_EQ(Play({b}), 0u);
    const size_t seen = seq_.Messages().size();
    // Only the list [b] starts file 0 with b's first image.
    EXPECT_TRUE(seq_.WaitFor([&](const std::vector<Message>& ms) {
        for (size_t i = seen; i + 1 < ms.size(); ++i) {
            if (ms[i].type == 4 && ms[i].index == 0 && ms[i + 1].type == 3 &&
                ms[i + 1].pingTime == kTimesB[0]) {
                return true;
            }
        }
        return false;
    }));
    running.store(false);
    seq_.NotifyEvent();
    sequencer.join();
    EXPECT_TRUE(logger_->hasInputFileList());
}

}  // namespace
