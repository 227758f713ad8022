// The ordered list of DUZ files that playback runs over as one sequence of images.
#ifndef OVX4_DUZLOGDATA_ECDLOGINPUTFILELIST_H
#define OVX4_DUZLOGDATA_ECDLOGINPUTFILELIST_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_service.hpp>
#include <boost/signals2/signal.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>

#include "DUZLogData/ecdloginputfile.h"

namespace console {

// Indexing progress of a whole playback list (passed by value; not sent to the host).
struct SInputFileListInfo {
    std::uint32_t numImages = 0;         // images indexed so far over all files that have reported
    std::uint32_t percentIndexed = 0;    // progress of the whole list, 0 to 100
    std::uint32_t numFiles = 0;          // files that have reported
    std::vector<std::string> fileNames;  // their paths, in list order
};

}  // namespace console

// An ordered list of DUZ files played as one sequence of images. A loader thread opens the files
// one after another, each fully indexed before the next is opened, and reports files that cannot
// be played through statusSignal. Images are numbered globally in list order.
//
// Status texts: "Error opening file <path>\n<reason>" for a file that cannot be played (the
// reason carries the system's text when the open failed), and "Damaged data skipped in <path> at
// byte <offset>" for every damaged stretch that indexing crossed. Files are opened outside the
// list's lock, and only kMaxOpenFiles readers keep their file open at once.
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

    // Readers that hold their file open at most at once (besides one being opened); the others
    // reopen theirs when playback reaches them.
    static constexpr std::size_t kMaxOpenFiles = 8;

  private:
    // Opens the reader of `path` and appends it, or reports why it cannot be opened (null).
    CECD_InputFile* addReader(const std::string& path);
    // Tells statusSignal of every damaged stretch that indexing crossed in `reader`'s file.
    void reportDamage(const CECD_InputFile& reader) const;
    // Emits statusSignal with `text` when it is set. Never throws.
    void emitStatus(const std::string& text) const;
    // Caller holds listLock. Closes the files of readers beyond kMaxOpenFiles.
    void releaseIdleFiles();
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

#endif  // OVX4_DUZLOGDATA_ECDLOGINPUTFILELIST_H
