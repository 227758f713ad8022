// The library's exported interface: start it with one callback, configure it, stop it.
//
// Calling order: StartOvx4, any number of Ovx4ConfigSequencer calls, StopOvx4; after StopOvx4
// the library can be started again. The host calls these from one thread at a time and never
// from inside its callback (GetLiveImageLines excepted, which is meant for the callback).
#ifndef OVX4_OVX4SEQUENCER_OVX4SEQUENCERAPI_H_
#define OVX4_OVX4SEQUENCER_OVX4SEQUENCERAPI_H_

#include <cstddef>
#include <string>

#include <boost/function.hpp>

// "v1.0.0", a newline, then the notice line. Built when the library is loaded, never changed.
extern const char OVX4_VERSION_STRING[];

namespace SequencerApi {

// Result codes of the exported functions.
enum EOvx4Result : long {
    eOvx4Ok = 0,              // done (also: a configuration ignored as documented)
    eOvx4AlreadyStarted = 1,  // StartOvx4 while started
    eOvx4NotStarted = 2,      // configuration or stop while stopped
    eOvx4OutOfRange = 4,      // value outside its range
    eOvx4WrongSize = 5,       // value of the wrong size
    eOvx4BadIndex = 6,        // index outside the playback list
    eOvx4NoImage = 7,         // GetLiveImageLines: no live image of that sonar yet
};

// Configuration types of Ovx4ConfigSequencer, with the form of the value they point to.
enum EOvx4ConfigType {
    eConfigRange = 0,          // double, metres, 1.0 to 150.0 (size 8; other sizes ignored)
    eConfigGain = 1,           // 32-bit unsigned, percent, 1 to 100 (size 4; others ignored)
    eConfigSimulateADC = 2,    // one byte (size 1; others ignored)
    eConfigRecordFolder = 3,   // address of a std::string: prefix of the recording directories
    eConfigRecord = 4,         // one byte, non-zero records (size 1, else 5)
    eConfigPlayFiles = 5,      // address of a std::vector<std::string> of paths (size 24, else 5)
    eConfigPlayFileIndex = 6,  // 32-bit unsigned file index (size 4, else 5; too large: 6)
    eConfigPause = 7,          // one byte, non-zero pauses (size 1, else 5)
    eConfigLoop = 8,           // one byte, non-zero repeats playback (size 1, else 5)
    eConfigStopPlayback = 9,   // value not read
    // Extensions; types 12 and above are ignored (result 0).
    eConfigPlaybackSpeed = 10,  // double dividing every recorded gap, 0.05 to 100 (size 8, else
                                // 5; outside: 4); 1.0 again when playback stops or a list is given
    eConfigPlayImage = 11,      // 32-bit unsigned image number across the playback list (size 4,
                                // else 5; not indexed yet: 6): continues playback at that image
};

// Message types delivered to the host callback, with their payload lengths. A payload pointer
// is valid only during the call; the library overwrites the object behind it later.
enum EOvx4MessageType : unsigned int {
    eMsgSonarStatus = 0,    // 110 bytes: a head's raw status packet (comms delivery thread)
    eMsgLiveImage = 1,      // 328 bytes: a device's CTgtImg (sequencer thread)
    eMsgRecordInfo = 2,     // 72 bytes: console::SOutputFileInfo of the recording file
    eMsgPlayImage = 3,      // 328 bytes: the player's CTgtImg
    eMsgFileIndex = 4,      // 4 bytes: index in the playback list of the file played
    eMsgStatusText = 5,     // 32 bytes: a std::string status text (loader thread)
    eMsgSonarPresence = 6,  // 4 bytes: SSonarPresence, a head lost or back (sequencer thread)
};

// Whether a head answers: it is lost once it has sent no status for more than 5 seconds (its
// images stop, and it is neither pinged nor kept alive), and back with its next status. A head
// that comes back is set up and pinged again, with the current settings.
enum ESonarPresence : unsigned char {
    eSonarLost = 0,
    eSonarBack = 1,
};

// Payload of message 6 (eMsgSonarPresence): sent once when a head is lost and once when it is
// back, before its first image after the return.
struct SSonarPresence {
    unsigned short sonarId;
    unsigned char state;     // ESonarPresence
    unsigned char reserved;  // 0
};
static_assert(sizeof(SSonarPresence) == 4, "SSonarPresence is 4 bytes");
static_assert(offsetof(SSonarPresence, sonarId) == 0, "sonar id at byte 0");
static_assert(offsetof(SSonarPresence, state) == 2, "state at byte 2");
static_assert(offsetof(SSonarPresence, reserved) == 3, "reserved byte at byte 3");

// Called as (message type, payload length, payload). Entered from several library threads,
// possibly at the same time. It must not call StartOvx4 or StopOvx4.
typedef boost::function<void(unsigned int, unsigned long, const char*)> Ovx4Callback;

// Creates and starts the library with `callback` (which may be empty: nothing is delivered).
// 0 started; 1 already started (nothing changes, the callback included). Raises
// boost::thread_resource_error when the sequencer thread cannot be made; the library then
// counts as started until StopOvx4.
long StartOvx4(Ovx4Callback callback);

// Hands one setting to the library: 2 when not started, otherwise the code of the type
// (see EOvx4ConfigType). `size` is the size of *value in bytes.
long Ovx4ConfigSequencer(EOvx4ConfigType type, unsigned long size, const void* value);

// Stops everything and destroys the library: 0 stopped, 2 not started. Returns once the
// sequencer thread has ended and no callback is running.
long StopOvx4();

// The range lines of one live image (GetLiveImageLines). A row of a live image holds the
// samples of its own ping or zeros, never a row of an earlier ping: a line that did not arrive
// for the ping leaves its row (and its line information) zero, in the image and in the
// recording alike.
struct SLiveImageLines {
    unsigned int expected;         // rows of the image: its numRangeLines
    unsigned int arrived;          // rows filled by a line of the image's ping; the rest are zero
    unsigned int reportedMissing;  // lines the head reported lost for the ping, in rows
};
static_assert(sizeof(SLiveImageLines) == 12, "SLiveImageLines is three 32-bit counts");

// The line counts of the newest live image of sonar `sonarId`. Called inside the host callback
// of a message 1 (eMsgLiveImage) with the image's sonarId, they are those of the image being
// delivered; the share of its lines that arrived is arrived / expected. May be called from the
// host's thread or from inside the callback, never from another thread while StopOvx4 runs.
// Result: 0 filled in; 2 not started; 5 `lines` is null; 7 no live image of that sonar yet.
long GetLiveImageLines(unsigned short sonarId, SLiveImageLines* lines);

// The version text. Valid in every state, for the life of the process.
const char* GetLibraryVersionInfo();

// Kept for compatibility: do nothing and return 0. Recording and playback are controlled by
// configuration types 3 to 9.
long Record(std::string);
long Playback(std::string);

}  // namespace SequencerApi

#endif  // OVX4_OVX4SEQUENCER_OVX4SEQUENCERAPI_H_
