// The engine log bridge: service log lines from engine entries, and the
// timeline moved along by their step fields.
#include "bridge/gha_formatter.h"

#include <gtest/gtest.h>

#include "protocol/timeline_record.h"

namespace skerrow::bridge {
namespace {

using common::log::Entry;
using common::log::FieldValue;
using common::log::Level;

// 2026-12-16T10:20:30.1234567Z
const auto kTime = std::chrono::sys_days(std::chrono::year(2026) / 12 / 16) + std::chrono::hours(10) +
                   std::chrono::minutes(20) + std::chrono::seconds(30) + std::chrono::microseconds(123456) +
                   std::chrono::nanoseconds(700);
const std::string kStamp = "2026-12-16T10:20:30.1234567Z ";

Entry entry(std::string message, common::log::Fields fields = {}, Level level = Level::Info) {
    Entry e;
    e.time = std::chrono::time_point_cast<std::chrono::system_clock::duration>(kTime);
    e.level = level;
    e.message = std::move(message);
    e.fields = std::move(fields);
    return e;
}

// A step entry as the engine's stage wrapper writes it.
common::log::Fields stepFields(std::string id, std::string stage, std::string name) {
    return {{"step", std::move(name)}, {"stepID", FieldValue::List{std::move(id)}}, {"stage", std::move(stage)}};
}

class GhaFormatterTest : public ::testing::Test {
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
            auto* record =
                logger_->Append(protocol::CreateTimelineEntry(message_->JobID, steps[i], "step " + steps[i]));
            record->Order = static_cast<std::int32_t>(steps.size() + i + 1);
        }
        formatter_ = std::make_unique<ghaFormatter>(message_, logger_.get(), common::Context::Background());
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

    std::shared_ptr<protocol::AgentJobRequestMessage> message_ = std::make_shared<protocol::AgentJobRequestMessage>();
    std::unique_ptr<joblog::JobLogger> logger_;
    std::unique_ptr<ghaFormatter> formatter_;
};

TEST_F(GhaFormatterTest, LinesCarryTheStampAndTag) {
    message_->MaskHints = {{"regex", "tok-[0-9]+"}, {"regex", "(unclosed"}, {"plain", "hello"}};
    message_->Variables = {{"password", {"hunter2", true}}, {"flag", {"True", true}}, {"open", {"visible", false}}};
    SetUpTimeline({});
    struct Case {
        std::string name;
        Entry in;
        std::string out;
    };
    const Case cases[] = {
        {"info", entry("hello"), kStamp + "hello\n"},
        {"two-line error", entry("a\nb", {}, Level::Error), kStamp + "##[error]a\n" + kStamp + "##[error]b\n"},
        {"line ends trimmed, CRLF and CR break", entry("\r\nx\r\ny\rz\n\n"),
         kStamp + "x\n" + kStamp + "y\n" + kStamp + "z\n"},
        {"warning and debug tags", entry("w", {}, Level::Warn), kStamp + "##[warn]w\n"},
        {"trace", entry("t", {}, Level::Trace), kStamp + "##[debug]t\n"},
        {"group", entry("::group::Build", {{"command", "group"}, {"arg", "Build"}}), kStamp + "##[group]Build\n"},
        {"endgroup", entry("::endgroup::", {{"command", "endgroup"}, {"arg", ""}}), kStamp + "##[endgroup]\n"},
        {"error command body", entry("ignored", {{"command", "Error"}, {"arg", "boom"}}, Level::Error),
         kStamp + "##[error]boom\n"},
        {"ignored command shows the raw line", entry("x", {{"command", "ignored"}, {"raw", "::warning::w"}}),
         kStamp + "::warning::w\n"},
        {"hints and secrets masked", entry("tok-42 hunter2 True visible hello"),
         kStamp + "*** *** True visible hello\n"},
        {"command bodies masked", entry("x", {{"command", "debug"}, {"arg", "hunter2 tok-1"}}, Level::Debug),
         kStamp + "##[debug]*** ***\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(formatter_->Format(c.in), c.out) << c.name;
}

TEST_F(GhaFormatterTest, CommandBodiesHideTheEngineMasks) {
    SetUpTimeline({});
    quern::runner::RunContext rc;
    rc.Config->Secrets = {{"TOKEN", "s3cret"}};
    rc.AddMask("added-later");
    formatter_->SetRunContext(&rc);
    EXPECT_EQ(formatter_->Format(entry("x", {{"command", "warning"}, {"arg", "s3cret and added-later"}})),
              kStamp + "*** and ***\n");
}

TEST_F(GhaFormatterTest, StepSwitchesMoveTheTimeline) {
    SetUpTimeline({"a", "b", "c"});
    // The set-up phase holds its result; the first step entry closes set-up.
    formatter_->Format(entry("  ✅  Success - Set up job",
                             {{"stepResult", std::int64_t(0)}, {"stepid", FieldValue::List{"--setup-job"}}}));
    formatter_->Format(entry("⭐ Run Main a", stepFields("a", "Main", "step a")));
    EXPECT_EQ(Timeline(), (std::vector<std::string>{"__setup:Succeeded", "a:InProgress", "b:Pending", "c:Pending"}));

    // A step result, then an entry of c: b is skipped over.
    formatter_->Format(entry(
        "  ❌  Failure - Main a",
        {{"stepResult", std::int64_t(1)}, {"step", "step a"}, {"stepID", FieldValue::List{"a"}}, {"stage", "Main"}}));
    formatter_->Format(entry("⭐ Run Main c", stepFields("c", "Main", "step c")));
    EXPECT_EQ(Timeline(), (std::vector<std::string>{"__setup:Succeeded", "a:Failed", "b:Skipped", "c:InProgress"}));

    formatter_->Flush();
    EXPECT_EQ(Timeline(), (std::vector<std::string>{"__setup:Succeeded", "a:Failed", "b:Skipped", "c:Succeeded"}));
}

// A failed step followed by skipped ones stays failed: neither the skip
// entry of the next step nor the job's completion phase completes it.
TEST_F(GhaFormatterTest, AFailedStepStaysFailed) {
    SetUpTimeline({"a", "b", "c"});
    formatter_->Format(entry("⭐ Run Main a", stepFields("a", "Main", "step a")));
    auto failed = stepFields("a", "Main", "step a");
    failed.push_back({"stepResult", std::int64_t(1)});
    formatter_->Format(entry("  ❌  Failure - Main a", failed, Level::Error));
    auto skipped = stepFields("b", "Main", "step b");
    skipped.push_back({"stepResult", std::int64_t(2)});
    formatter_->Format(entry("Skipping step 'b' due to 'success()'", skipped, Level::Debug));
    formatter_->Format(entry("⭐ Run Main c", stepFields("c", "Main", "step c")));
    EXPECT_EQ(Timeline(), (std::vector<std::string>{"__setup:Succeeded", "a:Failed", "b:Skipped", "c:InProgress"}));
    formatter_->Format(entry("  ❌  Failure - Main c", [] {
        auto fields = stepFields("c", "Main", "step c");
        fields.push_back({"stepResult", std::int64_t(1)});
        return fields;
    }()));
    formatter_->Format(entry("  ✅  Success - Complete job",
                             {{"stepResult", std::int64_t(0)}, {"stepid", FieldValue::List{"--complete-job"}}}));
    formatter_->Flush();
    EXPECT_EQ(Timeline(), (std::vector<std::string>{"__setup:Succeeded", "a:Failed", "b:Skipped", "c:Failed"}));
}

TEST_F(GhaFormatterTest, PreAndPostRecordsAreInserted) {
    SetUpTimeline({"a", "b"});
    formatter_->Format(entry("⭐ Run Pre a", stepFields("a", "Pre", "step a")));
    auto& records = logger_->TimelineRecords.Value;
    // Between the set-up record and the first step, ordered after set-up.
    ASSERT_EQ(records.size(), 5u);
    EXPECT_EQ(records[2].RefName, "Pre-a");
    EXPECT_EQ(records[2].Name, "Pre step a");
    EXPECT_EQ(records[2].Order, records[1].Order + 1);
    EXPECT_EQ(records[1].Result.value_or(""), "Succeeded");

    formatter_->Format(entry("⭐ Run Main a", stepFields("a", "Main", "step a")));
    // The first post entry closes the current record, skips the rest and
    // appends the post record after them.
    formatter_->Format(entry("⭐ Run Post a", stepFields("a", "Post", "step a")));
    EXPECT_EQ(Timeline(), (std::vector<std::string>{"__setup:Succeeded", "Pre-a:Succeeded", "a:Succeeded", "b:Skipped",
                                                    "Post-a:InProgress"}));
    EXPECT_EQ(records.back().Name, "Post step a");
}

TEST_F(GhaFormatterTest, FlushFailsARecordWithoutResult) {
    SetUpTimeline({"a", "b"});
    // Cancelled before the engine started: no step entry ever came.
    formatter_->Flush();
    EXPECT_EQ(Timeline(), (std::vector<std::string>{"__setup:Failed", "a:Skipped", "b:Skipped"}));
}

}  // namespace
}  // namespace skerrow::bridge
