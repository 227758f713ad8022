// Saves played images as fan pictures on threads of its own.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "DUZLogDataTypes/ecdlogtargetimage.h"

namespace ovx4tool {

// Saves the played images as pictures (folder/play_<number>.png) on threads of its own, so that
// drawing delays the library's pacing no more than handing over a copy. Every image is kept:
// when the queue is full the callback waits for room.
class PictureWriter {
  public:
    PictureWriter(std::string folder, int width);
    ~PictureWriter() { Finish(); }

    // Called on the library's sequencer thread.
    void Add(const CTgtImg& image, uint64_t number);

    // Writes what is queued and ends the threads.
    void Finish();

    uint64_t Written();
    // The first failure's text, once; empty when none.
    std::string TakeError();

  private:
    static constexpr size_t kDepth = 8;

    void Run();

    const std::string folder_;
    const int width_;
    std::mutex mu_;
    std::condition_variable work_;  // queue_ gained an image, or finished_
    std::condition_variable room_;  // queue_ lost an image, or finished_
    std::deque<std::pair<std::unique_ptr<CTgtImg>, uint64_t>> queue_;  // guarded by mu_
    std::vector<std::unique_ptr<CTgtImg>> spare_;                      // guarded by mu_
    bool finished_ = false;                                            // guarded by mu_
    uint64_t written_ = 0;                                             // guarded by mu_
    std::string error_;                                                // guarded by mu_
    std::vector<std::thread> threads_;  // last: started when everything above exists
};

}  // namespace ovx4tool
