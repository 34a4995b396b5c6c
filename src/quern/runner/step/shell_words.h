// Splitting a command line into words by POSIX shell quoting rules.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace quern::runner {

// The words of a command line. Blanks, tabs and line feeds separate words
// outside quotes. Single quotes keep everything up to the next single quote;
// inside double quotes a backslash escapes only "$", "`", "\"", "\\" and a
// line feed, and is kept before any other character; outside quotes a
// backslash keeps the next character ("\" and a line feed join two lines).
// Quotes that hold nothing still make a word (`a ''` has two words). No
// expansion of any kind takes place. An unterminated quote or a backslash at
// the very end is an error.
common::Result<std::vector<std::string>> SplitShellWords(std::string_view line);

}  // namespace quern::runner
