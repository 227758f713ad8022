/*
 * Swaps descriptor 1 for a log file, turns stop signals into a flag that is polled, and runs the
 * library inside that redirection. A session redirects output first, then blocks the stop signals
 * while the library starts, and unblocks them whether or not the start succeeds. Ending goes the
 * other way round: library first, output second. The flag and the saved signal actions are
 * process-wide, so overlapping StopRequest objects would overwrite each other's state.
 */
#include "ovx4/host.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <iterator>
#include <vector>

#include <boost/filesystem/operations.hpp>

namespace ovx4tool {

namespace {

// Set inside a signal handler and read by ordinary code, hence an atomic.
std::atomic<bool> g_stopRequested{false};
// The signals that end a session: Ctrl-C, kill, and a hang-up (a dropped remote session).
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction g_oldStop[std::size(kStopSignals)];

void OnStopSignal(int) {
    g_stopRequested.store(true);
}

}  // namespace

StdoutToLog::~StdoutToLog() {
    Restore();
}

bool StdoutToLog::Redirect(const std::string& path, std::string* error) {
    if (saved_ >= 0) {
        *error = "standard output is already redirected";
        return false;
    }
    const int log = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (log < 0) {
        *error = "cannot open the log " + path + ": " + std::strerror(errno);
        return false;
    }
    // Text still buffered belongs to the original output, so both the C++ and C buffers are
    // emptied before descriptor 1 changes.
    std::cout.flush();
    std::fflush(stdout);
    // The copy gets number 3 or higher, so it cannot land on a standard descriptor that happens to
    // be closed.
    const int saved = ::fcntl(1, F_DUPFD_CLOEXEC, 3);
    if (saved < 0 || ::dup2(log, 1) < 0) {
        *error = std::string("cannot redirect standard output: ") + std::strerror(errno);
        if (saved >= 0) {
            ::close(saved);
        }
        ::close(log);
        return false;
    }
    ::close(log);
    saved_ = saved;
    path_ = path;
    return true;
}

std::string NewTemporaryLog(const std::string& stem, std::string* error) {
    boost::system::error_code ec;
    const boost::filesystem::path dir = boost::filesystem::temp_directory_path(ec);
    if (ec) {
        *error = "no temporary folder for the log: " + ec.message();
        return std::string();
    }
    const std::string name = (dir / (stem + "-XXXXXX.log")).string();
    // mkostemps overwrites the six X in place, so it needs a writable, null-terminated copy; its
    // argument 4 is the length of ".log", which stays as it is.
    std::vector<char> buffer(name.begin(), name.end());
    buffer.push_back('\0');
    const int fd = ::mkostemps(buffer.data(), 4, O_CLOEXEC);
    if (fd < 0) {
        *error = "cannot create a log in " + dir.string() + ": " + std::strerror(errno);
        return std::string();
    }
    ::close(fd);
    return std::string(buffer.data());
}

void StdoutToLog::Restore() {
    if (saved_ < 0) {
        return;
    }
    std::cout.flush();
    std::fflush(stdout);
    ::dup2(saved_, 1);
    ::close(saved_);
    // With -1 back in place, a second call or the destructor returns early and DisplayFd() gives 1
    // again.
    saved_ = -1;
}

StopRequest::StopRequest() {
    // Cleared before the handlers go in, so a signal arriving just after installation is not wiped
    // out.
    g_stopRequested.store(false);
    struct sigaction sa;
    std::memset(&sa, 0, sizeof(sa));
    sa.sa_handler = OnStopSignal;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    for (size_t i = 0; i < std::size(kStopSignals); ++i) {
        sigaction(kStopSignals[i], &sa, &g_oldStop[i]);
    }
}

StopRequest::~StopRequest() {
    for (size_t i = 0; i < std::size(kStopSignals); ++i) {
        sigaction(kStopSignals[i], &g_oldStop[i], nullptr);
    }
}

bool StopRequest::Requested() const {
    return g_stopRequested.load();
}

namespace {
void MaskStopSignals(int how) {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kStopSignals) {
        sigaddset(&set, sig);
    }
    pthread_sigmask(how, &set, nullptr);
}
}  // namespace

void StopRequest::BlockInThisThread() {
    MaskStopSignals(SIG_BLOCK);
}
void StopRequest::UnblockInThisThread() {
    MaskStopSignals(SIG_UNBLOCK);
}

LibrarySession::~LibrarySession() {
    End();
}

bool LibrarySession::Start(const std::string& logPath, SequencerApi::Ovx4Callback callback,
                           std::string* error) {
    if (!redirect_.Redirect(logPath, error)) {
        return false;
    }
    StopRequest::BlockInThisThread();
    long started = -1;
    try {
        started = SequencerApi::StartOvx4(std::move(callback));
    } catch (const std::exception& e) {
        StopRequest::UnblockInThisThread();
        SequencerApi::StopOvx4();  // the library counts as started after a failed thread start
        redirect_.Restore();
        *error = std::string("the library did not start: ") + e.what();
        return false;
    }
    StopRequest::UnblockInThisThread();
    if (started != 0) {
        redirect_.Restore();
        *error = "the library did not start (code " + std::to_string(started) + ")";
        return false;
    }
    running_ = true;
    return true;
}

// No events are asked for, since poll reports POLLERR and POLLHUP regardless; the zero timeout
// makes it return at once.
bool LibrarySession::ResultsOutputGone() const {
    pollfd p{DisplayFd(), 0, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLERR | POLLHUP)) != 0;
}

void LibrarySession::End() {
    // Clearing running_ keeps the destructor from stopping the library again after an explicit
    // End().
    if (running_) {
        SequencerApi::StopOvx4();
        running_ = false;
    }
    redirect_.Restore();
}

}  // namespace ovx4tool
