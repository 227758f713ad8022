// Small text helpers shared by the verbs.
#pragma once

#include <cstdint>
#include <string>

namespace ovx4tool {

// A ping time (seconds since 1980-01-01 00:00:00 local wall-clock time) as local date and time
// "2024-05-17 13:45:02.125". Times that cannot be a date give "(no time)".
std::string FormatPingTime(double secondsSince1980);

// 12894210 -> "12,894,210".
std::string WithThousands(uint64_t value);

// "dir/name.ext" with "_<suffix>" put before the extension: ("fan.png", "2") -> "fan_2.png".
std::string WithSuffix(const std::string& path, const std::string& suffix);

}  // namespace ovx4tool
