// One simulated sonar head: its identity and faults, the ping configurations it has received
// and not yet answered, and the packets it sends (status, and per ping: head, range lines,
// zoom image, tails).
//
// Thread-safety: the fields marked "simulator lock" are read and written only under the
// simulator's lock; BuildStatus, EmitPing and the buffers and scene behind them belong to the
// delivery thread alone.
#ifndef KAVRELCOMMS_HEADSIMULATOR_H_
#define KAVRELCOMMS_HEADSIMULATOR_H_

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "KavrelComms/HeadModel.h"
#include "KavrelComms/KavrelComms.h"
#include "KavrelComms/LineCache.h"
#include "KavrelComms/SyntheticScene.h"

namespace kavsim {

using Clock = std::chrono::steady_clock;

constexpr int kHeadBytes = 47;
constexpr int kLineHeaderBytes = 16;
constexpr int kTailBytes = 12;
constexpr int kTailExtendedBytes = 56;
constexpr int kZoomHeadBytes = 56;
constexpr int kStatusBytes = 110;

// Receives the packets a head sends. Send returns false when the network is stopping, which
// ends the ping being sent.
class PacketSink {
  public:
    virtual bool Send(int type, int length, char* data) = 0;

  protected:
    ~PacketSink() = default;
};

// Replay mode: when the head handed each ping's extended tail to the handler, by ping number.
// One writer (the delivery thread), readers on any thread; every field is atomic, and each
// entry is a sequence lock: its tag is 0 while the entry is being written, so a reader that sees
// the same tag before and after reading the time has a time that belongs to that tag.
class TailTimes {
  public:
    static constexpr unsigned kEntries = 4096;

    void Record(unsigned short pingNumber, Clock::time_point when);
    bool Find(unsigned short pingNumber, long long& steadyNs) const;

  private:
    struct Entry {
        std::atomic<std::uint32_t> tag{0};  // 0x10000 | ping number, 0 empty or being written
        std::atomic<long long> ns{0};
    };
    std::array<Entry, kEntries> entries_{};
};

// One sent ping configuration as the head will act on it.
struct PendingPing {
    PingGeometry geometry;
    ZoomGeometry zoom;
    unsigned short gain = 50;
    bool testPattern = false;
    bool lowFrequency = false;
    unsigned short filterBank = 0;
    unsigned short compressionFlag = 0;
    unsigned int interPingPeriod = 0;
    int txLength = 0;
    Clock::time_point due;
};

// Faults and settings in effect while one ping is sent, taken under the simulator lock.
struct PingFaults {
    double lossPercent = 0.0;
    bool lostTails = false;
    bool flood = false;
    TailTimes* replay = nullptr;  // replay mode: where the tail times go
    bool velocimeter = true;      // the head reports its velocimeter's speed of sound
    unsigned int seed = 1;
    Clock::time_point poweredUp;  // the head's up-time counts from here
    // Flood and replay mode: where heads that send the same ping share its lines (null: the
    // head keeps a copy of its own).
    LineCacheShelf* sharedLines = nullptr;
};

// What a status packet reports besides the head's identity.
struct StatusInfo {
    unsigned int altAddress = 0;
    std::uint64_t upTimeMicros = 0;
    unsigned int pingsSent = 0;
    unsigned int configsReceived = 0;
    unsigned int stayAlives = 0;
    bool pinging = true;
};

class HeadSimulator {
  public:
    static constexpr int kMaxPending = 8;

    HeadSimulator(unsigned short sonarId, unsigned char typeCode, unsigned int ipAddress,
                  Clock::time_point poweredUp);

    HeadModel Model() const { return ModelFor(typeCode, bfVersion); }
    // Status packet kinds the model sends each period: Mk2 heads a BF and a DA status.
    int StatusKinds(int* kinds) const;

    // Queue of received configurations (simulator lock). Push returns false when full.
    bool PushPending(const PendingPing& p);
    bool HasPending() const { return pendingCount_ > 0; }
    const PendingPing& FrontPending() const { return pending_[pendingFirst_]; }
    void PopPending();
    void ClearPending() { pendingCount_ = 0; }

    // Power cycle (simulator lock): off now, back at `back`; PowerUp when that time has come.
    void PowerDown(Clock::time_point back);
    void PowerUp(Clock::time_point now);
    // Whether the head acts on a ping configuration now.
    bool AnswersPings() const { return !silent && pinging && !poweredDown && !awaitingSetUp; }

    // Builds a status packet of kind into a buffer owned by the head (delivery thread).
    char* BuildStatus(int kind, const StatusInfo& info);

    // Sends one ping through sink (delivery thread). Returns false when the sink stopped it.
    bool EmitPing(const PendingPing& p, const PingFaults& faults, PacketSink& sink);

    // Identity and settings (simulator lock).
    const unsigned short sonarId;
    const unsigned char typeCode;
    const unsigned int ipAddress;
    unsigned short bfVersion;
    unsigned short daVersion;
    unsigned int seed;
    double lossPercent = 0.0;
    bool pinging = true;
    bool silent = false;
    bool lostTails = false;
    bool flood = false;
    bool replay = false;
    // Free running: after each ping the head pings again with the same configuration, at its
    // ping period (at once in flood mode; a replaying head keeps the period), without waiting for
    // the host's next one; a configuration from the host replaces the one waiting.
    bool freeRunning = false;
    // Made when replay mode is first set and kept for the head's life, so that the delivery
    // thread can hold it without the lock (the pointer is set under the simulator lock).
    std::unique_ptr<TailTimes> tailTimes;
    // Power (simulator lock). A head powered down sends nothing and hears nothing until
    // powerReturn; it then powers up with its set-up lost: it sends status, with its up-time
    // counted from poweredUp, but ignores ping configurations until the library sets it up
    // again (awaitingSetUp).
    Clock::time_point poweredUp;
    bool poweredDown = false;
    Clock::time_point powerReturn;
    bool awaitingSetUp = false;
    Clock::time_point nextStatus;
    Clock::time_point lastDue;
    unsigned int pingsSent = 0;
    unsigned int statusSent = 0;
    unsigned int configsReceived = 0;
    unsigned int configsDropped = 0;

  private:
    bool LineLost(double percent);
    void WriteLineHeader(char* p, int type, int length, unsigned char pingId, int index,
                         unsigned short word, int beams) const;
    void WriteTail(char* p, int type, unsigned char pingId) const;
    void WriteTailExtended(char* p, int type, unsigned char pingId, unsigned int missing,
                           unsigned int sent, std::uint64_t upTimeMicros) const;
    bool EmitZoom(const PendingPing& p, const PingFaults& faults, unsigned char pingId,
                  PacketSink& sink);
    // The cached lines of this ping: the head's own when they still match, else a matching
    // cache from the shelf, else lines built now (and put on the shelf).
    LineCache& CacheFor(const PendingPing& p, const SceneSetup& setup, bool replay,
                        LineCacheShelf* shelf);
    std::shared_ptr<LineCache> BuildCache(const LineCacheKey& key, const PendingPing& p,
                                          const SceneSetup& setup);
    bool SendHead(const PendingPing& p, const PingFaults& faults, PacketSink& sink);
    // Replay mode: the cached lines with this ping's fields; records the extended tail's time.
    bool EmitReplay(const PendingPing& p, const PingFaults& faults, const SceneSetup& setup,
                    std::uint64_t upTime, PacketSink& sink);

    // Queue of received configurations (simulator lock).
    std::array<PendingPing, kMaxPending> pending_{};
    int pendingFirst_ = 0;
    int pendingCount_ = 0;

    // Delivery thread only.
    SyntheticScene scene_;
    std::uint32_t lossState_;
    unsigned short pingNumber_ = 0;
    std::uint64_t pingsTotal_ = 0;
    std::uint64_t linesTotal_ = 0;
    std::array<char, kStatusBytes> status_{};
    std::array<char, kHeadBytes> head_{};
    std::array<char, kZoomHeadBytes> zoomHead_{};
    std::array<char, kTailBytes> tail_{};
    std::array<char, kTailExtendedBytes> tailExtended_{};
    std::array<char, kLineHeaderBytes + kMaxBeams> line_{};
    // Flood and replay mode: the range lines of one ping built once and sent again and again,
    // perhaps shared with other heads. A cache built for replay carries a ping number in line 0
    // and serves replay only.
    std::shared_ptr<LineCache> cache_;
};

}  // namespace kavsim

#endif  // KAVRELCOMMS_HEADSIMULATOR_H_
