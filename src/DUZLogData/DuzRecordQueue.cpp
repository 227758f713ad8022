/*
 * Passes start, image and stop jobs in order from pushing threads to a consumer, within a memory
 * limit that only images are held to. A job moves from the free list to the queue, out through Pop
 * and back through Release, so its memory is reused. heldBytes_ counts that memory wherever the
 * job is, free ones included. The lists and counters change under lock_, while the costly image
 * copy runs outside it on memory reserved beforehand. Every job popped must be released, or
 * WaitIdle never sees the queue idle.
 */
#include "DUZLogData/DuzRecordQueue.h"

#include <new>

CRecordQueue::CRecordQueue(std::uint64_t limitBytes) : limitBytes_(limitBytes) {}

// A job popped and not yet released is on neither list and is not freed here.
CRecordQueue::~CRecordQueue() {
    FreeChain(head_);
    FreeChain(free_);
}

void CRecordQueue::FreeChain(SRecordJob* chain) {
    while (chain != nullptr) {
        SRecordJob* next = chain->next;
        delete chain;
        chain = next;
    }
}

std::uint64_t CRecordQueue::ImageBytes(const CTgtImg& image) {
    // Widening the first factor keeps the products from wrapping at 32 bits. 100 range lines of
    // width 512 at 2 bytes count as 102400 bytes. A negative number of bearings counts as none.
    const std::uint64_t sample = image.bytesPerSample;
    const std::uint64_t bearings =
        image.beamInfo.numBearings > 0 ? static_cast<std::uint64_t>(image.beamInfo.numBearings) : 0;
    return std::uint64_t{image.numRangeLines} * image.lineWidth * sample +
           std::uint64_t{image.numZoomLines} * image.zoomLineWidth * sample +
           std::uint64_t{image.numLineExtraInfo} * sizeof(CPingLineExtraInfo) +
           bearings * sizeof(double) + std::uint64_t{image.Size()} * sizeof(CTgt) +
           sizeof(SRecordJob);
}

// Call with lock_ held. There are three outcomes: a free job charged with `need`; null with
// `reserved` set, where the caller must make the job itself; or null without it, a refusal. The
// caller frees `dropped` in each case.
SRecordJob* CRecordQueue::reserveLocked(std::uint64_t need, bool& reserved, SRecordJob*& dropped) {
    reserved = false;
    SRecordJob* job = free_;
    // The reused job's old charge is replaced, not added to. With a limit of 100, 90 held, free
    // jobs of 30 and 20 and a need of 50, 90 - 30 + 50 is too much; giving up the 20 leaves 70 -
    // 30 + 50 = 90, which fits.
    const std::uint64_t have = job != nullptr ? job->bytes : 0;
    // The newest free job is reused; older ones are given up while the image would not fit.
    while (heldBytes_ - have + need > limitBytes_ && job != nullptr && job->next != nullptr) {
        SRecordJob* spare = job->next;
        job->next = spare->next;
        heldBytes_ -= spare->bytes;
        --freeCount_;
        spare->next = dropped;
        dropped = spare;
    }
    if (heldBytes_ - have + need > limitBytes_) {
        return nullptr;
    }
    heldBytes_ = heldBytes_ - have + need;
    if (job == nullptr) {
        reserved = true;
        return nullptr;
    }
    free_ = job->next;
    --freeCount_;
    job->next = nullptr;
    job->bytes = need;
    return job;
}

void CRecordQueue::queueLocked(SRecordJob* job) {
    job->next = nullptr;
    if (tail_ != nullptr) {
        tail_->next = job;
    } else {
        head_ = job;
    }
    tail_ = job;
    ++queuedCount_;
    queued_.notify_one();
}

// heldBytes_ stays as it is, because the job keeps its image memory while it carries a start or a
// stop.
SRecordJob* CRecordQueue::takeFreeLocked() {
    SRecordJob* job = free_;
    if (job != nullptr) {
        free_ = job->next;
        --freeCount_;
        job->next = nullptr;
    }
    return job;
}

// False when the limit refuses the image or when making or copying the job fails; nothing is
// queued then. Reserving before the copy keeps several pushing threads from passing the limit
// together.
bool CRecordQueue::PushImage(const CTgtImg& image) {
    const std::uint64_t need = ImageBytes(image);
    SRecordJob* job = nullptr;
    SRecordJob* dropped = nullptr;
    bool reserved = false;
    {
        boost::mutex::scoped_lock guard(lock_);
        job = reserveLocked(need, reserved, dropped);
    }
    // Given-up jobs are freed outside the lock, so that the writer is never held up by it.
    FreeChain(dropped);
    if (job == nullptr && !reserved) {
        return false;
    }
    try {
        if (job == nullptr) {
            job = new SRecordJob();
            job->bytes = need;
            jobsMade_.fetch_add(1);
        }
        job->image = image;  // the hand-over's one copy
    } catch (...) {
        boost::mutex::scoped_lock guard(lock_);
        // The whole reservation is undone first, then a surviving job is charged again with what
        // its image now measures. If the allocation itself failed, there is no job to charge.
        heldBytes_ -= need;
        if (job != nullptr) {
            // Its blocks are as they were before the copy, or as far as it got.
            job->bytes = ImageBytes(job->image);
            heldBytes_ += job->bytes;
            job->next = free_;
            free_ = job;
            ++freeCount_;
        }
        return false;
    }
    job->kind = SRecordJob::eImage;
    boost::mutex::scoped_lock guard(lock_);
    queueLocked(job);
    return true;
}

void CRecordQueue::PushStart(const std::string& folder) {
    SRecordJob* job = nullptr;
    {
        boost::mutex::scoped_lock guard(lock_);
        job = takeFreeLocked();
    }
    if (job == nullptr) {
        // It holds no image yet: nothing counts against the bound until one is copied into it.
        job = new SRecordJob();
    }
    try {
        job->folder = folder;  // keeps its capacity from the last start
    } catch (...) {
        // The job goes back to the free list before the exception leaves, so neither it nor its
        // charge is lost.
        boost::mutex::scoped_lock guard(lock_);
        job->next = free_;
        free_ = job;
        ++freeCount_;
        throw;
    }
    job->kind = SRecordJob::eStart;
    boost::mutex::scoped_lock guard(lock_);
    queueLocked(job);
}

// Not subject to the limit, so a stop gets through even while images are refused.
void CRecordQueue::PushStop() {
    SRecordJob* job = nullptr;
    {
        boost::mutex::scoped_lock guard(lock_);
        job = takeFreeLocked();
    }
    if (job == nullptr) {
        job = new SRecordJob();  // holds no image: nothing counts against the bound
    }
    // A reused job still carries the image and folder of earlier use; only its kind tells what it
    // asks for.
    job->kind = SRecordJob::eStop;
    boost::mutex::scoped_lock guard(lock_);
    queueLocked(job);
}

// Null means that the time ran out or that the queue is closed and empty; jobs still queued at
// closing are handed out first.
SRecordJob* CRecordQueue::Pop(Clock::time_point until) {
    boost::unique_lock<boost::mutex> guard(lock_);
    while (head_ == nullptr && !closed_) {
        if (queued_.wait_until(guard, until) == boost::cv_status::timeout) {
            // The head is looked at once more below, so a job that arrived just at the deadline is
            // still taken.
            break;
        }
    }
    SRecordJob* job = head_;
    if (job == nullptr) {
        return nullptr;
    }
    head_ = job->next;
    if (head_ == nullptr) {
        tail_ = nullptr;
    }
    --queuedCount_;
    // Counted in the same locked step that unlinks the job, so WaitIdle never finds it in neither
    // place.
    ++inService_;
    job->next = nullptr;
    return job;
}

void CRecordQueue::Release(SRecordJob* job) {
    if (job == nullptr) {
        return;
    }
    boost::mutex::scoped_lock guard(lock_);
    // Put at the front, where the next push takes it; its bytes stay charged.
    job->next = free_;
    free_ = job;
    ++freeCount_;
    --inService_;
    released_.notify_all();
}

// Reserves nothing: the answer may be outdated by the time the spare is built, which is why
// AddSpare tests the limit again.
bool CRecordQueue::WantsSpare(std::uint64_t bytes) const {
    boost::mutex::scoped_lock guard(lock_);
    return freeCount_ < kSpareJobs && heldBytes_ + bytes <= limitBytes_;
}

// Takes ownership of the job, and deletes it when it no longer fits.
void CRecordQueue::AddSpare(SRecordJob* job, std::uint64_t bytes) {
    {
        boost::mutex::scoped_lock guard(lock_);
        if (heldBytes_ + bytes <= limitBytes_) {
            job->bytes = bytes;
            job->next = nullptr;
            heldBytes_ += bytes;
            // Behind the jobs given back, which are still in the cache and are reused first.
            SRecordJob** end = &free_;
            while (*end != nullptr) {
                end = &(*end)->next;
            }
            *end = job;
            ++freeCount_;
            return;
        }
    }
    delete job;
}

bool CRecordQueue::WaitIdle(Clock::time_point until) const {
    boost::unique_lock<boost::mutex> guard(lock_);
    while (head_ != nullptr || inService_ != 0) {
        if (released_.wait_until(guard, until) == boost::cv_status::timeout) {
            // Tested again after the timeout, since the last release may have come just at the
            // deadline.
            return head_ == nullptr && inService_ == 0;
        }
    }
    return true;
}

void CRecordQueue::Close() {
    boost::mutex::scoped_lock guard(lock_);
    closed_ = true;
    // Wakes every waiting consumer, as each has to notice the closing for itself.
    queued_.notify_all();
}

bool CRecordQueue::Drained() const {
    boost::mutex::scoped_lock guard(lock_);
    // Jobs still in service are not considered; WaitIdle covers those.
    return closed_ && head_ == nullptr;
}

std::uint64_t CRecordQueue::Limit() const {
    boost::mutex::scoped_lock guard(lock_);
    return limitBytes_;
}

void CRecordQueue::SetLimit(std::uint64_t limitBytes) {
    boost::mutex::scoped_lock guard(lock_);
    // Lowering the limit frees nothing by itself; the next PushImage gives up free jobs as needed.
    limitBytes_ = limitBytes;
}

std::uint64_t CRecordQueue::HeldBytes() const {
    boost::mutex::scoped_lock guard(lock_);
    return heldBytes_;
}

std::uint32_t CRecordQueue::Queued() const {
    boost::mutex::scoped_lock guard(lock_);
    return queuedCount_;
}
