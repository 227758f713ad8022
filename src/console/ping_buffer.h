// Ping packets as a sonar head sends them, and the buffer in which one ping's packets are
// gathered until the ping is complete.
//
// Every packet is little-endian and packed. The structs below name only the fields this library
// reads; the rest is kept as opaque bytes so that a copy keeps the packet whole. A packet is
// never read through these structs before its length has been checked against the size its
// type needs (kKav*Size below); the reassembly buffer does that check.
#ifndef OVX4_CONSOLE_PING_BUFFER_H_
#define OVX4_CONSOLE_PING_BUFFER_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace console {

#pragma pack(push, 1)

// Bytes 0 to 7 of every ping packet and of the status packet.
struct CKavPacketHeader {
    uint8_t tag;       // packet tag; not read
    uint8_t byte1;     // not read
    uint16_t sonarId;  // the head that sent the packet; packets are routed by it
    uint16_t word4;    // not read
    uint8_t byte6;     // not read
    uint8_t kind;      // status packet kind; not read in ping packets
};

// Head of a ping (packet type 0).
struct CKavPingHead {
    CKavPacketHeader common;
    uint16_t pingNumber;  // low byte: the ping id that lines and extended tails must carry
    uint16_t flags;       // bits 0,1 both 0: build the image; bit 2: samples are stored
    uint8_t reserved12[8];
    uint16_t firstRangeLine;  // uncompressed
    uint16_t lastRangeLine;   // uncompressed; also the number of lines expected
    uint8_t reserved24[10];
    uint16_t velocityMeterSos;  // tenths of m/s measured by the velocity meter, 0 when none
    uint8_t reserved36[6];
    uint16_t sosWord;  // bit 15: flag; bits 0-14: speed of sound used, tenths of m/s
    uint8_t reserved44;
    uint8_t rangeCompressionCode;  // see RangeCompressionFactor()
    uint8_t reserved46;
};

// One range line of the main (type 1) or zoom (type 29) image: this 16-byte header followed by
// SampleBytes() bytes of samples, one per beam.
struct CKavPingLine {
    CKavPacketHeader common;
    uint8_t zoomIndexByte;  // bits 0-2: zoom index of a zoom line
    uint8_t pingId;
    uint16_t lineIndex;  // the image row the line fills; 0 to 2499 are stored
    uint16_t lineWord;   // kept in the image's line information
    uint16_t lineFlags;  // bits 0,1: mode; bits 7-15: sample bytes / 4
};

// Room for the samples of one stored range line.
constexpr std::size_t kMaxLineSamples = 2048;

// The stored form of a range line inside a ping buffer: the line header and room for every
// sample a line can carry.
struct CKavPingLineInt {
    CKavPacketHeader common;
    uint8_t zoomIndexByte;
    uint8_t pingId;
    uint16_t lineIndex;
    uint16_t lineWord;
    uint16_t lineFlags;
    uint8_t samples[kMaxLineSamples];
};

// Plain tail of the main (type 2) or zoom (type 30) image.
struct CKavPingTail {
    CKavPacketHeader common;
    uint16_t word8;     // not read
    uint16_t zoomWord;  // bits 0-2: zoom index of a zoom tail
};

// Extended tail of the main (type 10) or zoom (type 31) image; completes a ping.
struct CKavPingTailExtended {
    CKavPacketHeader common;
    uint8_t pingId;
    uint8_t byte9;
    uint16_t zoomWord;      // bits 0-2: zoom index of a zoom tail
    uint16_t missingLines;  // lines the head knows were lost
    uint16_t lineCount2;
    uint16_t lineCount3;
    uint16_t pingWord;
    uint8_t reserved20[4];
    uint64_t counter0;
    uint64_t counter1;
    uint64_t counter2;
    uint64_t counter3;
};

// Head of the acoustic zoom image (type 28).
struct CKavAZPingHead {
    CKavPacketHeader common;
    uint16_t zoomIdWord;  // bits 11-13: zoom index; low byte: ping id of the zoom image
    uint16_t flags;       // bits 0,1 both 0 and bit 2 set: a zoom image is made
    uint8_t reserved12[8];
    uint16_t firstLine;  // uncompressed
    uint16_t lastLine;   // uncompressed
    uint16_t firstBeam;
    uint16_t endBeam;
    uint8_t reserved28[4];
    uint16_t zoomWord;
    uint8_t reserved34[15];
    uint8_t rangeCompressionCode;  // coded as in the ping head
    int16_t zoomValue0;            // tenths
    int16_t zoomValue1;            // tenths
    uint16_t zoomValue2;           // tenths
};

// A data packet of the earlier heads, tested only for whether it carries an image.
struct CKavDMGData {
    CKavPacketHeader common;
    uint8_t reserved8[8];
    uint16_t contentWord;  // masked with 12: 4 means no image
};

#pragma pack(pop)

// Bytes a packet of each type must have before any of its fields is read.
constexpr unsigned int kKavPingHeadSize = 47;
constexpr unsigned int kKavPingLineHeaderSize = 16;
constexpr unsigned int kKavPingTailSize = 12;
constexpr unsigned int kKavPingTailExtendedSize = 56;
constexpr unsigned int kKavAZPingHeadSize = 56;
constexpr unsigned int kKavDMGDataSize = 18;

static_assert(sizeof(CKavPacketHeader) == 8, "common header is 8 bytes");
static_assert(offsetof(CKavPacketHeader, sonarId) == 2 && offsetof(CKavPacketHeader, kind) == 7);
static_assert(sizeof(CKavPingHead) == kKavPingHeadSize);
static_assert(offsetof(CKavPingHead, pingNumber) == 8 && offsetof(CKavPingHead, flags) == 10);
static_assert(offsetof(CKavPingHead, firstRangeLine) == 20);
static_assert(offsetof(CKavPingHead, lastRangeLine) == 22);
static_assert(offsetof(CKavPingHead, velocityMeterSos) == 34);
static_assert(offsetof(CKavPingHead, sosWord) == 42);
static_assert(offsetof(CKavPingHead, rangeCompressionCode) == 45);
static_assert(sizeof(CKavPingLine) == kKavPingLineHeaderSize);
static_assert(offsetof(CKavPingLine, pingId) == 9 && offsetof(CKavPingLine, lineIndex) == 10);
static_assert(offsetof(CKavPingLine, lineWord) == 12 && offsetof(CKavPingLine, lineFlags) == 14);
static_assert(sizeof(CKavPingLineInt) == 2064);
static_assert(offsetof(CKavPingLineInt, lineFlags) == offsetof(CKavPingLine, lineFlags));
static_assert(offsetof(CKavPingLineInt, samples) == kKavPingLineHeaderSize);
static_assert(sizeof(CKavPingTail) == kKavPingTailSize && offsetof(CKavPingTail, zoomWord) == 10);
static_assert(sizeof(CKavPingTailExtended) == kKavPingTailExtendedSize);
static_assert(offsetof(CKavPingTailExtended, pingId) == 8);
static_assert(offsetof(CKavPingTailExtended, zoomWord) == 10);
static_assert(offsetof(CKavPingTailExtended, missingLines) == 12);
static_assert(offsetof(CKavPingTailExtended, pingWord) == 18);
static_assert(offsetof(CKavPingTailExtended, counter0) == 24);
static_assert(offsetof(CKavPingTailExtended, counter3) == 48);
static_assert(sizeof(CKavAZPingHead) == kKavAZPingHeadSize);
static_assert(offsetof(CKavAZPingHead, flags) == 10 && offsetof(CKavAZPingHead, firstLine) == 20);
static_assert(offsetof(CKavAZPingHead, endBeam) == 26 && offsetof(CKavAZPingHead, zoomWord) == 32);
static_assert(offsetof(CKavAZPingHead, rangeCompressionCode) == 49);
static_assert(offsetof(CKavAZPingHead, zoomValue0) == 50);
static_assert(offsetof(CKavAZPingHead, zoomValue2) == 54);
static_assert(sizeof(CKavDMGData) == kKavDMGDataSize && offsetof(CKavDMGData, contentWord) == 16);

// Sample bytes a range line carries, from its flags word: at most 511 x 4 = 2044.
inline unsigned int SampleBytes(uint16_t lineFlags) {
    return (lineFlags >> 7) * 4u;
}

// Range compression factor of a head's (or zoom head's) compression code: with bit 5 set the
// factor is bits 0-3 as a number, otherwise 2 to the power of bits 0-3. A factor that would come
// out as 0 (bit 5 set, bits 0-3 clear) is taken as 1 (no compression), so that nothing divides
// by it.
inline unsigned int RangeCompressionFactor(uint8_t code) {
    const unsigned int low = code & 0x0Fu;
    const unsigned int factor = (code & 0x20u) != 0 ? low : (1u << low);
    return factor != 0 ? factor : 1u;
}

// Reception state of a ping buffer.
enum MsgStates {
    ePingIdle = 0,
    ePingRequested = 1,
    ePingHeadReceived = 2,
    ePingDataReceived = 3,
    ePingTailReceived = 4,
};

// Which images a state change applies to.
enum PingImage {
    eMainImage = 0,
    eZoomImage = 1,
    eMainAndZoomImage = 2,
};

// Line slots in a ping buffer; lines with a higher index are counted but not stored.
constexpr unsigned int kMaxPingLines = 2500;
// Bearings a ping buffer holds at most.
constexpr unsigned int kMaxBearings = 2048;

// One ping's packets as received: a copy of the head, one slot per range line, the zoom head,
// and the ping's geometry. About 5 MB; made once and reused from ping to ping (slots are not
// cleared between pings: a slot the new ping does not write keeps its previous line, and
// LineArrived tells the two apart).
//
// Thread-safety: no lock of its own. The reassembly buffer fills it on the comms delivery thread;
// once handed over through the device's queue only the sequencer thread reads it, until it is
// released (Release(), which the image builder calls when it has built the image). The packet
// counters are atomic so that the device may clear them on the sequencer thread.
class PingBuffer {
  public:
    // An empty buffer: the head, lines and zoom head carry their empty-slot markers, 512 beams,
    // 120 degrees aperture, no zoom sub-buffer, idle.
    PingBuffer();
    // Destroys every zoom sub-buffer.
    ~PingBuffer();
    PingBuffer(const PingBuffer&) = delete;
    PingBuffer& operator=(const PingBuffer&) = delete;

    // Sets `state`; for eMainImage also sets every zoom sub-buffer to ePingIdle, for eZoomImage
    // and eMainAndZoomImage sets zoom sub-buffer `index` (when it exists) to `newState`.
    void UpdateState(PingImage image, MsgStates newState, unsigned char index);

    // Zoom sub-buffer `index`: only index 0 exists. Returns the existing one, or with `create`
    // a newly made one (owned by this buffer, kept for its lifetime; may throw std::bad_alloc),
    // or null.
    PingBuffer* getAcousticZoom(unsigned int index, bool create);

    // True when this buffer has had a tail and no zoom sub-buffer still waits with only a
    // request or a head. A zoom sub-buffer that has had its tail is set back to idle.
    bool hasPingCompleted();

    // Sets the three packet counters to 0 (done after each image is built from the buffer).
    void ResetPacketCounters();

    // Starts a new ping in this buffer: no line slot holds a line of it yet. Slots keep their
    // bytes (clearing 5 MB per ping would cost more than the ping), but a slot counts as this
    // ping's only once StoreLine has written it since.
    void BeginPing() {
        ++fillNumber;
        reportedMissing = 0;
    }
    // Marks line slot `index` (below kMaxPingLines) as written by the ping now in the buffer.
    void MarkLineArrived(unsigned int index) { lineFill[index] = fillNumber; }
    // Whether slot `index` holds a line of the ping now in the buffer (false for an index of
    // kMaxPingLines or more, which is never stored).
    bool LineArrived(unsigned int index) const {
        return index < kMaxPingLines && fillNumber != 0 && lineFill[index] == fillNumber;
    }

    // Whether the buffer has been handed to the sequencer and not yet built. While set, the
    // reassembly buffer never writes into it.
    // Sequentially consistent, so that a device's held-back ping trigger (a flag set on the
    // delivery thread after counting these, and read on the sequencer thread after a release)
    // is never missed by both threads.
    bool IsAwaitingBuild() const { return awaitingBuild_.load(); }
    // Called by the reassembly buffer when it hands the buffer over.
    void MarkAwaitingBuild() { awaitingBuild_.store(true); }
    // Gives the buffer back to the reassembly buffer. Call once nothing reads it any more.
    void Release() { awaitingBuild_.store(false); }

    CKavPingHead head;
    CKavPingLineInt lines[kMaxPingLines];
    CKavAZPingHead zoomHead;
    uint32_t sonarType = 0;                  // the head's type code, stored with lines and tails
    std::atomic<uint32_t> headsReceived{0};  // heads received for this buffer
    std::atomic<uint32_t> linesReceived{0};  // lines with a matching ping id
    std::atomic<uint32_t> tailsReceived{0};  // tails and extended tails
    int32_t modFrequency = 0;                // the head's modulation frequency, Hz
    uint8_t pingId = 0;                      // low byte of the head's ping number
    uint8_t zoomIndex = 0;                   // zoom index of a zoom buffer
    uint16_t expectedLines = 0;              // lines expected for the received percentage
    uint8_t headSeen = 0;                    // 1 once a main head has been stored
    uint16_t numBeams = 512;                 // beams of the ping, at most kMaxBearings
    float aperture = 120.0f;                 // degrees
    float bearings[kMaxBearings] = {};       // bearing of every beam as the comms library gives it
    double pingTime = 0.0;                   // seconds since 1980 when the head arrived
    // Owned zoom sub-buffers, at most one; deleted by the destructor. A vector of raw pointers
    // because that is the buffer's documented field type.
    std::vector<PingBuffer*> zoomBuffers;
    MsgStates state = ePingIdle;
    // Lines the head reported lost for this ping (its extended tail's count, uncompressed); 0
    // until the extended tail arrives.
    uint16_t reportedMissing = 0;
    // Which ping the buffer holds: raised by BeginPing, never 0 once a head has arrived.
    uint32_t fillNumber = 0;
    // fillNumber of the ping that last wrote each line slot (0: never written).
    uint32_t lineFill[kMaxPingLines] = {};

  private:
    std::atomic<bool> awaitingBuild_{false};
};

}  // namespace console

#endif  // OVX4_CONSOLE_PING_BUFFER_H_
