#include "DUZLogData/ecdlogfileindexer.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <boost/bind/bind.hpp>
#include <boost/lexical_cast.hpp>
#include <boost/thread/thread.hpp>
#include <boost/throw_exception.hpp>

namespace {

// Recorded gap in ms between two ping times (seconds), truncated to 64 bits and kept as its low
// 32 bits; a gap that no 64-bit integer holds (damaged times) counts as 0.
// Ping times of today (about 1.5e9 s since 1980) are held to about 0.2 us, so a gap of exactly
// 50 ms often comes out as 49.9999 ms; a microsecond away from zero is added before truncating
// so that such a gap still counts as 50 ms (and a backward one as -50) and playback keeps the
// recorded pace.
std::uint32_t intervalMs(double pingTime, double previousPingTime) {
    constexpr double kTimeResolutionMs = 0.001;
    const double exact = (pingTime - previousPingTime) * 1000.0;
    const double ms = exact + std::copysign(kTimeResolutionMs, exact);
    if (!std::isfinite(ms) || std::fabs(ms) >= 9.2e18) {
        return 0;
    }
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(static_cast<std::int64_t>(ms)));
}

// The record types met since an image began, one bit per type 1 to 5.
unsigned int typeBit(unsigned int type) {
    return type < 32 ? (1u << type) : 0u;
}

}  // namespace

CDuzFileIndexer::CDuzFileIndexer(const std::string& path, Shared& shared)
    : path(path), shared(shared) {}

std::unique_ptr<DuzRecordCursor> CDuzFileIndexer::OpenCursor(const std::string& path) {
    // The index needs where each image is and its ping time, not its samples: they are stepped
    // over (the same checks apply), which keeps indexing near the speed of reading the file.
    return std::unique_ptr<DuzRecordCursor>(
        new DuzRecordCursor(path, nullptr, DuzRecordCursor::Samples::kSkip));
}

void CDuzFileIndexer::Run(std::unique_ptr<DuzRecordCursor> opened) {
    try {
        scratch.reset(new CTgtImg);
        if (!opened) {
            opened = OpenCursor(path);
        }
        DuzRecordCursor& cursor = *opened;
        cursor.SetReporter(this);
        length = cursor.FileSize();
        entry.groupPosition = entry.imagePosition = cursor.FirstRecordOffset();
        DuzRecordCursor::Record record;
        for (;;) {
            boost::this_thread::interruption_point();
            if (!cursor.Next(record)) {
                break;
            }
            addRecord(record, cursor);
        }
        recordEnd(cursor.GetEnd(), cursor.LastRecordEnd());
        if (cursor.GetEnd() == DuzRecordCursor::End::kClean) {
            finish();
        } else {
            keepClosedImage();
        }
    } catch (...) {
        // An interruption, or the disk failed under the walk.
        try {
            keepClosedImage();
        } catch (...) {
        }
    }
}

void CDuzFileIndexer::addRecord(const DuzRecordCursor::Record& record, DuzRecordCursor& cursor) {
    if (skippedAfterDamage(record)) {
        return;
    }
    reportProgress(record.offset);
    if (record.type == CRecordHeader::eSensorRecord) {
        addSensorRecord(record.offset);
        return;
    }
    try {
        addSonarRecord(record, cursor);
    } catch (const std::exception& error) {
        // A record that reads whole but does not fit its image (a line count that differs from
        // the image's): the image is damaged, as if the record had not read.
        DuzRecordCursor::Damage damage;
        damage.offset = record.offset;
        damage.resumedAt = record.end;
        damage.reason = "record at byte " + std::to_string(record.offset) + ": " + error.what();
        damage.claimedType = record.type;
        OnDamage(damage);
    }
}

void CDuzFileIndexer::OnDamage(const DuzRecordCursor::Damage& damage) {
    if (imageStarted && imageClosed) {
        completeImage(damage.offset, true);
    }
    dropImage(damage.resumedAt >= 0 ? damage.resumedAt : damage.offset);
    boost::lock_guard<boost::mutex> guard(shared.indexLock);
    CECD_InputFile::SDamageInfo& info = shared.damage;
    if (info.firstReason.empty()) {
        info.firstReason = damage.reason;
    }
    if (damage.resumedAt < 0) {
        return;  // the end of the file: shown by how indexing ended
    }
    skipping = true;
    skipImageRecord = damage.claimedType == CRecordHeader::eTargetRecord;
    ++info.damagedStretches;
    info.bytesSkipped += static_cast<std::uint64_t>(damage.resumedAt - damage.offset);
    if (info.damageOffsets.size() < CECD_InputFile::SDamageInfo::kMaxOffsetsKept) {
        info.damageOffsets.push_back(damage.offset);
    }
}

bool CDuzFileIndexer::skippedAfterDamage(const DuzRecordCursor::Record& record) {
    if (!skipping) {
        return false;
    }
    // The extension and zoom records right after damage belong to the image it broke, and so
    // does the image record after a broken target record (the writer stores it first).
    const bool ofBrokenImage =
        record.type == CRecordHeader::ePingExtRecord ||
        record.type == CRecordHeader::eAcousticZoomRecord ||
        (record.type == CRecordHeader::eTargetImageRecord && skipImageRecord);
    if (ofBrokenImage) {
        skipImageRecord = skipImageRecord && record.type != CRecordHeader::eTargetImageRecord;
        boost::lock_guard<boost::mutex> guard(shared.indexLock);
        shared.damage.bytesSkipped += static_cast<std::uint64_t>(record.end - record.offset);
        return true;
    }
    skipping = false;
    dropImage(record.offset);
    return false;
}

void CDuzFileIndexer::reportProgress(std::int64_t position) {
    // 100 is kept for a walk that reached the closing end marker.
    boost::lock_guard<boost::mutex> guard(shared.indexLock);
    shared.percentIndexed =
        std::min(99u, static_cast<unsigned int>(static_cast<double>(position) /
                                                static_cast<double>(length) * 100.0));
}

void CDuzFileIndexer::addSensorRecord(std::int64_t position) {
    if (imageStarted) {
        completeImage(position, true);
    }
    ++entry.numSensorRecords;
    imageStarted = false;
}

void CDuzFileIndexer::addSonarRecord(const DuzRecordCursor::Record& record,
                                     DuzRecordCursor& cursor) {
    const CRecordHeader::ERecordType type = record.type;
    // A repeated type begins the next image, and so does a target record: the writer puts it
    // first in an image, so one met after other sonar records belongs to the next image even
    // when the current one had none.
    const bool nextImage = (typesInImage & typeBit(type)) != 0 ||
                           (type == CRecordHeader::eTargetRecord && typesInImage != 0);
    if (nextImage) {
        completeImage(record.offset, true);
    }
    typesInImage |= typeBit(type);
    ++entry.numSonarRecords;
    imageClosed = false;
    // Only the fields are kept: zero-filling the samples the walk stepped over would cost more
    // than reading them.
    cursor.LoadFieldsInto(*scratch);
    if (!imageStarted) {
        entry.imagePosition = record.offset;
        imageStarted = true;
    }
    // The zoom record ends every image the writer produces; an image that holds the same
    // records as the one before it is complete as well.
    imageClosed = type == CRecordHeader::eAcousticZoomRecord ||
                  (typesOfLastImage != 0 && typesInImage == typesOfLastImage);
}

void CDuzFileIndexer::finish() {
    if (imageStarted) {
        completeImage(length - 2, false);
    }
    std::uint32_t count = 0;
    {
        boost::lock_guard<boost::mutex> guard(shared.indexLock);
        shared.percentIndexed = 100;
        count = static_cast<std::uint32_t>(shared.index.size());
    }
    post(count, 100);
}

void CDuzFileIndexer::keepClosedImage() {
    if (imageStarted && imageClosed) {
        completeImage(0, true);
    }
}

void CDuzFileIndexer::recordEnd(DuzRecordCursor::End end, std::int64_t lastRecordEnd) {
    boost::lock_guard<boost::mutex> guard(shared.indexLock);
    shared.damage.end = end;
    if (end != DuzRecordCursor::End::kClean) {
        shared.damage.endOffset = lastRecordEnd;
    }
}

void CDuzFileIndexer::dropImage(std::int64_t position) {
    entry = SFileRecordInfo();
    entry.groupPosition = position;
    entry.imagePosition = position;
    typesInImage = 0;
    imageStarted = false;
    imageClosed = false;
}

void CDuzFileIndexer::completeImage(std::int64_t position, bool notify) {
    entry.interval = intervalMs(scratch->pingTime, previousPingTime);
    std::uint32_t count = 0;
    std::uint32_t percent = 0;
    {
        boost::lock_guard<boost::mutex> guard(shared.indexLock);
        if (scratch->gainType == 1) {
            shared.profilerData = true;
        }
        shared.index.push_back(entry);
        count = static_cast<std::uint32_t>(shared.index.size());
        percent = shared.percentIndexed;
    }
    if (notify) {
        post(count, percent);
    }
    entry = SFileRecordInfo();
    entry.groupPosition = position;
    entry.imagePosition = position;
    typesOfLastImage = typesInImage;
    typesInImage = 0;
    previousPingTime = scratch->pingTime;
    imageStarted = false;
    imageClosed = false;
}

void CDuzFileIndexer::post(std::uint32_t count, std::uint32_t percent) {
    CECD_InputFile::SInputFileInfo info;
    info.numImages = count;
    info.percentIndexed = percent;
    info.fileName = path;
    shared.service.post(
        boost::bind(&CECD_InputFile::UpdateInputFileInfo, boost::cref(shared.signal), info));
}
