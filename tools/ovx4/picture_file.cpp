/*
 * Puts a whole in-memory file on disk in one of two ways: swapping it in for whatever holds the
 * name, or creating it only where the name is free. Both ways open a descriptor and hand it to
 * WriteAndClose, which closes it whatever happens, so the callers only have to remove the
 * unfinished file on failure. NewFilesFolder keeps its folder's descriptor between calls, so Open
 * must succeed before Create can.
 */
#include "ovx4/picture_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace ovx4tool {

namespace {

// All of bytes to fd; false with errno set on failure.
bool WriteAll(int fd, const std::string& bytes) {
    // write may take fewer bytes than asked: if 10 are due and the first call takes 4, the next
    // one asks for 6 from offset 4. Empty bytes succeed without a call.
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// Writes, then closes fd; false with *error set on failure (fd closed either way).
bool WriteAndClose(int fd, const std::string& bytes, const std::string& path, std::string* error) {
    const bool written = WriteAll(fd, bytes);
    // Saved because close may overwrite errno; when only close fails, errno itself holds the
    // cause.
    const int writeErrno = errno;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed) {
        *error = "cannot write " + path + ": " + std::strerror(written ? errno : writeErrno);
        return false;
    }
    return true;
}

}  // namespace

bool ReplaceFile(const std::string& path, const std::string& bytes, std::string* error) {
    // Kept beside path so that the rename normally stays within one file system, which it needs to
    // work.
    const std::string temp = path + ".part";
    const int fd =
        ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        *error = "cannot create " + temp + ": " + std::strerror(errno);
        return false;
    }
    if (!WriteAndClose(fd, bytes, temp, error)) {
        ::unlink(temp.c_str());
        return false;
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        *error = "cannot rename " + temp + " to " + path + ": " + std::strerror(errno);
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

NewFilesFolder::~NewFilesFolder() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool NewFilesFolder::Open(const std::string& path, std::string* error) {
    if (fd_ >= 0) {
        ::close(fd_);
    }
    path_ = path;
    // A failed open leaves fd_ negative, so Create refuses until a later Open succeeds.
    fd_ = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) {
        *error = "cannot open the folder " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

std::string NewFilesFolder::PathOf(const std::string& name) const {
    // "out" and "a.png" give "out/a.png"; "/" gives "/a.png", without a second slash.
    if (path_.empty() || path_.back() == '/') {
        return path_ + name;
    }
    return path_ + "/" + name;
}

NewFilesFolder::Result NewFilesFolder::Create(const std::string& name, const std::string& bytes,
                                              std::string* error) {
    // Only for messages: the file is created relative to fd_, so it lands in the opened folder
    // even if that was renamed since.
    const std::string path = PathOf(name);
    if (fd_ < 0 || name.empty() || name.find('/') != std::string::npos) {
        *error = "cannot create " + path + ": not a file name in an open folder";
        return Result::kFailed;
    }
    // O_EXCL also refuses a symbolic link of that name, even one that points nowhere.
    const int fd =
        ::openat(fd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (errno == EEXIST) {
            return Result::kTaken;
        }
        *error = "cannot create " + path + ": " + std::strerror(errno);
        return Result::kFailed;
    }
    if (!WriteAndClose(fd, bytes, path, error)) {
        ::unlinkat(fd_, name.c_str(), 0);
        return Result::kFailed;
    }
    return Result::kWritten;
}

}  // namespace ovx4tool
