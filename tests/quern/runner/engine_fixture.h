// Runs one job of a workflow text through the engine on this machine and
// keeps every log entry the engine wrote, with its fields.
//
//     EngineRun run(R"(
//     on: push
//     jobs:
//       build: {runs-on: self-hosted, steps: [{run: echo hi}]}
//     )");
//     auto status = run.Run("build");
//     EXPECT_THAT(run.Output(), ElementsAre("hi"));
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "common/context.h"
#include "common/log.h"
#include "common/yaml_parse.h"
#include "quern/core/call_context.h"
#include "quern/runner/job/run_context.h"
#include "quern/runner/job/run_job.h"
#include "quern/runner/log/job_logger.h"
#include "quern/runner/log/raw_output.h"
#include "support/temp_dir.h"

namespace quern::runner::testing {

// A log entry as the engine's logger formatted it (message masked).
struct LoggedEntry {
    common::log::Level level;
    std::string message;
    common::log::Fields fields;

    const common::log::FieldValue* Field(std::string_view key) const {
        for (const auto& field : fields) {
            if (field.key == key) return &field.value;
        }
        return nullptr;
    }
    std::string Text(std::string_view key) const {
        const auto* value = Field(key);
        return value != nullptr ? value->String() : "";
    }
    bool RawOutput() const {
        const auto* value = Field("raw_output");
        return value != nullptr && value->Get<bool>() != nullptr && *value->Get<bool>();
    }
};

// Keeps entries, and wakes whoever waits for a message.
class EntryRecorder : public common::log::Formatter, public JobLoggerFactory {
public:
    std::string Format(const common::log::Entry& entry) override {
        std::lock_guard lock(mu_);
        entries_.push_back({entry.level, entry.message, entry.fields});
        changed_.notify_all();
        return "";
    }
    std::shared_ptr<common::log::Logger> WithJobLogger() override {
        return common::log::Logger::New([](std::string_view) {}, common::log::Level::Debug, self_.lock());
    }

    std::vector<LoggedEntry> Entries() const {
        std::lock_guard lock(mu_);
        return entries_;
    }
    // Waits until a step prints a line that contains text.
    void WaitForOutput(std::string_view text) {
        std::unique_lock lock(mu_);
        changed_.wait(lock, [&] {
            for (const auto& entry : entries_) {
                if (entry.RawOutput() && entry.message.find(text) != std::string::npos) return true;
            }
            return false;
        });
    }

    std::weak_ptr<EntryRecorder> self_;

private:
    mutable std::mutex mu_;
    std::condition_variable changed_;
    std::vector<LoggedEntry> entries_;
};

class EngineRun {
public:
    explicit EngineRun(std::string_view workflowText) : recorder_(std::make_shared<EntryRecorder>()) {
        recorder_->self_ = recorder_;
        auto document = common::yaml::ParseDocument(workflowText);
        EXPECT_TRUE(document) << (document ? "" : document.error().Message());
        workflow_ = std::make_shared<model::Workflow>();
        if (document) {
            auto status = workflow_->UnmarshalYAML(*document);
            EXPECT_TRUE(status) << (status ? "" : status.error().Message());
        }
        config_ = std::make_shared<Config>();
        config_->ActionCacheDir = dir_.File("cache");
        config_->Workdir = dir_.File("work");
        config_->Platforms = {{"self-hosted", "-self-hosted"}, {"ubuntu-latest", "-self-hosted"}};
        std::filesystem::create_directories(config_->Workdir);
        auto [cancel, cancelJob] = common::Context::WithCancel(common::Context::Background());
        jobCancel_ = cancel;
        cancelJob_ = cancelJob;
    }

    Config& Configuration() { return *config_; }
    model::Workflow& Workflow() { return *workflow_; }
    // Asks the running job to stop, as the runner does on a cancellation.
    void CancelJob() { cancelJob_(); }
    EntryRecorder& Recorder() { return *recorder_; }
    RunContext& Context() { return job_->Context(); }

    // Runs the job (one matrix combination) through the engine's front door
    // with ctx's cancellation; fails when the job's run stopped before its
    // end (a failed step fails the job, not its run).
    common::Status Run(const std::string& jobID, model::MatrixCombination matrix = {},
                       common::Context ctx = common::Context::Background(), JobObserver* observer = nullptr) {
        JobSpec spec;
        spec.Workflow = workflow_;
        spec.JobID = jobID;
        spec.Matrix = std::move(matrix);
        spec.Config = config_;
        spec.EventJSON = "{}";
        spec.Results = results_;
        spec.Cancellation = jobCancel_;
        job_ = std::make_unique<PreparedJob>(spec, WithJobLoggerFactory(ctx, recorder_));
        auto outcome = job_->Run(observer != nullptr ? *observer : NoJobObserver());
        if (outcome.RunError) return common::Fail(*outcome.RunError);
        return {};
    }
    // The job's result in the run's results; nothing before it has one.
    std::optional<JobStatus> Result(const std::string& jobID) const {
        auto result = results_->Get(jobID);
        return result ? std::optional(result->Status) : std::nullopt;
    }

    std::vector<LoggedEntry> Entries() const { return recorder_->Entries(); }
    // The messages at info level and above, output lines left out.
    std::vector<std::string> Messages() const {
        std::vector<std::string> messages;
        for (const auto& entry : Entries()) {
            if (entry.level <= common::log::Level::Info && !entry.RawOutput()) messages.push_back(entry.message);
        }
        return messages;
    }
    // The steps' output lines, without line feeds.
    std::vector<std::string> Output() const {
        std::vector<std::string> lines;
        for (const auto& entry : Entries()) {
            if (!entry.RawOutput()) continue;
            ForEachOutputLine(entry.message, [&](std::string_view text) {
                while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
                lines.emplace_back(text);
            });
        }
        return lines;
    }
    // The first entry whose message is text.
    std::optional<LoggedEntry> Find(std::string_view text) const {
        for (const auto& entry : Entries()) {
            if (entry.message == text) return entry;
        }
        return std::nullopt;
    }
    std::string CacheDir() const { return config_->ActionCacheDir; }

private:
    skerrow::testing::TempDir dir_;
    std::shared_ptr<EntryRecorder> recorder_;
    std::shared_ptr<model::Workflow> workflow_;
    std::shared_ptr<Config> config_;
    common::Context jobCancel_ = common::Context::Background();
    common::CancelFunc cancelJob_;
    std::shared_ptr<JobResults> results_ = std::make_shared<JobResults>();
    std::unique_ptr<PreparedJob> job_;
};

}  // namespace quern::runner::testing
