// The lines the live feed shows of a block of log text: the text split at
// each line feed (a text ending in one has an empty last line), each line
// without the time stamp prefix the log bridge writes before it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace skerrow::joblog {

// Appends the lines of the text to lines (reserving room is the caller's).
void AppendLiveLines(std::vector<std::string>& lines, std::string_view text);

// How many lines AppendLiveLines makes of the text (one more than its line
// feeds), without making them.
std::int64_t CountLiveLines(std::string_view text);

}  // namespace skerrow::joblog
