/*
 * Moves the framing and text fields of a DUZ log through Boost binary archives as plain bytes.
 * Fixed-size fields go through DuzWrite and DuzRead, which end in the two byte helpers, and the
 * archive reports a short transfer by throwing. Before a text whose length came from the file is
 * allocated, CDuzInputBounds compares that length with what the stream still holds. Wrong markers,
 * words or lengths raise a runtime_error, and the bytes read up to then are consumed, so a caller
 * that wants to try again has to reposition the stream.
 */
#include "DUZLogDataTypes/ecdlogmisc.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

#include <boost/archive/binary_iarchive.hpp>
#include <boost/archive/binary_oarchive.hpp>
#include <boost/current_function.hpp>
#include <boost/throw_exception.hpp>

static_assert(std::endian::native == std::endian::little,
              "DUZ fields are moved as their native bytes, which must be little-endian");

namespace {
// Receives the stream buffer of an input archive.
struct BufferProbe {
    std::streambuf* buffer = nullptr;
};
}  // namespace

namespace boost {
namespace archive {
// The binary input archive keeps its stream buffer protected and befriends load_access. This
// specialisation for the probe type above is the one way to reach the buffer of an archive that
// a reader created, which the bounds checks below need.
template <>
void load_access::load_primitive<binary_iarchive, BufferProbe>(binary_iarchive& ar,
                                                               BufferProbe& probe) {
    using Primitive = basic_binary_iprimitive<binary_iarchive, char, std::char_traits<char>>;
    probe.buffer = &static_cast<Primitive&>(ar).m_sb;
}
}  // namespace archive
}  // namespace boost

namespace {
// Passing a BufferProbe selects the specialisation above, which hands out the pointer and consumes
// no byte of the stream.
std::streambuf& BufferOf(boost::archive::binary_iarchive& ar) {
    BufferProbe probe;
    boost::archive::load_access::load_primitive(ar, probe);
    return *probe.buffer;
}
}  // namespace

namespace {

// Errors name this file the way the recording software always has.
[[noreturn]] void ThrowRuntimeError(const std::string& text, int line, const char* function) {
    boost::throw_exception(
        std::runtime_error(text),
        boost::source_location("trunk/src/DUZLogDataTypes/ecdlogmisc.cpp", line, function));
}
#define DUZ_MISC_THROW(text) ThrowRuntimeError((text), __LINE__, BOOST_CURRENT_FUNCTION)

const char kRecordMismatch[] = "Record header type and version don't match";

}  // namespace

void DuzWriteBytes(boost::archive::binary_oarchive& ar, const void* bytes, std::size_t count) {
    // Zero bytes may come with a null pointer, as from an empty binary block, so the archive is
    // not called at all.
    if (count != 0) {
        ar.save_binary(bytes, count);
    }
}

void DuzReadBytes(boost::archive::binary_iarchive& ar, void* bytes, std::size_t count) {
    if (count != 0) {
        ar.load_binary(bytes, count);
    }
}

void DuzWriteEndMarker(boost::archive::binary_oarchive& ar) {
    DuzWrite(ar, kDuzEndMarker);
}

void DuzSkipEndMarker(boost::archive::binary_iarchive& ar) {
    std::uint16_t marker = 0;
    DuzRead(ar, marker);
}

// ---------------------------------------------------------------------------------------------

CDuzInputBounds::CDuzInputBounds(boost::archive::binary_iarchive& ar)
    : m_sb(BufferOf(ar)), m_end(-1) {
    const std::streampos here = m_sb.pubseekoff(0, std::ios_base::cur, std::ios_base::in);
    if (here == std::streampos(-1)) {
        return;
    }
    const std::streampos end = m_sb.pubseekoff(0, std::ios_base::end, std::ios_base::in);
    if (end != std::streampos(-1)) {
        m_end = static_cast<std::int64_t>(end);
    }
    // The read position is put back even when the end could not be found, since the archive goes
    // on reading from it.
    m_sb.pubseekpos(here, std::ios_base::in);
}

std::int64_t CDuzInputBounds::Offset() const {
    const std::streampos here = m_sb.pubseekoff(0, std::ios_base::cur, std::ios_base::in);
    return here == std::streampos(-1) ? -1 : static_cast<std::int64_t>(here);
}

std::uint64_t CDuzInputBounds::BytesLeft() const {
    // An unknown length gives the same limit on each call; bytes already read are not subtracted.
    if (m_end < 0) {
        return kUnboundedLimit;
    }
    const std::int64_t here = Offset();
    if (here < 0 || here >= m_end) {
        return 0;
    }
    return static_cast<std::uint64_t>(m_end - here);
}

void CDuzInputBounds::Require(const char* what, std::uint64_t count,
                              std::uint64_t entryBytes) const {
    const std::uint64_t left = BytesLeft();
    // Dividing first detects a product that would wrap: 2^62 entries of 12 bytes make 3 * 2^64,
    // which wraps to 0 and would pass the test below. With 100 bytes left, 8 such entries need 96
    // and pass, while 9 need 108 and raise.
    const bool overflow =
        entryBytes != 0 && count > std::numeric_limits<std::uint64_t>::max() / entryBytes;
    if (!overflow && count * entryBytes <= left) {
        return;
    }
    DUZ_MISC_THROW(std::string("Damaged record: ") + what + " " + std::to_string(count) +
                   " needs more bytes than the " + std::to_string(left) +
                   " left at stream offset " + std::to_string(Offset()));
}

void CDuzInputBounds::Skip(boost::archive::binary_iarchive& ar, std::uint64_t count) const {
    if (count == 0) {
        return;
    }
    // The count is compared before seeking because a file buffer can seek past its end without an
    // error. When this test fails the bytes are read instead, and a short stream then raises the
    // archive's error.
    if (m_end >= 0 && count <= BytesLeft() &&
        m_sb.pubseekoff(static_cast<std::streamoff>(count), std::ios_base::cur,
                        std::ios_base::in) != std::streampos(-1)) {
        return;
    }
    unsigned char scratch[4096];
    while (count != 0) {
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(count, sizeof scratch));
        DuzReadBytes(ar, scratch, n);
        count -= n;
    }
}

// ---------------------------------------------------------------------------------------------

namespace {
// Allocates one unit more than the text for the closing zero; the units before it are
// uninitialised and the caller must fill them.
char16_t* NewUnits(std::size_t count) {
    char16_t* units = new char16_t[count + 1];
    units[count] = 0;
    return units;
}
}  // namespace

CMFC_CString::CMFC_CString() : m_units(NewUnits(0)), m_length(0) {}

// Delegating to the default constructor first makes the object complete, so its destructor
// releases the empty buffer if the allocation below throws. A null text gives the empty text.
CMFC_CString::CMFC_CString(const char* text) : CMFC_CString() {
    const std::size_t count = text ? std::strlen(text) : 0;
    char16_t* units = NewUnits(count);
    for (std::size_t i = 0; i < count; ++i) {
        // Sign extension, as the recording software has always widened narrow texts.
        units[i] =
            static_cast<char16_t>(static_cast<std::int16_t>(static_cast<signed char>(text[i])));
    }
    delete[] m_units;
    m_units = units;
    m_length = count;
}

CMFC_CString::CMFC_CString(const CMFC_CString& other) : CMFC_CString() {
    Assign(other.m_units, other.m_length);
}

// The swap leaves the source with the fresh empty buffer, so its m_units stays non-null and it can
// be used again.
CMFC_CString::CMFC_CString(CMFC_CString&& other) noexcept : CMFC_CString() {
    std::swap(m_units, other.m_units);
    std::swap(m_length, other.m_length);
}

CMFC_CString& CMFC_CString::operator=(const CMFC_CString& other) {
    if (this != &other) {
        Assign(other.m_units, other.m_length);
    }
    return *this;
}

CMFC_CString& CMFC_CString::operator=(CMFC_CString&& other) noexcept {
    std::swap(m_units, other.m_units);
    std::swap(m_length, other.m_length);
    return *this;
}

CMFC_CString::~CMFC_CString() {
    delete[] m_units;
}

// The copy is complete before the old buffer goes, so units may point into this same text, and a
// failed allocation leaves the text as it was.
void CMFC_CString::Assign(const char16_t* units, std::size_t count) {
    char16_t* copy = NewUnits(count);
    std::copy(units, units + count, copy);
    delete[] m_units;
    m_units = copy;
    m_length = count;
}

bool CMFC_CString::operator==(const CMFC_CString& other) const {
    return m_length == other.m_length && std::equal(m_units, m_units + m_length, other.m_units);
}

// The narrow text is widened by sign extension before the comparison, so byte 0xE9 equals the unit
// 0xFFE9 and not 0x00E9.
bool CMFC_CString::operator==(const char* text) const {
    return *this == CMFC_CString(text);
}

void CMFC_CString::serialize(boost::archive::binary_oarchive& ar, unsigned int) {
    if (m_length > 0xFFFFFFFFu) {
        throw std::length_error("CMFC_CString longer than 2^32 - 1 units");
    }
    const std::uint8_t marker[3] = {0xFF, 0xFE, 0xFF};
    for (std::uint8_t b : marker) {
        DuzWrite(ar, b);
    }
    // The length takes the shortest form: 254 is written as FE, 255 as FF FF 00, and 65534 as FF
    // FF FF FE FF 00 00. A byte FF and a word FFFF are therefore escapes and not lengths.
    if (m_length <= 254) {
        DuzWrite(ar, static_cast<std::uint8_t>(m_length));
    } else {
        DuzWrite(ar, std::uint8_t{0xFF});
        if (m_length <= 0xFFFD) {
            DuzWrite(ar, static_cast<std::uint16_t>(m_length));
        } else {
            DuzWrite(ar, std::uint16_t{0xFFFF});
            DuzWrite(ar, static_cast<std::uint32_t>(m_length));
        }
    }
    DuzWriteBytes(ar, m_units, m_length * sizeof(char16_t));
}

void CMFC_CString::serialize(boost::archive::binary_iarchive& ar, unsigned int) {
    const std::uint8_t marker[3] = {0xFF, 0xFE, 0xFF};
    for (std::uint8_t expected : marker) {
        std::uint8_t b = 0;
        DuzRead(ar, b);
        if (b != expected) {
            DUZ_MISC_THROW("Not unicode");
        }
    }
    std::uint8_t shortLength = 0;
    DuzRead(ar, shortLength);
    std::uint32_t length = shortLength;
    // Undoes the writer's escapes: FF 2C 01 gives 300, and a word of FFFF is followed by the real
    // length in 32 bits.
    if (shortLength == 0xFF) {
        std::uint16_t word = 0;
        DuzRead(ar, word);
        length = word;
        if (word == 0xFFFF) {
            DuzRead(ar, length);
        }
    }
    if (length == 0) {
        Assign(nullptr, 0);
        return;
    }
    CDuzInputBounds(ar).Require("text length", length, sizeof(char16_t));
    // The units are read into a separate buffer, so m_units changes only after the whole read has
    // succeeded.
    char16_t* units = NewUnits(length);
    try {
        DuzReadBytes(ar, units, std::size_t{length} * sizeof(char16_t));
    } catch (...) {
        delete[] units;
        throw;
    }
    delete[] m_units;
    m_units = units;
    m_length = length;
}

// ---------------------------------------------------------------------------------------------

void CKeyValue::serialize(boost::archive::binary_oarchive& ar, unsigned int) {
    key.serialize(ar, 0);
    DuzWrite(ar, value);
}

void CKeyValue::serialize(boost::archive::binary_iarchive& ar, unsigned int) {
    key.serialize(ar, 0);
    // The key has already been replaced if this read fails, so a failed entry can hold a new key
    // with its old value.
    DuzRead(ar, value);
}

// ---------------------------------------------------------------------------------------------

std::uint16_t CRecordHeader::VersionWordFor(std::uint32_t type) {
    switch (type) {
        case eSensorRecord:
            return 0xEFEF;
        case eTargetRecord:
            return 0xDFDF;
        case eTargetImageRecord:
            return 0xCFCF;
        case ePingExtRecord:
            return 0xBFBF;
        case eAcousticZoomRecord:
            return 0xAFAF;
        default:
            return 0;
    }
}

void CRecordHeader::SetRecordType(ERecordType type) {
    recordType = type;
    version = VersionWordFor(type);
}

namespace {
bool HeaderMatches(std::uint32_t type, std::uint16_t version) {
    // The range test is needed because VersionWordFor gives 0 for an unknown type: a
    // default-constructed header, type 0 with version 0, would otherwise match.
    return type >= 1 && type <= 5 && version == CRecordHeader::VersionWordFor(type);
}
}  // namespace

void CRecordHeader::serialize(boost::archive::binary_oarchive& ar, unsigned int) {
    DuzWrite(ar, static_cast<std::uint16_t>(recordType));
    DuzWrite(ar, version);
    // Tested on the full 32-bit type, so 0x10001 is refused although its low 16 bits were written
    // as 1.
    if (!HeaderMatches(recordType, version)) {
        DUZ_MISC_THROW(kRecordMismatch);
    }
}

void CRecordHeader::serialize(boost::archive::binary_iarchive& ar, unsigned int) {
    std::uint16_t type = 0;
    DuzRead(ar, type);
    recordType = static_cast<ERecordType>(type);
    DuzRead(ar, version);
    if (!HeaderMatches(recordType, version)) {
        DUZ_MISC_THROW(kRecordMismatch);
    }
}

// ---------------------------------------------------------------------------------------------

void CLogFileHeader::serialize(boost::archive::binary_oarchive& ar, unsigned int) {
    DuzWrite(ar, kVersionWord);
    DuzWrite(ar, kVersionWord);
    // This completes the 26 bytes: two words of 2, then 3 marker bytes, 1 length byte and 9 units
    // of 2.
    CMFC_CString kind("Main Data");
    kind.serialize(ar, 0);
}

void CLogFileHeader::serialize(boost::archive::binary_iarchive& ar, unsigned int) {
    for (int i = 0; i < 2; ++i) {
        std::uint16_t word = 0;
        DuzRead(ar, word);
        if (word != kVersionWord) {
            DUZ_MISC_THROW("File header version is incorrect");
        }
    }
    CMFC_CString kind;
    kind.serialize(ar, 0);
}
