/*
 * Turns ping times, counts and file paths into text, each helper working from its arguments alone.
 */
#include "ovx4/util.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <cmath>
#include <cstdio>

namespace ovx4tool {

std::string FormatPingTime(double seconds) {
    // Ping times count local wall-clock time, so no time zone conversion is applied.
    if (!std::isfinite(seconds) || seconds < 0.0 || seconds > 1e11) {
        return "(no time)";
    }
    const long long micros = std::llround(seconds * 1e6);
    const boost::posix_time::ptime t =
        boost::posix_time::ptime(boost::gregorian::date(1980, 1, 1)) +
        boost::posix_time::microseconds(micros);
    const boost::gregorian::date d = t.date();
    const boost::posix_time::time_duration tod = t.time_of_day();
    char buf[64];
    std::snprintf(buf, sizeof(buf), "%04d-%02d-%02d %02d:%02d:%02d.%03d",
                  static_cast<int>(d.year()), static_cast<int>(d.month()),
                  static_cast<int>(d.day()), static_cast<int>(tod.hours()),
                  static_cast<int>(tod.minutes()), static_cast<int>(tod.seconds()),
                  static_cast<int>(tod.fractional_seconds() / 1000));
    return buf;
}

std::string WithThousands(uint64_t value) {
    std::string digits = std::to_string(value);
    std::string out;
    const size_t n = digits.size();
    for (size_t i = 0; i < n; ++i) {
        out += digits[i];
        // A comma follows when a multiple of three digits remains: in 12894210 the first comes
        // after "12", with six left.
        if (i + 1 < n && (n - i - 1) % 3 == 0) {
            out += ',';
        }
    }
    return out;
}

std::string WithSuffix(const std::string& path, const std::string& suffix) {
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    // No extension when the last dot is missing, lies in a folder name ("a.b/fan") or starts the
    // file name ("dir/.cfg"); the suffix then goes at the end, as in "a.b/fan_2".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) ||
        dot == (slash == std::string::npos ? 0 : slash + 1)) {
        return path + "_" + suffix;
    }
    return path.substr(0, dot) + "_" + suffix + path.substr(dot);
}

}  // namespace ovx4tool
