// The records of one image in a DUZ file (the image itself is CTgtImg, ecdlogtargetimage.h).
#ifndef OVX4_DUZLOGDATATYPES_ECDLOGTARGETRECORDS_H_
#define OVX4_DUZLOGDATATYPES_ECDLOGTARGETRECORDS_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "DUZLogDataTypes/CV3.h"
#include "DUZLogDataTypes/ecdlogmisc.h"

class CLogTgt;
class CPingLineExtraInfo;

// The records of one image in a DUZ file: type 2 (targets), 3 (ping parameters, bearings and
// compressed samples), 4 (extension fields and line information) and 5 (acoustic zoom). Each is
// filled from an image by CTgtImg::SaveToDUZRecord, streamed through a no-header binary archive,
// and copied back with CTgtImg::LoadFromDUZRecord. A record object may be reused for many
// images: its blocks are kept while their sizes stay the same, so a writer that keeps its
// records allocates nothing per image.
//
// Reading: a count that claims more bytes than the stream still holds raises std::runtime_error
// (saying which count and at which offset) before anything is allocated; a short stream raises
// the archive's input_stream_error. The record may then be partly read; load it into no image.
//
// Thread-safety: plain objects without locks; one thread uses a record at a time.

// Record type 2: the stored part of every target. Body: u32 count, then 20 bytes per target.
class CTargetRecordDUZType2 {
  public:
    CTargetRecordDUZType2();
    ~CTargetRecordDUZType2();
    CTargetRecordDUZType2(const CTargetRecordDUZType2&) = delete;
    CTargetRecordDUZType2& operator=(const CTargetRecordDUZType2&) = delete;

    void serialize(boost::archive::binary_oarchive& ar, unsigned int version);
    void serialize(boost::archive::binary_iarchive& ar, unsigned int version);

    // Bytes the record is expected to take in a file: 24 * targetCount + 16 (wraps at 2^32).
    static unsigned int sizeOnDisk(unsigned int targetCount);

    // Makes the array hold n default targets, keeping it when n is unchanged.
    void Resize(std::uint32_t n);

    CLogTgt* targets;  // targetCount entries, owned (array-new), null when there are none
    std::uint32_t targetCount;
};

// Record type 3: ping parameters, bearing table, target-record scalars, image geometry and the
// run-length compressed samples. Members carry the same-named image fields.
class CTargetImageRecordDUZType3 {
  public:
    CTargetImageRecordDUZType3();
    ~CTargetImageRecordDUZType3();
    CTargetImageRecordDUZType3(const CTargetImageRecordDUZType3&) = delete;
    CTargetImageRecordDUZType3& operator=(const CTargetImageRecordDUZType3&) = delete;

    // Writing stores `lineWidth` bearings, taken from the front of the table and completed with
    // 0.0 when the table holds fewer; then the samples compressed with threshold 3.
    void serialize(boost::archive::binary_oarchive& ar, unsigned int version);
    // Writes the same bytes, taking the samples from `samples` (`count` bytes, not owned; the
    // ones short of SampleCount() are written as zeros) instead of the record's block.
    void SaveWithSamples(boost::archive::binary_oarchive& ar, const unsigned char* samples,
                         std::uint64_t count);
    // Reading allocates the bearing table and sample block only after checking them against the
    // stream: B bearings must fit what is left, and the N samples must be what the L compressed
    // bytes can decode to at most (255 per byte pair). N above 2^32 - 1 is refused as well.
    void serialize(boost::archive::binary_iarchive& ar, unsigned int version);
    // Reads the body with the same checks but steps over the compressed samples (seeking where
    // the stream can) and releases the sample block, so that an image loaded from the record
    // gets zeros: for walks that need the fields only, such as indexing.
    void LoadWithoutSamples(boost::archive::binary_iarchive& ar);

    // Encodes the record's N = numRangeLines * lineWidth * bytesPerSample samples into `out`,
    // which must hold N + 2 bytes; returns the encoded length L (at most N + 2, and at most N
    // when N >= 2). Samples below `threshold` are stored as zeros.
    unsigned int Compress(unsigned char* samples, unsigned char* out, unsigned char threshold);
    // Decodes `length` bytes into the record's N samples; samples the input does not cover are
    // set to 0.
    void Uncompress(unsigned char* samples, unsigned char* in, unsigned int length);

    // The same coding on any block. The encoding:
    //  - a sample at or above the threshold is stored as its byte;
    //  - a run of z samples below it is stored as pairs 00 c (c = min(z, 255)) while z >= 2,
    //    then as 01 for a last single sample;
    //  - the end marker 02 02 follows, unless the encoded samples already take more than
    //    N - 2 bytes (then the reader stops after N samples and no byte is lost). N = 0 gives
    //    just 02 02.
    // Decoding reads 01 as one zero, 00 c as c zeros (a 00 as the last byte as one zero), and
    // any other byte as one sample, until N samples are out or the input ends.
    static unsigned int CompressBlock(const unsigned char* samples, std::size_t n,
                                      unsigned char* out, unsigned char threshold);
    static void UncompressBlock(unsigned char* samples, std::size_t n, const unsigned char* in,
                                std::size_t length);

    // The coding runs on a vector coder where the processor has AVX2 and on a portable one
    // otherwise; all give the same bytes. The vector coder encodes with AVX-512 where the
    // processor has it; eVectorAvx2 is the vector coder held to AVX2 there too. Choosing one is
    // for tests and benchmarks and may be done from any thread; returns false (and changes
    // nothing) when the coder is not available on this processor.
    enum class ESampleCoder { ePortable, eVector, eVectorAvx2 };
    static bool SelectSampleCoder(ESampleCoder coder);

    // Bytes the record is expected to take in a file: 176 + 8 * beamCount + sampleBytes (wraps).
    static unsigned int sizeOnDisk(unsigned int beamCount, unsigned int sampleBytes);

    // numRangeLines * lineWidth * bytesPerSample, without wrap-around.
    std::uint64_t SampleCount() const;
    // Makes the table hold n entries / the block hold n bytes (kept when the size is unchanged;
    // a new block is zero-filled).
    void ResizeBearings(std::uint32_t n);
    void ResizeSamples(std::uint64_t n);

    std::uint16_t layoutVersion;  // 1; read and not used
    std::uint8_t pingByte0;
    std::uint32_t pingFlag1;
    std::uint8_t pingByte2;
    std::uint8_t pingByte3;
    float speedOfSound;
    std::uint16_t pingWords[6];
    std::uint32_t pingDword0;
    std::uint16_t pingWord6;
    float aperture;
    std::uint16_t pingWord7;
    std::uint16_t pingWord8;
    float pingFloat0;
    float pingFloat1;
    std::int32_t rangeLineRate;
    std::uint16_t numBearings;
    std::uint16_t sonarId;
    std::uint16_t pingWord9;
    std::uint16_t pingWord10;
    std::uint16_t sosFlag;
    std::uint8_t pingBytes[4];
    std::uint16_t recWord0;
    std::uint16_t recWord1;
    double pingTime;
    double recDouble0;
    double recDouble1;
    double recDouble2;
    std::uint32_t contentFlags;
    std::uint8_t bytesPerSample;
    std::uint32_t numRangeLines;
    std::uint32_t startBeam;
    std::uint32_t endBeam;
    std::uint32_t startRangeLine;
    std::uint32_t endRangeLine;
    std::uint32_t imgFlag0;
    std::uint32_t lineWidth;
    std::uint32_t reserved;  // 0; read and not used

    // numBearings entries when filled from an image, lineWidth entries when read; owned.
    double* bearingTable;
    std::uint32_t bearingTableSize;
    // Uncompressed samples, SampleCount() bytes once filled or read; owned, zero-filled when new.
    unsigned char* samples;
    std::uint64_t sampleBlockSize;

  private:
    void Load(boost::archive::binary_iarchive& ar, bool samples);

    std::vector<unsigned char> m_work;  // compression and decompression scratch, reused
};

// Record type 4: the image's extension fields and one line entry per range line. The header
// part is self-describing (a header type and its byte count), so that readers can skip fields
// they do not know.
class CPingExtRecordDUZType4 {
  public:
    CPingExtRecordDUZType4();
    ~CPingExtRecordDUZType4();
    CPingExtRecordDUZType4(const CPingExtRecordDUZType4&) = delete;
    CPingExtRecordDUZType4& operator=(const CPingExtRecordDUZType4&) = delete;

    // False exactly for the non-imager header types (1 and 33).
    bool IsImagerType() const;
    // Header bytes H for the current header type.
    unsigned int getHeaderBytesToWrite() const;
    // Header type 52 for an imager, 33 otherwise.
    void SetHeaderType(bool imager);

    void save(boost::archive::binary_oarchive& ar, unsigned int version) const;
    // Reads both body forms. Raises "PIngEx serialization, padding less than zero" for a line
    // entry size below 4; counts, entry size and header bytes are checked against the stream.
    void load(boost::archive::binary_iarchive& ar, unsigned int version);

    // Bytes the record is expected to take in a file: 80 + 4 * lineCount (wraps).
    static unsigned int sizeOnDisk(unsigned int lineCount);

    // Makes `lines` hold n entries (kept when unchanged; new entries are (0, 0)).
    void ResizeLines(std::uint32_t n);

    std::uint32_t lineCount;
    std::uint16_t extWord0;
    std::uint16_t rangeCompression;
    std::uint16_t gainType;
    std::uint16_t extWord1;
    std::uint16_t gainPercent;
    std::uint8_t extByte0;
    std::uint8_t extByte1;
    float extFloat0;
    std::uint8_t extByte2;
    CV3 extVector;  // x and y stored for header types 20 and 52
    std::uint16_t sonarSubType;
    std::uint8_t extFlag0;
    std::uint8_t extFlag1;
    CPingLineExtraInfo* lines;  // lineCount entries, owned (array-new), null when none
    std::int32_t headerType;
};

// Record type 5: acoustic zoom parameters and, when zoom is active, the zoom samples
// (uncompressed). Without zoom the body is 11 bytes.
class CAcousticZoomRecordDUZType5 {
  public:
    CAcousticZoomRecordDUZType5();
    ~CAcousticZoomRecordDUZType5();
    CAcousticZoomRecordDUZType5(const CAcousticZoomRecordDUZType5&) = delete;
    CAcousticZoomRecordDUZType5& operator=(const CAcousticZoomRecordDUZType5&) = delete;

    // Writes layout version 2; the Z zoom bytes come from the block (0 where it holds fewer).
    void serialize(boost::archive::binary_oarchive& ar, unsigned int version);
    // Reads layout versions 2 and 1 (and below). Z = zoomLineWidth * numZoomLines *
    // bytesPerSample is checked against the stream before the block is allocated. A record
    // without zoom returns its zoom fields to their defaults.
    void serialize(boost::archive::binary_iarchive& ar, unsigned int version);

    // Bytes the record is expected to take in a file: 84 + zoomSampleBytes with zoom, else 11.
    static unsigned int sizeOnDisk(bool zoomActive, unsigned int zoomSampleBytes);

    // zoomLineWidth * numZoomLines * bytesPerSample, without wrap-around.
    std::uint64_t ZoomSampleCount() const;
    // Makes the block hold n bytes (kept when unchanged; a new block is zero-filled).
    void ResizeZoomSamples(std::uint64_t n);

    // Not stored: the zoom samples take the sample size of the image record of the same image.
    // Filling from an image sets it; a reader sets it from that image record before reading
    // (1 by default).
    std::uint8_t bytesPerSample;
    std::uint32_t chirpEnabled;
    std::uint16_t zoomIndex;
    std::uint8_t zoomActive;
    double zoomValue0;
    double zoomValue1;
    std::uint16_t zoomRangeCompression;
    std::uint16_t zoomWord;
    double zoomValue2;
    std::uint32_t numZoomLines;
    std::uint32_t zoomStartBeam;
    std::uint32_t zoomEndBeam;
    std::uint32_t zoomStartLine;
    std::uint32_t zoomEndLine;
    std::uint32_t zoomLineWidth;
    unsigned char* zoomSamples;  // owned (array-new), null when there are none
    std::uint64_t zoomSampleBlockSize;
};

#endif  // OVX4_DUZLOGDATATYPES_ECDLOGTARGETRECORDS_H_
