/*
 * Works out a record's end by adding up its parts: MeasureRecord checks the four header bytes,
 * hands the body's offset to the measuring function for that type, then demands the end marker
 * where that function says the body ends. The measuring functions read counts through Fields and
 * turn them into offsets with within, which refuses to pass the end of the file. A failure becomes
 * kNoRecord and travels back to the caller. No state is kept between calls; the bytes per sample,
 * which come from an earlier record, are passed in.
 */
#include "DUZLogData/DuzRecordExtent.h"

#include <cstring>

#include "DUZLogData/DuzReadBuffer.h"
#include "DUZLogDataTypes/ecdlogmisc.h"
#include "DUZLogDataTypes/ecdlogsensor.h"

namespace duz_extent {

namespace {

constexpr std::int64_t kHeaderBytes = 4;
constexpr std::int64_t kMarkerBytes = 2;
// Negative, so that within can take a failed offset as its start and pass the failure on.
constexpr std::int64_t kNoRecord = -1;
// Beyond this many key/value entries a client sensor record is taken for damage while scanning;
// the entries would have to be measured one by one.
constexpr std::uint64_t kMaxScannedClientEntries = 4096;

// Little-endian fields read at absolute offsets; every read says whether the bytes exist.
class Fields {
  public:
    explicit Fields(CDuzReadBuffer& file) : file(file) {}

    template <class T>
    bool Read(std::int64_t offset, T& value) {
        unsigned char bytes[sizeof(T)];
        if (!file.ReadAt(offset, bytes, sizeof(T))) {
            return false;
        }
        // Copied rather than cast, because a field may lie at any alignment. The bytes keep their
        // order, so the host must be little-endian too.
        std::memcpy(&value, bytes, sizeof(T));
        return true;
    }

    std::int64_t Size() const { return file.Size(); }

  private:
    CDuzReadBuffer& file;
};

// `start` + `bytes` when that stays inside the file, else kNoRecord.
std::int64_t within(const Fields& fields, std::int64_t start, std::uint64_t bytes) {
    // The size test comes first: it keeps the cast to a signed value from overflowing. Comparing
    // with what is left after `start`, instead of adding first, keeps the sum from overflowing,
    // and a start beyond the end leaves a negative remainder that refuses even 0 bytes.
    if (start < 0 || bytes > static_cast<std::uint64_t>(fields.Size()) ||
        static_cast<std::int64_t>(bytes) > fields.Size() - start) {
        return kNoRecord;
    }
    return start + static_cast<std::int64_t>(bytes);
}

// One text in its archived form, from its first marker byte; returns where it ends.
std::int64_t textEnd(Fields& fields, std::int64_t at) {
    unsigned char marker[4] = {0, 0, 0, 0};
    if (!fields.Read(at, marker) || marker[0] != 0xFF || marker[1] != 0xFE || marker[2] != 0xFF) {
        return kNoRecord;
    }
    std::uint64_t units = marker[3];
    std::int64_t prefix = 4;
    // A length byte of FF says that a 16-bit length follows, and FFFF there says that a 32-bit one
    // follows. So 5 units end at 4 + 10 = 14 bytes from the marker, and 300 units (FF, then 012C)
    // at 6 + 600 = 606.
    if (marker[3] == 0xFF) {
        std::uint16_t word = 0;
        if (!fields.Read(at + 4, word)) {
            return kNoRecord;
        }
        units = word;
        prefix = 6;
        if (word == 0xFFFF) {
            std::uint32_t wide = 0;
            if (!fields.Read(at + 6, wide)) {
                return kNoRecord;
            }
            units = wide;
            prefix = 10;
        }
    }
    // Lengths count two-byte units, not bytes.
    return within(fields, at + prefix, units * 2);
}

// Bytes of the fields each sensor class stores after the common ones; -1 for the classes whose
// size is counted in the record, -2 for codes without a class.
std::int64_t sensorOwnBytes(std::uint8_t code) {
    switch (code) {
        case CSensorInfo::eSensorInfo:
            return 0;
        case CSensorInfo::eSensorPos:
            return 2 * 3 * 8 + 3 * 4 + 2;
        case CSensorInfo::eSensorGyro:
            return 2 * 4;
        case CSensorInfo::eSensorMRU:
            return 5 * 4;
        case CSensorInfo::eSensorZ:
            return 4 + 4 + 2;
        case CSensorInfo::eSensorArt:
            return 4 + 3 * 4;
        case CSensorInfo::eSensorSOS:
            return 4;
        case CSensorInfo::eSensorTime:
            return 8 + 1 + 1;
        case CSensorInfo::eSensorAlt:
            return 4;
        case CSensorInfo::eSensorSpeedCourse:
            return 4 * 4;
        case CSensorInfo::eSensorSettings:
            return 0;
        case CSensorInfo::eSensorClient:
        case CSensorInfo::eSensorClientBinaryData:
        case CSensorInfo::eSensorClientBinaryData - 1:
            return -1;
        default:
            return -2;
    }
}

std::int64_t sensorBodyEnd(Fields& fields, std::int64_t body) {
    std::uint8_t code = 0;
    if (!fields.Read(body, code)) {
        return kNoRecord;
    }
    const std::int64_t own = sensorOwnBytes(code);
    // Only -2 is a failure here; -1 is a known class whose size is read further down.
    if (own == -2) {
        return kNoRecord;
    }
    // Code, type again, byte, text, word, 8-byte value.
    const std::int64_t text = textEnd(fields, body + 3);
    if (text < 0) {
        return kNoRecord;
    }
    // Not yet checked against the file size; the read or the within that follows does that.
    const std::int64_t common = text + 2 + 8;
    if (own >= 0) {
        return within(fields, common, static_cast<std::uint64_t>(own));
    }
    // The binary classes hold a 32-bit byte count and then that many bytes.
    if (code != CSensorInfo::eSensorClient) {
        std::uint32_t length = 0;
        return fields.Read(common, length) ? within(fields, common + 4, length) : kNoRecord;
    }
    std::uint64_t count = 0;
    // The limit also bounds the loop below, whose number of steps would otherwise be whatever
    // 64-bit value damaged bytes happen to hold.
    if (!fields.Read(common, count) || count > kMaxScannedClientEntries) {
        return kNoRecord;
    }
    std::int64_t at = common + 8;
    // Each entry is a text followed by 8 bytes, so its length is known only after reading the
    // text's prefix. A failed entry makes `at` negative and ends the loop; with no entries the
    // body ends right after the count.
    for (std::uint64_t i = 0; i < count && at >= 0; ++i) {
        const std::int64_t key = textEnd(fields, at);
        at = key < 0 ? kNoRecord : within(fields, key, 8);
    }
    return at;
}

std::int64_t targetBodyEnd(Fields& fields, std::int64_t body) {
    std::uint32_t count = 0;
    if (!fields.Read(body, count)) {
        return kNoRecord;
    }
    // Widened before multiplying, since a 32-bit product could wrap to a small, plausible size. A
    // count of 3 ends the body at 4 + 60 = 64 bytes.
    return within(fields, body + 4, std::uint64_t{count} * 20);
}

std::int64_t imageBodyEnd(Fields& fields, std::int64_t body) {
    std::uint8_t bytesPerSample = 0;
    std::uint32_t lines = 0;
    std::uint32_t width = 0;
    if (!fields.Read(body + 109, bytesPerSample) || !fields.Read(body + 110, lines) ||
        !fields.Read(body + 134, width)) {
        return kNoRecord;
    }
    // The width is followed by 8 bytes per sample column and then by the width again; a differing
    // copy exposes a damaged count before it is used to size anything else.
    const std::int64_t copyAt = within(fields, body + 138, std::uint64_t{width} * 8);
    std::uint32_t widthCopy = 0;
    if (copyAt < 0 || !fields.Read(copyAt, widthCopy) || widthCopy != width) {
        return kNoRecord;
    }
    // The product only decides whether a length field is present; the stored length then sizes the
    // block. With width 2, 3 lines and 1 byte per sample, the copy is at body + 154 and the length
    // at body + 158; a length of 6 ends the body at 162 + 6 + 4 = 172. Without samples it ends at
    // body + 162.
    const std::uint64_t samples = std::uint64_t{lines} * width * bytesPerSample;
    if (samples == 0) {
        return within(fields, copyAt + 4, 4);
    }
    std::uint32_t length = 0;
    if (!fields.Read(copyAt + 4, length)) {
        return kNoRecord;
    }
    return within(fields, copyAt + 8, std::uint64_t{length} + 4);
}

std::int64_t extensionBodyEnd(Fields& fields, std::int64_t body) {
    std::uint32_t first = 0;
    std::uint32_t second = 0;
    if (!fields.Read(body, first) || !fields.Read(body + 4, second)) {
        return kNoRecord;
    }
    // A zero first word marks the newer form, so an older record with no entries cannot be told
    // from it and is measured as the newer one.
    if (first != 0) {
        // The older form: count and entry size, then the entries.
        if (second < 4) {
            return kNoRecord;
        }
        return within(fields, body + 8, std::uint64_t{first} * second);
    }
    std::int32_t headerBytes = 0;
    std::uint32_t count = 0;
    std::uint32_t entryBytes = 0;
    // Shorter header parts keep the line count of the record read before: the writer never
    // stores them, and their extent cannot be told from the record alone.
    if (!fields.Read(body + 8, headerBytes) || headerBytes <= 11 ||
        !fields.Read(body + 12, count) || !fields.Read(body + 16, entryBytes) || entryBytes < 4) {
        return kNoRecord;
    }
    // The header part is counted from body + 12, so the count and entry size just read lie inside
    // it, and the entries start after all of its bytes.
    const std::int64_t lines = within(fields, body + 12, static_cast<std::uint64_t>(headerBytes));
    return lines < 0 ? kNoRecord : within(fields, lines, std::uint64_t{count} * entryBytes);
}

std::int64_t zoomBodyEnd(Fields& fields, std::int64_t body, unsigned int bytesPerSample) {
    std::uint16_t layout = 0;
    std::uint8_t active = 0;
    if (!fields.Read(body, layout) || !fields.Read(body + 10, active)) {
        return kNoRecord;
    }
    // An inactive zoom ends with the flag itself, 11 bytes in.
    if (active == 0) {
        return within(fields, body, 11);
    }
    // Layout 1 and below hold 10 more bytes of parameters before the six window fields.
    const std::int64_t window = body + (layout <= 1 ? 49 : 39);
    std::uint32_t lines = 0;
    std::uint32_t width = 0;
    if (!fields.Read(window, lines) || !fields.Read(window + 20, width)) {
        return kNoRecord;
    }
    // No sample length is stored here, so a wrong bytesPerSample gives a wrong end. Layout 2 with
    // 10 lines of width 4 at 2 bytes ends at 39 + 24 + 80 = 143 bytes.
    return within(fields, window + 24, std::uint64_t{lines} * width * bytesPerSample);
}

}  // namespace

bool IsRecordHeader(const unsigned char* bytes) {
    const std::uint32_t type = static_cast<std::uint32_t>(bytes[0] | (bytes[1] << 8));
    const std::uint16_t version = static_cast<std::uint16_t>(bytes[2] | (bytes[3] << 8));
    return type >= CRecordHeader::eSensorRecord && type <= CRecordHeader::eAcousticZoomRecord &&
           version == CRecordHeader::VersionWordFor(type);
}

unsigned int ClaimedType(const unsigned char* bytes) {
    const std::uint32_t type = static_cast<std::uint32_t>(bytes[0] | (bytes[1] << 8));
    // The type word wins even when the version word disagrees; the version is consulted only when
    // the type is out of range.
    if (type >= CRecordHeader::eSensorRecord && type <= CRecordHeader::eAcousticZoomRecord) {
        return type;
    }
    const std::uint16_t version = static_cast<std::uint16_t>(bytes[2] | (bytes[3] << 8));
    for (unsigned int t = CRecordHeader::eSensorRecord; t <= CRecordHeader::eAcousticZoomRecord;
         ++t) {
        if (CRecordHeader::VersionWordFor(t) == version) {
            return t;
        }
    }
    return 0;
}

std::int64_t MeasureRecord(CDuzReadBuffer& file, std::int64_t offset, unsigned int bytesPerSample) {
    Fields fields(file);
    unsigned char header[kHeaderBytes];
    if (!file.ReadAt(offset, header, sizeof header) || !IsRecordHeader(header)) {
        return kNoRecord;
    }
    const std::int64_t body = offset + kHeaderBytes;
    std::int64_t end = kNoRecord;
    // The low byte is enough: IsRecordHeader has already held the whole type word to 1 to 5.
    switch (header[0]) {
        case CRecordHeader::eSensorRecord:
            end = sensorBodyEnd(fields, body);
            break;
        case CRecordHeader::eTargetRecord:
            end = targetBodyEnd(fields, body);
            break;
        case CRecordHeader::eTargetImageRecord:
            end = imageBodyEnd(fields, body);
            break;
        case CRecordHeader::ePingExtRecord:
            end = extensionBodyEnd(fields, body);
            break;
        case CRecordHeader::eAcousticZoomRecord:
            end = zoomBodyEnd(fields, body, bytesPerSample);
            break;
        default:
            break;
    }
    std::uint16_t marker = 0;
    // The sign is tested first, so that a failed measure is never used as an offset to read from.
    if (end < 0 || within(fields, end, kMarkerBytes) < 0 || !fields.Read(end, marker) ||
        marker != kDuzEndMarker) {
        return kNoRecord;
    }
    return end + kMarkerBytes;
}

}  // namespace duz_extent
