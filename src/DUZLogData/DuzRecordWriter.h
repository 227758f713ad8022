// The recording's writer thread: takes the jobs of a CRecordQueue in order, makes the day
// directory and the recording files, compresses and writes the images, flushes the file's data
// to the disk about once a second, and keeps what it has to tell the host (file reports and
// failures) until the owner collects them on its own thread.
#ifndef OVX4_DUZLOGDATA_DUZRECORDWRITER_H_
#define OVX4_DUZLOGDATA_DUZRECORDWRITER_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/chrono/system_clocks.hpp>
#include <boost/function.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>

#include "DUZLogData/DuzRecordQueue.h"
#include "DUZLogData/ecdlogoutputfile.h"

// A recording failure as the host hears it.
struct SRecordFailure {
    std::string text;         // "Error recording to <path>\n<reason>"
    std::uint32_t start = 0;  // which recording failed: 1 for the first start job, and so on
};

// Thread-safety: Queue() is the producer's (one thread); the Take functions are the owner's
// (one thread, may be the producer); the rest runs on the writer thread.
class CRecordWriter {
  public:
    using Clock = boost::chrono::steady_clock;
    // Called on the writer thread whenever there is something to collect. Must not block.
    using Wake = boost::function<void()>;

    // The writer thread's name.
    static constexpr const char* kThreadName = "Ovx4Rec";
    // Size of each recording file before the next one is started.
    static constexpr unsigned int kMaxFileMB = 2000;
    // How often the data of the file being written is flushed to the disk, by default.
    static constexpr std::int64_t kSyncIntervalMs = 1000;

    // Starts the writer thread. Raises boost::thread_resource_error when it cannot be made.
    explicit CRecordWriter(Wake wake);
    CRecordWriter(const CRecordWriter&) = delete;
    CRecordWriter& operator=(const CRecordWriter&) = delete;
    // Finish().
    ~CRecordWriter();

    CRecordQueue& Queue() { return queue_; }

    // Lets the writer do every job queued so far (the recording open is then closed) and ends
    // its thread. Harmless twice. Not on the writer thread.
    void Finish();

    // The oldest report not yet collected into `info` (its string's capacity is reused), with
    // the recording it belongs to in `start` (as SRecordFailure::start); false when there is
    // none.
    bool TakeReport(console::SOutputFileInfo& info, std::uint32_t& start);
    // The oldest failure not yet collected; false when there is none.
    bool TakeFailure(SRecordFailure& failure);

    // Observation, any thread: data syncs made, images written, images dropped because their
    // recording had failed.
    std::uint64_t Syncs() const { return syncs_.load(); }
    std::uint64_t ImagesWritten() const { return written_.load(); }
    // Changes how often the file's data is flushed to the disk; 0: only at the close (for
    // measuring what the syncs cost). Any thread.
    void SetSyncInterval(std::int64_t ms) { syncIntervalMs_.store(ms); }

  private:
    void run();
    void doJob(SRecordJob& job);
    // Keeps the queue's reserve of free copies in the geometry of `job`'s image.
    void makeSpare(const SRecordJob& job);
    void openRecording(const std::string& folder);
    void writeImage(CTgtImg& image);
    void closeRecording();
    // Flushes the file's data to the disk when the interval has passed since the last time.
    void syncIfDue();
    Clock::time_point syncDue() const;
    void failed(const std::string& path, const std::string& reason);
    void report(console::SOutputFileInfo* info);

    CRecordQueue queue_;
    Wake wake_;

    // Writer thread only.
    CECD_OutputFile::SigOutputFileInfo fileSignal_;
    std::unique_ptr<CECD_OutputFile> file_;
    bool failed_ = false;         // the recording of the last start failed: images are dropped
    std::uint32_t starts_ = 0;    // start jobs done
    Clock::time_point lastSync_;  // of the file open

    // What the owner collects: reports in a ring that keeps its strings' capacity.
    static constexpr std::size_t kReportSlots = 16;
    boost::mutex mailLock_;
    console::SOutputFileInfo reports_[kReportSlots];  // guarded by mailLock_
    std::uint32_t reportStarts_[kReportSlots] = {};   // guarded by mailLock_: their recordings
    std::size_t firstReport_ = 0;                     // guarded by mailLock_
    std::size_t reportCount_ = 0;                     // guarded by mailLock_
    std::vector<SRecordFailure> failures_;            // guarded by mailLock_

    std::atomic<std::int64_t> syncIntervalMs_{kSyncIntervalMs};
    std::atomic<std::uint64_t> syncs_{0};
    std::atomic<std::uint64_t> written_{0};

    boost::mutex finishLock_;  // serialises Finish
    boost::thread thread_;
};

#endif  // OVX4_DUZLOGDATA_DUZRECORDWRITER_H_
