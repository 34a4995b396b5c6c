// The wire forms of points in time: UTC with seven or three fraction digits,
// and RFC 3339 parsing.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "common/error.h"

namespace common {

// "2006-01-02T15:04:05.1234567Z": UTC, exactly seven fraction digits (the
// time is truncated, never rounded, to 100 ns).
std::string FormatTimeSeven(std::chrono::system_clock::time_point time);

// "2006-01-02T15:04:05.123Z": UTC, exactly three fraction digits (truncated).
std::string FormatTimeMillis(std::chrono::system_clock::time_point time);

// Parses "2006-01-02T15:04:05Z" or "2006-01-02T15:04:05.999999999+07:00": a
// fraction of any length (digits beyond nanoseconds are dropped), and "Z" or
// a "+hh:mm"/"-hh:mm" offset. Times the clock cannot hold are an error.
Result<std::chrono::system_clock::time_point> ParseRFC3339(std::string_view text);

}  // namespace common
