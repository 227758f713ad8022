// The live view's controls and the state texts it sends: what reaches the library's configuration
// entry point, and that a refused control reaches nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ovx4/live_controls.h"
#include "ovx4/live_json.h"

namespace ovx4tool {
namespace {

// What a control handed to the library.
struct Call {
    SequencerApi::EOvx4ConfigType type;
    unsigned long size;
    // A copy of the bytes behind the pointer, made during the call, so it can be read after the
    // caller's variable is gone. For a std::string these are the bytes of the object, not its
    // text.
    std::vector<unsigned char> value;
};

// Stands in for the library: it notes each call and answers with result. The function from Fn
// captures this object, so the Recorder must stay in place as long as the controls use it, and a
// changed result takes effect from the next call.
struct Recorder {
    std::vector<Call> calls;
    long result = 0;
    ConfigureFn Fn() {
        return [this](SequencerApi::EOvx4ConfigType t, unsigned long size, const void* v) {
            const auto* b = static_cast<const unsigned char*>(v);
            calls.push_back({t, size, std::vector<unsigned char>(b, b + size)});
            return result;
        };
    }
};

template <typename T>
T ValueOf(const Call& c) {
    T v{};
    // ASSERT can't be used in a function that returns a value.
    EXPECT_EQ(c.size, sizeof(T));
    std::memcpy(&v, c.value.data(), sizeof(T));
    return v;
}

LiveControls LiveWith(Recorder& r, const std::string& folder = "") {
    ControlSetup s;
    s.mode = ViewMode::kLive;
    s.recordFolder = folder;
    s.configure = r.Fn();
    return LiveControls(s);
}

TEST(LiveControls, RefusedTextsReachNothing) {
    Recorder r;
    LiveControls live = LiveWith(r);
    // The texts break the form of one lower-case word, a single space and one plain value with
    // nothing after it, or step just past a limit, such as 0.99 and 150.01 for range. "range 3O"
    // ends in a letter, and 1e400 overflows a double. The pause, speed and position controls
    // belong to playback and are refused in live mode.
    for (const char* text : {"",          "range",        "range ",       "range  30",
                             "range 30 ", "range 0.99",   "range 150.01", "range 1e400",
                             "range nan", "range inf",    "range 0x10",   "range 3O",
                             "range -20", "gain 0",       "gain 101",     "gain 50.5",
                             "gain 5x",   "gain",         "record on",    "record 1",
                             "record",    "pause on",     "speed 2",      "position 1",
                             "RANGE 30",  "frobnicate 1", "range 3\n",    "range\t30"}) {
        const ControlResult res = live.Apply(text);
        EXPECT_FALSE(res.ok) << '"' << text << '"';
        EXPECT_FALSE(res.text.empty()) << text;
    }
    EXPECT_FALSE(live.Apply(std::string(LiveControls::kMaxText + 1, 'x')).ok);
    EXPECT_TRUE(r.calls.empty());
}

TEST(LiveControls, LiveSettingsReachTheLibraryAsItsTypes) {
    Recorder r;
    LiveControls live = LiveWith(r, "/data/rec");
    ASSERT_TRUE(live.Apply("range 37.5").ok);
    ASSERT_TRUE(live.Apply("gain 55").ok);
    ASSERT_TRUE(live.Apply("record on").ok);
    EXPECT_TRUE(live.Recording());
    ASSERT_TRUE(live.Apply("record off").ok);
    EXPECT_FALSE(live.Recording());
    // Four controls make five calls: "record on" sends the folder first and then the flag, so the
    // library has the folder before recording is switched on.
    ASSERT_EQ(r.calls.size(), 5u);
    EXPECT_EQ(r.calls[0].type, SequencerApi::eConfigRange);
    EXPECT_EQ(ValueOf<double>(r.calls[0]), 37.5);
    EXPECT_EQ(r.calls[1].type, SequencerApi::eConfigGain);
    EXPECT_EQ(ValueOf<uint32_t>(r.calls[1]), 55u);
    EXPECT_EQ(r.calls[2].type, SequencerApi::eConfigRecordFolder);
    EXPECT_EQ(r.calls[2].size, sizeof(std::string));
    EXPECT_EQ(r.calls[3].type, SequencerApi::eConfigRecord);
    EXPECT_EQ(r.calls[3].value, std::vector<unsigned char>{1});
    EXPECT_EQ(r.calls[4].value, std::vector<unsigned char>{0});
}

TEST(LiveControls, PlaybackControlsAndTheLibrarysRefusal) {
    Recorder r;
    ControlSetup s;
    s.mode = ViewMode::kPlay;
    s.playImages = 100;
    s.configure = r.Fn();
    uint64_t seekedTo = 0;
    s.onSeek = [&](uint64_t next) { seekedTo = next; };
    LiveControls play(s);
    EXPECT_FALSE(play.Apply("range 30").ok);
    EXPECT_FALSE(play.Apply("position 0").ok);
    EXPECT_FALSE(play.Apply("position 101").ok);
    EXPECT_FALSE(play.Apply("speed 0.04").ok);
    EXPECT_TRUE(r.calls.empty());

    ASSERT_TRUE(play.Apply("pause on").ok);
    EXPECT_TRUE(play.Paused());
    ASSERT_TRUE(play.Apply("speed 2.5").ok);
    EXPECT_EQ(play.Speed(), 2.5);
    ASSERT_TRUE(play.Apply("position 100").ok);
    // Positions count from 1 in the control text and from 0 in the library, so 100 of 100 becomes
    // 99, both here and in the library call.
    EXPECT_EQ(seekedTo, 99u);
    ASSERT_EQ(r.calls.size(), 3u);
    EXPECT_EQ(r.calls[0].type, SequencerApi::eConfigPause);
    EXPECT_EQ(r.calls[1].type, SequencerApi::eConfigPlaybackSpeed);
    EXPECT_EQ(ValueOf<double>(r.calls[1]), 2.5);
    EXPECT_EQ(r.calls[2].type, SequencerApi::eConfigPlayImage);
    EXPECT_EQ(ValueOf<uint32_t>(r.calls[2]), 99u);

    // Refused by the library: reported, and the page's state stays as it was.
    r.result = SequencerApi::eOvx4BadIndex;
    // A marker that neither the earlier seek (99) nor this one (49) would leave, so it shows
    // whether onSeek ran.
    seekedTo = 7;
    const ControlResult res = play.Apply("position 50");
    EXPECT_FALSE(res.ok);
    EXPECT_NE(res.text.find("not indexed"), std::string::npos);
    EXPECT_EQ(seekedTo, 7u);
    r.result = SequencerApi::eOvx4OutOfRange;
    EXPECT_FALSE(play.Apply("pause off").ok);
    EXPECT_TRUE(play.Paused());
}

TEST(LiveJson, StringsAreAlwaysValidJsonAndUtf8) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"plain", "\"plain\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"line\nnext\t", "\"line\\nnext\\u0009\""},
        {"caf\xC3\xA9", "\"caf\xC3\xA9\""},             // valid UTF-8 kept
        {"bad\xC3", "\"bad\\ufffd\""},                  // cut sequence
        {"\xE0\x80\x80", "\"\\ufffd\\ufffd\\ufffd\""},  // overlong form
        {"\xED\xA0\x80", "\"\\ufffd\\ufffd\\ufffd\""},  // surrogate
        {"\xFF", "\"\\ufffd\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(JsonString(c.in), c.out) << c.in;
    }
}

}  // namespace
}  // namespace ovx4tool
