#include "Ovx4Sequencer/Ovx4SequencerApi.h"

#include <atomic>
#include <memory>

#include "Ovx4Sequencer/OVX4Sequencer.h"

const char OVX4_VERSION_STRING[] = "v1.0.0\nCopyright (c) the Ovx4 project";

namespace SequencerApi {
namespace {

// The running sequencer, null while the library is stopped: the process-wide instance slot.
// It owns the sequencer (StartOvx4 puts it in, StopOvx4 takes it out and destroys it), but is
// a raw pointer so that it can be atomic. Written only by the host's thread; atomic so that a
// misbehaving host cannot tear it.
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
    auto made = std::make_unique<COvx4Seq>(narrow);
    COvx4Seq* sequencer = made.get();
    pOvx4Seq.store(made.release());  // the slot owns it from here on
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
    std::unique_ptr<COvx4Seq> sequencer(pOvx4Seq.exchange(nullptr));
    if (sequencer == nullptr) {
        return eOvx4NotStarted;
    }
    sequencer.reset();  // stops everything before the result goes back
    return eOvx4Ok;
}

long GetLiveImageLines(unsigned short sonarId, SLiveImageLines* lines) {
    // Inside a message-1 callback the slot may already be empty (a stop has begun), but the
    // sequencer lives until its thread, which is delivering, has ended.
    COvx4Seq* sequencer = pOvx4Seq.load();
    if (sequencer == nullptr) {
        return eOvx4NotStarted;
    }
    if (lines == nullptr) {
        return eOvx4WrongSize;
    }
    console::ImageLineCounts counts;
    if (!sequencer->LiveImageLines(sonarId, counts)) {
        return eOvx4NoImage;
    }
    lines->expected = counts.expected;
    lines->arrived = counts.arrived;
    lines->reportedMissing = counts.reportedMissing;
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
