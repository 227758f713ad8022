// What the live and play verbs share: keeping the library's progress lines out of the display,
// and a clean stop on Ctrl-C.
#pragma once

#include <atomic>
#include <string>

#include "Ovx4Sequencer/Ovx4SequencerApi.h"

namespace ovx4tool {

// Sends everything written to the process's standard output (file descriptor 1) into a log
// file, and keeps the original standard output as a separate descriptor for the display. The
// library writes its progress lines ("Reconfiguring ...", "Stay Alive message ...") to standard
// output; they end up in the log instead of between the status lines.
//
// One instance at a time; create and destroy it on the main thread while no library thread
// runs (before StartOvx4, after StopOvx4).
class StdoutToLog {
  public:
    StdoutToLog() = default;
    ~StdoutToLog();  // Restore()

    // Opens (appends to) path and redirects descriptor 1 into it. False with *error on failure,
    // nothing changed then.
    bool Redirect(const std::string& path, std::string* error);
    // Flushes C and C++ standard output into the log and puts the original descriptor back.
    void Restore();

    // Where the display goes: the original standard output (1 when not redirected).
    int DisplayFd() const { return saved_ >= 0 ? saved_ : 1; }
    const std::string& LogPath() const { return path_; }

  private:
    int saved_ = -1;  // copy of the original descriptor 1 while redirected
    std::string path_;
};

// Creates a new, empty log file of a unique name, <stem>-XXXXXX.log, in the temporary folder
// (readable by the user only) and returns its path; empty with *error on failure. The name
// cannot be guessed in advance, so nothing placed there beforehand is written through.
std::string NewTemporaryLog(const std::string& stem, std::string* error);

// Installs handlers for SIGINT, SIGTERM and SIGHUP that set a flag instead of ending the
// process, so that the library is stopped and the files are closed properly. The previous handlers
// come back with the destructor. One instance at a time, main thread.
class StopRequest {
  public:
    StopRequest();
    ~StopRequest();
    bool Requested() const;

    // Threads inherit the signal mask of the thread that creates them. Blocking the stop
    // signals around StartOvx4 keeps them away from the library's threads, so they reach the
    // main thread, which unblocks them again.
    static void BlockInThisThread();
    static void UnblockInThisThread();
};

// One run of the library for a verb. Start() sends the library's progress lines into the log
// and starts the library with the callback, keeping the stop signals away from its threads.
// However the verb leaves (End() or the destructor), the library is stopped (no callback runs after
// that) and standard output is put back: objects the callback uses must be made before the session.
class LibrarySession {
  public:
    LibrarySession() = default;
    LibrarySession(const LibrarySession&) = delete;
    LibrarySession& operator=(const LibrarySession&) = delete;
    ~LibrarySession();

    // False with *error when the log cannot take standard output or the library does not
    // start; nothing is left running then.
    bool Start(const std::string& logPath, SequencerApi::Ovx4Callback callback, std::string* error);
    // Stops the library if it runs (its last progress lines still go into the log), then puts
    // standard output back. Whatever drew on DisplayFd() is finished before this.
    void End();

    int DisplayFd() const { return redirect_.DisplayFd(); }

    // True once the standard output that the verb's results go to has gone away: the reader of
    // the pipe left, or the terminal hung up. Asks without writing anything.
    bool ResultsOutputGone() const;

  private:
    StdoutToLog redirect_;
    bool running_ = false;
};

}  // namespace ovx4tool
