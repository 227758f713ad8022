/*
 * Puts sonar pings together from comms packets in a fixed ring of slots and hands finished ones on
 * by pointer. OnPacket sends each packet to a handler by type: a head opens the current slot or a
 * zoom buffer inside it, lines fill it, and an extended tail updates the receive statistics and
 * tests for completion. A complete slot is marked as awaiting build, pushed to the queue and left
 * alone while the cursor moves on. Assembly runs under mutex_; the completion callback has its own
 * lock and runs after mutex_ is released. The remaining functions answer questions about sonar
 * features, ping id age and ring occupancy.
 */
#include "console/kavrel_rx_buffer.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>

#include "DUZLogDataTypes/Time80.h"
#include "KavrelComms/KavrelComms.h"
#include "console/cache_prefetch.h"

namespace console {

namespace {

// Line slots ahead of the one being stored whose bytes are asked for, for writing. A slot was
// last written a whole pool of pings ago and read by the sequencer thread since, so it is seldom
// in the delivery thread's cache: without the request each line's copy waits for its slot's
// bytes to arrive, and that wait was most of the delivery thread's time per ping in flood mode.
constexpr unsigned int kPrefetchSlotsAhead = 4;

// Time stamp of a ping head. The clock cannot fail in practice; should the local time be
// unavailable the ping keeps a zero time rather than an exception leaving the comms thread.
double PingTimeNow() {
    try {
        return CTime80::GetCurrentLocalTime();
    } catch (const std::exception&) {
        return 0.0;
    }
}

}  // namespace

// The queue receives pointers into the pool allocated here, so this object must outlive any use of
// a popped pointer, and the queue must outlive this object.
KavRxBuffer::KavRxBuffer(Queue<PingBuffer*>& queue, KavrelStatus& status)
    : pingBuffers_(new PingBuffer[kPoolSize]), pingQueue_(queue), status_(status) {
    // Without a window length the average would be just the latest ping's percentage.
    receivedPercent_.Resize(kReceivedPercentWindow);
}

KavRxBuffer::~KavRxBuffer() = default;

// Takes the lock that is also held while the callback runs, so a replacement waits for a running
// call to end. The callback must therefore not call this function itself: the mutex is not
// recursive. An empty function turns the notification off.
void KavRxBuffer::InstallPingComplete(boost::function<void()> callback) {
    boost::mutex::scoped_lock guard(callbackMutex_);
    pingComplete_ = std::move(callback);
}

// Marks the current slot as requested. A slot still awaiting build is left as it is, since its
// state belongs to the finished ping in it.
void KavRxBuffer::getData(bool zoomExpected) {
    boost::mutex::scoped_lock guard(mutex_);
    PingBuffer& b = pingBuffers_[currentSlot_];
    if (b.IsAwaitingBuild()) {
        return;
    }
    b.UpdateState(zoomExpected ? eMainAndZoomImage : eMainImage, ePingRequested, 0);
}

// True means the packet is to be dropped, and it has been counted. Null data counts as too short
// whatever the length. Handlers call this before reading the bytes concerned. The counter orders
// no other data, so relaxed is enough.
bool KavRxBuffer::TooShort(unsigned int length, unsigned int needed, const void* data) {
    if (data != nullptr && length >= needed) {
        return false;
    }
    droppedShortPackets_.fetch_add(1, std::memory_order_relaxed);
    return true;
}

// Call under mutex_. droppingPing_ stays set from a refused main head until the next main head, so
// the rest of that ping is dropped even if the slot is released halfway; otherwise its lines would
// land in a slot that never took their head.
PingBuffer* KavRxBuffer::WritableSlotLocked() {
    PingBuffer* b = &pingBuffers_[currentSlot_];
    if (droppingPing_ || b->IsAwaitingBuild()) {
        return nullptr;
    }
    return b;
}

// Call under mutex_. Gives the slot itself for the main image and the slot's zoom buffer
// otherwise; on null the callers drop the packet. zoomIndex is ignored for the main image.
PingBuffer* KavRxBuffer::TargetLocked(bool mainImage, unsigned int zoomIndex) {
    PingBuffer* b = WritableSlotLocked();
    if (b == nullptr || mainImage) {
        return b;
    }
    return b->getAcousticZoom(zoomIndex, false);
}

// Returns true when a handler took the packet, false when the type is unknown or the packet was
// dropped. The casts read nothing: the handlers check the length first and then copy the bytes
// out, as the packet need not be aligned for these structs.
bool KavRxBuffer::OnPacket(unsigned int type, unsigned int length, const char* data) {
    switch (type) {
        case eKavPingHead:
            return OnPingHead(reinterpret_cast<const CKavPingHead*>(data), length);
        case eKavPingLine:
            return OnPingData(reinterpret_cast<const CKavPingLine*>(data), length, true);
        case eKavPingTail:
            return OnPingTail(reinterpret_cast<const CKavPingTail*>(data), length, true);
        case eKavPingTailEx:
            return OnPingTailEx(reinterpret_cast<const CKavPingTailExtended*>(data), length, true);
        case eKavAZPingHead:
            return OnAzPingHead(reinterpret_cast<const CKavAZPingHead*>(data), length);
        case eKavAZPingLine:
            return OnPingData(reinterpret_cast<const CKavPingLine*>(data), length, false);
        case eKavAZPingTail:
            return OnPingTail(reinterpret_cast<const CKavPingTail*>(data), length, false);
        case eKavAZPingTailEx:
            return OnPingTailEx(reinterpret_cast<const CKavPingTailExtended*>(data), length, false);
        default:
            return false;
    }
}

bool KavRxBuffer::OnPingHead(const CKavPingHead* head, unsigned int length) {
    if (TooShort(length, kKavPingHeadSize, head)) {
        return false;
    }
    boost::mutex::scoped_lock guard(mutex_);
    PingBuffer& b = pingBuffers_[currentSlot_];
    // A new head starts a new ping; the slot may still be reserved by the sequencer, which has
    // fallen a whole pool behind. Its contents may be being read, so this ping is given up.
    droppingPing_ = b.IsAwaitingBuild();
    if (droppingPing_) {
        droppedPings_.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    b.headsReceived += 1;
    b.UpdateState(eMainImage, ePingHeadReceived, 0);
    b.BeginPing();
    std::memcpy(&b.head, head, kKavPingHeadSize);
    // Lines carry just the low eight bits of the ping number, so ping 300 is matched as 44.
    b.pingId = static_cast<uint8_t>(b.head.pingNumber & 0xFFu);
    b.expectedLines = b.head.lastRangeLine;
    b.headSeen = 1;
    b.pingTime = PingTimeNow();
    return true;
}

bool KavRxBuffer::OnPingData(const CKavPingLine* line, unsigned int length, bool mainImage) {
    if (TooShort(length, kKavPingLineHeaderSize, line)) {
        return false;
    }
    CKavPingLine header;
    std::memcpy(&header, line, sizeof(header));
    const unsigned int samples = SampleBytes(header.lineFlags);
    // The length is checked in two steps because the sample size comes from the header's flags,
    // which may be read only once the header is known to be there.
    if (TooShort(length, kKavPingLineHeaderSize + samples, line)) {
        return false;
    }
    boost::mutex::scoped_lock guard(mutex_);
    PingBuffer* target = TargetLocked(mainImage, header.zoomIndexByte & 0x07u);
    // A line left over from an earlier ping, or one whose head was lost, must not mix with the
    // samples of the ping in the slot.
    if (target == nullptr || header.pingId != target->pingId) {
        return false;
    }
    // Counts packets, not distinct lines: a line that arrives twice adds two here and its second
    // copy overwrites the first.
    target->linesReceived += 1;
    target->state = ePingDataReceived;
    target->sonarType = status_.sonarType;
    if (header.lineIndex >= kMaxPingLines) {
        return true;  // counted, not stored
    }
    // Lines mostly come in order and of one size: the slot a few lines on is asked for now.
    if (header.lineIndex + kPrefetchSlotsAhead < kMaxPingLines) {
        // This line's size stands in for that of the later one; a wrong guess costs time, not
        // correctness.
        PrefetchForWrite(&target->lines[header.lineIndex + kPrefetchSlotsAhead],
                         kKavPingLineHeaderSize + samples);
    }
    CKavPingLineInt& slot = target->lines[header.lineIndex];
    std::memcpy(&slot, &header, sizeof(header));
    std::memcpy(slot.samples, reinterpret_cast<const char*>(line) + kKavPingLineHeaderSize,
                samples);
    target->MarkLineArrived(header.lineIndex);
    return true;
}

// Counts the tail without comparing ping ids or testing for completion; OnPingTailEx does both.
bool KavRxBuffer::OnPingTail(const CKavPingTail* tail, unsigned int length, bool mainImage) {
    if (TooShort(length, kKavPingTailSize, tail)) {
        return false;
    }
    CKavPingTail t;
    std::memcpy(&t, tail, sizeof(t));
    boost::mutex::scoped_lock guard(mutex_);
    PingBuffer* target = TargetLocked(mainImage, t.zoomWord & 0x07u);
    if (target == nullptr) {
        return false;
    }
    target->tailsReceived += 1;
    target->state = ePingTailReceived;
    target->sonarType = status_.sonarType;
    return true;
}

bool KavRxBuffer::OnPingTailEx(const CKavPingTailExtended* tail, unsigned int length,
                               bool mainImage) {
    if (TooShort(length, kKavPingTailExtendedSize, tail)) {
        return false;
    }
    CKavPingTailExtended t;
    std::memcpy(&t, tail, sizeof(t));
    bool completed = false;
    {
        boost::mutex::scoped_lock guard(mutex_);
        PingBuffer* target = TargetLocked(mainImage, t.zoomWord & 0x07u);
        if (target == nullptr || t.pingId != target->pingId) {
            return false;
        }
        target->tailsReceived += 1;
        target->state = ePingTailReceived;
        target->reportedMissing = t.missingLines;
        // A head that expects no lines gives no percentage for this ping, rather than a NaN
        // that would stay in the average for a whole window. A damaged missing-lines count
        // larger than the lines expected is taken as all lines lost. Both counts are in the
        // uncompressed lines of the head's last range line.
        const unsigned int expected = target->expectedLines;
        if (expected != 0) {
            const double missing = std::min<unsigned int>(t.missingLines, expected);
            // With 200 lines expected and 20 missing this adds (200 - 20) / 200 * 100 = 90.
            receivedPercent_.Add((expected - missing) / expected * 100.0);
        }
        // The window keeps a running floating-point sum, so rounding can push the mean slightly
        // outside the range, and converting a negative value to unsigned short is undefined. The
        // conversion truncates: 89.9 is reported as 89.
        const double average = std::clamp(receivedPercent_.Average(), 0.0, 100.0);
        status_.OnUpdateStatus(reinterpret_cast<const char*>(&t),
                               static_cast<unsigned short>(average));
        // Tests the whole slot, also after a zoom tail, because the main and zoom tails may arrive
        // in either order.
        completed = CompleteLocked();
    }
    if (completed) {
        // mutex_ is free by now, so the callback may call functions here that take it, such as
        // CurrentSlot.
        boost::mutex::scoped_lock guard(callbackMutex_);
        if (pingComplete_) {
            pingComplete_();
        }
    }
    return true;
}

bool KavRxBuffer::OnAzPingHead(const CKavAZPingHead* head, unsigned int length) {
    if (TooShort(length, kKavAZPingHeadSize, head)) {
        return false;
    }
    CKavAZPingHead h;
    std::memcpy(&h, head, sizeof(h));
    // Bits 11 to 13 hold the zoom index and the low eight bits the ping id: 0x1A05 gives index 3
    // and id 5.
    const unsigned int index = (h.zoomIdWord >> 11) & 0x07u;
    boost::mutex::scoped_lock guard(mutex_);
    PingBuffer* b = WritableSlotLocked();
    if (b == nullptr) {
        return false;
    }
    PingBuffer* z = nullptr;
    try {
        z = b->getAcousticZoom(index, true);  // made once per slot, then kept
    } catch (const std::bad_alloc&) {
        // droppingPing_ is not touched, so the main image of the same ping carries on.
        droppedPings_.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    if (z == nullptr) {
        return false;
    }
    z->headsReceived += 1;
    z->UpdateState(eZoomImage, ePingHeadReceived, 0);
    z->BeginPing();
    z->zoomHead = h;
    z->zoomIndex = static_cast<uint8_t>(index);
    z->pingId = static_cast<uint8_t>(h.zoomIdWord & 0xFFu);
    z->expectedLines = static_cast<uint16_t>(h.lastLine + 1 - h.firstLine);
    z->pingTime = PingTimeNow();
    return true;
}

// Not a plain query: when it returns true the slot has been queued and the cursor moved, so asking
// again concerns the next slot. It does not run the completion callback.
bool KavRxBuffer::hasPingCompleted() {
    boost::mutex::scoped_lock guard(mutex_);
    return CompleteLocked();
}

bool KavRxBuffer::CompleteLocked() {
    PingBuffer& b = pingBuffers_[currentSlot_];
    if (b.IsAwaitingBuild() || !b.hasPingCompleted()) {
        return false;
    }
    // Filled in before the push, as the consumer may read the slot as soon as it is queued.
    GetPingConfiguration(b, b.head.common.sonarId);
    b.UpdateState(eMainAndZoomImage, ePingIdle, 0);
    // Must come before the push: a mark set after the consumer had finished with the slot would
    // keep it reserved.
    b.MarkAwaitingBuild();
    pingQueue_.Push(&b);
    // Steps round the ring: in a pool of 4, slot 2 leads to 3 and slot 3 to 0.
    currentSlot_ = currentSlot_ > kPoolSize - 2 ? 0 : currentSlot_ + 1;
    return true;
}

// Moves to the next slot without testing or queueing the one it leaves, so a partly received ping
// there is not handed on.
void KavRxBuffer::onImageReceived() {
    boost::mutex::scoped_lock guard(mutex_);
    currentSlot_ = currentSlot_ > kPoolSize - 2 ? 0 : currentSlot_ + 1;
}

void KavRxBuffer::GetPingConfiguration(PingBuffer& buffer, unsigned short sonarId) {
    buffer.modFrequency = KAVX_GetKavrelModFrequency(sonarId);
    buffer.aperture = static_cast<float>(KAVX_GetKavrelAperture(sonarId));
    // The null array asks for the count alone. It is checked before the second call so that the
    // bearings cannot overrun their array; a count out of range leaves the ping with zero beams.
    const int n = KAVX_GetKavrelBeams(sonarId, nullptr);
    if (n >= 1 && n <= static_cast<int>(kMaxBearings)) {
        buffer.numBeams = static_cast<uint16_t>(n);
        KAVX_GetKavrelBeams(sonarId, buffer.bearings);
    } else {
        buffer.numBeams = 0;
    }
}

unsigned short KavRxBuffer::getSonarMaxBeams() const {
    if (status_.isDualTorvik()) {
        return 512;
    }
    if (status_.isMK2Platform()) {
        return status_.isBFVersionSupported(20, 3) ? 512 : 256;
    }
    return status_.isPellik() ? 128 : 256;
}

bool KavRxBuffer::isApertureSupported() const {
    if (status_.isDualTorvik()) {
        return true;
    }
    if (status_.isMK2Platform()) {
        // The same version test grants 512 beams in getSonarMaxBeams.
        return status_.isBFVersionSupported(20, 3);
    }
    return status_.sonarType == eSonarEarly3;
}

bool KavRxBuffer::isRangeResolutionSupported() const {
    return status_.isMK2Platform() && status_.isBFVersionSupported(20, 14) &&
           status_.isDAVersionSupported(20, 8);
}

bool KavRxBuffer::hasVelocityMeter() const {
    return !status_.isPellik();
}

namespace {

bool IsEarlyHead(uint8_t type) {
    return type == eSonarEarly3 || type == eSonarEarly6 || type == eSonarEarly208;
}

}  // namespace

bool KavRxBuffer::HasDMGI(CKavPingHead* head) {
    if (head == nullptr || !IsEarlyHead(status_.sonarType)) {
        return false;
    }
    // Both low bits must be clear: flags of 4 pass, flags of 1 do not.
    return (head->flags & 0x3u) == 0;
}

bool KavRxBuffer::HasImg(CKavDMGData* data) {
    if (data == nullptr || !IsEarlyHead(status_.sonarType)) {
        return true;
    }
    // False just when bit 2 is set and bit 3 clear: 4 gives false, while 0, 8 and 12 give true.
    // Null data and other sonar types also give true, the opposite of HasDMGI.
    return (data->contentWord & 12u) != 4u;
}

// The first call has nothing to compare with and reports no change. The inputs false, true, true
// return false, true, false.
bool KavRxBuffer::CheckEnactedToggle(bool value) {
    boost::mutex::scoped_lock guard(mutex_);
    if (!toggleSeen_) {
        toggleSeen_ = true;
        lastToggle_ = value;
        return false;
    }
    const bool changed = value != lastToggle_;
    lastToggle_ = value;
    return changed;
}

// Ids wrap after 255, so a gap of 10 or more is read as a wrap and the larger id is the older. For
// 5 and 3 the result is 3; for 250 and 2 it is 250. Without check, a is returned untested.
unsigned char KavRxBuffer::DetermineOldestPingID(bool check, unsigned char a,
                                                 unsigned char b) const {
    if (!check) {
        return a;
    }
    if (a > b) {
        return a - b < 10 ? b : a;
    }
    return b - a < 10 ? a : b;
}

// True when a is older than b, with the same wrap rule as DetermineOldestPingID: 3 against 5 and
// 250 against 2 are true, 2 against 250 is false.
bool KavRxBuffer::DetermineOldPingID(unsigned char a, unsigned char b) const {
    if (a == b) {
        return false;
    }
    if (a < b) {
        return b - a <= 9;
    }
    return a - b > 9;
}

// Measures the forward distance from a to b round the ring; both must be slot indices. From 2 to 8
// is 6 and not full, from 2 to 9 is 7 and full. Equal indices count as empty.
bool KavRxBuffer::CheckBufferFull(int a, int b) const {
    if (a == b) {
        return false;
    }
    return (a > b ? b + kPoolSize : b) - a > 6;
}

// Takes no lock, so slots can change during the count and the result is a snapshot.
int KavRxBuffer::PingsAwaitingBuild() const {
    int n = 0;
    for (int slot = 0; slot < kPoolSize; ++slot) {
        n += pingBuffers_[slot].IsAwaitingBuild() ? 1 : 0;
    }
    return n;
}

int KavRxBuffer::CurrentSlot() const {
    boost::mutex::scoped_lock guard(mutex_);
    return currentSlot_;
}

}  // namespace console
