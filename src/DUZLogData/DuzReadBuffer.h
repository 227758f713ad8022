// Read access to one DUZ file on disk (the reading side; the writer has a buffer of its own): a
// seekable stream buffer for the archives, and random reads of a few bytes for the resynchronising
// scan, both over one descriptor.
//
// Opening never blocks and refuses what is not a regular file: the status is checked before the
// open, the open itself does not wait (a FIFO or a device would otherwise stall the caller), and
// the status of the opened descriptor is checked once more. Every error carries the system's text.
//
// Ownership and lifetime: owns its descriptor and closes it when destroyed. The length is taken
// once, when the file is opened: bytes appended later are not read (see CurrentSize).
// Thread-safety: none; one thread uses one buffer.
#ifndef OVX4_DUZLOGDATA_DUZREADBUFFER_H
#define OVX4_DUZLOGDATA_DUZREADBUFFER_H

#include <cstddef>
#include <cstdint>
#include <streambuf>
#include <string>
#include <vector>

class CDuzReadBuffer : public std::streambuf {
  public:
    // Opens `path` for reading. Raises std::runtime_error "cannot open <path>: <reason>" where
    // the reason is the system's text ("No such file or directory", "Too many open files", "Is a
    // directory") or "Not a regular file (a FIFO)" and the like for other kinds of files.
    explicit CDuzReadBuffer(const std::string& path);
    ~CDuzReadBuffer() override;
    CDuzReadBuffer(const CDuzReadBuffer&) = delete;
    CDuzReadBuffer& operator=(const CDuzReadBuffer&) = delete;

    // The length of the file when it was opened.
    std::int64_t Size() const { return size; }
    // The length of the file now (it may still be being written); Size() when it cannot tell.
    std::int64_t CurrentSize() const;

    // Reads `count` bytes at `offset` without moving the stream position; false when fewer than
    // `count` bytes lie before Size(). Served from the scan window or the stream's buffer when
    // either holds them, else read from the disk.
    bool ReadAt(std::int64_t offset, void* out, std::size_t count);

    // Fills the scan window with up to `bytes` bytes from `offset` and returns their address and
    // count (0 at the end of the file). Valid until the next call; ReadAt serves from it.
    const unsigned char* LoadWindow(std::int64_t offset, std::size_t bytes, std::size_t& count);

    // Forgets the bytes buffered so far, so that the next read sees what the disk holds now.
    // Seeks keep the buffer (the archives measure the stream by seeking to its end and back).
    void DropBuffer();

    // Bytes delivered by the disk so far, and the read calls that delivered them, for measuring
    // how much work a walk did.
    std::uint64_t BytesRead() const { return bytesRead; }
    std::uint64_t ReadCalls() const { return readCalls; }

  protected:
    int_type underflow() override;
    std::streamsize xsgetn(char_type* out, std::streamsize count) override;
    pos_type seekoff(off_type offset, std::ios_base::seekdir direction,
                     std::ios_base::openmode which) override;
    pos_type seekpos(pos_type position, std::ios_base::openmode which) override;

  private:
    // Reads up to `count` bytes at `offset` (never past Size()); the count read, -1 on an error.
    std::int64_t readRaw(std::int64_t offset, char* out, std::size_t count);
    // readRaw for the stream, which keeps where the stream's reads have got to.
    std::int64_t readStream(std::int64_t offset, char* out, std::size_t count);
    // Refills the buffer with the bytes from `offset` on; false when there are none.
    bool fill(std::int64_t offset);
    std::int64_t position() const { return bufferStart + (gptr() - eback()); }

    int descriptor = -1;
    std::int64_t size = 0;
    // Makes the get area the buffered bytes from `target` on; false when they do not hold it.
    bool expose(std::int64_t target);

    std::int64_t bufferStart = 0;  // file offset of eback()
    std::vector<char> buffer;
    std::int64_t heldStart = 0;  // the buffer holds the file's bytes [heldStart, +heldBytes)
    std::int64_t heldBytes = 0;
    std::vector<unsigned char> window;  // the scan window, allocated on first use
    std::int64_t windowStart = 0;
    std::size_t windowBytes = 0;
    std::int64_t streamEnd = -1;  // end of the stream's last read; -1 after DropBuffer
    std::uint64_t bytesRead = 0;
    std::uint64_t readCalls = 0;
};

#endif  // OVX4_DUZLOGDATA_DUZREADBUFFER_H
