// DUZ log files on disk: the writer of a recording (CECD_OutputFile), the reader of one file with
// its background index (CECD_InputFile) and the ordered list of files that playback runs over
// (CECD_InputFileList), together with the progress records they report.
//
// A DUZ file is the 26-byte file header, then records (record header, body, end marker DE DE),
// then one more end marker. One target image is stored as the records [2 when it has targets],
// 3, 4, 5; sensor records (type 1) may stand between images.
#ifndef OVX4_DUZLOGDATA_ECDLOGDATAFILEHANDLERS_H
#define OVX4_DUZLOGDATA_ECDLOGDATAFILEHANDLERS_H

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_service.hpp>
#include <boost/chrono/system_clocks.hpp>
#include <boost/filesystem/path.hpp>
#include <boost/signals2/signal.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>

#include "DUZLogDataTypes/ecdlogmisc.h"
#include "DUZLogDataTypes/ecdlogsensor.h"
#include "DUZLogDataTypes/ecdlogtargetimage.h"

namespace boost {
namespace archive {
class binary_oarchive;
class binary_iarchive;
}  // namespace archive
}  // namespace boost

namespace console {

// State of the recording file and of its disk. Handed by pointer to the writer's signal and,
// copied, to the host as the payload of message 2, so its 72-byte layout is fixed.
struct SOutputFileInfo {
    std::string fileName;                  // full path of the file being written
    std::uint32_t numImages = 0;           // target images written into this file
    std::uint64_t fileSize = 0;            // bytes written into this file, as of the last report
    std::uint64_t diskSpaceAvailable = 0;  // bytes usable by this process on the file's disk
    double diskPercentAvailable = 0.0;     // available bytes x 100 / disk capacity
    std::int64_t recordTimeRemaining = 93600;  // seconds the free space holds at the current rate
};

static_assert(sizeof(std::string) == 32, "the host shares the 32-byte std::string layout");
static_assert(sizeof(SOutputFileInfo) == 72, "SOutputFileInfo is 72 bytes");
static_assert(alignof(SOutputFileInfo) == 8, "SOutputFileInfo is 8-byte aligned");
static_assert(offsetof(SOutputFileInfo, fileName) == 0, "fileName at 0");
static_assert(offsetof(SOutputFileInfo, numImages) == 32, "numImages at 32");
static_assert(offsetof(SOutputFileInfo, fileSize) == 40, "fileSize at 40");
static_assert(offsetof(SOutputFileInfo, diskSpaceAvailable) == 48, "diskSpaceAvailable at 48");
static_assert(offsetof(SOutputFileInfo, diskPercentAvailable) == 56, "diskPercentAvailable at 56");
static_assert(offsetof(SOutputFileInfo, recordTimeRemaining) == 64, "recordTimeRemaining at 64");

// Indexing progress of a whole playback list (passed by value; not sent to the host).
struct SInputFileListInfo {
    std::uint32_t numImages = 0;         // images indexed so far over all files that have reported
    std::uint32_t percentIndexed = 0;    // progress of the whole list, 0 to 100
    std::uint32_t numFiles = 0;          // files that have reported
    std::vector<std::string> fileNames;  // their paths, in list order
};

}  // namespace console

// Common base of the writer and of the reader of one file. Not copyable.
class CECD_File {
  public:
    explicit CECD_File(const char* path);
    CECD_File(const CECD_File&) = delete;
    CECD_File& operator=(const CECD_File&) = delete;
    virtual ~CECD_File() = 0;

    // The path given to the constructor.
    const std::string& GetFilePath() const { return *filePath; }

  protected:
    std::uint16_t endMarker;                // 0xDEDE, closes every record and the file
    std::unique_ptr<std::string> filePath;  // never null
};

// Writes target images into DUZ files, starting a new file before one would pass
// maxFileSizeMB MiB, and reports the state of the current file through a signal.
//
// Thread-safety: none of its own. The owner serialises every call (the recorder holds its lock
// around them); the signal is emitted on the calling thread, inside that serialisation.
class CECD_OutputFile : public CECD_File {
  public:
    using SigOutputFileInfo = boost::signals2::signal<void(console::SOutputFileInfo*)>;

    // Opens the first file at once: with time-stamped names, data_<local time>.duz in `path` (a
    // directory) or in the directory of `path`; with plain names `path` itself or the first free
    // <stem>_N<ext> beside it. The new file is announced through `fileInfoSignal` (not owned; may
    // be null; must outlive the writer). Raises the archive's or the filesystem library's error
    // when the file cannot be named, created or its disk queried; nothing is left open then.
    CECD_OutputFile(const char* path, SigOutputFileInfo* fileInfoSignal, bool useTimeStampedNames,
                    unsigned int maxFileSizeMB);
    // Closes the current file (closing end marker). Never throws.
    ~CECD_OutputFile() override;

    // The name the next file gets. No existing file is ever chosen. Raises
    // boost::filesystem::filesystem_error when a file status cannot be queried.
    std::string getOutputFileName() const;

    // Creates (truncates) `name`, writes the file header and announces the file. Raises on
    // failure, after which nothing is open.
    void openFile(const std::string& name);

    // Writes one image as records [2], 3, 4, 5, first starting a new file when this one would
    // pass the size limit. False when no file is open (after a failed rollover) or a record could
    // not be written; the bytes already written stay.
    bool WriteTargetImage(CTgtImg& image);

    // Writes one sensor record. Before the first image of a file nothing is written and the
    // result is true. False on a write error.
    bool WriteSensorRecord(CSensorInfo* sensor) const;

    // One record each (type 2, 3, 4, 5): header, body, end marker. False with no open file or on
    // a write error (the bytes already written stay).
    bool writeTargetRecord(CTgtImg& image) const;
    bool writeImageRecord(CTgtImg& image) const;
    bool writeExtensionRecord(CTgtImg& image) const;
    bool writeAcousticZoomRecord(CTgtImg& image) const;

    // Refreshes diskSpaceAvailable and diskPercentAvailable for the disk of the current file.
    // Raises boost::filesystem::filesystem_error when the disk cannot be queried.
    void setDiskSpaceInfo();

    // Writes the closing end marker and closes the file; harmless with nothing open. Never
    // throws: a file whose closing marker cannot be written stays as it is.
    void closeFile();

    // Seconds of recording that `available` bytes still hold at `bytesPerSecond`, truncated;
    // `previous` when the rate is not positive (nothing was written in the interval).
    static std::int64_t RecordTimeRemaining(std::uint64_t available, double bytesPerSecond,
                                            std::int64_t previous);
    // available x 100 / capacity; 0.0 for a disk that reports no capacity.
    static double DiskPercentAvailable(std::uint64_t available, std::uint64_t capacity);

    // Whether a file is open (false after a failed rollover).
    bool isOpen() const { return archive != nullptr; }
    // The information about the current file, as of the last report.
    const console::SOutputFileInfo& GetFileInfo() const { return fileInfo; }

  private:
    std::unique_ptr<boost::archive::binary_oarchive> archive;  // set exactly while a file is open
    std::unique_ptr<std::ofstream> stream;                     // set exactly while a file is open
    bool useTimeStampedNames;
    unsigned int maxFileSizeMB;
    SigOutputFileInfo* fileInfoSignal;  // not owned; may be null
    boost::chrono::system_clock::time_point lastInfoTime;
    console::SOutputFileInfo fileInfo;
    std::uint32_t imagesInFile = 0;  // images written into the current file, reported or not
    // The directory whose disk setDiskSpaceInfo queries, and the file it was worked out for.
    std::string diskQueryFile;
    boost::filesystem::path diskQueryDirectory;
    // Record bodies are kept between images so that writing an image allocates nothing while
    // the image geometry stays the same.
    mutable CTargetRecordDUZType2 targetRecord;
    mutable CTargetImageRecordDUZType3 imageRecord;
    mutable CPingExtRecordDUZType4 extensionRecord;
    mutable CAcousticZoomRecordDUZType5 zoomRecord;
};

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

    // Opens, checks and starts indexing `path`. `signal` receives the progress records (when
    // polled) and must outlive the reader. Raises "No data in the file." (std::runtime_error) for
    // a file of 28 bytes or less, also one that cannot be opened, and the framing errors for a
    // file whose header is wrong.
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
    std::int64_t fileSize = 0;  // set before the indexing thread starts, then constant
    // The reading position: used only by the caller-serialised reading functions.
    unsigned int currentRecord = 0;
    unsigned int seekCount = 0;
    std::unique_ptr<std::ifstream> stream;
    std::unique_ptr<boost::archive::binary_iarchive> archive;  // over stream, renewed by Seek
    // Notification queue: posted to by the indexer (thread-safe), run by pollers, one at a time.
    mutable boost::asio::io_service notifyService;
    mutable boost::mutex pollLock;  // held while notifyService is restarted and polled
    std::unique_ptr<SigFileInfoSignalType> ownSignal;  // the signal of the one-argument form
    boost::thread indexThread;                         // started last, stopped first
};

// An ordered list of DUZ files played as one sequence of images. A loader thread opens the files
// one after another, each fully indexed before the next is opened, and reports files that cannot
// be played through statusSignal. Images are numbered globally in list order.
//
// Thread-safety: every member function may be called from any thread while the list exists.
// Status texts are emitted on the loader thread, list information on the thread that polls, file
// indexes on the thread that reads. Locks: listLock is taken before a reader's index lock, never
// after, and is released before waiting for or polling any reader.
class CECD_InputFileList {
  public:
    using SigFileIndex = boost::signals2::signal<void(unsigned int)>;
    using SigListInfo = boost::signals2::signal<void(console::SInputFileListInfo)>;
    using SigStatus = boost::signals2::signal<void(std::string)>;

    // Starts loading `files` in the background and returns at once. The signals are not owned,
    // may be null and must outlive the list. `fileIndexSignal`'s slot runs under the list's lock
    // and must not call back into the list.
    CECD_InputFileList(const std::vector<std::string>& files, SigFileIndex* fileIndexSignal,
                       SigListInfo* listInfoSignal, SigStatus* statusSignal);
    // Stops the loader (also while a file is being indexed) and destroys every reader, each of
    // which stops its indexer first. Pending list information is dropped.
    ~CECD_InputFileList();
    CECD_InputFileList(const CECD_InputFileList&) = delete;
    CECD_InputFileList& operator=(const CECD_InputFileList&) = delete;

    // Reads global image `frame`. False (interval untouched) when no opened file holds it yet.
    // Emits fileIndexSignal with the file's index when the request moved to another file. Raises
    // the reader's errors for a damaged record.
    bool GetTargetImage(unsigned int frame, CTgtImg& image, unsigned int& interval);

    // Global number of the first image of opened file `file`; 0 for file 0 while none is open.
    // Raises "File index out of range" (std::runtime_error) for any other file without a reader.
    unsigned int GetFileStartPosition(unsigned int file) const;

    // The sensor records stored before global image `frame`, as for one file; the caller owns
    // the returned objects; null ends the iteration.
    CSensorInfo* GetFirstSensorRecord(unsigned int frame);
    CSensorInfo* GetNextSensorRecord() const;

    // Delivers the pending progress of every reader and then the pending list information, on
    // the calling thread. Raises the services' errors.
    void PollFileListInfoChanges() const;
    // Waits until the loader has tried every file, then PollFileListInfoChanges().
    void WaitForFileListInfo() const;
    // True until the loader has tried every file: until then a file index beyond the opened
    // files may still come. Any thread.
    bool IsLoading() const;

    // The list information from every reader's current progress.
    console::SInputFileListInfo GetInputFileListInfo() const;
    // The list information for the progress records `infos`.
    console::SInputFileListInfo GetInputFileListInfo(
        std::vector<CECD_InputFile::SInputFileInfo>& infos) const;

    // The loader, run on the loader thread. Never throws.
    void GetFileListInfo(std::vector<std::string> files);
    // Slot of the readers' progress signal: folds one record into the list information and
    // posts it for the next poll. Never throws.
    void HandleOneFileUpdateInfo(CECD_InputFile::SInputFileInfo info) const;
    // Emits `signal` with `info` (the work item HandleOneFileUpdateInfo posts). Never throws.
    static void UpdateInputFileListInfo(const SigListInfo& signal,
                                        console::SInputFileListInfo info);

  private:
    // Caller holds listLock.
    console::SInputFileListInfo computeListInfo(
        const std::vector<CECD_InputFile::SInputFileInfo>& infos) const;
    // Caller holds listLock. The reader holding global image `frame` and its first image's
    // number, or null.
    CECD_InputFile* findReader(unsigned int frame, unsigned int& base, unsigned int& file) const;
    // Caller holds listLock. Records that requests moved to `file` and tells fileIndexSignal.
    void moveToFile(unsigned int file);

    CECD_InputFile::SigFileInfoSignalType readerInfoSignal;  // outlives every reader
    std::vector<std::unique_ptr<CECD_InputFile>> files;      // guarded by listLock
    mutable boost::mutex listLock;
    mutable boost::asio::io_service notifyService;  // posted under listLock, polled without it
    mutable boost::mutex pollLock;                  // held while notifyService is polled
    unsigned int numFiles;                          // guarded by listLock
    unsigned int currentFile = 0xFFFFFFFFu;         // guarded by listLock
    mutable std::vector<CECD_InputFile::SInputFileInfo> fileInfos;  // guarded by listLock
    SigFileIndex* fileIndexSignal;                                  // not owned; may be null
    SigListInfo* listInfoSignal;                                    // not owned; may be null
    SigStatus* statusSignal;                                        // not owned; may be null
    mutable boost::mutex loaderLock;
    mutable boost::condition_variable loaderEnded;  // notified when `loading` becomes false
    bool loading = true;                            // guarded by loaderLock
    boost::thread loaderThread;                     // started last, stopped first
};

#endif  // OVX4_DUZLOGDATA_ECDLOGDATAFILEHANDLERS_H
