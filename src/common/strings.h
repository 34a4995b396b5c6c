// Small text helpers: ASCII case folding, splitting and trimming, Go-style
// quoting, and the "%v" rendering of string lists and maps that the system's
// messages use.
#pragma once

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace common {

// Equal when compared ignoring the case of ASCII letters.
bool EqualFold(std::string_view a, std::string_view b);

// The text with ASCII letters in lower case; other bytes unchanged.
std::string ToLower(std::string_view text);

// The parts of text between occurrences of sep. An empty text gives one empty
// part; a separator at either end gives an empty first or last part. An empty
// sep gives the whole text as the only part.
std::vector<std::string> SplitString(std::string_view text, std::string_view sep);

// The text without leading and trailing ASCII white space.
std::string_view TrimSpace(std::string_view text);

// The text in double quotes with quotes, backslashes, control characters and
// invalid UTF-8 escaped, the way Go's "%q" writes a string.
std::string Quote(std::string_view text);

// Where to break a line that is longer than limit bytes (limit > 0): after
// the last blank (space or tab) in the last quarter of the first limit bytes,
// so that a word (a token, a secret that the log masks) stays whole on one
// line; without one, at limit, moved back to the start of a UTF-8 sequence.
// Never 0 for a text longer than limit.
std::size_t LineBreakPoint(std::string_view text, std::size_t limit);

// The "%v" form of a double: the shortest text that reads back as the same
// number, in exponent form when the decimal exponent is below -4 or at least
// 6 ("1e+06", "1.5e-05"), otherwise plain ("123456", "0.001", "2"); "NaN",
// "+Inf" and "-Inf".
std::string FormatFloat(double value);

// "[a b c]": the "%v" form of a list of strings.
std::string FormatList(std::span<const std::string> items);

// "map[k:v k2:v2]": the "%v" form of a string map, keys in sorted order.
std::string FormatMap(const std::map<std::string, std::string>& items);

}  // namespace common
