/*
 * Implements the configure prompts on a pair of streams. It falls back to defaults when there is
 * no terminal or the answer cannot be used. Each prompt is printed only on a terminal, and one
 * trimmed line is then read through readLine. A failed read, an invalid number or the lack of a
 * terminal gives the default, or every option for a multiple choice. The fallback message is
 * printed even without a terminal.
 */
#include "cli/survey.h"

#include <iostream>
#include <unistd.h>

#include <fmt/core.h>

#include "common/strings.h"

namespace skerrow::cli {

Interactive::Interactive(std::istream& in, std::ostream& out, bool terminal)
    : in_(in), out_(out), terminal_(terminal) {}

Interactive Interactive::OnStandardStreams() {
    // Both ends must be terminals: piped input or redirected output turns prompting off.
    return Interactive(std::cin, std::cout, ::isatty(STDIN_FILENO) == 1 && ::isatty(STDOUT_FILENO) == 1);
}

bool Interactive::readLine(std::string& line) {
    // Without a terminal nothing is read, so each question takes its fallback at once.
    if (!terminal_) return false;
    // Flushed so the prompt shows before the read blocks.
    out_.flush();
    if (!std::getline(in_, line)) return false;
    line = std::string(common::TrimSpace(line));
    return true;
}

std::string Interactive::GetInput(const std::string& message, const std::string& defaultValue) {
    if (terminal_) {
        out_ << "? " << message;
        if (!defaultValue.empty()) out_ << " (" << defaultValue << ")";
        out_ << " ";
    }
    std::string line;
    if (!readLine(line)) {
        out_ << "Failed to retrieve your choice using default: " << defaultValue << "\n";
        return defaultValue;
    }
    // An empty line, or one of only spaces after trimming, takes the default.
    return line.empty() ? defaultValue : line;
}

namespace {

void showOptions(std::ostream& out, const std::vector<std::string>& options) {
    for (std::size_t i = 0; i < options.size(); ++i) out << fmt::format("  {}) {}\n", i + 1, options[i]);
}

// A number from 1 to count, or 0.
std::size_t parseChoice(std::string_view word, std::size_t count) {
    std::size_t n = 0;
    // More than nine digits is refused before the loop, so n stays below a billion and cannot
    // overflow. For example, with count 5, "3" gives 3, while "0", "6" and "3a" give 0.
    if (word.empty() || word.size() > 9) return 0;
    for (char c : word) {
        if (c < '0' || c > '9') return 0;
        n = n * 10 + static_cast<std::size_t>(c - '0');
    }
    return n >= 1 && n <= count ? n : 0;
}

}  // namespace

std::string Interactive::GetSelectInput(const std::string& /*message*/, const std::vector<std::string>& options,
                                        const std::string& defaultValue) {
    // The one choice asked for is the runner group, whatever the caller says.
    if (terminal_) {
        out_ << "? Choose a runner group:\n";
        showOptions(out_, options);
        out_ << fmt::format("  number [{}]: ", defaultValue);
    }
    std::string line;
    if (readLine(line)) {
        // Enter alone keeps the default. With options {a, b}, "2" returns b, and "3" falls through
        // to the fallback message.
        if (line.empty()) return defaultValue;
        if (auto n = parseChoice(line, options.size())) return options[n - 1];
    }
    out_ << "Failed to retrieve your choice using default runner group: " << defaultValue << "\n";
    return defaultValue;
}

std::vector<std::string> Interactive::GetMultiSelectInput(const std::string& message,
                                                          const std::vector<std::string>& options) {
    if (terminal_) {
        out_ << "? " << message << "\n";
        showOptions(out_, options);
        out_ << "  numbers separated by commas (empty for all): ";
    }
    std::string line;
    if (readLine(line)) {
        // An empty line means all options. "1, 3" picks the first and third, "2,2" gives the
        // second option twice, and one bad entry such as "1,x" discards the whole answer.
        if (line.empty()) return options;
        std::vector<std::string> chosen;
        bool valid = true;
        for (const auto& word : common::SplitString(line, ",")) {
            auto n = parseChoice(common::TrimSpace(word), options.size());
            if (n == 0) {
                valid = false;
                break;
            }
            chosen.push_back(options[n - 1]);
        }
        if (valid) return chosen;
    }
    out_ << "Failed to retrieve your choice selecting all: " << common::FormatList(options) << "\n";
    return options;
}

}  // namespace skerrow::cli
