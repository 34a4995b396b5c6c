// What the service's UI shows of a job, end to end: the real skerrow run
// --once runs jobs queued at the real local Actions service whose steps
// annotate (workflow commands, a problem matcher, a failing step) and write
// step summaries; the service's timeline, results service and run-service
// completion are read back.
#include <boost/json.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "integration/end_to_end_job.h"

namespace skerrow {
namespace {

using testing::FixtureMessage;
using ::testing::HasSubstr;
using testing::JobEndToEndTest;
using testing::kSecret;
using testing::ScriptStep;
using testing::StoredJob;

// The matcher of a compiler's "file:line:column: severity: message" lines.
constexpr std::string_view kGccMatcher =
    R"({"problemMatcher": [{"owner": "gcc", "pattern": [{"regexp": "^(.+):(\\d+):(\\d+): (error|warning): (.+)$", )"
    R"("file": 1, "line": 2, "column": 3, "severity": 4, "message": 5}]}]})";

// Replaces whatever environment the step had with a single entry, KEY, taken from the DEPLOY_KEY
// secret, so the script can print the secret's value and the tests can check that it comes out
// masked as ***.
boost::json::object withSecretEnv(boost::json::object step) {
    step["environment"] = boost::json::object{
        {"type", 2},
        {"map", boost::json::array{boost::json::object{
                    {"key", "KEY"}, {"value", boost::json::object{{"type", 3}, {"expr", "secrets.DEPLOY_KEY"}}}}}}};
    return step;
}

// One job that yields every kind of annotation. annotate writes a located warning, whose %3A
// becomes the colon of its title, and an error holding the secret, then adds the gcc matcher.
// compile prints a line that matcher catches, removes the matcher, and prints a line that must not
// be caught. summary and big write step summaries, big writing 2097152 bytes of x. fail exits with
// code 3.
boost::json::object annotatingJob() {
    auto message = FixtureMessage();
    auto failing = ScriptStep("a0000000-0000-4000-8000-000000000005", "fail", "exit 3");
    failing["continueOnError"] = true;
    message["Steps"] = boost::json::array{
        withSecretEnv(ScriptStep("a0000000-0000-4000-8000-000000000001", "annotate",
                                 "echo \"::warning file=$PWD/src/app.c,line=12,endLine=14,col=5,endColumn=9,"
                                 "title=Unused%3A x::x is never read\"\n"
                                 "echo \"::error::the key $KEY leaked\"\n"
                                 "echo '" +
                                     std::string(kGccMatcher) +
                                     "' > gcc.json\n"
                                     "echo \"::add-matcher::$PWD/gcc.json\"")),
        ScriptStep("a0000000-0000-4000-8000-000000000002", "compile",
                   "echo \"src/app.c:20:3: error: 'y' undeclared\"\n"
                   "echo '::remove-matcher owner=gcc::'\n"
                   "echo \"src/app.c:21:3: error: not matched\""),
        ScriptStep("a0000000-0000-4000-8000-000000000003", "summary",
                   "echo '## Build report' >> \"$GITHUB_STEP_SUMMARY\"\n"
                   "echo \"key: $KEY\" >> \"$GITHUB_STEP_SUMMARY\""),
        ScriptStep("a0000000-0000-4000-8000-000000000004", "big",
                   "head -c 2097152 /dev/zero | tr '\\0' x >> \"$GITHUB_STEP_SUMMARY\""),
        failing,
    };
    // Index 2 is the summary step. It gets the secret too, so the summary the service stores must
    // show *** in its place.
    message["Steps"].as_array()[2].as_object() = withSecretEnv(message["Steps"].as_array()[2].as_object());
    return message;
}

// "<type> <message> <key>=<value>..." for each issue of the record.
std::vector<std::string> issues(const StoredJob& job, std::string_view refName) {
    // A missing record, or one without an Issues array, gives an empty list, so the matchers fail
    // with a readable message instead of a crash. Data keys appear in the order the record stores
    // them, which the expected strings follow.
    std::vector<std::string> found;
    const auto* record = job.Record(refName);
    if (record == nullptr || !record->at("Issues").is_array()) return found;
    for (const auto& issue : record->at("Issues").as_array()) {
        std::string text = std::string(issue.at("Type").as_string()) + " " +
                           std::string(issue.at("Message").as_string());
        for (const auto& [key, value] : issue.at("Data").as_object()) {
            text += " " + std::string(key) + "=" + std::string(value.as_string());
        }
        found.push_back(text);
    }
    return found;
}

TEST_F(JobEndToEndTest, AnnotationsAreIssuesOfTheirStepsRecords) {
    const auto job = RunJob(annotatingJob(), {}, "classic", true);
    // Each issue carries the stepNumber of its step, which is the record's Order. The expected
    // texts read that value back instead of fixing a number.
    const auto steps = [&](std::string_view refName) { return job.Record(refName)->at("Order").as_int64(); };
    // The warning's file is given as $PWD/src/app.c but is stored as src/app.c, and the leaked key
    // shows as ***.
    EXPECT_THAT(issues(job, "annotate"),
                ::testing::ElementsAre(
                    fmt::format("warning x is never read col=5 endColumn=9 endLine=14 file=src/app.c line=12 "
                                "stepNumber={} title=Unused: x",
                                steps("annotate")),
                    fmt::format("error the key *** leaked stepNumber={}", steps("annotate"))));
    const auto* annotate = job.Record("annotate");
    EXPECT_EQ(annotate->at("ErrorCount"), 1);
    EXPECT_EQ(annotate->at("WarningCount"), 1);
    // Only the line printed before ::remove-matcher becomes an issue. The second error line comes
    // after the matcher is gone and must leave none.
    EXPECT_THAT(issues(job, "compile"),
                ::testing::ElementsAre(fmt::format("error 'y' undeclared col=3 file=src/app.c line=20 stepNumber={}",
                                                   steps("compile"))));
    EXPECT_THAT(issues(job, "big"), ::testing::ElementsAre(HasSubstr("$GITHUB_STEP_SUMMARY upload aborted")));
    EXPECT_THAT(issues(job, "fail"),
                ::testing::ElementsAre(fmt::format("error Process completed with exit code 3. stepNumber={}",
                                                   steps("fail"))));

    // The summary went to the results service, masked; the large one did not.
    const auto& summaries = job.Json().at("results").at("summaries").as_object();
    // Only the summary step's summary is stored. The 2097152-byte one was aborted, as its issue
    // above says.
    EXPECT_EQ(summaries.size(), 1u) << boost::json::serialize(summaries);
    EXPECT_EQ(summaries.at("a0000000-0000-4000-8000-000000000003"), "## Build report\nkey: ***\n");
    // The secret's value appears nowhere in the stored job.
    EXPECT_EQ(boost::json::serialize(job.Json()).find(kSecret), std::string::npos);
}

TEST_F(JobEndToEndTest, RunServiceCompletionCarriesTheAnnotations) {
    const auto job = RunJob(annotatingJob(), {}, "run_service", true);
    const auto& completion = job.Completion();
    std::vector<std::string> annotations;
    // Each annotation is flattened to "level message path startLine-endLine
    // startColumn-endColumn". An annotation with no location gives an empty path and zeros, which
    // is why the expected texts below have a double space.
    for (const auto& annotation : completion.at("annotations").as_array()) {
        const auto& a = annotation.as_object();
        annotations.push_back(fmt::format("{} {} {} {}-{} {}-{}", std::string(a.at("level").as_string()),
                                          std::string(a.at("message").as_string()),
                                          std::string(a.at("path").as_string()), a.at("startLine").as_int64(),
                                          a.at("endLine").as_int64(), a.at("startColumn").as_int64(),
                                          a.at("endColumn").as_int64()));
    }
    EXPECT_THAT(annotations, ::testing::IsSupersetOf({
                                 "WARNING x is never read src/app.c 12-14 5-9",
                                 "FAILURE the key *** leaked  0-0 0-0",
                                 "FAILURE 'y' undeclared src/app.c 20-20 3-3",
                                 "FAILURE Process completed with exit code 3.  0-0 0-0",
                             }));
    // The four named annotations must be present, and the count fixes the total at five, so the
    // text of the fifth is not checked.
    EXPECT_EQ(annotations.size(), 5u) << boost::json::serialize(completion.at("annotations"));
    EXPECT_EQ(boost::json::serialize(completion).find(kSecret), std::string::npos);
    EXPECT_EQ(job.Json().at("results").at("summaries").at("a0000000-0000-4000-8000-000000000003"),
              "## Build report\nkey: ***\n");
}

}  // namespace
}  // namespace skerrow
