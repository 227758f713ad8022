// A careful walk over every record of one DUZ file, for inspecting and repairing recordings.
//
// The records come from the library's record cursor (DuzRecordCursor), which checks every record
// completely (header, body, end marker DE DE), tells where a file is damaged or cut off, and
// resynchronises after damage. The walk groups the sonar records into images in the writer's
// order: [type 2], type 3, type 4, type 5; an image is complete when it holds types 3, 4 and 5 and
// every one of its records was read whole.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class CTgtImg;

namespace ovx4tool {

// Told about the pieces of the file in file order. Byte ranges are [begin, end) file offsets of
// whole records, including their headers and end markers.
class DuzWalkSink {
  public:
    virtual ~DuzWalkSink() = default;
    // A complete image; `image` holds it (valid only during the call).
    virtual void OnImage(const CTgtImg& image, int64_t begin, int64_t end) {}
    // A sensor record that was read whole.
    virtual void OnSensorRecord(int64_t begin, int64_t end) {}
};

// Something that reads but is not as the writer leaves it: a sample stream that does not end
// where the image's sample count says.
struct DuzWarning {
    uint64_t image = 0;  // index of the complete image it belongs to (0 is the first)
    int64_t offset = 0;  // the image record's offset
    std::string text;
};

// Per sonar id.
struct DuzSonarStats {
    uint64_t images = 0;
    double minRange = 0.0;  // metres at the far end of the image window
    double maxRange = 0.0;
    std::map<std::pair<uint32_t, uint32_t>, uint64_t> geometries;  // (lines, beams) -> images
};

// A stretch of the file that could not be read as records.
struct DuzDamage {
    int64_t offset = 0;         // where reading failed: the start of the bad record
    int64_t resumedAt = -1;     // where well-formed records continue, or -1 if they never do
    std::string reason;         // what was wrong, with the byte offset
    bool ranOutOfData = false;  // the record was cut short by the end of the file
};

struct DuzSummary {
    uint64_t fileSize = 0;
    bool headerOk = false;  // false: not a DUZ file (or shorter than its header)
    std::string headerError;

    uint64_t records[6] = {0, 0, 0, 0, 0, 0};  // whole records by type 1..5 (index 0 unused)
    uint64_t images = 0;                       // complete images
    uint64_t incompleteImages = 0;             // images that lost at least one record
    double firstPingTime = 0.0;  // seconds since 1980-01-01 local time (0 when no image)
    double lastPingTime = 0.0;
    std::map<uint16_t, DuzSonarStats> sonars;
    uint64_t rawSampleBytes = 0;     // image samples of complete images, uncompressed
    uint64_t storedSampleBytes = 0;  // the same samples as stored (compressed) in the file

    // How the file ends.
    enum class End {
        kClean,            // the closing end marker follows the last record
        kNoClosingMarker,  // the last record is whole, but the file was not closed
        kCutOff,           // a record is cut short by the end of the file
        kTrailingGarbage,  // bytes after the last record are no record and no end marker
        kGrowing,          // the file grew while it was read: read up to its length at opening
    };
    End end = End::kClean;
    int64_t lastRecordEnd = 0;       // end of the last whole record (26 without records)
    std::vector<DuzDamage> damages;  // in file order; the last may reach the end of the file

    // Bytes of records that do not belong to a complete image or a whole sensor record, plus any
    // bytes that are no records at all; excludes the file header and the closing end marker.
    uint64_t unusableBytes = 0;

    std::vector<DuzWarning> warnings;  // only when the samples were checked

    // True when the file is exactly what a writer that closed it properly leaves.
    bool Whole() const {
        return headerOk && end == End::kClean && damages.empty() && incompleteImages == 0 &&
               unusableBytes == 0;
    }
};

// Walks the file at path, telling sink (may be null) about every complete image and sensor
// record. With checkSamples every image's samples are decoded and each sample stream is checked
// against the image's sample count (see DuzSummary::warnings). Throws std::runtime_error "cannot
// open <path>: <reason>" only when the file cannot be opened (also at once for a FIFO, a device
// or a directory); everything wrong inside the file is reported in the summary.
DuzSummary WalkDuzFile(const std::string& path, DuzWalkSink* sink, bool checkSamples = false);

}  // namespace ovx4tool
