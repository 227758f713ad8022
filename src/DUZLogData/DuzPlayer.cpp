#include "DUZLogData/DuzPlayer.h"

#include <cmath>
#include <exception>
#include <limits>
#include <stdexcept>
#include <utility>

#include <boost/bind/bind.hpp>

namespace {

// Recorded gaps outside this range (first images of a file, pauses in the recording) are
// played with the default gap.
constexpr uint32_t kMinFrameIntervalMs = 11;
constexpr uint32_t kMaxFrameIntervalMs = 999;
constexpr uint32_t kDefaultFrameIntervalMs = 100;

}  // namespace

DuzPlayer::DuzPlayer(DuzMessenger& messenger, DuzLoggerState& state)
    : lastFrameTime(boost::chrono::steady_clock::now()), messenger(messenger), state(state) {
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
        loopPlayback.store(false);
        pausePlayback.store(false);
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

void DuzPlayer::SetPause(bool pause) {
    pausePlayback.store(pause);
    state.store(pause ? ePaused : ePlaying);
}

void DuzPlayer::SetLoop(bool loop) {
    loopPlayback.store(loop);
}

// ---- Pacing (sequencer thread) ----

uint32_t DuzPlayer::millisecondsUntilNextFrame() const {
    // A request waiting for its file is retried at the ordinary passes.
    if (inputFileList == nullptr || state.load() != ePlaying || filePending) {
        return std::numeric_limits<uint32_t>::max();
    }
    const double due = frameInterval / playbackSpeed;
    const int64_t elapsedNs = boost::chrono::duration_cast<boost::chrono::nanoseconds>(
                                  boost::chrono::steady_clock::now() - lastFrameTime)
                                  .count();
    // The same test as pace(): whole milliseconds elapsed against the interval.
    if (!(due > static_cast<double>(elapsedNs / 1000000))) {
        return 0;
    }
    // Due once the whole milliseconds elapsed reach the interval rounded up.
    const double remainingNs = std::ceil(due) * 1e6 - static_cast<double>(elapsedNs);
    return static_cast<uint32_t>(std::ceil(remainingNs / 1e6));
}

void DuzPlayer::pace() {
    if (filePending) {
        // Playback holds until the requested file has been opened (or is known not to come).
        onPlayFile(pendingFile);
        if (filePending) {
            return;
        }
    }
    const auto now = boost::chrono::steady_clock::now();
    const int64_t elapsedMs =
        boost::chrono::duration_cast<boost::chrono::nanoseconds>(now - lastFrameTime).count() /
        1000000;
    if (frameInterval / playbackSpeed > static_cast<double>(elapsedMs)) {
        // Not yet due: the sequencer's wait is shortened to the time until it is
        // (millisecondsUntilNextFrame), so there is no need to wake it here.
        return;
    }
    lastFrameTime = now;
    onPollData();
}

// ---- Lists (sequencer thread) ----

void DuzPlayer::resetPlayback() {
    currentFrame = 0;
    currentFramePlayed = false;
    lastFrame = 0;
    framesIndexed = 0;
    filePending = false;
    pendingFile = 0;
    frameInterval = kDefaultFrameIntervalMs;
    playbackSpeed = 1.0;
    playbackInfo = console::SInputFileListInfo();
    lastFrameTime = boost::chrono::steady_clock::now();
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
            loopPlayback.store(false);
            pausePlayback.store(false);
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
    currentFrame = frame;
    currentFramePlayed = false;
    fileIndexChanged = false;
    unsigned int interval = 0;
    bool read = false;
    try {
        read = inputFileList->GetTargetImage(frame, playImage, interval);
    } catch (const std::exception&) {
        // A damaged image is skipped so that playback can go on after it.
        droppedFrames.fetch_add(1);
        currentFramePlayed = true;
        frameInterval = kDefaultFrameIntervalMs;
    }
    // The list reports a change of file while it holds its lock; the host hears of it here,
    // before the image itself.
    if (fileIndexChanged) {
        fileIndexChanged = false;
        messenger.Send(SequencerApi::eMsgFileIndex, sizeof(fileIndex),
                       reinterpret_cast<const char*>(&fileIndex));
    }
    if (!read) {
        return;
    }
    currentFramePlayed = true;
    messenger.Send(SequencerApi::eMsgPlayImage, sizeof(CTgtImg),
                   reinterpret_cast<const char*>(&playImage));
    frameInterval = (interval >= kMinFrameIntervalMs && interval <= kMaxFrameIntervalMs)
                        ? interval
                        : kDefaultFrameIntervalMs;
    lastFrameTime = boost::chrono::steady_clock::now();
}

void DuzPlayer::onPollData() {
    if (inputFileList == nullptr) {
        return;
    }
    inputFileList->PollFileListInfoChanges();
    // A frame that could not be read yet (not indexed) is asked for again rather than passed.
    const uint32_t next = currentFramePlayed ? currentFrame + 1 : currentFrame;
    if (next < framesIndexed) {
        onPlayFrame(next);
    } else if (loopPlayback.load() && currentFramePlayed) {
        onPlayFrame(0);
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
        // Otherwise the host already sees the count of the list handed over since.
        numFiles.store(info.numFiles);
    }
}

void DuzPlayer::updateFileIndexInformation(unsigned int index) {
    // Runs under the list's lock: only note it (onPlayFrame sends it).
    fileIndex = index;
    fileIndexChanged = true;
}

void DuzPlayer::updateStatusString(std::string text) {
    messenger.SendStatus(text);
}
