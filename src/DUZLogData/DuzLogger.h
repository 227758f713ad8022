// The recorder and player: records live target images into DUZ files, one directory per day,
// and plays lists of recorded files back to the host at the pace at which they were recorded.
#ifndef OVX4_DUZLOGDATA_DUZLOGGER_H_
#define OVX4_DUZLOGDATA_DUZLOGGER_H_

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include <boost/chrono/system_clocks.hpp>
#include <boost/signals2/signal.hpp>
#include <boost/thread/mutex.hpp>

#include "DUZLogData/ecdlogdatafilehandlers.h"
#include "DUZLogDataTypes/ecdlogtargetimage.h"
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
// (setProperty, host thread), every device message (OnMessage, on the thread that delivers it)
// and one step of the state machine per loop pass (getData, sequencer thread). All file work
// happens in getData and OnMessage on the sequencer thread; configuration only stores settings
// and the state, except that a new playback list starts loading at once. Everything the logger
// tells the host goes through the sequencer's ISequncerLib:
//   2  72 bytes, console::SOutputFileInfo: a recording file was opened, then at most once a
//      second while images are written (sequencer thread, under recordLock).
//   3  328 bytes, CTgtImg: one played image (sequencer thread).
//   4  4 bytes, uint32: index of the file the next played image comes from (sequencer thread).
//   5  32 bytes, std::string: a status text: a playback file that cannot be opened or replayed
//      (loader thread), or a recording that failed (sequencer thread).
//
// Threads and locks: the host is never called with configLock held, and no host configuration
// call takes recordLock or statusLock, so a host callback may configure the library. Lock order:
// recordLock, then statusLock. The playback list in use is touched only by the sequencer thread;
// a new list is handed to it and swapped in (and the old one destroyed) at its next pass.
class DuzLogger {
  public:
    // `sequencer` is not owned and must outlive the logger; may be null (then nothing is sent).
    explicit DuzLogger(ISequncerLib* sequencer);
    // Stops playback (its threads are joined) and recording (the file is closed). Call only once
    // the sequencer thread no longer calls getData or OnMessage.
    virtual ~DuzLogger();
    DuzLogger(const DuzLogger&) = delete;
    DuzLogger& operator=(const DuzLogger&) = delete;

    // Configuration types 3 to 9 (host thread): 0 accepted, 5 wrong size (or no value where one
    // is read), 6 file index outside the playback list. Other types: 0, nothing changes. Type 5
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
    // written into the file before this returns. Never throws.
    void OnMessage(unsigned int, unsigned int msgType, unsigned int length, const char* data);

    // Whether a playback list is set up (given by configuration 5 and not yet stopped); the
    // sequencer then serves the devices without pinging. Any thread.
    bool hasInputFileList() const { return listSetUp.load(); }
    // How long the sequencer may sleep before the next playback frame is due: 0 when it is due
    // now, UINT32_MAX when no frame is waiting (not playing, or a file request waits for its
    // file to open). Sequencer thread.
    uint32_t millisecondsUntilNextFrame() const;

    // Observation, any thread.
    uint32_t State() const { return state.load(); }
    // Playback frames that could not be read because their records are damaged; each is
    // skipped.
    uint64_t DroppedFrames() const { return droppedFrames.load(); }

  private:
    void startRecord();
    void stopRecord();
    // Makes the day directory recordDirectory + YYYYMMDD and sets `name` to a path inside it
    // ending in `extension`. On failure `name` is unchanged, `directory` names the directory
    // that could not be made and `error` says why, and the result is false.
    bool buildFileName(std::string& name, const char* extension, std::string& directory,
                       std::string& error);
    // Ends a recording that cannot go on: the state leaves eRecording (so that a later
    // recording-on request tries again) and the host hears why (message 5).
    void recordingFailed(const std::string& path, const std::string& reason);

    // Sequencer thread only.
    void takeNewPlaybackList();
    void stopPlayBack();
    void onPlayFile(unsigned int file);
    void onPlayFrame(unsigned int frame);
    void onPollData();
    void pace();
    void resetPlayback();

    void sendMessageToApp(unsigned int msgType, unsigned int length, const char* data);
    void sendStatus(const std::string& text);

    // Slots of the four signals.
    void updateLoggerRecordInfo(const console::SOutputFileInfo* info);
    void updateLoggerPlaybackInfo(console::SInputFileListInfo info);
    void updateFileIndexInformation(unsigned int index);
    void updateStatusString(std::string text);

    // Moves the state from `from` to `to` unless the host changed it in the meantime.
    bool moveState(uint32_t from, uint32_t to);

    CECD_OutputFile::SigOutputFileInfo recordInfoSignal;  // handed to the writer
    CECD_InputFileList::SigListInfo playbackInfoSignal;   // handed to the playback list
    CECD_InputFileList::SigFileIndex fileIndexSignal;     // handed to the playback list
    CECD_InputFileList::SigStatus statusSignal;           // handed to the playback list

    // Recording.
    mutable boost::mutex recordLock;        // guards outputFile and recordInfo
    CECD_OutputFile* outputFile = nullptr;  // owned; set while a recording file is open
    console::SOutputFileInfo recordInfo;    // payload of message 2

    // Status texts may come from a loader thread and the sequencer thread at once.
    boost::mutex statusLock;   // guards statusString, held while message 5 is sent
    std::string statusString;  // payload of message 5

    // Configuration shared with the host's thread.
    mutable boost::mutex configLock;            // guards the fields up to listSetUp
    std::string recordDirectory = ".";          // guarded by configLock
    CECD_InputFileList* pendingList = nullptr;  // owned, guarded; not yet taken over
    bool listPending = false;                   // guarded; pendingList is waiting
    uint32_t pendingNumFiles = 0;               // guarded; paths in pendingList
    std::atomic<bool> listSetUp{false};         // written under configLock
    std::atomic<uint32_t> state{eIdle};         // host sets requests, sequencer moves on
    std::atomic<uint32_t> numFiles{0};          // files of the list in use
    std::atomic<uint32_t> requestedFile{0};     // file index of configuration 6
    std::atomic<bool> loopPlayback{false};
    std::atomic<bool> pausePlayback{false};
    std::atomic<uint64_t> droppedFrames{0};

    // Playback, sequencer thread only.
    CECD_InputFileList* inputFileList = nullptr;  // owned; the list being played
    console::SInputFileListInfo playbackInfo;     // latest indexing progress of that list
    uint32_t fileIndex = 0;                       // payload of message 4
    bool fileIndexChanged = false;                // the last read moved to another file
    CTgtImg playImage;                            // payload of message 3
    boost::chrono::steady_clock::time_point lastFrameTime;
    uint32_t currentFrame = 0;        // global index of the frame last requested
    bool currentFramePlayed = false;  // whether currentFrame was read (or skipped as damaged)
    uint32_t lastFrame = 0;           // global index of the last frame indexed so far
    uint32_t framesIndexed = 0;       // frames indexed so far over the whole list
    bool filePending = false;         // a file request waits for its file to be opened
    uint32_t pendingFile = 0;         // that file's index
    uint32_t frameInterval = 100;     // ms to wait before the next frame
    double playbackSpeed = 1.0;       // divisor of frameInterval

    ISequncerLib* sequencer;  // not owned
};

#endif  // OVX4_DUZLOGDATA_DUZLOGGER_H_
