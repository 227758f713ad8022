// The records of an image: their bodies on disk and their size estimates.
#include "DUZLogDataTypes/ecdlogtargetrecords.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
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

// Header types of the ping extension (record type 4): the kind of head, plus a bit that says
// the gain percentage is stored. Any type from the bit up stores the gain.
constexpr std::int32_t kExtWithGain = 0x20;
constexpr std::int32_t kExtNonImager = 1;
constexpr std::int32_t kExtImager = 20;
constexpr std::int32_t kExtNonImagerWithGain = kExtNonImager | kExtWithGain;
constexpr std::int32_t kExtImagerWithGain = kExtImager | kExtWithGain;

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

// ---- Field lists ----
//
// Each body's fields are listed once, in their stored order, by a function template over a
// field mover: a writer stores every field, a reader fills it. Writing and reading run from the
// one list and cannot drift apart. What differs between the two directions (a reader checks
// counts against the stream before it allocates; samples are coded) is a named step of the
// movers, so that each list still reads as the body's layout.

class CFieldWriter {
  public:
    static constexpr bool kReads = false;

    explicit CFieldWriter(binary_oarchive& ar) : m_ar(ar) {}

    // One field, a primitive or an array of them, as its bytes.
    template <class T>
    void operator()(const T& field) {
        DuzWrite(m_ar, field);
    }
    // A second stored copy of a field: written again; a reader drops it.
    template <class T>
    void Copy(const T& field) {
        DuzWrite(m_ar, field);
    }
    void Bytes(const void* bytes, std::size_t count) { DuzWriteBytes(m_ar, bytes, count); }
    // Bytes a reader steps over: written as zeros.
    void Skip(std::uint64_t count) { WriteZeros(m_ar, count); }
    // A field that the stored form leaves out: a reader sets it to `value`.
    template <class T, class V>
    void Default(const T&, V) {}
    binary_oarchive& Archive() { return m_ar; }

  private:
    binary_oarchive& m_ar;
};

class CFieldReader {
  public:
    static constexpr bool kReads = true;

    explicit CFieldReader(binary_iarchive& ar) : m_ar(ar) {}

    template <class T>
    void operator()(T& field) {
        DuzRead(m_ar, field);
    }
    template <class T>
    void Copy(const T&) {
        T copy{};
        DuzRead(m_ar, copy);
    }
    void Bytes(void* bytes, std::size_t count) { DuzReadBytes(m_ar, bytes, count); }
    void Skip(std::uint64_t count) { SkipBytes(m_ar, count); }
    template <class T, class V>
    void Default(T& field, V value) {
        field = value;
    }
    binary_iarchive& Archive() { return m_ar; }

  private:
    binary_iarchive& m_ar;
};

// A line entry: four bytes.
template <class Io, class Entry>
void LineEntryFields(Io& io, Entry& e) {
    io(e.lineInfo);
    io(e.lineFlags);
}

// A target: u32, u32, f64, u16, u8, u8 (20 bytes).
template <class Io, class Target>
void TargetFields(Io& io, Target& t) {
    io(t.tgtDword0);
    io(t.tgtDword1);
    io(t.tgtDouble0);
    io(t.tgtWord0);
    io(t.tgtByte0);
    io(t.tgtByte1);
}

// Type 2: the target count, then the targets.
template <class Io, class Rec>
void TargetRecordFields(Io& io, Rec& rec) {
    std::uint32_t n = rec.targets != nullptr ? rec.targetCount : 0;
    io(n);
    if constexpr (Io::kReads) {
        CDuzInputBounds(io.Archive()).Require("target count", n, 20);
        rec.Resize(n);
    }
    for (std::uint32_t i = 0; i < n; ++i) {
        TargetFields(io, rec.targets[i]);
    }
}

// Type 3: the ping fields, the bearing table of one entry per column, the image geometry and
// the compressed samples.
template <class Io, class Rec>
void TargetImageFields(Io& io, Rec& r) {
    io(r.layoutVersion);
    io(r.pingByte0);
    io(r.pingFlag1);
    io(r.pingByte2);
    io(r.pingByte3);
    io(r.speedOfSound);
    io(r.pingWords);
    io(r.pingDword0);
    io(r.pingWord6);
    io(r.aperture);
    io(r.pingWord7);
    io(r.pingWord8);
    io(r.pingFloat0);
    io(r.pingFloat1);
    io(r.rangeLineRate);
    io(r.numBearings);
    io.Copy(r.speedOfSound);
    io(r.sonarId);
    io(r.pingWord9);
    io(r.pingWord10);
    io(r.sosFlag);
    io(r.pingBytes);
    io(r.recWord0);
    io(r.recWord1);
    io(r.pingTime);
    io(r.recDouble0);
    io(r.recDouble1);
    io(r.recDouble2);
    io(r.contentFlags);
    io(r.bytesPerSample);
    io(r.numRangeLines);
    io(r.startBeam);
    io(r.endBeam);
    io(r.startRangeLine);
    io(r.endRangeLine);
    io(r.imgFlag0);
    io(r.lineWidth);
    io.Bearings(r);  // lineWidth entries
    io.Copy(r.lineWidth);
    io.Samples(r);  // when SampleCount() is not 0: u32 L, then L coded bytes
    io(r.reserved);
}

using Rec3 = CTargetImageRecordDUZType3;

class CImageBodyWriter : public CFieldWriter {
  public:
    // Samples from `samples` (`count` bytes; those short of SampleCount() are zeros); `work`
    // is the record's coding scratch.
    CImageBodyWriter(binary_oarchive& ar, const unsigned char* samples, std::uint64_t count,
                     std::vector<unsigned char>& work)
        : CFieldWriter(ar), m_samples(samples), m_count(count), m_work(work) {}

    // One bearing per column; a table shorter than the line width is completed with 0.0.
    void Bearings(const Rec3& r) {
        const std::uint32_t have =
            r.bearingTable != nullptr ? std::min(r.bearingTableSize, r.lineWidth) : 0;
        Bytes(r.bearingTable, std::size_t{have} * sizeof(double));
        Skip(std::uint64_t{r.lineWidth - have} * sizeof(double));
    }

    void Samples(const Rec3& r) {
        const std::uint64_t n = r.SampleCount();
        if (n == 0) {
            return;
        }
        if (n > std::numeric_limits<std::uint32_t>::max()) {
            throw std::length_error("image of " + std::to_string(n) +
                                    " samples exceeds the 32-bit sample count");
        }
        const unsigned char* source = m_samples;
        std::vector<unsigned char> padded;
        if (m_samples == nullptr || m_count < n) {
            // Fields changed without the block: the missing samples are written as zeros.
            padded.resize(static_cast<std::size_t>(n));
            if (m_samples != nullptr) {
                std::copy(m_samples, m_samples + m_count, padded.begin());  // m_count < n here
            }
            source = padded.data();
        }
        if (m_work.size() < n + 2) {
            m_work.resize(static_cast<std::size_t>(n + 2));
        }
        const std::uint32_t length = duzsamples::Compress(source, static_cast<std::size_t>(n),
                                                          m_work.data(), kSampleThreshold);
        (*this)(length);
        Bytes(m_work.data(), length);
    }

  private:
    const unsigned char* m_samples;
    std::uint64_t m_count;
    std::vector<unsigned char>& m_work;
};

class CImageBodyReader : public CFieldReader {
  public:
    // withSamples false: the coded samples are stepped over and the sample block released.
    CImageBodyReader(binary_iarchive& ar, bool withSamples, std::vector<unsigned char>& work)
        : CFieldReader(ar), m_withSamples(withSamples), m_work(work) {}

    // The table is allocated only after its size is checked against the stream.
    void Bearings(Rec3& r) {
        m_bounds.emplace(Archive());
        m_bounds->Require("line width (bearing count)", r.lineWidth, sizeof(double));
        r.ResizeBearings(r.lineWidth);
        Bytes(r.bearingTable, std::size_t{r.lineWidth} * sizeof(double));
    }

    // N samples must be what the L coded bytes can decode to at most, and fit 32 bits.
    void Samples(Rec3& r) {
        const std::uint64_t n = r.SampleCount();
        if (n == 0) {
            r.ResizeSamples(0);
            return;
        }
        std::uint32_t length = 0;
        (*this)(length);
        m_bounds->Require("compressed sample length", length);
        if (n > std::numeric_limits<std::uint32_t>::max() || n > MaxDecodedSamples(length)) {
            DUZ_RECORD_THROW(DamagedSampleCount(n, length, m_bounds->Offset()));
        }
        if (!m_withSamples) {
            m_bounds->Skip(Archive(), length);
            r.ResizeSamples(0);
            return;
        }
        r.ResizeSamples(n);
        if (m_work.size() < length) {
            m_work.resize(length);
        }
        Bytes(m_work.data(), length);
        duzsamples::Uncompress(r.samples, static_cast<std::size_t>(n), m_work.data(), length);
    }

  private:
    bool m_withSamples;
    std::vector<unsigned char>& m_work;
    std::optional<CDuzInputBounds> m_bounds;  // from the bearing table on
};

// Type 4, the header part after its header type and byte count: groups of fields, each taken
// by a reader only while the byte count still covers it. `count` and `entrySize` are the line
// entries' count and size.
template <class Io, class Rec>
void PingExtHeaderFields(Io& io, Rec& r, std::uint32_t& count, std::int32_t& entrySize) {
    io.Group(12, [&] {
        io(count);
        io(entrySize);
        io(r.extWord0);
        io(r.rangeCompression);
    });
    io.Group(4, [&] {
        io(r.gainType);
        io(r.extWord1);
    });
    if (r.headerType >= kExtWithGain && !io.Group(2, [&] { io(r.gainPercent); }) &&
        !r.IsImagerType()) {
        return;  // a non-imager header without its gain: what follows is not known
    }
    const std::int32_t kind = r.headerType & ~kExtWithGain;
    if (kind == kExtNonImager) {
        io.Group(7, [&] {
            io(r.extByte0);
            io(r.extByte1);
            io(r.extFloat0);
            io(r.extByte2);
        });
        return;
    }
    if (kind == kExtImager) {
        io.Group(16, [&] { io.Bytes(r.extVector.V(), 2 * sizeof(double)); });  // x and y
    }
    if (r.headerType == kExtImagerWithGain && io.Group(2, [&] { io(r.sonarSubType); })) {
        io.Group(2, [&] {
            io(r.extFlag0);
            io(r.extFlag1);
        });
    }
}

class CExtHeaderWriter : public CFieldWriter {
  public:
    using CFieldWriter::CFieldWriter;

    // Every group is written.
    template <class Fields>
    bool Group(std::int32_t, Fields&& fields) {
        fields();
        return true;
    }
};

class CExtHeaderReader : public CFieldReader {
  public:
    CExtHeaderReader(binary_iarchive& ar, std::int32_t headerBytes)
        : CFieldReader(ar), m_left(headerBytes) {}

    // Reads the group when the header bytes still left cover its `bytes`.
    template <class Fields>
    bool Group(std::int32_t bytes, Fields&& fields) {
        if (m_left < bytes) {
            return false;
        }
        fields();
        m_left -= bytes;
        return true;
    }
    // Header bytes after the known groups: fields of a newer writer.
    std::int32_t Left() const { return m_left; }

  private:
    std::int32_t m_left;
};

// Type 5: chirp and zoom flags; with zoom, the zoom parameters, the zoom window and the
// uncompressed zoom samples. Layout version 1 and below lacks zoomValue0 and zoomValue1 and
// holds bytes that are not used.
template <class Io, class Rec>
void AcousticZoomFields(Io& io, Rec& r, std::uint16_t& layoutVersion) {
    std::uint16_t reservedWord = 0;
    io(layoutVersion);
    io(reservedWord);
    io(r.chirpEnabled);
    io(r.zoomIndex);
    io(r.zoomActive);
    if (r.zoomActive == 0) {
        io.NoZoom(r);
        return;
    }
    if (layoutVersion <= 1) {
        io.Default(r.zoomValue0, 0.0);
        io.Default(r.zoomValue1, 0.0);
        io.Skip(2);
        io(r.zoomRangeCompression);
        io(r.zoomWord);
        io(r.zoomValue2);
        io.Skip(24);
    } else {
        io(r.zoomValue0);
        io(r.zoomValue1);
        io(r.zoomRangeCompression);
        io(r.zoomWord);
        io(r.zoomValue2);
    }
    io(r.numZoomLines);
    io(r.zoomStartBeam);
    io(r.zoomEndBeam);
    io(r.zoomStartLine);
    io(r.zoomEndLine);
    io(r.zoomLineWidth);
    io.ZoomSamples(r);  // ZoomSampleCount() bytes
}

using Rec5 = CAcousticZoomRecordDUZType5;

class CZoomBodyWriter : public CFieldWriter {
  public:
    using CFieldWriter::CFieldWriter;

    void NoZoom(const Rec5&) {}
    // The zoom bytes come from the block, 0 where it holds fewer.
    void ZoomSamples(const Rec5& r) {
        const std::uint64_t z = r.ZoomSampleCount();
        const std::uint64_t have =
            r.zoomSamples != nullptr ? std::min(z, r.zoomSampleBlockSize) : 0;
        Bytes(r.zoomSamples, static_cast<std::size_t>(have));
        Skip(z - have);
    }
};

class CZoomBodyReader : public CFieldReader {
  public:
    using CFieldReader::CFieldReader;

    // Without zoom the image gets the default zoom parameters and no zoom image, whatever the
    // record held before.
    void NoZoom(Rec5& r) {
        r.zoomValue0 = 0.0;
        r.zoomValue1 = 0.0;
        r.zoomRangeCompression = 1;
        r.zoomWord = 0;
        r.zoomValue2 = 1.5;
        r.numZoomLines = r.zoomStartBeam = r.zoomEndBeam = r.zoomStartLine = r.zoomEndLine =
            r.zoomLineWidth = 0;
        r.ResizeZoomSamples(0);
    }
    // The block is allocated only after its size is checked against the stream.
    void ZoomSamples(Rec5& r) {
        const std::uint64_t z = r.ZoomSampleCount();
        CDuzInputBounds(Archive()).Require("zoom sample bytes", z);
        r.ResizeZoomSamples(z);
        Bytes(r.zoomSamples, static_cast<std::size_t>(z));
    }
};

}  // namespace

// ---- Line entries and targets ----

void CPingLineExtraInfo::serialize(binary_oarchive& ar, unsigned int) {
    CFieldWriter io(ar);
    LineEntryFields(io, *this);
}

void CPingLineExtraInfo::serialize(binary_iarchive& ar, unsigned int) {
    CFieldReader io(ar);
    LineEntryFields(io, *this);
}

void CLogTgt::serialize(binary_oarchive& ar, unsigned int) {
    CFieldWriter io(ar);
    TargetFields(io, *this);
}

void CLogTgt::serialize(binary_iarchive& ar, unsigned int) {
    CFieldReader io(ar);
    TargetFields(io, *this);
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
    CFieldWriter io(ar);
    TargetRecordFields(io, *this);
}

void CTargetRecordDUZType2::serialize(binary_iarchive& ar, unsigned int) {
    CFieldReader io(ar);
    TargetRecordFields(io, *this);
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
    if (coder == ESampleCoder::eVectorAvx2) {
        return duzsamples::SelectAvx2Coder();
    }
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
    CImageBodyWriter io(ar, from, count, m_work);
    TargetImageFields(io, *this);
}

void CTargetImageRecordDUZType3::serialize(binary_iarchive& ar, unsigned int) {
    Load(ar, true);
}

void CTargetImageRecordDUZType3::LoadWithoutSamples(binary_iarchive& ar) {
    Load(ar, false);
}

void CTargetImageRecordDUZType3::Load(binary_iarchive& ar, bool withSamples) {
    CImageBodyReader io(ar, withSamples, m_work);
    TargetImageFields(io, *this);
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
      headerType(kExtImagerWithGain) {}

CPingExtRecordDUZType4::~CPingExtRecordDUZType4() {
    delete[] lines;
}

void CPingExtRecordDUZType4::ResizeLines(std::uint32_t n) {
    ResizeOwned(lines, lineCount, n);
}

bool CPingExtRecordDUZType4::IsImagerType() const {
    return (headerType & ~kExtWithGain) != kExtNonImager;
}

unsigned int CPingExtRecordDUZType4::getHeaderBytesToWrite() const {
    unsigned int bytes = IsImagerType() ? 16 : 23;
    if (headerType >= kExtWithGain) {
        bytes += 2;  // gainPercent
    }
    if (headerType == kExtImager) {
        bytes += 16;  // extVector x and y
    } else if (headerType == kExtImagerWithGain) {
        bytes += 20;  // extVector x and y, sonarSubType, extFlag0, extFlag1
    }
    return bytes;
}

void CPingExtRecordDUZType4::SetHeaderType(bool imager) {
    headerType = imager ? kExtImagerWithGain : kExtNonImagerWithGain;
}

unsigned int CPingExtRecordDUZType4::sizeOnDisk(unsigned int lineCount) {
    return 80u + 4u * lineCount;
}

void CPingExtRecordDUZType4::save(binary_oarchive& ar, unsigned int) const {
    std::uint32_t count = lines != nullptr ? lineCount : 0;
    std::int32_t entrySize = 4;
    CExtHeaderWriter io(ar);
    io(std::uint32_t{0});  // format marker: a header part follows
    io(headerType);
    io(static_cast<std::uint32_t>(getHeaderBytesToWrite()));
    PingExtHeaderFields(io, *this, count, entrySize);
    io.Bytes(lines, std::size_t{count} * sizeof(CPingLineExtraInfo));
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
        headerType = kExtImagerWithGain;
    } else {
        headerType = static_cast<std::int32_t>(second);
        std::int32_t headerBytes = 0;
        DuzRead(ar, headerBytes);
        CExtHeaderReader io(ar, headerBytes);
        PingExtHeaderFields(io, *this, count, entrySize);
        if (io.Left() > 0) {
            // Fields of a newer writer that this reader does not know.
            bounds.Require("header bytes", static_cast<std::uint64_t>(io.Left()));
            SkipBytes(ar, static_cast<std::uint64_t>(io.Left()));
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
    std::uint16_t layoutVersion = 2;
    CZoomBodyWriter io(ar);
    AcousticZoomFields(io, *this, layoutVersion);
}

void CAcousticZoomRecordDUZType5::serialize(binary_iarchive& ar, unsigned int) {
    std::uint16_t layoutVersion = 0;
    CZoomBodyReader io(ar);
    AcousticZoomFields(io, *this, layoutVersion);
}
