// ovx4 play: plays DUZ files through the library at the recorded pace.
#include <boost/filesystem.hpp>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "DUZLogData/ecdlogdatafilehandlers.h"
#include "DUZLogDataTypes/ecdlogtargetimage.h"
#include "Ovx4Sequencer/Ovx4SequencerApi.h"
#include "ovx4/cli.h"
#include "ovx4/commands.h"
#include "ovx4/fan_image.h"
#include "ovx4/host.h"
#include "ovx4/status.h"
#include "ovx4/util.h"

namespace ovx4tool {

namespace {

const std::vector<OptionSpec> kOptions = {
    {"loop", 0, false, "", "start again with the first image after the last (until Ctrl-C)"},
    {"png-dir", 0, true, "DIR", "save every played image as a fan picture in DIR"},
    {"width", 0, true, "PX", "picture width in pixels (default 900)"},
    {"log", 0, true, "FILE",
     "where the library's progress lines go (default: in the temporary "
     "folder)"},
};

// No image for this long while images are still due means playback is stuck.
constexpr double kStallSeconds = 15.0;

// Saves the played images as pictures on threads of its own, so that drawing delays the
// library's pacing no more than handing over a copy. Every image is kept: when the queue is
// full the callback waits for room.
class PictureWriter {
  public:
    PictureWriter(std::string folder, int width) : folder_(std::move(folder)), width_(width) {
        const unsigned n = std::clamp(std::thread::hardware_concurrency() / 2, 1u, 4u);
        for (unsigned i = 0; i < n; ++i) {
            threads_.emplace_back([this] { Run(); });
        }
    }

    ~PictureWriter() { Finish(); }

    // Called on the library's sequencer thread.
    void Add(const CTgtImg& image, uint64_t number) {
        std::unique_lock<std::mutex> lock(mu_);
        room_.wait(lock, [&] { return queue_.size() < kDepth || finished_; });
        if (finished_) {
            return;
        }
        std::unique_ptr<CTgtImg> copy;
        if (!spare_.empty()) {
            copy = std::move(spare_.back());
            spare_.pop_back();
        } else {
            copy.reset(new CTgtImg());
        }
        *copy = image;
        queue_.emplace_back(std::move(copy), number);
        work_.notify_one();
    }

    // Writes what is queued and ends the threads.
    void Finish() {
        {
            std::lock_guard<std::mutex> lock(mu_);
            if (finished_) {
                return;
            }
            finished_ = true;
        }
        work_.notify_all();
        room_.notify_all();
        for (std::thread& t : threads_) {
            t.join();
        }
    }

    uint64_t Written() {
        std::lock_guard<std::mutex> lock(mu_);
        return written_;
    }
    std::string TakeError() {
        std::lock_guard<std::mutex> lock(mu_);
        std::string e;
        e.swap(error_);
        return e;
    }

  private:
    static constexpr size_t kDepth = 8;

    void Run() {
        for (;;) {
            std::unique_ptr<CTgtImg> image;
            uint64_t number = 0;
            {
                std::unique_lock<std::mutex> lock(mu_);
                work_.wait(lock, [&] { return !queue_.empty() || finished_; });
                if (queue_.empty()) {
                    return;
                }
                image = std::move(queue_.front().first);
                number = queue_.front().second;
                queue_.pop_front();
            }
            room_.notify_one();
            char name[48];
            std::snprintf(name, sizeof(name), "play_%06llu.png",
                          static_cast<unsigned long long>(number));
            std::string error;
            const bool ok = WriteFanPng(*image, (boost::filesystem::path(folder_) / name).string(),
                                        width_, &error);
            std::lock_guard<std::mutex> lock(mu_);
            if (ok) {
                ++written_;
            } else if (error_.empty()) {
                error_ = error;
            }
            spare_.push_back(std::move(image));
        }
    }

    const std::string folder_;
    const int width_;
    std::mutex mu_;
    std::condition_variable work_;  // queue_ gained an image, or finished_
    std::condition_variable room_;  // queue_ lost an image, or finished_
    std::deque<std::pair<std::unique_ptr<CTgtImg>, uint64_t>> queue_;  // guarded by mu_
    std::vector<std::unique_ptr<CTgtImg>> spare_;                      // guarded by mu_
    bool finished_ = false;                                            // guarded by mu_
    uint64_t written_ = 0;                                             // guarded by mu_
    std::string error_;                                                // guarded by mu_
    std::vector<std::thread> threads_;  // last: started when everything above exists
};

class PlayState {
  public:
    explicit PlayState(PictureWriter* pictures) : pictures_(pictures) {}

    void OnMessage(unsigned int type, unsigned long length, const char* data) {
        try {
            if (type == SequencerApi::eMsgPlayImage && length == sizeof(CTgtImg)) {
                const CTgtImg& img = *reinterpret_cast<const CTgtImg*>(data);
                uint64_t number;
                {
                    std::lock_guard<std::mutex> lock(mu);
                    number = played++;
                    lastPingTime = img.pingTime;
                    lastSonarId = img.sonarId;
                    lastImage = std::chrono::steady_clock::now();
                }
                if (pictures_ != nullptr) {
                    pictures_->Add(img, number);
                }
                changed.notify_all();
            } else if (type == SequencerApi::eMsgFileIndex && length == 4) {
                uint32_t index;
                std::memcpy(&index, data, 4);
                std::lock_guard<std::mutex> lock(mu);
                fileIndex = index;
            } else if (type == SequencerApi::eMsgStatusText && length == sizeof(std::string)) {
                std::lock_guard<std::mutex> lock(mu);
                notices.push_back(*reinterpret_cast<const std::string*>(data));
            }
        } catch (...) {
            // Nothing may leave into the library's threads; a lost notice is all that can go.
        }
    }

    std::mutex mu;
    std::condition_variable changed;  // an image was played
    uint64_t played = 0;              // guarded by mu
    double lastPingTime = 0.0;        // guarded by mu
    uint16_t lastSonarId = 0;         // guarded by mu
    uint32_t fileIndex = 0;           // guarded by mu
    std::chrono::steady_clock::time_point lastImage = std::chrono::steady_clock::now();  // mu
    std::vector<std::string> notices;  // guarded by mu

  private:
    PictureWriter* pictures_;
};

PlayState* g_play = nullptr;

void OnLibraryMessage(unsigned int type, unsigned long length, const char* data) {
    if (g_play != nullptr) {
        g_play->OnMessage(type, length, data);
    }
}

}  // namespace

int RunPlayVerb(const Arguments& args) {
    const ParsedArgs a = ParseArgs(kOptions, args);
    if (a.Has("help")) {
        std::fputs(FormatHelp("play", "FILE... [--loop] [--png-dir DIR]",
                              "Plays DUZ files through the library at the pace at which they "
                              "were recorded, with a progress\nbar (image k of n, file, ping "
                              "time). Files that cannot be played are reported and the others\n"
                              "still play. Ctrl-C stops cleanly. Exit code 1 when a file could "
                              "not be played.",
                              kOptions)
                       .c_str(),
                   stdout);
        return kExitOk;
    }
    if (a.Positional().empty()) {
        throw UsageError("no file given");
    }
    const bool loop = a.Has("loop");
    const std::string pngDir = a.Get("png-dir", "");
    const int width = static_cast<int>(a.GetInt("width", 900, 200, 8000));
    std::string logPath = a.Get("log", "");
    if (logPath.empty()) {
        std::string error;
        logPath = NewTemporaryLog("ovx4-play", &error);
        if (logPath.empty()) {
            std::fprintf(stderr, "ovx4 play: %s\n", error.c_str());
            return kExitFailure;
        }
    }

    // Count the images first, so that the progress bar knows n; files that cannot be read
    // are reported here and left out.
    int rc = kExitOk;
    std::vector<std::string> files;
    uint64_t total = 0;
    // The last image of the last file, to recognise the end of playback.
    double endPingTime = 0.0;
    uint16_t endSonarId = 0;
    std::unique_ptr<CTgtImg> scratch(new CTgtImg());
    for (const std::string& path : a.Positional()) {
        try {
            CECD_InputFile reader(path.c_str());
            reader.WaitForFileInfo();
            const CECD_InputFile::SInputFileInfo info = reader.GetInputFileInfo();
            unsigned interval = 0;
            if (info.numImages != 0 &&
                !reader.GetTargetImage(info.numImages - 1, *scratch, interval)) {
                throw std::runtime_error("its last image cannot be read");
            }
            if (info.numImages == 0) {
                std::fprintf(stderr, "ovx4 play: %s holds no complete image; skipped\n",
                             path.c_str());
                rc = kExitFailure;
                continue;
            }
            if (info.percentIndexed < 100) {
                std::fprintf(stderr,
                             "ovx4 play: %s is damaged or cut off; playing its first %u "
                             "images\n",
                             path.c_str(), info.numImages);
            }
            files.push_back(path);
            endPingTime = scratch->pingTime;
            endSonarId = scratch->sonarId;
            total += info.numImages;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "ovx4 play: cannot play %s: %s\n", path.c_str(), e.what());
            rc = kExitFailure;
        }
    }
    if (files.empty()) {
        std::fprintf(stderr, "ovx4 play: nothing to play\n");
        return kExitFailure;
    }
    if (!pngDir.empty()) {
        boost::system::error_code ec;
        boost::filesystem::create_directories(pngDir, ec);
        if (ec) {
            std::fprintf(stderr, "ovx4 play: cannot create %s: %s\n", pngDir.c_str(),
                         ec.message().c_str());
            return kExitFailure;
        }
    }

    std::unique_ptr<PictureWriter> pictures;
    if (!pngDir.empty()) {
        pictures.reset(new PictureWriter(pngDir, width));
    }
    StdoutToLog redirect;
    std::string error;
    if (!redirect.Redirect(logPath, &error)) {
        std::fprintf(stderr, "ovx4 play: %s\n", error.c_str());
        return kExitFailure;
    }
    PlayState state(pictures.get());
    g_play = &state;
    StopRequest stop;
    StopRequest::BlockInThisThread();
    const long started = SequencerApi::StartOvx4(&OnLibraryMessage);
    StopRequest::UnblockInThisThread();
    if (started != 0) {
        g_play = nullptr;
        redirect.Restore();
        std::fprintf(stderr, "ovx4 play: the library did not start (code %ld)\n", started);
        return kExitFailure;
    }
    long cfg =
        SequencerApi::Ovx4ConfigSequencer(SequencerApi::eConfigPlayFiles, sizeof(files), &files);
    if (cfg == 0 && loop) {
        const unsigned char on = 1;  // after the file list: a new list clears looping
        cfg = SequencerApi::Ovx4ConfigSequencer(SequencerApi::eConfigLoop, 1, &on);
    }
    StatusBoard board(redirect.DisplayFd());
    const auto start = std::chrono::steady_clock::now();
    bool stalled = false;
    size_t noticesShown = 0;
    for (;;) {
        uint64_t played;
        double pingTime;
        uint16_t sonarId;
        uint32_t fileIndex;
        std::vector<std::string> notices;
        double sinceImage;
        {
            std::unique_lock<std::mutex> lock(state.mu);
            state.changed.wait_for(lock, std::chrono::milliseconds(100));
            played = state.played;
            pingTime = state.lastPingTime;
            sonarId = state.lastSonarId;
            fileIndex = state.fileIndex;
            notices.assign(state.notices.begin() + static_cast<long>(noticesShown),
                           state.notices.end());
            noticesShown = state.notices.size();
            sinceImage =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - state.lastImage)
                    .count();
        }
        for (const std::string& n : notices) {
            board.Message("library: " + n);
            rc = kExitFailure;
        }
        // Over when every image came, or when the last one did (also if the library left
        // some out on the way, which is reported below).
        const bool finished =
            !loop && (played >= total || (played != 0 && fileIndex + 1 == files.size() &&
                                          pingTime == endPingTime && sonarId == endSonarId));
        stalled = !finished && sinceImage > kStallSeconds;
        const uint64_t k = loop ? (played == 0 ? 0 : (played - 1) % total + 1) : played;
        const std::string name = fileIndex < files.size()
                                     ? boost::filesystem::path(files[fileIndex]).filename().string()
                                     : std::string("?");
        std::string line =
            ProgressBar(static_cast<double>(k) / total, 30) + "  image " + std::to_string(k) +
            " of " + std::to_string(total) + "  " + name + "  " +
            (played ? FormatPingTime(pingTime) : std::string("-")) + "  " +
            HumanDuration(
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (loop && played > total) {
            line += "  pass " + std::to_string((played - 1) / total + 1);
        }
        const bool done = finished || stalled || stop.Requested() || cfg != 0;
        board.Show({line}, done);
        if (done) {
            break;
        }
    }
    const unsigned char dummy = 0;
    SequencerApi::Ovx4ConfigSequencer(SequencerApi::eConfigStopPlayback, 1, &dummy);
    SequencerApi::StopOvx4();  // no callback runs after it
    g_play = nullptr;
    board.Finish();
    redirect.Restore();
    uint64_t played;
    {
        std::lock_guard<std::mutex> lock(state.mu);
        played = state.played;
    }
    if (pictures) {
        pictures->Finish();
        const std::string e = pictures->TakeError();
        if (!e.empty()) {
            std::fprintf(stderr, "ovx4 play: %s\n", e.c_str());
            rc = kExitFailure;
        }
        std::printf("wrote %llu picture(s) into %s\n",
                    static_cast<unsigned long long>(pictures->Written()), pngDir.c_str());
    }
    std::printf("played %llu of %llu image(s) from %zu file(s)\n",
                static_cast<unsigned long long>(played), static_cast<unsigned long long>(total),
                files.size());
    if (cfg != 0) {
        std::fprintf(stderr, "ovx4 play: the library refused the playback list (code %ld)\n", cfg);
        return kExitFailure;
    }
    if (!loop && !stalled && played < total && cfg == 0 && !stop.Requested()) {
        std::fprintf(stderr, "ovx4 play: the library left out %llu image(s)\n",
                     static_cast<unsigned long long>(total - played));
        return kExitFailure;
    }
    if (stalled) {
        std::fprintf(stderr, "ovx4 play: no image arrived for %.0f s; stopped\n", kStallSeconds);
        return kExitFailure;
    }
    return rc;
}

}  // namespace ovx4tool
