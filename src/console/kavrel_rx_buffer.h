// Reassembly of one sonar's pings: gathers the packets of each ping into a pool of ping buffers,
// decides when a ping is complete, fetches its geometry from the comms library and hands the
// completed buffer to the sequencer thread through the device's queue.
#ifndef OVX4_CONSOLE_KAVREL_RX_BUFFER_H_
#define OVX4_CONSOLE_KAVREL_RX_BUFFER_H_

#include <atomic>
#include <cstdint>
#include <memory>

#include <boost/function.hpp>
#include <boost/thread/mutex.hpp>

#include "KavrelComms/KavrelComms.h"
#include "Ovx4Sequencer/Threading.h"
#include "console/kavrel_status.h"
#include "console/ping_buffer.h"

namespace console {

// One device's reassembly buffer. Owns a pool of kPoolSize ping buffers (about 52 MB), made once
// and filled in turn; a completed buffer is pushed onto the device's queue and filling moves on
// to the next slot. A queued buffer stays reserved until the sequencer side has built it
// (PingBuffer::Release, done by TargetImage::ProcessPingBuffer): if filling comes round to a
// slot that is still reserved, the new ping is dropped and counted instead of overwriting it.
//
// Every packet is length-checked before any field of it is read; a packet shorter than its type
// needs is dropped and counted.
//
// Thread-safety: the packet handlers run on the comms delivery thread; getData may run on the
// sequencer thread at the same time. Both take the buffer's own lock (innermost: no other lock
// is taken under it except the comms library's, in GetPingConfiguration). The ping-complete
// callback is called without that lock held, so it may call getData.
class KavRxBuffer {
  public:
    static constexpr int kPoolSize = 10;
    // Window of the received-percentage average.
    static constexpr uint32_t kReceivedPercentWindow = 25;

    // `queue` and `status` must outlive this object.
    KavRxBuffer(Queue<PingBuffer*>& queue, KavrelStatus& status);
    virtual ~KavRxBuffer();
    KavRxBuffer(const KavRxBuffer&) = delete;
    KavRxBuffer& operator=(const KavRxBuffer&) = delete;

    // Replaces the callback run (on the delivery thread) after a completed ping was queued.
    // An empty callback means none.
    void InstallPingComplete(boost::function<void()> callback);

    // Marks the buffer now being filled as requested (with the zoom sub-buffer when a zoom image
    // is expected). Called whenever the device sends a ping. Does nothing while that buffer is
    // still reserved by the sequencer.
    void getData(bool zoomExpected);

    // Dispatches one packet of `type` and `length` bytes to its handler below. Returns false
    // for types that are not ping packets (status included) and for packets that were dropped.
    bool OnPacket(unsigned int type, unsigned int length, const char* data);

    // Packet handlers; `length` is the packet's length as the comms library reported it. Each
    // returns true when the packet was taken into the current ping, false when it was dropped
    // (too short, of another ping, no zoom buffer for it, or the slot is still reserved).
    bool OnPingHead(const CKavPingHead* head, unsigned int length);
    bool OnPingData(const CKavPingLine* line, unsigned int length, bool mainImage);
    bool OnPingTail(const CKavPingTail* tail, unsigned int length, bool mainImage);
    // Completes the ping when the main buffer has had its tail; then runs the callback.
    bool OnPingTailEx(const CKavPingTailExtended* tail, unsigned int length, bool mainImage);
    bool OnAzPingHead(const CKavAZPingHead* head, unsigned int length);

    // If the buffer being filled is complete: fetches its geometry, queues it, moves filling to
    // the next slot and returns true. Does not run the callback.
    bool hasPingCompleted();
    // Moves filling to the next slot (after 9 comes 0).
    void onImageReceived();
    // Fills `buffer`'s modulation frequency, aperture, beam count and bearings from the comms
    // library. A beam count of 0 or above kMaxBearings leaves the bearings as they were and
    // sets the count to 0 (geometry unknown).
    void GetPingConfiguration(PingBuffer& buffer, unsigned short sonarId);

    // What the head's model supports, from the status decoder's model and versions.
    unsigned short getSonarMaxBeams() const;
    bool isApertureSupported() const;
    bool isRangeResolutionSupported() const;
    bool hasVelocityMeter() const;
    // `head` must hold kKavPingHeadSize bytes, `data` kKavDMGDataSize.
    bool HasDMGI(CKavPingHead* head);
    bool HasImg(CKavDMGData* data);

    // Ping id and slot arithmetic in a window of 10, offered to callers.
    bool CheckEnactedToggle(bool value);
    unsigned char DetermineOldestPingID(bool check, unsigned char a, unsigned char b) const;
    bool DetermineOldPingID(unsigned char a, unsigned char b) const;
    bool CheckBufferFull(int a, int b) const;

    // Index (0 to 9) of the buffer now being filled.
    int CurrentSlot() const;
    // Buffers of the pool handed to the sequencer and not yet built (0 to kPoolSize). Any
    // thread.
    int PingsAwaitingBuild() const;
    // Moving average of the percentage of lines received per ping.
    double ReceivedPercentAverage() const { return receivedPercent_.Average(); }
    // Pool buffer `slot` (0 to 9), for inspection while no packet is being handled.
    const PingBuffer& PoolBuffer(int slot) const { return pingBuffers_[slot]; }

    // Packets dropped because they were shorter than their type needs.
    uint32_t droppedShortPackets() const {
        return droppedShortPackets_.load(std::memory_order_relaxed);
    }
    // Pings dropped because the slot to fill was still reserved by the sequencer.
    uint32_t droppedPings() const { return droppedPings_.load(std::memory_order_relaxed); }

  private:
    // The buffer being filled, or null while it is reserved or its ping is being dropped.
    PingBuffer* WritableSlotLocked();
    // The target of a main or zoom packet in the current slot, or null.
    PingBuffer* TargetLocked(bool mainImage, unsigned int zoomIndex);
    bool CompleteLocked();
    bool TooShort(unsigned int length, unsigned int needed, const void* data);

    StatBuffer<double> receivedPercent_;  // own lock
    mutable boost::mutex mutex_;
    int currentSlot_ = 0;        // guarded by mutex_
    bool droppingPing_ = false;  // guarded by mutex_: the current ping's head was dropped
    // The pool, made once with this object (on the heap, so that neither this object nor its
    // owner needs 52 MB of stack); a slot's contents are guarded by mutex_ while not reserved.
    std::unique_ptr<PingBuffer[]> pingBuffers_;
    Queue<PingBuffer*>& pingQueue_;
    KavrelStatus& status_;
    boost::mutex callbackMutex_;            // held while the callback runs or is replaced
    boost::function<void()> pingComplete_;  // guarded by callbackMutex_
    bool toggleSeen_ = false;               // guarded by mutex_
    bool lastToggle_ = false;               // guarded by mutex_
    std::atomic<uint32_t> droppedShortPackets_{0};
    std::atomic<uint32_t> droppedPings_{0};
};

}  // namespace console

#endif  // OVX4_CONSOLE_KAVREL_RX_BUFFER_H_
