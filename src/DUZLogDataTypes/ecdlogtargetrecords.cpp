// The records of an image: their bodies on disk and their size estimates.
#include "DUZLogDataTypes/ecdlogtargetrecords.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/archive/binary_iarchive.hpp>
#include <boost/archive/binary_oarchive.hpp>
#include <boost/current_function.hpp>
#include <boost/throw_exception.hpp>

#include "DUZLogDataTypes/SampleCoder.h"
#include "DUZLogDataTypes/ecdlogtargetimage.h"

namespace {

using boost::archive::binary_iarchive;
using boost::archive::binary_oarchive;

// Errors name the image's source file, the way the recording software always has.
[[noreturn]] void ThrowRecordError(const std::string& text, int line, const char* function) {
    boost::throw_exception(
        std::runtime_error(text),
        boost::source_location("trunk/src/DUZLogDataTypes/ecdlogtargetimage.cpp", line, function));
}
#define DUZ_RECORD_THROW(text) ThrowRecordError((text), __LINE__, BOOST_CURRENT_FUNCTION)

// The sample threshold the writer compresses with: 0, 1 and 2 are stored as zeros.
constexpr unsigned char kSampleThreshold = 3;

// Makes an owned array-new block hold n elements: kept with its contents when n is unchanged
// and a block exists, otherwise replaced by a new value-initialised block (none for 0).
template <typename T, typename Count>
void ResizeOwned(T*& block, Count& held, std::uint64_t n) {
    if (n == held && (block != nullptr || n == 0)) {
        return;
    }
    T* fresh = n != 0 ? new T[n]() : nullptr;
    delete[] block;
    block = fresh;
    held = static_cast<Count>(n);
}

void WriteZeros(binary_oarchive& ar, std::uint64_t count) {
    static const unsigned char kZeros[512] = {};
    while (count != 0) {
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(count, sizeof kZeros));
        DuzWriteBytes(ar, kZeros, n);
        count -= n;
    }
}

void SkipBytes(binary_iarchive& ar, std::uint64_t count) {
    unsigned char scratch[512];
    while (count != 0) {
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(count, sizeof scratch));
        DuzReadBytes(ar, scratch, n);
        count -= n;
    }
}

// The most samples that `length` encoded bytes can stand for: 255 per 00 c pair, one for a
// trailing byte.
std::uint64_t MaxDecodedSamples(std::uint64_t length) {
    return 255 * (length / 2) + length % 2;
}

std::string DamagedSampleCount(std::uint64_t n, std::uint32_t length, std::int64_t offset) {
    return "Damaged record: " + std::to_string(n) + " samples cannot come from " +
           std::to_string(length) + " compressed bytes at stream offset " + std::to_string(offset);
}

static_assert(sizeof(CPingLineExtraInfo) == 4 && offsetof(CPingLineExtraInfo, lineInfo) == 0 &&
                  offsetof(CPingLineExtraInfo, lineFlags) == 2,
              "line entries are moved as their four stored bytes");

}  // namespace

// ---- Line entries and targets ----

void CPingLineExtraInfo::serialize(binary_oarchive& ar, unsigned int) {
    DuzWrite(ar, lineInfo);
    DuzWrite(ar, lineFlags);
}

void CPingLineExtraInfo::serialize(binary_iarchive& ar, unsigned int) {
    DuzRead(ar, lineInfo);
    DuzRead(ar, lineFlags);
}

void CLogTgt::serialize(binary_oarchive& ar, unsigned int) {
    DuzWrite(ar, tgtDword0);
    DuzWrite(ar, tgtDword1);
    DuzWrite(ar, tgtDouble0);
    DuzWrite(ar, tgtWord0);
    DuzWrite(ar, tgtByte0);
    DuzWrite(ar, tgtByte1);
}

void CLogTgt::serialize(binary_iarchive& ar, unsigned int) {
    DuzRead(ar, tgtDword0);
    DuzRead(ar, tgtDword1);
    DuzRead(ar, tgtDouble0);
    DuzRead(ar, tgtWord0);
    DuzRead(ar, tgtByte0);
    DuzRead(ar, tgtByte1);
}

// ---- Type 2: targets ----

CTargetRecordDUZType2::CTargetRecordDUZType2() : targets(nullptr), targetCount(0) {}

CTargetRecordDUZType2::~CTargetRecordDUZType2() {
    delete[] targets;
}

void CTargetRecordDUZType2::Resize(std::uint32_t n) {
    ResizeOwned(targets, targetCount, n);
}

unsigned int CTargetRecordDUZType2::sizeOnDisk(unsigned int targetCount) {
    return 24u * targetCount + 16u;
}

void CTargetRecordDUZType2::serialize(binary_oarchive& ar, unsigned int) {
    const std::uint32_t n = targets != nullptr ? targetCount : 0;
    DuzWrite(ar, n);
    for (std::uint32_t i = 0; i < n; ++i) {
        targets[i].serialize(ar, 0);
    }
}

void CTargetRecordDUZType2::serialize(binary_iarchive& ar, unsigned int) {
    std::uint32_t n = 0;
    DuzRead(ar, n);
    CDuzInputBounds(ar).Require("target count", n, 20);
    Resize(n);
    for (std::uint32_t i = 0; i < n; ++i) {
        targets[i].serialize(ar, 0);
    }
}

// ---- Type 3: target image ----

CTargetImageRecordDUZType3::CTargetImageRecordDUZType3()
    : layoutVersion(1),
      pingByte0(1),
      pingFlag1(0),
      pingByte2(4),
      pingByte3(0),
      speedOfSound(1500.0f),
      pingWords{0, 2024, 0, 0, 5, 50},
      pingDword0(2),
      pingWord6(0),
      aperture(120.0f),
      pingWord7(0),
      pingWord8(64),
      pingFloat0(0.0f),
      pingFloat1(0.0f),
      rangeLineRate(40000),
      numBearings(0),
      sonarId(0),
      pingWord9(0),
      pingWord10(0),
      sosFlag(0),
      pingBytes{0, 0, 0, 0},
      recWord0(1),
      recWord1(1),
      pingTime(0.0),
      recDouble0(0.0),
      recDouble1(0.0),
      recDouble2(1500.0),
      contentFlags(12),
      bytesPerSample(1),
      numRangeLines(0),
      startBeam(0),
      endBeam(0),
      startRangeLine(0),
      endRangeLine(0),
      imgFlag0(0),
      lineWidth(0),
      reserved(0),
      bearingTable(nullptr),
      bearingTableSize(0),
      samples(nullptr),
      sampleBlockSize(0) {}

CTargetImageRecordDUZType3::~CTargetImageRecordDUZType3() {
    delete[] bearingTable;
    delete[] samples;
}

std::uint64_t CTargetImageRecordDUZType3::SampleCount() const {
    return std::uint64_t{numRangeLines} * lineWidth * bytesPerSample;
}

void CTargetImageRecordDUZType3::ResizeBearings(std::uint32_t n) {
    ResizeOwned(bearingTable, bearingTableSize, n);
}

void CTargetImageRecordDUZType3::ResizeSamples(std::uint64_t n) {
    ResizeOwned(samples, sampleBlockSize, n);
}

unsigned int CTargetImageRecordDUZType3::sizeOnDisk(unsigned int beamCount,
                                                    unsigned int sampleBytes) {
    return 176u + 8u * beamCount + sampleBytes;
}

bool CTargetImageRecordDUZType3::SelectSampleCoder(ESampleCoder coder) {
    return duzsamples::SelectVectorCoder(coder == ESampleCoder::eVector);
}

unsigned int CTargetImageRecordDUZType3::CompressBlock(const unsigned char* s, std::size_t n,
                                                       unsigned char* out,
                                                       unsigned char threshold) {
    return duzsamples::Compress(s, n, out, threshold);
}

void CTargetImageRecordDUZType3::UncompressBlock(unsigned char* s, std::size_t n,
                                                 const unsigned char* in, std::size_t length) {
    duzsamples::Uncompress(s, n, in, length);
}

unsigned int CTargetImageRecordDUZType3::Compress(unsigned char* in, unsigned char* out,
                                                  unsigned char threshold) {
    return CompressBlock(in, static_cast<std::size_t>(SampleCount()), out, threshold);
}

void CTargetImageRecordDUZType3::Uncompress(unsigned char* out, unsigned char* in,
                                            unsigned int length) {
    UncompressBlock(out, static_cast<std::size_t>(SampleCount()), in, length);
}

void CTargetImageRecordDUZType3::serialize(binary_oarchive& ar, unsigned int) {
    SaveWithSamples(ar, samples, sampleBlockSize);
}

void CTargetImageRecordDUZType3::SaveWithSamples(binary_oarchive& ar, const unsigned char* from,
                                                 std::uint64_t count) {
    DuzWrite(ar, layoutVersion);
    DuzWrite(ar, pingByte0);
    DuzWrite(ar, pingFlag1);
    DuzWrite(ar, pingByte2);
    DuzWrite(ar, pingByte3);
    DuzWrite(ar, speedOfSound);
    for (std::uint16_t w : pingWords) {
        DuzWrite(ar, w);
    }
    DuzWrite(ar, pingDword0);
    DuzWrite(ar, pingWord6);
    DuzWrite(ar, aperture);
    DuzWrite(ar, pingWord7);
    DuzWrite(ar, pingWord8);
    DuzWrite(ar, pingFloat0);
    DuzWrite(ar, pingFloat1);
    DuzWrite(ar, rangeLineRate);
    DuzWrite(ar, numBearings);
    DuzWrite(ar, speedOfSound);  // the second copy
    DuzWrite(ar, sonarId);
    DuzWrite(ar, pingWord9);
    DuzWrite(ar, pingWord10);
    DuzWrite(ar, sosFlag);
    DuzWriteBytes(ar, pingBytes, sizeof pingBytes);
    DuzWrite(ar, recWord0);
    DuzWrite(ar, recWord1);
    DuzWrite(ar, pingTime);
    DuzWrite(ar, recDouble0);
    DuzWrite(ar, recDouble1);
    DuzWrite(ar, recDouble2);
    DuzWrite(ar, contentFlags);
    DuzWrite(ar, bytesPerSample);
    DuzWrite(ar, numRangeLines);
    DuzWrite(ar, startBeam);
    DuzWrite(ar, endBeam);
    DuzWrite(ar, startRangeLine);
    DuzWrite(ar, endRangeLine);
    DuzWrite(ar, imgFlag0);
    DuzWrite(ar, lineWidth);

    // One bearing per column; a table shorter than the line width is completed with 0.0.
    const std::uint32_t have = bearingTable != nullptr ? std::min(bearingTableSize, lineWidth) : 0;
    DuzWriteBytes(ar, bearingTable, std::size_t{have} * sizeof(double));
    WriteZeros(ar, std::uint64_t{lineWidth - have} * sizeof(double));
    DuzWrite(ar, lineWidth);  // the second copy

    const std::uint64_t n = SampleCount();
    if (n != 0) {
        if (n > std::numeric_limits<std::uint32_t>::max()) {
            throw std::length_error("image of " + std::to_string(n) +
                                    " samples exceeds the 32-bit sample count");
        }
        const unsigned char* source = from;
        std::vector<unsigned char> padded;
        if (from == nullptr || count < n) {
            // Fields changed without the block: the missing samples are written as zeros.
            padded.resize(static_cast<std::size_t>(n));
            if (from != nullptr) {
                std::copy(from, from + count, padded.begin());  // count < n here
            }
            source = padded.data();
        }
        if (m_work.size() < n + 2) {
            m_work.resize(static_cast<std::size_t>(n + 2));
        }
        const std::uint32_t length =
            CompressBlock(source, static_cast<std::size_t>(n), m_work.data(), kSampleThreshold);
        DuzWrite(ar, length);
        DuzWriteBytes(ar, m_work.data(), length);
    }
    DuzWrite(ar, reserved);
}

void CTargetImageRecordDUZType3::serialize(binary_iarchive& ar, unsigned int) {
    Load(ar, true);
}

void CTargetImageRecordDUZType3::LoadWithoutSamples(binary_iarchive& ar) {
    Load(ar, false);
}

void CTargetImageRecordDUZType3::Load(binary_iarchive& ar, bool withSamples) {
    DuzRead(ar, layoutVersion);
    DuzRead(ar, pingByte0);
    DuzRead(ar, pingFlag1);
    DuzRead(ar, pingByte2);
    DuzRead(ar, pingByte3);
    DuzRead(ar, speedOfSound);
    for (std::uint16_t& w : pingWords) {
        DuzRead(ar, w);
    }
    DuzRead(ar, pingDword0);
    DuzRead(ar, pingWord6);
    DuzRead(ar, aperture);
    DuzRead(ar, pingWord7);
    DuzRead(ar, pingWord8);
    DuzRead(ar, pingFloat0);
    DuzRead(ar, pingFloat1);
    DuzRead(ar, rangeLineRate);
    DuzRead(ar, numBearings);
    float speedOfSoundCopy = 0.0f;
    DuzRead(ar, speedOfSoundCopy);
    DuzRead(ar, sonarId);
    DuzRead(ar, pingWord9);
    DuzRead(ar, pingWord10);
    DuzRead(ar, sosFlag);
    DuzReadBytes(ar, pingBytes, sizeof pingBytes);
    DuzRead(ar, recWord0);
    DuzRead(ar, recWord1);
    DuzRead(ar, pingTime);
    DuzRead(ar, recDouble0);
    DuzRead(ar, recDouble1);
    DuzRead(ar, recDouble2);
    DuzRead(ar, contentFlags);
    DuzRead(ar, bytesPerSample);
    DuzRead(ar, numRangeLines);
    DuzRead(ar, startBeam);
    DuzRead(ar, endBeam);
    DuzRead(ar, startRangeLine);
    DuzRead(ar, endRangeLine);
    DuzRead(ar, imgFlag0);
    DuzRead(ar, lineWidth);

    const CDuzInputBounds bounds(ar);
    bounds.Require("line width (bearing count)", lineWidth, sizeof(double));
    ResizeBearings(lineWidth);
    DuzReadBytes(ar, bearingTable, std::size_t{lineWidth} * sizeof(double));
    std::uint32_t lineWidthCopy = 0;
    DuzRead(ar, lineWidthCopy);

    const std::uint64_t n = SampleCount();
    if (n != 0) {
        std::uint32_t length = 0;
        DuzRead(ar, length);
        bounds.Require("compressed sample length", length);
        if (n > std::numeric_limits<std::uint32_t>::max() || n > MaxDecodedSamples(length)) {
            DUZ_RECORD_THROW(DamagedSampleCount(n, length, bounds.Offset()));
        }
        if (!withSamples) {
            bounds.Skip(ar, length);
            ResizeSamples(0);
            DuzRead(ar, reserved);
            return;
        }
        ResizeSamples(n);
        if (m_work.size() < length) {
            m_work.resize(length);
        }
        DuzReadBytes(ar, m_work.data(), length);
        UncompressBlock(samples, static_cast<std::size_t>(n), m_work.data(), length);
    } else {
        ResizeSamples(0);
    }
    DuzRead(ar, reserved);
}

// ---- Type 4: ping extension ----

CPingExtRecordDUZType4::CPingExtRecordDUZType4()
    : lineCount(0),
      extWord0(0),
      rangeCompression(1),
      gainType(0),
      extWord1(0),
      gainPercent(10),
      extByte0(0),
      extByte1(0),
      extFloat0(0.0f),
      extByte2(0),
      extVector(),
      sonarSubType(0),
      extFlag0(0),
      extFlag1(0),
      lines(nullptr),
      headerType(52) {}

CPingExtRecordDUZType4::~CPingExtRecordDUZType4() {
    delete[] lines;
}

void CPingExtRecordDUZType4::ResizeLines(std::uint32_t n) {
    ResizeOwned(lines, lineCount, n);
}

bool CPingExtRecordDUZType4::IsImagerType() const {
    return (headerType & ~0x20) != 1;
}

unsigned int CPingExtRecordDUZType4::getHeaderBytesToWrite() const {
    unsigned int bytes = IsImagerType() ? 16 : 23;
    if (headerType >= 32) {
        bytes += 2;  // gainPercent
    }
    if (headerType == 20) {
        bytes += 16;  // extVector x and y
    } else if (headerType == 52) {
        bytes += 20;  // extVector x and y, sonarSubType, extFlag0, extFlag1
    }
    return bytes;
}

void CPingExtRecordDUZType4::SetHeaderType(bool imager) {
    headerType = imager ? 52 : 33;
}

unsigned int CPingExtRecordDUZType4::sizeOnDisk(unsigned int lineCount) {
    return 80u + 4u * lineCount;
}

void CPingExtRecordDUZType4::save(binary_oarchive& ar, unsigned int) const {
    const std::uint32_t n = lines != nullptr ? lineCount : 0;
    DuzWrite(ar, std::uint32_t{0});  // format marker: a header part follows
    DuzWrite(ar, headerType);
    DuzWrite(ar, static_cast<std::uint32_t>(getHeaderBytesToWrite()));
    DuzWrite(ar, n);
    DuzWrite(ar, std::uint32_t{4});  // line entry size
    DuzWrite(ar, extWord0);
    DuzWrite(ar, rangeCompression);
    DuzWrite(ar, gainType);
    DuzWrite(ar, extWord1);
    if (headerType > 31) {
        DuzWrite(ar, gainPercent);
    }
    const std::int32_t kind = headerType & ~0x20;
    if (kind == 1) {
        DuzWrite(ar, extByte0);
        DuzWrite(ar, extByte1);
        DuzWrite(ar, extFloat0);
        DuzWrite(ar, extByte2);
    }
    if (kind == 20) {
        DuzWriteBytes(ar, extVector.V(), 2 * sizeof(double));
    }
    if (headerType == 52) {
        DuzWrite(ar, sonarSubType);
        DuzWrite(ar, extFlag0);
        DuzWrite(ar, extFlag1);
    }
    DuzWriteBytes(ar, lines, std::size_t{n} * sizeof(CPingLineExtraInfo));
}

void CPingExtRecordDUZType4::load(binary_iarchive& ar, unsigned int) {
    std::uint32_t first = 0;
    std::uint32_t second = 0;
    DuzRead(ar, first);
    DuzRead(ar, second);
    const CDuzInputBounds bounds(ar);
    std::uint32_t count = lineCount;
    std::int32_t entrySize = 4;
    if (first != 0) {
        // The older form: line count and entry size, then the entries.
        count = first;
        entrySize = static_cast<std::int32_t>(second);
        headerType = 52;
    } else {
        headerType = static_cast<std::int32_t>(second);
        std::int32_t h = 0;
        DuzRead(ar, h);
        if (h > 11) {
            DuzRead(ar, count);
            DuzRead(ar, entrySize);
            DuzRead(ar, extWord0);
            DuzRead(ar, rangeCompression);
            h -= 12;
        }
        if (h > 3) {
            DuzRead(ar, gainType);
            DuzRead(ar, extWord1);
            h -= 4;
        }
        bool known = true;
        if (headerType > 31) {
            if (h >= 2) {
                DuzRead(ar, gainPercent);
                h -= 2;
            } else if (!IsImagerType()) {
                known = false;
            }
        }
        const std::int32_t kind = headerType & ~0x20;
        if (known && kind == 1) {
            if (h >= 7) {
                DuzRead(ar, extByte0);
                DuzRead(ar, extByte1);
                DuzRead(ar, extFloat0);
                DuzRead(ar, extByte2);
                h -= 7;
            }
        } else if (known) {
            if (kind == 20 && h >= 16) {
                DuzReadBytes(ar, extVector.V(), 2 * sizeof(double));
                h -= 16;
            }
            if (headerType == 52 && h >= 2) {
                DuzRead(ar, sonarSubType);
                h -= 2;
                if (h >= 2) {
                    DuzRead(ar, extFlag0);
                    DuzRead(ar, extFlag1);
                    h -= 2;
                }
            }
        }
        if (h > 0) {
            // Fields of a newer writer that this reader does not know.
            bounds.Require("header bytes", static_cast<std::uint64_t>(h));
            SkipBytes(ar, static_cast<std::uint64_t>(h));
        }
    }
    if (entrySize < 4) {
        DUZ_RECORD_THROW("PIngEx serialization, padding less than zero");
    }
    bounds.Require("line count", count, static_cast<std::uint64_t>(entrySize));
    ResizeLines(count);
    const std::uint32_t padding = static_cast<std::uint32_t>(entrySize) - 4;
    if (padding == 0) {
        DuzReadBytes(ar, lines, std::size_t{count} * sizeof(CPingLineExtraInfo));
        return;
    }
    // Wider entries hold the two words the other way round, then padding.
    for (std::uint32_t i = 0; i < count; ++i) {
        DuzRead(ar, lines[i].lineFlags);
        DuzRead(ar, lines[i].lineInfo);
        SkipBytes(ar, padding);
    }
}

// ---- Type 5: acoustic zoom ----

CAcousticZoomRecordDUZType5::CAcousticZoomRecordDUZType5()
    : bytesPerSample(1),
      chirpEnabled(0),
      zoomIndex(0),
      zoomActive(0),
      zoomValue0(0.0),
      zoomValue1(0.0),
      zoomRangeCompression(1),
      zoomWord(0),
      zoomValue2(1.5),
      numZoomLines(0),
      zoomStartBeam(0),
      zoomEndBeam(0),
      zoomStartLine(0),
      zoomEndLine(0),
      zoomLineWidth(0),
      zoomSamples(nullptr),
      zoomSampleBlockSize(0) {}

CAcousticZoomRecordDUZType5::~CAcousticZoomRecordDUZType5() {
    delete[] zoomSamples;
}

std::uint64_t CAcousticZoomRecordDUZType5::ZoomSampleCount() const {
    return std::uint64_t{zoomLineWidth} * numZoomLines * bytesPerSample;
}

void CAcousticZoomRecordDUZType5::ResizeZoomSamples(std::uint64_t n) {
    ResizeOwned(zoomSamples, zoomSampleBlockSize, n);
}

unsigned int CAcousticZoomRecordDUZType5::sizeOnDisk(bool zoomActive,
                                                     unsigned int zoomSampleBytes) {
    return zoomActive ? 84u + zoomSampleBytes : 11u;
}

void CAcousticZoomRecordDUZType5::serialize(binary_oarchive& ar, unsigned int) {
    DuzWrite(ar, std::uint16_t{2});  // layout version
    DuzWrite(ar, std::uint16_t{0});  // reserved word
    DuzWrite(ar, chirpEnabled);
    DuzWrite(ar, zoomIndex);
    DuzWrite(ar, zoomActive);
    if (zoomActive == 0) {
        return;
    }
    DuzWrite(ar, zoomValue0);
    DuzWrite(ar, zoomValue1);
    DuzWrite(ar, zoomRangeCompression);
    DuzWrite(ar, zoomWord);
    DuzWrite(ar, zoomValue2);
    DuzWrite(ar, numZoomLines);
    DuzWrite(ar, zoomStartBeam);
    DuzWrite(ar, zoomEndBeam);
    DuzWrite(ar, zoomStartLine);
    DuzWrite(ar, zoomEndLine);
    DuzWrite(ar, zoomLineWidth);
    const std::uint64_t z = ZoomSampleCount();
    const std::uint64_t have = zoomSamples != nullptr ? std::min(z, zoomSampleBlockSize) : 0;
    DuzWriteBytes(ar, zoomSamples, static_cast<std::size_t>(have));
    WriteZeros(ar, z - have);
}

void CAcousticZoomRecordDUZType5::serialize(binary_iarchive& ar, unsigned int) {
    std::uint16_t layoutVersion = 0;
    std::uint16_t reservedWord = 0;
    DuzRead(ar, layoutVersion);
    DuzRead(ar, reservedWord);
    DuzRead(ar, chirpEnabled);
    DuzRead(ar, zoomIndex);
    DuzRead(ar, zoomActive);
    if (zoomActive == 0) {
        // Without zoom the image gets the default zoom parameters and no zoom image, whatever
        // this record held before.
        zoomValue0 = 0.0;
        zoomValue1 = 0.0;
        zoomRangeCompression = 1;
        zoomWord = 0;
        zoomValue2 = 1.5;
        numZoomLines = zoomStartBeam = zoomEndBeam = zoomStartLine = zoomEndLine = zoomLineWidth =
            0;
        ResizeZoomSamples(0);
        return;
    }
    if (layoutVersion <= 1) {
        zoomValue0 = 0.0;
        zoomValue1 = 0.0;
        SkipBytes(ar, 2);
        DuzRead(ar, zoomRangeCompression);
        DuzRead(ar, zoomWord);
        DuzRead(ar, zoomValue2);
        SkipBytes(ar, 24);
    } else {
        DuzRead(ar, zoomValue0);
        DuzRead(ar, zoomValue1);
        DuzRead(ar, zoomRangeCompression);
        DuzRead(ar, zoomWord);
        DuzRead(ar, zoomValue2);
    }
    DuzRead(ar, numZoomLines);
    DuzRead(ar, zoomStartBeam);
    DuzRead(ar, zoomEndBeam);
    DuzRead(ar, zoomStartLine);
    DuzRead(ar, zoomEndLine);
    DuzRead(ar, zoomLineWidth);
    const std::uint64_t z = ZoomSampleCount();
    CDuzInputBounds(ar).Require("zoom sample bytes", z);
    ResizeZoomSamples(z);
    DuzReadBytes(ar, zoomSamples, static_cast<std::size_t>(z));
}
