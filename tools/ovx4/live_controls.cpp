/*
 * Turns a short control text into one typed setting and hands it to the setup's configure
 * function. Apply splits the text into name and value and picks a handler by the view's mode; the
 * handler parses the value and checks its range before Configure makes the call and words the
 * outcome. The recording, paused and speed states change only after the call reports success, so
 * the accessors tell what was accepted, not what was asked for. A refusal comes back as a result
 * with ok false rather than as an exception.
 */
#include "ovx4/live_controls.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace ovx4tool {

namespace {

// A decimal number and nothing else: no blanks, no hex, no infinities or NaN.
bool ParseNumber(const std::string& text, double* value) {
    // An empty text must go here: strtod would stop at its start, which is also its end, so the
    // end test below would accept it as 0.
    if (text.empty() || text.size() > 24) {
        return false;
    }
    for (char c : text) {
        // strtod alone is too lenient: it skips leading blanks and reads "0x1F", "inf" and "nan".
        // The filter leaves it nothing but decimal notation.
        if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E')) {
            return false;
        }
    }
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    // The end test catches leftovers: in "1e" strtod reads 1 and stops at the 'e'. An overflow
    // such as "1e999" gives infinity, which isfinite refuses.
    if (end != text.c_str() + text.size() || !std::isfinite(v)) {
        return false;
    }
    *value = v;
    return true;
}

// A whole number from min to max.
bool ParseWhole(const std::string& text, double min, double max, double* value) {
    // ParseNumber has to come first because the later tests read what it stored. "3e1" passes as
    // 30, "30.5" fails the floor test. A number out of range is still written to *value, so
    // callers use it only on true.
    return ParseNumber(text, value) && *value == std::floor(*value) && *value >= min &&
           *value <= max;
}

bool ParseOnOff(const std::string& text, bool* on) {
    if (text == "on") {
        *on = true;
        return true;
    }
    if (text == "off") {
        *on = false;
        return true;
    }
    return false;
}

ControlResult Refused(const std::string& control, const std::string& why) {
    return ControlResult{false, control, why};
}

// For messages only: %g keeps six significant digits, so 12.3456789 reads "12.3457" while the
// library gets the full double.
std::string Number(double v) {
    char buf[32];
    std::snprintf(buf, sizeof(buf), "%g", v);
    return buf;
}

}  // namespace

// The states start from the member setup_, as the parameter has been moved from by then; this
// relies on setup_ being declared before them.
LiveControls::LiveControls(ControlSetup setup)
    : setup_(std::move(setup)), recording_(setup_.recording), speed_(setup_.speed) {}

ControlResult LiveControls::Apply(const std::string& text) {
    if (text.size() > kMaxText) {
        return Refused("", "a control is at most " + std::to_string(kMaxText) + " characters");
    }
    // Only the first space separates. In "range  30" the value is " 30", which ParseNumber refuses
    // for its blank.
    const size_t space = text.find(' ');
    if (space == std::string::npos) {
        return Refused("", "a control is NAME VALUE, e.g. 'range 30'");
    }
    const std::string name = text.substr(0, space);
    const std::string value = text.substr(space + 1);
    const bool live = setup_.mode == ViewMode::kLive;
    if (live && name == "range") {
        return Range(value);
    }
    if (live && name == "gain") {
        return Gain(value);
    }
    if (live && name == "record") {
        return Record(value);
    }
    if (!live && name == "pause") {
        return Pause(value);
    }
    if (!live && name == "speed") {
        return Speed(value);
    }
    if (!live && name == "position") {
        return Position(value);
    }
    // The name is repeated in the answer only if it holds nothing but lower-case letters; other
    // input gets a fixed text.
    for (char c : name) {
        if (c < 'a' || c > 'z') {
            return Refused("", "no such control");
        }
    }
    return Refused("", "no control '" + name + "' " + (live ? "in live imaging" : "in playback"));
}

ControlResult LiveControls::Range(const std::string& value) {
    double metres = 0.0;
    if (!ParseNumber(value, &metres) || !(metres >= 1.0 && metres <= 150.0)) {
        return Refused("range", "range: not a number of metres from 1 to 150");
    }
    return Configure("range", SequencerApi::eConfigRange, sizeof(metres), &metres,
                     "range " + Number(metres) + " m");
}

ControlResult LiveControls::Gain(const std::string& value) {
    double percent = 0.0;
    if (!ParseWhole(value, 1.0, 100.0, &percent)) {
        return Refused("gain", "gain: not a whole percentage from 1 to 100");
    }
    const uint32_t gain = static_cast<uint32_t>(percent);
    return Configure("gain", SequencerApi::eConfigGain, sizeof(gain), &gain,
                     "gain " + std::to_string(gain) + "%");
}

ControlResult LiveControls::Record(const std::string& value) {
    bool on = false;
    if (!ParseOnOff(value, &on)) {
        return Refused("record", "record: on or off");
    }
    // Only switching on needs a folder; "off" goes through without one.
    if (on && setup_.recordFolder.empty()) {
        return Refused("record", "record: no recording folder (start ovx4 live with --record DIR)");
    }
    if (on) {
        // The folder is a prefix of the day folders' names.
        std::string prefix = setup_.recordFolder;
        // back() needs a non-empty string, which the refusal above ensures. "/data/rec" becomes
        // "/data/rec/".
        if (prefix.back() != '/') {
            prefix += '/';
        }
        // Goes out before the switch below, so that the folder is known when recording starts. The
        // value is a pointer to the std::string object, hence sizeof and not the text's length.
        setup_.configure(SequencerApi::eConfigRecordFolder, sizeof(prefix), &prefix);
    }
    const unsigned char flag = on ? 1 : 0;
    ControlResult r = Configure("record", SequencerApi::eConfigRecord, 1, &flag,
                                on ? "recording on" : "recording off");
    if (r.ok) {
        recording_ = on;
    }
    return r;
}

ControlResult LiveControls::Pause(const std::string& value) {
    bool on = false;
    if (!ParseOnOff(value, &on)) {
        return Refused("pause", "pause: on or off");
    }
    const unsigned char flag = on ? 1 : 0;
    ControlResult r =
        Configure("pause", SequencerApi::eConfigPause, 1, &flag, on ? "paused" : "playing");
    if (r.ok) {
        paused_ = on;
    }
    return r;
}

ControlResult LiveControls::Speed(const std::string& value) {
    double speed = 0.0;
    if (!ParseNumber(value, &speed) || !(speed >= 0.05 && speed <= 100.0)) {
        return Refused("speed", "speed: not a number from 0.05 to 100");
    }
    ControlResult r = Configure("speed", SequencerApi::eConfigPlaybackSpeed, sizeof(speed), &speed,
                                "speed " + Number(speed) + "x");
    if (r.ok) {
        speed_ = speed;
    }
    return r;
}

ControlResult LiveControls::Position(const std::string& value) {
    double k = 0.0;
    const double last = static_cast<double>(setup_.playImages);
    // The index travels as 32 bits, so the largest position is 2^32, whose index 2^32 - 1 just
    // fits. An empty list is refused before the value is parsed.
    if (setup_.playImages == 0 || !ParseWhole(value, 1.0, std::min(last, 4294967296.0), &k)) {
        return Refused("position", "position: not an image number from 1 to " +
                                       std::to_string(setup_.playImages));
    }
    // Positions count from 1, the library's images from 0: "5" sends index 4 and answers "at image
    // 5". The 1ull below keeps the sum from wrapping to 0 at the highest index.
    const uint32_t index = static_cast<uint32_t>(k - 1.0);
    ControlResult r = Configure("position", SequencerApi::eConfigPlayImage, sizeof(index), &index,
                                "at image " + std::to_string(index + 1ull));
    // The callback may be unset, and it hears only of positions the library took.
    if (r.ok && setup_.onSeek) {
        setup_.onSeek(index);
    }
    return r;
}

ControlResult LiveControls::Configure(const std::string& control,
                                      SequencerApi::EOvx4ConfigType type, unsigned long size,
                                      const void* value, const std::string& done) {
    const long rc = setup_.configure(type, size, value);
    if (rc != SequencerApi::eOvx4Ok) {
        std::string why = "the library refused it (code " + std::to_string(rc) + ")";
        if (rc == SequencerApi::eOvx4BadIndex) {
            why = "that part of the recording is not indexed yet";
        }
        return Refused(control, control + ": " + why);
    }
    return ControlResult{true, control, done};
}

}  // namespace ovx4tool
