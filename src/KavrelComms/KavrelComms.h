// C interface of the Kavrel comms library: network, packet handler, per-sonar staged ping
// configuration, commands and queries.
//
// This build is a stand-in with simulated heads behind the network calls (see KavrelSim.h for
// its controls); a host with real heads links the maker's libKavrelComms.so instead, which has
// the same soname and the same C interface.
//
// Thread-safety: every operation may be called from any thread, including from inside the
// registered handler on the delivery thread. Operations that take a sonar id act on the state
// kept for that id; an id never seen before starts with the default set-up.
#ifndef KAVRELCOMMS_KAVRELCOMMS_H_
#define KAVRELCOMMS_KAVRELCOMMS_H_

#include <stddef.h>

#ifndef __cplusplus
#include <stdbool.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Zoom configuration record of one sonar, 48 bytes. Hosts read and write it by address, so its
// byte layout is part of the interface.
typedef struct AcousticZoomConfig {
    unsigned char enabled;  // 0: no zoom image; otherwise the head sends one with every ping
    unsigned char mode;     // 0: window placed by the fields below; kept as given otherwise
    unsigned char reserved[6];
    double zoomFactor;     // magnification of the zoom image over the main image
    double centreRange;    // metres; 0 places the window at half the range
    double rangeSpan;      // metres; 0 spans a quarter of the range
    double centreBearing;  // degrees, in the unit and sign of the bearing table
    double bearingSpan;    // degrees; 0 spans a quarter of the aperture
} AcousticZoomConfig;

#ifdef __cplusplus
static_assert(sizeof(AcousticZoomConfig) == 48, "AcousticZoomConfig is 48 bytes");
static_assert(offsetof(AcousticZoomConfig, enabled) == 0, "enabled flag at byte 0");
static_assert(offsetof(AcousticZoomConfig, mode) == 1, "mode at byte 1");
static_assert(offsetof(AcousticZoomConfig, zoomFactor) == 8, "zoom factor at byte 8");
static_assert(offsetof(AcousticZoomConfig, centreRange) == 16, "window from byte 16");
static_assert(offsetof(AcousticZoomConfig, bearingSpan) == 40, "window ends at byte 48");
#endif

// Packet types: the first argument of the packet handler. Every packet carries the sonar id of
// the head that sent it as a little-endian 16-bit word at byte 2.
typedef enum KavrelPacketType {
    eKavPingHead = 0,       // head of a ping of the main image
    eKavPingLine = 1,       // one range line of the main image
    eKavPingTail = 2,       // plain tail of the main image
    eKavStatus = 3,         // the head's status (110 bytes)
    eKavPingTailEx = 10,    // extended tail of the main image: ends the ping
    eKavAZPingHead = 28,    // head of the acoustic zoom image
    eKavAZPingLine = 29,    // one range line of the zoom image
    eKavAZPingTail = 30,    // plain tail of the zoom image
    eKavAZPingTailEx = 31,  // extended tail of the zoom image
    eKavDiscarded = 33,     // carries nothing a host uses; dropped unread
} KavrelPacketType;

// Head type codes: byte 25 of a status packet (the high byte of its 16-bit word at byte 24).
// Torvik, dual Torvik and Halvik heads are of the Mk2 platform, both Pellik codes of the
// Pellik's; the early codes and any code not named here are Mk1 heads.
typedef enum KavrelHeadType {
    eKavHeadEarly3 = 3,
    eKavHeadEarly6 = 6,
    eKavHeadDualTorvik = 29,
    eKavHeadTorvik = 30,
    eKavHeadPellik31 = 31,
    eKavHeadPellik32 = 32,
    eKavHeadHalvik = 33,
    eKavHeadEarly208 = 208,
} KavrelHeadType;

// The packet handler: (packet type, packet length in bytes, packet bytes). Called on the
// library's delivery thread, one packet at a time; the bytes are valid only during the call.
typedef void (*KavrelHandlerFunction)(int type, int length, char* data);

// ---- Network ----

// Writes the library's version text, NUL-terminated, into text (at most length bytes including
// the NUL). Returns the number of characters written, 0 when text is null or length < 1.
int KAV_GetVNumString(char* text, int length);

// Starts the network and its delivery thread. Returns non-zero when the network runs (also
// when it was already running), 0 when it could not be started.
int KAV_StartKavrelNetworkWithResult(unsigned short options);

// Sets the software mode text (copied; at most 31 characters are kept). Null is ignored.
void KAV_SetKavrelSoftwareMode(char* mode);

// Registers the packet handler; null unregisters it. When called from any thread other than the
// delivery thread, returns only after a handler call in progress has finished, so the old
// handler is not running and will not be called again.
void KAV_SetHandlerFunction(void (*handler)(int, int, char*));

// Stops the network: no packet is delivered after it returns, and the delivery thread has ended
// (called from inside the handler, the thread ends as soon as the handler returns).
void KAV_StopKavrelNetwork(void);

// ---- Sonar set-up (kept until KAVX_DeleteSonarID) ----

void KAVX_SetHeadType(unsigned short id, int typeCode);
// Beams the head forms; 0 or more than the head supports selects the most it supports.
void KAVX_SetKavrelBeams(unsigned short id, unsigned short beams);
// Address bytes from least to most significant byte of the address, then the mask bytes.
void KAVX_UseAltSonarIPAddress(unsigned short id, unsigned char a0, unsigned char a1,
                               unsigned char a2, unsigned char a3, unsigned char m0,
                               unsigned char m1, unsigned char m2, unsigned char m3);
void KAVX_TxToAltIPAddress(unsigned short id, int enable);
void KAVX_SetPingMode(unsigned short id, unsigned short mode);
void KAVX_SetVDSLSetting(unsigned short id, unsigned short setting);
void KAVX_SetVelocimeterMode(unsigned short id, unsigned short mode, unsigned short sos);
// Forgets the set-up and staged configuration of id (the head itself keeps running).
void KAVX_DeleteSonarID(unsigned short id);
void KAVX_SetNetworkConfigToDefaults(unsigned short id);
void KAVX_SetNetworkAdvertiseGigaBit(unsigned short id, unsigned short advertise);
void KAVX_SendKavrelNetworkConfig(unsigned short id);

// ---- Ping configuration, staged per id ----
// KAVX_SetPingToDefaults starts a new staged configuration (the operating point of the last
// KAVX_AutoPingConfig, everything else at its default); the setters change it;
// KAVX_SendKavrelPingConfig sends a snapshot that the head answers with one ping. Later
// staging never changes a configuration already sent.

void KAVX_SetPingToDefaults(unsigned short id);
void KAVX_SetExtModeOutOfWaterOverride(unsigned short id, unsigned short override);
// Period between pings in ticks of 10 ns (20 ms is 2000000).
void KAVX_SetInterPingPeriod(unsigned short id, unsigned int period);
void KAVX_SetRunMode(unsigned short id, unsigned short unit, unsigned short mode);
void KAVX_SetTXSourceLevel(unsigned short id, short level);
// Non-zero: the head sends a test pattern instead of acoustic samples.
void KAVX_SetExtModeSimADCFlag(unsigned short id, unsigned short flag);
// code n asks for a range compression factor of 2^n; the head raises it when needed to keep a
// ping within 2500 range lines.
void KAVX_SetRangeCompression(unsigned short id, unsigned short code, unsigned short flag);
// Bit 15 selects the chirp (pulse compression) filter.
void KAVX_SetFilterBank(unsigned short id, unsigned short bank);
// Range in metres, gain in percent, speed of sound in m/s; also sets the transmit length.
void KAVX_AutoPingConfig(unsigned short id, float range, unsigned short gain, float sos);
void KAVX_SetPercentGain(unsigned short id, unsigned short gain);
void KAVX_SetGainBoostParams(unsigned short id, unsigned short boost1, unsigned short boost2,
                             unsigned short boost3);
void KAVX_SetGainClamp(unsigned short id, unsigned short clamp);
void KAVX_SetAuxPower(unsigned short id, bool on);
void KAVX_ConfigureTransducerFrequency(unsigned short id, bool lowFrequency, bool flag);
// Bearings of the first and last beam in degrees (default: +half to -half the aperture).
void KAVX_SetBeamSpacing(unsigned short id, short mode, float first, float last);
void KAVX_SendKavrelPingConfig(unsigned short id);
void KAVX_SendKavrelStayAlive(unsigned short id);

// ---- Queries, answered from the staged configuration and the head's model ----

// Transmit length of the staged configuration; chirp pays off above 8.
int KAVX_GetTXLength(unsigned short id);
// Smallest power-of-two range compression factor that keeps the staged range within 2500
// range lines.
int KAVX_GetRequestedCompressionFactor(unsigned short id);
// Staged filter bank; the top bit is the chirp flag.
unsigned short KAVX_GetFilterBank(unsigned short id);
// Horizontal aperture of the head in whole degrees.
int KAVX_GetKavrelAperture(unsigned short id);
// Returns the number of beams n; when bearings is not null it is filled with n floats, the
// bearing of every beam in degrees (the caller provides room for n).
int KAVX_GetKavrelBeams(unsigned short id, float* bearings);
// Modulation (range sample) frequency of the head in Hz, before range compression.
int KAVX_GetKavrelModFrequency(unsigned short id);
// Fills *config with the zoom configuration of id. Returns 1, or 0 when config is null.
int KAVX_GetAcousticZoomConfig(unsigned short id, AcousticZoomConfig* config);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // KAVRELCOMMS_KAVRELCOMMS_H_
