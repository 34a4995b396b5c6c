/*
 * Converts runner protocol issues into job log annotations and timeline records into step results.
 * IssueToAnnotation reads file positions from the issue's string data through
 * IssueGetAnnotationNumber, with each end position defaulting to its start position. A log line
 * stands in when there is no file or line, and the issue type is mapped to a level.
 */
#include "joblog/annotations.h"

#include <charconv>

#include "common/strings.h"

namespace skerrow::joblog {

// A missing key, empty or non-decimal text, trailing characters or overflow all give the fallback.
// Example: "+42" gives 42, while "42x", "+" and "+-5" give the fallback.
std::int64_t IssueGetAnnotationNumber(const protocol::Issue& issue, std::string_view key, std::int64_t fallback) {
    auto it = issue.Data.find(std::string(key));
    if (it == issue.Data.end()) return fallback;
    std::string_view text = it->second;
    // A leading plus is a valid sign of a decimal integer.
    if (text.size() > 1 && text.front() == '+' && text[1] != '-') text.remove_prefix(1);
    std::int64_t number = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number, 10);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return fallback;
    return number;
}

Annotation IssueToAnnotation(const protocol::Issue& issue) {
    Annotation annotation;
    if (auto file = issue.Data.find("file"); file != issue.Data.end()) annotation.Path = file->second;
    annotation.StartLine = IssueGetAnnotationNumber(issue, "line", 0);
    // EndLine defaults to the StartLine just read, and EndColumn to StartColumn below.
    annotation.EndLine = IssueGetAnnotationNumber(issue, "endLine", annotation.StartLine);
    annotation.StartColumn = IssueGetAnnotationNumber(issue, "col", 0);
    annotation.EndColumn = IssueGetAnnotationNumber(issue, "endColumn", annotation.StartColumn);
    std::int64_t logLine = IssueGetAnnotationNumber(issue, "logLineNumber", 0);
    annotation.StepNumber = IssueGetAnnotationNumber(issue, "stepNumber", 0);
    // With no file and no line, logLineNumber stands in as both the start line and the end line.
    if (annotation.Path.empty() && annotation.StartLine == 0 && logLine != 0) {
        annotation.StartLine = logLine;
        annotation.EndLine = logLine;
    }
    // The type is compared case-insensitively; any other type gives "UNKNOWN".
    std::string type = common::ToLower(issue.Type);
    if (type == "error") annotation.Level = "FAILURE";
    else if (type == "warning") annotation.Level = "WARNING";
    else if (type == "notice") annotation.Level = "NOTICE";
    else annotation.Level = "UNKNOWN";
    annotation.Message = issue.Message;
    return annotation;
}

StepResult TimeLineRecordToStepResult(const protocol::TimelineRecord& record) {
    StepResult result;
    result.ExternalID = record.ID;
    result.Number = record.Order;
    result.Name = record.Name;
    result.Status = common::ToLower(record.State);
    // Conclusion stays at its default when the record has no result.
    if (record.Result) result.Conclusion = common::ToLower(*record.Result);
    result.StartedAt = record.StartTime;
    result.CompletedAt = record.FinishTime;
    return result;
}

}  // namespace skerrow::joblog
