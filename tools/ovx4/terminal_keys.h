// Single key presses from the user's terminal, read without waiting and without echo.
#pragma once

#include <termios.h>

namespace ovx4tool {

// While it lives, and only when standard input is a terminal, the terminal hands over each key
// as it is pressed (no line editing, no echo); Ctrl-C still interrupts. The terminal's settings
// come back with the destructor. One instance at a time, main thread.
class TerminalKeys {
  public:
    TerminalKeys();
    ~TerminalKeys();
    TerminalKeys(const TerminalKeys&) = delete;
    TerminalKeys& operator=(const TerminalKeys&) = delete;

    // True when keys can be read (standard input is a terminal).
    bool Active() const { return active_; }

    // The next key pressed, or -1 when none is waiting (or keys are not read).
    int Poll();

  private:
    bool active_ = false;
    termios saved_{};  // the terminal's settings before
};

}  // namespace ovx4tool
