// The job's timeline moved along by the engine's job events.
#include "bridge/timeline_observer.h"

#include <gtest/gtest.h>

#include "protocol/timeline_record.h"

namespace skerrow::bridge {
namespace {

using quern::model::StepResult;
using quern::model::StepStatus;
using quern::runner::JobPhase;
using quern::runner::StepEvent;
using quern::runner::StepStage;

StepEvent event(std::string id, StepStage stage = StepStage::Main) {
    return {.ID = id, .Name = "step " + id, .Stage = stage};
}

StepResult outcome(StepStatus status) {
    StepResult result;
    result.Outcome = status;
    result.Conclusion = status;
    return result;
}

class TimelineObserverTest : public ::testing::Test {
protected:
    // The job record, the set-up record (current) and one record per step.
    void SetUpTimeline(std::vector<std::string> steps) {
        message_->JobID = "job-1";
        logger_ = std::make_unique<joblog::JobLogger>(message_, nullptr);
        auto job = protocol::CreateTimelineEntry("", "build", "build");
        job.ID = message_->JobID;
        job.Type = "Job";
        job.Order = 0;
        logger_->Append(job)->Start();
        logger_->Append(protocol::CreateTimelineEntry(message_->JobID, "__setup", "Set up Job"))->Start();
        logger_->MoveNextExt(true);
        for (std::size_t i = 0; i < steps.size(); ++i) {
            auto* record = logger_->Append(protocol::CreateTimelineEntry(message_->JobID, steps[i],
                                                                         "step " + steps[i]));
            record->Order = static_cast<std::int32_t>(steps.size() + i + 1);
        }
        masker_ = std::make_shared<JobMasker>(*message_);
        timeline_ = std::make_unique<TimelineObserver>(logger_.get(), masker_);
    }
    // "refName:result" of every record after the job record, in order.
    std::vector<std::string> Timeline() const {
        std::vector<std::string> out;
        const auto& records = logger_->TimelineRecords.Value;
        for (std::size_t i = 1; i < records.size(); ++i) {
            out.push_back(records[i].RefName + ":" + records[i].Result.value_or(records[i].State));
        }
        return out;
    }
    // A stage that starts and ends with status.
    void Stage(const std::string& id, StepStage stage, StepStatus status) {
        timeline_->StepStarted(event(id, stage));
        timeline_->StepCompleted(event(id, stage), outcome(status));
    }

    std::shared_ptr<protocol::AgentJobRequestMessage> message_ = std::make_shared<protocol::AgentJobRequestMessage>();
    std::unique_ptr<joblog::JobLogger> logger_;
    std::shared_ptr<JobMasker> masker_;
    std::unique_ptr<TimelineObserver> timeline_;
};

TEST_F(TimelineObserverTest, StepSwitchesMoveTheTimeline) {
    SetUpTimeline({"a", "b", "c"});
    // The set-up phase holds its result; the first step closes set-up.
    timeline_->PhaseCompleted(JobPhase::SetUp, StepStatus::Success);
    timeline_->StepStarted(event("a"));
    EXPECT_EQ(Timeline(), (std::vector<std::string>{"__setup:Succeeded", "a:InProgress", "b:Pending", "c:Pending"}));

    // A step result, then c starts: b is skipped over.
    timeline_->StepCompleted(event("a"), outcome(StepStatus::Failure));
    timeline_->StepStarted(event("c"));
    EXPECT_EQ(Timeline(), (std::vector<std::string>{"__setup:Succeeded", "a:Failed", "b:Skipped", "c:InProgress"}));

    timeline_->Flush();
    EXPECT_EQ(Timeline(), (std::vector<std::string>{"__setup:Succeeded", "a:Failed", "b:Skipped", "c:Succeeded"}));
}

// A failed step followed by skipped ones stays failed: neither the skip of
// the next step nor the job's completion phase completes it.
TEST_F(TimelineObserverTest, AFailedStepStaysFailed) {
    SetUpTimeline({"a", "b", "c"});
    Stage("a", StepStage::Main, StepStatus::Failure);
    timeline_->StepSkipped(event("b"));
    timeline_->StepStarted(event("c"));
    EXPECT_EQ(Timeline(), (std::vector<std::string>{"__setup:Succeeded", "a:Failed", "b:Skipped", "c:InProgress"}));
    timeline_->StepCompleted(event("c"), outcome(StepStatus::Failure));
    timeline_->PhaseCompleted(JobPhase::Complete, StepStatus::Success);
    timeline_->Flush();
    EXPECT_EQ(Timeline(), (std::vector<std::string>{"__setup:Succeeded", "a:Failed", "b:Skipped", "c:Failed"}));
}

TEST_F(TimelineObserverTest, PreAndPostRecordsAreInserted) {
    SetUpTimeline({"a", "b"});
    Stage("a", StepStage::Pre, StepStatus::Success);
    auto& records = logger_->TimelineRecords.Value;
    // Between the set-up record and the first step, ordered after set-up.
    ASSERT_EQ(records.size(), 5u);
    EXPECT_EQ(records[2].RefName, "Pre-a");
    EXPECT_EQ(records[2].Name, "Pre step a");
    EXPECT_EQ(records[2].Order, records[1].Order + 1);
    EXPECT_EQ(records[1].Result.value_or(""), "Succeeded");

    Stage("a", StepStage::Main, StepStatus::Success);
    // The first post stage closes the current record, skips the rest and
    // appends the post record after them.
    timeline_->StepStarted(event("a", StepStage::Post));
    EXPECT_EQ(Timeline(), (std::vector<std::string>{"__setup:Succeeded", "Pre-a:Succeeded", "a:Succeeded", "b:Skipped",
                                                    "Post-a:InProgress"}));
    EXPECT_EQ(records.back().Name, "Post step a");
}

// Names that reach the service are masked: a started stage's name (its
// event's), the name of an inserted pre or post record, and the names of
// records passed over; secrets and add-mask values alike.
TEST_F(TimelineObserverTest, RecordNamesAreMasked) {
    message_->Variables["TOKEN"] = {"s3cret-value", true};
    SetUpTimeline({"a", "b"});
    masker_->Masks()->Append("added-value");
    logger_->TimelineRecords.Value.back().Name = "skipped added-value";
    timeline_->StepStarted({.ID = "a", .Name = "deploy s3cret-value", .Stage = StepStage::Pre});
    timeline_->StepStarted({.ID = "a", .Name = "deploy s3cret-value", .Stage = StepStage::Main});
    timeline_->Flush();
    std::vector<std::string> names;
    for (const auto& record : logger_->TimelineRecords.Value) names.push_back(record.Name);
    EXPECT_EQ(names, (std::vector<std::string>{"build", "Set up Job", "Pre deploy ***", "deploy ***", "skipped ***"}));
}

TEST_F(TimelineObserverTest, FlushFailsARecordWithoutResult) {
    SetUpTimeline({"a", "b"});
    // Cancelled before the engine started: no step ever started.
    timeline_->Flush();
    EXPECT_EQ(Timeline(), (std::vector<std::string>{"__setup:Failed", "a:Skipped", "b:Skipped"}));
}

// A set-up that failed leaves its record failed, whatever the completion
// phase came to.
TEST_F(TimelineObserverTest, AFailedSetUpStaysFailed) {
    SetUpTimeline({"a"});
    timeline_->PhaseCompleted(JobPhase::SetUp, StepStatus::Failure);
    timeline_->PhaseCompleted(JobPhase::Complete, StepStatus::Success);
    timeline_->Flush();
    EXPECT_EQ(Timeline(), (std::vector<std::string>{"__setup:Failed", "a:Skipped"}));
}

// Annotations become issues of the record of the running step, counted,
// masked and cut to a bounded length.
TEST_F(TimelineObserverTest, AnnotationsBecomeIssuesOfTheCurrentRecord) {
    message_->Variables["TOKEN"] = {"s3cret-value", true};
    SetUpTimeline({"a", "b"});
    timeline_->StepStarted(event("a"));
    using quern::runner::AnnotationLevel;
    timeline_->AnnotationAdded({.StepID = "a",
                                .Level = AnnotationLevel::Warning,
                                .Message = "uses s3cret-value",
                                .Properties = {{"file", "src/a.c"}, {"line", "3"}, {"title", "s3cret-value"}}});
    timeline_->AnnotationAdded(
        {.StepID = "a", .Level = AnnotationLevel::Error, .Message = std::string(5000, 'x'), .Properties = {}});
    timeline_->AnnotationAdded({.StepID = "a", .Level = AnnotationLevel::Notice, .Message = "fyi", .Properties = {}});
    const auto& record = logger_->TimelineRecords.Value[2];
    ASSERT_EQ(record.RefName, "a");
    EXPECT_EQ(record.WarningCount, 1);
    EXPECT_EQ(record.ErrorCount, 1);
    EXPECT_EQ(record.NoticeCount, 1);
    ASSERT_EQ(record.Issues.size(), 3u);
    const auto step = std::to_string(record.Order);
    EXPECT_EQ(record.Issues[0].Type, "warning");
    EXPECT_EQ(record.Issues[0].Message, "uses ***");
    EXPECT_EQ(record.Issues[0].Data, (std::map<std::string, std::string>{
                                         {"file", "src/a.c"}, {"line", "3"}, {"title", "***"}, {"stepNumber", step}}));
    EXPECT_EQ(record.Issues[1].Type, "error");
    EXPECT_EQ(record.Issues[1].Message, std::string(kMaxIssueMessage - 3, 'x') + "...");
    EXPECT_EQ(record.Issues[2].Type, "notice");
}

// The job hooks get records of their own: the started hook's between set-up
// and the first step, the completed hook's after every step.
TEST_F(TimelineObserverTest, JobHooksGetRecordsOfTheirOwn) {
    using quern::runner::JobHook;
    SetUpTimeline({"a", "b"});
    timeline_->PhaseCompleted(JobPhase::SetUp, StepStatus::Success);
    timeline_->HookStarted(JobHook::Started);
    timeline_->HookCompleted(JobHook::Started, StepStatus::Success);
    Stage("a", StepStage::Main, StepStatus::Success);
    timeline_->HookStarted(JobHook::Completed);
    timeline_->HookCompleted(JobHook::Completed, StepStatus::Failure);
    timeline_->Flush();
    EXPECT_EQ(Timeline(), (std::vector<std::string>{"__setup:Succeeded", "__job_started_hook:Succeeded", "a:Succeeded",
                                                    "b:Skipped", "__job_completed_hook:Failed"}));
    const auto& records = logger_->TimelineRecords.Value;
    EXPECT_EQ(records[2].Name, "Set up runner");
    EXPECT_EQ(records[5].Name, "Complete runner");
    EXPECT_LT(records[2].Order, records[3].Order);
    EXPECT_GT(records[5].Order, records[4].Order);
}

}  // namespace
}  // namespace skerrow::bridge
