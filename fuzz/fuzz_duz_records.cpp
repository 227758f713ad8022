// Every DUZ record body on its own: strings, key/values, record and file headers, sensor
// records and the image records of types 2 to 5 are read from arbitrary bytes. A body that
// reads is loaded into a target image and written out again, so that what a damaged file can
// put into an image is also safe to record; further records of the input load into the same
// image. Input form: fuzz_input.h.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <sstream>
#include <string>

#include <boost/archive/binary_iarchive.hpp>
#include <boost/archive/binary_oarchive.hpp>

#include "DUZLogDataTypes/ecdlogmisc.h"
#include "DUZLogDataTypes/ecdlogsensor.h"
#include "DUZLogDataTypes/ecdlogtargetimage.h"
#include "fuzz_input.h"

namespace {

// Writes `write(ar)` into a no-header archive in memory.
template <class Write>
void WriteBack(Write&& write) {
    std::ostringstream out(std::ios::binary);
    boost::archive::binary_oarchive ar(out, boost::archive::no_header);
    write(ar);
}

void ReadOne(std::uint8_t kind, boost::archive::binary_iarchive& ar, CTgtImg& image) {
    switch (kind % ovx4fuzz::kNumKinds) {
        case ovx4fuzz::kKindString: {
            CMFC_CString text;
            text.serialize(ar, 0);
            WriteBack([&](auto& out) { text.serialize(out, 0); });
            break;
        }
        case ovx4fuzz::kKindKeyValue: {
            CKeyValue kv;
            kv.serialize(ar, 0);
            WriteBack([&](auto& out) { kv.serialize(out, 0); });
            break;
        }
        case ovx4fuzz::kKindRecordHeader: {
            CRecordHeader header;
            header.serialize(ar, 0);
            break;
        }
        case ovx4fuzz::kKindFileHeader: {
            CLogFileHeader header;
            header.serialize(ar, 0);
            break;
        }
        case ovx4fuzz::kKindSensor: {
            std::uint8_t code = 0;
            DuzRead(ar, code);
            std::unique_ptr<CSensorInfo> sensor(
                CSensorInfo::Create(static_cast<CSensorInfo::ESensorType>(code)));
            if (sensor && sensor->Serialize(ar)) {
                DuzSkipEndMarker(ar);
                WriteBack([&](auto& out) { sensor->Serialize(out); });
            }
            break;
        }
        case ovx4fuzz::kKindTargets: {
            CTargetRecordDUZType2 rec;
            rec.serialize(ar, 0);
            image.LoadFromDUZRecord(rec);
            CTargetRecordDUZType2 again;
            image.SaveToDUZRecord(again);
            WriteBack([&](auto& out) { again.serialize(out, 0); });
            break;
        }
        case ovx4fuzz::kKindImage: {
            CTargetImageRecordDUZType3 rec;
            rec.serialize(ar, 0);
            image.LoadFromDUZRecord(rec);
            CTargetImageRecordDUZType3 again;
            image.SaveToDUZRecord(again);
            WriteBack([&](auto& out) { again.serialize(out, 0); });
            (void)image.sizeOnDisk();
            break;
        }
        case ovx4fuzz::kKindPingExt: {
            CPingExtRecordDUZType4 rec;
            rec.load(ar, 0);
            // Loading checks the line entries against the image's rows; give it the rows the
            // record claims so that the copy itself runs.
            image.AllocateData(rec.lineCount, 1);
            image.LoadFromDUZRecord(rec);
            CPingExtRecordDUZType4 again;
            image.SaveToDUZRecord(again);
            WriteBack([&](auto& out) { again.save(out, 0); });
            break;
        }
        case ovx4fuzz::kKindZoom: {
            CAcousticZoomRecordDUZType5 rec;
            rec.bytesPerSample = image.bytesPerSample;  // as the file reader sets it
            rec.serialize(ar, 0);
            image.LoadFromDUZRecord(rec);
            CAcousticZoomRecordDUZType5 again;
            image.SaveToDUZRecord(again);
            WriteBack([&](auto& out) { again.serialize(out, 0); });
            break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size), std::ios::binary);
    // Records follow each other into one image, as the records of a file do: what one record
    // leaves in the image must be safe for the next to load over.
    CTgtImg image;
    try {
        boost::archive::binary_iarchive ar(in, boost::archive::no_header);
        for (int records = 0; records < 16 && in.peek() != std::char_traits<char>::eof();
             ++records) {
            std::uint8_t kind = 0;
            DuzRead(ar, kind);
            ReadOne(kind, ar, image);
        }
    } catch (const std::exception&) {
        // Damaged bodies are refused with an error: that is the expected outcome.
    }
    return 0;
}
