// The recorder and player: records live target images into DUZ files, one directory per day,
// and plays lists of recorded files back to the host at the pace at which they were recorded.
#ifndef OVX4_DUZLOGDATA_DUZLOGGER_H_
#define OVX4_DUZLOGDATA_DUZLOGGER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "DUZLogData/DuzLoggerState.h"
#include "DUZLogData/DuzMessenger.h"
#include "DUZLogData/DuzPlayer.h"
#include "DUZLogData/DuzRecorder.h"
#include "Ovx4Sequencer/ISequncerLib.h"

// Owned by the sequencer, which drives it from three places: configuration types 3 to 11
// (setProperty, host thread), every device message (OnMessage, on the thread that delivers it)
// and one step of the state machine per loop pass (getData, sequencer thread). The work is done
// by the recorder (DuzRecorder) and the player (DuzPlayer), which share one state; this class
// hands each request to the one it concerns. Everything they tell the host goes through the
// sequencer's ISequncerLib (messages 2 to 5, see DuzRecorder and DuzPlayer).
class DuzLogger {
  public:
    // `sequencer` is not owned and must outlive the logger; may be null (then nothing is sent).
    explicit DuzLogger(ISequncerLib* sequencer);
    // Stops playback (its threads are joined) and recording (the file is closed). Call only once
    // the sequencer thread no longer calls getData or OnMessage.
    virtual ~DuzLogger();
    DuzLogger(const DuzLogger&) = delete;
    DuzLogger& operator=(const DuzLogger&) = delete;

    // Configuration types 3 to 11 (host thread): 0 accepted, 4 speed outside its range, 5 wrong
    // size (or no value where one is read), 6 file index outside the playback list or image not
    // indexed. Other types: 0, nothing changes. Type 5
    // raises boost::thread_resource_error when the list's loader cannot be started; nothing
    // changes then.
    unsigned int setProperty(unsigned int type, unsigned int size, const void* value);
    // Queries (any thread): 7 pause and 8 loop (one byte each, other sizes 5), 9 one byte that is
    // 1 when no playback list is set up, 3 nothing; other types 7.
    unsigned int getProperty(unsigned int type, unsigned int size, void* value);
    // One step of the state machine (sequencer thread). Never throws; returns 0.
    int getData();
    // Sees every device message, on the thread that delivers it; the first argument is unused.
    // While recording, a live image (type 1, `data` addressing a CTgtImg of `length` 328) is
    // copied for the recording's writer thread before this returns. Never throws.
    void OnMessage(unsigned int, unsigned int msgType, unsigned int length, const char* data);

    // Whether a playback list is set up (given by configuration 5 and not yet stopped); the
    // sequencer then serves the devices without pinging. Any thread.
    bool hasInputFileList() const { return player.hasInputFileList(); }
    // How long the sequencer may sleep before the next playback frame is due: 0 when it is due
    // now, UINT32_MAX when no frame is waiting (not playing, or a file request waits for its
    // file to open). Sequencer thread.
    uint32_t millisecondsUntilNextFrame() const { return player.millisecondsUntilNextFrame(); }

    // Observation, any thread.
    uint32_t State() const { return state.load(); }
    // Playback frames that could not be read because their records are damaged; each is
    // skipped.
    uint64_t DroppedFrames() const { return player.DroppedFrames(); }
    // The recorder, for its counters and settings.
    DuzRecorder& Recorder() { return recorder; }

  private:
    // One handler per configuration type; the result is setProperty's.
    unsigned int setRecordFolder(const void* value);
    unsigned int setRecord(unsigned int size, const void* value);
    unsigned int setPlayFiles(unsigned int size, const void* value);
    unsigned int setPlayFileIndex(unsigned int size, const void* value);
    unsigned int setPause(unsigned int size, const void* value);
    unsigned int setLoop(unsigned int size, const void* value);
    unsigned int setStopPlayback();
    unsigned int setPlaybackSpeed(unsigned int size, const void* value);
    unsigned int setPlayImage(unsigned int size, const void* value);

    DuzMessenger messenger;
    DuzLoggerState state{eIdle};  // host sets requests, sequencer moves on
    // Destroyed in reverse order: playback stops before the recording is closed.
    DuzRecorder recorder;
    DuzPlayer player;
};

#endif  // OVX4_DUZLOGDATA_DUZLOGGER_H_
