/*
 * Builds, byte by byte, the status and ping packets of one simulated head and passes the ping
 * packets to a sink. EmitPing drives a ping: it advances the ping counters, sends the head packet,
 * then the range lines, the optional zoom image and the tails, and stops as soon as the sink
 * returns false. Lines are either drawn afresh from the scene or, in flood and replay mode, taken
 * from a cache whose few per-ping bytes are overwritten before each send. The packet buffers,
 * scene and counters are reused from ping to ping without a lock, so one thread must do all the
 * sending. The pending queue and power methods touch a separate set of fields, guarded by the
 * simulator's lock.
 */
#include "KavrelComms/HeadSimulator.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kavsim {

namespace {

// Packets are little-endian; written byte by byte so the host's byte order does not matter.
void Put8(char* p, int at, unsigned v) {
    // The mask drops all higher bits, which lets the wider writers pass their value on without
    // trimming it first.
    p[at] = static_cast<char>(v & 0xFF);
}
void Put16(char* p, int at, unsigned v) {
    Put8(p, at, v);
    Put8(p, at + 1, v >> 8);
}
// Takes bytes at to at + 3, low half first: 0x12345678 is stored as 78 56 34 12.
void Put32(char* p, int at, std::uint32_t v) {
    Put16(p, at, v & 0xFFFF);
    Put16(p, at + 2, v >> 16);
}
void Put64(char* p, int at, std::uint64_t v) {
    Put32(p, at, static_cast<std::uint32_t>(v));
    Put32(p, at + 4, static_cast<std::uint32_t>(v >> 32));
}
// The exception to the little-endian layout: addresses and the network mask go out most
// significant byte first, so 0xFFFFFF00 becomes 255, 255, 255, 0.
void PutBE32(char* p, int at, std::uint32_t v) {
    Put8(p, at, v >> 24);
    Put8(p, at + 1, v >> 16);
    Put8(p, at + 2, v >> 8);
    Put8(p, at + 3, v);
}

// Fills bytes 0 to 7, shared by all packets built here; type-specific fields start at byte 8. The
// sender's id sits in bytes 2 and 3, which is where cached lines are stamped again for another
// head.
void PutCommon(char* p, unsigned char tag, unsigned short id, int length, unsigned char kind) {
    Put8(p, 0, tag);
    Put8(p, 1, 1);
    Put16(p, 2, id);
    Put16(p, 4, static_cast<unsigned>(length));
    Put8(p, 6, 0);
    Put8(p, 7, kind);
}

// Temperature encodings of the heads' sensors.
unsigned Mk1Raw(double t) {
    return 0x8000u | (static_cast<unsigned>(std::lround(t * 4.0)) & 0x3FFu);
}
// Sixteenths of a degree in twelve bits: 70 degrees gives 1120.
unsigned Mk2Raw(double t) {
    return static_cast<unsigned>(std::lround(t * 16.0)) & 0xFFFu;
}
// Kelvin scaled so that 1024 codes span 503.975 K: 85 degrees is 358.15 K and gives 728.
unsigned FpgaRaw(double t) {
    return static_cast<unsigned>(std::lround((t + 273.15) * 1024.0 / 503.975));
}
// Nearly the same kelvin scale as FpgaRaw but spread over 16 bits: 85 degrees gives 46573.
unsigned PellikFpgaRaw(double t) {
    return static_cast<unsigned>(std::lround((t + 273.15) * 0.00198421639 * 65536.0));
}
// Half kelvins, with zero Celsius taken as 273: 70 degrees gives 686.
unsigned HalfDegreeRaw(double t) {
    return static_cast<unsigned>(std::lround((t + 273.0) * 2.0));
}
unsigned Raw256(double t) {
    return static_cast<unsigned>(std::lround(t * 256.0));
}
// Turns the temperature into a resistance r that falls as it gets warmer, then into a divider
// reading, left-aligned by four bits. At 25 degrees r is about 10000, the quotient truncates to
// 670 and the stored word is 10720.
unsigned ThermistorRaw(double t) {
    const double r = 0.01552230636105425 * std::exp(3988.0 / (t + 273.15));
    return (static_cast<unsigned>(7372800.0 / (r + 1000.0)) << 4) & 0xFFFFu;
}

// Byte of temperature reading k (0 to 9) and of its limit.
int ReadingAt(int k) {
    return k == 0 ? 32 : (k <= 6 ? 36 + 2 * (k - 1) : 62 + 2 * (k - 7));
}
int LimitAt(int k) {
    return 74 + 2 * k;
}

constexpr unsigned char kTagHead = 0x41;
constexpr unsigned char kTagLine = 0x42;
constexpr unsigned char kTagTail = 0x43;
constexpr unsigned char kTagTailExtended = 0x45;
constexpr unsigned char kTagZoomHead = 0xD5;
constexpr unsigned char kTagZoomLine = 0xD6;
constexpr unsigned char kTagZoomTail = 0xD7;
constexpr unsigned char kTagZoomTailExtended = 0xD8;
constexpr unsigned char kTagStatus = 0x53;

// Status packet kinds (byte 7): an Mk1 head's, a Mk2 beamformer's (also a Pellik's), a Mk2
// data acquisition unit's.
constexpr int kStatusKindMk1 = 0;
constexpr int kStatusKindBeamformer = 2;
constexpr int kStatusKindDataAcquisition = 4;

// Head flags: image built (bits 0 and 1 clear) with its samples stored (bit 2).
constexpr unsigned kFlagsImageWithData = 0x0004;

}  // namespace

// Slots are reused every 4096 pings, so ping 4101 replaces ping 5. Bit 16 of the tag marks a
// filled entry, which keeps ping number 0 distinct from an empty one.
void TailTimes::Record(unsigned short pingNumber, Clock::time_point when) {
    // Sequentially consistent throughout (no fences, which the race checker cannot follow): a
    // reader that sees the new time also sees the tag cleared before it.
    Entry& e = entries_[pingNumber % kEntries];
    e.tag.store(0);
    e.ns.store(
        std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count());
    e.tag.store(0x10000u | pingNumber);
}

// Returns false, leaving steadyNs untouched, when the ping was never recorded, its slot has been
// reused or the entry is being written.
bool TailTimes::Find(unsigned short pingNumber, long long& steadyNs) const {
    const Entry& e = entries_[pingNumber % kEntries];
    const std::uint32_t want = 0x10000u | pingNumber;
    if (e.tag.load() != want) {
        return false;
    }
    const long long ns = e.ns.load();
    // The second look at the tag catches a writer that started after the first; without it the
    // time could belong to another ping.
    if (e.tag.load() != want) {
        return false;
    }
    steadyNs = ns;
    return true;
}

// The first status is due at once, since nextStatus starts at the power-up time. The loss
// generator would stay at zero forever if it began there; an id has only 16 bits, so it cannot
// cancel the constant's upper half.
HeadSimulator::HeadSimulator(unsigned short id, unsigned char type, unsigned int ip,
                             Clock::time_point when)
    : sonarId(id),
      typeCode(type),
      ipAddress(ip),
      bfVersion(DefaultBfVersion(type)),
      daVersion(DefaultDaVersion(type)),
      seed(id),
      poweredUp(when),
      nextStatus(when),
      lastDue(when),
      lossState_(0x2545F491u ^ id) {}

// Returns how many entries it wrote; kinds must have room for two.
int HeadSimulator::StatusKinds(int* kinds) const {
    switch (Model().platform) {
        case Platform::kMk2:
            kinds[0] = kStatusKindBeamformer;
            kinds[1] = kStatusKindDataAcquisition;
            return 2;
        case Platform::kPellik:
            kinds[0] = kStatusKindBeamformer;
            return 1;
        case Platform::kMk1:
            break;
    }
    kinds[0] = kStatusKindMk1;
    return 1;
}

// Copies p into the slot behind the newest entry of a ring: with the first at 6 and three waiting,
// it goes to (6 + 3) % 8 = 1. A full queue is left unchanged.
bool HeadSimulator::PushPending(const PendingPing& p) {
    if (pendingCount_ == kMaxPending) {
        return false;
    }
    pending_[(pendingFirst_ + pendingCount_) % kMaxPending] = p;
    ++pendingCount_;
    return true;
}

// Configurations still waiting are discarded, so none is answered after the power returns.
void HeadSimulator::PowerDown(Clock::time_point back) {
    poweredDown = true;
    powerReturn = back;
    ClearPending();
}

// Restarts the up-time and makes a status due immediately, while awaitingSetUp keeps AnswersPings
// false. Clearing the queue again drops whatever was queued during the outage.
void HeadSimulator::PowerUp(Clock::time_point now) {
    poweredDown = false;
    awaitingSetUp = true;
    poweredUp = now;
    nextStatus = now;
    lastDue = now;
    ClearPending();
}

void HeadSimulator::PopPending() {
    if (pendingCount_ > 0) {
        pendingFirst_ = (pendingFirst_ + 1) % kMaxPending;
        --pendingCount_;
    }
}

// Returns the head's single status buffer, which the next call overwrites, so a Mk2 head's first
// packet must be used before its second is built. Clearing it first leaves every field not written
// below at zero.
char* HeadSimulator::BuildStatus(int kind, const StatusInfo& info) {
    char* p = status_.data();
    std::memset(p, 0, kStatusBytes);
    PutCommon(p, kTagStatus, sonarId, kStatusBytes, static_cast<unsigned char>(kind));
    const bool da = kind != kStatusKindMk1 && kind != kStatusKindBeamformer;
    Put16(p, 8, da ? daVersion : bfVersion);
    PutBE32(p, 16, ipAddress);
    PutBE32(p, 20, info.altAddress);
    Put16(p, 24, (info.pinging ? 0x01u : 0x00u) | (static_cast<unsigned>(typeCode) << 8));
    Put64(p, 48, info.upTimeMicros);
    PutBE32(p, 58, 0xFFFFFF00u);  // 255.255.255.0
    // The data acquisition unit reports configurations received here; the other kinds report pings
    // sent.
    Put32(p, 68, da ? info.configsReceived : info.pingsSent);
    Put16(p, 72, 0);
    Put16(p, 100, info.stayAlives & 0xFFFF);
    Put16(p, 102, info.configsReceived & 0xFFFF);
    Put16(p, 104, 0);

    // Heads warm up by a degree a minute for their first eight minutes.
    const double warm = std::min(8.0, static_cast<double>(info.upTimeMicros) / 60e6);
    const Platform platform = Model().platform;
    if (da) {
        // Reading 0 stays zero for this unit, which fills 1 to 9 only.
        for (int k = 1; k <= 9; ++k) {
            Put16(p, ReadingAt(k), Mk2Raw(32.0 + k + warm));
            Put16(p, LimitAt(k), Mk2Raw(70.0));
        }
    } else if (platform == Platform::kPellik) {
        Put16(p, ReadingAt(0), PellikFpgaRaw(45.0 + warm));
        Put16(p, LimitAt(0), PellikFpgaRaw(85.0));
        Put16(p, ReadingAt(1), HalfDegreeRaw(35.0 + warm));
        Put16(p, LimitAt(1), HalfDegreeRaw(70.0));
        for (int k : {2, 3}) {
            Put16(p, ReadingAt(k), Raw256(33.0 + k + warm));
            Put16(p, LimitAt(k), Raw256(70.0));
        }
        Put16(p, ReadingAt(4), ThermistorRaw(25.0 + warm));
        Put16(p, LimitAt(4), ThermistorRaw(60.0));
    } else {
        const bool mk1 = platform == Platform::kMk1;
        Put16(p, ReadingAt(0), FpgaRaw(45.0 + warm));
        Put16(p, LimitAt(0), FpgaRaw(85.0));
        for (int k = 1; k <= 7; ++k) {
            const double t = 30.0 + k + warm;
            Put16(p, ReadingAt(k), mk1 ? Mk1Raw(t) : Mk2Raw(t));
            Put16(p, LimitAt(k), mk1 ? Mk1Raw(60.0) : Mk2Raw(70.0));
        }
    }

    // Link: Mk2 a fixed gigabit rate; Mk1 rates from its factors; Pellik its own rate.
    unsigned link = 0x2000;
    // The link word ends as 0x2200 for Mk2, 0x2001 for Mk1 and 0x2100 for Pellik. Bytes 106 to 109
    // hold two 16-bit factors on Mk1 but one 32-bit rate on Pellik, so the branches must stay
    // exclusive.
    if (platform == Platform::kMk2) {
        link |= 0x0200;
    } else if (platform == Platform::kMk1) {
        link |= 0x0001;
        Put16(p, 96, 0x0A0A);
        Put16(p, 98, 0x0A0A);
        Put16(p, 106, 0x0505);
        Put16(p, 108, 0x0505);
    } else {
        link |= 0x0100;
        Put32(p, 106, 100);
    }
    Put16(p, 94, link);
    return p;
}

// Draws from a xorshift generator seeded by the sonar id, so a head repeats the same loss pattern
// from run to run. The percentage is resolved to hundredths: 2.5 loses draws below 250 of 10000,
// and 100 loses every line. At zero or below the generator does not advance.
bool HeadSimulator::LineLost(double percent) {
    if (percent <= 0.0) {
        return false;
    }
    lossState_ ^= lossState_ << 13;
    lossState_ ^= lossState_ >> 17;
    lossState_ ^= lossState_ << 5;
    return (lossState_ % 10000u) < static_cast<std::uint32_t>(percent * 100.0);
}

// Writes all 16 header bytes, so the buffer needs no clearing. word is the uncompressed line
// number, index the position in the compressed image. beams should be a multiple of four, as the
// length field counts in fours: 512 beams give 128 << 7 = 0x4000.
void HeadSimulator::WriteLineHeader(char* p, int type, int length, unsigned char pingId, int index,
                                    unsigned short word, int beams) const {
    PutCommon(p, type == eKavAZPingLine ? kTagZoomLine : kTagLine, sonarId, length, 1);
    Put8(p, 8, 0);  // zoom index 0
    Put8(p, 9, pingId);
    Put16(p, 10, static_cast<unsigned>(index));
    Put16(p, 12, word);
    // Mode 0 (bits 0 and 1), sample bytes / 4 in bits 7 to 15.
    Put16(p, 14, static_cast<unsigned>(beams / 4) << 7);
}

void HeadSimulator::WriteTail(char* p, int type, unsigned char pingId) const {
    PutCommon(p, type == eKavAZPingTail ? kTagZoomTail : kTagTail, sonarId, kTailBytes, 1);
    Put8(p, 8, pingId);
    Put8(p, 9, 0);
    Put16(p, 10, 0);  // zoom index 0
}

// The 16-bit missing and sent counts stop at 65535 instead of wrapping; the 64-bit field at byte
// 40 holds sent in full. The running totals are those at the time of the call, so the lines must
// be counted first.
void HeadSimulator::WriteTailExtended(char* p, int type, unsigned char pingId, unsigned int missing,
                                      unsigned int sent, std::uint64_t upTimeMicros) const {
    std::memset(p, 0, kTailExtendedBytes);
    PutCommon(p, type == eKavAZPingTailEx ? kTagZoomTailExtended : kTagTailExtended, sonarId,
              kTailExtendedBytes, 1);
    Put8(p, 8, pingId);
    Put16(p, 10, 0);
    Put16(p, 12, std::min(missing, 0xFFFFu));
    Put16(p, 14, std::min(sent, 0xFFFFu));
    Put16(p, 16, 0);
    Put16(p, 18, pingNumber_);
    Put64(p, 24, pingsTotal_);
    Put64(p, 32, linesTotal_);
    Put64(p, 40, sent);
    Put64(p, 48, upTimeMicros);
}

// Reads pingNumber_, so EmitPing must have advanced it already. Range is sent in tenths of a metre
// and speed in tenths of a metre per second: 20 m becomes 200, 1500 m/s becomes 15000.
bool HeadSimulator::SendHead(const PendingPing& p, const PingFaults& faults, PacketSink& sink) {
    const PingGeometry& g = p.geometry;
    char* h = head_.data();
    std::memset(h, 0, kHeadBytes);
    PutCommon(h, kTagHead, sonarId, kHeadBytes, 1);
    Put16(h, 8, pingNumber_);
    Put16(h, 10, kFlagsImageWithData);
    Put32(h, 12, p.interPingPeriod);
    Put32(h, 16, static_cast<std::uint32_t>(p.txLength));
    Put16(h, 20, 0);
    Put16(h, 22, g.lastLine);
    Put16(h, 24, p.gain);
    Put16(h, 26, static_cast<unsigned>(std::lround(g.range * 10.0)));
    Put16(h, 28, static_cast<unsigned>(g.beams));
    Put16(h, 30, p.filterBank);
    Put8(h, 32, (p.filterBank & 0x8000) ? 1 : 0);
    Put8(h, 33, p.lowFrequency ? 1 : 0);
    // Zero here tells of no velocimeter reading; the speed the head actually used is still sent at
    // byte 42.
    Put16(h, 34,
          faults.velocimeter ? static_cast<unsigned>(std::lround(g.sos * 10.0f)) & 0x7FFF : 0);
    Put32(h, 36, static_cast<std::uint32_t>(g.modFrequencyHz));
    Put16(h, 42, static_cast<unsigned>(std::lround(g.sos * 10.0f)) & 0x7FFF);
    Put8(h, 44, p.testPattern ? 1 : 0);
    Put8(h, 45, g.compressionCode);
    Put8(h, 46, p.compressionFlag);
    return sink.Send(eKavPingHead, kHeadBytes, h);
}

LineCache& HeadSimulator::CacheFor(const PendingPing& p, const SceneSetup& setup, bool replay,
                                   LineCacheShelf* shelf) {
    const PingGeometry& g = p.geometry;
    LineCacheKey key;
    key.range = g.range;
    key.sos = g.sos;
    key.factor = g.factor;
    key.lines = g.lines;
    key.beams = g.beams;
    key.gain = p.gain;
    key.testPattern = p.testPattern;
    key.seed = setup.seed;
    key.replay = replay;
    if (cache_ && cache_->Key() == key) {
        return *cache_;
    }
    cache_.reset();  // a cache no head holds any more is freed before its successor is built
    if (shelf != nullptr) {
        cache_ = shelf->Find(key);
    }
    if (!cache_) {
        cache_ = BuildCache(key, p, setup);
        if (shelf != nullptr) {
            shelf->Add(cache_);
        }
    }
    return *cache_;
}

// The id and ping id written here are placeholders, since the senders overwrite both in each line.
std::shared_ptr<LineCache> HeadSimulator::BuildCache(const LineCacheKey& key, const PendingPing& p,
                                                     const SceneSetup& setup) {
    const PingGeometry& g = p.geometry;
    auto cache = std::make_shared<LineCache>(key, kLineHeaderBytes + g.beams);
    scene_.Prepare(setup);
    for (int r = 0; r < g.lines; ++r) {
        char* line = cache->Line(r);
        WriteLineHeader(line, eKavPingLine, cache->LineBytes(), 0, r,
                        static_cast<unsigned short>(r * g.factor), g.beams);
        scene_.FillLine((r + 0.5) * g.lineMetres, g.lineMetres, r, 0, g.beams,
                        reinterpret_cast<unsigned char*>(line + kLineHeaderBytes));
    }
    return cache;
}

// The counters advance before anything is sent, so a ping that the sink stops still uses up its
// number.
bool HeadSimulator::EmitPing(const PendingPing& p, const PingFaults& faults, PacketSink& sink) {
    const PingGeometry& g = p.geometry;
    ++pingNumber_;
    ++pingsTotal_;
    // Lines and tails carry only the low byte: ping 300 has id 44.
    const auto pingId = static_cast<unsigned char>(pingNumber_ & 0xFF);
    const std::uint64_t upTime = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - faults.poweredUp)
            .count());
    const int lineBytes = kLineHeaderBytes + g.beams;
    SceneSetup setup;
    setup.range = g.range;
    setup.beams = g.beams;
    setup.gain = p.gain;
    setup.seed = faults.seed;
    // A constant ping number keeps the scene the same from ping to ping, which is what lets flood
    // and replay send stored lines.
    setup.pingNumber = (faults.flood || faults.replay != nullptr) ? 0 : pingNumber_;
    setup.testPattern = p.testPattern;
    // Replay is tested first and so takes precedence over flood.
    if (faults.replay != nullptr) {
        return EmitReplay(p, faults, setup, upTime, sink);
    }
    if (!SendHead(p, faults, sink)) {
        return false;
    }

    const bool useCache = faults.flood;
    LineCache* cache = nullptr;
    if (useCache) {
        cache = &CacheFor(p, setup, false, faults.sharedLines);
    } else {
        scene_.Prepare(setup);
    }

    unsigned int lost = 0;
    unsigned int sent = 0;
    for (int r = 0; r < g.lines; ++r) {
        char* line = line_.data();
        if (cache != nullptr) {
            line = cache->Line(r);
            // Another head sharing this cache may have stamped its own id since the last ping, so
            // both fields are written right before each send. This relies on all heads sending
            // from the one delivery thread.
            Put16(line, 2, sonarId);
            Put8(line, 9, pingId);
        } else {
            WriteLineHeader(line, eKavPingLine, lineBytes, pingId, r,
                            static_cast<unsigned short>(r * g.factor), g.beams);
            scene_.FillLine((r + 0.5) * g.lineMetres, g.lineMetres, r, 0, g.beams,
                            reinterpret_cast<unsigned char*>(line + kLineHeaderBytes));
        }
        // A lost line is skipped but keeps its index, leaving a gap in the numbering of the lines
        // that do go out.
        if (LineLost(faults.lossPercent)) {
            ++lost;
            continue;
        }
        ++sent;
        ++linesTotal_;
        if (!sink.Send(eKavPingLine, lineBytes, line)) {
            return false;
        }
    }

    // The zoom image goes between the last range line and the ping's own tails. It uses the same
    // line and tail buffers, which are free at this point.
    if (p.zoom.enabled && !EmitZoom(p, faults, pingId, sink)) {
        return false;
    }
    // Dropped tails are a simulated fault, not a stop, so the ping still counts as completed.
    if (faults.lostTails) {
        return true;
    }
    WriteTail(tail_.data(), eKavPingTail, pingId);
    if (!sink.Send(eKavPingTail, kTailBytes, tail_.data())) {
        return false;
    }
    // Missing lines are counted in uncompressed lines, the unit of the head's last line.
    WriteTailExtended(tailExtended_.data(), eKavPingTailEx, pingId, lost * g.factor, sent, upTime);
    return sink.Send(eKavPingTailEx, kTailExtendedBytes, tailExtended_.data());
}

// Sends every line and both tails: line loss, lost tails and the zoom image do not apply in
// replay.
bool HeadSimulator::EmitReplay(const PendingPing& p, const PingFaults& faults,
                               const SceneSetup& setup, std::uint64_t upTime, PacketSink& sink) {
    const PingGeometry& g = p.geometry;
    const auto pingId = static_cast<unsigned char>(pingNumber_ & 0xFF);
    if (!SendHead(p, faults, sink)) {
        return false;
    }
    LineCache& cache = CacheFor(p, setup, true, faults.sharedLines);
    const int lineBytes = cache.LineBytes();
    for (int r = 0; r < g.lines; ++r) {
        char* line = cache.Line(r);
        Put16(line, 2, sonarId);
        Put8(line, 9, pingId);
        if (r == 0 && g.beams >= 2) {
            Put16(line, kLineHeaderBytes, pingNumber_);
        }
        ++linesTotal_;
        if (!sink.Send(eKavPingLine, lineBytes, line)) {
            return false;
        }
    }
    WriteTail(tail_.data(), eKavPingTail, pingId);
    if (!sink.Send(eKavPingTail, kTailBytes, tail_.data())) {
        return false;
    }
    WriteTailExtended(tailExtended_.data(), eKavPingTailEx, pingId, 0,
                      static_cast<unsigned int>(g.lines), upTime);
    // Recorded before the send, so that code reacting to the extended tail already finds its time.
    faults.replay->Record(pingNumber_, Clock::now());
    return sink.Send(eKavPingTailEx, kTailExtendedBytes, tailExtended_.data());
}

// Sends a complete image of its own: head, lines, tail and extended tail. Its lines are left out
// of linesTotal_.
bool HeadSimulator::EmitZoom(const PendingPing& p, const PingFaults& faults, unsigned char pingId,
                             PacketSink& sink) {
    const ZoomGeometry& z = p.zoom;
    char* h = zoomHead_.data();
    std::memset(h, 0, kZoomHeadBytes);
    PutCommon(h, kTagZoomHead, sonarId, kZoomHeadBytes, 1);
    Put16(h, 8, pingId);  // zoom index 0 in bits 11 to 13
    Put16(h, 10, kFlagsImageWithData);
    Put16(h, 20, z.firstLine);
    Put16(h, 22, z.lastLine);
    Put16(h, 24, static_cast<unsigned>(z.firstBeam));
    // The end beam is exclusive, unlike the last line above: first beam 100 with width 64 gives
    // 164.
    Put16(h, 26, static_cast<unsigned>(z.firstBeam + z.width));
    Put16(h, 32, z.word);
    Put8(h, 49, z.compressionCode);
    Put16(h, 50, static_cast<unsigned short>(z.value0));
    Put16(h, 52, static_cast<unsigned short>(z.value1));
    Put16(h, 54, z.value2);
    if (!sink.Send(eKavAZPingHead, kZoomHeadBytes, h)) {
        return false;
    }
    // The zoom image samples the same scene more finely; the scene is prepared for this ping.
    if (faults.flood) {
        SceneSetup setup;
        setup.range = p.geometry.range;
        setup.beams = p.geometry.beams;
        setup.gain = p.gain;
        setup.seed = faults.seed;
        setup.testPattern = p.testPattern;
        scene_.Prepare(setup);
    }
    const int lineBytes = kLineHeaderBytes + z.width;
    unsigned int lost = 0;
    unsigned int sent = 0;
    for (int r = 0; r < z.rows; ++r) {
        char* line = line_.data();
        WriteLineHeader(line, eKavAZPingLine, lineBytes, pingId, r,
                        static_cast<unsigned short>(z.firstLine + r * z.factor), z.width);
        scene_.FillLine(z.firstRange + (r + 0.5) * z.rowMetres, z.rowMetres, r, z.firstBeam,
                        z.width, reinterpret_cast<unsigned char*>(line + kLineHeaderBytes));
        if (LineLost(faults.lossPercent)) {
            ++lost;
            continue;
        }
        ++sent;
        if (!sink.Send(eKavAZPingLine, lineBytes, line)) {
            return false;
        }
    }
    if (faults.lostTails) {
        return true;
    }
    WriteTail(tail_.data(), eKavAZPingTail, pingId);
    if (!sink.Send(eKavAZPingTail, kTailBytes, tail_.data())) {
        return false;
    }
    const std::uint64_t upTime = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - faults.poweredUp)
            .count());
    // Losses are scaled by the zoom's own factor, which may differ from the ping's: 3 lost rows at
    // factor 2 count as 6.
    WriteTailExtended(tailExtended_.data(), eKavAZPingTailEx, pingId, lost * z.factor, sent,
                      upTime);
    return sink.Send(eKavAZPingTailEx, kTailExtendedBytes, tailExtended_.data());
}

}  // namespace kavsim
