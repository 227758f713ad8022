// ovx4 play: plays DUZ files through the library at the recorded pace (or faster or slower),
// from and to a chosen image, with pause and stop keys on a terminal.
#include <boost/filesystem.hpp>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "DUZLogData/ecdlogdatafilehandlers.h"
#include "DUZLogDataTypes/ecdlogtargetimage.h"
#include "Ovx4Sequencer/Ovx4SequencerApi.h"
#include "ovx4/cli.h"
#include "ovx4/commands.h"
#include "ovx4/host.h"
#include "ovx4/live_server.h"
#include "ovx4/picture_writer.h"
#include "ovx4/play_list.h"
#include "ovx4/status.h"
#include "ovx4/terminal_keys.h"
#include "ovx4/util.h"

namespace ovx4tool {

namespace {

const std::vector<OptionSpec> kOptions = {
    {"rate", 0, true, "X", "play X times as fast as recorded, 0.05 to 100 (default 1)"},
    {"start", 0, true, "POS", "begin at image POS (1 is the first) or POS seconds in ('12.5s')"},
    {"end", 0, true, "POS", "end after image POS or after POS seconds ('90s')"},
    {"sonar", 0, true, "ID", "only the images of sonar ID count and become pictures"},
    {"loop", 0, false, "", "start again with the first image after the last (until Ctrl-C)"},
    {"png-dir", 0, true, "DIR", "save every played image as a fan picture in DIR"},
    {"width", 0, true, "PX", "picture width in pixels (default 900)"},
    {"log", 0, true, "FILE",
     "where the library's progress lines go (default: in the temporary "
     "folder)"},
    {"serve", 0, true, "[ADDR:]PORT",
     "show playback in a browser at http://ADDR:PORT/ and play until stopped"},
};

// No image for this long while images are still due means playback is stuck.
constexpr double kStallSeconds = 15.0;

using Clock = std::chrono::steady_clock;

// The part of the list a run plays, as image numbers across its files (0-based, inclusive).
struct PlayRange {
    uint64_t first = 0;
    uint64_t last = 0;
    bool endGiven = false;
    // The first image, which playback may reach only after images before it went out: those
    // are not counted.
    double firstPingTime = 0.0;
    uint16_t firstSonarId = 0;
    bool gated = false;
};

// What the callback learns, for the progress loop. The callback runs on the library's threads.
class PlayState {
  public:
    PlayState(PictureWriter* pictures, const PlayRange& range, int sonar)
        : pictures_(pictures), range_(range), sonar_(sonar), waiting_(range.gated) {}

    void OnMessage(unsigned int type, unsigned long length, const char* data) {
        try {
            if (type == SequencerApi::eMsgPlayImage && length == sizeof(CTgtImg)) {
                OnImage(*reinterpret_cast<const CTgtImg*>(data));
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
    uint64_t played = 0;              // guarded by mu: images counted since the first
    uint64_t ofSonar = 0;             // guarded by mu: of those, images of the chosen sonar
    bool endReached = false;          // guarded by mu: the last image of the range came
    double lastPingTime = 0.0;        // guarded by mu
    uint16_t lastSonarId = 0;         // guarded by mu
    uint32_t fileIndex = 0;           // guarded by mu
    Clock::time_point lastImage = Clock::now();  // guarded by mu
    std::vector<std::string> notices;            // guarded by mu

  private:
    void OnImage(const CTgtImg& img) {
        uint64_t number;
        bool keep;
        {
            std::lock_guard<std::mutex> lock(mu);
            if (waiting_) {
                if (img.pingTime != range_.firstPingTime || img.sonarId != range_.firstSonarId) {
                    return;  // before the first image: playback has not moved there yet
                }
                waiting_ = false;
            }
            if (endReached) {
                return;
            }
            number = range_.first + played++;
            endReached = range_.endGiven && number >= range_.last;
            lastPingTime = img.pingTime;
            lastSonarId = img.sonarId;
            lastImage = Clock::now();
            keep = sonar_ < 0 || img.sonarId == sonar_;
            ofSonar += keep ? 1 : 0;
        }
        if (keep && pictures_ != nullptr) {
            pictures_->Add(img, number);
        }
        changed.notify_all();
    }

    PictureWriter* const pictures_;
    const PlayRange range_;
    const int sonar_;  // < 0: every sonar
    bool waiting_;     // guarded by mu: images before the first are not counted yet
};

// The command line of one run.
struct PlayOptions {
    std::vector<std::string> paths;
    bool loop = false;
    double rate = 1.0;
    PlayPosition start;
    PlayPosition end;
    int sonar = -1;  // < 0: every sonar
    std::string pngDir;
    int width = 900;
    std::string logPath;
    std::string serve;  // --serve: the live view's address; empty without it
};

// What the progress loop reads from the state in one look.
struct PlaySnapshot {
    uint64_t played = 0;
    uint64_t ofSonar = 0;
    bool endReached = false;
    double pingTime = 0.0;
    uint16_t sonarId = 0;
    uint32_t fileIndex = 0;
    std::vector<std::string> notices;  // new since the last look
    Clock::time_point lastImage;
};

// How the progress loop ended.
// How the library's notice of damaged data it crossed begins.
constexpr const char kDamageSkippedText[] = "Damaged data skipped in ";

struct PlayOutcome {
    bool stalled = false;
    bool noticesShown = false;   // the library reported a problem
    bool damageSkipped = false;  // the library crossed damaged data and played on
    bool userStopped = false;    // q on the terminal
};

void PrintPlayHelp() {
    std::fputs(FormatHelp("play",
                          "FILE... [--rate X] [--start POS] [--end POS] [--sonar ID] [--loop]\n"
                          "                 [--png-dir DIR] [--width PX] [--log FILE] [--serve [ADDR:]PORT]",
                          "Plays DUZ files through the library at the pace at which they "
                          "were recorded (or --rate times\nas fast), with a progress bar on "
                          "standard error (image k of n, file, ping time). A FILE\nmay "
                          "be a folder: its DUZ files, in name order. Files that cannot "
                          "be played are reported and the others still play. On a terminal, "
                          "space pauses\nand resumes and q stops; Ctrl-C stops cleanly too. "
                          "Exit code 1 when a file could not be\nplayed.",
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
    o.rate = a.GetDouble("rate", 1.0, 0.05, 100.0);
    if (a.Has("start")) {
        o.start = ParsePlayPosition("start", a.Get("start", ""));
    }
    if (a.Has("end")) {
        o.end = ParsePlayPosition("end", a.Get("end", ""));
    }
    if (o.loop && o.end.given) {
        throw UsageError("--end and --loop do not go together: --loop plays the whole list again");
    }
    o.sonar = static_cast<int>(a.GetInt("sonar", -1, 0, 65535));
    o.pngDir = a.Get("png-dir", "");
    o.width = static_cast<int>(a.GetInt("width", 900, 200, 8000));
    o.logPath = a.Get("log", "");
    if (a.Has("serve")) {
        o.serve = a.Get("serve", "");
        ParseServeAddress(o.serve);  // a wrong address is a wrong command line
    }
    return o;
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

// The images that --start and --end name; throws UsageError for positions past the recording.
PlayRange ResolveRange(const PlayOptions& o, const PlayList& list) {
    PlayListReader reader(list);
    PlayRange r;
    r.first = ResolveStart(list, reader, o.start, "start");
    r.last = ResolveEnd(list, reader, o.end, "end");
    r.endGiven = o.end.given;
    if (r.last < r.first) {
        throw UsageError("--end lies before --start (images " + std::to_string(r.last + 1) +
                         " and " + std::to_string(r.first + 1) + ")");
    }
    if (r.first != 0) {
        std::unique_ptr<CTgtImg> image(new CTgtImg());
        std::string error;
        if (!reader.Read(r.first, *image, &error)) {
            throw std::runtime_error(error);
        }
        r.firstPingTime = image->pingTime;
        r.firstSonarId = image->sonarId;
        r.gated = true;
    }
    return r;
}

// Moves playback to the first image of the range. The library indexes the files on a thread of
// its own; until that image is indexed it answers 6, and is asked again.
long MoveToFirstImage(const PlayRange& r) {
    const uint32_t image = static_cast<uint32_t>(r.first);
    const Clock::time_point giveUp = Clock::now() + std::chrono::seconds(60);
    for (;;) {
        const long rc = SequencerApi::Ovx4ConfigSequencer(SequencerApi::eConfigPlayImage,
                                                          sizeof(image), &image);
        if (rc != SequencerApi::eOvx4BadIndex || Clock::now() > giveUp) {
            return rc;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the index grows meanwhile
    }
}

// The playback list, looping, speed and the first image; the library's code of the first
// refused setting, else 0.
long ConfigurePlay(const PlayOptions& o, const PlayList& list, const PlayRange& r) {
    long cfg = SequencerApi::Ovx4ConfigSequencer(SequencerApi::eConfigPlayFiles, sizeof(list.files),
                                                 &list.files);
    // After the file list: a new list clears looping and speed.
    if (cfg == 0 && o.loop) {
        const unsigned char on = 1;
        cfg = SequencerApi::Ovx4ConfigSequencer(SequencerApi::eConfigLoop, 1, &on);
    }
    if (cfg == 0 && o.rate != 1.0) {
        cfg = SequencerApi::Ovx4ConfigSequencer(SequencerApi::eConfigPlaybackSpeed, sizeof(o.rate),
                                                &o.rate);
    }
    if (cfg == 0 && r.first != 0) {
        cfg = MoveToFirstImage(r);
    }
    return cfg;
}

// Waits up to a tenth of a second for an image, then looks at the state.
PlaySnapshot TakeSnapshot(PlayState& state, size_t& noticesShown) {
    PlaySnapshot s;
    std::unique_lock<std::mutex> lock(state.mu);
    state.changed.wait_for(lock, std::chrono::milliseconds(100));
    s.played = state.played;
    s.ofSonar = state.ofSonar;
    s.endReached = state.endReached;
    s.pingTime = state.lastPingTime;
    s.sonarId = state.lastSonarId;
    s.fileIndex = state.fileIndex;
    s.notices.assign(state.notices.begin() + static_cast<long>(noticesShown), state.notices.end());
    noticesShown = state.notices.size();
    s.lastImage = state.lastImage;
    return s;
}

// Everything the progress loop works with.
struct PlayRun {
    const PlayOptions& o;
    const PlayList& list;
    const PlayRange& range;
    PlayState& state;
    StatusBoard& board;
    const StopRequest& stop;
    const LibrarySession& session;
    TerminalKeys& keys;
    bool refused;
};

std::string ProgressLine(const PlayRun& run, const PlaySnapshot& s, double elapsed, bool paused) {
    const uint64_t total = run.list.total;
    const uint64_t reached = run.range.first + s.played;  // images up to the newest
    const uint64_t k = run.o.loop ? (reached == 0 ? 0 : (reached - 1) % total + 1) : reached;
    const std::string name =
        s.fileIndex < run.list.files.size()
            ? boost::filesystem::path(run.list.files[s.fileIndex]).filename().string()
            : std::string("?");
    std::string line = ProgressBar(static_cast<double>(k) / total, 30) + "  image " +
                       std::to_string(k) + " of " + std::to_string(total) + "  " + name + "  " +
                       (s.played ? FormatPingTime(s.pingTime) : std::string("-")) + "  " +
                       HumanDuration(elapsed);
    if (run.o.loop && reached > total) {
        line += "  pass " + std::to_string((reached - 1) / total + 1);
    }
    if (run.o.sonar >= 0) {
        line += "  sonar " + std::to_string(run.o.sonar) + ": " + std::to_string(s.ofSonar);
    }
    if (paused) {
        line += "  PAUSED";
    }
    if (run.keys.Active()) {
        line += paused ? "  (space resumes, q stops)" : "  (space pauses, q stops)";
    }
    return line;
}

// Over when the range's last image came, or when the list's last one did (also if the library
// left some out on the way, which is reported at the end).
bool PlaybackOver(const PlayRun& run, const PlaySnapshot& s) {
    // A browser can move playback back, so serving plays until stopped.
    if (run.o.loop || !run.o.serve.empty()) {
        return false;
    }
    return s.endReached || run.range.first + s.played >= run.list.total ||
           (s.played != 0 && s.fileIndex + 1 == run.list.files.size() &&
            s.pingTime == run.list.endPingTime && s.sonarId == run.list.endSonarId);
}

// Space pauses and resumes, q stops. True when the user asked to stop.
bool HandleKeys(TerminalKeys& keys, bool& paused, Clock::time_point& resumed) {
    for (int key = keys.Poll(); key >= 0; key = keys.Poll()) {
        if (key == 'q' || key == 'Q') {
            return true;
        }
        if (key == ' ') {
            paused = !paused;
            const unsigned char on = paused ? 1 : 0;
            SequencerApi::Ovx4ConfigSequencer(SequencerApi::eConfigPause, 1, &on);
            resumed = Clock::now();
        }
    }
    return false;
}

// Shows the progress until playback is over, stuck or stopped.
PlayOutcome RunPlayProgress(const PlayRun& run) {
    PlayOutcome out;
    const Clock::time_point start = Clock::now();
    Clock::time_point resumed = start;  // the stall clock does not run while paused
    bool paused = false;
    size_t noticesShown = 0;
    for (;;) {
        const PlaySnapshot s = TakeSnapshot(run.state, noticesShown);
        for (const std::string& n : s.notices) {
            run.board.Message("library: " + n);
            // Damage the reader crossed costs images but not the playback: data lost, not failed.
            if (n.rfind(kDamageSkippedText, 0) == 0) {
                out.damageSkipped = true;
            } else {
                out.noticesShown = true;
            }
        }
        out.userStopped = HandleKeys(run.keys, paused, resumed);
        const bool finished = PlaybackOver(run, s);
        const double quiet =
            std::chrono::duration<double>(Clock::now() - std::max(s.lastImage, resumed)).count();
        out.stalled = !finished && !paused && run.o.serve.empty() && quiet > kStallSeconds;
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        const bool done = finished || out.stalled || out.userStopped || run.stop.Requested() ||
                          run.refused || run.board.OutputClosed() ||
                          run.session.ResultsOutputGone();
        run.board.Show({ProgressLine(run, s, elapsed, paused)}, done);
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
int PlaySummary(const PlayOptions& o, const PlayList& list, const PlayRange& range,
                const PlaySnapshot& s, long refused, const PlayOutcome& out, bool stopped,
                bool fine) {
    const uint64_t due = range.last - range.first + 1;
    std::printf("played %llu of %llu image(s) from %zu file(s)",
                static_cast<unsigned long long>(s.played), static_cast<unsigned long long>(due),
                list.files.size());
    if (o.sonar >= 0) {
        std::printf(", %llu of sonar %d", static_cast<unsigned long long>(s.ofSonar), o.sonar);
    }
    std::printf("\n");
    if (refused != 0) {
        std::fprintf(stderr, "ovx4 play: the library refused the playback set-up (code %ld)\n",
                     refused);
        return kExitFailure;
    }
    if (!o.loop && !out.stalled && s.played < due && !stopped) {
        std::fprintf(stderr, "ovx4 play: the library left out %llu image(s)\n",
                     static_cast<unsigned long long>(due - s.played));
        return kExitFailure;
    }
    if (out.stalled) {
        std::fprintf(stderr, "ovx4 play: no image arrived for %.0f s; stopped\n", kStallSeconds);
        return kExitFailure;
    }
    if (o.sonar >= 0 && s.ofSonar == 0 && !stopped) {
        std::fprintf(stderr, "ovx4 play: no image of sonar %d was played\n", o.sonar);
        return kExitFailure;
    }
    if (!fine) {
        return kExitFailure;
    }
    return out.damageSkipped ? kExitDataLost : kExitOk;
}

// The browser's view of playback when --serve asks for it, else null.
std::unique_ptr<LiveServer> PlayViewOf(const PlayOptions& o, const PlayList& list,
                                       const PlayRange& range) {
    if (o.serve.empty()) {
        return nullptr;
    }
    LiveServerSetup setup;
    setup.width = o.width;
    setup.playStart = range.first;
    setup.controls.mode = ViewMode::kPlay;
    setup.controls.playImages = list.total;
    setup.controls.speed = o.rate;
    return MakeLiveView("ovx4 play", o.serve, std::move(setup));
}

// Plays the range of the list with the library; the exit code.
int PlayWithLibrary(const PlayOptions& o, const PlayList& list, const PlayRange& range) {
    std::unique_ptr<PictureWriter> pictures;
    if (!o.pngDir.empty()) {
        pictures.reset(new PictureWriter(o.pngDir, o.width));
    }
    PlayState state(pictures.get(), range, o.sonar);
    const std::unique_ptr<LiveServer> server = PlayViewOf(o, list, range);
    StopRequest stop;
    LibrarySession session;
    std::string error;
    if (!session.Start(
            o.logPath,
            [&state, &server](unsigned int t, unsigned long l, const char* d) {
                state.OnMessage(t, l, d);
                if (server) {
                    server->OnMessage(t, l, d);
                }
            },
            &error)) {
        std::fprintf(stderr, "ovx4 play: %s\n", error.c_str());
        return kExitFailure;
    }
    const long refused = ConfigurePlay(o, list, range);
    if (server && !StartLiveView("ovx4 play", *server)) {
        return kExitFailure;
    }
    StatusBoard board(2);  // progress on standard error
    TerminalKeys keys;
    const PlayOutcome out =
        RunPlayProgress({o, list, range, state, board, stop, session, keys, refused != 0});
    if (server) {
        server->Stop();  // no control reaches the library after this
    }
    const unsigned char dummy = 0;
    SequencerApi::Ovx4ConfigSequencer(SequencerApi::eConfigStopPlayback, 1, &dummy);
    board.Finish();
    session.End();  // no callback runs after it
    size_t none = 0;
    const PlaySnapshot last = TakeSnapshot(state, none);
    bool fine = !list.someLeftOut && !out.noticesShown;
    if (pictures && !FinishPictures(*pictures, o.pngDir)) {
        fine = false;
    }
    return PlaySummary(o, list, range, last, refused, out, stop.Requested() || out.userStopped,
                       fine);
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
    const PlayRange range = ResolveRange(o, list);
    if (!MakePictureFolder(o)) {
        return kExitFailure;
    }
    return PlayWithLibrary(o, list, range);
}

}  // namespace ovx4tool
