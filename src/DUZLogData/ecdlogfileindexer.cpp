#include "DUZLogData/ecdlogfileindexer.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <boost/archive/binary_iarchive.hpp>
#include <boost/bind/bind.hpp>
#include <boost/lexical_cast.hpp>
#include <boost/thread/thread.hpp>
#include <boost/throw_exception.hpp>

using duz_io::BufferPosition;
using duz_io::kArchiveFlags;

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

void CDuzFileIndexer::Run() {
    try {
        if (!openAndReadHeader()) {
            return;
        }
        walkRecords();
        finish();
    } catch (...) {
        // A damaged or truncated file (or an interruption) ends indexing here. The image being
        // read stays readable if all of its records were read before the damage.
        try {
            if (imageStarted && imageClosed) {
                completeImage(0, true);
            }
        } catch (...) {
        }
    }
}

bool CDuzFileIndexer::openAndReadHeader() {
    scratch.reset(new CTgtImg);
    in.open(path.c_str(), std::ios_base::binary | std::ios_base::in);
    std::streambuf& buffer = *in.rdbuf();
    length = static_cast<std::int64_t>(buffer.pubseekoff(0, std::ios_base::end, std::ios_base::in));
    if (length < 0 || buffer.pubseekoff(0, std::ios_base::beg, std::ios_base::in) != 0) {
        return false;
    }
    archive.reset(new boost::archive::binary_iarchive(buffer, kArchiveFlags));
    CLogFileHeader header;
    header.serialize(*archive, 0);
    entry.groupPosition = entry.imagePosition = currentPosition();
    return true;
}

std::int64_t CDuzFileIndexer::currentPosition() {
    return BufferPosition(*in.rdbuf(), std::ios_base::in);
}

void CDuzFileIndexer::walkRecords() {
    for (;;) {
        boost::this_thread::interruption_point();
        const std::int64_t position = currentPosition();
        if (position < 0) {
            boost::throw_exception(std::runtime_error("Unreadable position in " + path));
        }
        if (length - position == 2) {
            readClosingMarker(position);
            return;
        }
        reportProgress(position);
        CRecordHeader recordHeader;
        recordHeader.serialize(*archive, 0);
        const CRecordHeader::ERecordType type = recordHeader.GetRecordType();
        if (type == CRecordHeader::eSensorRecord) {
            readSensorRecord(position);
        } else {
            readSonarRecord(position, type);
        }
    }
}

void CDuzFileIndexer::readClosingMarker(std::int64_t position) {
    // Only the closing end marker is left. A record header never starts with its bytes, so
    // anything else here is a recording cut two bytes into a record.
    std::uint16_t marker = 0;
    DuzRead(*archive, marker);
    if (marker != kDuzEndMarker) {
        boost::throw_exception(std::runtime_error("Record cut off at byte offset " +
                                                  boost::lexical_cast<std::string>(position) +
                                                  " of " + path));
    }
}

void CDuzFileIndexer::reportProgress(std::int64_t position) {
    // 100 is kept for a walk that reached the closing end marker.
    boost::lock_guard<boost::mutex> guard(shared.indexLock);
    shared.percentIndexed =
        std::min(99u, static_cast<unsigned int>(static_cast<double>(position) /
                                                static_cast<double>(length) * 100.0));
}

void CDuzFileIndexer::readSensorRecord(std::int64_t position) {
    if (imageStarted) {
        completeImage(position, true);
    }
    CSensorInfo* sensor = nullptr;
    CECD_InputFile::ProcessSensorRecord(*archive, sensor);
    delete sensor;
    ++entry.numSensorRecords;
    imageStarted = false;
}

void CDuzFileIndexer::readSonarRecord(std::int64_t position, CRecordHeader::ERecordType type) {
    // A repeated type begins the next image, and so does a target record: the writer puts it
    // first in an image, so one met after other sonar records belongs to the next image even
    // when the current one had none.
    const bool nextImage = (typesInImage & typeBit(type)) != 0 ||
                           (type == CRecordHeader::eTargetRecord && typesInImage != 0);
    if (nextImage) {
        completeImage(position, true);
    }
    typesInImage |= typeBit(type);
    ++entry.numSonarRecords;
    imageClosed = false;
    if (type == CRecordHeader::eTargetImageRecord) {
        // The index needs where the image is and its ping time, not its samples: they are
        // stepped over (the same checks apply, so the same entries result), which keeps
        // indexing near the speed of reading the file.
        imageFields.LoadWithoutSamples(*archive);
        scratch->LoadFromDUZRecord(imageFields);
        DuzSkipEndMarker(*archive);
    } else {
        CECD_InputFile::ProcessSonarRecord(*archive, type, *scratch);
    }
    if (!imageStarted) {
        entry.imagePosition = position;
        imageStarted = true;
    }
    // The zoom record ends every image the writer produces; an image that holds the same
    // records as the one before it is complete as well.
    imageClosed = type == CRecordHeader::eAcousticZoomRecord ||
                  (typesOfLastImage != 0 && typesInImage == typesOfLastImage);
}

void CDuzFileIndexer::finish() {
    if (imageStarted) {
        completeImage(currentPosition(), false);
    }
    std::uint32_t count = 0;
    {
        boost::lock_guard<boost::mutex> guard(shared.indexLock);
        shared.percentIndexed = 100;
        count = static_cast<std::uint32_t>(shared.index.size());
    }
    post(count, 100);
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
