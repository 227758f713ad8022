// Status lines and progress bars on the user's terminal.
//
// On a terminal the board of status lines is redrawn in place; anywhere else (a pipe, a file)
// each update is printed as new lines, at most about once a second so that logs stay readable.
// Output goes straight to a file descriptor, so it is unaffected by anything else that writes to
// standard output through its own buffers.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace ovx4tool {

// Not thread-safe: one thread draws.
class StatusBoard {
  public:
    // fd: where to draw, usually 1 or a saved copy of it. The board does not own fd.
    explicit StatusBoard(int fd);
    ~StatusBoard();

    bool IsTerminal() const { return terminal_; }
    // True once the output went away (the reader of a pipe left, the terminal hung up): nothing
    // is written after that.
    bool OutputClosed() const { return closed_; }

    // Replaces the board with these lines. Updates closer together than the redraw interval are
    // skipped unless force is true (use force for the final state).
    void Show(const std::vector<std::string>& lines, bool force = false);

    // Prints one line that stays (a warning, a notice); on a terminal it appears above the board,
    // which is drawn again by the next Show.
    void Message(const std::string& line);

    // Leaves the last board on screen and moves below it. Called by the destructor too.
    void Finish();

  private:
    void Write(const std::string& text);
    void ClearBoard();

    int fd_;
    bool terminal_;
    bool closed_ = false;
    int drawnLines_ = 0;  // lines of the board currently on screen (terminal only)
    std::vector<std::string> last_;
    bool hasShown_ = false;
    std::chrono::steady_clock::time_point lastDraw_;
};

// "[#####-----]  42%" style bar of the given inner width for fraction 0..1.
std::string ProgressBar(double fraction, int width);

// Bytes as a short human text: "812 B", "3.4 MiB", "1.2 GiB".
std::string HumanBytes(double bytes);

// Seconds as "1h02m", "3m05s" or "12.3s".
std::string HumanDuration(double seconds);

}  // namespace ovx4tool
