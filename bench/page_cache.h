// Files on the disk rather than in memory: a benchmark that means to time the disk flushes what
// it wrote and drops the file from the page cache before it reads the file again.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

namespace benchfiles {

// Flushes the data of the file at `path` to the disk. Raises std::runtime_error when the file
// cannot be opened.
inline void SyncFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) {
        throw std::runtime_error("cannot open " + path);
    }
    ::fdatasync(fd);
    ::close(fd);
}

// Makes the next read of `path` come from the disk: its data is flushed, then its pages are
// dropped. Raises std::runtime_error when the file cannot be opened.
inline void DropFromCache(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) {
        throw std::runtime_error("cannot open " + path);
    }
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

}  // namespace benchfiles
