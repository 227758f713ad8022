// What ovx4 live shows of a head's status: its model and its hottest temperature, decoded from
// the raw status packets that the library forwards (message 0, 110 bytes).
//
// A head sends several kinds of status packet (byte 7): Mk1 status (0), beamformer or Pellik
// status (2), data-acquisition status (4 and any other value). Each carries temperature readings
// with their limits in the head's own units; a reading in percent of its limit is what tells how
// close the head is to shutting down, so the display shows the highest of those.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace ovx4tool {

// One head's status as its packets tell it. Not thread-safe: one decoder per head, fed from one
// thread at a time.
class HeadStatusDecoder {
  public:
    static constexpr std::size_t kPacketBytes = 110;

    // Takes one raw status packet; false (nothing changed) when it is shorter than a status
    // packet.
    bool Decode(const unsigned char* packet, std::size_t length);

    // The head's type code (29 dual Torvik, 30 Torvik, 31 and 32 Pellik, 33 Halvik); 0 until a
    // Mk1, beamformer or Pellik packet has told it.
    std::uint8_t TypeCode() const { return typeCode_; }

    // The highest temperature in percent of its limit among the latest readings of every kind
    // of packet; negative while none is known.
    double HottestPercent() const;

    // The sonar id at byte 2 of a status packet of at least 4 bytes; 0 otherwise.
    static std::uint16_t SonarId(const unsigned char* packet, std::size_t length);

  private:
    void DecodeMk1(const unsigned char* p);
    void DecodeMk2Beamformer(const unsigned char* p);
    void DecodePellik(const unsigned char* p);
    void DecodeMk2DataAcquisition(const unsigned char* p);

    std::uint8_t typeCode_ = 0;
    // Percent of the limit by slot; each kind of packet fills its own slots and leaves the
    // others as they are. 0: no reading.
    std::array<double, 15> percent_{};
};

// The model name of a head type code from its status, "" for a code of no model known here.
const char* HeadModelName(uint8_t typeCode);

}  // namespace ovx4tool
