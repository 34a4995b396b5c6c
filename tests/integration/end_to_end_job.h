// Jobs run end to end: a configured runner whose real skerrow run --once
// takes job messages queued at the real local Actions service, and what the
// service stored of each job, read back.
#pragma once

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/fs.h"
#include "integration/configured_runner.h"

namespace skerrow::testing {

// The fixture job's secret DEPLOY_KEY: nothing the service stores may show it.
inline constexpr std::string_view kSecret = "hunter2-deploy-key";

// tests/fixtures/job_messages/end_to_end.json as a JSON object.
inline boost::json::object FixtureMessage() {
    auto text = common::ReadFile(std::string(SKERROW_FIXTURES_DIR) + "/job_messages/end_to_end.json");
    EXPECT_TRUE(text);
    return boost::json::parse(text.value_or("{}")).as_object();
}

// A script step of a job message, named by its context name.
inline boost::json::object ScriptStep(std::string_view id, std::string_view contextName, std::string_view script,
                                      std::string_view condition = "") {
    return boost::json::object{
        {"type", "action"},
        {"id", id},
        {"contextName", contextName},
        {"displayNameToken", boost::json::object{{"type", 0}, {"lit", contextName}}},
        {"reference", boost::json::object{{"type", "script"}}},
        {"condition", condition},
        {"inputs",
         boost::json::object{{"type", 2},
                             {"map", boost::json::array{boost::json::object{{"key", "script"}, {"value", script}}}}}},
    };
}

// What the service holds of one job: its records (first timeline) and logs.
class StoredJob {
public:
    explicit StoredJob(const std::string& text) : job_(boost::json::parse(text).as_object()) {}

    const boost::json::object& Json() const { return job_; }
    const boost::json::object* Record(std::string_view refName) const {
        for (const auto& record : job_.at("timelines").at(0).at("records").as_array()) {
            if (record.at("RefName").as_string() == refName) return &record.as_object();
        }
        return nullptr;
    }
    // The text of the log attached to the record; empty without one.
    std::string Log(std::string_view refName) const {
        const auto* record = Record(refName);
        if (record == nullptr || !record->at("Log").is_object()) return {};
        const auto id = record->at("Log").at("ID");
        for (const auto& log : job_.at("logs").as_array()) {
            if (log.at("id") == id) return std::string(log.at("text").as_string());
        }
        return {};
    }
    // The logs of every record but the job's (whose log holds them all), one
    // after another: each line once.
    std::string RecordLogs() const {
        std::string all;
        for (const auto& record : job_.at("timelines").at(0).at("records").as_array()) {
            if (record.at("Type") != "Job") all += Log(record.at("RefName").as_string());
        }
        return all;
    }
    // Every log the service stored, one after another.
    std::string AllLogs() const {
        std::string all;
        for (const auto& log : job_.at("logs").as_array()) all += std::string(log.at("text").as_string());
        return all;
    }
    // The run service's completion of the job.
    const boost::json::object& Completion() const { return job_.at("assignments").at(0).at("completion").as_object(); }

private:
    boost::json::object job_;
};

class JobEndToEndTest : public ConfiguredRunnerTest {
protected:
    // How long a job may take before the test calls it hung.
    static constexpr std::chrono::seconds kJobLimit{120};

    // Starts skerrow run --once with the extra arguments; returns once it listens.
    std::unique_ptr<Process> StartRunner(std::vector<std::string> extraArgs = {}) {
        std::vector<std::string> args{"run", "--once"};
        args.insert(args.end(), extraArgs.begin(), extraArgs.end());
        auto runner = std::make_unique<Process>(SKERROW_BINARY, Options(std::move(args)));
        EXPECT_TRUE(runner->WaitForOutput("Listening for Jobs: r1"));
        return runner;
    }

    // The run arguments that hand jobs to the real worker command, or none.
    static std::vector<std::string> WorkerArgs(bool externalWorker) {
        if (!externalWorker) return {};
        return {"--worker-args", std::string(SKERROW_BINARY) + ",worker"};
    }

    DevService::QueuedJob Queue(const boost::json::object& message, const std::string& kind = "classic",
                                bool results = false) {
        return service_.QueueJob("r1", boost::json::serialize(message), kind, results);
    }

    // Runs the message on a fresh runner until the runner exits (a runner
    // still running after kJobLimit fails the test and is killed); gives the
    // job as the service stored it.
    StoredJob RunJob(const boost::json::object& message, std::vector<std::string> runnerArgs = {},
                     const std::string& kind = "classic", bool results = false) {
        auto runner = StartRunner(std::move(runnerArgs));
        auto queued = Queue(message, kind, results);
        auto ended = runner->WaitFor(kJobLimit);
        EXPECT_TRUE(ended) << "the job did not end within " << kJobLimit.count() << " s";
        if (ended) {
            EXPECT_EQ(ended->status, 0) << ended->output;
        }
        return StoredJob(service_.Job(queued.PlanID));
    }
};

}  // namespace skerrow::testing
