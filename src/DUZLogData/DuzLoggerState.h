// The one state that the recorder and the player share.
#ifndef OVX4_DUZLOGDATA_DUZLOGGERSTATE_H_
#define OVX4_DUZLOGDATA_DUZLOGGERSTATE_H_

#include <atomic>
#include <cstdint>

// States of the recorder and player; one state serves recording and playback together. The host
// sets requests (configuration), the sequencer thread moves them on (one step per pass).
enum EDuzLoggerState : uint32_t {
    eIdle = 0,
    ePlaying = 1,
    ePaused = 2,
    ePlayFile = 4,
    eStopPlayback = 5,
    eStartRecord = 6,
    eRecording = 7,
    eStopRecord = 8,
    ePlayImage = 9,
};

using DuzLoggerState = std::atomic<uint32_t>;

// Moves `state` from `from` to `to` unless the host changed it in the meantime.
inline bool MoveDuzLoggerState(DuzLoggerState& state, uint32_t from, uint32_t to) {
    return state.compare_exchange_strong(from, to);
}

#endif  // OVX4_DUZLOGDATA_DUZLOGGERSTATE_H_
