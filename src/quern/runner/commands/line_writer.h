// Turns a byte stream (a process's output) into lines for the log.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>
#include <vector>

#include "common/io.h"

namespace quern::runner {

// Gets one line with its line feed; false stops the chain for that line.
using LineHandler = std::function<bool(std::string_view line)>;

// The longest piece that waits for its line feed.
inline constexpr std::size_t kMaxPendingLine = 64 * 1024;

// A writer that calls the handlers, in order, once per complete line. A
// last piece without line feed waits for the writes that complete it; once
// it passes kMaxPendingLine bytes, its start goes on as a line of its own
// (broken where common::LineBreakPoint says, a line feed added), so that
// output without line feeds does not fill memory. The writer is used by
// one writer at a time.
common::Writer NewLineWriter(std::vector<LineHandler> handlers);

}  // namespace quern::runner
