/*
 * Gathers stream output in a put area and passes it to a POSIX descriptor, either with its own
 * write calls or through a CWriteBehind. Create opens the file and sets up the put area; overflow
 * and xsputn fill it, and Flush empties it. Close or Discard ends the file, after which Create may
 * start another. The first failure is kept in error_, and fail takes the put area away, so that
 * later output runs into the error checks instead of collecting in memory.
 */
#include "DUZLogData/DuzOutputBuffer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "DUZLogData/DuzFileFaults.h"
#include "DUZLogData/DuzWriteBehind.h"

namespace duz_io {

COutputBuffer::~COutputBuffer() {
    Close(false);
}

int COutputBuffer::Error() const {
    // The stored error comes first; the write-behind object is asked only while it exists.
    if (error_ != 0) {
        return error_;
    }
    return behind_ ? behind_->Error() : 0;
}

void COutputBuffer::SetWriteBehind(bool on) {
    writeBehind_ = on;
    // Without an open file only the wish is kept; Create calls this again once it has a
    // descriptor.
    if (!on || behind_ || fd_ < 0) {
        return;
    }
    // What is buffered so far moves into the first chunk.
    const std::size_t pending = static_cast<std::size_t>(pptr() - pbase());
    behind_.reset(new CWriteBehind(fd_, path_));
    char* chunk = behind_->TakeChunk();
    std::memcpy(chunk, pbase(), pending);
    setp(chunk, chunk + CWriteBehind::kChunkBytes);
    pbump(static_cast<int>(pending));
}

void COutputBuffer::handOff() {
    const std::size_t used = static_cast<std::size_t>(pptr() - pbase());
    behind_->Queue(pbase(), used);
    // Counted when queued, not when written: setp empties the put area next, and Position() would
    // otherwise jump back.
    written_ += used;
    char* chunk = behind_->TakeChunk();
    setp(chunk, chunk + CWriteBehind::kChunkBytes);
}

void COutputBuffer::finishBehind() {
    if (!behind_) {
        return;
    }
    if (pbase() != nullptr) {
        behind_->Queue(pbase(), 0);  // the chunk being filled goes back unwritten
    }
    setp(nullptr, nullptr);
    behind_->Finish();
    // Copied before the object goes, so that Error() still reports the thread's failure after the
    // file is closed.
    if (error_ == 0) {
        error_ = behind_->Error();
    }
    behind_.reset();
}

int COutputBuffer::Create(const std::string& path) {
    Close(false);
    path_ = path;
    written_ = 0;
    synced_ = 0;
    error_ = 0;
    if (!buffer_) {
        buffer_.reset(new char[kBufferBytes]);
    }
    setp(buffer_.get(), buffer_.get() + kBufferBytes);
    int error = InjectedFault(EFileStep::eCreate, path_.c_str(), 0);
    // A nonzero injected fault takes the place of the open, which is then not tried.
    if (error == 0) {
        // O_EXCL with O_CREAT refuses any name that exists, a symbolic link included, so a
        // recording never truncates a file or writes through a link placed at its name.
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        error = fd_ < 0 ? errno : 0;
    }
    if (error != 0) {
        fd_ = -1;
        setp(nullptr, nullptr);
        error_ = error;
        return error;
    }
    if (writeBehind_) {
        SetWriteBehind(true);
    }
    return 0;
}

bool COutputBuffer::fail(int error) {
    // Later errors never replace the first, and a zero becomes EIO so that a failure cannot read
    // as success.
    if (error_ == 0) {
        error_ = error != 0 ? error : EIO;
    }
    // Nothing more is accepted: the archive above sees a stream that takes no bytes.
    setp(nullptr, nullptr);
    return false;
}

bool COutputBuffer::writeOut(const char* s, std::size_t n) {
    if (error_ != 0 || fd_ < 0) {
        return fail(error_ != 0 ? error_ : EBADF);
    }
    // write may take fewer bytes than asked: of 1000 bytes it may take 600, and the next pass
    // offers the remaining 400.
    while (n > 0) {
        const int injected = InjectedFault(EFileStep::eWrite, path_.c_str(), n);
        if (injected != 0) {
            return fail(injected);
        }
        const ssize_t done = ::write(fd_, s, n);
        if (done < 0) {
            // Interrupted before any byte was written, so the same bytes are offered again.
            if (errno == EINTR) {
                continue;
            }
            return fail(errno);
        }
        // No progress and no errno; treated as an error, since the loop could otherwise spin
        // forever.
        if (done == 0) {
            return fail(EIO);
        }
        s += done;
        n -= static_cast<std::size_t>(done);
        written_ += static_cast<std::uint64_t>(done);
    }
    return true;
}

int COutputBuffer::Flush() {
    if (fd_ < 0 || Error() != 0) {
        return Error();
    }
    if (behind_) {
        handOff();
        return Error();
    }
    const std::size_t pending = static_cast<std::size_t>(pptr() - pbase());
    if (pending > 0 && !writeOut(pbase(), pending)) {
        return error_;
    }
    // Reached only on success; after a failure the put area stays null and takes nothing more.
    setp(buffer_.get(), buffer_.get() + kBufferBytes);
    return 0;
}

int COutputBuffer::SyncData() {
    if (Flush() != 0 || fd_ < 0) {
        return Error();
    }
    if (behind_) {
        // Queued after the chunk that Flush has just handed off. synced_ moves on now, so
        // UnsyncedBytes() counts from the request, not from the finished sync.
        behind_->QueueSync();
        synced_ = Position();
        return Error();
    }
    int error = InjectedFault(EFileStep::eSync, path_.c_str(), 0);
    if (error == 0 && ::fdatasync(fd_) != 0) {
        error = errno;
    }
    if (error != 0) {
        fail(error);
        return error_;
    }
    synced_ = Position();
    return 0;
}

int COutputBuffer::Close(bool sync) {
    // A repeated call does nothing but report the kept error again.
    if (fd_ < 0) {
        return error_;
    }
    if (sync) {
        SyncData();
    } else {
        Flush();
    }
    // Must come before the close, because the queued writes still use this descriptor.
    finishBehind();
    int error = InjectedFault(EFileStep::eClose, path_.c_str(), 0);
    // The descriptor is released whatever the hook says; a failed close still closes it.
    if (::close(fd_) != 0 && error == 0 && errno != EINTR) {
        error = errno;
    }
    fd_ = -1;
    setp(nullptr, nullptr);
    if (error != 0 && error_ == 0) {
        error_ = error;
    }
    return error_;
}

void COutputBuffer::Discard() {
    if (fd_ < 0) {
        return;
    }
    // Ends the queued work on the descriptor before it is closed. Bytes still in the put area are
    // dropped, not flushed.
    finishBehind();
    ::unlink(path_.c_str());
    ::close(fd_);
    fd_ = -1;
    setp(nullptr, nullptr);
}

COutputBuffer::int_type COutputBuffer::overflow(int_type c) {
    // A successful Flush leaves an empty put area, so the character below has room.
    if (Flush() != 0 || fd_ < 0) {
        return traits_type::eof();
    }
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
        *pptr() = traits_type::to_char_type(c);
        pbump(1);
    }
    return traits_type::not_eof(c);
}

std::streamsize COutputBuffer::xsputn(const char* s, std::streamsize n) {
    if (n <= 0) {
        return 0;
    }
    const std::size_t count = static_cast<std::size_t>(n);
    // Zero once fail has cleared the pointers, so any further bytes reach the error check below.
    const std::size_t room = static_cast<std::size_t>(epptr() - pptr());
    if (count <= room) {
        std::memcpy(pptr(), s, count);
        pbump(static_cast<int>(count));
        return n;
    }
    if (fd_ < 0 || Error() != 0) {
        return 0;
    }
    if (behind_) {
        // Chunk after chunk; their writes overlap with what the writer does next.
        std::size_t left = count;
        while (left > 0) {
            std::size_t fits = static_cast<std::size_t>(epptr() - pptr());
            if (fits == 0) {
                handOff();
                fits = static_cast<std::size_t>(epptr() - pptr());
            }
            const std::size_t k = left < fits ? left : fits;
            std::memcpy(pptr(), s, k);
            pbump(static_cast<int>(k));
            s += k;
            left -= k;
        }
        // The loop does not look at errors itself; a failure the thread has met by now is reported
        // as nothing written.
        return Error() == 0 ? n : 0;
    }
    // Fill the buffer up, write it; what remains is buffered, or written straight when it is
    // larger than the buffer (the coded samples of a large image).
    std::memcpy(pptr(), s, room);
    pbump(static_cast<int>(room));
    if (Flush() != 0) {
        return 0;
    }
    // With 100 bytes of room, a run of 1000 leaves 900, which are buffered; a run of 1048700
    // leaves 1048600, at least kBufferBytes (1048576), and goes straight to the file.
    const std::size_t rest = count - room;
    if (rest >= kBufferBytes) {
        return writeOut(s + room, rest) ? n : 0;
    }
    std::memcpy(pptr(), s + room, rest);
    pbump(static_cast<int>(rest));
    return n;
}

int COutputBuffer::sync() {
    // A stream's flush turns the -1 into badbit.
    return Flush() == 0 ? 0 : -1;
}

COutputBuffer::pos_type COutputBuffer::seekoff(off_type off, std::ios_base::seekdir dir,
                                               std::ios_base::openmode which) {
    // This is the query behind tellp(); anything that would really move the position gets -1, the
    // standard's failure value.
    if (off != 0 || dir != std::ios_base::cur || (which & std::ios_base::out) == 0 || fd_ < 0) {
        return pos_type(off_type(-1));
    }
    return pos_type(static_cast<off_type>(Position()));
}

}  // namespace duz_io
