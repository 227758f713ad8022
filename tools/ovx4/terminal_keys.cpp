/*
 * Switches the terminal on standard input to unbuffered, silent key input for the object's
 * lifetime and polls it for single bytes.
 */
#include "ovx4/terminal_keys.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace ovx4tool {

TerminalKeys::TerminalKeys() {
    // Only in the foreground: a background process that changes the terminal is stopped.
    if (isatty(0) != 1 || tcgetpgrp(0) != getpgrp() || tcgetattr(0, &saved_) != 0) {
        return;
    }
    termios t = saved_;
    t.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    // With both VMIN and VTIME at 0, read returns at once even when no byte is there.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    active_ = tcsetattr(0, TCSANOW, &t) == 0;
}

TerminalKeys::~TerminalKeys() {
    if (active_) {
        tcsetattr(0, TCSANOW, &saved_);
    }
}

int TerminalKeys::Poll() {
    if (!active_) {
        return -1;
    }
    pollfd p{0, POLLIN, 0};
    if (::poll(&p, 1, 0) != 1 || (p.revents & POLLIN) == 0) {
        return -1;
    }
    // Unsigned, so a byte of 0x80 or above cannot be mistaken for the -1 that means no key.
    unsigned char c;
    ssize_t n;
    while ((n = ::read(0, &c, 1)) < 0 && errno == EINTR) {
    }
    return n == 1 ? c : -1;
}

}  // namespace ovx4tool
