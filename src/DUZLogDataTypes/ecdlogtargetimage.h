// The target image of one ping and its companion records.
//
// A CTgtImg is handed to the host by pointer (messages 1 and 3, length 328), so the byte layout
// of every class here is part of the library's external interface: the static_asserts at the
// end of this header pin it, and any compiler that builds against this header checks it.
//
// Ownership: a CTgtImg owns `data`, `zoomData` and `lineExtraInfo`; through its CTgtRec part it
// owns the bearing table and the target vector. Every pointer inside an image, and the image
// pointer the host receives, stays valid only until the library builds the next image into the
// same object. A host that keeps an image copies it (the copy is deep).
//
// Thread safety: an image has no lock. Its owner builds, copies and delivers it on one thread.
// `chirpEnabled` and `gainPercent` are the exception: the device rewrites them while it
// configures a ping, possibly on another thread, so they are relaxed atomics that never tear.
#ifndef OVX4_DUZLOGDATATYPES_ECDLOGTARGETIMAGE_H_
#define OVX4_DUZLOGDATATYPES_ECDLOGTARGETIMAGE_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "DUZLogDataTypes/CV3.h"
#include "DUZLogDataTypes/ecdlogmisc.h"
// The records an image is stored in, for every host that includes the image.
#include "DUZLogDataTypes/ecdlogtargetrecords.h"

// A field that one thread writes while another reads the object. Loads and stores are relaxed
// atomics; it has the size and alignment of T and reads and assigns like a plain T.
template <typename T>
class CRelaxedAtomic {
  public:
    constexpr CRelaxedAtomic(T v = T()) noexcept : m_v(v) {}
    CRelaxedAtomic(const CRelaxedAtomic& other) noexcept : m_v(other.load()) {}
    CRelaxedAtomic& operator=(const CRelaxedAtomic& other) noexcept {
        store(other.load());
        return *this;
    }
    CRelaxedAtomic& operator=(T v) noexcept {
        store(v);
        return *this;
    }
    operator T() const noexcept { return load(); }
    T load() const noexcept { return m_v.load(std::memory_order_relaxed); }
    void store(T v) noexcept { m_v.store(v, std::memory_order_relaxed); }

  private:
    std::atomic<T> m_v;
};

// Extra information of one range line: the words at bytes 12 and 14 of the line's header.
class CPingLineExtraInfo {
  public:
    CPingLineExtraInfo() : lineInfo(0), lineFlags(0) {}

    std::uint16_t lineInfo;
    std::uint16_t lineFlags;  // the line's mode bits and data length

    // The four bytes of one line entry: lineInfo, then lineFlags.
    void serialize(boost::archive::binary_oarchive& ar, unsigned int version);
    void serialize(boost::archive::binary_iarchive& ar, unsigned int version);
};

// Bearing of every beam. Invariant: `bearingTable` holds exactly `numBearings` entries, or is
// null when `numBearings` is 0 (a negative count is treated as 0).
class CBeamInfo {
  public:
    CBeamInfo();
    CBeamInfo(const CBeamInfo& other);  // deep copy
    CBeamInfo& operator=(const CBeamInfo& other);
    ~CBeamInfo();

    // Count 0, no table. Releases nothing: for the constructors only.
    void InitValues();
    // Deep copy of the count and the table; keeps this table when the count is unchanged.
    void CopyValues(const CBeamInfo& other);
    // Makes the table hold n entries (kept with its contents when the count is unchanged, else
    // a new zero-filled table) and sets `numBearings` = n. Throws std::length_error when n does
    // not fit the 16-bit count (n > 32767) and std::bad_alloc when memory runs out; the object
    // is unchanged in both cases.
    void AllocateBearingTable(unsigned int n);

    std::int16_t numBearings;
    double* bearingTable;  // owned, array-new; entry i is the bearing of column i

    // The bearing count and table of a target image record. Loading takes the count as stored
    // and copies no more entries than the record holds; the rest of the table is 0.0.
    void SaveToDUZRecord(CTargetImageRecordDUZType3& rec) const;
    void LoadFromDUZRecord(const CTargetImageRecordDUZType3& rec);
};

// Acoustic zoom parameters.
class CAcousticZoom {
  public:
    CAcousticZoom();

    std::uint16_t zoomIndex;
    std::uint8_t zoomActive;  // 1 when the image carries a zoom image
    double zoomValue0;
    double zoomValue1;
    std::uint16_t zoomRangeCompression;
    std::uint16_t zoomWord;
    double zoomValue2;

    // The zoom parameters of an acoustic zoom record.
    void SaveToDUZRecord(CAcousticZoomRecordDUZType5& rec) const;
    void LoadFromDUZRecord(const CAcousticZoomRecordDUZType5& rec);
};

// Parameters of one ping. Fields called "carried" travel between DUZ records and the host
// without being interpreted; live images keep their defaults.
class CPing {
  public:
    CPing();

    // Range of a line in metres: speedOfSound * 0.5 * line / rangeLineRate, in doubles; 0 when
    // `rangeLineRate` is 0 (rate unknown).
    double GetRangeLineInMetres(unsigned int line) const;

    std::uint8_t pingByte0;      // carried
    std::uint8_t pingFlag1;      // carried, used as bool
    std::uint8_t pingByte2;      // carried
    std::uint8_t pingByte3;      // carried
    float speedOfSound;          // m/s
    std::uint16_t pingWords[6];  // carried
    std::uint32_t pingDword0;    // carried
    std::uint16_t pingWord6;     // carried
    float aperture;              // horizontal aperture of the head, degrees
    std::uint16_t pingWord7;     // carried
    std::uint16_t pingWord8;     // carried
    float pingFloat0;            // carried
    float pingFloat1;            // carried
    std::int32_t rangeLineRate;  // range lines per second
    std::uint16_t sonarId;
    std::uint16_t pingWord9;    // carried
    std::uint16_t pingWord10;   // carried
    std::uint16_t sosFlag;      // bit 15 of the head's speed-of-sound word
    std::uint8_t pingBytes[4];  // carried
    // 1 while the device pings with chirp. Written by the device on any thread: relaxed atomic.
    CRelaxedAtomic<std::uint8_t> chirpEnabled;
    CAcousticZoom zoom;
    CBeamInfo beamInfo;

    // The ping fields and bearing table of a target image record.
    void SaveToDUZRecord(CTargetImageRecordDUZType3& rec) const;
    void LoadFromDUZRecord(const CTargetImageRecordDUZType3& rec);
    // `chirpEnabled` and the zoom parameters of an acoustic zoom record.
    void SaveToDUZRecord(CAcousticZoomRecordDUZType5& rec) const;
    void LoadFromDUZRecord(const CAcousticZoomRecordDUZType5& rec);
};

// One target as the DUZ target record stores it. Plain data, all zero by default.
class CLogTgt {
  public:
    std::uint32_t tgtDword0 = 0;
    std::uint32_t tgtDword1 = 0;
    double tgtDouble0 = 0.0;
    std::uint16_t tgtWord0 = 0;
    std::uint8_t tgtByte0 = 0;
    std::uint8_t tgtByte1 = 0;

    // The six fields in order: u32, u32, f64, u16, u8, u8 (20 bytes).
    void serialize(boost::archive::binary_oarchive& ar, unsigned int version);
    void serialize(boost::archive::binary_iarchive& ar, unsigned int version);
};

// A target: the stored part plus a vector kept in memory only. All zero by default.
class CTgt : public CLogTgt {
  public:
    CV3 tgtVector;
};

// The ping parameters of an image plus its own scalars and its targets. Not polymorphic: never
// delete a CTgtRec through a CPing pointer.
// Invariant: `targets` is never null.
class CTgtRec : public CPing {
  public:
    CTgtRec();
    CTgtRec(const CTgtRec& other);  // deep copy; own target vector
    CTgtRec& operator=(const CTgtRec& other);
    ~CTgtRec();

    // Own fields to their defaults and a new empty target vector. Releases nothing: for the
    // constructors only.
    void InitValues();
    // Copies every CPing field (the bearing table deeply), the six own scalars and the targets
    // element by element; the two objects keep separate vectors.
    void CopyValues(const CTgtRec& other);

    // Number of targets.
    unsigned int Size() const;
    // Resizes the target list: new targets are all zero, surplus ones go from the end, kept
    // ones are unchanged.
    void SetSize(unsigned int n);
    // Target i. Throws std::out_of_range unless 0 <= i < Size().
    CTgt& operator[](int i);
    const CTgt& operator[](int i) const;

    std::uint16_t recWord0;      // carried
    std::uint16_t recWord1;      // carried
    double pingTime;             // seconds since 1980-01-01 00:00:00 local time
    double recDouble0;           // carried
    double recDouble1;           // carried
    double recDouble2;           // carried
    std::vector<CTgt>* targets;  // owned, scalar new

    // The CPing part and the six own scalars of a target image record.
    void SaveToDUZRecord(CTargetImageRecordDUZType3& rec) const;
    void LoadFromDUZRecord(const CTargetImageRecordDUZType3& rec);
    // Forwarded to the CPing part.
    void SaveToDUZRecord(CAcousticZoomRecordDUZType5& rec) const;
    void LoadFromDUZRecord(const CAcousticZoomRecordDUZType5& rec);
    // The stored part of every target. Loading resizes the list to the record's count and
    // replaces the stored fields; kept targets keep their `tgtVector`.
    void SaveToDUZRecord(CTargetRecordDUZType2& rec) const;
    void LoadFromDUZRecord(const CTargetRecordDUZType2& rec);
};

// The target image of one ping: `numRangeLines` rows of `lineWidth` samples of
// `bytesPerSample` bytes, the ping's parameters and bearing table, per-line information, an
// optional zoom image and the targets.
//
// Invariants kept by every operation here: `data` holds numRangeLines * lineWidth *
// bytesPerSample bytes, `zoomData` numZoomLines * zoomLineWidth * bytesPerSample bytes and
// `lineExtraInfo` numLineExtraInfo entries (each null when its size is 0). Code that changes
// these counts or `bytesPerSample` goes through the Allocate* functions, SetBytesPerSample or
// CopyValues, never by assigning the fields directly.
//
// The allocators follow one resize rule: a block whose size does not change is kept with its
// contents; otherwise a new zero-filled block replaces it (none for size 0). Rebuilding an
// image with the same geometry therefore allocates nothing. Sizes are limited to 32 bits: a
// larger request throws std::length_error. Allocation failure throws std::bad_alloc. In both
// cases the image is left unchanged.
class CTgtImg : public CTgtRec {
  public:
    CTgtImg();
    CTgtImg(const CTgtImg& other);  // deep copy
    // Deep copy; reuses this image's blocks whose sizes stay the same. Self-assignment does
    // nothing.
    CTgtImg& operator=(const CTgtImg& other);
    virtual ~CTgtImg();

    // Own fields from `contentFlags` on (all but `auxVector`) to their defaults, pointers to
    // null. Releases nothing: for the constructors only.
    void InitValues();
    // Deep copy of everything but `auxVector`. On an exception this image is left as it was,
    // except that its ping parameters and targets may be partly copied.
    void CopyValues(const CTgtImg& other);

    // Image block for numLines rows of width samples; then numRangeLines and lineWidth.
    void AllocateData(unsigned int numLines, unsigned int width);
    // a * b zeroed line entries (a kept array keeps its contents); then numLineExtraInfo.
    void AllocateExtraLineInfo(unsigned int a, unsigned int b);
    // The bearing table of n entries (see CBeamInfo::AllocateBearingTable).
    void AllocateBearingTable(unsigned int n);
    // Zoom block for numLines rows of width samples; then numZoomLines and zoomLineWidth.
    void AllocateAZData(unsigned int numLines, unsigned int width);
    // Changes the sample size and resizes both sample blocks to match (new zero-filled blocks;
    // nothing happens when n equals the current size).
    void SetBytesPerSample(std::uint8_t n);

    std::uint32_t contentFlags;  // bit 2: `data` is filled (also what the zoom copy tests)
    std::uint32_t numRangeLines;
    std::uint32_t startBeam;
    std::uint32_t endBeam;
    std::uint32_t startRangeLine;  // compressed lines
    std::uint32_t endRangeLine;    // compressed lines
    std::uint8_t imgFlag0;         // carried, used as bool
    std::uint32_t lineWidth;       // samples per row
    unsigned char* data;           // owned, array-new; row r starts at byte r * lineWidth
    std::uint16_t extWord0;        // carried
    std::uint16_t rangeCompression;
    std::uint32_t gainType;  // 0, 1 or 2
    std::uint16_t extWord1;  // carried
    // Gain in percent of the ping. Written by the device on any thread: relaxed atomic.
    CRelaxedAtomic<std::uint16_t> gainPercent;
    std::uint8_t extByte0;              // carried
    std::uint8_t extByte1;              // carried
    float extFloat0;                    // carried
    std::uint8_t extByte2;              // carried
    CV3 auxVector;                      // never written, read, copied or stored
    std::uint32_t sonarSubType;         // 0 to 4
    std::uint8_t extFlag0;              // 1 in live images
    std::uint8_t extFlag1;              // 0 in live images
    CPingLineExtraInfo* lineExtraInfo;  // owned, array-new; one entry per range line
    std::uint32_t numZoomLines;
    std::uint32_t zoomStartBeam;
    std::uint32_t zoomEndBeam;
    std::uint32_t zoomStartLine;  // compressed lines
    std::uint32_t zoomEndLine;    // compressed lines
    std::uint32_t zoomLineWidth;  // samples per zoom row
    unsigned char* zoomData;      // owned, array-new
    std::uint32_t extNotImager;   // 0: imager form of the ping extension record
    std::uint8_t bytesPerSample;  // of `data` and `zoomData`; change with SetBytesPerSample
    std::uint32_t numLineExtraInfo;

    // Copies between the image and its DUZ records (types 2 to 5). Loading a type 3 record sets
    // the geometry and samples; a type 4 record must then carry no line entries or exactly
    // numRangeLines of them, else "Number of extra elements doesn't match number of ranges."
    // (std::runtime_error) is raised after the line array was resized and cleared. Loading
    // copies no more bearings or zoom bytes than the record holds (the rest is 0).
    void SaveToDUZRecord(CTargetRecordDUZType2& rec) const;
    void LoadFromDUZRecord(const CTargetRecordDUZType2& rec);
    void SaveToDUZRecord(CTargetImageRecordDUZType3& rec) const;
    // The same without the samples (the record's sample block is left alone), for a writer that
    // hands the image's samples to CTargetImageRecordDUZType3::SaveWithSamples instead of
    // copying them.
    void SaveFieldsToDUZRecord(CTargetImageRecordDUZType3& rec) const;
    void LoadFromDUZRecord(const CTargetImageRecordDUZType3& rec);
    // The same without the samples: the fields and geometry are set and the sample block sized
    // (and may throw) as above, but the block's bytes are not touched (zero when new, else as
    // they were), for a reader that needs an image's fields only and reads no samples.
    void LoadFieldsFromDUZRecord(const CTargetImageRecordDUZType3& rec);
    // As LoadFromDUZRecord, but when the record holds exactly the image's samples they are
    // moved instead of copied: the image and the record swap sample blocks, and the record's
    // block then holds what the image held (for a reader that decodes every record afresh into
    // one it keeps). The image's block may therefore change address from record to record.
    void TakeFromDUZRecord(CTargetImageRecordDUZType3& rec);
    void SaveToDUZRecord(CPingExtRecordDUZType4& rec) const;
    void LoadFromDUZRecord(const CPingExtRecordDUZType4& rec);
    void SaveToDUZRecord(CAcousticZoomRecordDUZType5& rec) const;
    void LoadFromDUZRecord(const CAcousticZoomRecordDUZType5& rec);

    // The bytes that writing this image into a DUZ file is expected to take: the sum of the
    // record estimates plus the framing (unsigned 32-bit arithmetic, wrapping). An estimate,
    // not an exact count; the writer uses it to decide when to start a new file.
    unsigned int sizeOnDisk() const;
};

// ---- Byte layout seen by the host ----
static_assert(sizeof(std::atomic<std::uint8_t>) == 1 && alignof(std::atomic<std::uint8_t>) == 1,
              "a relaxed byte must lay out as a plain byte");
static_assert(sizeof(std::atomic<std::uint16_t>) == 2 && alignof(std::atomic<std::uint16_t>) == 2,
              "a relaxed word must lay out as a plain word");
static_assert(sizeof(CPingLineExtraInfo) == 4, "line entry layout");
static_assert(sizeof(CBeamInfo) == 16, "CBeamInfo layout");
static_assert(sizeof(CAcousticZoom) == 40, "CAcousticZoom layout");
static_assert(sizeof(CPing) == 120, "CPing layout");
static_assert(sizeof(CLogTgt) == 24, "CLogTgt layout");
static_assert(sizeof(CTgt) == 48 && alignof(CTgt) == 8, "CTgt layout");
static_assert(sizeof(CTgtRec) == 168, "CTgtRec layout");
static_assert(sizeof(CTgtImg) == 328 && alignof(CTgtImg) == 8, "CTgtImg layout");

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
#endif
static_assert(offsetof(CBeamInfo, numBearings) == 0 && offsetof(CBeamInfo, bearingTable) == 8,
              "CBeamInfo layout");
static_assert(offsetof(CAcousticZoom, zoomIndex) == 0 && offsetof(CAcousticZoom, zoomActive) == 2 &&
                  offsetof(CAcousticZoom, zoomValue0) == 8 &&
                  offsetof(CAcousticZoom, zoomValue1) == 16 &&
                  offsetof(CAcousticZoom, zoomRangeCompression) == 24 &&
                  offsetof(CAcousticZoom, zoomWord) == 26 &&
                  offsetof(CAcousticZoom, zoomValue2) == 32,
              "CAcousticZoom layout");
static_assert(offsetof(CLogTgt, tgtDword0) == 0 && offsetof(CLogTgt, tgtDword1) == 4 &&
                  offsetof(CLogTgt, tgtDouble0) == 8 && offsetof(CLogTgt, tgtWord0) == 16 &&
                  offsetof(CLogTgt, tgtByte0) == 18 && offsetof(CLogTgt, tgtByte1) == 19 &&
                  offsetof(CTgt, tgtVector) == 24,
              "CTgt layout");
// CPing, as seen inside the image (the image's target record starts at byte 8).
static_assert(
    offsetof(CTgtImg, pingByte0) == 8 + 0 && offsetof(CTgtImg, pingFlag1) == 8 + 1 &&
        offsetof(CTgtImg, pingByte2) == 8 + 2 && offsetof(CTgtImg, pingByte3) == 8 + 3 &&
        offsetof(CTgtImg, speedOfSound) == 8 + 4 && offsetof(CTgtImg, pingWords) == 8 + 8 &&
        offsetof(CTgtImg, pingDword0) == 8 + 20 && offsetof(CTgtImg, pingWord6) == 8 + 24 &&
        offsetof(CTgtImg, aperture) == 8 + 28 && offsetof(CTgtImg, pingWord7) == 8 + 32 &&
        offsetof(CTgtImg, pingWord8) == 8 + 34 && offsetof(CTgtImg, pingFloat0) == 8 + 36 &&
        offsetof(CTgtImg, pingFloat1) == 8 + 40 && offsetof(CTgtImg, rangeLineRate) == 8 + 44 &&
        offsetof(CTgtImg, sonarId) == 8 + 48 && offsetof(CTgtImg, pingWord9) == 8 + 50 &&
        offsetof(CTgtImg, pingWord10) == 8 + 52 && offsetof(CTgtImg, sosFlag) == 8 + 54 &&
        offsetof(CTgtImg, pingBytes) == 8 + 56 && offsetof(CTgtImg, chirpEnabled) == 8 + 60 &&
        offsetof(CTgtImg, zoom) == 8 + 64 && offsetof(CTgtImg, zoom.zoomIndex) == 72 &&
        offsetof(CTgtImg, zoom.zoomActive) == 74 && offsetof(CTgtImg, beamInfo) == 8 + 104 &&
        offsetof(CTgtImg, beamInfo.numBearings) == 112 &&
        offsetof(CTgtImg, beamInfo.bearingTable) == 120,
    "CPing layout inside CTgtImg");
static_assert(offsetof(CTgtImg, recWord0) == 8 + 120 && offsetof(CTgtImg, recWord1) == 8 + 122 &&
                  offsetof(CTgtImg, pingTime) == 8 + 128 &&
                  offsetof(CTgtImg, recDouble0) == 8 + 136 &&
                  offsetof(CTgtImg, recDouble1) == 8 + 144 &&
                  offsetof(CTgtImg, recDouble2) == 8 + 152 && offsetof(CTgtImg, targets) == 8 + 160,
              "CTgtRec layout inside CTgtImg");
static_assert(
    offsetof(CTgtImg, contentFlags) == 176 && offsetof(CTgtImg, numRangeLines) == 180 &&
        offsetof(CTgtImg, startBeam) == 184 && offsetof(CTgtImg, endBeam) == 188 &&
        offsetof(CTgtImg, startRangeLine) == 192 && offsetof(CTgtImg, endRangeLine) == 196 &&
        offsetof(CTgtImg, imgFlag0) == 200 && offsetof(CTgtImg, lineWidth) == 204 &&
        offsetof(CTgtImg, data) == 208 && offsetof(CTgtImg, extWord0) == 216 &&
        offsetof(CTgtImg, rangeCompression) == 218 && offsetof(CTgtImg, gainType) == 220 &&
        offsetof(CTgtImg, extWord1) == 224 && offsetof(CTgtImg, gainPercent) == 226 &&
        offsetof(CTgtImg, extByte0) == 228 && offsetof(CTgtImg, extByte1) == 229 &&
        offsetof(CTgtImg, extFloat0) == 232 && offsetof(CTgtImg, extByte2) == 236 &&
        offsetof(CTgtImg, auxVector) == 240 && offsetof(CTgtImg, sonarSubType) == 264 &&
        offsetof(CTgtImg, extFlag0) == 268 && offsetof(CTgtImg, extFlag1) == 269 &&
        offsetof(CTgtImg, lineExtraInfo) == 272 && offsetof(CTgtImg, numZoomLines) == 280 &&
        offsetof(CTgtImg, zoomStartBeam) == 284 && offsetof(CTgtImg, zoomEndBeam) == 288 &&
        offsetof(CTgtImg, zoomStartLine) == 292 && offsetof(CTgtImg, zoomEndLine) == 296 &&
        offsetof(CTgtImg, zoomLineWidth) == 300 && offsetof(CTgtImg, zoomData) == 304 &&
        offsetof(CTgtImg, extNotImager) == 312 && offsetof(CTgtImg, bytesPerSample) == 316 &&
        offsetof(CTgtImg, numLineExtraInfo) == 320,
    "CTgtImg layout");
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

#endif  // OVX4_DUZLOGDATATYPES_ECDLOGTARGETIMAGE_H_
