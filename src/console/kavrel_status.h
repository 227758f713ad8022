// Decoding of a sonar head's status packets: the head's model, firmware versions and network
// address, its temperatures as percentages of their limits, its link rates, and the ping
// statistics fed from extended tails.
#ifndef OVX4_CONSOLE_KAVREL_STATUS_H_
#define OVX4_CONSOLE_KAVREL_STATUS_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "KavrelComms/KavrelComms.h"
#include "console/ping_buffer.h"

namespace console {

// Bytes of a status packet (type 3); shorter packets are not decoded.
constexpr unsigned int kKavStatusPacketSize = 110;
// Temperature slots of the status record.
constexpr std::size_t kNumTempSlots = 15;

#pragma pack(push, 1)

// Status packet. Little-endian, except the three address words, which are big-endian.
struct CKavStatusPacket {
    CKavPacketHeader common;  // common.kind: 0 Mk1, 2 Mk2 beamformer or Pellik, else Mk2 DA
    uint16_t version;         // high byte major, low byte minor
    uint8_t reserved10[6];
    uint8_t ipAddress[4];   // big-endian
    uint8_t ipAddress2[4];  // big-endian
    uint8_t statusByte;
    uint8_t sonarType;
    uint8_t reserved26[6];
    uint16_t reading0;  // FPGA sensor in kinds 0 and 2
    uint8_t reserved34[2];
    uint16_t readings1to6[6];
    uint64_t headTimeMicroseconds;
    uint8_t reserved56[2];
    uint8_t ipMask[4];  // big-endian
    uint16_t readings7to9[3];
    uint32_t statusDword;  // the DA double word in kind 4
    uint16_t statusWord;
    uint16_t limits[10];  // limit k belongs to reading k
    uint16_t linkWord;    // bit 0: rates given by factors; bits 8,9: fixed rate; bit 13: flag
    uint16_t linkA[2];    // factors: high byte x low byte each
    uint16_t statusWords[3];
    uint16_t linkB[2];  // factors (a Pellik sends one signed 32-bit rate here)
};

// Diagnostic packet of a Mk2 head, read only for its transducer selection.
struct CKavDiagData {
    CKavPacketHeader common;  // common.kind 4 carries the transducer selection
    uint16_t word8;           // bits 9,10: transducer
};

#pragma pack(pop)

// The Mk2 heads' status packets share the layout.
using CKavMk2BFStatusPacket = CKavStatusPacket;
using CKavMk2DAStatusPacket = CKavStatusPacket;

static_assert(sizeof(CKavStatusPacket) == kKavStatusPacketSize);
static_assert(offsetof(CKavStatusPacket, version) == 8);
static_assert(offsetof(CKavStatusPacket, ipAddress) == 16);
static_assert(offsetof(CKavStatusPacket, ipAddress2) == 20);
static_assert(offsetof(CKavStatusPacket, statusByte) == 24);
static_assert(offsetof(CKavStatusPacket, sonarType) == 25);
static_assert(offsetof(CKavStatusPacket, reading0) == 32);
static_assert(offsetof(CKavStatusPacket, readings1to6) == 36);
static_assert(offsetof(CKavStatusPacket, headTimeMicroseconds) == 48);
static_assert(offsetof(CKavStatusPacket, ipMask) == 58);
static_assert(offsetof(CKavStatusPacket, readings7to9) == 62);
static_assert(offsetof(CKavStatusPacket, statusDword) == 68);
static_assert(offsetof(CKavStatusPacket, statusWord) == 72);
static_assert(offsetof(CKavStatusPacket, limits) == 74);
static_assert(offsetof(CKavStatusPacket, linkWord) == 94);
static_assert(offsetof(CKavStatusPacket, linkA) == 96);
static_assert(offsetof(CKavStatusPacket, statusWords) == 100);
static_assert(offsetof(CKavStatusPacket, linkB) == 106);
static_assert(sizeof(CKavDiagData) == 10);

// Status packet kinds (byte 7 of the status packet). Any kind not named here is a Mk2 data
// acquisition status as well.
enum KavStatusKind : uint8_t {
    eStatusMk1 = 0,
    eStatusMk2BF = 2,  // also the Pellik's status
    eStatusMk2DA = 4,
};

// Head type codes, as the comms library names them.
enum KavSonarType : uint8_t {
    eSonarEarly3 = eKavHeadEarly3,
    eSonarEarly6 = eKavHeadEarly6,
    eSonarDualTorvik = eKavHeadDualTorvik,
    eSonarTorvik = eKavHeadTorvik,
    eSonarPellik31 = eKavHeadPellik31,
    eSonarPellik32 = eKavHeadPellik32,
    eSonarHalvik = eKavHeadHalvik,
    eSonarEarly208 = eKavHeadEarly208,
};

// A plain copy of the decoded status, as one status packet left it.
struct KavrelStatusRecord {
    uint16_t bfVersion = 0;
    uint16_t daVersion = 0;
    uint8_t statusByte = 0;
    uint8_t sonarType = 0;
    uint16_t sonarId = 0;
    uint8_t transducer = 255;
    double tempPercent[kNumTempSlots] = {};
    uint16_t linkWord = 0;
    double linkRateB = 0.0;
    double linkRateA = 0.0;
    uint16_t receivedPercentAvg = 0;
    uint32_t tailCounter0 = 0;
    uint32_t tailCounter1 = 0;
    uint32_t lineCountSum = 0;
    uint32_t missingLinesSum = 0;
    uint32_t tailCounter2Sum = 0;
    uint32_t tailCounter3 = 0;
    uint32_t ipAddress = 0;
    uint32_t ipAddress2 = 0;
    uint32_t ipMask = 0x00FFFFFF;
    uint16_t statusWords[3] = {};
    uint32_t statusDword = 0;
    uint32_t daDword = 0;
    uint64_t upTimeSeconds = 0;
    uint16_t statusWord = 0;
    uint8_t linkFlag = 0;
};

// One device's status decoder. Lives as long as its device; until the first status packet the
// type code and versions are 0, so no model query is true.
//
// Thread-safety: the decoding operations run on the comms delivery thread only. The fields that
// the sequencer thread reads as well (model, versions, ids, addresses, transducer) are atomic
// and may be read from any thread; every other field is the delivery thread's.
class KavrelStatus {
  public:
    KavrelStatus() = default;
    virtual ~KavrelStatus() = default;
    KavrelStatus(const KavrelStatus&) = delete;
    KavrelStatus& operator=(const KavrelStatus&) = delete;

    // Decodes one status packet of `length` bytes and returns a copy of the record. A packet
    // shorter than kKavStatusPacketSize is not read at all: the result is empty, the record is
    // unchanged and the drop is counted; such a packet must not be forwarded to the host.
    std::optional<KavrelStatusRecord> OnKavrelStatus(const char* packet, unsigned int length);

    // Feeds the ping statistics from one extended tail whose ping id matched.
    // `extendedTail` must hold kKavPingTailExtendedSize bytes.
    void OnUpdateStatus(const char* extendedTail, unsigned short receivedPercent);

    // On a Mk2 platform, takes the transducer selection from a diagnostic packet of kind 4.
    // `diag` must hold sizeof(CKavDiagData) bytes.
    void OnUpdateTransducer(const CKavDiagData* diag);

    // A copy of the whole record. Call on the delivery thread (or when no packet is handled).
    KavrelStatusRecord Record() const;

    // Status packets dropped because they were too short.
    uint32_t droppedShortPackets() const {
        return droppedShortPackets_.load(std::memory_order_relaxed);
    }

    // Model queries, from the type code of the last decoded packet.
    bool isHalvik() const { return sonarType == eSonarHalvik; }
    bool isTorvik() const { return sonarType == eSonarTorvik; }
    bool isDualTorvik() const { return sonarType == eSonarDualTorvik; }
    bool isMK2Platform() const {
        const uint8_t t = sonarType;
        return t == eSonarDualTorvik || t == eSonarTorvik || t == eSonarHalvik;
    }
    bool isPellik() const {
        const uint8_t t = sonarType;
        return t == eSonarPellik31 || t == eSonarPellik32;
    }

    // True when the major byte of the version word is at least `major` and its minor byte at
    // least `minor`, each compared on its own (so 21.2 does not satisfy 20.3).
    bool isBFVersionSupported(unsigned char major, unsigned char minor) const;
    bool isDAVersionSupported(unsigned char major, unsigned char minor) const;

    // Temperature conversions, degrees Celsius.
    // Mk1 sensor word: 0 unless bit 15 is set; then bits 0-9 as a signed 10-bit count of 1/4 K.
    double ConvertMk1Temperatute(unsigned short raw) const;
    // Mk2 sensor word: bits 0-11 as a signed 12-bit count of 1/16 K.
    double ConvertMk2Temperatute(unsigned short raw) const;
    // FPGA sensor of the Mk1 and Mk2 heads.
    double GetFpgaTemperature(double raw) const;
    // The Pellik's sensors.
    static double ConvertPellikFpgaTemperature(unsigned short raw);
    static double ConvertPellikHalfDegree(unsigned short raw);
    static double ConvertPellik256(unsigned short raw);
    static double ConvertPellikThermistor(unsigned short raw);

    // Per-model temperature calculations; each fills its slots of tempPercent and leaves the
    // others. `packet` must hold kKavStatusPacketSize bytes.
    void CalculateMk1Temp(const CKavStatusPacket* packet);
    void CalculateMk2BFTemp(const CKavMk2BFStatusPacket* packet);
    void CalculateMk2DATemp(const CKavMk2DAStatusPacket* packet);
    void CalculatePellikTemp(const CKavStatusPacket* packet);

    // The record. Atomic fields may be read from any thread; the others belong to the delivery
    // thread.
    std::atomic<uint16_t> bfVersion{0};  // BF (or Mk1) firmware version word
    std::atomic<uint16_t> daVersion{0};  // DA firmware version word
    uint8_t statusByte = 0;
    std::atomic<uint8_t> sonarType{0};  // the head's type code
    std::atomic<uint16_t> sonarId{0};
    std::atomic<uint8_t> transducer{255};  // 255 while unknown
    double tempPercent[kNumTempSlots] = {};
    uint16_t linkWord = 0;
    double linkRateB = 0.0;
    double linkRateA = 0.0;
    uint16_t receivedPercentAvg = 0;
    uint32_t tailCounter0 = 0;
    uint32_t tailCounter1 = 0;
    uint32_t lineCountSum = 0;
    uint32_t missingLinesSum = 0;
    uint32_t tailCounter2Sum = 0;
    uint32_t tailCounter3 = 0;
    std::atomic<uint32_t> ipAddress{0};  // first address byte on the wire is the high byte
    std::atomic<uint32_t> ipAddress2{0};
    std::atomic<uint32_t> ipMask{0x00FFFFFF};
    uint16_t statusWords[3] = {};
    uint32_t statusDword = 0;
    uint32_t daDword = 0;
    uint64_t upTimeSeconds = 0;
    uint16_t statusWord = 0;
    uint8_t linkFlag = 0;

  private:
    // Kinds 0 and 2: model, version, addresses, counters and link rates.
    void DecodeCommon(const CKavStatusPacket& packet);

    std::atomic<uint32_t> droppedShortPackets_{0};
};

}  // namespace console

#endif  // OVX4_CONSOLE_KAVREL_STATUS_H_
