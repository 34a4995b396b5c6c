// Reading workflow command lines that a step prints on its output:
// "::name props::data" and the older "##[name props]data".
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace quern::runner {

// A command line taken apart; Data and the property values still escaped.
struct RawActionCommand {
    std::string Name;
    std::map<std::string, std::string> Properties;
    std::string Data;
};

// The command in line (which includes its line end), or nothing when line is
// no command; a line without a line end is none. "::name props::data" has
// its properties separated by ",", "##[name props]data" by ";". The name is
// the longest run without a blank that still leaves a match, so
// "::a::b::c" is the command "a::b" with the data "c".
std::optional<RawActionCommand> tryParseRawActionCommand(std::string_view line);

// The pieces of text between separators that are "key=value" with exactly
// one "="; other pieces are dropped. Nothing is trimmed.
std::map<std::string, std::string> parseKeyValuePairs(std::string_view text, std::string_view separator);

// One left-to-right pass that replaces "%25", "%0D" and "%0A" (upper case
// only) by "%", a carriage return and a line feed; replaced text is not
// looked at again, so "%250A" gives "%0A".
std::string unescapeCommandData(std::string_view text);
// unescapeCommandData, and also "%3A" and "%2C" to ":" and ",".
std::string unescapeCommandProperty(std::string_view text);

}  // namespace quern::runner
