/*
 * Keeps each plan's results under one mutex, counting stored text bytes per plan and in all. Every
 * write checks grow before it changes any text, so a refused write leaves the text and both counts
 * as they were. All writes but AppendBlock create the plan's entry on first use, even when
 * refused.
 */
#include "devservice/state/results_store.h"

#include <algorithm>

namespace skerrow::devservice {

bool ResultsStore::grow(JobResults& job, std::size_t adding, std::size_t dropping) {
    // Both bounds are checked before either count changes; dropping is the size of text being
    // replaced, so a job at 10 bytes replacing 4 with 6 goes to 12.
    if (job.StoredBytes - dropping + adding > kMaxResultsJobBytes) return false;
    if (storedBytes_ - dropping + adding > kMaxResultsBytes) return false;
    job.StoredBytes = job.StoredBytes - dropping + adding;
    storedBytes_ = storedBytes_ - dropping + adding;
    return true;
}

std::expected<void, BlobRefusal> ResultsStore::UpdateSteps(const std::string& planID, std::string steps) {
    std::lock_guard lock(mu_);
    auto& job = jobs_[planID];
    // The old step list's size is dropped from the counts, and StepUpdates grows only when the
    // update is kept.
    if (!grow(job, steps.size(), job.Steps.text.size())) return std::unexpected(BlobRefusal::TooLarge);
    job.Steps.text = std::move(steps);
    ++job.StepUpdates;
    return {};
}

std::expected<void, BlobRefusal> ResultsStore::AddMetadata(const std::string& planID, std::string metadata) {
    std::lock_guard lock(mu_);
    auto& job = jobs_[planID];
    if (!grow(job, metadata.size())) return std::unexpected(BlobRefusal::TooLarge);
    job.Metadata.push_back(common::json::Raw{std::move(metadata)});
    return {};
}

std::expected<void, BlobRefusal> ResultsStore::CreateBlob(const std::string& planID, std::string_view name) {
    std::lock_guard lock(mu_);
    auto& job = jobs_[planID];
    if (std::ranges::find(job.Blobs, name, &AppendBlob::Name) != job.Blobs.end()) {
        return std::unexpected(BlobRefusal::Exists);
    }
    // A duplicate name is refused before any size check; the name's length counts toward the
    // bounds.
    if (!grow(job, name.size())) return std::unexpected(BlobRefusal::TooLarge);
    job.Blobs.push_back(AppendBlob{.Name = std::string(name), .Text = {}, .Sealed = false});
    return {};
}

std::expected<void, BlobRefusal> ResultsStore::AppendBlock(const std::string& planID, std::string_view name,
                                                           std::string_view block, bool seal) {
    std::lock_guard lock(mu_);
    const auto job = jobs_.find(planID);
    if (job == jobs_.end()) return std::unexpected(BlobRefusal::NotFound);
    auto blob = std::ranges::find(job->second.Blobs, name, &AppendBlob::Name);
    if (blob == job->second.Blobs.end()) return std::unexpected(BlobRefusal::NotFound);
    if (blob->Sealed) return std::unexpected(BlobRefusal::Sealed);
    // Blocks to an unknown plan or blob are refused rather than created; the block that seals is
    // still appended, and every block after it is refused as Sealed.
    if (!grow(job->second, block.size())) return std::unexpected(BlobRefusal::TooLarge);
    blob->Text.append(block);
    blob->Sealed = seal;
    return {};
}

std::expected<void, BlobRefusal> ResultsStore::PutSummary(const std::string& planID, const std::string& stepID,
                                                          std::string summary) {
    std::lock_guard lock(mu_);
    auto& job = jobs_[planID];
    const auto found = job.Summaries.find(stepID);
    // The step's old summary is dropped from the counts, so replacing 100 bytes with 150 adds 50.
    const std::size_t replaced = found != job.Summaries.end() ? found->second.size() : 0;
    if (!grow(job, summary.size(), replaced)) return std::unexpected(BlobRefusal::TooLarge);
    job.Summaries[stepID] = std::move(summary);
    return {};
}

std::optional<JobResults> ResultsStore::Of(std::string_view planID) const {
    std::lock_guard lock(mu_);
    const auto job = jobs_.find(planID);
    if (job == jobs_.end()) return std::nullopt;
    return job->second;
}

}  // namespace skerrow::devservice
