#include "ovx4/export_pipeline.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include <boost/filesystem.hpp>

#include "DUZLogData/ecdlogdatafilehandlers.h"
#include "DUZLogDataTypes/ecdlogtargetimage.h"
#include "ovx4/fan_image.h"
#include "ovx4/picture_file.h"

namespace ovx4tool {

namespace {

// Ping time of image i, false when it cannot be read.
bool PingTimeOf(CECD_InputFile& reader, CTgtImg& scratch, unsigned i, double* t) {
    try {
        unsigned interval = 0;
        if (!reader.GetTargetImage(i, scratch, interval)) {
            return false;
        }
    } catch (const std::exception&) {
        return false;
    }
    *t = scratch.pingTime;
    return true;
}

// The first image in [lo, hi] whose ping time is at least t (hi + 1 when none), for ping times
// that grow with the image number; an unreadable image counts as earlier.
unsigned FirstAtOrAfter(CECD_InputFile& reader, CTgtImg& scratch, unsigned lo, unsigned hi,
                        double t) {
    unsigned a = lo, b = hi + 1;
    while (a < b) {
        const unsigned mid = a + (b - a) / 2;
        double tm = 0.0;
        if (PingTimeOf(reader, scratch, mid, &tm) && tm >= t) {
            b = mid;
        } else {
            a = mid + 1;
        }
    }
    return a;
}

// One image of the range on its way to the file.
struct Slot {
    bool done = false;  // nothing more to do before it is written (or passed over)
    bool readable = false;
    bool keep = false;
    unsigned sonar = 0;
    double pingTime = 0.0;
    std::unique_ptr<CTgtImg> image;  // a kept image until it is drawn
    std::string png;
    std::string error;  // why it could not be read or drawn
};

// The reader thread reads the images of the range in order and decides which to keep (reading
// is much faster than drawing, so one reader keeps many workers busy); the workers draw the kept
// ones in any order; the calling thread writes them in order.
class ExportJob {
  public:
    ExportJob(const ExportRequest& request, CECD_InputFile& reader, unsigned lo, unsigned hi,
              double firstPingTime)
        : request_(request),
          reader_(reader),
          lo_(lo),
          hi_(hi),
          firstPingTime_(firstPingTime),
          window_(8u * static_cast<unsigned>(std::max(request.jobs, 1)) + 8u),
          base_(lo) {}

    ExportResult Run(const std::function<void(const ExportProgress&)>& progress,
                     const std::function<void(const std::string&)>& message);

  private:
    void Guarded(void (ExportJob::*body)()) noexcept;
    void ReadImages();
    void DrawPictures();
    bool Selected(const CTgtImg& image);
    void Commit(Slot& slot, unsigned index, NewFilesFolder& folder, ExportResult& result,
                const std::function<void(const std::string&)>& message);
    void WriteInOrder(NewFilesFolder& folder, ExportResult& result,
                      const std::function<void(const ExportProgress&)>& progress,
                      const std::function<void(const std::string&)>& message);
    void Stop();
    void WakeEveryone();  // with lock_ held

    const ExportRequest& request_;
    CECD_InputFile& reader_;  // used by the reader thread only
    const unsigned lo_, hi_;
    const double firstPingTime_;
    const unsigned window_;  // images read but not yet written, at most
    unsigned matched_ = 0;   // reader thread only: images of the head and times asked for

    std::mutex lock_;
    // Each waiter has its own condition, so that an event wakes only the thread it concerns.
    std::condition_variable room_;  // the reader: an image was written, the window moved on
    std::condition_variable work_;  // the workers: an image to draw, or all read
    std::condition_variable done_;  // the writer: the next image to write is ready
    std::deque<Slot> slots_;        // guarded by lock_; image base_ + k in slots_[k]
    unsigned base_;                 // guarded by lock_: the next image to be written
    std::deque<Slot*> toDraw_;      // guarded by lock_
    std::vector<std::unique_ptr<CTgtImg>> spare_;  // guarded by lock_: drawn, for reuse
    bool allRead_ = false;                         // guarded by lock_
    bool stop_ = false;                            // guarded by lock_
    std::string failure_;                          // guarded by lock_: why a thread gave up
};

bool ExportJob::Selected(const CTgtImg& image) {
    if (request_.sonar >= 0 && image.sonarId != static_cast<unsigned>(request_.sonar)) {
        return false;
    }
    const double t = image.pingTime - firstPingTime_;
    if (request_.hasFrom && request_.from.seconds && t < request_.from.value - 1e-9) {
        return false;
    }
    if (request_.hasTo && request_.to.seconds && t > request_.to.value + 1e-9) {
        return false;
    }
    return matched_++ % static_cast<unsigned long>(request_.every) == 0;
}

void ExportJob::Guarded(void (ExportJob::*body)()) noexcept {
    std::string error;
    try {
        (this->*body)();
        return;
    } catch (const std::exception& e) {
        error = std::string("export: ") + e.what();
    } catch (...) {
        error = "export: unknown failure";
    }
    std::lock_guard<std::mutex> guard(lock_);
    if (failure_.empty()) {
        failure_ = error;
    }
    stop_ = true;
    WakeEveryone();
}

void ExportJob::ReadImages() {
    // Every image is read into the same object, in order, as a single reader would: a field
    // that an image's records do not carry keeps the value of the image before, whatever the
    // number of workers. Kept images are copied out for drawing.
    auto current = std::make_unique<CTgtImg>();
    for (unsigned index = lo_; index <= hi_; ++index) {
        {
            std::unique_lock<std::mutex> guard(lock_);
            room_.wait(guard, [&] { return stop_ || index < base_ + window_; });
            if (stop_) {
                return;
            }
        }
        Slot slot;
        try {
            unsigned interval = 0;
            slot.readable = reader_.GetTargetImage(index, *current, interval);
            if (!slot.readable) {
                slot.error = "not in the file's index";
            }
        } catch (const std::exception& e) {
            slot.error = e.what();
        }
        if (slot.readable) {
            slot.sonar = current->sonarId;
            slot.pingTime = current->pingTime;
            slot.keep = Selected(*current);
        }
        if (slot.keep) {
            {
                std::lock_guard<std::mutex> guard(lock_);
                if (!spare_.empty()) {
                    slot.image = std::move(spare_.back());
                    spare_.pop_back();
                }
            }
            if (!slot.image) {
                slot.image = std::make_unique<CTgtImg>();
            }
            *slot.image = *current;  // reuses the copy's blocks when the sizes match
        }
        slot.done = !slot.keep;
        std::lock_guard<std::mutex> guard(lock_);
        slots_.push_back(std::move(slot));  // a deque keeps its elements where they are
        if (slots_.back().keep) {
            toDraw_.push_back(&slots_.back());
            work_.notify_one();
        } else if (slots_.size() == 1) {
            done_.notify_one();
        }
    }
    std::lock_guard<std::mutex> guard(lock_);
    allRead_ = true;
    work_.notify_all();
}

void ExportJob::DrawPictures() {
    for (;;) {
        Slot* slot = nullptr;
        {
            std::unique_lock<std::mutex> guard(lock_);
            work_.wait(guard, [&] { return stop_ || allRead_ || !toDraw_.empty(); });
            if (stop_ || toDraw_.empty()) {
                return;
            }
            slot = toDraw_.front();
            toDraw_.pop_front();
        }
        std::string png;
        std::string error;
        try {
            png = FanPng(*slot->image, request_.width);
        } catch (const std::exception& e) {
            error = std::string("cannot draw an image: ") + e.what();
        }
        std::lock_guard<std::mutex> guard(lock_);
        slot->png = std::move(png);
        slot->error = std::move(error);
        spare_.push_back(std::move(slot->image));
        slot->done = true;
        if (slot == &slots_.front()) {
            done_.notify_one();
        }
    }
}

void ExportJob::Commit(Slot& slot, unsigned index, NewFilesFolder& folder, ExportResult& result,
                       const std::function<void(const std::string&)>& message) {
    if (!slot.readable) {
        ++result.unreadable;
        message("image " + std::to_string(index) + " cannot be read: " + slot.error);
        return;
    }
    if (!slot.keep) {
        return;
    }
    if (!slot.error.empty()) {
        result.stopped = true;
        result.error = slot.error;
        return;
    }
    const std::string name = ExportFileName(request_.stem, slot.sonar, index);
    std::string error;
    switch (folder.Create(name, slot.png, &error)) {
        case NewFilesFolder::Result::kWritten:
            if (result.written++ == 0) {
                result.firstPath = folder.PathOf(name);
            }
            result.lastPath = folder.PathOf(name);
            return;
        case NewFilesFolder::Result::kTaken:
            result.stopped = true;
            result.error = folder.PathOf(name) +
                           " already exists; export never replaces a file, so it stopped there "
                           "(remove the old pictures or choose another folder)";
            return;
        case NewFilesFolder::Result::kFailed:
            result.stopped = true;
            result.error = error;
            return;
    }
}

void ExportJob::WakeEveryone() {
    room_.notify_all();
    work_.notify_all();
    done_.notify_all();
}

void ExportJob::Stop() {
    std::lock_guard<std::mutex> guard(lock_);
    stop_ = true;
    WakeEveryone();
}

void ExportJob::WriteInOrder(NewFilesFolder& folder, ExportResult& result,
                             const std::function<void(const ExportProgress&)>& progress,
                             const std::function<void(const std::string&)>& message) {
    ExportProgress p;
    p.range = hi_ - lo_ + 1;
    std::unique_lock<std::mutex> guard(lock_);
    while (base_ <= hi_ && !result.stopped) {
        done_.wait(guard, [&] { return stop_ || (!slots_.empty() && slots_.front().done); });
        if (slots_.empty() || !slots_.front().done) {
            break;  // a thread gave up
        }
        Slot slot = std::move(slots_.front());
        slots_.pop_front();
        const unsigned index = base_++;
        room_.notify_one();
        guard.unlock();
        Commit(slot, index, folder, result, message);
        ++p.considered;
        p.written = result.written;
        p.image = index;
        p.pingTime = slot.pingTime;
        progress(p);
        guard.lock();
    }
}

ExportResult ExportJob::Run(const std::function<void(const ExportProgress&)>& progress,
                            const std::function<void(const std::string&)>& message) {
    ExportResult result;
    NewFilesFolder folder;
    if (!folder.Open(request_.folder, &result.error)) {
        result.stopped = true;
        return result;
    }
    const unsigned jobs =
        std::min<unsigned>(static_cast<unsigned>(std::max(request_.jobs, 1)), hi_ - lo_ + 1);
    {
        // However this block is left (also by an exception from a callback), the threads are
        // told to stop and joined.
        std::vector<std::thread> threads;
        struct StopAndJoin {
            ExportJob& job;
            std::vector<std::thread>& threads;
            ~StopAndJoin() {
                job.Stop();
                for (std::thread& t : threads) {
                    t.join();
                }
            }
        } joiner{*this, threads};
        threads.emplace_back([this] { Guarded(&ExportJob::ReadImages); });
        for (unsigned j = 0; j < jobs; ++j) {
            threads.emplace_back([this] { Guarded(&ExportJob::DrawPictures); });
        }
        WriteInOrder(folder, result, progress, message);
    }
    std::lock_guard<std::mutex> guard(lock_);
    if (!failure_.empty() && !result.stopped) {
        result.stopped = true;
        result.error = failure_;
    }
    return result;
}

}  // namespace

std::string ExportFileName(const std::string& stem, unsigned sonarId, unsigned number) {
    char tail[48];
    std::snprintf(tail, sizeof(tail), "_sonar%u_%06u.png", sonarId, number);
    return stem + tail;
}

ExportResult ExportPictures(const ExportRequest& request,
                            const std::function<void(const ExportProgress&)>& progress,
                            const std::function<void(const std::string&)>& message) {
    std::unique_ptr<CECD_InputFile> opened;
    try {
        opened = std::make_unique<CECD_InputFile>(request.file.c_str());
    } catch (const std::exception& e) {
        throw std::runtime_error("cannot open " + request.file + ": " + e.what());
    }
    CECD_InputFile& reader = *opened;
    reader.WaitForFileInfo();
    const CECD_InputFile::SInputFileInfo info = reader.GetInputFileInfo();
    boost::system::error_code ec;
    boost::filesystem::create_directories(request.folder, ec);
    if (ec) {
        throw std::runtime_error("cannot create " + request.folder + ": " + ec.message());
    }
    const unsigned images = info.numImages;
    ExportResult none;
    none.images = images;
    none.whole = info.percentIndexed >= 100;
    if (!none.whole) {
        message(request.file + " is damaged or cut off after image " + std::to_string(images) +
                "; exporting the " + std::to_string(images) +
                " images before it (see 'ovx4 info')");
    }
    // Damage inside the recording costs the images it held; those around it are exported.
    const CECD_InputFile::SDamageInfo damage = reader.GetDamageInfo();
    for (const std::int64_t offset : damage.damageOffsets) {
        message(request.file + ": damaged data skipped at byte " + std::to_string(offset) +
                "; exporting the complete images around it (see 'ovx4 info')");
    }
    none.whole = none.whole && damage.damagedStretches == 0;
    if (images == 0) {
        return none;
    }
    // The range: image numbers as given; times found by their ping times, from the first image.
    auto scratch = std::make_unique<CTgtImg>();
    double first = 0.0;
    const bool timed =
        (request.hasFrom && request.from.seconds) || (request.hasTo && request.to.seconds);
    if (timed && !PingTimeOf(reader, *scratch, 0, &first)) {
        throw std::runtime_error("the first image cannot be read, so times cannot be measured");
    }
    auto number = [&](const ExportPosition& p) {
        return p.value >= images ? images : static_cast<unsigned>(p.value);
    };
    unsigned lo = 0;
    unsigned hi = images - 1;
    if (request.hasFrom) {
        lo = request.from.seconds
                 ? FirstAtOrAfter(reader, *scratch, 0, images - 1, first + request.from.value)
                 : number(request.from);
    }
    if (request.hasTo) {
        if (request.to.seconds) {
            const unsigned after =
                FirstAtOrAfter(reader, *scratch, 0, images - 1, first + request.to.value + 1e-9);
            if (after == 0) {
                return none;
            }
            hi = after - 1;
            // Ping times are only nearly in order: one more image whose time may still fit.
            hi = std::min(hi + 1, images - 1);
        } else {
            hi = std::min(number(request.to), images - 1);
        }
    }
    if (lo > hi) {
        return none;
    }
    ExportJob job(request, reader, lo, hi, first);
    ExportResult result = job.Run(progress, message);
    result.images = none.images;
    result.whole = none.whole;
    return result;
}

}  // namespace ovx4tool
