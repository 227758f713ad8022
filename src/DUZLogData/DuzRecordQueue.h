// The hand-over between the thread that delivers live images and the thread that writes the
// recording: a first-in first-out queue of jobs (images to write, recordings to start and stop)
// whose image copies are kept and reused, under a bound on the memory they hold.
#ifndef OVX4_DUZLOGDATA_DUZRECORDQUEUE_H_
#define OVX4_DUZLOGDATA_DUZRECORDQUEUE_H_

#include <atomic>
#include <cstdint>
#include <string>

#include <boost/chrono/system_clocks.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>

#include "DUZLogDataTypes/ecdlogtargetimage.h"

// One piece of work for the writer. A job keeps its image copy and folder string when it is
// used again, so that handing over an image of the same geometry as before allocates nothing.
struct SRecordJob {
    enum EKind { eImage, eStart, eStop };
    EKind kind = eImage;
    CTgtImg image;            // eImage: the live image
    std::string folder;       // eStart: where the day directory of the recording is made
    std::uint64_t bytes = 0;  // memory held by `image`'s blocks, as the bound counts it
    SRecordJob* next = nullptr;
};

// One producer (the thread that delivers images), one consumer (the writer thread).
//
// Memory: every job ever made is either queued, being written or kept free for reuse; the bytes
// of the image blocks of all of them together stay within the limit. A new image is refused
// (nothing queued) when taking it would pass the limit even after the free jobs have been given
// up. Start and stop jobs are never refused.
class CRecordQueue {
  public:
    using Clock = boost::chrono::steady_clock;

    // Two seconds of eight 512-beam heads at 36,000 range lines a second (8 x 2 x 36,000 x 512
    // bytes = 281 MiB), with room for their line information and bearing tables.
    static constexpr std::uint64_t kDefaultLimitBytes = std::uint64_t{288} << 20;
    // Free jobs the consumer keeps in reserve (within the limit): how much deeper the queue can
    // suddenly grow without the producer allocating.
    static constexpr std::uint32_t kSpareJobs = 32;

    explicit CRecordQueue(std::uint64_t limitBytes = kDefaultLimitBytes);
    CRecordQueue(const CRecordQueue&) = delete;
    CRecordQueue& operator=(const CRecordQueue&) = delete;
    // Frees every job; no thread may use the queue any more.
    ~CRecordQueue();

    // ---- Producer ----
    // Copies `image` into a job and queues it: one copy of its blocks, into blocks reused from
    // an earlier image of the same geometry. False when the limit is reached (or memory runs
    // out); nothing is queued then. Never throws.
    bool PushImage(const CTgtImg& image);
    // Queues the start of a recording in `folder`, or the stop of the one being written. Raise
    // std::bad_alloc when no job can be made.
    void PushStart(const std::string& folder);
    void PushStop();

    // ---- Consumer ----
    // The oldest job, removed from the queue; waits for one until `until`, or until Close.
    // Null when none came in time, or when the queue is closed and empty.
    SRecordJob* Pop(Clock::time_point until);
    // Gives a job back for reuse once it has been done.
    void Release(SRecordJob* job);
    // Whether a spare copy of an image of `bytes` is wanted: fewer than kSpareJobs jobs are free
    // and one more fits the limit. The consumer makes spares (AddSpare), so that the producer
    // finds a copy of the right geometry when the queue deepens instead of allocating one.
    bool WantsSpare(std::uint64_t bytes) const;
    // Adds `job` (holding an image of `bytes`, as ImageBytes counts it) to the free jobs, behind
    // the others; it is freed instead when it no longer fits the limit.
    void AddSpare(SRecordJob* job, std::uint64_t bytes);

    // After Close, Pop returns the jobs still queued, then null without waiting. Any thread.
    void Close();
    // Whether the queue is closed and every job has been popped.
    bool Drained() const;
    // Waits until every job queued so far has been popped and given back, or until `until`;
    // true when that happened. Any thread but the consumer's.
    bool WaitIdle(Clock::time_point until) const;

    // Observation, any thread.
    std::uint64_t Limit() const;
    void SetLimit(std::uint64_t limitBytes);
    // Bytes of image blocks held by all jobs (queued, being written or free).
    std::uint64_t HeldBytes() const;
    // Jobs queued (not yet popped).
    std::uint32_t Queued() const;
    // Image jobs the producer had to make so far (each one allocated on its thread).
    std::uint64_t JobsMade() const { return jobsMade_.load(); }

    // The bytes `image`'s blocks take, as the limit counts them.
    static std::uint64_t ImageBytes(const CTgtImg& image);

  private:
    // Takes a free job able to take `need` bytes within the limit, giving up other free jobs
    // (into `dropped`) as needed. Null with `reserved` false: refused. Null with `reserved`
    // true: the bytes are counted, a new job is to be made. Called with lock_ held.
    SRecordJob* reserveLocked(std::uint64_t need, bool& reserved, SRecordJob*& dropped);
    void queueLocked(SRecordJob* job);
    SRecordJob* takeFreeLocked();
    static void FreeChain(SRecordJob* chain);

    mutable boost::mutex lock_;
    boost::condition_variable queued_;  // notified when a job is queued or the queue closes
    mutable boost::condition_variable released_;  // notified when a job is given back
    SRecordJob* head_ = nullptr;                  // guarded by lock_: oldest queued job
    SRecordJob* tail_ = nullptr;                  // guarded by lock_: newest queued job
    SRecordJob* free_ = nullptr;     // guarded by lock_: jobs to reuse, the newest first
    std::uint32_t queuedCount_ = 0;  // guarded by lock_
    std::uint32_t inService_ = 0;    // guarded by lock_: popped, not yet given back
    std::uint32_t freeCount_ = 0;    // guarded by lock_: jobs in free_
    std::uint64_t heldBytes_ = 0;    // guarded by lock_
    std::uint64_t limitBytes_;       // guarded by lock_
    bool closed_ = false;            // guarded by lock_
    std::atomic<std::uint64_t> jobsMade_{0};
};

#endif  // OVX4_DUZLOGDATA_DUZRECORDQUEUE_H_
