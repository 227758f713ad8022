#include "console/target_image.h"

#include <algorithm>
#include <cstring>

#include "KavrelComms/KavrelComms.h"
#include "console/cache_prefetch.h"
#include "console/kavrel_status.h"

namespace console {

const double AverageFilter[7] = {0.8, 0.6, 0.5, 0.4, 0.2, 0.1, 0.01};
const double PersistenceFilter[7] = {0.9, 0.92, 0.94, 0.96, 0.98, 0.99, 0.995};

namespace {

bool ImageWanted(uint16_t flags) {
    return (flags & 0x3u) == 0;
}
bool SamplesStored(uint16_t flags) {
    return (flags & 0x4u) != 0;
}

// Lines ahead of the one being copied whose bytes are asked for.
constexpr unsigned int kPrefetchLines = 16;

uint64_t SampleBytesOf(const CTgtImg& image) {
    return uint64_t{image.numRangeLines} * image.lineWidth * image.bytesPerSample;
}

// Line modes 0 and 3 carry samples of the main image; 1 and 2 do not.
bool IsImageLineMode(uint16_t lineFlags) {
    const unsigned int mode = lineFlags & 0x3u;
    return mode == 0 || mode == 3;
}

// Whether row r of the main image holds samples that a line may write: the image keeps
// samples (bit 2 of contentFlags), has its data block, and the row lies inside it.
bool RowTakesSamples(const CTgtImg& image, unsigned int r) {
    return (image.contentFlags & 0x4u) != 0 && image.data != nullptr && r < image.numRangeLines &&
           image.lineWidth <= kMaxLineSamples &&
           uint64_t{r + 1} * image.lineWidth <= SampleBytesOf(image);
}

// The same for row r of the zoom image.
bool ZoomRowTakesSamples(const CTgtImg& image, unsigned int r) {
    const uint64_t zoomBytes =
        uint64_t{image.numZoomLines} * image.zoomLineWidth * image.bytesPerSample;
    return (image.contentFlags & 0x4u) != 0 && image.zoomData != nullptr &&
           r < image.numZoomLines && image.zoomLineWidth <= kMaxLineSamples &&
           uint64_t{r + 1} * image.zoomLineWidth <= zoomBytes;
}

}  // namespace

TargetImage::TargetImage() = default;
TargetImage::~TargetImage() = default;

bool TargetImage::ProcessPingBuffer(CTgtImg& image, PingBuffer* buffer) {
    if (buffer == nullptr) {
        return false;
    }
    // Also on an exception (an allocation that failed): a buffer never given back would block
    // its slot of the pool for good.
    struct ReleaseOnExit {
        PingBuffer* buffer;
        ~ReleaseOnExit() { buffer->Release(); }
    } release{buffer};
    lineCounts_ = ImageLineCounts{};
    SetGainType(image, static_cast<int>(buffer->sonarType));
    SetSonarSubType(image, static_cast<int>(buffer->sonarType));
    ProcessPingHead(image, buffer);
    BuildRows(image, *buffer);
    PingBuffer* zoom = buffer->getAcousticZoom(0, false);
    if (zoom != nullptr && IsAcousticZoomActive(buffer->head.common.sonarId)) {
        ProcessAZPingHead(image, zoom);
        BuildZoomRows(image, *zoom);
    } else {
        image.zoom.zoomActive = 0;
    }
    return true;
}

void TargetImage::BuildRows(CTgtImg& image, PingBuffer& buffer) {
    const unsigned int rows = std::min<unsigned int>(image.numRangeLines, kMaxPingLines);
    // A row takes only a line of this very ping: a slot that this ping did not write holds a
    // line of an earlier one (or none), and its row is cleared instead, so that a lost line
    // shows as a gap rather than as data half a second old.
    // The lines were written by the delivery thread and mostly sit in its core's caches: ask
    // for a few lines ahead so that their transfer overlaps the copies of the ones before.
    // The image's rows are asked for as well, for writing: with several heads each device's
    // image was last written several images ago and has left this core's cache, and the copies
    // would wait for its rows.
    const unsigned int prefetchBytes = std::min<unsigned int>(image.lineWidth, kMaxLineSamples);
    unsigned int arrived = 0;
    for (unsigned int r = 0; r < rows; ++r) {
        if (r + kPrefetchLines < rows) {
            PrefetchForRead(&buffer.lines[r + kPrefetchLines],
                            kKavPingLineHeaderSize + prefetchBytes);
            if (RowTakesSamples(image, r + kPrefetchLines)) {
                PrefetchForWrite(image.data + std::size_t{r + kPrefetchLines} * image.lineWidth,
                                 image.lineWidth);
            }
        }
        CKavPingLineInt& line = buffer.lines[r];
        if (!buffer.LineArrived(r) || line.common.sonarId != image.sonarId) {
            ClearRow(image, r);
            continue;
        }
        ++arrived;
        ProcessPingLineInt(&image, &line);
        if (!IsImageLineMode(line.lineFlags)) {
            ClearSamples(image, r);  // the line carries no samples of the image
        }
    }
    const unsigned int f = std::max<unsigned int>(image.rangeCompression, 1);
    lineCounts_.expected = rows;
    lineCounts_.arrived = arrived;
    lineCounts_.reportedMissing = buffer.reportedMissing / f;
}

void TargetImage::BuildZoomRows(CTgtImg& image, PingBuffer& zoom) {
    const unsigned int rows = std::min<unsigned int>(image.numZoomLines, kMaxPingLines);
    for (unsigned int r = 0; r < rows; ++r) {
        CKavPingLineInt& line = zoom.lines[r];
        if (zoom.LineArrived(r) && (line.lineFlags & 0x3u) == 0) {
            ProcessAZPingLineInt(&image, &line);
        } else {
            ClearZoomRow(image, r);
        }
    }
}

void TargetImage::ProcessPingHead(CTgtImg& image, PingBuffer* buffer) {
    const CKavPingHead& h = buffer->head;
    image.sonarId = h.common.sonarId;
    const unsigned int f = RangeCompressionFactor(h.rangeCompressionCode);
    image.rangeCompression = static_cast<uint16_t>(f);
    image.startBeam = 0;
    image.rangeLineRate = buffer->modFrequency / static_cast<int32_t>(f);
    image.startRangeLine = static_cast<uint16_t>(h.firstRangeLine / f);
    image.endRangeLine = static_cast<uint16_t>(h.lastRangeLine / f);
    image.extFlag0 = 1;
    image.extFlag1 = 0;
    GetBearingTable(image, buffer);
    if (ImageWanted(h.flags)) {
        const int bearings = std::clamp<int>(image.beamInfo.numBearings, 0, kMaxLineSamples);
        image.endBeam = static_cast<uint32_t>(bearings);
        // A window that ends before it starts, or that a ping buffer could not fill, would
        // otherwise wrap into a huge block: such a ping gets no data block.
        unsigned int lines = 0;
        if (image.endRangeLine >= image.startRangeLine &&
            image.endRangeLine - image.startRangeLine <= kMaxPingLines) {
            lines = image.endRangeLine - image.startRangeLine;
        }
        image.AllocateExtraLineInfo(lines, 1);
        if (SamplesStored(h.flags)) {
            image.AllocateData(lines, image.endBeam - image.startBeam);
        }
    }
    const uint16_t sos = h.sosWord;
    image.sosFlag = static_cast<uint16_t>(sos >> 15);
    image.speedOfSound = static_cast<float>(sos & 0x7FFFu) / 10.0f;
    image.pingTime = buffer->pingTime;
}

void TargetImage::GetBearingTable(CTgtImg& image, const PingBuffer* buffer) {
    image.aperture = buffer->aperture;
    const unsigned int n = buffer->numBeams;
    if (n == 0 || n > kMaxBearings) {
        return;
    }
    image.AllocateBearingTable(n);
    for (unsigned int i = 0; i < n; ++i) {
        image.beamInfo.bearingTable[i] = -static_cast<double>(buffer->bearings[i]);
    }
}

void TargetImage::ProcessPingLineInt(CTgtImg* image, CKavPingLineInt* line) {
    if (image == nullptr || line == nullptr || line->common.sonarId != image->sonarId) {
        return;
    }
    const unsigned int r = line->lineIndex;
    if (r >= image->numRangeLines) {
        return;
    }
    if (IsImageLineMode(line->lineFlags) && RowTakesSamples(*image, r)) {
        std::memcpy(image->data + std::size_t{r} * image->lineWidth, line->samples,
                    image->lineWidth);
    }
    if (image->lineExtraInfo != nullptr && r < image->numLineExtraInfo) {
        image->lineExtraInfo[r].lineInfo = line->lineWord;
        image->lineExtraInfo[r].lineFlags = line->lineFlags;
    }
}

void TargetImage::ClearRow(CTgtImg& image, unsigned int r) {
    ClearSamples(image, r);
    if (image.lineExtraInfo != nullptr && r < image.numLineExtraInfo) {
        image.lineExtraInfo[r] = CPingLineExtraInfo();
    }
}

void TargetImage::ClearSamples(CTgtImg& image, unsigned int r) {
    if (RowTakesSamples(image, r)) {
        std::memset(image.data + std::size_t{r} * image.lineWidth, 0, image.lineWidth);
    }
}

void TargetImage::ClearZoomRow(CTgtImg& image, unsigned int r) {
    if (ZoomRowTakesSamples(image, r)) {
        std::memset(image.zoomData + std::size_t{r} * image.zoomLineWidth, 0, image.zoomLineWidth);
    }
}

void TargetImage::ProcessAZPingHead(CTgtImg& image, PingBuffer* zoomBuffer) {
    const CKavAZPingHead& a = zoomBuffer->zoomHead;
    image.zoom.zoomIndex = zoomBuffer->zoomIndex;
    image.zoom.zoomActive = 1;
    image.zoom.zoomValue0 = a.zoomValue0 / 10.0;
    image.zoom.zoomValue1 = a.zoomValue1 / 10.0;
    image.zoom.zoomWord = a.zoomWord;
    image.zoom.zoomValue2 = a.zoomValue2 / 10.0;
    const int f = static_cast<int>(RangeCompressionFactor(a.rangeCompressionCode));
    image.zoom.zoomRangeCompression = static_cast<uint16_t>(f);
    const int first = a.firstLine;
    const int last = a.lastLine;
    const int firstBeam = a.firstBeam;
    const int endBeam = a.endBeam;
    image.zoomStartBeam = static_cast<uint32_t>(firstBeam);
    image.zoomEndBeam = static_cast<uint32_t>(endBeam);
    // The zoom window counts the whole compressed lines between its ends.
    const int startLine = static_cast<uint16_t>(first / f);
    const int endLine = startLine + (last - first) / f - ((last - first + 1) % f != 0 ? 1 : 0);
    image.zoomStartLine = static_cast<uint32_t>(startLine);
    image.zoomEndLine = static_cast<uint32_t>(endLine);
    if (ImageWanted(a.flags) && SamplesStored(a.flags)) {
        const int lines = endLine - startLine;
        const int width = endBeam - firstBeam;
        if (lines >= 0 && lines <= static_cast<int>(kMaxPingLines) && width >= 0 &&
            width <= static_cast<int>(kMaxLineSamples)) {
            image.AllocateAZData(static_cast<unsigned int>(lines),
                                 static_cast<unsigned int>(width));
        } else {
            // A window larger than a zoom buffer (or turned inside out) would wrap into a huge
            // block and read past the stored lines: no zoom image for this ping.
            image.AllocateAZData(0, 0);
            image.zoom.zoomActive = 0;
        }
    }
}

void TargetImage::ProcessAZPingLineInt(CTgtImg* image, CKavPingLineInt* line) {
    if (image == nullptr || line == nullptr) {
        return;
    }
    const unsigned int r = line->lineIndex;
    if ((line->lineFlags & 0x3u) == 0 && ZoomRowTakesSamples(*image, r)) {
        std::memcpy(image->zoomData + std::size_t{r} * image->zoomLineWidth, line->samples,
                    image->zoomLineWidth);
    }
}

bool TargetImage::IsAcousticZoomActive(unsigned short sonarId) {
    AcousticZoomConfig config;
    std::memset(&config, 0, sizeof(config));
    config.zoomFactor = 1.5;
    KAVX_GetAcousticZoomConfig(sonarId, &config);
    return config.enabled != 0;
}

void TargetImage::SetGainType(CTgtImg& image, int sonarType) {
    switch (sonarType) {
        case eSonarDualTorvik:
        case eSonarTorvik:
        case eSonarHalvik:
            image.gainType = 2;
            break;
        case eSonarEarly3:
            image.gainType = 1;
            break;
        default:
            image.gainType = 0;
            break;
    }
}

void TargetImage::SetSonarSubType(CTgtImg& image, int sonarType) {
    switch (sonarType) {
        case eSonarDualTorvik:
            image.sonarSubType = 4;
            break;
        case eSonarTorvik:
            image.sonarSubType = 2;
            break;
        case eSonarPellik31:
            image.sonarSubType = 3;
            break;
        case eSonarHalvik:
            image.sonarSubType = 1;
            break;
        default:
            image.sonarSubType = 0;
            break;
    }
}

void TargetImage::ApplyFilter(CTgtImg& image, FILTER_TYPE type, unsigned short level) {
    if (level >= 7) {
        return;
    }
    if (type == eAverageFilter) {
        AccImg(image, AverageFilter[level]);
    } else if (type == ePersistenceFilter) {
        PersistenceImage(image, PersistenceFilter[level]);
    }
}

bool TargetImage::TakeHistory(const CTgtImg& image, FILTER_TYPE type) {
    const std::size_t n = static_cast<std::size_t>(SampleBytesOf(image));
    if (image.data != nullptr && previousType_ == type && previous_.size() == n) {
        return true;
    }
    previousType_ = type;
    if (image.data == nullptr) {
        previous_.clear();
    } else {
        previous_.assign(image.data, image.data + n);
    }
    return false;
}

void TargetImage::AccImg(CTgtImg& image, double k) {
    if (!TakeHistory(image, eAverageFilter)) {
        return;
    }
    for (std::size_t i = 0; i < previous_.size(); ++i) {
        const double v = image.data[i] * (1.0 - k) + previous_[i] * k;
        image.data[i] = static_cast<uint8_t>(v);
        previous_[i] = image.data[i];
    }
}

void TargetImage::PersistenceImage(CTgtImg& image, double k) {
    if (!TakeHistory(image, ePersistenceFilter)) {
        return;
    }
    for (std::size_t i = 0; i < previous_.size(); ++i) {
        const double v = std::max<double>(image.data[i], previous_[i] * k);
        image.data[i] = static_cast<uint8_t>(v);
        previous_[i] = image.data[i];
    }
}

}  // namespace console
