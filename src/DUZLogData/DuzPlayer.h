// The player: plays lists of recorded DUZ files back to the host at the pace at which they were
// recorded.
#ifndef OVX4_DUZLOGDATA_DUZPLAYER_H_
#define OVX4_DUZLOGDATA_DUZPLAYER_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/chrono/system_clocks.hpp>
#include <boost/thread/mutex.hpp>

#include "DUZLogData/DuzLoggerState.h"
#include "DUZLogData/DuzMessenger.h"
#include "DUZLogData/ecdlogdatafilehandlers.h"
#include "DUZLogDataTypes/ecdlogtargetimage.h"

// Part of the recorder and player (DuzLogger), which moves it through the shared state. The
// host's configuration only stores settings and requests, except that a new playback list starts
// loading at once; all reading and pacing happens on the sequencer thread.
//
// Pacing: each image is due at its place on the recorded time line: the previous image's due
// time plus the gap between their ping times (100 ms for the first image of a file and for gaps
// over 999 ms), divided by the speed. The next image is read ahead while it waits. A host that
// keeps an image longer makes the next ones go out back to back until playback is on the time
// line again; after a hold, a jump or a wait for the index the time line starts again.
//
// It tells the host:
//   3  328 bytes, CTgtImg: one played image (sequencer thread).
//   4  4 bytes, uint32: index of the file the next played image comes from (sequencer thread).
//   5  a playback file that cannot be opened or replayed (loader thread).
//
// Threads and locks: the host is never called with configLock held, so a host callback may
// configure the library. The playback list in use is touched only by the sequencer thread; a new
// list is handed to it and swapped in (and the old one destroyed) at its next pass.
class DuzPlayer {
  public:
    // Neither is owned; both must outlive the player.
    DuzPlayer(DuzMessenger& messenger, DuzLoggerState& state);
    // Stops playback (the lists' threads are joined). Call only once the sequencer thread no
    // longer runs playback steps.
    ~DuzPlayer();
    DuzPlayer(const DuzPlayer&) = delete;
    DuzPlayer& operator=(const DuzPlayer&) = delete;

    static constexpr uint32_t kNoFile = 0xFFFFFFFFu;

    // ---- Configuration (host thread) ----
    // A new playback list, loaded from now on and taken over at the next pass; the host's view
    // of a new start (file 0, no loop, no pause, eIdle) takes effect at once. Raises
    // boost::thread_resource_error when the list's loader cannot be started; nothing changes
    // then.
    void SetPlaybackList(const std::vector<std::string>& files);
    // Continues at file `index`: false (nothing changes) when the list has no such file.
    bool RequestFile(uint32_t index);
    // Continues at global image `index`: false (nothing changes) when it is not indexed yet.
    bool RequestImage(uint32_t index);
    void SetPause(bool pause);
    void SetLoop(bool loop);
    // Divides every recorded gap; false (nothing changes) outside kMinSpeed to kMaxSpeed.
    bool SetSpeed(double speed);
    static constexpr double kMinSpeed = 0.05;
    static constexpr double kMaxSpeed = 100.0;

    // ---- Queries (any thread) ----
    bool Paused() const { return pausePlayback.load(); }
    bool Looping() const { return loopPlayback.load(); }
    // Whether a playback list is set up (given and not yet stopped).
    bool hasInputFileList() const { return listSetUp.load(); }
    // Playback frames skipped because their records are damaged.
    uint64_t DroppedFrames() const { return droppedFrames.load(); }

    // ---- Steps (sequencer thread) ----
    // Takes over a list handed over by the host since the last pass.
    void takeNewPlaybackList();
    // Whether a list is being played.
    bool HasList() const { return inputFileList != nullptr; }
    // Plays from the first image of file `file` (of the requested file when called from
    // ePlayFile).
    void onPlayFile(unsigned int file);
    void PlayRequestedFile() { onPlayFile(requestedFile.load()); }
    // Plays from the requested global image.
    void PlayRequestedImage() { onPlayFrame(requestedImage.load()); }
    // Plays the next frame when it is due.
    void pace();
    // Playback is not paced in this pass (paused, or the state serves a recording request):
    // when it goes on, the next image goes out at once and the time line starts again there.
    void holdPlayback() { timelineHeld = true; }
    // Ends playback: the list goes, the settings return to their start values, state eIdle.
    void stopPlayBack();
    // How long the sequencer may sleep before the next frame is due: 0 when it is due now,
    // UINT32_MAX when no frame is waiting (not playing, or a file request waits for its file).
    uint32_t millisecondsUntilNextFrame() const;

  private:
    // Drops what was read ahead and plays `frame` now (or as soon as it is indexed).
    void onPlayFrame(unsigned int frame);
    // Reads the frame after the one last played (the first again when looping) into nextImage,
    // skipping damaged ones; false when none is there yet.
    bool readNextFrame();
    // When the frame read ahead is due on the time line.
    boost::chrono::steady_clock::time_point nextDueTime() const;
    // Hands the frame read ahead to the host (message 4 first when it is of another file).
    void sendNextFrame();
    void resetPlayback();

    // Slots of the three signals.
    void updateLoggerPlaybackInfo(console::SInputFileListInfo info);
    void updateFileIndexInformation(unsigned int index);
    void updateStatusString(std::string text);

    CECD_InputFileList::SigListInfo playbackInfoSignal;  // handed to the playback list
    CECD_InputFileList::SigFileIndex fileIndexSignal;    // handed to the playback list
    CECD_InputFileList::SigStatus statusSignal;          // handed to the playback list

    // Configuration shared with the host's thread.
    mutable boost::mutex configLock;                  // guards the fields up to listSetUp
    std::unique_ptr<CECD_InputFileList> pendingList;  // guarded; not yet taken over
    bool listPending = false;                         // guarded; pendingList is waiting
    uint32_t pendingNumFiles = 0;                     // guarded; paths in pendingList
    std::atomic<bool> listSetUp{false};               // written under configLock
    std::atomic<uint32_t> numFiles{0};                // files of the list in use
    std::atomic<uint32_t> requestedFile{0};           // file index of configuration 6
    std::atomic<uint32_t> requestedImage{0};          // image number of configuration 11
    std::atomic<uint32_t> imagesIndexed{0};           // images the host may ask for (11)
    std::atomic<bool> loopPlayback{false};
    std::atomic<bool> pausePlayback{false};
    std::atomic<double> playbackSpeed{1.0};  // divisor of every gap (configuration 10)
    std::atomic<uint64_t> droppedFrames{0};

    // Playback, sequencer thread only.
    std::unique_ptr<CECD_InputFileList> inputFileList;  // the list being played
    console::SInputFileListInfo playbackInfo;           // latest indexing progress of that list
    uint32_t listFile = kNoFile;                        // file the list last read from
    uint32_t fileIndex = kNoFile;     // payload of message 4: the file the host was last told of
    CTgtImg playImage;                // payload of message 3
    uint32_t currentFrame = 0;        // global index of the frame last played or asked for
    bool currentFramePlayed = false;  // whether currentFrame was played (or skipped as damaged)
    uint32_t lastFrame = 0;           // global index of the last frame indexed so far
    uint32_t framesIndexed = 0;       // frames indexed so far over the whole list
    bool filePending = false;         // a file request waits for its file to be opened
    uint32_t pendingFile = 0;         // that file's index
    // The frame read ahead, sent when it is due.
    CTgtImg nextImage;
    bool nextReady = false;                              // nextImage holds frame nextFrame
    boost::chrono::steady_clock::time_point nextReadAt;  // when it was read
    uint32_t nextFrame = 0;
    uint32_t nextFile = 0;   // its file in the list
    double nextGapNs = 0.0;  // the gap played before it, at speed 1
    // The frame last handed to the host, whose ping time the next frame's gap counts from.
    bool lastPlayedValid = false;
    uint32_t lastPlayedFrame = 0;
    double lastPlayedPingTime = 0.0;
    // The time line: when the frame last played was due. A frame goes out at that time plus its
    // gap, so a host that keeps a frame longer does not stretch the recording.
    boost::chrono::steady_clock::time_point lastFrameTime;
    bool timelineHeld = true;  // the next frame goes at once and starts the time line again
    bool starved = false;      // the next frame was asked for before it was indexed

    DuzMessenger& messenger;  // not owned
    DuzLoggerState& state;    // not owned; shared with the recorder
};

#endif  // OVX4_DUZLOGDATA_DUZPLAYER_H_
