/*
 * Draws a block of status lines on a file descriptor and formats the numbers shown in it. All
 * output passes through one write loop, which goes silent for good once the reader is gone. On a
 * terminal the cursor rests at the end of the last board line, and the stored line count tells the
 * next draw how far up to go before clearing.
 */
#include "ovx4/status.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>

namespace ovx4tool {

StatusBoard::StatusBoard(int fd) : fd_(fd), terminal_(isatty(fd) == 1) {}

StatusBoard::~StatusBoard() {
    Finish();
}

void StatusBoard::Write(const std::string& text) {
    size_t done = 0;
    // write may accept only part of the text, so the loop goes on from the first unsent byte; a
    // signal before any byte went out just retries.
    while (!closed_ && done < text.size()) {
        const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // A pipe whose reader left, or a terminal that hung up, takes nothing any more;
            // other failures lose this update only.
            closed_ = n < 0 && (errno == EPIPE || errno == EIO);
            return;
        }
        done += static_cast<size_t>(n);
    }
}

void StatusBoard::ClearBoard() {
    if (!terminal_ || drawnLines_ == 0) {
        return;
    }
    std::string s;
    // Up to the first line of the board, then clear everything below.
    s += "\r";
    // The board ends without a newline, so the cursor is already on its last row: three lines need
    // a move of two up.
    if (drawnLines_ > 1) {
        s += "\x1b[" + std::to_string(drawnLines_ - 1) + "A";
    }
    s += "\x1b[J";
    Write(s);
    drawnLines_ = 0;
}

void StatusBoard::Show(const std::vector<std::string>& lines, bool force) {
    const auto now = std::chrono::steady_clock::now();
    const auto interval =
        terminal_ ? std::chrono::milliseconds(100) : std::chrono::milliseconds(1000);
    // Stored even when the draw below is skipped, so that Message redraws the newest lines, not
    // the last ones drawn.
    last_ = lines;
    // lastDraw_ means nothing before the first draw, hence the hasShown_ test.
    if (!force && hasShown_ && now - lastDraw_ < interval) {
        return;
    }
    hasShown_ = true;
    lastDraw_ = now;
    std::string s;
    if (terminal_) {
        ClearBoard();
        // A line that wraps would take two rows and spoil the redraw: clip to the width.
        struct winsize ws;
        // One column stays free: 80 columns give 79 bytes per line. An unknown width falls back to
        // 1000.
        const size_t columns =
            ::ioctl(fd_, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 1 ? ws.ws_col - 1 : 1000;
        for (size_t i = 0; i < lines.size(); ++i) {
            s += lines[i].substr(0, columns);
            if (i + 1 < lines.size()) {
                s += "\n";
            }
        }
        drawnLines_ = static_cast<int>(lines.size());
    } else {
        for (const std::string& l : lines) {
            s += l + "\n";
        }
    }
    Write(s);
}

void StatusBoard::Message(const std::string& line) {
    if (terminal_) {
        ClearBoard();
        Write(line + "\n");
        // Redraw at once so the board does not vanish until the next update.
        if (!last_.empty()) {
            std::string s;
            for (size_t i = 0; i < last_.size(); ++i) {
                s += last_[i];
                if (i + 1 < last_.size()) {
                    s += "\n";
                }
            }
            drawnLines_ = static_cast<int>(last_.size());
            Write(s);
        }
    } else {
        Write(line + "\n");
    }
}

void StatusBoard::Finish() {
    if (terminal_ && drawnLines_ > 0) {
        Write("\n");
        // Makes a second call, such as the destructor's after an explicit Finish, write nothing.
        drawnLines_ = 0;
    }
}

std::string ProgressBar(double fraction, int width) {
    // Written as a negation so that NaN also becomes 0.
    if (!(fraction >= 0.0)) {
        fraction = 0.0;
    }
    fraction = std::min(fraction, 1.0);
    width = std::max(width, 1);
    // The bar rounds but the percentage rounds down, so 100% appears only when complete: 0.999 at
    // width 10 fills all ten cells yet reads 99%.
    const int filled = static_cast<int>(std::lround(fraction * width));
    std::string s = "[";
    s.append(static_cast<size_t>(filled), '#');
    s.append(static_cast<size_t>(width - filled), '-');
    char pct[16];
    std::snprintf(pct, sizeof(pct), "] %3d%%", static_cast<int>(std::floor(fraction * 100.0)));
    return s + pct;
}

// Units step by 1024, so 1536 gives "1.5 KiB".
std::string HumanBytes(double bytes) {
    char buf[32];
    if (bytes < 1024.0) {
        std::snprintf(buf, sizeof(buf), "%.0f B", bytes);
    } else if (bytes < 1024.0 * 1024.0) {
        std::snprintf(buf, sizeof(buf), "%.1f KiB", bytes / 1024.0);
    } else if (bytes < 1024.0 * 1024.0 * 1024.0) {
        std::snprintf(buf, sizeof(buf), "%.1f MiB", bytes / (1024.0 * 1024.0));
    } else {
        std::snprintf(buf, sizeof(buf), "%.2f GiB", bytes / (1024.0 * 1024.0 * 1024.0));
    }
    return buf;
}

std::string HumanDuration(double seconds) {
    char buf[32];
    if (!(seconds >= 0.0)) {
        seconds = 0.0;
    }
    if (seconds < 60.0) {
        std::snprintf(buf, sizeof(buf), "%.1fs", seconds);
    } else if (seconds < 3600.0) {
        // Whole seconds, fraction dropped: 185.9 gives "3m05s".
        const long s = static_cast<long>(seconds);
        std::snprintf(buf, sizeof(buf), "%ldm%02lds", s / 60, s % 60);
    } else {
        // From an hour on, seconds are dropped too: 3725 is 62 minutes, "1h02m".
        const long m = static_cast<long>(seconds / 60.0);
        std::snprintf(buf, sizeof(buf), "%ldh%02ldm", m / 60, m % 60);
    }
    return buf;
}

}  // namespace ovx4tool
