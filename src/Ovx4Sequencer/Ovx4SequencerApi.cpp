#include "Ovx4Sequencer/Ovx4SequencerApi.h"

#include <atomic>

#include "Ovx4Sequencer/OVX4Sequencer.h"

const char OVX4_VERSION_STRING[] = "v1.0.0\nCopyright (c) the Ovx4 project";

namespace SequencerApi {
namespace {

// The running sequencer, null while the library is stopped. Written only by the host's thread;
// atomic so that a misbehaving host cannot tear it.
std::atomic<COvx4Seq*> pOvx4Seq{nullptr};

}  // namespace

long StartOvx4(Ovx4Callback callback) {
    if (pOvx4Seq.load() != nullptr) {
        return eOvx4AlreadyStarted;
    }
    COvx4Seq::MessageCallback narrow;
    if (!callback.empty()) {
        narrow = [callback](unsigned int type, unsigned int length, const char* data) {
            callback(type, static_cast<unsigned long>(length), data);
        };
    }
    COvx4Seq* sequencer = new COvx4Seq(narrow);
    pOvx4Seq.store(sequencer);
    sequencer->Start();  // a thread resource error reaches the host; the slot stays taken
    return eOvx4Ok;
}

long Ovx4ConfigSequencer(EOvx4ConfigType type, unsigned long size, const void* value) {
    COvx4Seq* sequencer = pOvx4Seq.load();
    if (sequencer == nullptr) {
        return eOvx4NotStarted;
    }
    // A size that does not fit 32 bits is no valid size of any value; it must not wrap round to
    // one that is.
    const unsigned int narrow = size > 0xFFFFFFFFUL ? 0xFFFFFFFFU : static_cast<unsigned int>(size);
    return sequencer->setProperty(static_cast<unsigned int>(type), narrow, value);
}

long StopOvx4() {
    COvx4Seq* sequencer = pOvx4Seq.exchange(nullptr);
    if (sequencer == nullptr) {
        return eOvx4NotStarted;
    }
    delete sequencer;
    return eOvx4Ok;
}

const char* GetLibraryVersionInfo() {
    return OVX4_VERSION_STRING;
}

long Record(std::string) {
    return eOvx4Ok;
}

long Playback(std::string) {
    return eOvx4Ok;
}

}  // namespace SequencerApi
