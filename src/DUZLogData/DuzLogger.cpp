/*
 * Turns the host's settings into requests and carries them out on the sequencer thread.
 * setProperty checks a value's size, then passes it to the recorder or the player, or changes the
 * shared `state`, and wakes the sequencer where a request is to be served. getData makes one pass
 * of the state machine: it claims a requested state with MoveDuzLoggerState and only then starts
 * the work. Messages go to the recorder, which also gets a turn at the end of each pass.
 */
#include "DUZLogData/DuzLogger.h"

#include <cstring>

#include "Ovx4Sequencer/Ovx4SequencerApi.h"

namespace {

constexpr unsigned int kOk = SequencerApi::eOvx4Ok;
constexpr unsigned int kOutOfRange = SequencerApi::eOvx4OutOfRange;
constexpr unsigned int kWrongSize = SequencerApi::eOvx4WrongSize;
constexpr unsigned int kBadIndex = SequencerApi::eOvx4BadIndex;
// Result of a query of a type that has none.
constexpr unsigned int kUnknownQuery = 7;

// Flags must be exactly one byte, so a four-byte integer holding 1 is refused. `out` is left alone
// on failure, and callers take any nonzero byte as true.
bool ReadByte(unsigned int size, const void* value, uint8_t& out) {
    if (size != 1 || value == nullptr) {
        return false;
    }
    std::memcpy(&out, value, 1);
    return true;
}

}  // namespace

DuzLogger::DuzLogger(ISequncerLib* sequencer)
    : messenger(sequencer), recorder(messenger, state), player(messenger, state) {}

DuzLogger::~DuzLogger() = default;

// ---- Configuration (host thread) ----

unsigned int DuzLogger::setProperty(unsigned int type, unsigned int size, const void* value) {
    unsigned int result = kOk;
    switch (type) {
        case SequencerApi::eConfigRecordFolder:
            // Only a setting: nothing for the sequencer to do at once.
            return setRecordFolder(value);
        case SequencerApi::eConfigRecord:
            result = setRecord(size, value);
            break;
        case SequencerApi::eConfigPlayFiles:
            result = setPlayFiles(size, value);
            break;
        case SequencerApi::eConfigPlayFileIndex:
            result = setPlayFileIndex(size, value);
            break;
        case SequencerApi::eConfigPause:
            result = setPause(size, value);
            break;
        case SequencerApi::eConfigLoop:
            return setLoop(size, value);
        case SequencerApi::eConfigStopPlayback:
            result = setStopPlayback();
            break;
        case SequencerApi::eConfigPlaybackSpeed:
            // The sequencer's wait for the next frame is worked out again.
            result = setPlaybackSpeed(size, value);
            break;
        case SequencerApi::eConfigPlayImage:
            result = setPlayImage(size, value);
            break;
        default:
            // Types without a case here are no error for the logger: nothing changes and the
            // sequencer is not woken.
            return kOk;
    }
    if (result == kOk) {
        // A new request is served at the next pass rather than after the loop's idle wait.
        messenger.Wake();
    }
    return result;
}

unsigned int DuzLogger::setRecordFolder(const void* value) {
    if (value == nullptr) {
        return kWrongSize;
    }
    // The value points to the host's std::string object, not to its characters.
    recorder.SetFolder(*static_cast<const std::string*>(value));
    return kOk;
}

unsigned int DuzLogger::setRecord(unsigned int size, const void* value) {
    uint8_t byte = 0;
    if (!ReadByte(size, value, byte)) {
        return kWrongSize;
    }
    if (byte != 0) {
        // A start while already recording is ignored, so the running recording is not begun a
        // second time.
        if (state.load() != eRecording) {
            state.store(eStartRecord);
        }
    } else {
        // Names eRecording as the state to leave, so switching recording off while a file plays
        // does not disturb the playback.
        MoveDuzLoggerState(state, eRecording, eStopRecord);
    }
    return kOk;
}

unsigned int DuzLogger::setPlayFiles(unsigned int size, const void* value) {
    // Compares the size of the vector object, which does not depend on how many files it lists.
    if (size != sizeof(std::vector<std::string>) || value == nullptr) {
        return kWrongSize;
    }
    player.SetPlaybackList(*static_cast<const std::vector<std::string>*>(value));
    return kOk;
}

unsigned int DuzLogger::setPlayFileIndex(unsigned int size, const void* value) {
    if (size != sizeof(uint32_t) || value == nullptr) {
        return kWrongSize;
    }
    uint32_t index = 0;
    std::memcpy(&index, value, sizeof(index));
    // The host learns at once whether the index is accepted; the playing itself is done by
    // PlayRequestedFile in a later pass.
    return player.RequestFile(index) ? kOk : kBadIndex;
}

unsigned int DuzLogger::setPlaybackSpeed(unsigned int size, const void* value) {
    if (size != sizeof(double) || value == nullptr) {
        return kWrongSize;
    }
    double speed = 0.0;
    std::memcpy(&speed, value, sizeof(speed));
    return player.SetSpeed(speed) ? kOk : kOutOfRange;
}

unsigned int DuzLogger::setPlayImage(unsigned int size, const void* value) {
    if (size != sizeof(uint32_t) || value == nullptr) {
        return kWrongSize;
    }
    uint32_t index = 0;
    std::memcpy(&index, value, sizeof(index));
    return player.RequestImage(index) ? kOk : kBadIndex;
}

unsigned int DuzLogger::setPause(unsigned int size, const void* value) {
    uint8_t byte = 0;
    if (!ReadByte(size, value, byte)) {
        return kWrongSize;
    }
    player.SetPause(byte != 0);
    return kOk;
}

unsigned int DuzLogger::setLoop(unsigned int size, const void* value) {
    uint8_t byte = 0;
    if (!ReadByte(size, value, byte)) {
        return kWrongSize;
    }
    player.SetLoop(byte != 0);
    return kOk;
}

unsigned int DuzLogger::setStopPlayback() {
    // Only marks the request; the player is stopped by getData on the sequencer thread.
    state.store(eStopPlayback);
    return kOk;
}

// Answers go into the caller's buffer as a single byte, 0 or 1. A kOk does not by itself mean that
// the buffer was written, as the cases further down show.
unsigned int DuzLogger::getProperty(unsigned int type, unsigned int size, void* value) {
    switch (type) {
        case SequencerApi::eConfigPause:
        case SequencerApi::eConfigLoop: {
            if (size != 1 || value == nullptr) {
                return kWrongSize;
            }
            const bool set =
                type == SequencerApi::eConfigPause ? player.Paused() : player.Looping();
            const uint8_t byte = set ? 1 : 0;
            std::memcpy(value, &byte, 1);
            return kOk;
        }
        case SequencerApi::eConfigStopPlayback:
            // The byte is 1 when there is no input file list and 0 when there is one. With another
            // size or a null pointer nothing is written, yet the result is still kOk.
            if (size == 1 && value != nullptr) {
                const uint8_t none = hasInputFileList() ? 0 : 1;
                std::memcpy(value, &none, 1);
            }
            return kOk;
        case SequencerApi::eConfigRecordFolder:
            // The type is accepted, but the folder is not written to `value`.
            return kOk;
        default:
            // Some types that can be set, such as eConfigRecord, cannot be queried and end here.
            return kUnknownQuery;
    }
}

// ---- State machine (sequencer thread) ----

int DuzLogger::getData() {
    try {
        // Taken before the state is looked at, so an idle logger can start a new list in this same
        // pass.
        player.takeNewPlaybackList();
        // One reading of the state picks the case. The host may change it meanwhile, so the cases
        // that move it on act only if the move succeeds; otherwise the newer request waits for the
        // next pass.
        const uint32_t current = state.load();
        if (current != ePlaying) {
            player.holdPlayback();
        }
        switch (current) {
            case eIdle:
                if (player.HasList() && MoveDuzLoggerState(state, eIdle, ePlaying)) {
                    player.onPlayFile(0);
                }
                break;
            case ePlaying:
                player.pace();
                break;
            case ePlayFile:
                // The state moves before the work starts, so a request that arrives while the file
                // is being opened is not overwritten afterwards.
                if (MoveDuzLoggerState(state, ePlayFile, ePlaying)) {
                    player.PlayRequestedFile();
                }
                break;
            case ePlayImage:
                if (MoveDuzLoggerState(state, ePlayImage, ePlaying)) {
                    player.PlayRequestedImage();
                }
                break;
            case eStopPlayback:
                player.stopPlayBack();
                break;
            case eStartRecord:
                // The state is already eRecording while startRecord runs, so a stop asked for in
                // that time is accepted and served by the next pass.
                if (MoveDuzLoggerState(state, eStartRecord, eRecording)) {
                    recorder.startRecord();
                }
                break;
            case eStopRecord:
                // Back in eIdle, the next pass starts file 0 if the player has a list.
                if (MoveDuzLoggerState(state, eStopRecord, eIdle)) {
                    recorder.stopRecord();
                }
                break;
            default:  // ePaused, eRecording: nothing to do
                break;
        }
    } catch (...) {
        // One failed step must not end the sequencer thread; the next pass tries again.
    }
    // A separate try block, so a failure in the step above does not cost the recorder its turn.
    try {
        // What the recording's writer thread has to tell goes to the host from this thread.
        recorder.OnPass();
    } catch (...) {
    }
    return 0;
}

// The first argument is ignored, and messages reach the recorder whatever the state is.
void DuzLogger::OnMessage(unsigned int, unsigned int msgType, unsigned int length,
                          const char* data) {
    recorder.OnMessage(msgType, length, data);
}
