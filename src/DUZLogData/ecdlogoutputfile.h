// The writer of a recording: target images into DUZ files, one after another as each reaches its
// size limit, and the state of the current file for the host.
#ifndef OVX4_DUZLOGDATA_ECDLOGOUTPUTFILE_H
#define OVX4_DUZLOGDATA_ECDLOGOUTPUTFILE_H

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include <boost/chrono/system_clocks.hpp>
#include <boost/filesystem/path.hpp>
#include <boost/signals2/signal.hpp>

#include "DUZLogData/DuzOutputBuffer.h"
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

}  // namespace console

// Writes target images into DUZ files, starting a new file before one would pass
// maxFileSizeMB MiB, and reports the state of the current file through a signal.
//
// Thread-safety: none of its own. The owner serialises every call (the recorder makes them all
// on its writer thread); the signal is emitted on the calling thread.
class CECD_OutputFile : public CECD_File {
  public:
    using SigOutputFileInfo = boost::signals2::signal<void(console::SOutputFileInfo*)>;

    // Opens the first file at once: with time-stamped names, data_<local time>.duz in `path` (a
    // directory) or in the directory of `path`; with plain names `path` itself or the first free
    // <stem>_N<ext> beside it. The new file is announced through `fileInfoSignal` (not owned; may
    // be null; must outlive the writer). Raises std::system_error (the system's error) when the
    // file cannot be created, the filesystem library's error when it cannot be named or its disk
    // queried; nothing is left open then.
    CECD_OutputFile(const char* path, SigOutputFileInfo* fileInfoSignal, bool useTimeStampedNames,
                    unsigned int maxFileSizeMB);
    // Closes the current file (closing end marker). Never throws.
    ~CECD_OutputFile() override;

    // The name the next file gets. No existing file or link (also a dangling one) is ever
    // chosen. Raises boost::filesystem::filesystem_error when a file status cannot be queried.
    std::string getOutputFileName() const;

    // Creates `name` as a new file (never through a symbolic link, never over an existing
    // file: a name taken since it was chosen moves on to <stem>_N<ext>, the first one free),
    // writes the file header and announces the file. Raises on failure (std::system_error when
    // the file cannot be created), after which nothing is open and FailurePath names the file.
    void openFile(const std::string& name);

    // Writes one image as records [2], 3, 4, 5, first starting a new file when this one would
    // pass the size limit. False when no file is open (after a failed rollover) or a record could
    // not be written; the bytes already written stay.
    bool WriteTargetImage(CTgtImg& image);

    // Writes one sensor record. Before the first image of a file nothing is written and the
    // result is true. False on a write error.
    bool WriteSensorRecord(CSensorInfo* sensor) const;

    // One sonar record of `image` (type 2, 3, 4 or 5): header, body, end marker. False with no
    // open file, for any other type or on a write error (the bytes already written stay); the
    // reason is then kept for LastError.
    bool writeRecord(CRecordHeader::ERecordType type, CTgtImg& image) const;

    // Why the last write, rollover, sync, close or sensor record failed, in the system's words
    // when the file refused the bytes ("No space left on device"); empty while none has failed.
    const std::string& LastError() const { return lastError; }
    // The file that failed, or that could not be created.
    const std::string& FailurePath() const { return failurePath; }
    // The reason an exception of this writer gives: the system's words for a system error,
    // else its text.
    static std::string ReasonOf(const std::exception& error);

    // Writes what is buffered into the file and flushes the file's data to the disk. False on
    // failure (LastError says why; the file is no use any more).
    bool SyncToDisk();
    // Bytes accepted since the file was opened or last synced to the disk.
    std::uint64_t UnsyncedBytes() const;
    // Whether closing a file (also at a rollover) first syncs it to the disk. Default false.
    void SetSyncOnClose(bool sync) { syncOnClose = sync; }
    // Whether the file being written and the next ones are written and synced on a thread of
    // their own (duz_io::CWriteBehind), so that the caller goes on compressing meanwhile. Their
    // failures then show a little later: at a later image, sync or close, or through CheckFile.
    // Default false. Raises std::system_error when the thread cannot be made.
    void SetWriteBehind(bool on);
    // False (LastError and FailurePath saying why) when the file has met a failure.
    bool CheckFile() const;
    // Images written into the current file.
    std::uint32_t ImagesInFile() const { return imagesInFile; }
    // Closes the current file and removes it (a file that holds nothing worth keeping).
    void discardFile();

    // Refreshes diskSpaceAvailable and diskPercentAvailable for the disk of the current file.
    // Raises boost::filesystem::filesystem_error when the disk cannot be queried.
    void setDiskSpaceInfo();

    // Writes the closing end marker and closes the file; harmless with nothing open. Never
    // throws: a file whose closing marker cannot be written stays as it is. False when the file
    // could not be completed (LastError says why).
    bool closeFile();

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
    // Notes why the file failed: the system's error of the file when there is one, else
    // `otherwise`.
    void noteFailure(const std::string& otherwise) const;
    // The body of one sonar record of `image`; type is one of the four writeRecord accepts.
    void writeRecordBody(CRecordHeader::ERecordType type, CTgtImg& image) const;

    std::unique_ptr<boost::archive::binary_oarchive> archive;  // set exactly while a file is open
    // The file; made with the first file and kept, with its buffer, for the next ones.
    std::unique_ptr<duz_io::COutputBuffer> stream;
    bool syncOnClose = false;
    bool writeBehind = false;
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
    mutable std::string lastError;    // the reason of the last failure; see LastError
    mutable std::string failurePath;  // the file it concerns
};

#endif  // OVX4_DUZLOGDATA_ECDLOGOUTPUTFILE_H
