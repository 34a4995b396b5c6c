#include "quern/runner/command_parser.h"

#include <re2/re2.h>

#include "common/strings.h"

namespace quern::runner {

namespace {

// Commands are read byte by byte: a line that is not valid UTF-8 is still
// a command when it has the shape of one.
RE2::Options latin1() {
    RE2::Options options;
    options.set_encoding(RE2::Options::EncodingLatin1);
    options.set_log_errors(false);
    return options;
}

std::optional<rawActionCommand> match(std::string_view line, const RE2& pattern, std::string_view separator) {
    std::string name, properties, data;
    if (!RE2::FullMatch(line, pattern, &name, &properties, &data)) return std::nullopt;
    return rawActionCommand{std::move(name), parseKeyValuePairs(properties, separator), std::move(data)};
}

struct escape {
    std::string_view from;
    char to;
};

constexpr escape kDataEscapes[] = {{"%25", '%'}, {"%0D", '\r'}, {"%0A", '\n'}};
constexpr escape kPropertyEscapes[] = {{"%25", '%'}, {"%0D", '\r'}, {"%0A", '\n'}, {"%3A", ':'}, {"%2C", ','}};

template <size_t N>
std::string unescape(std::string_view text, const escape (&escapes)[N]) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        bool replaced = false;
        if (text[i] == '%') {
            for (const auto& [from, to] : escapes) {
                if (text.substr(i, from.size()) == from) {
                    out.push_back(to);
                    i += from.size();
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced) out.push_back(text[i++]);
    }
    return out;
}

}  // namespace

std::optional<rawActionCommand> tryParseRawActionCommand(std::string_view line) {
    static const RE2 command(R"(::([^ ]+)(?: (.+))?::([^\r\n]*)[\r\n]+)", latin1());
    static const RE2 legacy(R"(##\[([^ ]+)(?: (.+))?\]([^\r\n]*)[\r\n]+)", latin1());
    // Most lines are plain output: look no further than their first bytes.
    if (line.starts_with("::")) return match(line, command, ",");
    if (line.starts_with("##[")) return match(line, legacy, ";");
    return std::nullopt;
}

std::map<std::string, std::string> parseKeyValuePairs(std::string_view text, std::string_view separator) {
    std::map<std::string, std::string> pairs;
    for (const auto& piece : common::SplitString(text, separator)) {
        auto parts = common::SplitString(piece, "=");
        if (parts.size() == 2) pairs[parts[0]] = parts[1];
    }
    return pairs;
}

std::string unescapeCommandData(std::string_view text) { return unescape(text, kDataEscapes); }

std::string unescapeCommandProperty(std::string_view text) { return unescape(text, kPropertyEscapes); }

}  // namespace quern::runner
