// Environment files in dotenv syntax: the variables a service reads at start.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"

namespace common {

// The variables of a file, in the order they appear.
using DotenvEntries = std::vector<std::pair<std::string, std::string>>;
// The value of a variable outside the file, or nothing when it is unset.
using DotenvLookup = std::function<std::optional<std::string>(const std::string& name)>;

// Parses dotenv text. Each line is empty, a comment ("# ..."), or
// "[export ]NAME=VALUE" (blanks around "=" allowed; NAME letters, digits and
// "_", not starting with a digit). VALUE is:
//   - empty;
//   - 'single quoted': taken as written, may span lines;
//   - "double quoted": \n \r \t \" \\ \$ are escapes (any other backslash
//     stays), $NAME and ${NAME} expand, may span lines;
//   - unquoted: up to the line end or a comment (a "#" that starts the
//     value or follows a blank), trailing blanks dropped; \$ gives "$", $NAME and ${NAME} expand.
// After a closing quote only blanks and a comment may follow. A name expands
// to its value from an earlier line of the text, else to lookup's, else to
// nothing. Line ends are line feeds with an optional carriage return; a
// byte-order mark at the start is dropped. Errors name the line ("line 3:
// ..."): a line that is no assignment, a bad name, an unterminated quote or
// "${", text after a closing quote, a NUL byte.
Result<DotenvEntries> ParseDotenv(std::string_view text, const DotenvLookup& lookup);

// Reads the file and sets its variables in the process environment,
// overriding those already set; names expand against the process
// environment. On any error (the file's or a line's) nothing is set.
Status LoadDotenv(const std::string& path);

}  // namespace common
