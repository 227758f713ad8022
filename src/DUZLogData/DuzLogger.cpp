#include "DUZLogData/DuzLogger.h"

#include <cstring>
#include <vector>

namespace {

bool ReadByte(unsigned int size, const void* value, uint8_t& out) {
    if (size != 1 || value == nullptr) {
        return false;
    }
    std::memcpy(&out, value, 1);
    return true;
}

}  // namespace

DuzLogger::DuzLogger(ISequncerLib* sequencer) : sequencer_(sequencer) {}

DuzLogger::~DuzLogger() = default;

unsigned int DuzLogger::setProperty(unsigned int type, unsigned int size, const void* value) {
    uint8_t byte = 0;
    switch (type) {
        case 3:  // record folder: a std::string
            if (value == nullptr) {
                return 5;
            } else {
                boost::mutex::scoped_lock guard(lock_);
                recordDirectory_ = *static_cast<const std::string*>(value);
            }
            return 0;
        case 4:  // record on / off
            if (!ReadByte(size, value, byte)) {
                return 5;
            }
            if (byte != 0) {
                if (state_.load() != eRecording) {
                    state_.store(eStartRecord);
                }
            } else if (state_.load() == eRecording) {
                state_.store(eStopRecord);
            }
            return 0;
        case 5:  // playback list: a std::vector<std::string>
            if (size != sizeof(std::vector<std::string>) || value == nullptr) {
                return 5;
            }
            numFiles_.store(
                static_cast<uint32_t>(static_cast<const std::vector<std::string>*>(value)->size()));
            requestedFile_.store(0);
            loopPlayback_.store(false);
            pausePlayback_.store(false);
            state_.store(eIdle);
            return 0;
        case 6: {  // play from file index
            if (size != 4 || value == nullptr) {
                return 5;
            }
            uint32_t index = 0;
            std::memcpy(&index, value, 4);
            if (index >= numFiles_.load()) {
                return 6;
            }
            requestedFile_.store(index);
            state_.store(ePlayFile);
            return 0;
        }
        case 7:  // pause
            if (!ReadByte(size, value, byte)) {
                return 5;
            }
            pausePlayback_.store(byte != 0);
            state_.store(byte != 0 ? ePaused : ePlaying);
            return 0;
        case 8:  // loop
            if (!ReadByte(size, value, byte)) {
                return 5;
            }
            loopPlayback_.store(byte != 0);
            return 0;
        case 9:  // stop playback
            state_.store(eStopPlayback);
            return 0;
        default:
            return 0;
    }
}

unsigned int DuzLogger::getProperty(unsigned int type, unsigned int size, void* value) {
    switch (type) {
        case 7:
        case 8: {
            if (size != 1 || value == nullptr) {
                return 5;
            }
            const uint8_t byte = (type == 7 ? pausePlayback_.load() : loopPlayback_.load()) ? 1 : 0;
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

int DuzLogger::getData() {
    return 0;
}

void DuzLogger::OnMessage(unsigned int, unsigned int, unsigned int, const char*) {}

bool DuzLogger::hasInputFileList() const {
    return false;
}
