/*
 * Checks the argument counts of expression functions and turns context entries of the form
 * name(min,max) into BasicFunctionInfo. The basic check reports too few and too many against
 * inclusive bounds, and the odd variant adds a message for an even count. ParseFunctionEntry takes
 * only ASCII letters, digits and underscore in the name, and decimal bounds or MAX as the upper
 * one; any other entry gives nullopt.
 */
#include "quern/schema/function_info.h"

#include <charconv>

#include <fmt/core.h>

namespace quern::schema {
namespace {

bool isNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// A run of decimal digits as a number; nullopt when empty or out of range.
std::optional<std::int64_t> parseCount(std::string_view digits) {
    // Signs and spaces are refused before from_chars runs, so "-1" and " 2" give nullopt; a value
    // that overflows int64 fails through ec.
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

}  // namespace

std::vector<std::string> BasicFunctionInfo::Check(std::int64_t count) const {
    std::vector<std::string> problems;
    if (count < Min) problems.push_back(fmt::format("Too few parameters supplied: '{}'", Name));
    if (count > Max) problems.push_back(fmt::format("Too many parameters supplied: '{}'", Name));
    return problems;
}

std::vector<std::string> OddFunctionInfo::Check(std::int64_t count) const {
    auto problems = BasicFunctionInfo::Check(count);
    // For case, 4 arguments give just the odd message, while 2 give both "Too few" and the odd
    // message.
    if (count % 2 == 0) {
        problems.push_back(fmt::format("Even number of parameters supplied, requires an odd number of parameters: '{}'",
                                       Name));
    }
    return problems;
}

std::optional<BasicFunctionInfo> ParseFunctionEntry(std::string_view entry) {
    size_t open = entry.find('(');
    // Entries with an empty name, no '(' or no closing ')' are rejected.
    if (open == 0 || open == std::string_view::npos || !entry.ends_with(')')) return std::nullopt;
    std::string_view name = entry.substr(0, open);
    for (char c : name) {
        if (!isNameChar(c)) return std::nullopt;
    }
    // This is the text between the parentheses. "hashFiles(1,MAX)" gives min 1 and max
    // kMaxParameters; "f(1, 2)" fails because of the space before 2. A min greater than max is
    // still accepted.
    std::string_view bounds = entry.substr(open + 1, entry.size() - open - 2);
    size_t comma = bounds.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    auto min = parseCount(bounds.substr(0, comma));
    std::string_view maxText = bounds.substr(comma + 1);
    auto max = maxText == "MAX" ? std::optional<std::int64_t>(kMaxParameters) : parseCount(maxText);
    if (!min || !max) return std::nullopt;
    return BasicFunctionInfo(std::string(name), *min, *max);
}

}  // namespace quern::schema
