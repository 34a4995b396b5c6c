// Translating a job request and running it with the engine, seen through a
// worker context that records how the job ended.
#include "bridge/exec_worker.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "bridge/recording_worker.h"
#include "common/fs.h"
#include "common/json.h"
#include "protocol/timeline_record.h"

namespace skerrow::bridge {
namespace {

// The minimal job, changed by edit (on its JSON form).
std::shared_ptr<protocol::AgentJobRequestMessage> message(const std::function<void(boost::json::object&)>& edit) {
    // The fixture is parsed as a JSON object, passed to edit, then serialised and decoded into the
    // message record. An edit that gives the record a shape it refuses therefore fails the test
    // with the decoder's message rather than producing a bad job.
    auto text = common::ReadFile(std::string(SKERROW_FIXTURES_DIR) + "/job_messages/minimal.json");
    EXPECT_TRUE(text);
    auto json = boost::json::parse(*text).as_object();
    edit(json);
    auto out = std::make_shared<protocol::AgentJobRequestMessage>();
    auto status = common::json::Unmarshal(boost::json::serialize(json), *out);
    EXPECT_TRUE(status) << status.error().Message();
    return out;
}

// A script step; its name is a literal text, or the token given.
boost::json::value scriptStep(std::string contextName, boost::json::value name, std::string script) {
    // The step is assembled as JSON text with the id "id-" plus contextName. Name and script go
    // through the JSON serialiser, so a string name becomes a literal name, an object becomes a
    // token, and quotes in a script stay escaped.
    return boost::json::parse(R"({"id": "id-)" + contextName + R"(", "contextName": ")" + contextName +
                              R"(", "reference": {"type": "script"}, "displayNameToken": )" +
                              boost::json::serialize(name) +
                              R"(, "inputs": {"type": 2, "map": [{"key": "script", "value": )" +
                              boost::json::serialize(boost::json::value(script)) + "}]}}");
}

// A name token holding an expression, as the service sends a name with one.
boost::json::value expression(std::string_view text) { return boost::json::object{{"type", 3}, {"expr", text}}; }

// The github context is in context-data form: a map whose "d" array holds {"k", "v"} pairs. Each
// at() throws if its level is absent, so this is called only while the github context is still
// there.
boost::json::array& githubEntries(boost::json::object& json) {
    return json.at("contextData").at("github").at("d").as_array();
}

TEST(ExecWorkerTest, TranslationFailuresFailTheInitialisation) {
    struct Case {
        std::string name;
        std::function<void(boost::json::object&)> edit;
        std::string failure;
    };
    const Case cases[] = {
        {"no system connection",
         [](auto& json) { json.at("resources").as_object()["endpoints"] = boost::json::array(); },
         "no connection with name 'SystemVssConnection' found"},
        {"no github context", [](auto& json) { json.at("contextData").as_object().erase("github"); },
         "missing github context in ContextData"},
        {"github not a map", [](auto& json) { json.at("contextData").as_object()["github"] = "text"; },
         "Github ctx is not a map"},
        {"server address missing",
         [](auto& json) {
             auto& entries = githubEntries(json);
             for (auto it = entries.begin(); it != entries.end(); ++it) {
                 if (it->at("k") == "server_url") {
                     // Erasing invalidates the iterator, so the loop stops at once and only the
                     // first server_url entry is removed.
                     entries.erase(it);
                     break;
                 }
             }
         },
         "the github context has no text entry \"server_url\""},
        {"step without script",
         [](auto& json) {
             // The step has a script reference but an empty input map, so no script key reaches
             // the translation.
             json["steps"] = boost::json::array{boost::json::parse(
                 R"({"contextName": "a", "reference": {"type": "script"}, "inputs": {"type": 2, "map": []}})")};
         },
         "missing script"},
    };
    for (const auto& c : cases) {
        auto msg = message(c.edit);
        RecordingWorker worker(msg, common::Context::Background());
        ExecWorker(*msg, worker);
        // RecordingWorker stores "name: message", so this checks both the name passed to
        // FailInitJob and the translation's error text. An empty result shows FinishJob was never
        // called.
        EXPECT_EQ(worker.failure, "Failed to initialize Job: " + c.failure) << c.name;
        EXPECT_EQ(worker.result, "") << c.name;
    }
}

// Step a writes x=42 to its output file, and both b's name and the job output answer read it, so
// b's name resolves only after a has run. Step e has condition false, so it is skipped with its
// name still shown.
TEST(ExecWorkerTest, RunsTheStepsAndReportsTheResult) {
    auto msg = message([](boost::json::object& json) {
        json["steps"] = boost::json::array{
            scriptStep("a", expression("format('{0} first', github.workflow)"),
                       "echo first; echo \"x=42\" >> \"$GITHUB_OUTPUT\""),
            scriptStep("b", expression("format('{0} second', steps.a.outputs.x)"), "echo second"),
            scriptStep("c", expression("format('third {0}', github.workflow)"), "echo third"),
            // A literal name is shown as it is written; so is the text an
            // expression gives, though it reads like one.
            scriptStep("d", "${{ github.workflow }} as written", "echo fourth"),
            scriptStep("e", expression("format('{0} skipped', github.head_ref)"), "echo never"),
        };
        json["steps"].as_array().back().as_object()["condition"] = "false";
        // The value of head_ref reads like an expression. The expected record for e shows it
        // unchanged, because the text an expression gives is not interpolated again.
        githubEntries(json).push_back(boost::json::object{{"k", "head_ref"}, {"v", "${{ github.workflow }}"}});
        json["jobOutputs"] = boost::json::parse(
            R"({"type": 2, "map": [{"key": "answer", "value": {"type": 3, "expr": "steps.a.outputs.x"}}]})");
        // The needs context uses the same context-data form as github and holds a setup job whose
        // result is success.
        json.at("contextData").as_object()["needs"] = boost::json::parse(
            R"({"t": 2, "d": [{"k": "setup", "v": {"t": 2, "d": [{"k": "result", "v": "success"}]}}]})");
    });
    RecordingWorker worker(msg, common::Context::Background());
    ExecWorker(*msg, worker);
    EXPECT_EQ(worker.failure, "");
    EXPECT_EQ(worker.result, "Succeeded");
    // Checking the count first keeps at() from throwing when the output is absent.
    ASSERT_EQ(worker.outputs.count("answer"), 1u);
    EXPECT_EQ(worker.outputs.at("answer").Value, "42");
    // Steps ordered after the room left for pre steps (5 steps: 6 to 10);
    // names that cannot be resolved before the run are when their step
    // starts; names are interpolated once.
    EXPECT_EQ(worker.Records(),
              (std::vector<std::string>{"__setup:Set up Job:Succeeded:1", "a:minimal first:Succeeded:6",
                                        "b:42 second:Succeeded:7", "c:third minimal:Succeeded:8",
                                        "d:${{ github.workflow }} as written:Succeeded:9",
                                        "e:${{ github.workflow }} skipped:Skipped:10"}));
}

TEST(ExecWorkerTest, AFailingStepFailsTheJob) {
    auto msg = message([](boost::json::object& json) {
        json["steps"] = boost::json::array{scriptStep("a", "boom", "exit 3"), scriptStep("b", "after", "true")};
    });
    RecordingWorker worker(msg, common::Context::Background());
    ExecWorker(*msg, worker);
    // Step a exits with 3, so its record fails, the job fails and b is skipped. With two steps the
    // step orders are 3 and 4, which leaves order 2 free for a pre record after set-up at 1.
    EXPECT_EQ(worker.result, "Failed");
    EXPECT_EQ(worker.Records(),
              (std::vector<std::string>{"__setup:Set up Job:Succeeded:1", "a:boom:Failed:3", "b:after:Skipped:4"}));
}

TEST(ExecWorkerTest, AJobCancelledBeforeItStartsIsCanceled) {
    auto msg = message([](boost::json::object& json) {
        json["steps"] = boost::json::array{scriptStep("a", "one", "true"), scriptStep("b", "two", "true")};
    });
    auto [job, cancel] = common::Context::WithCancel(common::Context::Background());
    // Because the context is cancelled before ExecWorker runs, no step starts. Set-up has no
    // result and ends failed, every step is skipped, and the job ends Canceled.
    cancel();
    RecordingWorker worker(msg, job);
    ExecWorker(*msg, worker);
    EXPECT_EQ(worker.result, "Canceled");
    EXPECT_EQ(worker.Records(),
              (std::vector<std::string>{"__setup:Set up Job:Failed:1", "a:one:Skipped:3", "b:two:Skipped:4"}));
}

}  // namespace
}  // namespace skerrow::bridge
