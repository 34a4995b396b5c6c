// Entries of a step's output. The engine logs what a step prints in
// batches: one entry, marked with the field "raw_output", holds one or more
// consecutive lines of the output, each with its line feed (the last one
// possibly without). Formatters and maskers treat each line of such an entry
// as if it had been logged on its own.
#pragma once

#include <string_view>

#include "common/log.h"

namespace quern::runner {

inline constexpr std::string_view kRawOutputField = "raw_output";

// Whether the entry holds a step's output.
bool IsRawOutput(const common::log::Entry& entry);

// Calls line(text) for each line of a raw output message, with its line
// feed; an empty message has none.
template <class LineFunction>
void ForEachOutputLine(std::string_view message, LineFunction&& line) {
    while (!message.empty()) {
        auto end = message.find('\n');
        auto length = end == std::string_view::npos ? message.size() : end + 1;
        line(message.substr(0, length));
        message.remove_prefix(length);
    }
}

}  // namespace quern::runner
