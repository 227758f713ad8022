/*
 * Plays several DUZ files as one run of images by translating a frame number across the list into
 * a reader and an image number within its file. A loader thread opens the files in order and waits
 * for one to be indexed before opening the next, so only the newest reader can still grow.
 * Progress takes two hops: a reader's queue feeds HandleOneFileUpdateInfo, which posts a combined
 * snapshot to the list's own queue, and PollFileListInfoChanges drains both. listLock guards the
 * readers, the current file and the progress entries, and it is not recursive.
 */
#include "DUZLogData/ecdloginputfilelist.h"

#include <exception>
#include <stdexcept>
#include <utility>

#include <boost/bind/bind.hpp>
#include <boost/throw_exception.hpp>

// A null signal turns its report off. Signals that are given must outlive the list, since the
// loader thread and queued notifications refer to them.
CECD_InputFileList::CECD_InputFileList(const std::vector<std::string>& paths,
                                       SigFileIndex* fileIndexSignal, SigListInfo* listInfoSignal,
                                       SigStatus* statusSignal)
    : numFiles(static_cast<unsigned int>(paths.size())),
      fileIndexSignal(fileIndexSignal),
      listInfoSignal(listInfoSignal),
      statusSignal(statusSignal) {
    // Connected before the loader starts, so that the first file's progress already has a
    // receiver.
    readerInfoSignal.connect(
        boost::bind(&CECD_InputFileList::HandleOneFileUpdateInfo, this, boost::placeholders::_1));
    loaderThread = boost::thread([this, paths] {
        GetFileListInfo(paths);
        {
            boost::lock_guard<boost::mutex> guard(loaderLock);
            loading = false;
        }
        loaderEnded.notify_all();
    });
}

CECD_InputFileList::~CECD_InputFileList() {
    // The loader works on readers through plain pointers, so it has to end before they are
    // destroyed.
    if (loaderThread.joinable()) {
        loaderThread.interrupt();
        loaderThread.join();
    }
    // The readers are destroyed outside listLock, because their destructors wait for indexing
    // threads.
    std::vector<std::unique_ptr<CECD_InputFile>> readers;
    {
        boost::lock_guard<boost::mutex> guard(listLock);
        readers.swap(files);
    }
    readers.clear();  // each reader stops its own indexer first
    readerInfoSignal.disconnect_all_slots();
}

void CECD_InputFileList::GetFileListInfo(std::vector<std::string> paths) {
    try {
        for (const std::string& path : paths) {
            boost::this_thread::interruption_point();
            CECD_InputFile* reader = addReader(path);
            if (reader == nullptr) {
                continue;
            }
            // Besides waiting, this delivers the reader's progress on the loader thread. The
            // handler takes listLock, so the lock must not be held here.
            reader->WaitForFileInfo();
            reportDamage(*reader);
            if (reader->containsProfilerData()) {
                emitStatus("Replay of Profiler data not currenly implemented for file " + path);
            }
            boost::lock_guard<boost::mutex> guard(listLock);
            releaseIdleFiles();
        }
    } catch (...) {
        // Interrupted by the destructor, or a notification service failed: loading ends.
    }
}

CECD_InputFile* CECD_InputFileList::addReader(const std::string& path) {
    // Opened outside the list's lock: images of the files before it stay readable meanwhile.
    std::unique_ptr<CECD_InputFile> opened;
    std::string failure;
    try {
        opened.reset(new CECD_InputFile(path.c_str(), readerInfoSignal));
    } catch (const std::exception& error) {
        failure = error.what();
    }
    {
        boost::lock_guard<boost::mutex> guard(listLock);
        if (opened) {
            files.push_back(std::move(opened));
            return files.back().get();
        }
        // A file that fails to open no longer takes a share of the percentage: with four paths and
        // one failure, a share grows from 25 to 33.3.
        if (numFiles > 0) {
            --numFiles;
        }
    }
    emitStatus("Error opening file " + path + "\n" + failure);
    return nullptr;
}

void CECD_InputFileList::reportDamage(const CECD_InputFile& reader) const {
    const CECD_InputFile::SDamageInfo damage = reader.GetDamageInfo();
    for (const std::int64_t offset : damage.damageOffsets) {
        emitStatus("Damaged data skipped in " + reader.GetFilePath() + " at byte " +
                   std::to_string(offset));
    }
}

void CECD_InputFileList::emitStatus(const std::string& text) const {
    if (statusSignal == nullptr) {
        return;
    }
    // An interruption is not a std::exception, so it passes through here and still ends loading in
    // GetFileListInfo.
    try {
        (*statusSignal)(text);
    } catch (const std::exception&) {
        // The next file is still loaded.
    }
}

// Expects listLock to be held. Released readers stay in the list and reopen on their next read.
// With six open files, file 0 playing and a limit of four, files 1 and 2 would be closed.
void CECD_InputFileList::releaseIdleFiles() {
    std::size_t holding = 0;
    for (const std::unique_ptr<CECD_InputFile>& reader : files) {
        holding += reader->HoldsFile() ? 1 : 0;
    }
    // The files played longest ago go first; the one playing now and the newest stay open.
    for (std::size_t i = 0; i + 1 < files.size() && holding > kMaxOpenFiles; ++i) {
        if (i != currentFile && files[i]->HoldsFile()) {
            files[i]->ReleaseFile();
            --holding;
        }
    }
}

void CECD_InputFileList::HandleOneFileUpdateInfo(CECD_InputFile::SInputFileInfo info) const {
    try {
        boost::lock_guard<boost::mutex> guard(listLock);
        // A file's first image starts its entry; later records of the same file replace it. A
        // file without any image gets an entry of its own.
        if (info.numImages <= 1 || fileInfos.empty()) {
            fileInfos.push_back(std::move(info));
        } else {
            // The last entry belongs to the reporting file, because a reader's notifications are
            // all delivered before the next file is opened.
            fileInfos.back() = std::move(info);
        }
        if (listInfoSignal != nullptr) {
            // The totals are computed now and stored by value, while the signal is held by
            // reference and emitted later on a polling thread.
            notifyService.post(boost::bind(&CECD_InputFileList::UpdateInputFileListInfo,
                                           boost::cref(*listInfoSignal),
                                           computeListInfo(fileInfos)));
        }
    } catch (...) {
        // Progress is advisory; the images stay readable through the readers.
    }
}

void CECD_InputFileList::UpdateInputFileListInfo(const SigListInfo& signal,
                                                 console::SInputFileListInfo info) {
    try {
        signal(std::move(info));
    } catch (...) {
        // A failing slot must not end the polling thread's other work.
    }
}

// Expects listLock to be held. The last entry is taken as the newest reader's progress, and the
// readers before it count as fully indexed.
console::SInputFileListInfo CECD_InputFileList::computeListInfo(
    const std::vector<CECD_InputFile::SInputFileInfo>& infos) const {
    console::SInputFileListInfo result;
    for (const CECD_InputFile::SInputFileInfo& info : infos) {
        result.numImages += info.numImages;
        result.fileNames.push_back(info.fileName);
    }
    result.numFiles = static_cast<std::uint32_t>(infos.size());
    const std::size_t readers = files.size();
    if (readers == 0 || numFiles == 0) {
        result.percentIndexed = 0;
        return result;
    }
    const unsigned int last = infos.empty() ? 0 : infos.back().percentIndexed;
    // The finished state is set directly, so that rounding in the sum below cannot truncate it to
    // 99.
    if (numFiles == readers && last == 100) {
        result.percentIndexed = 100;
        return result;
    }
    const double share = 100.0 / static_cast<double>(numFiles);
    // With four files, two readers and the second at 50 percent, the share is 25 and the sum 12.5
    // + 25 = 37.5, reported as 37.
    const double percent =
        static_cast<double>(last) * share / 100.0 + static_cast<double>(readers - 1) * share;
    result.percentIndexed = percent >= 100.0 ? 100u : static_cast<std::uint32_t>(percent);
    return result;
}

console::SInputFileListInfo CECD_InputFileList::GetInputFileListInfo(
    std::vector<CECD_InputFile::SInputFileInfo>& infos) const {
    boost::lock_guard<boost::mutex> guard(listLock);
    return computeListInfo(infos);
}

// Asks the readers themselves, so the result is current even when no notifications have been
// polled.
console::SInputFileListInfo CECD_InputFileList::GetInputFileListInfo() const {
    boost::lock_guard<boost::mutex> guard(listLock);
    std::vector<CECD_InputFile::SInputFileInfo> infos;
    infos.reserve(files.size());
    for (const std::unique_ptr<CECD_InputFile>& reader : files) {
        infos.push_back(reader->GetInputFileInfo());
    }
    return computeListInfo(infos);
}

unsigned int CECD_InputFileList::GetFileStartPosition(unsigned int file) const {
    {
        boost::lock_guard<boost::mutex> guard(listLock);
        if (file < files.size()) {
            unsigned int start = 0;
            // Files before this one are already indexed, so a start position does not move once
            // its file is listed. Counts of 10 and 20 put file 2 at 30.
            for (unsigned int i = 0; i < file; ++i) {
                start += files[i]->GetNumImages();
            }
            return start;
        }
        if (files.empty() && file == 0) {
            return 0;
        }
    }
    boost::throw_exception(std::runtime_error("File index out of range"));
}

// Expects listLock to be held. Files without images match no frame: with counts 10, 0 and 5, frame
// 12 gives base 10 and file 2, hence local image 2. On null, base and file are left unchanged.
CECD_InputFile* CECD_InputFileList::findReader(unsigned int frame, unsigned int& base,
                                               unsigned int& file) const {
    std::uint64_t start = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::uint64_t count = files[i]->GetNumImages();
        if (frame >= start && frame < start + count) {
            base = static_cast<unsigned int>(start);
            file = static_cast<unsigned int>(i);
            return files[i].get();
        }
        start += count;
    }
    return nullptr;
}

// The signal is emitted with listLock held, so a slot must not call back into functions that take
// it.
void CECD_InputFileList::moveToFile(unsigned int file) {
    if (file == currentFile) {
        return;
    }
    currentFile = file;
    releaseIdleFiles();
    if (fileIndexSignal != nullptr) {
        (*fileIndexSignal)(file);
    }
}

bool CECD_InputFileList::GetTargetImage(unsigned int frame, CTgtImg& image,
                                        unsigned int& interval) {
    boost::lock_guard<boost::mutex> guard(listLock);
    unsigned int base = 0;
    unsigned int file = 0;
    CECD_InputFile* reader = findReader(frame, base, file);
    if (reader == nullptr) {
        return false;
    }
    // Read before moving on, so that a damaged image that raises leaves the current file unchanged
    // and sends no file index.
    const bool result = reader->GetTargetImage(frame - base, image, interval);
    moveToFile(file);
    return result;
}

CSensorInfo* CECD_InputFileList::GetFirstSensorRecord(unsigned int frame) {
    boost::lock_guard<boost::mutex> guard(listLock);
    unsigned int base = 0;
    unsigned int file = 0;
    CECD_InputFile* reader = findReader(frame, base, file);
    if (reader == nullptr) {
        return nullptr;
    }
    // Owned here while moveToFile runs, since a throwing slot would otherwise leak the record.
    // Ownership then passes to the caller.
    std::unique_ptr<CSensorInfo> sensor(reader->GetFirstSensorRecord(frame - base));
    moveToFile(file);
    return sensor.release();
}

// Continues in the file chosen by the last successful lookup and does not cross into the next
// file; null ends the records of the current image.
CSensorInfo* CECD_InputFileList::GetNextSensorRecord() const {
    boost::lock_guard<boost::mutex> guard(listLock);
    if (currentFile >= files.size()) {
        return nullptr;
    }
    return files[currentFile]->GetNextSensorRecord();
}

// Readers are polled first because their handlers post to the list's queue, which lets one call
// deliver both hops.
void CECD_InputFileList::PollFileListInfoChanges() const {
    // The list may grow meanwhile: the count is read anew for every reader.
    for (std::size_t i = 0;; ++i) {
        CECD_InputFile* reader = nullptr;
        {
            boost::lock_guard<boost::mutex> guard(listLock);
            if (i >= files.size()) {
                break;
            }
            // The pointer stays valid after unlocking: growing the list moves only the owning
            // pointers, and readers are removed only in the destructor.
            reader = files[i].get();
        }
        reader->PollFileInfoChanges();
    }
    boost::lock_guard<boost::mutex> guard(pollLock);
    // The service stops once it runs out of work and would then run nothing until restarted.
    // pollLock keeps a restart from overlapping another thread's poll, and stays held while slots
    // run.
    if (notifyService.stopped()) {
        notifyService.restart();
    }
    notifyService.poll();
}

bool CECD_InputFileList::IsLoading() const {
    boost::lock_guard<boost::mutex> guard(loaderLock);
    return loading;
}

void CECD_InputFileList::WaitForFileListInfo() const {
    {
        boost::unique_lock<boost::mutex> guard(loaderLock);
        // The flag is tested again after every wake-up, as a condition variable may wake without a
        // notification.
        while (loading) {
            loaderEnded.wait(guard);
        }
    }
    PollFileListInfoChanges();
}
