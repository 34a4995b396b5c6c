/*
 * Parses problem-matcher JSON into compiled patterns and runs them over output lines.
 * ParseProblemMatchers unmarshals the text into the record structs, checks each matcher, and
 * compiles each pattern with a check of its group numbers against the expression.
 * ProblemMatcher::Match keeps next_ and captured_ between calls to follow a run of consecutive
 * lines; matchPattern gathers groups by key, and problem turns the gathered groups into the
 * result. ProblemMatchers keeps at most one matcher per owner and feeds every line to all of them.
 */
#include "quern/runner/commands/problem_matcher.h"

#include <algorithm>
#include <filesystem>
#include <tuple>

#include "common/json.h"
#include "common/strings.h"

namespace quern::runner {

namespace {

using common::Fail;
using common::json::Field;

// One entry of a matcher's "pattern" array as the JSON holds it. The numbers are capture-group
// indexes, and 0 means none.
struct PatternRecord {
    std::string Regexp;
    int File = 0;
    int FromPath = 0;
    int Line = 0;
    int EndLine = 0;
    int Column = 0;
    int EndColumn = 0;
    int Severity = 0;
    int Code = 0;
    int Message = 0;
    bool Loop = false;

    static constexpr auto JSONFields() {
        using P = PatternRecord;
        return std::make_tuple(Field{"regexp", &P::Regexp}, Field{"file", &P::File}, Field{"fromPath", &P::FromPath},
                               Field{"line", &P::Line}, Field{"endLine", &P::EndLine}, Field{"column", &P::Column},
                               Field{"endColumn", &P::EndColumn}, Field{"severity", &P::Severity},
                               Field{"code", &P::Code}, Field{"message", &P::Message}, Field{"loop", &P::Loop});
    }
};

// One entry of the "problemMatcher" array. Severity stays text here and is checked in
// ParseProblemMatchers.
struct MatcherRecord {
    std::string Owner;
    std::string Severity;
    std::vector<PatternRecord> Pattern;

    static constexpr auto JSONFields() {
        return std::make_tuple(Field{"owner", &MatcherRecord::Owner}, Field{"severity", &MatcherRecord::Severity},
                               Field{"pattern", &MatcherRecord::Pattern});
    }
};

struct MatcherFile {
    std::vector<MatcherRecord> ProblemMatcher;

    static constexpr auto JSONFields() {
        return std::make_tuple(Field{"problemMatcher", &MatcherFile::ProblemMatcher});
    }
};

// The level a severity names (linters and compilers say "info" for a notice).
std::optional<AnnotationLevel> levelOf(std::string_view severity) {
    // Case and surrounding blanks are ignored, so " Warning " gives Warning. An unknown word gives
    // nothing, and callers then fall back to another level.
    auto text = common::ToLower(common::TrimSpace(severity));
    if (text == "error") return AnnotationLevel::Error;
    if (text == "warning") return AnnotationLevel::Warning;
    if (text == "notice" || text == "info") return AnnotationLevel::Notice;
    return std::nullopt;
}

// Turns one record into a ProblemPattern. Every error names the owner and the expression.
common::Result<ProblemPattern> compilePattern(const MatcherRecord& matcher, const PatternRecord& record) {
    auto where = [&](std::string_view what) {
        return common::Errorf("problem matcher '{}': pattern '{}': {}", matcher.Owner, record.Regexp, what);
    };
    if (record.Regexp.empty()) return Fail(where("no regexp"));
    re2::RE2::Options options;
    // RE2 then logs nothing on a bad expression; its error text goes into the failure returned
    // below.
    options.set_log_errors(false);
    // The pointer is to a const RE2, so every copy of the pattern shares one compiled expression.
    auto regexp = std::make_shared<const re2::RE2>(record.Regexp, options);
    if (!regexp->ok()) return Fail(where(fmt::format("the regular expression does not compile: {}", regexp->error())));
    const int groups = regexp->NumberOfCapturingGroups();
    for (auto [name, group] : {std::pair{"file", record.File},
                               {"fromPath", record.FromPath},
                               {"line", record.Line},
                               {"endLine", record.EndLine},
                               {"column", record.Column},
                               {"endColumn", record.EndColumn},
                               {"severity", record.Severity},
                               {"code", record.Code},
                               {"message", record.Message}}) {
        // Groups are numbered from 1 to groups, and 0 stands for none. With 5 groups, "message": 6
        // fails as "message names group 6, and the expression has 5". A negative number fails the
        // same way.
        if (group < 0 || group > groups) {
            return Fail(where(fmt::format("{} names group {}, and the expression has {}", name, group, groups)));
        }
    }
    return ProblemPattern{std::move(regexp), record.File,    record.FromPath,  record.Line,
                          record.EndLine,    record.Column,  record.EndColumn, record.Severity,
                          record.Code,       record.Message, record.Loop};
}

}  // namespace

// The first bad matcher fails the whole file, so nothing from that file is registered.
common::Result<std::vector<ProblemMatcherConfig>> ParseProblemMatchers(std::string_view text) {
    MatcherFile file;
    if (auto status = common::json::Unmarshal(text, file); !status) {
        return Fail(common::Error::Wrap("the problem matcher file is not valid", status.error()));
    }
    std::vector<ProblemMatcherConfig> configs;
    for (const auto& matcher : file.ProblemMatcher) {
        if (matcher.Owner.empty()) return Fail("a problem matcher has no owner");
        if (matcher.Pattern.empty()) return Fail(common::Errorf("problem matcher '{}' has no pattern", matcher.Owner));
        // An empty severity is allowed and later means Error. Any other value must be one that
        // levelOf knows.
        if (!matcher.Severity.empty() && !levelOf(matcher.Severity)) {
            return Fail(common::Errorf("problem matcher '{}': unknown severity '{}'", matcher.Owner, matcher.Severity));
        }
        ProblemMatcherConfig config{matcher.Owner, matcher.Severity, {}};
        bool message = false;
        for (std::size_t i = 0; i < matcher.Pattern.size(); ++i) {
            const auto& record = matcher.Pattern[i];
            // A loop is refused on a lone pattern and on any pattern before the last.
            if (record.Loop && (matcher.Pattern.size() == 1 || i + 1 != matcher.Pattern.size())) {
                return Fail(common::Errorf("problem matcher '{}': only the last of several patterns may loop",
                                           matcher.Owner));
            }
            auto pattern = compilePattern(matcher, record);
            if (!pattern) return Fail(pattern.error());
            // Some pattern of the matcher must name a message group; it does not have to be the
            // last pattern.
            message = message || pattern->Message > 0;
            config.Patterns.push_back(std::move(*pattern));
        }
        if (!message) return Fail(common::Errorf("problem matcher '{}' has no message group", matcher.Owner));
        configs.push_back(std::move(config));
    }
    return configs;
}

ProblemMatcher::ProblemMatcher(ProblemMatcherConfig config) : config_(std::move(config)) {}

// Adds this pattern's groups into into, overwriting keys an earlier pattern set. A key is kept
// only when its group is named and took part in the match.
bool ProblemMatcher::matchPattern(const ProblemPattern& pattern, std::string_view line, Captures& into) const {
    const re2::StringPiece text(line.data(), line.size());
    // Most lines match nothing: the test without groups is the fast one.
    if (!re2::RE2::PartialMatch(text, *pattern.Regexp)) return false;
    // One slot more than the number of groups, because slot 0 holds the whole match.
    const int count = pattern.Regexp->NumberOfCapturingGroups() + 1;
    std::vector<re2::StringPiece> groups(static_cast<std::size_t>(count));
    if (!pattern.Regexp->Match(text, 0, text.size(), re2::RE2::UNANCHORED, groups.data(), count)) return false;
    for (auto [key, group] : {std::pair{"file", pattern.File},
                              {"fromPath", pattern.FromPath},
                              {"line", pattern.Line},
                              {"endLine", pattern.EndLine},
                              {"col", pattern.Column},
                              {"endColumn", pattern.EndColumn},
                              {"severity", pattern.Severity},
                              {"code", pattern.Code},
                              {"message", pattern.Message}}) {
        const auto& piece = groups[static_cast<std::size_t>(group)];
        if (group > 0 && piece.data() != nullptr) into.insert_or_assign(key, std::string(piece.data(), piece.size()));
    }
    return true;
}

// Builds the problem from everything the patterns of one run caught.
std::optional<Problem> ProblemMatcher::problem(const Captures& captures) const {
    auto text = [&](std::string_view key) -> std::string {
        auto found = captures.find(key);
        return found != captures.end() ? found->second : std::string();
    };
    Problem found;
    found.Message = text("message");
    // A blank message gives no problem, even though the patterns matched.
    if (common::TrimSpace(found.Message).empty()) return std::nullopt;
    // The captured severity wins if it is known, then the matcher's own, then Error. A captured
    // "fatal" in a matcher with "warning" gives Warning.
    found.Level = levelOf(text("severity")).value_or(levelOf(config_.Severity).value_or(AnnotationLevel::Error));
    if (auto file = text("file"); !file.empty()) {
        auto fromPath = text("fromPath");
        if (!fromPath.empty() && !file.starts_with('/')) {
            // With fromPath "src/lib/Makefile" and file "../a.c", the result is "src/lib/../a.c",
            // normalized to "src/a.c".
            file = (std::filesystem::path(fromPath).parent_path() / file).lexically_normal().string();
        }
        found.Properties["file"] = file;
    }
    for (const char* key : {"line", "endLine", "col", "endColumn", "code"}) {
        if (auto value = text(key); !value.empty()) found.Properties[key] = value;
    }
    return found;
}

// With next_ > 0, the line must continue the current run. Otherwise, or once the run breaks off,
// it is tried against the first pattern.
std::optional<Problem> ProblemMatcher::Match(std::string_view line) {
    const auto& patterns = config_.Patterns;
    if (next_ > 0) {
        auto captures = captured_;
        // Works on a copy of captured_, so each looping line starts from the earlier patterns'
        // groups alone and not from the previous loop line's.
        if (matchPattern(patterns[next_], line, captures)) {
            if (next_ + 1 < patterns.size()) {
                captured_ = std::move(captures);
                ++next_;
                return std::nullopt;
            }
            // A looping last pattern keeps what the earlier ones caught.
            if (!patterns[next_].Loop) {
                next_ = 0;
                captured_.clear();
            }
            return problem(captures);
        }
        // The run of lines broke off: the line may start a new one.
        next_ = 0;
        captured_.clear();
    }
    Captures captures;
    if (!matchPattern(patterns.front(), line, captures)) return std::nullopt;
    // A single pattern completes a problem on its own line and leaves no state behind.
    if (patterns.size() == 1) return problem(captures);
    captured_ = std::move(captures);
    next_ = 1;
    return std::nullopt;
}

void ProblemMatchers::Add(std::vector<ProblemMatcherConfig> configs) {
    for (auto& config : configs) {
        auto same = std::find_if(matchers_.begin(), matchers_.end(),
                                 [&](const ProblemMatcher& matcher) { return matcher.Owner() == config.Owner; });
        // Replacing in place keeps the old matcher's place in the order and drops its progress
        // through a run.
        if (same != matchers_.end()) *same = ProblemMatcher(std::move(config));
        else matchers_.emplace_back(std::move(config));
    }
}

bool ProblemMatchers::Remove(std::string_view owner) {
    // Add lets no owner appear twice, so at most one matcher is removed.
    return std::erase_if(matchers_, [&](const ProblemMatcher& matcher) { return matcher.Owner() == owner; }) > 0;
}

// Every matcher sees every line and tracks its own run, so one line can complete problems from
// several matchers.
std::vector<Problem> ProblemMatchers::Match(std::string_view line) {
    std::vector<Problem> problems;
    for (auto& matcher : matchers_) {
        if (auto found = matcher.Match(line)) problems.push_back(std::move(*found));
    }
    return problems;
}

}  // namespace quern::runner
