// The common base of the DUZ writer and reader, and the few settings every archive over a DUZ
// file shares.
#ifndef OVX4_DUZLOGDATA_ECDLOGFILE_H
#define OVX4_DUZLOGDATA_ECDLOGFILE_H

#include <cstdint>
#include <ios>
#include <memory>
#include <streambuf>
#include <string>

#include <boost/archive/basic_archive.hpp>

namespace duz_io {

// The archives move raw bytes only: no signature of their own and no locale of their own.
constexpr unsigned int kArchiveFlags = boost::archive::no_header | boost::archive::no_codecvt;

// A file holding nothing but its header and the closing end marker.
constexpr std::int64_t kEmptyFileBytes = 28;

// Offset of the next byte a buffer delivers or accepts; -1 when it cannot tell.
inline std::int64_t BufferPosition(std::streambuf& buffer, std::ios_base::openmode which) {
    return static_cast<std::int64_t>(buffer.pubseekoff(0, std::ios_base::cur, which));
}

}  // namespace duz_io

// Common base of the writer and of the reader of one file. Not copyable.
class CECD_File {
  public:
    explicit CECD_File(const char* path);
    CECD_File(const CECD_File&) = delete;
    CECD_File& operator=(const CECD_File&) = delete;
    virtual ~CECD_File() = 0;

    // The path given to the constructor.
    const std::string& GetFilePath() const { return *filePath; }

  protected:
    std::uint16_t endMarker;                // 0xDEDE, closes every record and the file
    std::unique_ptr<std::string> filePath;  // never null
};

#endif  // OVX4_DUZLOGDATA_ECDLOGFILE_H
