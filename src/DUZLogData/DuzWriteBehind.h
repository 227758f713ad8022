// Write-behind for a file being recorded: the bytes are filled into chunks by the writer and
// written into the file, and synced to its disk, on a thread of its own, in order. Compressing
// the next images then overlaps with the kernel's copy into the page cache and with the sync.
#ifndef OVX4_DUZLOGDATA_DUZWRITEBEHIND_H_
#define OVX4_DUZLOGDATA_DUZWRITEBEHIND_H_

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace duz_io {

// One producer (the file's writer) fills chunks and queues them; the thread writes them with
// the file's faults (DuzFileFaults.h) seen on it. After the first failure nothing more is
// written (queued chunks are given back unwritten) and Error() tells it.
//
// Thread-safety: TakeChunk, Queue, QueueSync and Finish belong to the producer; Error and
// SyncsDone may be read on any thread.
class CWriteBehind {
  public:
    static constexpr std::size_t kChunkBytes = std::size_t{1} << 20;
    static constexpr int kChunks = 4;

    // Writes to `fd` (not owned; open until Finish has returned). Raises std::system_error when
    // the thread cannot be made.
    CWriteBehind(int fd, std::string path);
    CWriteBehind(const CWriteBehind&) = delete;
    CWriteBehind& operator=(const CWriteBehind&) = delete;
    ~CWriteBehind();  // Finish()

    // A free chunk of kChunkBytes; waits while all are queued.
    char* TakeChunk();
    // Queues `used` bytes of `chunk` (from TakeChunk) for writing; gives it back when 0.
    void Queue(char* chunk, std::size_t used);
    // Queues a sync of the file's data to the disk, after the chunks queued so far.
    void QueueSync();
    // Waits until every queued chunk and sync has been done, then ends the thread.
    void Finish();

    // The first failure (an errno value), 0 while none.
    int Error() const { return error_.load(); }
    // Syncs to the disk done.
    std::uint64_t SyncsDone() const { return syncs_.load(); }

  private:
    void run();
    // The n-th task in the ring: a chunk index, or kSyncTask.
    static constexpr int kSyncTask = -1;
    static constexpr int kTaskSlots = kChunks + 1;
    bool writeChunk(const char* bytes, std::size_t used);
    void sync();

    const int fd_;
    const std::string path_;
    std::unique_ptr<char[]> memory_;  // kChunks chunks of kChunkBytes

    std::mutex lock_;
    std::condition_variable changed_;  // a task queued, a chunk freed, the thread done
    bool freeChunk_[kChunks];          // guarded by lock_
    std::size_t used_[kChunks];        // guarded by lock_: bytes of each queued chunk
    int tasks_[kTaskSlots];            // guarded by lock_: a ring of queued tasks
    int firstTask_ = 0;                // guarded by lock_
    int taskCount_ = 0;                // guarded by lock_
    bool syncQueued_ = false;          // guarded by lock_: a sync task is in the ring
    bool busy_ = false;                // guarded by lock_: the thread is doing a task
    bool stopping_ = false;            // guarded by lock_

    std::atomic<int> error_{0};
    std::atomic<std::uint64_t> syncs_{0};
    std::thread thread_;
};

}  // namespace duz_io

#endif  // OVX4_DUZLOGDATA_DUZWRITEBEHIND_H_
