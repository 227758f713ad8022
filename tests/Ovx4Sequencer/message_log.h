// Test helper: records what the library hands to a host callback, on whichever thread it
// arrives, and lets a test wait for it.
#ifndef OVX4_TESTS_OVX4SEQUENCER_MESSAGE_LOG_H_
#define OVX4_TESTS_OVX4SEQUENCER_MESSAGE_LOG_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "DUZLogDataTypes/ecdlogtargetimage.h"

// What a test keeps of one live image (the image itself is valid only during the callback).
struct ImageSummary {
    uint16_t sonarId = 0;
    int32_t numRangeLines = 0;
    int32_t lineWidth = 0;
    int32_t numBearings = 0;
    int32_t rangeLineRate = 0;
    uint32_t rangeCompression = 0;
    float speedOfSound = 0.0f;
    double pingTime = 0.0;
    uint16_t gainPercent = 0;
    uint8_t chirpEnabled = 0;
};

// One mutex guards all the maps and the image list. The public readers take it themselves, while
// the methods ending in Locked expect it to be held already. A WaitFor predicate must use the
// Locked ones: std::mutex is not recursive, so calling Count() there would lock it twice on one
// thread.
class MessageLog {
  public:
    void OnMessage(unsigned int type, unsigned long length, const char* data) {
        std::lock_guard<std::mutex> guard(mutex_);
        ++counts_[type];
        // Keeps the latest length only; an earlier one of the same type is overwritten.
        lengths_[type] = length;
        // A null payload still counts towards its type above, but adds nothing to the totals by
        // id.
        if (type == 0 && data != nullptr) {
            uint16_t id = 0;
            // The id is the two bytes at offset 2, copied out so that the buffer needs no
            // particular alignment.
            std::memcpy(&id, data + 2, 2);
            ++statusById_[id];
        }
        if (type == 1 && data != nullptr) {
            const CTgtImg* image = reinterpret_cast<const CTgtImg*>(data);
            ImageSummary s;
            s.sonarId = image->sonarId;
            s.numRangeLines = image->numRangeLines;
            s.lineWidth = image->lineWidth;
            s.numBearings = image->beamInfo.numBearings;
            s.rangeLineRate = image->rangeLineRate;
            s.rangeCompression = image->rangeCompression;
            s.speedOfSound = image->speedOfSound;
            s.pingTime = image->pingTime;
            s.gainPercent = image->gainPercent;
            s.chirpEnabled = image->chirpEnabled;
            images_.push_back(s);
            ++imagesById_[s.sonarId];
        }
        // Wakes the waiters for every message, whatever its type, because a predicate may depend
        // on any of the counts.
        changed_.notify_all();
    }

    // A host callback bound to this log.
    std::function<void(unsigned int, unsigned long, const char*)> Callback() {
        // The callback holds a bare pointer to this log, so the log must outlive the last call
        // made through it.
        return [this](unsigned int t, unsigned long l, const char* d) { OnMessage(t, l, d); };
    }

    // Waits until `done` holds (checked under the log's lock) or `timeout` passes.
    bool WaitFor(const std::function<bool(const MessageLog&)>& done,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock<std::mutex> guard(mutex_);
        // The predicate is tested before the first sleep, so a condition that already holds
        // returns at once. The lock is released while sleeping, which lets OnMessage in. On
        // timeout the result is the predicate's final value.
        return changed_.wait_for(guard, timeout, [&] { return done(*this); });
    }
    // Counts run from the log's construction and are never reset. To wait for 3 more messages
    // after 5 have arrived, pass 8.
    bool WaitForCount(unsigned int type, size_t count,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        return WaitFor([&](const MessageLog& l) { return l.CountLocked(type) >= count; }, timeout);
    }
    bool WaitForImagesFrom(uint16_t id, size_t count,
                           std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        return WaitFor([&](const MessageLog& l) { return l.ImagesFromLocked(id) >= count; },
                       timeout);
    }

    size_t Count(unsigned int type) const {
        std::lock_guard<std::mutex> guard(mutex_);
        return CountLocked(type);
    }
    size_t ImagesFrom(uint16_t id) const {
        std::lock_guard<std::mutex> guard(mutex_);
        return ImagesFromLocked(id);
    }
    unsigned long LastLength(unsigned int type) const {
        std::lock_guard<std::mutex> guard(mutex_);
        auto it = lengths_.find(type);
        // Zero means either that no such message came or that the last one was empty; Count()
        // tells them apart.
        return it == lengths_.end() ? 0 : it->second;
    }
    std::vector<ImageSummary> Images() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return images_;
    }

    // For WaitFor predicates, which run under the lock.
    size_t CountLocked(unsigned int type) const {
        auto it = counts_.find(type);
        return it == counts_.end() ? 0 : it->second;
    }
    size_t ImagesFromLocked(uint16_t id) const {
        auto it = imagesById_.find(id);
        return it == imagesById_.end() ? 0 : it->second;
    }
    // Has no self-locking counterpart, so a test reaches it through a WaitFor predicate.
    size_t StatusFromLocked(uint16_t id) const {
        auto it = statusById_.find(id);
        return it == statusById_.end() ? 0 : it->second;
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<unsigned int, size_t> counts_;
    std::map<unsigned int, unsigned long> lengths_;
    std::map<uint16_t, size_t> statusById_;
    std::map<uint16_t, size_t> imagesById_;
    std::vector<ImageSummary> images_;
};

// Number of times `needle` occurs in `text`.
inline size_t CountOccurrences(const std::string& text, const std::string& needle) {
    size_t n = 0;
    // Moving on by one character counts overlapping matches: "aa" occurs twice in "aaa". An empty
    // needle matches at every position and at the end, giving 3 for "ab".
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
        ++n;
    }
    return n;
}

#endif  // OVX4_TESTS_OVX4SEQUENCER_MESSAGE_LOG_H_
