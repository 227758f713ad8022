/*
 * Hands file chunks from a producer to one background thread through a small ring of task numbers.
 * A chunk goes from TakeChunk to the producer, back through Queue, and is marked free again once
 * run() has finished with it. Both sides share one mutex and one condition variable, so each
 * waiter rechecks its own condition after a wake-up. The file calls themselves run with the mutex
 * released.
 */
#include "DUZLogData/DuzWriteBehind.h"

#include <unistd.h>

#include <cerrno>

#include "DUZLogData/DuzFileFaults.h"

namespace duz_io {

CWriteBehind::CWriteBehind(int fd, std::string path)
    : fd_(fd), path_(std::move(path)), memory_(new char[kChunks * kChunkBytes]) {
    for (int i = 0; i < kChunks; ++i) {
        freeChunk_[i] = true;
        used_[i] = 0;
    }
    // Started last, because run() reads the state set up before it.
    thread_ = std::thread([this] { run(); });
}

CWriteBehind::~CWriteBehind() {
    Finish();
}

char* CWriteBehind::TakeChunk() {
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
        for (int i = 0; i < kChunks; ++i) {
            if (freeChunk_[i]) {
                freeChunk_[i] = false;
                return memory_.get() + static_cast<std::size_t>(i) * kChunkBytes;
            }
        }
        changed_.wait(guard);
    }
}

void CWriteBehind::Queue(char* chunk, std::size_t used) {
    const int index = static_cast<int>((chunk - memory_.get()) / kChunkBytes);
    std::lock_guard<std::mutex> guard(lock_);
    if (used == 0) {
        freeChunk_[index] = true;
        changed_.notify_all();
        return;
    }
    // At most kChunks chunks and one sync are queued at a time, so the ring never overflows.
    used_[index] = used;
    // With 5 slots, firstTask_ 3 and taskCount_ 2, the task lands in slot (3 + 2) % 5 = 0.
    tasks_[(firstTask_ + taskCount_++) % kTaskSlots] = index;
    changed_.notify_all();
}

void CWriteBehind::QueueSync() {
    std::lock_guard<std::mutex> guard(lock_);
    if (syncQueued_) {
        return;  // the one queued covers these bytes too: it comes after them
    }
    syncQueued_ = true;
    tasks_[(firstTask_ + taskCount_++) % kTaskSlots] = kSyncTask;
    changed_.notify_all();
}

void CWriteBehind::Finish() {
    {
        std::unique_lock<std::mutex> guard(lock_);
        // An empty ring is not enough: run() takes a task off the ring before doing it, and busy_
        // covers that gap.
        changed_.wait(guard, [&] { return taskCount_ == 0 && !busy_; });
        stopping_ = true;
        changed_.notify_all();
    }
    if (thread_.joinable()) {
        thread_.join();
    }
}

void CWriteBehind::run() {
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
        changed_.wait(guard, [&] { return taskCount_ > 0 || stopping_; });
        if (taskCount_ == 0) {
            return;
        }
        const int task = tasks_[firstTask_];
        firstTask_ = (firstTask_ + 1) % kTaskSlots;
        --taskCount_;
        busy_ = true;
        if (task == kSyncTask) {
            // Cleared before the sync starts, so a request made while it runs queues another one.
            syncQueued_ = false;
            guard.unlock();
            sync();
        } else {
            const std::size_t used = used_[task];
            guard.unlock();
            writeChunk(memory_.get() + static_cast<std::size_t>(task) * kChunkBytes, used);
        }
        guard.lock();
        if (task != kSyncTask) {
            // Freed only after the write has returned; earlier, the producer could refill bytes
            // still being written.
            freeChunk_[task] = true;
        }
        busy_ = false;
        changed_.notify_all();
    }
}

bool CWriteBehind::writeChunk(const char* bytes, std::size_t used) {
    while (used > 0 && error_.load() == 0) {
        int error = InjectedFault(EFileStep::eWrite, path_.c_str(), used);
        if (error == 0) {
            const ssize_t done = ::write(fd_, bytes, used);
            if (done > 0) {
                bytes += done;
                used -= static_cast<std::size_t>(done);
                continue;
            }
            // A write of 0 bytes sets no errno, so it counts as EIO instead of looping forever.
            error = done == 0 ? EIO : errno;
            if (error == EINTR) {
                continue;
            }
        }
        int none = 0;
        // Swaps only while error_ is still 0, which keeps the first failure.
        error_.compare_exchange_strong(none, error);
    }
    return error_.load() == 0;
}

void CWriteBehind::sync() {
    if (error_.load() != 0) {
        return;
    }
    int error = InjectedFault(EFileStep::eSync, path_.c_str(), 0);
    if (error == 0 && ::fdatasync(fd_) != 0) {
        error = errno;
    }
    if (error != 0) {
        int none = 0;
        error_.compare_exchange_strong(none, error);
        return;
    }
    syncs_.fetch_add(1);
}

}  // namespace duz_io
