// Controls of the simulated heads behind the comms stand-in, for hosts and tests. Not part of
// the maker's library: code that must also run with real heads does not call these.
//
// Without any set-up the simulator runs one default head: sonar id 1, type code 30 (Torvik),
// BF version word 0x1403, DA version word 0x1408, address 127.0.0.1 (0x7F000001). Each head
// sends a status packet about once a second while the network runs and answers every ping
// configuration sent to its id with one ping.
//
// Thread-safety: every function may be called from any thread. Functions taking a sonar id of
// a head return 1 when that head exists and 0 otherwise (nothing changed).
#ifndef KAVRELCOMMS_KAVRELSIM_H_
#define KAVRELCOMMS_KAVRELSIM_H_

#include "KavrelComms/KavrelComms.h"

#ifdef __cplusplus
extern "C" {
#endif

// The configuration a head received with its last KAVX_SendKavrelPingConfig.
typedef struct KavSimPingConfig {
    double range;                  // metres
    float speedOfSound;            // m/s
    unsigned int interPingPeriod;  // ticks of 10 ns
    unsigned short percentGain;    // percent
    unsigned short outOfWaterOverride;
    unsigned short runModeUnit;
    unsigned short runMode;
    short txSourceLevel;
    unsigned short simulateADC;
    unsigned short compressionCode;  // as requested by KAVX_SetRangeCompression
    unsigned short compressionFlag;
    unsigned short filterBank;  // bit 15: chirp
    unsigned short gainBoost[3];
    unsigned short gainClamp;
    short beamSpacingMode;
    float beamSpacingFirst;  // degrees
    float beamSpacingLast;   // degrees
    unsigned char auxPower;
    unsigned char lowFrequency;
    unsigned char transducerFlag;
    unsigned char defaultsSet;     // KAVX_SetPingToDefaults came before the send
    unsigned char autoConfigured;  // KAVX_AutoPingConfig came between defaults and send
} KavSimPingConfig;

// ---- Set-up ----

// Back to the default set-up without faults: stops the network if it runs, unregisters the
// handler, forgets every id's state, call log and counters, network start result 1, status
// period 1000 ms. Ignored when called from inside the handler.
void KAVSIM_Reset(void);

// Adds a head (BF version 0x1403, DA version 0x1408 on Mk2 models; model defaults otherwise).
// ipAddress has the first dotted byte as its most significant byte. The first call after a
// reset replaces the default head. Returns 1; 0 while the network runs, for id 0 or for an id
// that already has a head.
int KAVSIM_AddHead(unsigned short sonarId, unsigned char typeCode, unsigned int ipAddress);

// Firmware version words the head reports (high byte major, low byte minor).
int KAVSIM_SetHeadVersions(unsigned short sonarId, unsigned short bfVersion,
                           unsigned short daVersion);

// Result of the next KAV_StartKavrelNetworkWithResult; 0 makes it fail. Default 1.
void KAVSIM_SetNetworkStartResult(int result);

// Interval between a head's status packets, clamped to 10 ms .. 60 s. Default 1000 ms.
void KAVSIM_SetStatusPeriodMs(unsigned int periodMs);

// ---- Faults and modes of one head ----

// Percentage (0 to 100) of range line packets the head loses on the way; the extended tail
// reports them as missing.
int KAVSIM_SetLineLossPercent(unsigned short sonarId, double percent);
// false: the head sends status only; ping configurations sent to it are ignored.
int KAVSIM_SetPinging(unsigned short sonarId, bool pinging);
// true: the head sends nothing at all.
int KAVSIM_SetSilent(unsigned short sonarId, bool silent);
// Power cycle: the head goes off now (it sends nothing, ping configurations sent to it are
// lost, a ping on its way goes out to its end) and comes back after silentMs milliseconds with
// its set-up lost: it sends status again, with its up-time started afresh, address word 20 at 0
// and status byte bit 0 clear, but ignores ping configurations until the library sets it up
// again with KAVX_TxToAltIPAddress(id, 1).
int KAVSIM_PowerCycle(unsigned short sonarId, unsigned int silentMs);
// true: the head's pings lose their plain and extended tails, so they never complete.
int KAVSIM_SetLostTails(unsigned short sonarId, bool lost);
// true: every ping configuration is answered at once with a ping built once beforehand (no
// travel time, no inter-ping period, no scene generation per ping), for measuring the host.
int KAVSIM_SetFloodMode(unsigned short sonarId, bool flood);
// true: the head runs free: after each ping it pings again with the same configuration, at its
// ping period (at once in flood mode; a replaying head keeps the period), without waiting for the
// host's next configuration; a configuration from the host replaces the one waiting rather than
// adding a ping. A host slower than its heads then falls behind and must drop, as with real heads.
int KAVSIM_SetFreeRunning(unsigned short sonarId, bool freeRunning);
// true: the head replays one ping. The first configuration answered builds the ping's range
// lines from the scene once; every configuration is then answered at once with the same lines,
// only the per-ping fields changed: the ping number and id, the head's fields from the
// configuration, the tails' counters and up time, and the ping number (little-endian) in the
// first two samples of range line 0, so that a host can tell which ping an image came from.
// The lines are built again only when a configuration of another geometry or gain arrives. Line
// loss, lost tails and the zoom image do not apply. For measuring the host at rates the scene
// generation could not keep up with.
int KAVSIM_SetReplayMode(unsigned short sonarId, bool replay);
// Replay mode: the steady-clock time (nanoseconds since the clock's epoch, as
// std::chrono::steady_clock counts them) at which the head handed the extended tail of ping
// pingNumber to the handler. Returns 1 and sets *steadyNs when that ping is among the head's
// last 4096; 0 otherwise (no such head, no replay, ping unknown or overwritten, null out).
// Lock-free on the head's side: recording a time costs the delivery thread two atomic stores.
int KAVSIM_ReplayTailTime(unsigned short sonarId, unsigned short pingNumber, long long* steadyNs);
// Seed of the head's synthetic scene (default: the sonar id). Same seed, same samples.
int KAVSIM_SetSceneSeed(unsigned short sonarId, unsigned int seed);
// Zoom configuration of an id (kept across KAVX_SetPingToDefaults, taken with every send).
// Returns 0 when config is null.
int KAVSIM_SetAcousticZoom(unsigned short sonarId, const AcousticZoomConfig* config);

// ---- Packets and observation ----

// Hands one raw packet (copied into a buffer of exactly length bytes) to the registered
// handler on the delivery thread and returns once it was handled. Returns 1 when handled, 0
// when the network is not running, no handler is registered, length < 0, or data is null
// with length > 0. Called from inside the handler, the handler is called directly.
int KAVSIM_Deliver(int type, int length, const char* data);

// 1 while the network runs.
int KAVSIM_IsNetworkRunning(void);

// Per id: ping configurations sent, and gain (percent) and range (metres) of the last one
// (0 before the first).
unsigned int KAVSIM_PingConfigsSent(unsigned short id);
unsigned short KAVSIM_LastSentGain(unsigned short id);
double KAVSIM_LastSentRange(unsigned short id);
// Copies the last sent configuration of id into *out. Returns 0 when none was sent yet.
int KAVSIM_LastSentConfig(unsigned short id, KavSimPingConfig* out);

// Pings and status packets the head of sonarId has sent (whole, to the handler or to nobody).
unsigned int KAVSIM_HeadPingsSent(unsigned short sonarId);
unsigned int KAVSIM_HeadStatusSent(unsigned short sonarId);
// Waits until the head has sent at least count pings (or status packets), at most timeoutMs.
// Returns 1 when reached, 0 on timeout or when there is no such head.
int KAVSIM_WaitHeadPingsSent(unsigned short sonarId, unsigned int count, unsigned int timeoutMs);
int KAVSIM_WaitHeadStatusSent(unsigned short sonarId, unsigned int count, unsigned int timeoutMs);

// The comms calls made for id, oldest first, one per line ("KAVX_SetPercentGain\n" ...); the
// network calls, which take no id, are logged under id 0. The detailed form adds the arguments
// ("KAVX_SetPercentGain(1,70)"). Writes at most size bytes including a terminating NUL and
// returns the length of the whole log (as snprintf does). The log keeps the latest 4096 calls.
int KAVSIM_CallLog(unsigned short id, char* buf, int size);
int KAVSIM_CallLogDetailed(unsigned short id, char* buf, int size);
void KAVSIM_ClearCallLog(unsigned short id);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // KAVRELCOMMS_KAVRELSIM_H_
