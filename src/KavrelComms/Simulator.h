// The state behind the comms interface: per-id staged configuration, set-up and call log, the
// simulated heads, and the network's delivery thread that sends their packets to the
// registered handler.
//
// One process-wide instance (Instance()); it is never destroyed, so the C interface stays
// callable from static destructors, but the network is stopped at exit.
//
// Locks: mu_ guards everything marked (mu); handlerMu_ guards the handler and its call state.
// The two are never held together, and neither is held while the handler runs, so the handler
// may call back into the interface.
#ifndef KAVRELCOMMS_SIMULATOR_H_
#define KAVRELCOMMS_SIMULATOR_H_

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "KavrelComms/HeadModel.h"
#include "KavrelComms/HeadSimulator.h"
#include "KavrelComms/KavrelComms.h"
#include "KavrelComms/KavrelSim.h"
#include "KavrelComms/LineCache.h"

namespace kavsim {

struct CallLogEntry {
    char text[80];
};

// What the library keeps for one sonar id.
struct IdState {
    static constexpr std::size_t kLogCapacity = 4096;

    IdState();
    // Back to the default set-up and staged configuration (KAVX_DeleteSonarID). The call log,
    // the counters, the last sent configuration and the zoom set-up stay.
    void ResetSetup();

    PingConfig staged;
    PingConfig lastSent;
    bool anySent = false;
    unsigned int configsSent = 0;
    unsigned int stayAlives = 0;
    // Operating point of the last KAVX_AutoPingConfig, the start of every staged configuration.
    double autoRange = 20.0;
    unsigned short autoGain = 50;
    float autoSos = 1500.0f;
    int headType = -1;
    unsigned short beams = 0;
    unsigned int altAddress = 0;
    AcousticZoomConfig zoom{};
    std::vector<CallLogEntry> log;  // ring of kLogCapacity entries
    std::size_t logFirst = 0;
    std::size_t logCount = 0;
};

class Simulator final : public PacketSink {
  public:
    static Simulator& Instance();

    // Locks mu_; the accessors below that take no lock need it held.
    std::unique_lock<std::mutex> Lock() { return std::unique_lock<std::mutex>(mu_); }
    IdState& Id(unsigned short id);
    HeadSimulator* FindHead(unsigned short id);
    void Log(IdState& state, const char* format, ...) __attribute__((format(printf, 3, 4)));
    // The model queries answer from: the id's head, else the type set for the id, else the
    // default head's model.
    HeadModel ModelForId(unsigned short id, const IdState& state);
    // Sends the staged configuration of id to its head (mu held).
    void SendPingConfig(unsigned short id, IdState& state);

    // Network (take their own locks).
    int Start(unsigned short options);
    void Stop();
    void SetHandler(KavrelHandlerFunction handler);
    int Deliver(int type, int length, const char* data);
    void SetSoftwareMode(const char* mode);

    // Simulator controls (take their own locks).
    void Reset();
    int AddHead(unsigned short sonarId, unsigned char typeCode, unsigned int ipAddress);
    void SetNetworkStartResult(int result);
    void SetStatusPeriodMs(unsigned int periodMs);
    bool IsRunning();
    int WaitHead(unsigned short sonarId, bool pings, unsigned int count, unsigned int timeoutMs);
    // Powers the head of sonarId down for silentMs, then up with its set-up lost. 0: no head.
    int PowerCycle(unsigned short sonarId, unsigned int silentMs);
    // Applies f to the head of sonarId under the lock; returns 0 when there is none.
    template <class F>
    int WithHead(unsigned short sonarId, F&& f) {
        std::lock_guard<std::mutex> lk(mu_);
        HeadSimulator* h = FindHead(sonarId);
        if (h == nullptr) {
            return 0;
        }
        f(*h);
        cv_.notify_all();
        return 1;
    }
    int CallLog(unsigned short id, char* buf, int size, bool detailed);
    void ClearCallLog(unsigned short id);

    // Shuts the network down at exit.
    void Shutdown();

    // PacketSink: hands a head's packet to the handler (delivery thread, no lock held).
    bool Send(int type, int length, char* data) override;

  private:
    struct DeliverRequest {
        int type = 0;
        int length = 0;
        char* data = nullptr;
        bool done = false;
        bool handled = false;
    };

    Simulator();
    ~Simulator() = delete;

    // What the delivery thread does next for the heads: a status report, a ping, or the end
    // of a power cycle, at `when`.
    struct HeadEvent {
        enum Kind { kStatus, kPing, kPowerUp };
        HeadSimulator* head = nullptr;
        Kind kind = kStatus;
        Clock::time_point when;
    };

    void Run();
    void RunGuarded();
    // The steps of Run (mu held; each lets go of it while the handler runs).
    void ServeRequest(std::unique_lock<std::mutex>& lk);
    HeadEvent NextHeadEvent(Clock::time_point now);
    void SendStatus(std::unique_lock<std::mutex>& lk, HeadSimulator& head, Clock::time_point now);
    void SendPing(std::unique_lock<std::mutex>& lk, HeadSimulator& head);
    void FailRequests();  // mu held
    void StopLocked(std::unique_lock<std::mutex>& lk);
    bool CallHandler(int type, int length, char* data);
    bool OnDeliveryThread() const;
    void AddDefaultHead();

    std::mutex mu_;
    std::condition_variable cv_;                         // wakes the delivery thread (mu)
    std::condition_variable requestCv_;                  // a Deliver request was handled (mu)
    std::condition_variable countersCv_;                 // a head sent a ping or status packet (mu)
    std::condition_variable stoppedCv_;                  // a Stop finished joining (mu)
    std::map<unsigned short, IdState> ids_;              // (mu)
    std::vector<std::unique_ptr<HeadSimulator>> heads_;  // (mu); heads never move
    bool defaultHeadInPlace_ = true;                     // (mu)
    std::deque<DeliverRequest*> requests_;               // (mu)
    int startResult_ = 1;                                // (mu)
    Clock::duration statusPeriod_ = std::chrono::seconds(1);  // (mu)
    bool running_ = false;                                    // (mu)
    bool stopRequested_ = false;                              // (mu)
    bool stopping_ = false;                                   // (mu) a Stop is joining the thread
    std::thread thread_;                                      // (mu)
    char softwareMode_[32] = {};                              // (mu)
    std::atomic<bool> stopFlag_{false};                       // read between packets of a ping
    std::atomic<std::thread::id> deliveryId_{};
    // Flood and replay lines shared by heads that send the same ping: the delivery thread's alone,
    // cleared only while that thread is stopped.
    LineCacheShelf lineCaches_;

    std::mutex handlerMu_;
    std::condition_variable handlerCv_;        // a handler call ended (handlerMu)
    KavrelHandlerFunction handler_ = nullptr;  // (handlerMu)
    bool inCall_ = false;                      // (handlerMu)
    unsigned long callSeq_ = 0;                // (handlerMu)
};

// Runs f, turning any exception into fallback: no exception leaves the C interface.
template <class R, class F>
R Guarded(R fallback, F&& f) noexcept {
    try {
        return f();
    } catch (...) {
        return fallback;
    }
}

template <class F>
void Guarded(F&& f) noexcept {
    try {
        f();
    } catch (...) {
    }
}

}  // namespace kavsim

#endif  // KAVRELCOMMS_SIMULATOR_H_
