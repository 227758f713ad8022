// Framing of DUZ log files: the file header, the record header with its type and version words,
// the end marker, and the two small value types used inside records (CMFC_CString, CKeyValue).
//
// Every record type streams itself through a Boost binary archive that was created with
// boost::archive::no_header; only raw little-endian primitive fields are moved, never objects, so
// the archive adds no bytes of its own. Callers invoke the serialize members directly, passing 0.
//
// Thread-safety: these are plain values without locks; one archive is used by one thread.

#ifndef OVX4_DUZLOGDATATYPES_ECDLOGMISC_H
#define OVX4_DUZLOGDATATYPES_ECDLOGMISC_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <streambuf>

namespace boost {
namespace archive {
class binary_oarchive;
class binary_iarchive;
}  // namespace archive
}  // namespace boost

// Closes every record and, written once more, the file. Bytes DE DE.
constexpr std::uint16_t kDuzEndMarker = 0xDEDE;

// Raw transfer of bytes through an archive. A short write raises the archive's
// output_stream_error, a short read its input_stream_error (boost::archive::archive_exception).
void DuzWriteBytes(boost::archive::binary_oarchive& ar, const void* bytes, std::size_t count);
void DuzReadBytes(boost::archive::binary_iarchive& ar, void* bytes, std::size_t count);

// One primitive field as its native (little-endian) bytes.
template <class T>
inline void DuzWrite(boost::archive::binary_oarchive& ar, const T& value) {
    DuzWriteBytes(ar, &value, sizeof(T));
}
template <class T>
inline void DuzRead(boost::archive::binary_iarchive& ar, T& value) {
    DuzReadBytes(ar, &value, sizeof(T));
}

// Writes the end marker; reads the two end marker bytes without checking them (readers never
// rely on their value).
void DuzWriteEndMarker(boost::archive::binary_oarchive& ar);
void DuzSkipEndMarker(boost::archive::binary_iarchive& ar);

// What is left of the stream under an input archive. Counts read from a file are checked against
// it before anything is allocated, so a damaged count can never make a reader allocate or read
// more than the file holds.
//
// The bounds are measured once, at construction (one seek to the end and back); the archive must
// outlive this object and nothing else may move its stream meanwhile. A stream that cannot seek
// does not know its length: it then admits blocks up to kUnboundedLimit bytes.
class CDuzInputBounds {
  public:
    static constexpr std::uint64_t kUnboundedLimit = 64ull << 20;

    explicit CDuzInputBounds(boost::archive::binary_iarchive& ar);

    // Offset of the next byte to be read, from the start of the stream; -1 when unknown.
    std::int64_t Offset() const;

    // Bytes left from the read position to the end of the stream (kUnboundedLimit when unknown).
    std::uint64_t BytesLeft() const;

    // Raises std::runtime_error naming `what`, `count` and the stream offset unless `count`
    // entries of `entryBytes` bytes each can still be read. Multiplication does not wrap.
    void Require(const char* what, std::uint64_t count, std::uint64_t entryBytes = 1) const;

    // Steps over `count` bytes that the caller has checked with Require: by seeking where the
    // stream can, else by reading them. A short stream raises the archive's input_stream_error.
    void Skip(boost::archive::binary_iarchive& ar, std::uint64_t count) const;

  private:
    std::streambuf& m_sb;
    std::int64_t m_end;  // end offset of the stream, or -1 when it cannot seek
};

// A text of 16-bit code units, stored the way a Unicode MFC CString is archived:
// FF FE FF, then the length (1, 3 or 7 bytes), then the units. Owns its units (deep copies).
class CMFC_CString {
  public:
    CMFC_CString();
    // One code unit per byte; bytes 0x80 to 0xFF are sign-extended (to 0xFF80 to 0xFFFF).
    CMFC_CString(const char* text);  // NOLINT: implicit like the narrow texts it stands for
    CMFC_CString(const CMFC_CString& other);
    CMFC_CString(CMFC_CString&& other) noexcept;
    CMFC_CString& operator=(const CMFC_CString& other);
    CMFC_CString& operator=(CMFC_CString&& other) noexcept;
    ~CMFC_CString();

    bool operator==(const CMFC_CString& other) const;
    bool operator==(const char* text) const;
    bool operator!=(const CMFC_CString& other) const { return !(*this == other); }

    // First code unit, followed by a zero unit; valid until this object changes.
    const char16_t* c_str() const { return m_units; }
    std::size_t GetLength() const { return m_length; }
    // Replaces the text with `count` units copied from `units`.
    void Assign(const char16_t* units, std::size_t count);

    // Writing raises std::length_error for texts longer than 2^32 - 1 units (never built here).
    // Reading raises "Not unicode" (std::runtime_error) on a wrong marker, or a std::runtime_error
    // naming the offset when the length claims more bytes than are left; the text is then
    // unchanged. A short stream raises the archive's input_stream_error.
    void serialize(boost::archive::binary_oarchive& ar, unsigned int version);
    void serialize(boost::archive::binary_iarchive& ar, unsigned int version);

  private:
    char16_t* m_units;  // length + 1 units, owned, never null
    std::size_t m_length;
};

// A key with an 8-byte value, stored as the key's text followed by the value's 8 bytes as held.
class CKeyValue {
  public:
    CKeyValue() : value(0.0) {}

    void serialize(boost::archive::binary_oarchive& ar, unsigned int version);
    void serialize(boost::archive::binary_iarchive& ar, unsigned int version);

    // Bytes a CKeyValue takes on disk at the least (empty key).
    static constexpr std::uint64_t kMinDiskBytes = 4 + 8;

    CMFC_CString key;
    double value;  // its 8 bytes are stored and restored unchanged
};

// The 4-byte header in front of every record: u16 type, u16 version word of that type.
class CRecordHeader {
  public:
    enum ERecordType : std::uint32_t {
        eSensorRecord = 1,
        eTargetRecord = 2,
        eTargetImageRecord = 3,
        ePingExtRecord = 4,
        eAcousticZoomRecord = 5,
    };

    CRecordHeader() : recordType(static_cast<ERecordType>(0)), version(0) {}
    explicit CRecordHeader(ERecordType type) : CRecordHeader() { SetRecordType(type); }

    // Stores the type and its version word (0 for a type outside 1 to 5).
    void SetRecordType(ERecordType type);
    ERecordType GetRecordType() const { return recordType; }
    std::uint16_t GetVersion() const { return version; }

    // The version word that belongs to a record type, 0 for an unknown type.
    static std::uint16_t VersionWordFor(std::uint32_t type);

    // Both directions move the four bytes first and then raise "Record header type and version
    // don't match" (std::runtime_error) unless the type is 1 to 5 with its own version word.
    void serialize(boost::archive::binary_oarchive& ar, unsigned int version);
    void serialize(boost::archive::binary_iarchive& ar, unsigned int version);

    ERecordType recordType;
    std::uint16_t version;
};

// The 26-byte file header: u16 0x0F0F twice, then the text "Main Data".
class CLogFileHeader {
  public:
    static constexpr std::uint16_t kVersionWord = 0x0F0F;
    static constexpr std::size_t kDiskBytes = 26;

    // Reading raises "File header version is incorrect" (std::runtime_error) on a wrong version
    // word; the file kind text is read and not compared.
    void serialize(boost::archive::binary_oarchive& ar, unsigned int version);
    void serialize(boost::archive::binary_iarchive& ar, unsigned int version);
};

#endif  // OVX4_DUZLOGDATATYPES_ECDLOGMISC_H
