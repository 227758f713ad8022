// Runs the ovx4 program as a child process and collects what it printed.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

extern char** environ;

namespace ovx4tool {

struct ToolResult {
    int exitCode = -1;   // -1: did not exit normally
    int termSignal = 0;  // the signal that ended it, when one did
    std::string output;  // standard output and standard error, interleaved
};

// One run of OVX4_TOOL_PATH: standard output and standard error go into one pipe that the test
// reads; standard input is /dev/null. On a terminal instead, all three are a pseudo-terminal
// whose other side the test reads and types into.
class ToolProcess {
  public:
    // env: "NAME=value" entries added to (or replacing in) the test's own environment.
    explicit ToolProcess(const std::vector<std::string>& args,
                         const std::vector<std::string>& env = {}, bool terminal = false) {
        int fds[2];
        if (terminal ? openpty(&fds[0], &fds[1], nullptr, nullptr, nullptr) != 0 : pipe(fds) != 0) {
            return;
        }
        std::vector<std::string> argv0 = {OVX4_TOOL_PATH};
        argv0.insert(argv0.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : argv0) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        // The environment is made before the fork: the child only calls what is safe there.
        std::vector<std::string> envText = MergedEnvironment(env);
        std::vector<char*> envp;
        for (std::string& e : envText) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            if (terminal) {
                setsid();  // the pseudo-terminal becomes the child's controlling terminal
                ioctl(fds[1], TIOCSCTTY, 0);
                dup2(fds[1], 0);
            } else {
                const int devnull = open("/dev/null", O_RDONLY);
                if (devnull >= 0) {
                    dup2(devnull, 0);
                }
            }
            dup2(fds[1], 1);
            dup2(fds[1], 2);
            close(fds[0]);
            close(fds[1]);
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        close(fds[1]);
        out_ = fds[0];
    }

    ~ToolProcess() {
        CloseOutput();
        if (pid_ > 0 && !waited_) {
            kill(pid_, SIGKILL);
            Wait();
        }
    }

    // Reads what the program prints until `done` holds for all of it, the program's output
    // ends, or `timeout` passes. True when `done` held.
    bool ReadUntil(const std::function<bool(const std::string&)>& done,
                   std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!done(output_)) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (out_ < 0 || left.count() <= 0 || !ReadSome(static_cast<int>(left.count()))) {
                return done(output_);
            }
        }
        return true;
    }

    // Types text on the terminal (terminal runs only).
    void Type(const std::string& text) {
        if (out_ >= 0) {
            const ssize_t n = write(out_, text.data(), text.size());
            (void)n;
        }
    }

    // The reading end goes away, as when the reader of a pipe exits.
    void CloseOutput() {
        if (out_ >= 0) {
            close(out_);
            out_ = -1;
        }
    }

    void Signal(int sig) {
        if (pid_ > 0 && !waited_) {
            kill(pid_, sig);
        }
    }

    // Reads the rest of the output (unless closed) and waits for the program to end.
    ToolResult Wait() {
        while (out_ >= 0 && ReadSome(-1)) {
        }
        ToolResult r;
        r.output = output_;
        if (pid_ <= 0) {
            return r;
        }
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        waited_ = true;
        if (WIFEXITED(status)) {
            r.exitCode = WEXITSTATUS(status);
        } else if (WIFSIGNALED(status)) {
            r.termSignal = WTERMSIG(status);
        }
        return r;
    }

    const std::string& Output() const { return output_; }

  private:
    static std::vector<std::string> MergedEnvironment(const std::vector<std::string>& env) {
        std::vector<std::string> merged;
        for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
            const std::string entry = *e;
            const std::string name = entry.substr(0, entry.find('='));
            bool replaced = false;
            for (const std::string& o : env) {
                replaced = replaced || o.substr(0, o.find('=')) == name;
            }
            if (!replaced) {
                merged.push_back(entry);
            }
        }
        merged.insert(merged.end(), env.begin(), env.end());
        return merged;
    }

    // One read, waiting at most timeoutMs (-1: no limit); false at the end of the output or
    // when nothing came in time.
    bool ReadSome(int timeoutMs) {
        pollfd p{out_, POLLIN, 0};
        int ready;
        while ((ready = poll(&p, 1, timeoutMs)) < 0 && errno == EINTR) {
        }
        if (ready <= 0) {
            return false;
        }
        char buf[4096];
        ssize_t n;
        while ((n = read(out_, buf, sizeof(buf))) < 0 && errno == EINTR) {
        }
        if (n <= 0) {  // the end of a pipe; a terminal whose last user left says EIO
            CloseOutput();
            return false;
        }
        output_.append(buf, static_cast<size_t>(n));
        return true;
    }

    pid_t pid_ = -1;
    int out_ = -1;
    bool waited_ = false;
    std::string output_;
};

// Runs OVX4_TOOL_PATH with args, waiting for it to end.
inline ToolResult RunTool(const std::vector<std::string>& args,
                          const std::vector<std::string>& env = {}) {
    ToolProcess p(args, env);
    return p.Wait();
}

}  // namespace ovx4tool
