/*
 * Builds, resizes and deep-copies ping images whose sample, zoom, line-entry, bearing and target
 * storage sits behind raw owning pointers. A change to a sample, zoom, line-entry or bearing block
 * goes through a two-step resizer: first compute the sizes and allocate, then swap the blocks in
 * and update the counts that describe them. Constructors null the pointers or give them an empty
 * vector before any copy runs, because the copy routines read the current pointers and counts to
 * decide what can be reused. Copying an image runs down the class chain, so the ping fields,
 * bearing table and targets are copied by the base parts before the image swaps its own blocks.
 */
#include "DUZLogDataTypes/ecdlogtargetimage.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

// One step of the resize rule, split so that nothing changes until every allocation of an
// operation has succeeded: the constructor decides and allocates (and may throw), Commit()
// swaps the new block in and cannot fail. A block whose count stays the same is kept with its
// contents; any other change gives a new zero-filled block, or none for a count of 0.
template <typename T>
class CBlockResize {
  public:
    // fresh: replace the block even when its count stays the same.
    CBlockResize(T*& block, std::uint64_t oldCount, std::uint64_t newCount, bool fresh = false)
        : m_block(block),
          m_replace(fresh || !(newCount == oldCount && (block != nullptr || newCount == 0))) {
        // A new count of 0 leaves m_fresh empty, so Commit() then frees the old block and stores
        // null.
        if (m_replace && newCount != 0) {
            // The trailing parentheses value-initialize the array, which makes plain bytes and
            // doubles start at zero. Until Commit() the unique_ptr owns it, so an exception
            // elsewhere in the operation frees it.
            m_fresh.reset(new T[newCount]());
        }
    }
    // Call it once per object: m_replace stays set, so a second call would delete the block just
    // installed and store null.
    void Commit() noexcept {
        if (m_replace) {
            delete[] m_block;
            m_block = m_fresh.release();
        }
    }

  private:
    // A reference to the owner's pointer member, so Commit() updates the owner directly. The
    // counts are not touched here; the caller must set them.
    T*& m_block;
    bool m_replace;
    std::unique_ptr<T[]> m_fresh;
};

// numLines * width * bytesPerSample, refused when it does not fit the 32-bit sizes that the
// image and its records carry.
std::uint32_t BlockSize(std::uint32_t a, std::uint32_t b, std::uint8_t c, const char* what) {
    // With c = 1, 70000 x 70000 gives 4,900,000,000, above 4,294,967,295, and is refused; 1000 x
    // 256 x 2 gives 512000 and passes.
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
    const std::uint64_t ab = std::uint64_t{a} * b;  // both below 2^32: fits 64 bits
    // Dividing the limit avoids computing ab * c, which could wrap 64 bits before it was compared.
    // The test for c = 0 prevents a division by zero; the result is then 0.
    if (c != 0 && ab > kMax / c) {
        throw std::length_error(std::string(what) + " of " + std::to_string(a) + " x " +
                                std::to_string(b) + " x " + std::to_string(unsigned{c}) +
                                " elements exceeds the 32-bit size limit");
    }
    return static_cast<std::uint32_t>(ab * c);
}

// Maps the signed count to a block length, so a stored count of -3 describes an empty table
// instead of converting to a huge unsigned length.
std::uint64_t BearingCount(std::int16_t numBearings) {
    return numBearings > 0 ? static_cast<std::uint64_t>(numBearings) : 0;
}

// Copies n elements from src, or zero-fills when the source holds no block (a source whose
// counts describe a block it does not hold must not be read).
template <typename T>
void CopyBlock(T* dst, const T* src, std::uint64_t n) {
    // Both pointers may be null when n is 0, so neither is used.
    if (n == 0) {
        return;
    }
    if (src != nullptr) {
        std::copy(src, src + n, dst);
    } else {
        std::fill(dst, dst + n, T());
    }
}

}  // namespace

// ---- CBeamInfo ----

CBeamInfo::CBeamInfo() {
    InitValues();
}

// Delegating first gives CopyValues a null table and a count of 0 to compare with, and lets the
// destructor run if the copy throws.
CBeamInfo::CBeamInfo(const CBeamInfo& other) : CBeamInfo() {
    CopyValues(other);
}

CBeamInfo& CBeamInfo::operator=(const CBeamInfo& other) {
    if (this != &other) {
        CopyValues(other);
    }
    return *this;
}

CBeamInfo::~CBeamInfo() {
    delete[] bearingTable;
}

void CBeamInfo::InitValues() {
    numBearings = 0;
    bearingTable = nullptr;
}

void CBeamInfo::CopyValues(const CBeamInfo& other) {
    if (this == &other) {
        return;
    }
    const std::uint64_t n = BearingCount(other.numBearings);
    // May throw, so it comes before the count changes. A table of the same length is reused and
    // simply overwritten below.
    CBlockResize<double> table(bearingTable, BearingCount(numBearings), n);
    table.Commit();
    // The count is copied as it stands, even when negative; only the table length uses the clamped
    // value.
    numBearings = other.numBearings;
    CopyBlock(bearingTable, other.bearingTable, n);
}

void CBeamInfo::AllocateBearingTable(unsigned int n) {
    if (n > static_cast<unsigned int>(std::numeric_limits<std::int16_t>::max())) {
        throw std::length_error("bearing table of " + std::to_string(n) +
                                " entries exceeds the 16-bit bearing count");
    }
    // The range check above has already capped n at 32767, so the narrowing cast below loses
    // nothing.
    CBlockResize<double> table(bearingTable, BearingCount(numBearings), n);
    table.Commit();
    numBearings = static_cast<std::int16_t>(n);
}

// ---- CAcousticZoom, CPing ----

CAcousticZoom::CAcousticZoom()
    : zoomIndex(0),
      zoomActive(0),
      zoomValue0(0.0),
      zoomValue1(0.0),
      zoomRangeCompression(1),
      zoomWord(0),
      zoomValue2(1.5) {}

CPing::CPing()
    : pingByte0(1),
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
      sonarId(0),
      pingWord9(0),
      pingWord10(0),
      sosFlag(0),
      pingBytes{0, 0, 0, 0},
      chirpEnabled(0) {}

double CPing::GetRangeLineInMetres(unsigned int line) const {
    if (rangeLineRate == 0) {
        return 0.0;
    }
    return static_cast<double>(speedOfSound) * 0.5 * static_cast<double>(line) /
           static_cast<double>(rangeLineRate);
}

// ---- CTgtRec ----

CTgtRec::CTgtRec() : CPing() {
    InitValues();
}

// Delegating: the destructor releases the vector if the copy throws.
CTgtRec::CTgtRec(const CTgtRec& other) : CTgtRec() {
    CopyValues(other);
}

CTgtRec& CTgtRec::operator=(const CTgtRec& other) {
    if (this != &other) {
        CopyValues(other);
    }
    return *this;
}

CTgtRec::~CTgtRec() {
    delete targets;
}

void CTgtRec::InitValues() {
    recWord0 = 1;
    recWord1 = 1;
    pingTime = 0.0;
    recDouble0 = 0.0;
    recDouble1 = 0.0;
    recDouble2 = 1500.0;
    targets = new std::vector<CTgt>();
}

void CTgtRec::CopyValues(const CTgtRec& other) {
    if (this == &other) {
        return;
    }
    // The implicit memberwise assignment: it reaches CBeamInfo's operator= for a deep table copy
    // and CRelaxedAtomic's for chirpEnabled.
    CPing::operator=(other);
    recWord0 = other.recWord0;
    recWord1 = other.recWord1;
    pingTime = other.pingTime;
    recDouble0 = other.recDouble0;
    recDouble1 = other.recDouble1;
    recDouble2 = other.recDouble2;
    *targets = *other.targets;
}

unsigned int CTgtRec::Size() const {
    return static_cast<unsigned int>(targets->size());
}

void CTgtRec::SetSize(unsigned int n) {
    targets->resize(n);
}

CTgt& CTgtRec::operator[](int i) {
    // Checked before the cast, which would turn a negative index into a huge unsigned one. The
    // upper bound is left to at(): with 3 targets, index 3 throws.
    if (i < 0) {
        throw std::out_of_range("target index " + std::to_string(i) + " is negative");
    }
    return targets->at(static_cast<std::size_t>(i));
}

const CTgt& CTgtRec::operator[](int i) const {
    if (i < 0) {
        throw std::out_of_range("target index " + std::to_string(i) + " is negative");
    }
    return targets->at(static_cast<std::size_t>(i));
}

// ---- CTgtImg ----

CTgtImg::CTgtImg() : CTgtRec(), auxVector() {
    InitValues();
}

// Delegating: the destructor releases whatever the copy allocated if it throws.
CTgtImg::CTgtImg(const CTgtImg& other) : CTgtImg() {
    CopyValues(other);
}

CTgtImg& CTgtImg::operator=(const CTgtImg& other) {
    if (this != &other) {
        CopyValues(other);
    }
    return *this;
}

CTgtImg::~CTgtImg() {
    delete[] data;
    delete[] lineExtraInfo;
    delete[] zoomData;
}

// Null pointers and zero counts are set together, so the size rules hold from the start and the
// first allocation sees an old size of 0.
void CTgtImg::InitValues() {
    contentFlags = 12;
    numRangeLines = 0;
    startBeam = 0;
    endBeam = 0;
    startRangeLine = 0;
    endRangeLine = 0;
    imgFlag0 = 0;
    lineWidth = 0;
    data = nullptr;
    extWord0 = 0;
    rangeCompression = 1;
    gainType = 0;
    extWord1 = 0;
    gainPercent = 10;
    extByte0 = 0;
    extByte1 = 0;
    extFloat0 = 0.0f;
    extByte2 = 0;
    sonarSubType = 0;
    extFlag0 = 0;
    extFlag1 = 0;
    lineExtraInfo = nullptr;
    numZoomLines = 0;
    zoomStartBeam = 0;
    zoomEndBeam = 0;
    zoomStartLine = 0;
    zoomEndLine = 0;
    zoomLineWidth = 0;
    zoomData = nullptr;
    extNotImager = 0;
    bytesPerSample = 1;
    numLineExtraInfo = 0;
}

void CTgtImg::CopyValues(const CTgtImg& other) {
    if (this == &other) {
        return;
    }
    // Sizes of the blocks held now, with the current sample size, and of the source's blocks.
    const std::uint32_t oldData = BlockSize(numRangeLines, lineWidth, bytesPerSample, "image");
    // The old sizes must be taken before any count or bytesPerSample is overwritten, since they
    // tell whether a block can be kept.
    const std::uint32_t oldZoom = BlockSize(numZoomLines, zoomLineWidth, bytesPerSample, "zoom");
    const std::uint32_t newData =
        BlockSize(other.numRangeLines, other.lineWidth, other.bytesPerSample, "image");
    const std::uint32_t newZoom =
        BlockSize(other.numZoomLines, other.zoomLineWidth, other.bytesPerSample, "zoom");

    // Every allocation first: if one fails, the blocks and counts are untouched.
    CBlockResize<unsigned char> dataBlock(data, oldData, newData);
    CBlockResize<CPingLineExtraInfo> lineBlock(lineExtraInfo, numLineExtraInfo,
                                               other.numLineExtraInfo);
    CBlockResize<unsigned char> zoomBlock(zoomData, oldZoom, newZoom);
    // Can itself throw while copying bearings or targets. It therefore runs before the commits,
    // while the new blocks still belong to the local resizers and are freed on the way out.
    CTgtRec::operator=(other);

    // From here on nothing allocates, so the blocks and the counts describing them change
    // together.
    dataBlock.Commit();
    lineBlock.Commit();
    zoomBlock.Commit();

    // Assigned directly because both sample blocks were already sized with the source's sample
    // size.
    bytesPerSample = other.bytesPerSample;
    contentFlags = other.contentFlags;
    numRangeLines = other.numRangeLines;
    startBeam = other.startBeam;
    endBeam = other.endBeam;
    startRangeLine = other.startRangeLine;
    endRangeLine = other.endRangeLine;
    imgFlag0 = other.imgFlag0;
    lineWidth = other.lineWidth;
    extNotImager = other.extNotImager;
    extWord0 = other.extWord0;
    rangeCompression = other.rangeCompression;
    gainType = other.gainType;
    extWord1 = other.extWord1;
    gainPercent = other.gainPercent;
    extByte0 = other.extByte0;
    extByte1 = other.extByte1;
    extFloat0 = other.extFloat0;
    extByte2 = other.extByte2;
    sonarSubType = other.sonarSubType;
    extFlag0 = other.extFlag0;
    extFlag1 = other.extFlag1;
    // Runs even when the block was kept, since equal size does not mean equal contents. A source
    // without a block gives zeros.
    CopyBlock(data, other.data, newData);

    numLineExtraInfo = other.numLineExtraInfo;
    CopyBlock(lineExtraInfo, other.lineExtraInfo, numLineExtraInfo);

    numZoomLines = other.numZoomLines;
    zoomStartBeam = other.zoomStartBeam;
    zoomEndBeam = other.zoomEndBeam;
    zoomStartLine = other.zoomStartLine;
    zoomEndLine = other.zoomEndLine;
    zoomLineWidth = other.zoomLineWidth;
    CopyBlock(zoomData, other.zoomData, newZoom);
}

// Reuse depends on the byte total, not the shape: going from 500 x 256 to 250 x 512 at one byte
// per sample keeps the same 128000 bytes in place.
void CTgtImg::AllocateData(unsigned int numLines, unsigned int width) {
    const std::uint32_t n = BlockSize(numLines, width, bytesPerSample, "image");
    CBlockResize<unsigned char> block(
        data, BlockSize(numRangeLines, lineWidth, bytesPerSample, "image"), n);
    block.Commit();
    numRangeLines = numLines;
    lineWidth = width;
}

void CTgtImg::AllocateExtraLineInfo(unsigned int a, unsigned int b) {
    // A factor of 1 makes the result a number of entries, not bytes, which is also what
    // numLineExtraInfo counts.
    const std::uint32_t n = BlockSize(a, b, 1, "line information");
    CBlockResize<CPingLineExtraInfo> block(lineExtraInfo, numLineExtraInfo, n);
    block.Commit();
    numLineExtraInfo = n;
}

void CTgtImg::AllocateBearingTable(unsigned int n) {
    beamInfo.AllocateBearingTable(n);
}

void CTgtImg::AllocateAZData(unsigned int numLines, unsigned int width) {
    const std::uint32_t n = BlockSize(numLines, width, bytesPerSample, "zoom");
    CBlockResize<unsigned char> block(
        zoomData, BlockSize(numZoomLines, zoomLineWidth, bytesPerSample, "zoom"), n);
    block.Commit();
    numZoomLines = numLines;
    zoomLineWidth = width;
}

// Rows and widths stay as they are and only the byte totals change: 100 x 256 samples go from
// 25600 to 51200 bytes when n goes from 1 to 2.
void CTgtImg::SetBytesPerSample(std::uint8_t n) {
    if (n == bytesPerSample) {
        return;
    }
    const std::uint32_t newData = BlockSize(numRangeLines, lineWidth, n, "image");
    const std::uint32_t newZoom = BlockSize(numZoomLines, zoomLineWidth, n, "zoom");
    // The old contents mean nothing at another sample size: always fresh blocks.
    CBlockResize<unsigned char> dataBlock(data, 0, newData, true);
    // Both allocations finish before either commit, so a failure here leaves both old blocks and
    // the old sample size in place. The old count of 0 has no effect because a fresh block is
    // forced.
    CBlockResize<unsigned char> zoomBlock(zoomData, 0, newZoom, true);
    dataBlock.Commit();
    zoomBlock.Commit();
    bytesPerSample = n;
}
