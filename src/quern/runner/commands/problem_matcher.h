// Problem matchers: regular expressions, registered by a step with the
// add-matcher command, that turn lines of the job's later output (a
// compiler's "file.c:12:5: error: ..." line, a linter's report) into
// annotations. A matcher file holds
//
//     {"problemMatcher": [{"owner": "gcc", "severity": "error", "pattern": [
//         {"regexp": "^(.+):(\\d+):(\\d+): (error|warning): (.+)$",
//          "file": 1, "line": 2, "column": 3, "severity": 4, "message": 5}]}]}
//
// A matcher of several patterns matches as many consecutive lines, one
// pattern each; its last pattern may "loop": every following line it matches
// is one more problem, with what the earlier patterns caught. The pattern
// keys "file", "fromPath", "line", "endLine", "column", "endColumn",
// "severity", "code" and "message" name capture groups; the message is
// required. Expressions are RE2's syntax.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <re2/re2.h>

#include "common/error.h"
#include "quern/runner/job/job_observer.h"

namespace quern::runner {

// One pattern: the compiled expression and the numbers of its groups (0 for
// none).
struct ProblemPattern {
    std::shared_ptr<const re2::RE2> Regexp;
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
};

struct ProblemMatcherConfig {
    std::string Owner;
    std::string Severity;  // the default level: "error" when empty
    std::vector<ProblemPattern> Patterns;
};

// The matchers of a matcher file's text. Errors name what is wrong: text
// that is no JSON or no list of matchers, a matcher without owner or
// patterns, an expression RE2 does not compile, a group number the
// expression does not have, a loop on any pattern but the last of several,
// no message group.
common::Result<std::vector<ProblemMatcherConfig>> ParseProblemMatchers(std::string_view text);

// What a matcher found: an annotation without step; its properties hold the
// file as the output named it (resolved against "fromPath" when given).
struct Problem {
    AnnotationLevel Level = AnnotationLevel::Error;
    std::string Message;
    std::map<std::string, std::string> Properties;
};

// One matcher with its progress through a multi-line match.
class ProblemMatcher {
public:
    explicit ProblemMatcher(ProblemMatcherConfig config);

    const std::string& Owner() const { return config_.Owner; }
    // Feeds one output line (without its line end); gives the problem it
    // completes.
    std::optional<Problem> Match(std::string_view line);

private:
    // The groups a pattern caught, by pattern key.
    using Captures = std::map<std::string, std::string, std::less<>>;

    bool matchPattern(const ProblemPattern& pattern, std::string_view line, Captures& into) const;
    std::optional<Problem> problem(const Captures& captures) const;

    ProblemMatcherConfig config_;
    std::size_t next_ = 0;  // the pattern the next line must match
    Captures captured_;     // of the patterns before next_
};

// The matchers registered in a job, in the order of registration. Used by
// one step at a time.
class ProblemMatchers {
public:
    // Registers configs; one with the owner of a registered matcher replaces
    // it.
    void Add(std::vector<ProblemMatcherConfig> configs);
    // Removes the matcher of owner; false when there is none.
    bool Remove(std::string_view owner);
    bool Empty() const { return matchers_.empty(); }
    // Feeds line to every matcher; the problems it completes, in the order
    // of the matchers.
    std::vector<Problem> Match(std::string_view line);

private:
    std::vector<ProblemMatcher> matchers_;
};

}  // namespace quern::runner
