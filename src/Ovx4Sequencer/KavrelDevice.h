// One sonar head: its shared settings record, its one-time set-up, and its ping cycle (packet
// dispatch, images for the host, ping configurations and stay-alives).
#ifndef OVX4_OVX4SEQUENCER_KAVRELDEVICE_H_
#define OVX4_OVX4SEQUENCER_KAVRELDEVICE_H_

#include <atomic>
#include <cstdint>

#include <boost/chrono/system_clocks.hpp>
#include <boost/function.hpp>
#include <boost/thread/mutex.hpp>

#include "DUZLogDataTypes/ecdlogtargetimage.h"
#include "Ovx4Sequencer/Threading.h"
#include "console/kavrel_rx_buffer.h"
#include "console/kavrel_status.h"
#include "console/ping_buffer.h"
#include "console/target_image.h"

namespace console {

// Chirp (pulse compression) choice.
enum CHIRP_MODE : int32_t {
    CHIRP_OFF = 0,
    CHIRP_ON = 1,
    CHIRP_AUTO = 2,  // on when the transmit length is above 8
};

// Transducer frequency choice.
struct KavrelTorvikdConfig {
    // 0 automatic by range (low from 40 m), 1 low, 2 high; any other value counts as low.
    std::atomic<int32_t> frequencyMode{0};
    // Passed unchanged as the third argument of KAVX_ConfigureTransducerFrequency.
    std::atomic<uint8_t> transducerFlag{0};
};

// Window edges given to KavrelDevice::SetBeamsSpacing, degrees.
struct ApertureConfig {
    double first = 0.0;
    double second = 0.0;
};

// Rows of the gain table: 2 x (frequency is high) + (chirp on).
constexpr int kGainTableRows = 4;
// Columns: boost 1, boost 2, boost 3, clamp.
constexpr int kGainTableColumns = 4;

// The sonar settings shared by every device. The sequencer owns the one record; devices keep a
// reference and read it at every ping, so a change reaches each head with its next ping.
//
// Thread-safety: every field is atomic. The host's thread writes (range, gain, simulateADC) while
// the sequencer and delivery threads read; each field is read and written whole.
struct KavrelConfig {
    std::atomic<float> sos{1500.0f};            // speed of sound, m/s
    std::atomic<double> range{20.0};            // metres, 1.0 to 150.0 from the host
    std::atomic<uint16_t> gain{60};             // percent, 1 to 100 from the host
    std::atomic<uint32_t> interPingPeriod{20};  // sent x 100000
    std::atomic<CHIRP_MODE> chirpMode{CHIRP_AUTO};
    std::atomic<uint8_t> simulateADC{0};  // heads send a test pattern when set
    std::atomic<uint8_t> outOfWaterOverride{1};
    std::atomic<uint32_t> velocimeterSos{0};  // low 16 bits sent by SetSOS
    std::atomic<uint32_t> runMode{0};         // low 16 bits sent with KAVX_SetRunMode
    KavrelTorvikdConfig transducerConfig;
    std::atomic<uint8_t> zoomExpected{0};  // a zoom image is expected with each ping
    // Gain boost 1 to 3 and gain clamp per frequency and chirp state.
    std::atomic<uint16_t> gainTable[kGainTableRows][kGainTableColumns] = {
        {18, 24, 42, 99},  // low frequency, chirp off
        {3, 9, 27, 89},    // low frequency, chirp on
        {30, 36, 54, 90},  // high frequency, chirp off
        {30, 36, 54, 90},  // high frequency, chirp on
    };
};

}  // namespace console

// One sonar head, identified by its sonar id. A single large object (its reassembly pool is
// about 52 MB), made by the sequencer on the first packet of its id and kept while the
// sequencer lives.
//
// Threads: the comms delivery thread calls OnMessage (and, through the reassembly buffer,
// OnPingCompleted); the sequencer thread calls getData. The ping trigger logic (CheckPingStatus
// with SendPing and every comms call it makes) runs under the device's lock on either thread.
// The message callback is called with no device lock held.
class KavrelDevice {
  public:
    // (message type, length, data); the sequencer's onKavrelMessageReceived.
    typedef boost::function<void(unsigned int, unsigned int, const char*)> MessageCallback;

    // A head whose last status packet is more than this many whole seconds old is not served:
    // it counts as lost until its status returns.
    static constexpr int64_t kServingWindowSeconds = 5;

    // `config` must outlive the device. All time points start now.
    KavrelDevice(unsigned int id, console::KavrelConfig& config, MessageCallback callback,
                 bool live);
    // Tells the comms library to forget the sonar id first. Call only once no packet can reach
    // the device any more.
    virtual ~KavrelDevice();
    KavrelDevice(const KavrelDevice&) = delete;
    KavrelDevice& operator=(const KavrelDevice&) = delete;

    // Dispatches one packet (delivery thread). Ping packets go to the reassembly buffer; a status
    // packet is decoded, refreshes the last status time and goes to the host as message 0 with
    // length 110. A status packet that shows the head has come back (after more than the
    // serving window without status, or with its up-time gone back: it restarted and lost its
    // set-up) makes the next service pass set the head up again and ping it at once. Packets
    // shorter than their type needs are dropped; other types are ignored.
    void OnMessage(unsigned int type, unsigned int length, const char* data);
    // Called by the reassembly buffer after it has queued a completed ping (delivery thread):
    // triggers the next ping at once while live, unless an earlier ping still waits to be
    // built as well: then the sequencer triggers it as soon as it has built one. So a host
    // that falls behind slows the ping cycle down, with at most two pings waiting, instead of
    // filling the pool (each image a whole pool late) and then losing pings to the reping rule.
    void OnPingCompleted();

    // One service pass (sequencer thread): configures the head once its address is known; while
    // live, delivers one completed ping and applies the ping trigger and stay-alive rules.
    void getData();
    // Delivers the oldest completed ping as message 1 (length 328, the device's image). Returns
    // true when none is queued and none has been for 2 whole seconds (a ping is overdue), or
    // when a ping held back for want of a free buffer may now be triggered.
    bool CheckPingBuffer();
    // Ping trigger and stay-alive rules; `due` is true when a ping completed or is overdue.
    void CheckPingStatus(bool due);
    // Stages and sends the whole ping configuration. Call under the device lock.
    void SendPing();
    // True (and restarts the interval) when more than `seconds` whole seconds have passed since
    // the last stay-alive. Call under the device lock.
    bool IsStayAliveRequired(unsigned int seconds);
    // Whole seconds since the last status packet (or since construction). Any thread.
    int64_t getLastStatusTime() const;
    // Call under the device lock.
    void ResetStayAliveTime();
    void ResetPingTriggerTime();

    // Head set-up, as soon as the status packets have given its address, and again each time
    // the head comes back (sequencer thread). Writes "Reconfiguring ... <id>".
    void ConfigureSonar();
    // Per-ping settings, called by SendPing under the device lock.
    void SetGain();
    void SetSOS();
    void setChirp(console::CHIRP_MODE mode);
    bool isLowFrequency(const console::KavrelTorvikdConfig* transducer) const;
    void SelectTranducerFrequency(const console::KavrelTorvikdConfig* transducer);

    // Not used by the ping cycle.
    void SetBeamsSpacing(const console::ApertureConfig* aperture);
    // Adapts rows 0 and 1 of the shared gain table to a Halvik or Torvik head (every device sees
    // the change).
    void UpdateGainClampParam();
    void advertiseNetworkInterface(bool gigabit);
    static bool isValidRange(double range);
    static bool isValidGain(unsigned short gain);

    // Whether the device pings and delivers images (false while the recorder plays back).
    // Written by the sequencer thread, read on both.
    void setLive(bool live) { live_.store(live); }
    bool isLive() const { return live_.load(); }

    unsigned short SonarId() const { return sonarId_; }
    // Whether a status packet of the head has been decoded: only a head that has answered can
    // be lost. Any thread.
    bool HasAnswered() const { return answered_.load(); }
    // Whether the host was last told that the head is lost (sequencer thread only: the
    // sequencer reports a head lost and back, and keeps the state here).
    bool ReportedLost() const { return reportedLost_; }
    void SetReportedLost(bool lost) { reportedLost_ = lost; }
    bool IsConfigured() const { return configured_.load(); }
    // The newest image. Read it only inside the message-1 callback (sequencer thread).
    const CTgtImg& Image() const { return image_; }
    // The status decoder; its model and address queries may be read from any thread.
    const console::KavrelStatus& Status() const { return status_; }
    // Packets dropped because they were shorter than their type needs.
    uint32_t DroppedPackets() const;
    // Whether a completed ping waits to be delivered. Any thread.
    bool HasQueuedPing() const { return !pingQueue_.Empty(); }
    // Pings dropped because the reassembly pool was full (every slot still awaiting its build).
    uint32_t DroppedPings() const { return rxBuffer_.droppedPings(); }
    // The line counts of the newest image: false before the first. Set before the image goes
    // to the host, so that inside its message-1 callback they belong to that image. Any thread.
    bool LastImageLines(console::ImageLineCounts& counts) const;

  private:
    typedef boost::chrono::steady_clock Clock;

    void WriteProgressLine(const char* text);
    void StoreImageLines(const console::ImageLineCounts& counts);

    std::atomic<bool> live_;
    // Declared before the reassembly buffer, which keeps references to both.
    Queue<console::PingBuffer*> pingQueue_;  // own lock: pushed on delivery, popped on sequencer
    console::KavrelStatus status_;
    console::KavRxBuffer rxBuffer_;
    console::KavrelConfig& config_;
    Clock::time_point lastPingBufferTime_;  // sequencer thread only
    console::TargetImage imageBuilder_;     // sequencer thread only
    CTgtImg image_;  // built on the sequencer thread; chirpEnabled and gainPercent are atomic
    Clock::time_point pingTriggerTime_;       // guarded by lock_
    Clock::time_point stayAliveTime_;         // guarded by lock_
    std::atomic<Clock::rep> lastStatusTime_;  // steady-clock ticks since its epoch
    MessageCallback callback_;                // set at construction, read only
    boost::mutex lock_;
    std::atomic<bool> configured_{false};  // written by the sequencer thread
    // The head came back and needs its set-up again: set on the delivery thread, taken
    // (exchanged) by ConfigureSonar.
    std::atomic<bool> setUpAgain_{false};
    bool pingAfterSetUp_ = false;        // sequencer thread only: a head set up again pings at once
    bool reportedLost_ = false;          // sequencer thread only
    std::atomic<bool> answered_{false};  // set on the delivery thread
    const uint16_t sonarId_;
    std::atomic<uint32_t> droppedStatusPackets_{0};
    // A completed ping found an earlier one still waiting and left its trigger to the sequencer.
    // Set on the delivery thread, taken (exchanged) by whichever thread triggers.
    std::atomic<bool> triggerHeldBack_{false};
    // The newest image's line counts packed into one word, so that a reader never sees the
    // counts of two images mixed: bit 63 set once an image was built, expected, arrived and
    // reported missing in 16 bits each from bit 32, 16 and 0. Written by the sequencer thread.
    std::atomic<uint64_t> imageLines_{0};
};

#endif  // OVX4_OVX4SEQUENCER_KAVRELDEVICE_H_
