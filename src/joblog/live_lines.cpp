#include "joblog/live_lines.h"

namespace skerrow::joblog {

namespace {

// The length of the time stamp prefix the log bridge writes before a line:
// "2006-01-02T15:04:05.1234567Z ".
constexpr std::size_t kTimeStampPrefix = 29;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Whether the line begins with "dddd-dd-ddTdd:dd:dd?dddddddZ " (any byte
// where the fraction's dot stands).
bool hasTimeStampPrefix(std::string_view line) {
    static constexpr std::string_view kPattern = "dddd-dd-ddTdd:dd:dd?dddddddZ ";
    if (line.size() < kPattern.size()) return false;
    for (std::size_t i = 0; i < kPattern.size(); ++i) {
        char p = kPattern[i];
        if (p == 'd') {
            if (!isDigit(line[i])) return false;
        } else if (p != '?' && line[i] != p) {
            return false;
        }
    }
    return true;
}

}  // namespace

void AppendLiveLines(std::vector<std::string>& lines, std::string_view text) {
    for (;;) {
        std::size_t end = text.find('\n');
        auto line = text.substr(0, end);
        if (hasTimeStampPrefix(line)) line.remove_prefix(kTimeStampPrefix);
        lines.emplace_back(line);
        if (end == std::string_view::npos) return;
        text.remove_prefix(end + 1);
    }
}

std::int64_t CountLiveLines(std::string_view text) {
    std::int64_t count = 1;
    for (auto at = text.find('\n'); at != std::string_view::npos; at = text.find('\n', at + 1)) ++count;
    return count;
}

}  // namespace skerrow::joblog
