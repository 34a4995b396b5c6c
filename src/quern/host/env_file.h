// The files through which steps set variables, state and outputs: lines of
// NAME=value, and multi-line values as NAME<<DELIMITER ... DELIMITER.
#pragma once

#include <cstddef>

#include "common/error.h"
#include "common/io.h"
#include "quern/host/container.h"

namespace quern::host {

// The longest line an environment file may have.
inline constexpr std::size_t kMaxEnvFileLine = std::size_t{1} << 30;

// Reads the file's lines into env (a later name overwrites an earlier one;
// entries read before a failure stay). A line with "=" before any "<<" sets
// the text before "=" to everything after it; otherwise "NAME<<DELIMITER"
// takes the following lines up to a line equal to DELIMITER, joined with
// line feeds. Line ends are line feeds with an optional carriage return; a
// byte-order mark at the start is dropped. Errors:
//   invalid format delimiter 'EOF' not found before end of file
//   invalid format 'line', expected a line with '=' or '<<'
// and the reader's own errors. A line never exists in more than one copy
// while it is read, so long values cost their size once.
common::Status ParseEnvFile(common::Reader& file, EnvMap& env, std::size_t maxLine = kMaxEnvFileLine);

}  // namespace quern::host
