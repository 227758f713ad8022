#include "DUZLogData/DuzReadBuffer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <boost/throw_exception.hpp>

namespace {

// Sequential reads fetch this much at once; the archives read a few bytes per field. Several
// image records per fill: the indexer, which seeks over the samples, then reads the file in
// large sequential blocks instead of one small read per image, which on a cold file costs a disk
// round trip each (a 64 KiB buffer indexed a cold file at a third of the speed of reading it).
constexpr std::size_t kBufferBytes = 1024 * 1024;
// A refill for a position at most this far past the end of the stream's last read starts at that
// end instead: the bytes stepped over (the last samples of an image) come along, and the reads of
// a walk form one contiguous stream, which the kernel recognises and reads ahead of, where reads
// with gaps between them are taken for random reads and may each wait on the disk in turn.
constexpr std::int64_t kReadThroughBytes = kBufferBytes / 4;

// Why a file of this status cannot be read as a recording; empty for a regular file.
std::string kindRefused(const struct stat& status) {
    if (S_ISREG(status.st_mode)) {
        return "";
    }
    if (S_ISDIR(status.st_mode)) {
        return std::strerror(EISDIR);
    }
    if (S_ISFIFO(status.st_mode)) {
        return "Not a regular file (a FIFO)";
    }
    if (S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode)) {
        return "Not a regular file (a device)";
    }
    if (S_ISSOCK(status.st_mode)) {
        return "Not a regular file (a socket)";
    }
    return "Not a regular file";
}

[[noreturn]] void refuse(const std::string& path, const std::string& reason) {
    boost::throw_exception(std::runtime_error("cannot open " + path + ": " + reason));
}

}  // namespace

CDuzReadBuffer::CDuzReadBuffer(const std::string& path) : buffer(kBufferBytes) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        refuse(path, std::strerror(errno));
    }
    std::string refused = kindRefused(status);
    if (!refused.empty()) {
        refuse(path, refused);
    }
    // The file may have been replaced between the two calls: the opened one is checked again.
    descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) {
        refuse(path, std::strerror(errno));
    }
    if (::fstat(descriptor, &status) != 0 || !(refused = kindRefused(status)).empty()) {
        const std::string reason = refused.empty() ? std::strerror(errno) : refused;
        ::close(descriptor);
        refuse(path, reason);
    }
    size = static_cast<std::int64_t>(status.st_size);
    // Files are walked from the start to the end (indexing, playback): a larger read-ahead lets
    // the kernel fetch the next stretch while this one is parsed. A hint only.
    ::posix_fadvise(descriptor, 0, 0, POSIX_FADV_SEQUENTIAL);
    setg(buffer.data(), buffer.data(), buffer.data());
}

CDuzReadBuffer::~CDuzReadBuffer() {
    if (descriptor >= 0) {
        ::close(descriptor);
    }
}

std::int64_t CDuzReadBuffer::CurrentSize() const {
    struct stat status {};
    if (::fstat(descriptor, &status) != 0) {
        return size;
    }
    return static_cast<std::int64_t>(status.st_size);
}

std::int64_t CDuzReadBuffer::readStream(std::int64_t offset, char* out, std::size_t count) {
    const std::int64_t n = readRaw(offset, out, count);
    streamEnd = n > 0 ? offset + n : -1;
    return n;
}

std::int64_t CDuzReadBuffer::readRaw(std::int64_t offset, char* out, std::size_t count) {
    if (offset < 0 || offset >= size) {
        return 0;
    }
    count = static_cast<std::size_t>(
        std::min<std::int64_t>(static_cast<std::int64_t>(count), size - offset));
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = ::pread(descriptor, out + done, count - done,
                                  static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return done > 0 ? static_cast<std::int64_t>(done) : -1;
        }
        if (n == 0) {
            break;  // the file was shortened meanwhile
        }
        done += static_cast<std::size_t>(n);
        ++readCalls;
    }
    bytesRead += done;
    return static_cast<std::int64_t>(done);
}

bool CDuzReadBuffer::ReadAt(std::int64_t offset, void* out, std::size_t count) {
    // Served from the stream's buffer when it holds the bytes: the scan reads around where the
    // stream stands.
    const std::int64_t end = offset + static_cast<std::int64_t>(count);
    if (offset >= windowStart && end <= windowStart + static_cast<std::int64_t>(windowBytes)) {
        std::memcpy(out, window.data() + (offset - windowStart), count);
        return true;
    }
    if (offset >= heldStart && end <= heldStart + heldBytes) {
        std::memcpy(out, buffer.data() + (offset - heldStart), count);
        return true;
    }
    return readRaw(offset, static_cast<char*>(out), count) == static_cast<std::int64_t>(count);
}

void CDuzReadBuffer::DropBuffer() {
    bufferStart = position();
    setg(buffer.data(), buffer.data(), buffer.data());
    heldBytes = 0;
    windowBytes = 0;
    streamEnd = -1;
}

bool CDuzReadBuffer::expose(std::int64_t target) {
    if (target < heldStart || target >= heldStart + heldBytes) {
        return false;
    }
    bufferStart = heldStart;
    setg(buffer.data(), buffer.data() + (target - heldStart), buffer.data() + heldBytes);
    return true;
}

const unsigned char* CDuzReadBuffer::LoadWindow(std::int64_t offset, std::size_t bytes,
                                                std::size_t& count) {
    if (window.size() < bytes) {
        window.resize(bytes);
    }
    windowStart = offset;
    windowBytes = 0;
    const std::int64_t n = readRaw(offset, reinterpret_cast<char*>(window.data()), bytes);
    windowBytes = n > 0 ? static_cast<std::size_t>(n) : 0;
    count = windowBytes;
    return window.data();
}

CDuzReadBuffer::int_type CDuzReadBuffer::underflow() {
    if (gptr() < egptr()) {
        return traits_type::to_int_type(*gptr());
    }
    const std::int64_t at = position();
    if (expose(at)) {
        return traits_type::to_int_type(*gptr());
    }
    const bool readThrough =
        streamEnd >= 0 && at > streamEnd && at - streamEnd <= kReadThroughBytes;
    if (readThrough && fill(streamEnd) && expose(at)) {
        return traits_type::to_int_type(*gptr());
    }
    if (!fill(at) || !expose(at)) {
        bufferStart = at;
        setg(buffer.data(), buffer.data(), buffer.data());
        return traits_type::eof();
    }
    return traits_type::to_int_type(*gptr());
}

bool CDuzReadBuffer::fill(std::int64_t offset) {
    const std::int64_t n = readStream(offset, buffer.data(), buffer.size());
    heldStart = offset;
    heldBytes = n > 0 ? n : 0;
    return heldBytes > 0;
}

std::streamsize CDuzReadBuffer::xsgetn(char_type* out, std::streamsize count) {
    std::streamsize done = 0;
    while (done < count) {
        std::streamsize held = egptr() - gptr();
        if (held == 0) {
            // A large block goes straight to its destination instead of through the buffer.
            if (count - done >= static_cast<std::streamsize>(buffer.size())) {
                const std::int64_t at = position();
                const std::int64_t n =
                    readStream(at, out + done, static_cast<std::size_t>(count - done));
                if (n <= 0) {
                    break;
                }
                done += n;
                bufferStart = at + n;
                setg(buffer.data(), buffer.data(), buffer.data());
                continue;
            }
            if (traits_type::eq_int_type(underflow(), traits_type::eof())) {
                break;
            }
            held = egptr() - gptr();
        }
        const std::streamsize take = std::min(held, count - done);
        std::memcpy(out + done, gptr(), static_cast<std::size_t>(take));
        gbump(static_cast<int>(take));
        done += take;
    }
    return done;
}

CDuzReadBuffer::pos_type CDuzReadBuffer::seekoff(off_type offset, std::ios_base::seekdir direction,
                                                 std::ios_base::openmode which) {
    if ((which & std::ios_base::in) == 0) {
        return pos_type(off_type(-1));
    }
    std::int64_t base = 0;
    if (direction == std::ios_base::cur) {
        base = position();
    } else if (direction == std::ios_base::end) {
        base = size;
    }
    return seekpos(pos_type(static_cast<off_type>(base + offset)), which);
}

CDuzReadBuffer::pos_type CDuzReadBuffer::seekpos(pos_type position, std::ios_base::openmode which) {
    const std::int64_t target = static_cast<std::int64_t>(off_type(position));
    if ((which & std::ios_base::in) == 0 || target < 0 || target > size) {
        return pos_type(off_type(-1));
    }
    // The buffered bytes are kept: the archives measure the stream by seeking to its end and
    // back, and reading then goes on from the buffer.
    if (!expose(target)) {
        bufferStart = target;
        setg(buffer.data(), buffer.data(), buffer.data());
    }
    return pos_type(static_cast<off_type>(target));
}
