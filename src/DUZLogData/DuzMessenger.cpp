/*
 * Hands messages, status texts and wake-ups to the sequencer, and drops them when there is none.
 */
#include "DUZLogData/DuzMessenger.h"

void DuzMessenger::Send(SequencerApi::EOvx4MessageType type, unsigned int length,
                        const char* data) {
    if (sequencer != nullptr) {
        sequencer->OnDuzMessage(type, length, data);
    }
}

void DuzMessenger::SendStatus(const std::string& text) {
    boost::mutex::scoped_lock guard(statusLock);
    statusString = text;
    // The payload is the std::string object itself, so the length is its sizeof, not the text's.
    Send(SequencerApi::eMsgStatusText, sizeof(statusString),
         reinterpret_cast<const char*>(&statusString));
}

void DuzMessenger::Wake() {
    if (sequencer != nullptr) {
        sequencer->NotifyEvent();
    }
}
