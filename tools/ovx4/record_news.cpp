#include "ovx4/record_news.h"

#include <boost/filesystem/path.hpp>

#include <cstdlib>

namespace ovx4tool {

namespace {

// "Error recording to <path>\n<reason>"
const std::string kFailed = "Error recording to ";
// "Recording is behind: N images not written to <path>"
const std::string kBehind = "Recording is behind: ";

bool StartsWith(const std::string& text, const std::string& start) {
    return text.compare(0, start.size(), start) == 0;
}

}  // namespace

void RecordNews::Note(const std::string& text) {
    if (StartsWith(text, kFailed)) {
        const size_t newline = text.find('\n', kFailed.size());
        const std::string path = text.substr(kFailed.size(), newline - kFailed.size());
        lastReason_ = newline == std::string::npos ? "" : text.substr(newline + 1);
        lastFile_ = boost::filesystem::path(path).filename().string();
        failures_.push_back(path + ": " + (lastReason_.empty() ? "unknown reason" : lastReason_));
    } else if (StartsWith(text, kBehind)) {
        // A count that does not read leaves the text shown but the run still counts as lossy.
        const unsigned long long n = std::strtoull(text.c_str() + kBehind.size(), nullptr, 10);
        notWritten_ += n != 0 ? n : 1;
    }
}

std::string RecordNews::StatusLine() const {
    return "recording FAILED: " + lastFile_ + ": " + lastReason_;
}

}  // namespace ovx4tool
