// The recorder: writes every live target image into DUZ files, one directory per day.
#ifndef OVX4_DUZLOGDATA_DUZRECORDER_H_
#define OVX4_DUZLOGDATA_DUZRECORDER_H_

#include <memory>
#include <string>

#include <boost/thread/mutex.hpp>

#include "DUZLogData/DuzLoggerState.h"
#include "DUZLogData/DuzMessenger.h"
#include "DUZLogData/ecdlogdatafilehandlers.h"
#include "DUZLogDataTypes/ecdlogtargetimage.h"

// Part of the recorder and player (DuzLogger), which moves it through the shared state: Start
// and Stop on the sequencer thread, images through OnMessage on the thread that delivers them,
// the folder from the host's thread. It tells the host:
//   2  72 bytes, console::SOutputFileInfo: a recording file was opened, then at most once a
//      second while images are written (sequencer thread, under recordLock).
//   5  a recording that failed: "Error recording to <path>\n<reason>" (sequencer thread).
//
// Threads and locks: the host is never called with folderLock held, and no host configuration
// call takes recordLock, so a host callback may configure the library. Lock order: recordLock,
// then the messenger's status lock.
class DuzRecorder {
  public:
    // Neither is owned; both must outlive the recorder.
    DuzRecorder(DuzMessenger& messenger, DuzLoggerState& state);
    // Closes an open recording. Call only once no thread writes images any more.
    ~DuzRecorder();
    DuzRecorder(const DuzRecorder&) = delete;
    DuzRecorder& operator=(const DuzRecorder&) = delete;

    // The prefix of the day directories (host thread).
    void SetFolder(const std::string& folder);

    // Opens a recording file in today's directory unless one is open. On failure the state
    // leaves eRecording and the host hears why (sequencer thread).
    void startRecord();
    // Closes the recording file, if any (sequencer thread).
    void stopRecord();

    // Sees every device message, on the thread that delivers it. While recording, a live image
    // (`data` addressing a CTgtImg of `length` 328) is written into the file before this
    // returns. Never throws.
    void OnMessage(unsigned int msgType, unsigned int length, const char* data);

  private:
    // Makes the day directory recordDirectory + YYYYMMDD and sets `name` to a path inside it
    // ending in `extension`. On failure `name` is unchanged, `directory` names the directory
    // that could not be made and `error` says why, and the result is false.
    bool buildFileName(std::string& name, const char* extension, std::string& directory,
                       std::string& error);
    // Ends a recording that cannot go on: the state leaves eRecording (so that a later
    // recording-on request tries again) and the host hears why (message 5).
    void recordingFailed(const std::string& path, const std::string& reason);
    // Writes `data` into the open file; on failure closes it and fills `failedPath`, `reason`.
    // Caller holds recordLock.
    void writeImage(const char* data, std::string& failedPath, std::string& reason);

    // Slot of recordInfoSignal; called by the writer, so recordLock is held.
    void updateLoggerRecordInfo(const console::SOutputFileInfo* info);

    CECD_OutputFile::SigOutputFileInfo recordInfoSignal;  // handed to the writer

    mutable boost::mutex recordLock;              // guards outputFile and recordInfo
    std::unique_ptr<CECD_OutputFile> outputFile;  // set while a recording file is open
    console::SOutputFileInfo recordInfo;          // payload of message 2

    boost::mutex folderLock;            // guards recordDirectory
    std::string recordDirectory = ".";  // guarded by folderLock

    DuzMessenger& messenger;  // not owned
    DuzLoggerState& state;    // not owned; shared with the player
};

#endif  // OVX4_DUZLOGDATA_DUZRECORDER_H_
