/*
 * Walks the records of a DUZ file from front to back, carries on after damaged stretches and tells
 * a reporter about each of them. Next has readRecord parse the record at the current position
 * through the archive; when that fails, resynchronise scans ahead for the next whole record, which
 * Next then returns. Decoded bodies stay in one member per record type, and LoadInto and
 * LoadFieldsInto copy from the one lastType names. Parsing reuses those members, so a record has
 * to be copied out before Next is called again. Once the walk has ended, Next returns false on
 * every further call.
 */
#include "DUZLogData/DuzRecordCursor.h"

#include <cstdio>
#include <exception>
#include <stdexcept>

#include <boost/archive/archive_exception.hpp>
#include <boost/archive/binary_iarchive.hpp>
#include <boost/throw_exception.hpp>

#include "DUZLogData/DuzReadBuffer.h"
#include "DUZLogData/DuzRecordExtent.h"
#include "DUZLogData/ecdlogfile.h"

namespace {

constexpr std::int64_t kRecordHeaderBytes = 4;
// Shorter than a record header, so a remainder of exactly 2 bytes can only be the closing marker
// or garbage.
constexpr std::int64_t kMarkerBytes = 2;
// The scan for the next record reads the file in windows of this size.
constexpr std::size_t kScanWindowBytes = 1 << 20;

std::string at(std::int64_t offset) {
    return " at byte " + std::to_string(offset);
}

}  // namespace

DuzRecordCursor::DuzRecordCursor(const std::string& path, Reporter* reporter, Samples samples)
    : reporter(reporter), samples(samples) {
    try {
        file.reset(new CDuzReadBuffer(path));
    } catch (const std::runtime_error& error) {
        boost::throw_exception(OpenError(error.what()));
    }
    // Tested before the archive reads anything, so that a short file is refused with both sizes in
    // the message rather than with a bare stream error.
    if (file->Size() < static_cast<std::int64_t>(CLogFileHeader::kDiskBytes)) {
        boost::throw_exception(std::runtime_error(
            "the file has " + std::to_string(file->Size()) + " bytes, fewer than the " +
            std::to_string(CLogFileHeader::kDiskBytes) + " bytes of a DUZ file header"));
    }
    archive.reset(new boost::archive::binary_iarchive(*file, duz_io::kArchiveFlags));
    CLogFileHeader header;
    header.serialize(*archive, 0);
    // Records start where the archive stopped after the header.
    firstRecord = lastRecordEnd = position = streamPosition();
}

DuzRecordCursor::~DuzRecordCursor() = default;

std::int64_t DuzRecordCursor::FileSize() const {
    return file->Size();
}

// The read counters live in the buffer and are copied on each call; the scan counters are kept in
// work directly. The reference shows later changes too.
const DuzRecordCursor::Work& DuzRecordCursor::GetWork() const {
    work.bytesRead = file->BytesRead();
    work.reads = file->ReadCalls();
    return work;
}

bool DuzRecordCursor::ReadBytes(std::int64_t offset, void* out, std::size_t count) const {
    return file->ReadAt(offset, out, count);
}

std::int64_t DuzRecordCursor::streamPosition() const {
    return duz_io::BufferPosition(*file, std::ios_base::in);
}

bool DuzRecordCursor::closingMarkerAt(std::int64_t offset) const {
    unsigned char marker[2] = {0, 0};
    return file->ReadAt(offset, marker, 2) && marker[0] == 0xDE && marker[1] == 0xDE;
}

// The buffer's size is fixed at opening. When the file has grown since, what looks like a cut or a
// missing marker may just be a record still being written, so kGrowing replaces the given outcome.
void DuzRecordCursor::finish(End how) {
    end = file->CurrentSize() > file->Size() ? End::kGrowing : how;
}

bool DuzRecordCursor::Next(Record& record) {
    while (end == End::kReading) {
        const std::int64_t left = file->Size() - position;
        if (left == 0) {
            finish(End::kNoClosingMarker);
            break;
        }
        // The closing marker counts only as the very last 2 bytes: in a file of 1000 bytes it is
        // looked for at position 998 and nowhere else.
        if (left == kMarkerBytes && closingMarkerAt(position)) {
            finish(End::kClean);
            break;
        }
        Damage damage;
        if (readRecord(position, record, damage)) {
            position = lastRecordEnd = record.end;
            return true;
        }
        // readRecord has just called these 2 bytes a record cut short. Clearing ranOutOfData makes
        // the walk end as kTrailingGarbage instead of kCutOff.
        if (left == kMarkerBytes) {
            damage.reason =
                "the last 2 bytes" + at(position) + " are not the closing end marker DE DE";
            damage.ranOutOfData = false;
        }
        unsigned char head[4] = {0, 0, 0, 0};
        if (left >= kRecordHeaderBytes && file->ReadAt(position, head, 4)) {
            damage.claimedType = duz_extent::ClaimedType(head);
        }
        // The scan starts one byte further on, because the record at position itself has just
        // failed. With 4 bytes or fewer left, no header fits after that byte.
        const std::int64_t resumed =
            left > kRecordHeaderBytes ? resynchronise(position + 1, record) : -1;
        damage.resumedAt = resumed;
        if (resumed < 0) {
            // Nothing whole follows: a record that began well was cut short by the end of the
            // file (its reader may have noticed that only as a count reaching past the end).
            if (left >= kRecordHeaderBytes && duz_extent::IsRecordHeader(head)) {
                damage.ranOutOfData = true;
            }
            finish(damage.ranOutOfData ? End::kCutOff : End::kTrailingGarbage);
        }
        if (reporter != nullptr) {
            reporter->OnDamage(damage);
        }
        // resynchronise has already parsed the record it found, so it is handed out without a
        // second read.
        if (resumed >= 0) {
            position = lastRecordEnd = record.end;
            return true;
        }
    }
    return false;
}

// Parses header, body and end marker at offset. On failure damage holds the reason, while record
// and the body members may be partly overwritten; lastType changes only when the whole record was
// read.
bool DuzRecordCursor::readRecord(std::int64_t offset, Record& record, Damage& damage) {
    damage.offset = offset;
    record.offset = offset;
    const std::int64_t left = file->Size() - offset;
    if (left < kRecordHeaderBytes) {
        damage.ranOutOfData = true;
        damage.reason = "only " + std::to_string(left) + " byte(s) left" + at(offset) +
                        ", too few for a record";
        return false;
    }
    // Consecutive records need no seek, as the stream already stands at the next one. The seek
    // serves jumps, such as to a candidate of the scan.
    if (streamPosition() != offset &&
        file->pubseekpos(offset, std::ios_base::in) != std::streampos(offset)) {
        damage.reason = "cannot seek to byte " + std::to_string(offset);
        return false;
    }
    // A sensor left from an earlier record must not pass for part of this one.
    sensor.reset();
    std::string stage = "record header";
    try {
        CRecordHeader header;
        header.serialize(*archive, 0);
        record.type = header.GetRecordType();
        stage = "body of the type " + std::to_string(record.type) + " record";
        bool whole = true;
        readBody(record.type, offset, damage, whole);
        if (!whole) {
            return false;
        }
        stage = "end marker of the type " + std::to_string(record.type) + " record";
        std::uint16_t marker = 0;
        DuzRead(*archive, marker);
        record.end = streamPosition();
        if (marker != kDuzEndMarker) {
            char text[96];
            // The low byte is printed first, as the bytes lie in a little-endian file: the value
            // 0x00DE shows as DE 00. The marker starts 2 bytes before record.end.
            std::snprintf(text, sizeof text, "end marker at byte %lld is %02X %02X, not DE DE",
                          static_cast<long long>(record.end - 2), marker & 0xFF, marker >> 8);
            damage.reason = "record" + at(offset) + ": " + text;
            return false;
        }
        lastType = record.type;
        return true;
    } catch (const boost::archive::archive_exception& error) {
        // The binary archive raises this code when the buffer delivers fewer bytes than were asked
        // for.
        if (error.code == boost::archive::archive_exception::input_stream_error) {
            damage.ranOutOfData = true;
            damage.reason = stage + at(offset) + " is cut short by the end of the file";
        } else {
            damage.reason = stage + at(offset) + ": " + error.what();
        }
    } catch (const std::exception& error) {
        damage.reason = stage + at(offset) + ": " + error.what();
    }
    return false;
}

// Failures come back in two ways: the archive's exceptions pass through to readRecord, while a
// sensor problem sets whole to false with damage already filled in.
void DuzRecordCursor::readBody(CRecordHeader::ERecordType type, std::int64_t offset, Damage& damage,
                               bool& whole) {
    switch (type) {
        case CRecordHeader::eSensorRecord: {
            std::uint8_t code = 0;
            DuzRead(*archive, code);
            sensor.reset(CSensorInfo::Create(static_cast<CSensorInfo::ESensorType>(code)));
            if (!sensor) {
                damage.reason = "sensor record" + at(offset) +
                                " has the unknown sensor type code " + std::to_string(code);
                whole = false;
            } else if (!sensor->Serialize(*archive)) {
                // Serialize tells only that the stream failed; whether that was the end of the
                // file shows in the position.
                damage.ranOutOfData = streamPosition() >= file->Size();
                damage.reason = "sensor record" + at(offset) +
                                (damage.ranOutOfData ? " is cut short by the end of the file"
                                                     : " has a damaged body");
                sensor.reset();
                whole = false;
            }
            break;
        }
        case CRecordHeader::eTargetRecord:
            targetRecord.serialize(*archive, 0);
            break;
        case CRecordHeader::eTargetImageRecord:
            if (samples == Samples::kDecode) {
                imageRecord.serialize(*archive, 0);
            } else {
                imageRecord.LoadWithoutSamples(*archive);
            }
            // Kept for the zoom records that follow and for measuring candidates in the scan, so
            // both ways of loading an image must set bytesPerSample.
            imageBytesPerSample = imageRecord.bytesPerSample;
            break;
        case CRecordHeader::ePingExtRecord:
            extensionRecord.load(*archive, 0);
            break;
        case CRecordHeader::eAcousticZoomRecord:
            // The zoom samples have the size per sample of the image they belong to.
            zoomRecord.bytesPerSample = static_cast<std::uint8_t>(imageBytesPerSample);
            zoomRecord.serialize(*archive, 0);
            break;
        default:
            break;  // the header check admits only types 1 to 5
    }
}

// Tells whether a record may end here: at the end of the file, before the closing marker or before
// another header. A remainder of 1 or 3 bytes is refused.
bool DuzRecordCursor::followedByFraming(std::int64_t recordEnd) const {
    const std::int64_t left = file->Size() - recordEnd;
    if (left == 0) {
        return true;
    }
    if (left == kMarkerBytes) {
        return closingMarkerAt(recordEnd);
    }
    unsigned char next[4] = {0, 0, 0, 0};
    return left >= kRecordHeaderBytes && file->ReadAt(recordEnd, next, 4) &&
           duz_extent::IsRecordHeader(next);
}

// Returns the offset of the first whole record at or after from, with record filled in, or -1. The
// cheap header test runs at each byte; only matches are measured, checked for what follows them
// and finally parsed.
std::int64_t DuzRecordCursor::resynchronise(std::int64_t from, Record& record) {
    const std::int64_t size = file->Size();
    for (std::int64_t base = from; base + kRecordHeaderBytes <= size;) {
        std::size_t count = 0;
        // The pointer holds only until the next LoadWindow, so nothing called in the inner loop
        // may load another window. Parsing a candidate fills the stream's own buffer instead.
        const unsigned char* bytes = file->LoadWindow(base, kScanWindowBytes, count);
        if (count < static_cast<std::size_t>(kRecordHeaderBytes)) {
            return -1;
        }
        for (std::size_t i = 0; i + kRecordHeaderBytes <= count; ++i) {
            if (!duz_extent::IsRecordHeader(bytes + i)) {
                continue;
            }
            ++work.candidates;
            const std::int64_t candidate = base + static_cast<std::int64_t>(i);
            const std::int64_t measured =
                duz_extent::MeasureRecord(*file, candidate, imageBytesPerSample);
            if (measured < 0 || !followedByFraming(measured)) {
                continue;
            }
            ++work.measured;
            ++work.parsed;
            Damage ignored;
            // Sample bytes can look like a header, so the parse must also end exactly where the
            // measurement did.
            if (readRecord(candidate, record, ignored) && record.end == measured) {
                return candidate;
            }
        }
        if (count < kScanWindowBytes) {
            break;
        }
        // Windows overlap by 3 bytes: the last start tested in a full window of 1048576 bytes is
        // 1048572, and the next window begins at 1048573, so no start is missed or tested twice.
        base +=
            static_cast<std::int64_t>(count) - (kRecordHeaderBytes - 1);  // a header may straddle
    }
    return -1;
}

// A sensor record matches no case and leaves image unchanged.
void DuzRecordCursor::LoadInto(CTgtImg& image) const {
    switch (lastType) {
        case CRecordHeader::eTargetRecord:
            image.LoadFromDUZRecord(targetRecord);
            break;
        case CRecordHeader::eTargetImageRecord:
            image.LoadFromDUZRecord(imageRecord);
            break;
        case CRecordHeader::ePingExtRecord:
            image.LoadFromDUZRecord(extensionRecord);
            break;
        case CRecordHeader::eAcousticZoomRecord:
            image.LoadFromDUZRecord(zoomRecord);
            break;
        default:
            break;
    }
}

// Differs from LoadInto only for image records, of which it takes the fields alone; this suits a
// cursor that does not decode samples.
void DuzRecordCursor::LoadFieldsInto(CTgtImg& image) const {
    if (lastType == CRecordHeader::eTargetImageRecord) {
        image.LoadFieldsFromDUZRecord(imageRecord);
    } else {
        LoadInto(image);
    }
}
