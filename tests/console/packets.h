// Builders of raw head packets for the reception tests: each returns the bytes exactly as the
// comms library would hand them to the handler.
#ifndef OVX4_TESTS_CONSOLE_PACKETS_H_
#define OVX4_TESTS_CONSOLE_PACKETS_H_

#include <cstdint>
#include <cstring>
#include <vector>

namespace testpackets {

using Bytes = std::vector<char>;

// at() throws when the offset lies outside the packet, so a wrong offset fails the test instead of
// writing past the end.
inline void Put8(Bytes& b, std::size_t at, uint8_t v) {
    b.at(at) = static_cast<char>(v);
}
// Low byte first: 0x1403 is stored as 03 14. Put32 and Put64 build on this and keep the same
// order.
inline void Put16(Bytes& b, std::size_t at, uint16_t v) {
    Put8(b, at, v & 0xFF);
    Put8(b, at + 1, v >> 8);
}
inline void Put32(Bytes& b, std::size_t at, uint32_t v) {
    Put16(b, at, v & 0xFFFF);
    Put16(b, at + 2, v >> 16);
}
inline void Put64(Bytes& b, std::size_t at, uint64_t v) {
    Put32(b, at, static_cast<uint32_t>(v));
    Put32(b, at + 4, static_cast<uint32_t>(v >> 32));
}

// Sets the two header fields the builders share, the sonar id at 2 and the kind at 7; other bytes
// stay zero until a caller writes them.
inline Bytes Packet(std::size_t size, uint16_t sonarId, uint8_t kind = 0) {
    Bytes b(size, 0);
    Put16(b, 2, sonarId);
    Put8(b, 7, kind);
    return b;
}

struct HeadFields {
    uint16_t sonarId = 1;
    uint16_t pingNumber = 7;
    uint16_t flags = 4;
    uint16_t firstLine = 0;
    uint16_t lastLine = 10;
    uint16_t sosWord = 15000;
    uint8_t compression = 0;  // factor 1
};

inline Bytes Head(const HeadFields& h) {
    Bytes b = Packet(47, h.sonarId);
    Put16(b, 8, h.pingNumber);
    Put16(b, 10, h.flags);
    Put16(b, 20, h.firstLine);
    Put16(b, 22, h.lastLine);
    Put16(b, 42, h.sosWord);
    Put8(b, 45, h.compression);
    return b;
}

// A range line with `samples` sample bytes (a multiple of 4), each set to `fill`.
inline Bytes Line(uint16_t sonarId, uint8_t pingId, uint16_t index, unsigned samples, uint8_t fill,
                  uint16_t mode = 0, uint8_t zoomIndex = 0, uint16_t word = 0) {
    Bytes b = Packet(16 + samples, sonarId);
    Put8(b, 8, zoomIndex);
    Put8(b, 9, pingId);
    Put16(b, 10, index);
    Put16(b, 12, word);
    // The sample count is stored in units of four above bit 7, with the mode in the low two bits:
    // 512 samples give 128 << 7 = 0x4000. The field holds at most 511 units, or 2044 bytes; 2048
    // would wrap to 0.
    Put16(b, 14, static_cast<uint16_t>(((samples / 4) << 7) | (mode & 3)));
    std::memset(b.data() + 16, fill, samples);
    return b;
}

inline Bytes Tail(uint16_t sonarId, uint8_t zoomIndex = 0) {
    Bytes b = Packet(12, sonarId);
    Put16(b, 10, zoomIndex);
    return b;
}

// Unlike the plain tail, this one names its ping. Bytes from 14 on stay zero, and a test that
// needs the further counts writes them itself.
inline Bytes TailEx(uint16_t sonarId, uint8_t pingId, uint16_t missing, uint8_t zoomIndex = 0) {
    Bytes b = Packet(56, sonarId);
    Put8(b, 8, pingId);
    Put16(b, 10, zoomIndex);
    Put16(b, 12, missing);
    return b;
}

struct ZoomFields {
    uint16_t sonarId = 1;
    uint8_t pingId = 7;
    uint8_t zoomIndex = 0;
    uint16_t flags = 4;
    uint16_t firstLine = 0;
    uint16_t lastLine = 9;
    uint16_t firstBeam = 10;
    uint16_t endBeam = 30;
    uint8_t compression = 0;
};

inline Bytes ZoomHead(const ZoomFields& z) {
    Bytes b = Packet(56, z.sonarId);
    // The zoom index takes bits 11 to 13 above the ping id in the low byte, so index 1 with ping 7
    // gives 0x0807. An index of 8 would wrap to 0.
    Put16(b, 8, static_cast<uint16_t>(((z.zoomIndex & 7) << 11) | z.pingId));
    Put16(b, 10, z.flags);
    Put16(b, 20, z.firstLine);
    Put16(b, 22, z.lastLine);
    Put16(b, 24, z.firstBeam);
    Put16(b, 26, z.endBeam);
    Put8(b, 49, z.compression);
    return b;
}

}  // namespace testpackets

#endif  // OVX4_TESTS_CONSOLE_PACKETS_H_
