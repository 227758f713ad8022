// The input forms of the fuzz targets, shared with the seed generator so that seeds and
// targets always agree on them.
#ifndef OVX4_FUZZ_FUZZ_INPUT_H_
#define OVX4_FUZZ_FUZZ_INPUT_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ovx4fuzz {

using Bytes = std::vector<std::uint8_t>;

// fuzz_packets: a sequence of steps, each [u8 op][u16 length, little-endian][length bytes]
// (a length past the end of the input is cut to what is left). An op below 0x80 hands the
// bytes to the device as one packet of that type; the ops below act on the device instead.
enum PacketOp : std::uint8_t {
    kOpRequestPing = 0x80,      // the device sent a ping configuration (no zoom expected)
    kOpRequestZoomPing = 0x81,  // the same with a zoom image expected
    kOpBuild = 0x82,            // the sequencer side builds every queued ping
    kOpFilter = 0x83,           // bytes[0]: filter type, bytes[1]: level, applied to the image
};

inline void AppendStep(Bytes& out, std::uint8_t op, const void* bytes, std::size_t length) {
    out.push_back(op);
    out.push_back(static_cast<std::uint8_t>(length & 0xFF));
    out.push_back(static_cast<std::uint8_t>((length >> 8) & 0xFF));
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    out.insert(out.end(), p, p + length);
}

// fuzz_duz_records: [u8 kind][the body bytes as they stand in a file], repeated: each further
// record loads into the image the previous ones left.
enum RecordKind : std::uint8_t {
    kKindString = 0,        // CMFC_CString
    kKindKeyValue = 1,      // CKeyValue
    kKindRecordHeader = 2,  // CRecordHeader
    kKindFileHeader = 3,    // CLogFileHeader
    kKindSensor = 4,        // type 1 body: u8 sensor type code, the sensor's fields, end marker
    kKindTargets = 5,       // type 2 body
    kKindImage = 6,         // type 3 body
    kKindPingExt = 7,       // type 4 body
    kKindZoom = 8,          // type 5 body
    kNumKinds = 9,
};

// fuzz_duz_file: the whole file's bytes.

// fuzz_sample_decoders: [u16 sample count, little-endian][coded samples].
constexpr std::size_t kSampleStreamHeader = 2;

inline std::size_t SampleCount(const std::uint8_t* input) {
    return static_cast<std::size_t>(input[0]) | static_cast<std::size_t>(input[1]) << 8;
}

inline Bytes SampleStream(std::size_t n, const Bytes& coded) {
    Bytes out{static_cast<std::uint8_t>(n & 0xFF), static_cast<std::uint8_t>((n >> 8) & 0xFF)};
    out.insert(out.end(), coded.begin(), coded.end());
    return out;
}

}  // namespace ovx4fuzz

#endif  // OVX4_FUZZ_FUZZ_INPUT_H_
