// What the live view learns from the library's messages: the newest image of every head, handed
// over through a slot that the drawing thread empties, and the heads' and the recording's state.
//
// The library's threads call OnMessage; they only copy into buffers that are reused from one
// image to the next and take the feed's lock for a few pointer swaps and counters, so a slow
// drawing thread or a slow browser never holds them up: it simply finds a newer image in the slot.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "DUZLogData/ecdlogoutputfile.h"
#include "ovx4/head_status.h"

class CTgtImg;

namespace ovx4tool {

// One head as the page shows it.
struct HeadView {
    uint16_t sonarId = 0;
    std::string model;    // empty while unknown
    uint64_t images = 0;  // since the start
    double imagesPerSecond = 0.0;
    bool hasImage = false;
    double range = 0.0;  // metres, of the newest image
    unsigned gain = 0;   // percent, of the newest image
    unsigned lines = 0;  // of the newest image
    unsigned beams = 0;
    double arrivedPercent = -1.0;  // share of the lines that arrived lately; < 0 unknown
    double hottestPercent = -1.0;  // hottest temperature in percent of its limit; < 0 unknown
    bool lost = false;             // the library reports it lost and not back yet
    unsigned timesLost = 0;
};

// The recording as the library reports it.
struct RecordView {
    bool reported = false;  // a file report came
    console::SOutputFileInfo file;
    unsigned failures = 0;   // "Error recording ..." texts
    unsigned behind = 0;     // "Recording is behind ..." texts
    std::string lastNotice;  // the newest status text of the library
};

// Playback as the images tell it.
struct PlayView {
    uint64_t position = 0;  // number (0-based, across the list) of the image played last
    bool played = false;    // an image was played
    uint32_t fileIndex = 0;
    double pingTime = 0.0;
};

struct FeedView {
    std::vector<HeadView> heads;  // by sonar id
    RecordView record;
    PlayView play;
};

class LiveFeed {
  public:
    LiveFeed();
    ~LiveFeed();
    LiveFeed(const LiveFeed&) = delete;
    LiveFeed& operator=(const LiveFeed&) = delete;

    // The library's callback (any of its threads). The images of one head come from one thread
    // at a time, as the library delivers them. Never throws.
    void OnMessage(unsigned int type, unsigned long length, const char* data);

    // The heads and the recording now; image rates are measured over about a second between
    // calls. One thread calls it.
    FeedView View();

    // Hands each image that came since the last call to draw(sonarId, image, serial), outside the
    // lock; the image stays unchanged during the call. One thread calls it.
    void DrawFresh(const std::function<void(uint16_t, const CTgtImg&, uint64_t)>& draw);

    // Waits until an image came that DrawFresh has not handed over yet, or until `until`, or
    // Wake(); true when there is one.
    bool WaitForFresh(std::chrono::steady_clock::time_point until);
    void Wake();

    // Playback moved: the next image played is image `next` (0-based across the list).
    void SetPlayPosition(uint64_t next);

  private:
    struct Head;
    Head& HeadOf(uint16_t sonarId);  // mu_ held
    void OnImage(const CTgtImg& image, bool live);
    void OnStatus(const unsigned char* packet, unsigned long length);
    void OnPresence(const char* data);
    void OnNotice(const std::string& text);

    std::mutex mu_;
    std::condition_variable freshCame_;                // an image came, or Wake()
    std::map<uint16_t, std::unique_ptr<Head>> heads_;  // guarded by mu_; never shrinks
    RecordView record_;                                // guarded by mu_
    PlayView play_;                                    // guarded by mu_
    uint64_t nextPlay_ = 0;                            // guarded by mu_: number of the next image
    bool fresh_ = false;                               // guarded by mu_: some head has one
    bool woken_ = false;                               // guarded by mu_
};

}  // namespace ovx4tool
