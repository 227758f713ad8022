// How the recorder and the player reach the host.
#ifndef OVX4_DUZLOGDATA_DUZMESSENGER_H_
#define OVX4_DUZLOGDATA_DUZMESSENGER_H_

#include <string>

#include <boost/thread/mutex.hpp>

#include "Ovx4Sequencer/ISequncerLib.h"
#include "Ovx4Sequencer/Ovx4SequencerApi.h"

// Every message of the recorder and the player goes through the sequencer's ISequncerLib, which
// hands it to the host's callback unchanged. Status texts (message 5) may come from a playback
// loader thread and the sequencer thread at once; they go out one at a time.
class DuzMessenger {
  public:
    // `sequencer` is not owned; may be null (then nothing is sent).
    explicit DuzMessenger(ISequncerLib* sequencer) : sequencer(sequencer) {}
    DuzMessenger(const DuzMessenger&) = delete;
    DuzMessenger& operator=(const DuzMessenger&) = delete;

    // Passes one message on; `data` needs to stay valid only for the call. Any thread.
    void Send(SequencerApi::EOvx4MessageType type, unsigned int length, const char* data);
    // Message 5 with `text`, sent while statusLock is held. Any thread.
    void SendStatus(const std::string& text);
    // Wakes the sequencer loop so that a new request is served at its next pass. Any thread.
    void Wake();

  private:
    boost::mutex statusLock;   // guards statusString, held while message 5 is sent
    std::string statusString;  // payload of message 5
    ISequncerLib* sequencer;   // not owned; may be null
};

#endif  // OVX4_DUZLOGDATA_DUZMESSENGER_H_
