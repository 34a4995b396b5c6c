// Step names resolved while the job runs, against the real runner and the
// real local Actions service: names whose expressions log while they are
// evaluated (step debug) or fail must neither hang the job nor lose the name.
#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "common/strings.h"
#include "integration/end_to_end_job.h"

namespace skerrow {
namespace {

using testing::FixtureMessage;
using testing::JobEndToEndTest;
using testing::ScriptStep;

// A name whose expression fails while the job runs, and the name the service
// makes of it.
constexpr std::string_view kBrokenExpression = "format('Build {0}', fromJSON(env.NOT_SET))";
constexpr std::string_view kBrokenName = "${{format('Build {0}', fromJSON(env.NOT_SET))}}";

// A display name token holding an expression.
boost::json::object expressionToken(std::string_view expression) {
    return boost::json::object{{"type", 3}, {"expr", expression}};
}

// The lines of text that hold part.
std::vector<std::string> linesWith(const std::string& text, std::string_view part) {
    std::vector<std::string> lines;
    for (auto& line : common::SplitString(text, "\n")) {
        if (line.find(part) != std::string::npos) lines.push_back(std::move(line));
    }
    return lines;
}

// With and without step debug (the service's ACTIONS_STEP_DEBUG variable).
class StepNameTest : public JobEndToEndTest, public ::testing::WithParamInterface<bool> {};

TEST_P(StepNameTest, NamesThatLogOrFailWhileResolvedFinishTheJob) {
    auto message = FixtureMessage();
    message.erase("JobOutputs");
    if (GetParam()) message["Variables"].as_object()["ACTIONS_STEP_DEBUG"] = boost::json::object{{"Value", "true"}};
    auto broken = ScriptStep("d0000000-0000-4000-8000-000000000001", "broken", "echo built");
    broken["displayNameToken"] = expressionToken(kBrokenExpression);
    auto named = ScriptStep("d0000000-0000-4000-8000-000000000002", "named", "echo named");
    named["displayNameToken"] = expressionToken("format('Greet {0}', env.GREETING)");
    message["Steps"] = boost::json::array{broken, named};

    const auto job = RunJob(message);

    EXPECT_EQ(job.Json().at("result"), "Succeeded");
    const auto* record = job.Record("broken");
    ASSERT_NE(record, nullptr) << boost::json::serialize(job.Json());
    EXPECT_EQ(record->at("Name").as_string(), kBrokenName);
    EXPECT_EQ(record->at("Result").as_string(), "Succeeded");
    EXPECT_NE(job.Log("broken").find("Z built\n"), std::string::npos) << job.Log("broken");
    ASSERT_NE(job.Record("named"), nullptr);
    EXPECT_EQ(job.Record("named")->at("Name").as_string(), "Greet hello from the job");
    // The failing name says so once, as a warning, wherever it is resolved.
    const auto logs = job.RecordLogs();
    const auto warnings = linesWith(logs, "##[warn]");
    ASSERT_EQ(warnings.size(), 1u) << logs;
    EXPECT_NE(warnings[0].find("fromJSON(env.NOT_SET)"), std::string::npos) << warnings[0];
    EXPECT_EQ(linesWith(logs, "##[error]").size(), 0u) << logs;
}

INSTANTIATE_TEST_SUITE_P(Debug, StepNameTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "StepDebug" : "Info"; });

}  // namespace
}  // namespace skerrow
