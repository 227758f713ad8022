// The stream buffer under a DUZ file being written: a POSIX file of its own, created
// exclusively, with every failure kept as the system's error number so that the recorder can
// say why a recording stopped.
#ifndef OVX4_DUZLOGDATA_DUZOUTPUTBUFFER_H_
#define OVX4_DUZLOGDATA_DUZOUTPUTBUFFER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <streambuf>
#include <string>

#include "DUZLogData/DuzWriteBehind.h"

namespace duz_io {

// Output only. Bytes collect in a buffer of its own and go to the file when it is full, on
// Flush, SyncData and Close; a run of bytes larger than the buffer goes straight to the file.
// With write-behind (SetWriteBehind) the buffer is a chunk of a CWriteBehind instead, and the
// file's writes and syncs happen on its thread: Flush and SyncData then only queue them, and
// a failure shows in Error() (and in the calls after it) once the thread has met it.
// After the first failure nothing more is written: every later call reports that failure, so
// the file keeps the bytes that reached it before.
//
// Thread-safety: none; one thread at a time (the writer of the file).
class COutputBuffer : public std::streambuf {
  public:
    static constexpr std::size_t kBufferBytes = 1 << 20;

    COutputBuffer() = default;
    COutputBuffer(const COutputBuffer&) = delete;
    COutputBuffer& operator=(const COutputBuffer&) = delete;
    // Closes an open file (without syncing it); errors are dropped.
    ~COutputBuffer() override;

    // Creates `path` for writing (mode 0666 less the umask). Only a new file is made, never one
    // through a symbolic link: a name that is taken, by a file or a link (also a dangling one),
    // fails with EEXIST. Returns 0 or the errno value; a file still open is closed first.
    int Create(const std::string& path);
    // Whether this file (if open) and the next ones are written behind, on a thread of their
    // own. Switching off takes effect at the next Create. Raises std::system_error when the
    // thread cannot be made.
    void SetWriteBehind(bool on);
    bool IsOpen() const { return fd_ >= 0; }
    const std::string& Path() const { return path_; }

    // Writes the buffered bytes into the file. 0 or the file's first error.
    int Flush();
    // Flush, then the file's data to the disk (fdatasync). 0 or the file's first error.
    int SyncData();
    // Flush, SyncData when `sync`, then closes the file. Returns the file's first error, 0 when
    // every step of its life went well. Harmless with nothing open (returns 0).
    int Close(bool sync);
    // Closes the file and removes it; for a file that holds nothing worth keeping.
    void Discard();

    // Bytes accepted since Create (in the file or still buffered).
    std::uint64_t Position() const {
        return written_ + static_cast<std::uint64_t>(pptr() - pbase());
    }
    // The file's first error (an errno value), 0 while none.
    int Error() const;
    // Bytes accepted since the last SyncData (or Create).
    std::uint64_t UnsyncedBytes() const { return Position() - synced_; }

  protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    int sync() override;
    // Only the current output position can be asked for (offset 0 from the current position).
    pos_type seekoff(off_type off, std::ios_base::seekdir dir,
                     std::ios_base::openmode which) override;

  private:
    // Writes n bytes to the file, all or none counted: false (error_ set) on failure.
    bool writeOut(const char* s, std::size_t n);
    bool fail(int error);
    // Write-behind: queues the chunk being filled and takes the next one.
    void handOff();
    // Ends write-behind for the file: every queued write and sync done.
    void finishBehind();

    int fd_ = -1;
    std::string path_;
    std::unique_ptr<char[]> buffer_;  // kBufferBytes, made at the first Create
    std::uint64_t written_ = 0;       // bytes written into the file
    std::uint64_t synced_ = 0;        // Position() at the last SyncData
    int error_ = 0;
    bool writeBehind_ = false;
    std::unique_ptr<CWriteBehind> behind_;  // set while an open file is written behind
};

}  // namespace duz_io

#endif  // OVX4_DUZLOGDATA_DUZOUTPUTBUFFER_H_
