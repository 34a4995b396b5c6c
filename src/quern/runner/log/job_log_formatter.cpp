/*
 * Turns log entries into console lines. Format splits raw output into one line each. formatLine
 * labels a line with the entry's job field, adds dry-run and debug markers, and uses ANSI colours
 * when colored_ is set. ColoredOutput decides colour from CLICOLOR_FORCE, CLICOLOR and whether the
 * output is a terminal.
 */
#include "quern/runner/log/job_log_formatter.h"

#include <cstdlib>
#include <string_view>

#include <fmt/format.h>

#include "quern/runner/log/raw_output.h"

namespace quern::runner {

namespace {

// False when the key is absent or does not hold a bool.
bool flag(const common::log::Entry& entry, std::string_view key) {
    const auto* value = entry.Find(key);
    const bool* set = value != nullptr ? value->Get<bool>() : nullptr;
    return set != nullptr && *set;
}

std::string text(const common::log::Entry& entry, std::string_view key) {
    const auto* value = entry.Find(key);
    return value != nullptr ? value->String() : std::string();
}

}  // namespace

std::string JobLogFormatter::Format(const common::log::Entry& entry) {
    if (IsRawOutput(entry)) {
        // One line of the console per line of output.
        std::string lines;
        ForEachOutputLine(entry.message, [&](std::string_view line) { lines += formatLine(entry, line); });
        return lines;
    }
    return formatLine(entry, entry.message);
}

std::string JobLogFormatter::formatLine(const common::log::Entry& entry, std::string_view message) const {
    // Drops one trailing newline because a newline is appended below: "done\n" becomes "done" and
    // then "done\n" again.
    if (!message.empty() && message.back() == '\n') message.remove_suffix(1);
    // A missing field gives an empty label, "[]".
    const std::string label = text(entry, logPrefixJobID_ ? "jobID" : "job");
    const std::string_view debug = entry.level == common::log::Level::Debug ? "[DEBUG] " : "";
    std::string line;
    if (colored_) {
        if (IsRawOutput(entry)) {
            line = fmt::format("\033[{}m|\033[0m {}", color_, message);
        } else if (flag(entry, "dryrun")) {
            line = fmt::format("\033[1m\033[{}m\033[7m*DRYRUN*\033[0m \033[{}m[{}] \033[0m{}{}", 37, color_, label,
                               debug, message);
        } else {
            line = fmt::format("\033[{}m[{}] \033[0m{}{}", color_, label, debug, message);
        }
    } else if (IsRawOutput(entry)) {
        line = fmt::format("[{}]   | {}", label, message);
    } else if (flag(entry, "dryrun")) {
        line = fmt::format("*DRYRUN* [{}] {}{}", label, debug, message);
    } else {
        line = fmt::format("[{}] {}{}", label, debug, message);
    }
    line += '\n';
    return line;
}

bool ColoredOutput(bool outputIsTerminal) {
    // Any value but "0", even an empty one, forces colour and takes precedence over CLICOLOR.
    if (const char* force = std::getenv("CLICOLOR_FORCE")) return std::string_view(force) != "0";
    if (const char* color = std::getenv("CLICOLOR"); color != nullptr && std::string_view(color) == "0") {
        return false;
    }
    return outputIsTerminal;
}

}  // namespace quern::runner
