#include "DUZLogData/DuzRecordWriter.h"

#include <pthread.h>

#include <exception>

#include <boost/bind/bind.hpp>
#include <boost/date_time/gregorian/gregorian.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/system/error_code.hpp>

namespace {

// Makes the day directory `folder` + YYYYMMDD (joined without a separator: a folder meant as a
// parent ends in "/") and sets `name` to a time-stamped path inside it (the output file takes
// only its directory). False with `error` saying why the directory could not be made.
bool MakeDayDirectory(const std::string& folder, std::string& directory, std::string& name,
                      std::string& error) {
    namespace pt = boost::posix_time;
    const pt::ptime now = pt::microsec_clock::local_time();
    const std::string day = boost::gregorian::to_iso_string(now.date());
    std::string time = pt::to_iso_string(now);
    const std::string::size_type fraction = time.find_last_of(".,");
    if (fraction != std::string::npos) {
        time.erase(fraction);
    }
    directory = folder + day;
    boost::system::error_code ec;
    boost::filesystem::create_directories(directory, ec);
    if (!ec && !boost::filesystem::is_directory(directory, ec)) {
        ec = boost::system::errc::make_error_code(boost::system::errc::not_a_directory);
    }
    if (ec) {
        error = ec.message();
        return false;
    }
    name = directory + "/" + day + time + ".duz";
    return true;
}

}  // namespace

CRecordWriter::CRecordWriter(Wake wake) : wake_(std::move(wake)), lastSync_(Clock::now()) {
    fileSignal_.connect(boost::bind(&CRecordWriter::report, this, boost::placeholders::_1));
    failures_.reserve(4);
    thread_ = boost::thread([this] { run(); });
}

CRecordWriter::~CRecordWriter() {
    Finish();
}

void CRecordWriter::Finish() {
    boost::mutex::scoped_lock guard(finishLock_);
    queue_.Close();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void CRecordWriter::run() {
    // Named so that the thread that waits on the disk can be told apart (in a debugger, top, or a
    // measurement of the live path's allocations).
    pthread_setname_np(pthread_self(), kThreadName);
    for (;;) {
        SRecordJob* job = queue_.Pop(syncDue());
        if (job == nullptr) {
            if (queue_.Drained()) {
                break;
            }
            syncIfDue();
            continue;
        }
        doJob(*job);
        makeSpare(*job);
        queue_.Release(job);
        syncIfDue();
    }
    closeRecording();
}

void CRecordWriter::doJob(SRecordJob& job) {
    try {
        switch (job.kind) {
            case SRecordJob::eStart:
                // A start while a recording is open ends that one first.
                closeRecording();
                ++starts_;
                failed_ = false;
                openRecording(job.folder);
                break;
            case SRecordJob::eStop:
                closeRecording();
                break;
            case SRecordJob::eImage:
                writeImage(job.image);
                break;
        }
    } catch (const std::exception& e) {
        // No exception leaves the writer thread: what could not be done ends the recording.
        failed(file_ ? file_->GetFileInfo().fileName : std::string(), e.what());
    } catch (...) {
        failed(file_ ? file_->GetFileInfo().fileName : std::string(), "Unknown error");
    }
}

void CRecordWriter::makeSpare(const SRecordJob& job) {
    if (job.kind != SRecordJob::eImage || !queue_.WantsSpare(job.bytes)) {
        return;
    }
    try {
        std::unique_ptr<SRecordJob> spare(new SRecordJob());
        spare->image = job.image;  // blocks of the geometry the next images will have
        queue_.AddSpare(spare.release(), job.bytes);
    } catch (const std::exception&) {
        // No memory for a spare: the producer makes its own when it needs one.
    }
}

void CRecordWriter::openRecording(const std::string& folder) {
    std::string directory;
    std::string name;
    std::string error;
    if (!MakeDayDirectory(folder, directory, name, error)) {
        failed(directory, error);
        return;
    }
    try {
        file_.reset(new CECD_OutputFile(name.c_str(), &fileSignal_, true, kMaxFileMB));
        file_->SetSyncOnClose(true);
        // The kernel's copy into the page cache and the syncs overlap with compression.
        file_->SetWriteBehind(true);
    } catch (const std::exception& e) {
        file_.reset();
        failed(directory, CECD_OutputFile::ReasonOf(e));
        return;
    }
    lastSync_ = Clock::now();
}

void CRecordWriter::writeImage(CTgtImg& image) {
    if (!file_ || failed_) {
        return;  // its recording failed (or never opened): the host has been told
    }
    // A write behind that failed shows at the next image.
    if (file_->WriteTargetImage(image) && file_->CheckFile()) {
        written_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    // A file with a partly written image takes no further images; the images before stay.
    const std::string path = file_->FailurePath();
    const std::string reason = file_->LastError();
    file_->closeFile();
    file_.reset();
    failed(path, reason);
}

void CRecordWriter::closeRecording() {
    if (!file_) {
        return;
    }
    // A recording switched off before its first image leaves no file behind.
    if (file_->ImagesInFile() == 0) {
        file_->discardFile();
        file_.reset();
        return;
    }
    const bool closed = file_->closeFile();
    const std::string path = file_->FailurePath();
    const std::string reason = file_->LastError();
    file_.reset();
    if (!closed) {
        failed(path, reason);
    }
}

CRecordWriter::Clock::time_point CRecordWriter::syncDue() const {
    const std::int64_t interval = syncIntervalMs_.load();
    if (file_ && interval > 0 && file_->UnsyncedBytes() > 0) {
        return lastSync_ + boost::chrono::milliseconds(interval);
    }
    return Clock::now() + boost::chrono::hours(1);
}

void CRecordWriter::syncIfDue() {
    const std::int64_t interval = syncIntervalMs_.load();
    if (!file_ || interval <= 0 || file_->UnsyncedBytes() == 0) {
        return;
    }
    const Clock::time_point now = Clock::now();
    if (now - lastSync_ < boost::chrono::milliseconds(interval)) {
        return;
    }
    lastSync_ = now;
    syncs_.fetch_add(1, std::memory_order_relaxed);
    if (!file_->SyncToDisk()) {
        const std::string path = file_->FailurePath();
        const std::string reason = file_->LastError();
        file_->closeFile();
        file_.reset();
        failed(path, reason);
    }
}

void CRecordWriter::failed(const std::string& path, const std::string& reason) {
    failed_ = true;
    {
        boost::mutex::scoped_lock guard(mailLock_);
        SRecordFailure failure;
        failure.text = "Error recording to " + path + "\n" + reason;
        failure.start = starts_;
        failures_.push_back(std::move(failure));
    }
    if (wake_) {
        wake_();
    }
}

void CRecordWriter::report(console::SOutputFileInfo* info) {
    if (info == nullptr) {
        return;
    }
    {
        boost::mutex::scoped_lock guard(mailLock_);
        // Not collected for a long time: the newest report stands for the latest state.
        const std::size_t slot = reportCount_ == kReportSlots
                                     ? (firstReport_ + reportCount_ - 1) % kReportSlots
                                     : (firstReport_ + reportCount_++) % kReportSlots;
        reports_[slot] = *info;
        reportStarts_[slot] = starts_;
    }
    if (wake_) {
        wake_();
    }
}

bool CRecordWriter::TakeReport(console::SOutputFileInfo& info, std::uint32_t& start) {
    boost::mutex::scoped_lock guard(mailLock_);
    if (reportCount_ == 0) {
        return false;
    }
    info = reports_[firstReport_];
    start = reportStarts_[firstReport_];
    firstReport_ = (firstReport_ + 1) % kReportSlots;
    --reportCount_;
    return true;
}

bool CRecordWriter::TakeFailure(SRecordFailure& failure) {
    boost::mutex::scoped_lock guard(mailLock_);
    if (failures_.empty()) {
        return false;
    }
    failure = failures_.front();
    failures_.erase(failures_.begin());
    return true;
}
