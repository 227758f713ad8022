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

// The command line of one run.
struct PlayOptions {
    std::vector<std::string> paths;
    bool loop = false;
    std::string pngDir;
    int width = 900;
    std::string logPath;
};

// The files that can be played, with their images counted, so that the progress bar knows n.
struct PlayList {
    std::vector<std::string> files;
    uint64_t total = 0;
    // The last image of the last file, to recognise the end of playback.
    double endPingTime = 0.0;
    uint16_t endSonarId = 0;
    bool someLeftOut = false;  // a file could not be played
};

// What the progress loop reads from the state in one look.
struct PlaySnapshot {
    uint64_t played = 0;
    double pingTime = 0.0;
    uint16_t sonarId = 0;
    uint32_t fileIndex = 0;
    std::vector<std::string> notices;  // new since the last look
    double sinceImage = 0.0;           // seconds since the last image
};

// How the progress loop ended.
struct PlayOutcome {
    bool stalled = false;
    bool noticesShown = false;  // the library reported a problem
};

void PrintPlayHelp() {
    std::fputs(FormatHelp("play", "FILE... [--loop] [--png-dir DIR]",
                          "Plays DUZ files through the library at the pace at which they "
                          "were recorded, with a progress\nbar (image k of n, file, ping "
                          "time). Files that cannot be played are reported and the others\n"
                          "still play. Ctrl-C stops cleanly. Exit code 1 when a file could "
                          "not be played.",
                          kOptions)
                   .c_str(),
               stdout);
}

PlayOptions ParsePlayOptions(const ParsedArgs& a) {
    if (a.Positional().empty()) {
        throw UsageError("no file given");
    }
    PlayOptions o;
    o.paths = a.Positional();
    o.loop = a.Has("loop");
    o.pngDir = a.Get("png-dir", "");
    o.width = static_cast<int>(a.GetInt("width", 900, 200, 8000));
    o.logPath = a.Get("log", "");
    return o;
}

// Adds one file to the list; false (reported) when it cannot be played.
bool AddToPlayList(const std::string& path, CTgtImg& scratch, PlayList& list) {
    try {
        CECD_InputFile reader(path.c_str());
        reader.WaitForFileInfo();
        const CECD_InputFile::SInputFileInfo info = reader.GetInputFileInfo();
        unsigned interval = 0;
        if (info.numImages != 0 && !reader.GetTargetImage(info.numImages - 1, scratch, interval)) {
            throw std::runtime_error("its last image cannot be read");
        }
        if (info.numImages == 0) {
            std::fprintf(stderr, "ovx4 play: %s holds no complete image; skipped\n", path.c_str());
            return false;
        }
        if (info.percentIndexed < 100) {
            std::fprintf(stderr,
                         "ovx4 play: %s is damaged or cut off; playing its first %u "
                         "images\n",
                         path.c_str(), info.numImages);
        }
        list.files.push_back(path);
        list.endPingTime = scratch.pingTime;
        list.endSonarId = scratch.sonarId;
        list.total += info.numImages;
        return true;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ovx4 play: cannot play %s: %s\n", path.c_str(), e.what());
        return false;
    }
}

PlayList MakePlayList(const std::vector<std::string>& paths) {
    PlayList list;
    std::unique_ptr<CTgtImg> scratch(new CTgtImg());
    for (const std::string& path : paths) {
        if (!AddToPlayList(path, *scratch, list)) {
            list.someLeftOut = true;
        }
    }
    return list;
}

// The log, unless one was given; false (reported) when it cannot be made.
bool EnsurePlayLog(PlayOptions& o) {
    if (o.logPath.empty()) {
        std::string error;
        o.logPath = NewTemporaryLog("ovx4-play", &error);
        if (o.logPath.empty()) {
            std::fprintf(stderr, "ovx4 play: %s\n", error.c_str());
            return false;
        }
    }
    return true;
}

// The pictures' folder; false (reported) when it cannot be made.
bool MakePictureFolder(const PlayOptions& o) {
    if (!o.pngDir.empty()) {
        boost::system::error_code ec;
        boost::filesystem::create_directories(o.pngDir, ec);
        if (ec) {
            std::fprintf(stderr, "ovx4 play: cannot create %s: %s\n", o.pngDir.c_str(),
                         ec.message().c_str());
            return false;
        }
    }
    return true;
}

// The playback list and looping; the library's code of the first refused setting, else 0.
long ConfigurePlay(const PlayOptions& o, const PlayList& list) {
    long cfg = SequencerApi::Ovx4ConfigSequencer(SequencerApi::eConfigPlayFiles, sizeof(list.files),
                                                 &list.files);
    if (cfg == 0 && o.loop) {
        const unsigned char on = 1;  // after the file list: a new list clears looping
        cfg = SequencerApi::Ovx4ConfigSequencer(SequencerApi::eConfigLoop, 1, &on);
    }
    return cfg;
}

// Waits up to a tenth of a second for an image, then looks at the state.
PlaySnapshot TakeSnapshot(PlayState& state, size_t& noticesShown) {
    PlaySnapshot s;
    std::unique_lock<std::mutex> lock(state.mu);
    state.changed.wait_for(lock, std::chrono::milliseconds(100));
    s.played = state.played;
    s.pingTime = state.lastPingTime;
    s.sonarId = state.lastSonarId;
    s.fileIndex = state.fileIndex;
    s.notices.assign(state.notices.begin() + static_cast<long>(noticesShown), state.notices.end());
    noticesShown = state.notices.size();
    s.sinceImage =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - state.lastImage).count();
    return s;
}

std::string ProgressLine(const PlayOptions& o, const PlayList& list, const PlaySnapshot& s,
                         double elapsed) {
    const uint64_t total = list.total;
    const uint64_t k = o.loop ? (s.played == 0 ? 0 : (s.played - 1) % total + 1) : s.played;
    const std::string name =
        s.fileIndex < list.files.size()
            ? boost::filesystem::path(list.files[s.fileIndex]).filename().string()
            : std::string("?");
    std::string line = ProgressBar(static_cast<double>(k) / total, 30) + "  image " +
                       std::to_string(k) + " of " + std::to_string(total) + "  " + name + "  " +
                       (s.played ? FormatPingTime(s.pingTime) : std::string("-")) + "  " +
                       HumanDuration(elapsed);
    if (o.loop && s.played > total) {
        line += "  pass " + std::to_string((s.played - 1) / total + 1);
    }
    return line;
}

// Shows the progress until playback is over, stuck or stopped.
PlayOutcome RunPlayProgress(const PlayOptions& o, const PlayList& list, PlayState& state,
                            StatusBoard& board, const StopRequest& stop,
                            const LibrarySession& session, bool refused) {
    PlayOutcome out;
    const auto start = std::chrono::steady_clock::now();
    size_t noticesShown = 0;
    for (;;) {
        const PlaySnapshot s = TakeSnapshot(state, noticesShown);
        for (const std::string& n : s.notices) {
            board.Message("library: " + n);
            out.noticesShown = true;
        }
        // Over when every image came, or when the last one did (also if the library left
        // some out on the way, which is reported below).
        const bool finished =
            !o.loop && (s.played >= list.total ||
                        (s.played != 0 && s.fileIndex + 1 == list.files.size() &&
                         s.pingTime == list.endPingTime && s.sonarId == list.endSonarId));
        out.stalled = !finished && s.sinceImage > kStallSeconds;
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const bool done = finished || out.stalled || stop.Requested() || refused ||
                          board.OutputClosed() || session.ResultsOutputGone();
        board.Show({ProgressLine(o, list, s, elapsed)}, done);
        if (done) {
            return out;
        }
    }
}

// Ends the picture threads and reports what they wrote; false when a picture failed.
bool FinishPictures(PictureWriter& pictures, const std::string& pngDir) {
    pictures.Finish();
    const std::string e = pictures.TakeError();
    if (!e.empty()) {
        std::fprintf(stderr, "ovx4 play: %s\n", e.c_str());
    }
    std::printf("wrote %llu picture(s) into %s\n",
                static_cast<unsigned long long>(pictures.Written()), pngDir.c_str());
    return e.empty();
}

// What the run did, on standard output; the exit code.
int PlaySummary(const PlayOptions& o, const PlayList& list, uint64_t played, long refused,
                const PlayOutcome& out, bool stopped, bool fine) {
    std::printf("played %llu of %llu image(s) from %zu file(s)\n",
                static_cast<unsigned long long>(played),
                static_cast<unsigned long long>(list.total), list.files.size());
    if (refused != 0) {
        std::fprintf(stderr, "ovx4 play: the library refused the playback list (code %ld)\n",
                     refused);
        return kExitFailure;
    }
    if (!o.loop && !out.stalled && played < list.total && !stopped) {
        std::fprintf(stderr, "ovx4 play: the library left out %llu image(s)\n",
                     static_cast<unsigned long long>(list.total - played));
        return kExitFailure;
    }
    if (out.stalled) {
        std::fprintf(stderr, "ovx4 play: no image arrived for %.0f s; stopped\n", kStallSeconds);
        return kExitFailure;
    }
    return fine ? kExitOk : kExitFailure;
}

}  // namespace

int RunPlayVerb(const Arguments& args) {
    const ParsedArgs a = ParseArgs(kOptions, args);
    if (a.Has("help")) {
        PrintPlayHelp();
        return kExitOk;
    }
    PlayOptions o = ParsePlayOptions(a);
    if (!EnsurePlayLog(o)) {
        return kExitFailure;
    }
    const PlayList list = MakePlayList(o.paths);
    if (list.files.empty()) {
        std::fprintf(stderr, "ovx4 play: nothing to play\n");
        return kExitFailure;
    }
    if (!MakePictureFolder(o)) {
        return kExitFailure;
    }

    std::unique_ptr<PictureWriter> pictures;
    if (!o.pngDir.empty()) {
        pictures.reset(new PictureWriter(o.pngDir, o.width));
    }
    PlayState state(pictures.get());
    StopRequest stop;
    LibrarySession session;
    std::string error;
    if (!session.Start(
            o.logPath,
            [&state](unsigned int t, unsigned long l, const char* d) { state.OnMessage(t, l, d); },
            &error)) {
        std::fprintf(stderr, "ovx4 play: %s\n", error.c_str());
        return kExitFailure;
    }
    const long refused = ConfigurePlay(o, list);
    StatusBoard board(2);  // progress on standard error
    const PlayOutcome out = RunPlayProgress(o, list, state, board, stop, session, refused != 0);
    const unsigned char dummy = 0;
    SequencerApi::Ovx4ConfigSequencer(SequencerApi::eConfigStopPlayback, 1, &dummy);
    board.Finish();
    session.End();  // no callback runs after it
    uint64_t played;
    {
        std::lock_guard<std::mutex> lock(state.mu);
        played = state.played;
    }
    bool fine = !list.someLeftOut && !out.noticesShown;
    if (pictures && !FinishPictures(*pictures, o.pngDir)) {
        fine = false;
    }
    return PlaySummary(o, list, played, refused, out, stop.Requested(), fine);
}

}  // namespace ovx4tool
