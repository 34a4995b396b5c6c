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
// Gets one or more consecutive lines, each with its line feed.
using LinesHandler = std::function<void(std::string_view lines)>;

// The longest piece that waits for its line feed.
inline constexpr std::size_t kMaxPendingLine = 64 * 1024;

// A writer that calls the handlers, in order, once per complete line, and
// hands the lines that every handler passed on to output in batches: the
// lines of one write together, so that a chatty process costs one call of
// output per read rather than one per line. A batch is handed on at the end
// of each write, and before the handlers see a line that begins as a
// workflow command does ("::" or "##["): what a handler logs for a command
// then follows the output printed before it. A last piece without line feed
// waits for the writes that complete it; once it passes kMaxPendingLine
// bytes, its start goes on as a line of its own (broken where
// common::LineBreakPoint says, a line feed added), so that output without
// line feeds does not fill memory. The writer is used by one writer at a
// time.
common::Writer NewLineWriter(std::vector<LineHandler> handlers, LinesHandler output = {});

}  // namespace quern::runner
