// The reader of one DUZ file: random access by image number over an index that a thread of its
// own builds once, while the images indexed so far are already readable.
#ifndef OVX4_DUZLOGDATA_ECDLOGINPUTFILE_H
#define OVX4_DUZLOGDATA_ECDLOGINPUTFILE_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_service.hpp>
#include <boost/signals2/signal.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>

#include "DUZLogData/DuzReadBuffer.h"
#include "DUZLogData/DuzRecordCursor.h"
#include "DUZLogData/ecdlogfile.h"
#include "DUZLogDataTypes/ecdlogmisc.h"
#include "DUZLogDataTypes/ecdlogsensor.h"
#include "DUZLogDataTypes/ecdlogtargetimage.h"

namespace boost {
namespace archive {
class binary_oarchive;
class binary_iarchive;
}  // namespace archive
}  // namespace boost

// Random access by image number to the target images of one DUZ file. Opening checks the file
// and starts a thread that indexes the whole file once; images are readable as soon as they are
// indexed. Progress is posted to a queue owned by the reader and delivered through the signal
// only by PollFileInfoChanges / WaitForFileInfo, on the thread that calls them.
//
// Thread-safety: GetInputFileInfo, containsProfilerData, PollFileInfoChanges and WaitForFileInfo
// may be called from any thread. GetTargetImage, GetFirstSensorRecord, GetNextSensorRecord and
// Seek share one reading position and must be serialised by the caller.
class CECD_InputFile : public CECD_File {
  public:
    // One index entry: where an image's group and records start and what they hold.
    struct SFileRecordInfo {
        std::int64_t imagePosition = 0;      // offset of the header of its first sonar record
        std::int64_t groupPosition = 0;      // first byte after the previous image
        std::uint32_t numSonarRecords = 0;   // records of types 2 to 5
        std::uint32_t numSensorRecords = 0;  // sensor records between the two positions
        std::uint32_t interval = 0;          // ms since the previous image's ping (first: since 0)
    };

    // Indexing progress of one file.
    struct SInputFileInfo {
        std::uint32_t numImages = 0;       // entries in the index
        std::uint32_t percentIndexed = 0;  // 100 once indexing has reached the end
        std::string fileName;              // the file's path
    };

    using SigFileInfoSignalType = boost::signals2::signal<void(SInputFileInfo)>;

    // What indexing found wrong with the file. Additive to the progress record, which hosts
    // receive unchanged; read through GetDamageInfo.
    struct SDamageInfo {
        // How indexing ended: kReading while it runs (or when it was stopped), kClean when it
        // reached the closing end marker.
        DuzRecordCursor::End end = DuzRecordCursor::End::kReading;
        // Damaged stretches crossed in the middle of the file and the bytes skipped with them
        // (the stretch itself and the records of the image it broke). A cut end is not counted
        // here: it shows in `end` and `endOffset`.
        std::uint32_t damagedStretches = 0;
        std::uint64_t bytesSkipped = 0;
        static constexpr std::size_t kMaxOffsetsKept = 1000;
        std::vector<std::int64_t> damageOffsets;  // where each stretch begins (the first 1000)
        std::string firstReason;                  // what was wrong at the first stretch or cut
        std::int64_t endOffset = -1;  // where the last whole record ends when the end is not clean
    };

    // Opens, checks and starts indexing `path`. `signal` receives the progress records (when
    // polled) and must outlive the reader. Raises "No data in the file." (std::runtime_error) for
    // a file of 28 bytes or less, "cannot open <path>: <reason>" for one that cannot be opened or
    // is no regular file (the reason is the system's text; opening never blocks), and the
    // framing errors for a file whose header is wrong.
    CECD_InputFile(const char* path, SigFileInfoSignalType& signal);
    // The same, reporting to a signal of its own without slots.
    explicit CECD_InputFile(const char* path);
    // Stops the indexing thread (also in the middle of the file) and waits for it; pending
    // notifications are dropped.
    ~CECD_InputFile() override;

    void Initialise(const char* path, SigFileInfoSignalType& signal);

    // Reads image `index` (0-based in this file) into `image`; fields that its records do not
    // carry keep their values. `interval` receives the image's recorded gap in ms, or 0 when
    // `index` is not (yet) indexed, in which case the result is false. Raises the archive's and
    // the record loaders' errors for a damaged record.
    bool GetTargetImage(unsigned int index, CTgtImg& image, unsigned int& interval);

    // The sensor records stored before image `index`, one per call; null ends the iteration
    // (also for an index not in the index). The caller owns every returned object.
    CSensorInfo* GetFirstSensorRecord(unsigned int index);
    CSensorInfo* GetNextSensorRecord() const;

    SInputFileInfo GetInputFileInfo() const;
    // Entries in the index so far (the numImages of GetInputFileInfo, without the path).
    unsigned int GetNumImages() const;
    // Copies index entry `index`; false when it is not (yet) indexed.
    bool GetRecordInfo(unsigned int index, SFileRecordInfo& entry) const;
    // Whether an indexed image was recorded with gain type 1 (profiler data).
    bool containsProfilerData() const;
    // What indexing has found wrong so far. Any thread.
    SDamageInfo GetDamageInfo() const;

    // Closes the file until the next read reopens it, so that a long playback list keeps only a
    // few files open. Serialised with the reading functions; indexing is not affected.
    void ReleaseFile();
    // Whether the reading functions hold the file open.
    bool HoldsFile() const { return stream != nullptr; }

    // Runs every notification posted so far on the calling thread without waiting. A reader's
    // notifications run one at a time, in posting order, whichever thread polls. Raises the
    // service's errors.
    void PollFileInfoChanges() const;
    // Waits until indexing has ended, then PollFileInfoChanges(). An interruption point.
    void WaitForFileInfo() const;

    // Moves the reading position to `position` bytes from the start, with a fresh archive.
    void Seek(long long position);

    // Number of Seek calls since opening; reading on from the last image needs none.
    unsigned int GetSeekCount() const { return seekCount; }

    // One record body after its header: sonar records (types 2 to 5) into `image`, any other
    // type reads nothing; then the end marker. Raises the archive's and the loaders' errors.
    static void ProcessSonarRecord(boost::archive::binary_iarchive& archive,
                                   CRecordHeader::ERecordType type, CTgtImg& image);
    // One sensor record body after its header: type byte, object (null for an unknown code, its
    // body then unread), end marker. The caller owns `sensor`.
    static void ProcessSensorRecord(boost::archive::binary_iarchive& archive, CSensorInfo*& sensor);

    // The indexer, run on the indexing thread: walks the file at `path` once through its own
    // stream, appends one entry per image to `index` and posts progress to `service`. Never
    // throws; a damaged or truncated file ends indexing early with every image whose records
    // were read completely kept.
    static void GetFileRecordInfo(std::string& path, boost::asio::io_service& service,
                                  std::vector<SFileRecordInfo>& index, unsigned int& percentIndexed,
                                  bool& profilerData, boost::mutex& indexLock,
                                  SigFileInfoSignalType& signal);

    // Emits `signal` with `info` (the work item the indexer posts). Never throws.
    static void UpdateInputFileInfo(const SigFileInfoSignalType& signal, SInputFileInfo info);

  private:
    // The stream position of the reading archive.
    std::int64_t currentPosition() const;
    CSensorInfo* readSensorRecord() const;

    mutable boost::mutex indexLock;
    mutable boost::condition_variable indexEnded;  // notified when `indexing` becomes false
    bool indexing = false;                         // guarded by indexLock
    std::vector<SFileRecordInfo> recordIndex;      // guarded by indexLock
    unsigned int percentIndexed = 0;               // guarded by indexLock
    bool profilerData = false;                     // guarded by indexLock
    SDamageInfo damageInfo;                        // guarded by indexLock
    std::int64_t fileSize = 0;  // set before the indexing thread starts, then constant
    // The reading position: used only by the caller-serialised reading functions.
    unsigned int currentRecord = 0;
    unsigned int seekCount = 0;
    std::unique_ptr<CDuzReadBuffer> stream;                    // null while released
    std::unique_ptr<boost::archive::binary_iarchive> archive;  // over stream, renewed by Seek
    // Notification queue: posted to by the indexer (thread-safe), run by pollers, one at a time.
    mutable boost::asio::io_service notifyService;
    mutable boost::mutex pollLock;  // held while notifyService is restarted and polled
    std::unique_ptr<SigFileInfoSignalType> ownSignal;  // the signal of the one-argument form
    boost::thread indexThread;                         // started last, stopped first
};

#endif  // OVX4_DUZLOGDATA_ECDLOGINPUTFILE_H
