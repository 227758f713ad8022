// The recorder: writes every live target image into DUZ files, one directory per day, on a
// writer thread of its own, so that a slow or stalled disk never holds up live imaging.
#ifndef OVX4_DUZLOGDATA_DUZRECORDER_H_
#define OVX4_DUZLOGDATA_DUZRECORDER_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include <boost/chrono/system_clocks.hpp>
#include <boost/thread/mutex.hpp>

#include "DUZLogData/DuzLoggerState.h"
#include "DUZLogData/DuzMessenger.h"
#include "DUZLogData/DuzRecordWriter.h"
#include "DUZLogData/ecdlogoutputfile.h"
#include "DUZLogDataTypes/ecdlogtargetimage.h"

// Part of the recorder and player (DuzLogger), which moves it through the shared state: Start
// and Stop on the sequencer thread, images through OnMessage on the thread that delivers them,
// the folder from the host's thread, and OnPass once per sequencer pass.
//
// A live image is copied into the writer's queue (one copy, into a block reused from an earlier
// image); making the day directory and the files, compressing and writing, and flushing the data
// to the disk about once a second all happen on the writer thread, in delivery order. When the
// disk falls so far behind that the queue reaches its memory bound (CRecordQueue), the newest
// images are not queued but counted, and the host hears of them.
//
// It tells the host, always on the sequencer thread (never on the thread that writes the file):
//   2  72 bytes, console::SOutputFileInfo: a recording file was opened, then at most once a
//      second while images are written; what the writer has written.
//   5  "Error recording to <path>\n<reason>": the day directory or a file could not be made, a
//      write, a sync to disk or a close failed; <reason> is the system's text ("No space left
//      on device", "File too large", "Not a directory", "Permission denied"). The recording then
//      ends (the state leaves eRecording) and the images written before stay in the file.
//   5  "Recording is behind: N images not written to <path>": N images were not queued since
//      the last such text; at most once a second.
// When the library stops, whatever is still to be told (the last failure, the last report) is
// told on the stopping thread, before the stop returns.
class DuzRecorder {
  public:
    // Neither is owned; both must outlive the recorder. Starts the writer thread; raises
    // boost::thread_resource_error when it cannot be made.
    DuzRecorder(DuzMessenger& messenger, DuzLoggerState& state);
    // Stops an open recording, lets the writer write every image queued, closes the file and
    // tells the host what is left to tell. Call only once no thread delivers images or passes.
    ~DuzRecorder();
    DuzRecorder(const DuzRecorder&) = delete;
    DuzRecorder& operator=(const DuzRecorder&) = delete;

    // The prefix of the day directories (host thread).
    void SetFolder(const std::string& folder);

    // Hands the writer the start of a recording in today's directory, unless recording
    // (sequencer thread). Images are recorded from the pass that announces its first file.
    void startRecord();
    // Hands the writer the end of the recording, if any: the images delivered before are
    // written, then the file is closed (sequencer thread; it does not wait for the disk).
    void stopRecord();

    // Sees every device message, on the thread that delivers it. While recording, a live image
    // (`data` addressing a CTgtImg of `length` 328) is queued for the writer. Never throws.
    void OnMessage(unsigned int msgType, unsigned int length, const char* data);

    // Tells the host what the writer has to tell (sequencer thread, once per pass).
    void OnPass();

    // Observation and settings, any thread.
    // Images that were delivered while recording but not queued because the queue was full.
    std::uint64_t ImagesNotWritten() const { return notQueuedTotal.load(); }
    // Data syncs of recording files to the disk so far (not counting those at a close).
    std::uint64_t DataSyncs() const { return writer->Syncs(); }
    // Image copies the queue has made so far (it makes one only when it is deeper than ever).
    std::uint64_t QueueJobsMade() const { return writer->Queue().JobsMade(); }
    // Whether live images are being recorded now.
    bool Recording() const { return recording.load(); }
    // How often the file's data is flushed to the disk (default about once a second); 0: only
    // at the close. For measurements.
    void SetSyncInterval(std::int64_t ms) { writer->SetSyncInterval(ms); }
    // The memory bound of the queue in bytes (default CRecordQueue::kDefaultLimitBytes).
    void SetQueueLimit(std::uint64_t bytes) { writer->Queue().SetLimit(bytes); }
    // Waits until the writer has done every job handed to it so far (images written, files
    // closed), at most `timeout`; true when it has. Not on the sequencer thread.
    bool WaitUntilWritten(boost::chrono::milliseconds timeout) const {
        return writer->Queue().WaitIdle(boost::chrono::steady_clock::now() + timeout);
    }

  private:
    void deliverReports();
    void deliverFailures();
    // Sends the behind text when images were not queued; at most once a second unless `now`.
    void reportBehind(bool now);

    std::unique_ptr<CRecordWriter> writer;

    // Sequencer thread only.
    console::SOutputFileInfo recordInfo;  // payload of message 2
    std::uint32_t starts = 0;             // start jobs handed to the writer
    boost::chrono::steady_clock::time_point lastBehindText;
    bool behindTold = false;  // a behind text has been sent (lastBehindText is set)
    SRecordFailure failure;   // the one being told
    std::string behindText;   // the last behind text (its capacity is reused)

    // A recording has been handed to the writer and not stopped or failed since.
    bool started = false;  // sequencer thread only
    // Whether images are queued: from the host's hearing of the recording's first file (message
    // 2) until stopRecord or its failure (sequencer thread); read by OnMessage.
    std::atomic<bool> recording{false};
    std::atomic<std::uint64_t> notQueued{0};       // since the last behind text
    std::atomic<std::uint64_t> notQueuedTotal{0};  // since construction

    boost::mutex folderLock;            // guards recordDirectory
    std::string recordDirectory = ".";  // guarded by folderLock
    std::string startFolder;            // sequencer thread: copy handed to the writer

    DuzMessenger& messenger;  // not owned
    DuzLoggerState& state;    // not owned; shared with the player
};

#endif  // OVX4_DUZLOGDATA_DUZRECORDER_H_
