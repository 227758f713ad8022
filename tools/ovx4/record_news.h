// What the library tells of a recording in its status texts (message 5): a recording that
// failed, with the system's reason, and images that were never written because the disk fell
// behind. ovx4 live shows both as they come and judges the run by them at the end.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ovx4tool {

// Not thread-safe: the caller guards it.
class RecordNews {
  public:
    // Notes one status text; texts about anything else leave it as it was.
    void Note(const std::string& text);

    bool Failed() const { return !failures_.empty(); }
    // Every failure as one line, "<path>: <reason>", in the order told.
    const std::vector<std::string>& Failures() const { return failures_; }
    // Images delivered while recording that never reached the file.
    uint64_t ImagesNotWritten() const { return notWritten_; }
    // "recording FAILED: <file>: <reason>" for the status line, about the newest failure.
    std::string StatusLine() const;

  private:
    std::vector<std::string> failures_;
    std::string lastFile_;    // the name (not the folder) of the newest failure's path
    std::string lastReason_;  // its reason
    uint64_t notWritten_ = 0;
};

}  // namespace ovx4tool
