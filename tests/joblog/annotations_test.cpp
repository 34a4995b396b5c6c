/*
 * Checks how IssueToAnnotation turns a protocol::Issue into an Annotation and how
 * TimeLineRecordToStepResult turns a timeline record into a step result, comparing both the
 * structures and their JSON forms.
 */
#include "joblog/annotations.h"

#include <gtest/gtest.h>

#include "common/json.h"

namespace skerrow::joblog {
namespace {

// Types match without regard to case, "info" gives UNKNOWN, and line falls back to logLineNumber
// only when there is no file; "+2" parses as 2, "-1" stays -1, while "three", "3x" and a 20-digit
// line become 0, and 99999999999 still fits.
TEST(AnnotationsTest, IssueToAnnotation) {
    struct Case {
        std::string name;
        protocol::Issue issue;
        Annotation want;
    };
    const std::vector<Case> cases{
        {"error with file and line",
         {"Error", "", "boom", std::nullopt, {{"file", "a.txt"}, {"line", "3"}}},
         {"FAILURE", "boom", "", "a.txt", false, 3, 3, 0, 0, 0}},
        {"log line stands in for a missing place",
         {"warning", "", "w", std::nullopt, {{"logLineNumber", "42"}}},
         {"WARNING", "w", "", "", false, 42, 42, 0, 0, 0}},
        {"a line that is no number is absent",
         {"NOTICE", "", "n", std::nullopt, {{"line", "three"}, {"logLineNumber", "7"}, {"stepNumber", "2"}}},
         {"NOTICE", "n", "", "", false, 7, 7, 0, 0, 2}},
        {"a file keeps line 0 despite the log line",
         {"info", "", "i", std::nullopt, {{"file", "f"}, {"logLineNumber", "7"}}},
         {"UNKNOWN", "i", "", "f", false, 0, 0, 0, 0, 0}},
        {"ranges and columns",
         {"error",
          "",
          "r",
          std::nullopt,
          {{"line", "+2"}, {"endLine", "9"}, {"col", "4"}, {"endColumn", "99999999999"}}},
         {"FAILURE", "r", "", "", false, 2, 9, 4, 99999999999, 0}},
        {"out of range and partial numbers",
         {"error", "", "o", std::nullopt, {{"line", "99999999999999999999"}, {"col", "3x"}, {"endLine", "-1"}}},
         {"FAILURE", "o", "", "", false, 0, -1, 0, 0, 0}},
    };
    for (const auto& c : cases) EXPECT_EQ(IssueToAnnotation(c.issue), c.want) << c.name;

    // The JSON form keeps every field, zeros and empty strings included, in this order.
    EXPECT_EQ(common::json::Marshal(IssueToAnnotation({"error", "", "m", true, {}})),
              R"({"level":"FAILURE","message":"m","rawDetails":"","path":"","isInfrastructureIssue":false,)"
              R"("startLine":0,"endLine":0,"startColumn":0,"endColumn":0,"stepNumber":0})");
}

// A running record gives status inprogress and no conclusion, and its JSON leaves out conclusion
// and completed_at; once completed the conclusion is lowercased, and an empty record marshals to
// {}.
TEST(AnnotationsTest, StepResults) {
    protocol::TimelineRecord record;
    record.ID = "r1";
    record.Name = "Test";
    record.Order = 2;
    record.Start();
    auto running = TimeLineRecordToStepResult(record);
    EXPECT_EQ(running.Status, "inprogress");
    EXPECT_FALSE(running.Conclusion);
    EXPECT_EQ(running.StartedAt, record.StartTime);
    EXPECT_EQ(common::json::Marshal(running),
              fmt::format(R"({{"external_id":"r1","number":2,"name":"Test","status":"inprogress","started_at":"{}"}})",
                          record.StartTime));

    record.Complete("Succeeded");
    auto done = TimeLineRecordToStepResult(record);
    EXPECT_EQ(done.Status, "completed");
    EXPECT_EQ(done.Conclusion, "succeeded");
    EXPECT_EQ(done.CompletedAt, record.FinishTime);

    EXPECT_EQ(common::json::Marshal(TimeLineRecordToStepResult({})), "{}");
}

}  // namespace
}  // namespace skerrow::joblog
