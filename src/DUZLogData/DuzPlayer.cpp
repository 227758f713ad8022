#include "DUZLogData/DuzPlayer.h"

#include <cmath>
#include <exception>
#include <limits>
#include <stdexcept>
#include <utility>

#include <boost/bind/bind.hpp>

namespace {

// Gaps played with the default gap instead of as recorded: the first image of a file (its gap
// counts from a ping time of 0) and pauses in the recording, so that they are not waited out.
constexpr uint32_t kMaxFrameIntervalMs = 999;
constexpr uint32_t kDefaultFrameIntervalMs = 100;
// How often a frame not indexed yet is asked for again while the list is still loading.
constexpr uint32_t kStarvedRetryMs = 10;
// Damaged frames skipped in one pass before the sequencer gets its pass back.
constexpr int kMaxSkipsPerPass = 16;

using SteadyClock = boost::chrono::steady_clock;

constexpr double kNsPerMs = 1e6;

// The gap played before a frame, in nanoseconds at speed 1. `recordedMs` is the frame's gap in
// whole milliseconds as the file's index holds it; `exactSeconds`, when positive, the same gap
// from the ping times of the two frames, which keeps the fraction of a millisecond that the
// index drops (a quarter of a short gap between two heads).
double PlayedGapNs(uint32_t recordedMs, bool firstOfFile, double exactSeconds) {
    if (firstOfFile || recordedMs > kMaxFrameIntervalMs) {
        return kDefaultFrameIntervalMs * kNsPerMs;
    }
    const double exactNs = exactSeconds * 1e9;
    // The ping times agree with the index's whole milliseconds unless they are damaged.
    if (exactNs >= recordedMs * kNsPerMs && exactNs < (recordedMs + 1) * kNsPerMs) {
        return exactNs;
    }
    return recordedMs * kNsPerMs;
}

}  // namespace

DuzPlayer::DuzPlayer(DuzMessenger& messenger, DuzLoggerState& state)
    : lastFrameTime(SteadyClock::now()), messenger(messenger), state(state) {
    using boost::placeholders::_1;
    playbackInfoSignal.connect(boost::bind(&DuzPlayer::updateLoggerPlaybackInfo, this, _1));
    fileIndexSignal.connect(boost::bind(&DuzPlayer::updateFileIndexInformation, this, _1));
    statusSignal.connect(boost::bind(&DuzPlayer::updateStatusString, this, _1));
}

DuzPlayer::~DuzPlayer() {
    // A loader thread still running may report until its list is gone; from here on nothing
    // reaches the host.
    playbackInfoSignal.disconnect_all_slots();
    fileIndexSignal.disconnect_all_slots();
    statusSignal.disconnect_all_slots();
    std::unique_ptr<CECD_InputFileList> pending;
    {
        boost::mutex::scoped_lock guard(configLock);
        pending = std::move(pendingList);
        listPending = false;
    }
    pending.reset();
    stopPlayBack();
}

// ---- Configuration (host thread) ----

void DuzPlayer::SetPlaybackList(const std::vector<std::string>& files) {
    // Built here so that loading starts at once; the sequencer thread takes it over at its next
    // pass and only then lets the list it may be using go.
    auto list = std::make_unique<CECD_InputFileList>(files, &fileIndexSignal, &playbackInfoSignal,
                                                     &statusSignal);
    std::unique_ptr<CECD_InputFileList> replaced;
    {
        boost::mutex::scoped_lock guard(configLock);
        replaced = std::move(pendingList);  // never seen by the sequencer thread
        pendingList = std::move(list);
        listPending = true;
        pendingNumFiles = static_cast<uint32_t>(files.size());
        listSetUp.store(true);
        // What the host sees of a new playback start takes effect now, in the order of its
        // requests; the sequencer's own playback position is reset at the takeover.
        state.store(eIdle);
        requestedFile.store(0);
        imagesIndexed.store(0);
        loopPlayback.store(false);
        pausePlayback.store(false);
        playbackSpeed.store(1.0);
    }
    // Its loader may be reporting to the host; no lock is held while it is joined.
    replaced.reset();
}

bool DuzPlayer::RequestFile(uint32_t index) {
    boost::mutex::scoped_lock guard(configLock);
    const uint32_t files = listPending ? pendingNumFiles : numFiles.load();
    if (index >= files) {
        return false;
    }
    requestedFile.store(index);
    state.store(ePlayFile);
    return true;
}

bool DuzPlayer::RequestImage(uint32_t index) {
    boost::mutex::scoped_lock guard(configLock);
    if (index >= imagesIndexed.load()) {
        return false;
    }
    requestedImage.store(index);
    state.store(ePlayImage);
    return true;
}

void DuzPlayer::SetPause(bool pause) {
    pausePlayback.store(pause);
    state.store(pause ? ePaused : ePlaying);
}

void DuzPlayer::SetLoop(bool loop) {
    loopPlayback.store(loop);
}

bool DuzPlayer::SetSpeed(double speed) {
    // Written as "not inside" so that a NaN is refused too.
    if (!(speed >= kMinSpeed && speed <= kMaxSpeed)) {
        return false;
    }
    playbackSpeed.store(speed);
    return true;
}

// ---- Pacing (sequencer thread) ----

uint32_t DuzPlayer::millisecondsUntilNextFrame() const {
    // A request waiting for its file, or a frame not indexed yet, is retried at the ordinary
    // passes.
    if (inputFileList == nullptr || state.load() != ePlaying || filePending) {
        return std::numeric_limits<uint32_t>::max();
    }
    if (!nextReady) {
        // While files are still being indexed the next frame may come at any moment. After a
        // run of damaged frames the next pass reads on.
        return starved && inputFileList->IsLoading() ? kStarvedRetryMs
                                                     : std::numeric_limits<uint32_t>::max();
    }
    // Compared before subtracting: a held time line is due at time_point::min(), which no
    // difference from now can hold.
    const SteadyClock::time_point due = nextDueTime();
    const SteadyClock::time_point now = SteadyClock::now();
    if (due <= now) {
        return 0;
    }
    const int64_t remainingNs =
        boost::chrono::duration_cast<boost::chrono::nanoseconds>(due - now).count();
    return static_cast<uint32_t>((remainingNs + 999999) / 1000000);
}

SteadyClock::time_point DuzPlayer::nextDueTime() const {
    if (timelineHeld) {
        return SteadyClock::time_point::min();
    }
    const double gapNs = nextGapNs / playbackSpeed.load();
    return lastFrameTime + boost::chrono::nanoseconds(static_cast<int64_t>(gapNs));
}

void DuzPlayer::pace() {
    if (filePending) {
        // Playback holds until the requested file has been opened (or is known not to come).
        onPlayFile(pendingFile);
        if (filePending) {
            return;
        }
    }
    if (!nextReady && !readNextFrame()) {
        return;
    }
    const auto now = SteadyClock::now();
    if (now < nextDueTime()) {
        // Not yet due: the sequencer's wait is shortened to the time until it is
        // (millisecondsUntilNextFrame), so there is no need to wake it here.
        return;
    }
    sendNextFrame();
    // Read ahead, so that the next frame goes out at its time rather than after its reading.
    readNextFrame();
}

void DuzPlayer::sendNextFrame() {
    const SteadyClock::time_point due = nextDueTime();
    nextReady = false;
    currentFrame = nextFrame;
    currentFramePlayed = true;
    lastPlayedValid = true;
    lastPlayedFrame = nextFrame;
    lastPlayedPingTime = nextImage.pingTime;
    if (nextFile != fileIndex) {
        fileIndex = nextFile;
        messenger.Send(SequencerApi::eMsgFileIndex, sizeof(fileIndex),
                       reinterpret_cast<const char*>(&fileIndex));
    }
    // The reader keeps what a frame's records do not carry from the frame before, so frames
    // are read into one image in playing order and copied out.
    playImage = nextImage;
    // A frame that waited for the host keeps its place on the time line, so that the frames
    // after it catch up; one that was indexed only after it was due, or follows a hold, starts
    // it again as it goes out.
    const SteadyClock::time_point now = SteadyClock::now();
    lastFrameTime = timelineHeld || (starved && nextReadAt > due) ? now : due;
    timelineHeld = false;
    starved = false;
    messenger.Send(SequencerApi::eMsgPlayImage, sizeof(CTgtImg),
                   reinterpret_cast<const char*>(&playImage));
}

bool DuzPlayer::readNextFrame() {
    if (inputFileList == nullptr) {
        return false;
    }
    inputFileList->PollFileListInfoChanges();
    for (int skipped = 0; skipped < kMaxSkipsPerPass; ++skipped) {
        // A frame that could not be read yet (not indexed) is asked for again rather than
        // passed.
        uint32_t frame = currentFramePlayed ? currentFrame + 1 : currentFrame;
        if (frame >= framesIndexed) {
            if (!(loopPlayback.load() && currentFramePlayed)) {
                starved = true;
                return false;
            }
            frame = 0;
        }
        unsigned int interval = 0;
        try {
            if (!inputFileList->GetTargetImage(frame, nextImage, interval)) {
                starved = true;
                return false;
            }
        } catch (const std::exception&) {
            // A damaged image is skipped so that playback can go on after it.
            droppedFrames.fetch_add(1);
            currentFrame = frame;
            currentFramePlayed = true;
            continue;
        }
        bool firstOfFile = true;
        try {
            firstOfFile = inputFileList->GetFileStartPosition(listFile) == frame;
        } catch (const std::runtime_error&) {
        }
        nextReady = true;
        nextReadAt = SteadyClock::now();
        nextFrame = frame;
        nextFile = listFile;
        // The gap to the frame played last, when this one follows it in its file.
        const bool follows = lastPlayedValid && frame == lastPlayedFrame + 1;
        nextGapNs = PlayedGapNs(interval, firstOfFile,
                                follows ? nextImage.pingTime - lastPlayedPingTime : 0.0);
        return true;
    }
    return false;
}

// ---- Lists (sequencer thread) ----

void DuzPlayer::resetPlayback() {
    currentFrame = 0;
    currentFramePlayed = false;
    lastFrame = 0;
    framesIndexed = 0;
    filePending = false;
    pendingFile = 0;
    listFile = kNoFile;
    fileIndex = kNoFile;
    nextReady = false;
    lastPlayedValid = false;
    timelineHeld = true;
    starved = false;
    playbackInfo = console::SInputFileListInfo();
    lastFrameTime = SteadyClock::now();
}

void DuzPlayer::takeNewPlaybackList() {
    std::unique_ptr<CECD_InputFileList> previous;
    {
        boost::mutex::scoped_lock guard(configLock);
        if (!listPending) {
            return;
        }
        previous = std::move(inputFileList);
        inputFileList = std::move(pendingList);
        listPending = false;
        numFiles.store(pendingNumFiles);
        listSetUp.store(inputFileList != nullptr);
    }
    resetPlayback();
    // This thread was the only user of the old list.
    previous.reset();
}

void DuzPlayer::stopPlayBack() {
    std::unique_ptr<CECD_InputFileList> previous;
    {
        boost::mutex::scoped_lock guard(configLock);
        previous = std::move(inputFileList);
        listSetUp.store(listPending);
        numFiles.store(0);
        if (!listPending) {
            // A list handed over since the stop request brings its own start values.
            requestedFile.store(0);
            imagesIndexed.store(0);
            loopPlayback.store(false);
            pausePlayback.store(false);
            playbackSpeed.store(1.0);
        }
        MoveDuzLoggerState(state, eStopPlayback, eIdle);
    }
    resetPlayback();
    previous.reset();
}

// ---- Playing (sequencer thread) ----

void DuzPlayer::onPlayFile(unsigned int file) {
    if (inputFileList == nullptr) {
        return;
    }
    unsigned int start = 0;
    try {
        start = inputFileList->GetFileStartPosition(file);
    } catch (const std::runtime_error&) {
        // The file has not been opened (yet). Files that fail to open drop out of the list, so
        // the request then means the next file that opened. Once the loader has tried every
        // file and the list is still shorter, no file of that index will come and playback goes
        // on as it was. (Not the list's indexed percentage: a cut-off file never reaches 100.)
        filePending = inputFileList->IsLoading();
        pendingFile = file;
        return;
    }
    filePending = false;
    onPlayFrame(start);
}

void DuzPlayer::onPlayFrame(unsigned int frame) {
    if (inputFileList == nullptr) {
        return;
    }
    nextReady = false;
    currentFrame = frame;
    currentFramePlayed = false;
    timelineHeld = true;
    if (readNextFrame()) {
        sendNextFrame();
        readNextFrame();
    }
}

// ---- Slots ----

void DuzPlayer::updateLoggerPlaybackInfo(console::SInputFileListInfo info) {
    playbackInfo = info;
    framesIndexed = info.numImages;
    if (info.numImages != 0) {
        lastFrame = info.numImages - 1;
    }
    boost::mutex::scoped_lock guard(configLock);
    if (!listPending) {
        // Otherwise the host already sees the counts of the list handed over since.
        numFiles.store(info.numFiles);
        imagesIndexed.store(info.numImages);
    }
}

void DuzPlayer::updateFileIndexInformation(unsigned int index) {
    // Runs under the list's lock, during a read: only note it (the frame's sending tells it).
    listFile = index;
}

void DuzPlayer::updateStatusString(std::string text) {
    messenger.SendStatus(text);
}
