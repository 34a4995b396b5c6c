/*
 * Checks that StepResult writes its step statuses as lowercase words in JSON and reads them back.
 * Reading rejects a word with the wrong case, and a status outside the known values prints and
 * marshals as an empty string.
 */
#include "quern/model/step_result.h"

#include <gtest/gtest.h>

#include "common/json.h"

namespace quern::model {
namespace {

TEST(StepResultTest, StatusIsWrittenAsItsWord) {
    StepResult result;
    result.Outputs = {{"a", "1"}};
    result.Conclusion = StepStatus::Success;
    result.Outcome = StepStatus::Failure;
    EXPECT_EQ(common::json::Marshal(result), R"({"outputs":{"a":"1"},"conclusion":"success","outcome":"failure"})");

    StepResult read;
    ASSERT_TRUE(common::json::Unmarshal(R"({"outputs":{},"conclusion":"skipped","outcome":"skipped"})", read));
    EXPECT_EQ(read.Conclusion, StepStatus::Skipped);
    EXPECT_EQ(read.Outcome, StepStatus::Skipped);

    // Matching is case-sensitive: "Success" is rejected, and the message quotes the word it got.
    auto bad = common::json::Unmarshal(R"({"conclusion":"Success"})", read);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().Message(), "invalid step status \"Success\"");
    EXPECT_EQ(String(static_cast<StepStatus>(9)), "");
    EXPECT_EQ(common::json::Marshal(static_cast<StepStatus>(9)), R"("")");
}

}  // namespace
}  // namespace quern::model
