// ovx4 live: live imaging, with a status line per head, fan pictures of the newest images and
// optional recording; on the comms stand-in with simulated heads, on any other comms library with
// the heads the network delivers.
#include <boost/filesystem.hpp>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "DUZLogData/ecdlogdatafilehandlers.h"
#include "DUZLogDataTypes/ecdlogtargetimage.h"
#include "Ovx4Sequencer/Ovx4SequencerApi.h"
#include "ovx4/cli.h"
#include "ovx4/commands.h"
#include "ovx4/fan_image.h"
#include "ovx4/head_status.h"
#include "ovx4/host.h"
#include "ovx4/live_server.h"
#include "ovx4/record_news.h"
#include "ovx4/sim_control.h"
#include "ovx4/status.h"
#include "ovx4/util.h"

namespace ovx4tool {

namespace {

const std::vector<OptionSpec> kOptions = {
    {"heads", 0, true, "N", "simulated heads, sonar ids 1 to N (default 1; simulator only)"},
    {"seconds", 0, true, "S", "stop after S seconds (default: run until Ctrl-C)"},
    {"range", 0, true, "M", "range in metres, 1 to 150 (default 20)"},
    {"gain", 0, true, "P", "gain in percent, 1 to 100 (default 70)"},
    {"record", 0, true, "DIR", "record into day folders inside DIR"},
    {"png", 0, true, "FILE", "write each head's newest image as FILE_<id>.png once a second"},
    {"width", 0, true, "PX", "picture width in pixels (default 900)"},
    {"line-loss", 0, true, "P",
     "let the simulated heads lose P percent of their lines (simulator only)"},
    {"silence", 0, true, "ID:S:D",
     "simulated head ID falls silent S seconds in, for D seconds (simulator only)"},
    {"power-cycle", 0, true, "ID:S:D",
     "simulated head ID is switched off S seconds in and on D seconds later, its set-up lost "
     "(simulator only)"},
    {"log", 0, true, "FILE",
     "where the library's progress lines go (default: DIR/ovx4-live.log "
     "when recording, else in the temporary folder)"},
    {"serve", 0, true, "[ADDR:]PORT",
     "show the heads in a browser at http://ADDR:PORT/ (address 127.0.0.1 unless given)"},
};

// The command line of one run.
struct LiveOptions {
    int heads = 1;
    double seconds = 0.0;  // 0: until stopped
    double range = 20.0;
    uint32_t gain = 70;
    double lineLoss = 0.0;
    int width = 900;
    std::string recordDir;
    std::string png;
    std::string logPath;
    std::vector<std::string> simulatorOptions;  // given options that only a simulator serves
    // A simulated head out for a while: silent, as behind a dropped cable, or switched off and
    // on again, as after a power cut.
    struct Outage {
        int head = 0;  // 0: none
        double from = 0.0;
        double length = 0.0;
    };
    Outage silence;
    Outage powerCycle;
};

// The library reports a head lost once it has sent no status for longer than this (its serving
// window).
constexpr int kLostSeconds = 5;

// What the callback learns about one head. Guarded by LiveState::mu.
struct HeadState {
    CTgtImg latest;  // newest image
    bool hasImage = false;
    uint64_t images = 0;                              // since start
    uint64_t imagesTick = 0;                          // since the last display update
    uint64_t linesExpectedTick = 0;                   // lines of the images since the last update
    uint64_t linesArrivedTick = 0;                    // of those, the lines that arrived
    HeadStatusDecoder status;                         // decodes the raw status packets (message 0)
    std::chrono::steady_clock::time_point lastHeard;  // the newest status packet or image
    bool lost = false;                                // as the library last reported it (message 6)
    unsigned timesLost = 0;
};

class LiveState {
  public:
    void OnMessage(unsigned int type, unsigned long length, const char* data) {
        // No exception may leave into the library's threads.
        try {
            // The line counts belong to the image being delivered: asked inside its delivery,
            // before this state's lock, which the library's calls never wait for.
            SequencerApi::SLiveImageLines lines{};
            const bool counted = type == SequencerApi::eMsgLiveImage && length == sizeof(CTgtImg) &&
                                 SequencerApi::GetLiveImageLines(
                                     reinterpret_cast<const CTgtImg*>(data)->sonarId, &lines) == 0;
            std::lock_guard<std::mutex> lock(mu);
            switch (type) {
                case SequencerApi::eMsgSonarStatus:
                    OnStatus(length, data);
                    break;
                case SequencerApi::eMsgLiveImage:
                    if (length == sizeof(CTgtImg)) {
                        OnImage(*reinterpret_cast<const CTgtImg*>(data),
                                counted ? &lines : nullptr);
                    }
                    break;
                case SequencerApi::eMsgSonarPresence:
                    if (length == sizeof(SequencerApi::SSonarPresence)) {
                        OnPresence(*reinterpret_cast<const SequencerApi::SSonarPresence*>(data));
                    }
                    break;
                case SequencerApi::eMsgRecordInfo:
                    if (length == sizeof(console::SOutputFileInfo)) {
                        OnRecordInfo(*reinterpret_cast<const console::SOutputFileInfo*>(data));
                    }
                    break;
                case SequencerApi::eMsgStatusText:
                    if (length == sizeof(std::string)) {
                        OnStatusText(*reinterpret_cast<const std::string*>(data));
                    }
                    break;
                default:
                    break;
            }
        } catch (...) {
            ++callbackErrors;
        }
    }

    std::mutex mu;
    std::map<uint16_t, std::unique_ptr<HeadState>> heads;  // guarded by mu
    console::SOutputFileInfo record;                       // guarded by mu
    bool hasRecord = false;                                // guarded by mu
    std::set<std::string> recordFiles;                     // guarded by mu
    uint64_t callbackErrors = 0;                           // guarded by mu
    std::vector<std::string> presenceNotices;  // guarded by mu: heads lost and back, to print
    std::vector<std::string> texts;            // guarded by mu: status texts not shown yet
    RecordNews news;                           // guarded by mu

  private:
    HeadState& Head(uint16_t id) {
        std::unique_ptr<HeadState>& h = heads[id];
        if (!h) {
            h.reset(new HeadState());
        }
        return *h;
    }

    void OnStatus(unsigned long length, const char* data) {
        const auto* packet = reinterpret_cast<const unsigned char*>(data);
        if (length < HeadStatusDecoder::kPacketBytes) {
            return;
        }
        HeadState& h = Head(HeadStatusDecoder::SonarId(packet, length));
        h.status.Decode(packet, length);
        h.lastHeard = std::chrono::steady_clock::now();
    }

    void OnImage(const CTgtImg& img, const SequencerApi::SLiveImageLines* lines) {
        HeadState& h = Head(img.sonarId);
        if (lines != nullptr) {
            h.linesExpectedTick += lines->expected;
            h.linesArrivedTick += lines->arrived;
        }
        h.latest = img;  // reuses the copy's blocks while the geometry stays the same
        h.hasImage = true;
        h.lastHeard = std::chrono::steady_clock::now();
        ++h.images;
        ++h.imagesTick;
    }

    void OnPresence(const SequencerApi::SSonarPresence& p) {
        HeadState& h = Head(p.sonarId);
        const bool lost = p.state == SequencerApi::eSonarLost;
        if (lost == h.lost) {
            return;
        }
        h.lost = lost;
        h.timesLost += lost ? 1 : 0;
        const std::string name = "sonar " + std::to_string(p.sonarId);
        presenceNotices.push_back(lost ? name + " lost: nothing heard for " +
                                             std::to_string(kLostSeconds) + " s"
                                       : name + " back");
    }

    // Shown by the main thread, which never holds up the library on the terminal.
    void OnStatusText(const std::string& text) {
        texts.push_back(text);
        news.Note(text);
    }

    void OnRecordInfo(const console::SOutputFileInfo& info) {
        record = info;
        hasRecord = true;
        if (!record.fileName.empty()) {
            recordFiles.insert(record.fileName);
        }
    }
};

std::string Fixed(double v, int decimals) {
    char buf[32];
    std::snprintf(buf, sizeof(buf), "%.*f", decimals, v);
    return buf;
}

void PrintLiveHelp() {
    std::fputs(
        FormatHelp(
            "live",
            "[--heads N] [--seconds S] [--range M] [--gain P] [--record DIR] "
            "[--png FILE]\n                 [--width PX] [--line-loss P] [--silence "
            "ID:S:D]\n                 [--power-cycle ID:S:D] [--log "
            "FILE] [--serve [ADDR:]PORT]",
            "Starts the library and shows once a second one status line per "
            "head:\nimages per second, range, lines by beams, "
            "received lines (the share of the images' lines that arrived)\nand the hottest "
            "temperature in percent of its limit; while recording also the file, "
            "its size,\nimages, free disk space and recording time left. The "
            "library's own progress lines go to a\nlog file. Ctrl-C, SIGTERM, a "
            "hang-up or a closed output stop it cleanly.\n\n"
            "On the comms stand-in the heads are simulated (--heads, --line-loss, --silence,\n"
            "--power-cycle); on any other comms library the heads are those the network delivers,\n"
            "and simulator options are refused. The first line names the comms library. Heads the\n"
            "library reports lost and back are shown so, and the library's notices (a recording\n"
            "that failed, and why) as they come. Exit code 1 when no head was seen or the\n"
            "recording failed, 3 when images went unrecorded because the disk fell behind.",
            kOptions)
            .c_str(),
        stdout);
}

// "ID:S:D" of --silence and --power-cycle.
LiveOptions::Outage ParseOutage(const std::string& option, const std::string& text) {
    unsigned id = 0;
    double from = 0.0;
    double length = 0.0;
    char end = 0;
    if (std::sscanf(text.c_str(), "%u:%lf:%lf%c", &id, &from, &length, &end) != 3 || id == 0 ||
        id > 65535 || !(from >= 0.0) || !(length > 0.0) || from > 1e7 || length > 1e7) {
        throw UsageError("--" + option + ": '" + text +
                         "' is not ID:S:D (a sonar id, then seconds in, then seconds out)");
    }
    return {static_cast<int>(id), from, length};
}

LiveOptions ParseLiveOptions(const ParsedArgs& a) {
    if (!a.Positional().empty()) {
        throw UsageError("unexpected argument '" + a.Positional()[0] + "'");
    }
    LiveOptions o;
    o.heads = static_cast<int>(a.GetInt("heads", 1, 1, 16));
    o.seconds = a.GetDouble("seconds", 0.0, 0.0, 1e7);
    o.range = a.GetDouble("range", 20.0, 1.0, 150.0);
    o.gain = static_cast<uint32_t>(a.GetInt("gain", 70, 1, 100));
    o.lineLoss = a.GetDouble("line-loss", 0.0, 0.0, 100.0);
    o.width = static_cast<int>(a.GetInt("width", 900, 200, 8000));
    o.recordDir = a.Get("record", "");
    o.png = a.Get("png", "");
    o.logPath = a.Get("log", "");
    if (a.Has("silence")) {
        o.silence = ParseOutage("silence", a.Get("silence", ""));
    }
    if (a.Has("power-cycle")) {
        o.powerCycle = ParseOutage("power-cycle", a.Get("power-cycle", ""));
    }
    for (const char* name : {"heads", "line-loss", "silence", "power-cycle"}) {
        if (a.Has(name)) {
            o.simulatorOptions.push_back(std::string("--") + name);
        }
    }
    return o;
}

bool MakeFolder(const boost::filesystem::path& dir) {
    boost::system::error_code ec;
    if (!dir.empty()) {
        boost::filesystem::create_directories(dir, ec);
    }
    if (ec) {
        std::fprintf(stderr, "ovx4 live: cannot create %s: %s\n", dir.c_str(),
                     ec.message().c_str());
        return false;
    }
    return true;
}

// The recording folder, the pictures' folder and the log; false (reported) when one cannot be.
bool PrepareOutputs(LiveOptions& o) {
    if (!o.recordDir.empty()) {
        if (!MakeFolder(o.recordDir)) {
            return false;
        }
        if (o.logPath.empty()) {
            o.logPath = (boost::filesystem::path(o.recordDir) / "ovx4-live.log").string();
        }
    }
    if (!o.png.empty() && !MakeFolder(boost::filesystem::path(o.png).parent_path())) {
        return false;
    }
    if (o.logPath.empty()) {
        std::string error;
        o.logPath = NewTemporaryLog("ovx4-live", &error);
        if (o.logPath.empty()) {
            std::fprintf(stderr, "ovx4 live: %s\n", error.c_str());
            return false;
        }
    }
    return true;
}

// Simulator options on a comms library without a simulator are a wrong command line.
void RefuseSimulatorOptions(const LiveOptions& o, const SimControl* sim) {
    if (sim != nullptr || o.simulatorOptions.empty()) {
        return;
    }
    std::string names;
    for (const std::string& n : o.simulatorOptions) {
        names += (names.empty() ? "" : " and ") + n;
    }
    throw UsageError(names + " set up simulated heads, and the comms library in use (" +
                     CommsVersionText() +
                     ") has no simulator; without them ovx4 live images the heads on the network");
}

// The simulated heads: distinct ids 1..N, alternately Torvik and Halvik.
void SetUpSimulatedHeads(const SimControl& sim, const LiveOptions& o) {
    sim.Reset();
    for (int i = 0; i < o.heads; ++i) {
        const unsigned short id = static_cast<unsigned short>(i + 1);
        sim.AddHead(id, i % 2 == 0 ? eKavHeadTorvik : eKavHeadHalvik,
                    0x7F000001u + static_cast<unsigned>(i));
        if (o.lineLoss > 0.0) {
            sim.SetLineLossPercent(id, o.lineLoss);
        }
    }
}

// Range, gain and the recording; the library's code of the first refused setting, else 0.
long ConfigureLive(const LiveOptions& o) {
    long rc =
        SequencerApi::Ovx4ConfigSequencer(SequencerApi::eConfigRange, sizeof(o.range), &o.range);
    if (rc == 0) {
        rc = SequencerApi::Ovx4ConfigSequencer(SequencerApi::eConfigGain, sizeof(o.gain), &o.gain);
    }
    if (rc == 0 && !o.recordDir.empty()) {
        // The folder is a prefix of the day folders' names: end it with a slash.
        std::string prefix = o.recordDir;
        if (prefix.back() != '/') {
            prefix += '/';
        }
        SequencerApi::Ovx4ConfigSequencer(SequencerApi::eConfigRecordFolder, sizeof(prefix),
                                          &prefix);
        const unsigned char on = 1;
        rc = SequencerApi::Ovx4ConfigSequencer(SequencerApi::eConfigRecord, 1, &on);
    }
    return rc;
}

// "sonar 2 (Halvik)"
std::string HeadName(uint16_t id, const HeadState& h) {
    std::string l = "sonar " + std::to_string(id);
    const char* model = HeadModelName(h.status.TypeCode());
    if (model[0] != '\0') {
        l += std::string(" (") + model + ")";
    }
    return l;
}

std::string HeadLine(uint16_t id, const HeadState& h, double dt) {
    std::string l = HeadName(id, h);
    l += "  " + Fixed(h.imagesTick / std::max(dt, 1e-3), 1) + " img/s";
    if (h.hasImage) {
        l += "  range " + Fixed(ImageRange(h.latest), 1) + " m  " +
             std::to_string(h.latest.numRangeLines) + " lines x " +
             std::to_string(h.latest.lineWidth) + " beams";
    } else {
        l += "  (no image yet)";
    }
    l += "  recv " + (h.linesExpectedTick
                          ? Fixed(100.0 * h.linesArrivedTick / h.linesExpectedTick, 1) + "%"
                          : std::string("-"));
    const double hottest = h.status.HottestPercent();
    l += "  temp " + (hottest >= 0.0 ? Fixed(hottest, 0) + "% of limit" : std::string("-"));
    return l;
}

std::string RecordLine(const console::SOutputFileInfo& r) {
    return "recording " + boost::filesystem::path(r.fileName).filename().string() + "  " +
           HumanBytes(static_cast<double>(r.fileSize)) + "  " + std::to_string(r.numImages) +
           " images  disk " + HumanBytes(static_cast<double>(r.diskSpaceAvailable)) + " free (" +
           Fixed(r.diskPercentAvailable, 1) + "%)  " +
           HumanDuration(static_cast<double>(r.recordTimeRemaining)) + " left";
}

// The display of a running session: once a second a status line per head, and the pictures.
class LiveDisplay {
  public:
    // sim: the simulator's controls, null on a comms library without one.
    LiveDisplay(const LiveOptions& o, LiveState& state, int fd, const SimControl* sim)
        : o_(o), state_(state), board_(fd), sim_(sim) {}

    // A line that stays above the status lines.
    void Message(const std::string& line) { board_.Message(line); }

    // Draws until stopped, the time is up or nobody reads the results any more.
    void Run(const StopRequest& stop, const LibrarySession& session) {
        const Clock::time_point start = Clock::now();
        Clock::time_point lastTick = start;
        bool done = false;
        while (!done) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));  // display cadence
            const Clock::time_point now = Clock::now();
            const double elapsed = std::chrono::duration<double>(now - start).count();
            ApplyOutages(elapsed);
            ShowTexts();
            // Outputs nobody reads any more end the session like a stop signal.
            done = stop.Requested() || board_.OutputClosed() || session.ResultsOutputGone() ||
                   (o_.seconds > 0.0 && elapsed >= o_.seconds);
            const double dt = std::chrono::duration<double>(now - lastTick).count();
            if (dt < 1.0 && !done) {
                continue;
            }
            lastTick = now;
            std::vector<std::string> notices;
            std::vector<std::string> lines = TakeLines(dt, now, notices);
            for (const std::string& n : notices) {
                board_.Message(n);
            }
            DrawPictures();
            std::string clock = "live " + HumanDuration(elapsed);
            if (o_.seconds > 0.0) {
                clock += " of " + HumanDuration(o_.seconds);
            }
            lines.push_back(clock + (board_.IsTerminal() ? "  (Ctrl-C stops)" : ""));
            board_.Show(lines, true);
        }
    }

    // The library's status texts that came since the last call, each at once above the board.
    void ShowTexts() {
        std::vector<std::string> texts;
        {
            std::lock_guard<std::mutex> lock(state_.mu);
            texts.swap(state_.texts);
        }
        for (const std::string& t : texts) {
            board_.Message(t);
        }
    }

    void Finish() { board_.Finish(); }
    const std::set<std::string>& PicturePaths() const { return pngPaths_; }

  private:
    using Clock = std::chrono::steady_clock;

    // --silence and --power-cycle, on time.
    void ApplyOutages(double elapsed) {
        if (sim_ == nullptr) {
            return;
        }
        const LiveOptions::Outage& s = o_.silence;
        const bool silent = s.head != 0 && elapsed >= s.from && elapsed < s.from + s.length;
        if (silent != silenced_) {
            silenced_ = silent;
            sim_->SetSilent(static_cast<unsigned short>(s.head), silent);
        }
        const LiveOptions::Outage& p = o_.powerCycle;
        if (p.head != 0 && !powerCycled_ && elapsed >= p.from) {
            powerCycled_ = true;
            sim_->PowerCycle(static_cast<unsigned short>(p.head),
                             static_cast<unsigned int>(p.length * 1000.0));
        }
    }

    // The status lines of the last dt seconds; takes copies of the newest images for the
    // pictures and starts the next second's counts. Heads the library reports lost are shown
    // so; *notices gets the heads lost and back since the last look.
    std::vector<std::string> TakeLines(double dt, Clock::time_point now,
                                       std::vector<std::string>& notices) {
        std::vector<std::string> lines;
        std::lock_guard<std::mutex> lock(state_.mu);
        notices.swap(state_.presenceNotices);
        for (auto& [id, h] : state_.heads) {
            const double quiet = std::chrono::duration<double>(now - h->lastHeard).count();
            lines.push_back(h->lost ? HeadName(id, *h) + "  LOST: nothing heard for " +
                                          Fixed(quiet, 0) + " s"
                                    : HeadLine(id, *h, dt));
            h->imagesTick = h->linesExpectedTick = h->linesArrivedTick = 0;
            if (!o_.png.empty() && h->hasImage) {
                std::unique_ptr<CTgtImg>& pic = pictures_[id];
                if (!pic) {
                    pic.reset(new CTgtImg());
                }
                *pic = h->latest;
            }
        }
        if (state_.heads.empty()) {
            lines.push_back(sim_ != nullptr ? "waiting for the simulated heads ..."
                                            : "waiting for heads on the network ...");
        }
        if (state_.news.Failed()) {
            lines.push_back(state_.news.StatusLine());
        } else if (state_.hasRecord) {
            lines.push_back(RecordLine(state_.record));
        } else if (!o_.recordDir.empty()) {
            lines.push_back("recording: waiting for the first file ...");
        }
        return lines;
    }

    // Pictures are drawn outside the lock so the library's threads are never held up.
    void DrawPictures() {
        for (auto& [id, pic] : pictures_) {
            const std::string path = WithSuffix(o_.png, std::to_string(id));
            std::string error;
            if (!WriteFanPng(*pic, path, o_.width, &error)) {
                board_.Message("ovx4 live: " + error);
            } else {
                pngPaths_.insert(path);
            }
        }
    }

    const LiveOptions& o_;
    LiveState& state_;
    StatusBoard board_;
    const SimControl* const sim_;
    bool powerCycled_ = false;                               // --power-cycle done
    bool silenced_ = false;                                  // --silence in force
    std::map<uint16_t, std::unique_ptr<CTgtImg>> pictures_;  // main thread only
    std::set<std::string> pngPaths_;
};

// How the recording went, on standard error; the exit code.
int RecordingVerdict(const LiveOptions& o, const LiveState& state) {
    if (state.news.Failed()) {
        return kExitFailure;
    }
    if (!o.recordDir.empty() && state.recordFiles.empty()) {
        std::fprintf(stderr, "ovx4 live: the recording did not start\n");
        return kExitFailure;
    }
    if (state.news.ImagesNotWritten() != 0) {
        std::fprintf(stderr, "ovx4 live: %llu images were not recorded: the disk did not keep up\n",
                     static_cast<unsigned long long>(state.news.ImagesNotWritten()));
        return kExitDataLost;
    }
    return kExitOk;
}

// What the run did, on standard output; the exit code.
int PrintLiveSummary(const LiveOptions& o, const LiveState& state,
                     const std::set<std::string>& pngPaths) {
    uint64_t total = 0;
    for (const auto& [id, h] : state.heads) {
        total += h->images;
        std::printf("sonar %u: %llu images", id, static_cast<unsigned long long>(h->images));
        if (h->timesLost != 0) {
            std::printf(" (lost %u time(s))", h->timesLost);
        }
        std::printf("\n");
    }
    for (const std::string& f : state.recordFiles) {
        boost::system::error_code ec;
        // A recording switched off before its first image leaves no file.
        if (!boost::filesystem::exists(f, ec)) {
            continue;
        }
        const auto size = boost::filesystem::file_size(f, ec);
        std::printf("recorded %s (%s)\n", f.c_str(),
                    ec ? "size unknown" : HumanBytes(static_cast<double>(size)).c_str());
    }
    for (const std::string& p : pngPaths) {
        std::printf("picture %s\n", p.c_str());
    }
    std::printf("library log %s\n", o.logPath.c_str());
    std::printf("%s\n", DescribeCommsLibrary().c_str());
    // Why the recording failed, whatever else went wrong.
    for (const std::string& f : state.news.Failures()) {
        std::fprintf(stderr, "ovx4 live: recording failed: %s\n", f.c_str());
    }
    if (state.heads.empty()) {
        std::fprintf(stderr, "ovx4 live: no head was seen on the network\n");
        return kExitFailure;
    }
    if (total == 0) {
        std::fprintf(stderr, "ovx4 live: no image arrived from any head\n");
        return kExitFailure;
    }
    return RecordingVerdict(o, state);
}

// The browser's view of the run when --serve asks for it, else null.
std::unique_ptr<LiveServer> LiveViewOf(const ParsedArgs& a, const LiveOptions& o) {
    if (!a.Has("serve")) {
        return nullptr;
    }
    LiveServerSetup setup;
    setup.width = o.width;
    setup.controls.mode = ViewMode::kLive;
    setup.controls.recordFolder = o.recordDir;
    setup.controls.recording = !o.recordDir.empty();
    return MakeLiveView("ovx4 live", a.Get("serve", ""), std::move(setup));
}

}  // namespace

int RunLiveVerb(const Arguments& args) {
    const ParsedArgs a = ParseArgs(kOptions, args);
    if (a.Has("help")) {
        PrintLiveHelp();
        return kExitOk;
    }
    LiveOptions o = ParseLiveOptions(a);
    const std::unique_ptr<LiveServer> server = LiveViewOf(a, o);
    const SimControl* sim = FindSimulator();
    RefuseSimulatorOptions(o, sim);
    if (!PrepareOutputs(o)) {
        return kExitFailure;
    }
    if (sim != nullptr) {
        SetUpSimulatedHeads(*sim, o);
    }

    LiveState state;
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
        std::fprintf(stderr, "ovx4 live: %s\n", error.c_str());
        return kExitFailure;
    }
    LiveDisplay display(o, state, 2, sim);  // progress on standard error
    display.Message(DescribeCommsLibrary());
    if (const long rc = ConfigureLive(o); rc != 0) {
        std::fprintf(stderr, "ovx4 live: the library refused a setting (code %ld)\n", rc);
        return kExitFailure;
    }
    if (server && !StartLiveView("ovx4 live", *server)) {
        return kExitFailure;
    }
    display.Run(stop, session);
    if (server) {
        server->Stop();  // no control reaches the library after this
    }
    if (!o.recordDir.empty()) {
        const unsigned char off = 0;
        SequencerApi::Ovx4ConfigSequencer(SequencerApi::eConfigRecord, 1, &off);
    }
    display.ShowTexts();
    display.Finish();
    session.End();  // closes the recording file; no callback runs after it
    // A failure of the file's last writes or its close is told while the library stops.
    for (const std::string& t : state.texts) {
        std::fprintf(stderr, "%s\n", t.c_str());
    }
    return PrintLiveSummary(o, state, display.PicturePaths());
}

}  // namespace ovx4tool
