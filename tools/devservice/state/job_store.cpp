/*
 * Keeps each plan's reported data in a StoredJob, under one mutex. jobs_ holds the jobs in arrival
 * order, and byID_ maps each plan id to its index. Each writer takes the lock and gets the job
 * through jobOf, which creates the job on the plan's first call and refuses a plan id that belongs
 * to another scope. The writer then asks grow to count the new bytes before storing anything, so a
 * TooLarge refusal stores none of the call's data. grow keeps two byte tallies, one per job and
 * one for the whole store. The counted bytes are the sizes of the stored texts (plus the record id
 * for live lines), not container overhead. Jobs and Job return copies.
 */
#include "devservice/state/job_store.h"

#include <algorithm>

namespace skerrow::devservice {

std::expected<std::vector<Raw>, JobRefusal> JobStore::UpdateTimeline(const PlanKey& plan, const std::string& timelineID,
                                                                     std::vector<std::pair<std::string, Raw>> records) {
    const std::lock_guard lock(mu_);
    auto* job = jobOf(plan);
    if (job == nullptr) return std::unexpected(JobRefusal::Other);
    auto timeline = std::ranges::find(job->Timelines, timelineID, &TimelineRecords::TimelineID);
    // A timeline is created on the first call that names it, and it stays even if the batch is
    // then refused.
    if (timeline == job->Timelines.end()) {
        job->Timelines.push_back(TimelineRecords{.TimelineID = timelineID, .Records = {}, .RecordIDs = {}});
        timeline = std::prev(job->Timelines.end());
    }
    // Two passes: the first only sizes the change, so a refusal stores nothing. Replacing a
    // 300-byte record with a 500-byte one counts 500 added and 300 dropped.
    std::size_t adding = 0;
    std::size_t dropping = 0;
    for (const auto& [id, record] : records) {
        adding += record.text.size();
        const auto stored = std::ranges::find(timeline->RecordIDs, id);
        if (stored != timeline->RecordIDs.end()) {
            // RecordIDs and Records are parallel vectors, so an id's position also indexes its
            // record.
            dropping += timeline->Records[static_cast<std::size_t>(stored - timeline->RecordIDs.begin())].text.size();
        }
    }
    if (!grow(*job, adding, dropping)) return std::unexpected(JobRefusal::TooLarge);
    for (auto& [id, record] : records) {
        const auto stored = std::ranges::find(timeline->RecordIDs, id);
        if (stored == timeline->RecordIDs.end()) {
            timeline->RecordIDs.push_back(id);
            timeline->Records.push_back(std::move(record));
        } else {
            timeline->Records[static_cast<std::size_t>(stored - timeline->RecordIDs.begin())] = std::move(record);
        }
    }
    // Returns a copy of every record of the timeline, not only the records of this batch.
    return timeline->Records;
}

std::expected<std::int64_t, JobRefusal> JobStore::CreateLog(const PlanKey& plan, Raw record) {
    const std::lock_guard lock(mu_);
    auto* job = jobOf(plan);
    if (job == nullptr) return std::unexpected(JobRefusal::Other);
    if (!grow(*job, record.text.size())) return std::unexpected(JobRefusal::TooLarge);
    // Ids run 1, 2, 3 in creation order and equal the log's position plus one, which AppendLog
    // relies on; nothing here removes logs.
    const auto id = static_cast<std::int64_t>(job->Logs.size()) + 1;
    job->Logs.push_back(StoredLog{.ID = id, .Record = std::move(record), .Text = {}});
    return id;
}

std::expected<void, JobRefusal> JobStore::AppendLog(const PlanKey& plan, std::int64_t logID, std::string_view text) {
    const std::lock_guard lock(mu_);
    auto* job = jobOf(plan);
    if (job == nullptr) return std::unexpected(JobRefusal::Other);
    // An id of 0, a negative id, or one past the last log is NotFound. The scope check in jobOf
    // comes first, so a plan of another scope gets Other whatever the id.
    if (logID < 1 || logID > static_cast<std::int64_t>(job->Logs.size())) {
        return std::unexpected(JobRefusal::NotFound);
    }
    if (!grow(*job, text.size())) return std::unexpected(JobRefusal::TooLarge);
    job->Logs[static_cast<std::size_t>(logID - 1)].Text += text;
    return {};
}

std::expected<void, JobRefusal> JobStore::AddLines(const PlanKey& plan, ConsoleLines lines) {
    const std::lock_guard lock(mu_);
    auto* job = jobOf(plan);
    if (job == nullptr) return std::unexpected(JobRefusal::Other);
    if (!grow(*job, lines.Batch.text.size())) return std::unexpected(JobRefusal::TooLarge);
    job->Lines.push_back(std::move(lines));
    return {};
}

std::expected<void, JobRefusal> JobStore::AddLiveLines(const PlanKey& plan, std::string_view recordID, Raw batch) {
    const std::lock_guard lock(mu_);
    auto* job = jobOf(plan);
    if (job == nullptr) return std::unexpected(JobRefusal::Other);
    // The record id is counted with every batch, whether or not a LiveLines entry for it exists
    // already.
    if (!grow(*job, recordID.size() + batch.text.size())) return std::unexpected(JobRefusal::TooLarge);
    auto record = std::ranges::find(job->Live, recordID, &LiveLines::RecordID);
    if (record == job->Live.end()) {
        job->Live.push_back(LiveLines{.RecordID = std::string(recordID), .Batches = {}});
        record = std::prev(job->Live.end());
    }
    record->Batches.push_back(std::move(batch));
    return {};
}

std::expected<void, JobRefusal> JobStore::AddFeedClose(const PlanKey& plan, FeedClose close) {
    const std::lock_guard lock(mu_);
    auto* job = jobOf(plan);
    if (job == nullptr) return std::unexpected(JobRefusal::Other);
    if (!grow(*job, close.Reason.size())) return std::unexpected(JobRefusal::TooLarge);
    job->FeedCloses.push_back(std::move(close));
    return {};
}

std::expected<void, JobRefusal> JobStore::AddEvent(const PlanKey& plan, Raw event, std::string_view name,
                                                   std::string result, Raw outputs) {
    const std::lock_guard lock(mu_);
    auto* job = jobOf(plan);
    if (job == nullptr) return std::unexpected(JobRefusal::Other);
    if (!grow(*job, event.text.size())) return std::unexpected(JobRefusal::TooLarge);
    job->Events.push_back(std::move(event));
    // Only this event name finishes the job, and a second JobCompleted overwrites Result and
    // Outputs. For any other event, result and outputs are dropped.
    if (name == "JobCompleted") {
        job->Finished = true;
        job->Result = std::move(result);
        job->Outputs = std::move(outputs);
    }
    return {};
}

std::vector<JobSummary> JobStore::Jobs() const {
    const std::lock_guard lock(mu_);
    std::vector<JobSummary> summaries;
    for (const auto& job : jobs_) {
        std::int64_t records = 0;
        // These counts are summed on each call rather than kept, so each call walks every timeline
        // and live record of every job.
        for (const auto& timeline : job.Timelines) records += static_cast<std::int64_t>(timeline.Records.size());
        std::int64_t liveBatches = 0;
        for (const auto& live : job.Live) liveBatches += static_cast<std::int64_t>(live.Batches.size());
        summaries.push_back(JobSummary{
            .PlanID = job.PlanID,
            .Scope = job.Scope,
            .Finished = job.Finished,
            .Result = job.Result,
            .Records = records,
            .Logs = static_cast<std::int64_t>(job.Logs.size()),
            .LineBatches = static_cast<std::int64_t>(job.Lines.size()),
            .LiveBatches = liveBatches,
            .Events = static_cast<std::int64_t>(job.Events.size()),
            .StoredBytes = job.StoredBytes,
        });
    }
    return summaries;
}

std::optional<StoredJob> JobStore::Job(std::string_view planID) const {
    const std::lock_guard lock(mu_);
    const auto found = byID_.find(planID);
    if (found == byID_.end()) return std::nullopt;
    // A full copy of the job, logs and records included, so the caller can read it after the lock
    // is released.
    return jobs_[found->second];
}

StoredJob* JobStore::jobOf(const PlanKey& plan) {
    if (const auto found = byID_.find(plan.PlanID); found != byID_.end()) {
        auto& job = jobs_[found->second];
        // The plan id is known but the scope differs: the result is nullptr, which callers turn
        // into Other, and the stored job is left alone.
        return job.Scope == plan.Scope ? &job : nullptr;
    }
    // The index is taken before the push, so it equals the new job's position; nothing here erases
    // jobs, so the indices in byID_ stay valid. The returned pointer is used only inside the
    // caller's locked call.
    byID_.emplace(plan.PlanID, jobs_.size());
    jobs_.push_back(StoredJob{
        .PlanID = plan.PlanID,
        .Scope = plan.Scope,
        .ScopeIdentifier = plan.ScopeIdentifier,
        .HubName = plan.HubName,
        .Finished = false,
        .Result = {},
        .Outputs = {},
        .Timelines = {},
        .Logs = {},
        .Lines = {},
        .Live = {},
        .FeedCloses = {},
        .Events = {},
        .StoredBytes = 0,
    });
    return &jobs_.back();
}

bool JobStore::grow(StoredJob& job, std::size_t adding, std::size_t dropping) {
    // With 1000 bytes kept, replacing a 300-byte record by a 500-byte one gives 1000 - 300 + 500 =
    // 1200 for the job, and the same change to the store-wide total.
    const std::size_t jobBytes = job.StoredBytes - dropping + adding;
    const std::size_t allBytes = storedBytes_ - dropping + adding;
    // A change that shrinks the size, or leaves it the same, is accepted even above a bound; only
    // a net growth past either bound is refused.
    if (adding > dropping && (jobBytes > kMaxJobBytes || allBytes > kMaxJobStoreBytes)) return false;
    job.StoredBytes = jobBytes;
    storedBytes_ = allBytes;
    return true;
}

}  // namespace skerrow::devservice
