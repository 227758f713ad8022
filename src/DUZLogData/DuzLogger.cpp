#include "DUZLogData/DuzLogger.h"

#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <stdexcept>

#include <boost/bind/bind.hpp>
#include <boost/date_time/gregorian/gregorian.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/system/error_code.hpp>

namespace {

constexpr unsigned int kMsgRecordInfo = 2;
constexpr unsigned int kMsgPlayImage = 3;
constexpr unsigned int kMsgFileIndex = 4;
constexpr unsigned int kMsgStatusText = 5;
constexpr unsigned int kMsgLiveImage = 1;

// Size of each recording file before the writer starts the next one.
constexpr unsigned int kMaxRecordFileMB = 2000;
// Recorded gaps outside this range (first images of a file, pauses in the recording) are
// played with the default gap.
constexpr uint32_t kMinFrameIntervalMs = 11;
constexpr uint32_t kMaxFrameIntervalMs = 999;
constexpr uint32_t kDefaultFrameIntervalMs = 100;

bool ReadByte(unsigned int size, const void* value, uint8_t& out) {
    if (size != 1 || value == nullptr) {
        return false;
    }
    std::memcpy(&out, value, 1);
    return true;
}

}  // namespace

DuzLogger::DuzLogger(ISequncerLib* sequencer)
    : lastFrameTime(boost::chrono::steady_clock::now()), sequencer(sequencer) {
    using boost::placeholders::_1;
    recordInfoSignal.connect(boost::bind(&DuzLogger::updateLoggerRecordInfo, this, _1));
    playbackInfoSignal.connect(boost::bind(&DuzLogger::updateLoggerPlaybackInfo, this, _1));
    fileIndexSignal.connect(boost::bind(&DuzLogger::updateFileIndexInformation, this, _1));
    statusSignal.connect(boost::bind(&DuzLogger::updateStatusString, this, _1));
}

DuzLogger::~DuzLogger() {
    // A loader thread still running may report until its list is gone; from here on nothing
    // reaches the host.
    recordInfoSignal.disconnect_all_slots();
    playbackInfoSignal.disconnect_all_slots();
    fileIndexSignal.disconnect_all_slots();
    statusSignal.disconnect_all_slots();
    CECD_InputFileList* pending = nullptr;
    {
        boost::mutex::scoped_lock guard(configLock);
        pending = pendingList;
        pendingList = nullptr;
        listPending = false;
    }
    delete pending;
    stopPlayBack();
    stopRecord();
}

// ---- Configuration (host thread) ----

unsigned int DuzLogger::setProperty(unsigned int type, unsigned int size, const void* value) {
    uint8_t byte = 0;
    switch (type) {
        case 3:  // record folder: a std::string
            if (value == nullptr) {
                return 5;
            } else {
                const std::string folder = *static_cast<const std::string*>(value);
                boost::mutex::scoped_lock guard(configLock);
                recordDirectory = folder;
            }
            return 0;
        case 4:  // recording on / off
            if (!ReadByte(size, value, byte)) {
                return 5;
            }
            if (byte != 0) {
                if (state.load() != eRecording) {
                    state.store(eStartRecord);
                }
            } else {
                uint32_t expected = eRecording;
                state.compare_exchange_strong(expected, eStopRecord);
            }
            break;
        case 5: {  // playback list: a std::vector<std::string>
            if (size != sizeof(std::vector<std::string>) || value == nullptr) {
                return 5;
            }
            const auto& files = *static_cast<const std::vector<std::string>*>(value);
            // Built here so that loading starts at once; the sequencer thread takes it over at
            // its next pass and only then lets the list it may be using go.
            std::unique_ptr<CECD_InputFileList> list(new CECD_InputFileList(
                files, &fileIndexSignal, &playbackInfoSignal, &statusSignal));
            CECD_InputFileList* replaced = nullptr;
            {
                boost::mutex::scoped_lock guard(configLock);
                replaced = pendingList;  // never seen by the sequencer thread
                pendingList = list.release();
                listPending = true;
                pendingNumFiles = static_cast<uint32_t>(files.size());
                listSetUp.store(true);
                // What the host sees of a new playback start takes effect now, in the order of
                // its requests; the sequencer's own playback position is reset at the takeover.
                state.store(eIdle);
                requestedFile.store(0);
                loopPlayback.store(false);
                pausePlayback.store(false);
            }
            // Its loader may be reporting to the host; no lock is held while it is joined.
            delete replaced;
            break;
        }
        case 6: {  // play from file index
            if (size != 4 || value == nullptr) {
                return 5;
            }
            uint32_t index = 0;
            std::memcpy(&index, value, 4);
            boost::mutex::scoped_lock guard(configLock);
            const uint32_t files = listPending ? pendingNumFiles : numFiles.load();
            if (index >= files) {
                return 6;
            }
            requestedFile.store(index);
            state.store(ePlayFile);
            break;
        }
        case 7:  // pause
            if (!ReadByte(size, value, byte)) {
                return 5;
            }
            pausePlayback.store(byte != 0);
            state.store(byte != 0 ? ePaused : ePlaying);
            break;
        case 8:  // loop
            if (!ReadByte(size, value, byte)) {
                return 5;
            }
            loopPlayback.store(byte != 0);
            return 0;
        case 9:  // stop playback
            state.store(eStopPlayback);
            break;
        default:
            return 0;
    }
    // A new request is served at the next pass rather than after the loop's idle wait.
    if (sequencer != nullptr) {
        sequencer->NotifyEvent();
    }
    return 0;
}

unsigned int DuzLogger::getProperty(unsigned int type, unsigned int size, void* value) {
    switch (type) {
        case 7:
        case 8: {
            if (size != 1 || value == nullptr) {
                return 5;
            }
            const uint8_t byte = (type == 7 ? pausePlayback.load() : loopPlayback.load()) ? 1 : 0;
            std::memcpy(value, &byte, 1);
            return 0;
        }
        case 9:
            if (size == 1 && value != nullptr) {
                const uint8_t none = hasInputFileList() ? 0 : 1;
                std::memcpy(value, &none, 1);
            }
            return 0;
        case 3:
            return 0;
        default:
            return 7;
    }
}

// ---- State machine (sequencer thread) ----

bool DuzLogger::moveState(uint32_t from, uint32_t to) {
    return state.compare_exchange_strong(from, to);
}

int DuzLogger::getData() {
    try {
        takeNewPlaybackList();
        const uint32_t current = state.load();
        switch (current) {
            case eIdle:
                if (inputFileList != nullptr && moveState(eIdle, ePlaying)) {
                    onPlayFile(0);
                }
                break;
            case ePlaying:
                pace();
                break;
            case ePlayFile:
                if (moveState(ePlayFile, ePlaying)) {
                    onPlayFile(requestedFile.load());
                }
                break;
            case eStopPlayback:
                stopPlayBack();
                break;
            case eStartRecord:
                if (moveState(eStartRecord, eRecording)) {
                    startRecord();
                }
                break;
            case eStopRecord:
                if (moveState(eStopRecord, eIdle)) {
                    stopRecord();
                }
                break;
            default:  // ePaused, eRecording: nothing to do
                break;
        }
    } catch (...) {
        // One failed step must not end the sequencer thread; the next pass tries again.
    }
    return 0;
}

uint32_t DuzLogger::millisecondsUntilNextFrame() const {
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

void DuzLogger::pace() {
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

// ---- Recording ----

bool DuzLogger::buildFileName(std::string& name, const char* extension, std::string& directory,
                              std::string& error) {
    namespace pt = boost::posix_time;
    const pt::ptime now = pt::microsec_clock::local_time();
    const boost::gregorian::date today = boost::gregorian::day_clock::local_day();
    const std::string day = boost::gregorian::to_iso_string(today);
    std::string time = pt::to_iso_string(now);
    const std::string::size_type fraction = time.find_last_of(".,");
    if (fraction != std::string::npos) {
        time.erase(fraction);
    }
    {
        boost::mutex::scoped_lock guard(configLock);
        directory = recordDirectory + day;
    }
    boost::system::error_code ec;
    boost::filesystem::create_directories(directory, ec);
    if (!ec && !boost::filesystem::is_directory(directory, ec)) {
        ec = boost::system::errc::make_error_code(boost::system::errc::not_a_directory);
    }
    if (ec) {
        error = "The directory cannot be created: " + ec.message();
        return false;
    }
    name = directory + "/" + day + time + extension;
    return true;
}

void DuzLogger::startRecord() {
    std::string failedPath;
    std::string reason;
    {
        boost::mutex::scoped_lock guard(recordLock);
        if (outputFile != nullptr) {
            return;
        }
        std::string name;
        std::string directory;
        if (!buildFileName(name, ".duz", directory, reason)) {
            failedPath = directory;
        } else {
            try {
                // Time-stamped names: the writer takes only the directory of `name`.
                outputFile =
                    new CECD_OutputFile(name.c_str(), &recordInfoSignal, true, kMaxRecordFileMB);
            } catch (const std::exception& e) {
                failedPath = directory;
                reason = std::string("The recording file cannot be created: ") + e.what();
            }
        }
    }
    if (!failedPath.empty()) {
        recordingFailed(failedPath, reason);
    }
}

void DuzLogger::stopRecord() {
    boost::mutex::scoped_lock guard(recordLock);
    delete outputFile;
    outputFile = nullptr;
}

void DuzLogger::recordingFailed(const std::string& path, const std::string& reason) {
    moveState(eRecording, eIdle);
    sendStatus("Error recording to " + path + "\n" + reason);
}

void DuzLogger::OnMessage(unsigned int, unsigned int msgType, unsigned int length,
                          const char* data) {
    if (msgType != kMsgLiveImage || data == nullptr || length < sizeof(CTgtImg)) {
        return;
    }
    std::string failedPath;
    std::string reason;
    {
        boost::mutex::scoped_lock guard(recordLock);
        if (outputFile == nullptr) {
            return;
        }
        // The writer only reads the image; its interface takes it as the record code does.
        CTgtImg& image = *const_cast<CTgtImg*>(reinterpret_cast<const CTgtImg*>(data));
        bool written = false;
        try {
            written = outputFile->WriteTargetImage(image);
        } catch (const std::exception&) {
            written = false;
        }
        if (!written) {
            // A file with a partly written image cannot take further images; the recording
            // ends here and the host is told.
            failedPath = outputFile->GetFileInfo().fileName;
            reason = outputFile->isOpen() ? "An image could not be written into the file."
                                          : "The next recording file could not be created.";
            try {
                delete outputFile;
            } catch (...) {
            }
            outputFile = nullptr;
        }
    }
    if (!reason.empty()) {
        recordingFailed(failedPath, reason);
    }
}

void DuzLogger::updateLoggerRecordInfo(const console::SOutputFileInfo* info) {
    // Called by the writer, so recordLock is held.
    if (info == nullptr) {
        return;
    }
    recordInfo = *info;
    sendMessageToApp(kMsgRecordInfo, sizeof(recordInfo),
                     reinterpret_cast<const char*>(&recordInfo));
}

// ---- Playback ----

void DuzLogger::resetPlayback() {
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

void DuzLogger::takeNewPlaybackList() {
    CECD_InputFileList* previous = nullptr;
    {
        boost::mutex::scoped_lock guard(configLock);
        if (!listPending) {
            return;
        }
        previous = inputFileList;
        inputFileList = pendingList;
        pendingList = nullptr;
        listPending = false;
        numFiles.store(pendingNumFiles);
        listSetUp.store(inputFileList != nullptr);
    }
    resetPlayback();
    // This thread was the only user of the old list.
    delete previous;
}

void DuzLogger::stopPlayBack() {
    CECD_InputFileList* previous = nullptr;
    {
        boost::mutex::scoped_lock guard(configLock);
        previous = inputFileList;
        inputFileList = nullptr;
        listSetUp.store(listPending);
        numFiles.store(0);
        if (!listPending) {
            // A list handed over since the stop request brings its own start values.
            requestedFile.store(0);
            loopPlayback.store(false);
            pausePlayback.store(false);
        }
        moveState(eStopPlayback, eIdle);
    }
    resetPlayback();
    delete previous;
}

void DuzLogger::onPlayFile(unsigned int file) {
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

void DuzLogger::onPlayFrame(unsigned int frame) {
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
        sendMessageToApp(kMsgFileIndex, sizeof(fileIndex),
                         reinterpret_cast<const char*>(&fileIndex));
    }
    if (!read) {
        return;
    }
    currentFramePlayed = true;
    sendMessageToApp(kMsgPlayImage, sizeof(CTgtImg), reinterpret_cast<const char*>(&playImage));
    frameInterval = (interval >= kMinFrameIntervalMs && interval <= kMaxFrameIntervalMs)
                        ? interval
                        : kDefaultFrameIntervalMs;
    lastFrameTime = boost::chrono::steady_clock::now();
}

void DuzLogger::onPollData() {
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

void DuzLogger::updateLoggerPlaybackInfo(console::SInputFileListInfo info) {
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

void DuzLogger::updateFileIndexInformation(unsigned int index) {
    // Runs under the list's lock: only note it (onPlayFrame sends it).
    fileIndex = index;
    fileIndexChanged = true;
}

void DuzLogger::updateStatusString(std::string text) {
    sendStatus(text);
}

// ---- Messages ----

void DuzLogger::sendStatus(const std::string& text) {
    boost::mutex::scoped_lock guard(statusLock);
    statusString = text;
    sendMessageToApp(kMsgStatusText, sizeof(statusString),
                     reinterpret_cast<const char*>(&statusString));
}

void DuzLogger::sendMessageToApp(unsigned int msgType, unsigned int length, const char* data) {
    if (sequencer != nullptr) {
        sequencer->OnDuzMessage(msgType, length, data);
    }
}
