#include "DUZLogData/DuzRecorder.h"

#include <cstdio>
#include <exception>

namespace {

// Least time between two "Recording is behind" texts.
constexpr boost::chrono::seconds kBehindTextInterval{1};

}  // namespace

DuzRecorder::DuzRecorder(DuzMessenger& messenger, DuzLoggerState& state)
    : messenger(messenger), state(state) {
    // What the writer has to tell is told at the sequencer's next pass, which this brings on.
    writer = std::make_unique<CRecordWriter>([this] { this->messenger.Wake(); });
}

DuzRecorder::~DuzRecorder() {
    try {
        recording.store(false);
        if (started) {
            started = false;
            writer->Queue().PushStop();
        }
    } catch (...) {
        // No job for the stop: the writer closes the file when its queue ends all the same.
    }
    writer->Finish();
    try {
        // The sequencer thread has ended: the last reports and failures are told here.
        deliverReports();
        deliverFailures();
        reportBehind(true);
    } catch (...) {
    }
}

void DuzRecorder::SetFolder(const std::string& folder) {
    boost::mutex::scoped_lock guard(folderLock);
    recordDirectory = folder;
}

void DuzRecorder::startRecord() {
    if (started) {
        return;
    }
    {
        boost::mutex::scoped_lock guard(folderLock);
        startFolder = recordDirectory;  // keeps its capacity from the last start
    }
    writer->Queue().PushStart(startFolder);
    ++starts;
    started = true;
    behindTold = false;
}

void DuzRecorder::stopRecord() {
    if (!started) {
        return;
    }
    started = false;
    recording.store(false);
    writer->Queue().PushStop();
}

void DuzRecorder::OnMessage(unsigned int msgType, unsigned int length, const char* data) {
    if (msgType != SequencerApi::eMsgLiveImage || data == nullptr || length < sizeof(CTgtImg) ||
        !recording.load()) {
        return;
    }
    const CTgtImg& image = *reinterpret_cast<const CTgtImg*>(data);
    if (!writer->Queue().PushImage(image)) {
        notQueued.fetch_add(1);
        notQueuedTotal.fetch_add(1);
    }
}

void DuzRecorder::OnPass() {
    deliverReports();
    deliverFailures();
    reportBehind(false);
}

void DuzRecorder::deliverReports() {
    std::uint32_t start = 0;
    while (writer->TakeReport(recordInfo, start)) {
        // Every image delivered after the host has heard of the file goes into it.
        if (started && start == starts) {
            recording.store(true);
        }
        messenger.Send(SequencerApi::eMsgRecordInfo, sizeof(recordInfo),
                       reinterpret_cast<const char*>(&recordInfo));
    }
}

void DuzRecorder::deliverFailures() {
    while (writer->TakeFailure(failure)) {
        // A failure of the recording being made ends it: a later recording-on tries again. One
        // of a recording already stopped (its last images or its close) is only told.
        if (started && failure.start == starts) {
            started = false;
            recording.store(false);
            MoveDuzLoggerState(state, eRecording, eIdle);
        }
        messenger.SendStatus(failure.text);
    }
}

void DuzRecorder::reportBehind(bool now) {
    const std::uint64_t count = notQueued.load();
    if (count == 0) {
        return;
    }
    const boost::chrono::steady_clock::time_point at = boost::chrono::steady_clock::now();
    if (!now && behindTold && at - lastBehindText < kBehindTextInterval) {
        return;
    }
    notQueued.fetch_sub(count);
    behindTold = true;
    lastBehindText = at;
    // Built in a string kept from the last time: while the disk stays behind, telling so
    // allocates nothing on this thread.
    char number[24];
    std::snprintf(number, sizeof number, "%llu", static_cast<unsigned long long>(count));
    behindText.assign("Recording is behind: ");
    behindText.append(number);
    behindText.append(" images not written to ");
    if (!recordInfo.fileName.empty()) {
        behindText.append(recordInfo.fileName);
    } else {
        boost::mutex::scoped_lock guard(folderLock);
        behindText.append(recordDirectory);
    }
    messenger.SendStatus(behindText);
}
