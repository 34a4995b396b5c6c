/*
 * Builds one logfmt line per entry: time, level and msg first, then each field rendered through
 * FieldValue::String. Pairs are written as key=value, separated by single spaces, and the line
 * ends with a newline.
 */
#include "common/log_text_formatter.h"

#include <algorithm>

#include "common/strings.h"
#include "common/time_format.h"

namespace common::log {

namespace {

bool needsQuoting(std::string_view text) {
    const auto plain = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::string_view("-._/@^+").find(c) != std::string_view::npos;
    };
    // An empty value counts as needing quotes, so it shows as key="" rather than key=.
    return text.empty() || !std::ranges::all_of(text, plain);
}

void appendPair(std::string& line, std::string_view key, std::string_view value) {
    // Keys are written as given, never checked or quoted.
    if (!line.empty()) line += ' ';
    line += key;
    line += '=';
    line += needsQuoting(value) ? Quote(value) : std::string(value);
}

}  // namespace

std::string TextFormatter::Format(const Entry& entry) {
    std::string line;
    appendPair(line, "time", FormatTimeMillis(entry.time));
    appendPair(line, "level", LevelName(entry.level));
    appendPair(line, "msg", entry.message);
    for (const auto& field : entry.fields) appendPair(line, field.key, field.value.String());
    line += '\n';
    return line;
}

}  // namespace common::log
