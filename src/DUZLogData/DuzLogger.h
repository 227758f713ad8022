// The recorder and player: records live images into DUZ files and plays recorded files back.
#ifndef OVX4_DUZLOGDATA_DUZLOGGER_H_
#define OVX4_DUZLOGDATA_DUZLOGGER_H_

#include <atomic>
#include <cstdint>
#include <string>

#include <boost/thread/mutex.hpp>

#include "Ovx4Sequencer/ISequncerLib.h"

// States of the recorder and player; one state serves recording and playback together.
enum EDuzLoggerState : uint32_t {
    eIdle = 0,
    ePlaying = 1,
    ePaused = 2,
    ePlayFile = 4,
    eStopPlayback = 5,
    eStartRecord = 6,
    eRecording = 7,
    eStopRecord = 8,
};

// Owned by the sequencer, which drives it from three places: configuration types 3 to 9
// (setProperty, host thread), every device message (OnMessage, delivery or sequencer thread) and
// one state-machine step per loop pass (getData, sequencer thread). Everything it tells the host
// goes through the sequencer's ISequncerLib, which it does not own.
//
// This build answers the configuration and keeps the state, but neither writes recording files
// nor plays any back yet.
class DuzLogger {
  public:
    // `sequencer` must outlive the logger; may be null (then nothing is sent anywhere).
    explicit DuzLogger(ISequncerLib* sequencer);
    virtual ~DuzLogger();
    DuzLogger(const DuzLogger&) = delete;
    DuzLogger& operator=(const DuzLogger&) = delete;

    // Configuration types 3 to 9 (host thread): 0 accepted, 5 wrong size (or no value where one
    // is read), 6 file index outside the playback list. Other types: 0, nothing changes.
    unsigned int setProperty(unsigned int type, unsigned int size, const void* value);
    // Queries: 7 pause and 8 loop (one byte each, other sizes 5), 9 whether no playback list
    // exists (one byte), 3 nothing; other types 7.
    unsigned int getProperty(unsigned int type, unsigned int size, void* value);
    // One step of the state machine (sequencer thread). Returns 0.
    int getData();
    // Sees every device message, on the thread that delivers it; the first argument is unused.
    void OnMessage(unsigned int, unsigned int msgType, unsigned int length, const char* data);
    // Whether a playback list is set up; the sequencer then serves the devices without pinging.
    // Any thread.
    bool hasInputFileList() const;
    // How long the sequencer may sleep before the next playback frame is due: 0 when it is due
    // now, UINT32_MAX when no frame is waiting. Sequencer thread.
    uint32_t millisecondsUntilNextFrame() const { return UINT32_MAX; }

    uint32_t State() const { return state_.load(); }

  private:
    ISequncerLib* sequencer_;
    boost::mutex lock_;                  // guards recordDirectory_
    std::string recordDirectory_ = ".";  // guarded by lock_
    std::atomic<uint32_t> state_{eIdle};
    std::atomic<uint32_t> numFiles_{0};
    std::atomic<uint32_t> requestedFile_{0};
    std::atomic<bool> loopPlayback_{false};
    std::atomic<bool> pausePlayback_{false};
};

#endif  // OVX4_DUZLOGDATA_DUZLOGGER_H_
