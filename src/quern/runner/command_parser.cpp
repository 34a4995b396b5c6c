#include "quern/runner/command_parser.h"

#include "common/strings.h"

namespace quern::runner {

namespace {

// Reads "<open>NAME[ PROPS]<close>DATA" followed by one or more carriage
// returns and line feeds up to the end, the way a leftmost-first,
// greedy regular expression does ("open([^ ]+)(?: (.+))?close([^\r\n]*)[\r\n]+$"),
// in one pass over the line instead of a matcher's submatch search:
// - DATA holds no line break, so the separator ends after the body's last
//   line break (the body being the line without its line ends);
// - NAME holds no blank, so with properties it ends at the first blank, and
//   the greedy properties reach to the last separator;
// - without properties (no blank, or nothing fits after it) NAME reaches to
//   the last separator before the first blank.
std::optional<rawActionCommand> parseForm(std::string_view line, std::string_view open, std::string_view close,
                                          std::string_view separator) {
    auto bodyEnd = line.find_last_not_of("\r\n") + 1;  // 0 when the line is all line ends
    if (bodyEnd == line.size() || bodyEnd < open.size()) return std::nullopt;
    auto body = line.substr(0, bodyEnd);
    auto lastBreak = body.find_last_of("\r\n");
    const size_t dataStart = lastBreak == std::string_view::npos ? 0 : lastBreak + 1;
    const size_t nameStart = open.size();
    auto blank = body.find(' ', nameStart);
    // The last separator at or after from whose data holds no line break.
    auto lastSeparator = [&](size_t from, size_t before) -> std::optional<size_t> {
        if (before <= from) return std::nullopt;
        auto at = body.rfind(close, before - 1);
        if (at == std::string_view::npos || at < from || at + close.size() < dataStart) return std::nullopt;
        return at;
    };
    auto command = [&](size_t nameEnd, std::string_view properties, size_t separatorAt) {
        return rawActionCommand{std::string(body.substr(nameStart, nameEnd - nameStart)),
                                parseKeyValuePairs(properties, separator),
                                std::string(body.substr(separatorAt + close.size()))};
    };
    if (blank != std::string_view::npos && blank > nameStart) {
        if (auto at = lastSeparator(blank + 2, body.size())) {
            auto properties = body.substr(blank + 1, *at - blank - 1);
            if (properties.find('\n') == std::string_view::npos) return command(blank, properties, *at);
        }
    }
    auto nameLimit = blank == std::string_view::npos ? body.size() : blank;
    if (auto at = lastSeparator(nameStart + 1, nameLimit)) return command(*at, "", *at);
    return std::nullopt;
}

struct Escape {
    std::string_view from;
    char to;
};

constexpr Escape kDataEscapes[] = {{"%25", '%'}, {"%0D", '\r'}, {"%0A", '\n'}};
constexpr Escape kPropertyEscapes[] = {{"%25", '%'}, {"%0D", '\r'}, {"%0A", '\n'}, {"%3A", ':'}, {"%2C", ','}};

template <size_t N>
std::string unescape(std::string_view text, const Escape (&escapes)[N]) {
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
    if (line.starts_with("::")) return parseForm(line, "::", "::", ",");
    if (line.starts_with("##[")) return parseForm(line, "##[", "]", ";");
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
