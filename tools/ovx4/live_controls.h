// The controls of the live view. The page sends each as one short text, "NAME VALUE":
//
//   live:  range M (1 to 150)   gain P (1 to 100)   record on|off
//   play:  pause on|off         speed X (0.05 to 100)   position K (1 to the images played)
//
// A text that is not one of these, or a value outside its range, is refused with a message and
// changes nothing; a valid one goes to the library's configuration entry point.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "Ovx4Sequencer/Ovx4SequencerApi.h"

namespace ovx4tool {

enum class ViewMode { kLive, kPlay };

// Hands one setting to the library; the library's result code.
using ConfigureFn = std::function<long(SequencerApi::EOvx4ConfigType, unsigned long, const void*)>;

struct ControlSetup {
    ViewMode mode = ViewMode::kLive;
    std::string recordFolder;  // live: where recording goes; empty: it cannot be switched on
    bool recording = false;    // live: the run records from the start
    uint64_t playImages = 0;   // play: images of the playback list
    double speed = 1.0;        // play: speed at the start
    ConfigureFn configure;     // the library's entry point (or a stand-in in tests)
    // play: called after the library accepted a new position (0-based image number).
    std::function<void(uint64_t)> onSeek;
};

struct ControlResult {
    bool ok = false;
    std::string control;  // the control's name when it is one, else empty
    std::string text;     // what was done, or why it was refused
};

// Not thread-safe: one thread (the server's) applies the controls.
class LiveControls {
  public:
    // Longest control text that is read at all.
    static constexpr size_t kMaxText = 64;

    explicit LiveControls(ControlSetup setup);

    ControlResult Apply(const std::string& text);

    ViewMode Mode() const { return setup_.mode; }
    bool CanRecord() const { return !setup_.recordFolder.empty(); }
    bool Recording() const { return recording_; }
    bool Paused() const { return paused_; }
    double Speed() const { return speed_; }
    uint64_t PlayImages() const { return setup_.playImages; }

  private:
    ControlResult Range(const std::string& value);
    ControlResult Gain(const std::string& value);
    ControlResult Record(const std::string& value);
    ControlResult Pause(const std::string& value);
    ControlResult Speed(const std::string& value);
    ControlResult Position(const std::string& value);
    // The library's verdict on one setting, as a result.
    ControlResult Configure(const std::string& control, SequencerApi::EOvx4ConfigType type,
                            unsigned long size, const void* value, const std::string& done);

    ControlSetup setup_;
    bool recording_;
    bool paused_ = false;
    double speed_;
};

}  // namespace ovx4tool
