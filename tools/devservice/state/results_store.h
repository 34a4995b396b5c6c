// What jobs send to the results service, kept per plan: the latest step
// list, the log and summary metadata records, the append blobs of the logs
// and the steps' summaries. A blob
// is created empty, grows by appended blocks and takes none after it is
// sealed. What one job and all jobs keep is bounded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_fields.h"

namespace skerrow::devservice {

inline constexpr std::size_t kMaxResultsJobBytes = 64 * 1024 * 1024;
inline constexpr std::size_t kMaxResultsBytes = 512 * 1024 * 1024;

struct AppendBlob {
    std::string Name;  // "job" or "steps/<step id>"
    std::string Text;
    bool Sealed = false;
    static constexpr auto JSONFields() {
        using common::json::Field;
        return std::make_tuple(Field{"name", &AppendBlob::Name}, Field{"text", &AppendBlob::Text},
                               Field{"sealed", &AppendBlob::Sealed});
    }
};

struct JobResults {
    common::json::Raw Steps;  // the latest step list as sent
    std::int64_t StepUpdates = 0;
    std::vector<common::json::Raw> Metadata;  // log metadata records as sent
    std::vector<AppendBlob> Blobs;
    std::map<std::string, std::string> Summaries;  // step summaries by step id
    std::size_t StoredBytes = 0;
    static constexpr auto JSONFields() {
        using common::json::Field;
        using common::json::kOmitEmpty;
        return std::make_tuple(Field{"steps", &JobResults::Steps, kOmitEmpty},
                               Field{"step_updates", &JobResults::StepUpdates},
                               Field{"metadata", &JobResults::Metadata}, Field{"blobs", &JobResults::Blobs},
                               Field{"summaries", &JobResults::Summaries, kOmitEmpty},
                               Field{"stored_bytes", &JobResults::StoredBytes});
    }
};

enum class BlobRefusal {
    Exists,    // created before
    NotFound,  // never created
    Sealed,    // takes no more blocks
    TooLarge,  // would pass a bound
};

// Safe to use from any thread.
class ResultsStore {
public:
    std::expected<void, BlobRefusal> UpdateSteps(const std::string& planID, std::string steps);
    std::expected<void, BlobRefusal> AddMetadata(const std::string& planID, std::string metadata);
    std::expected<void, BlobRefusal> CreateBlob(const std::string& planID, std::string_view name);
    std::expected<void, BlobRefusal> AppendBlock(const std::string& planID, std::string_view name,
                                                 std::string_view block, bool seal);

    // Stores a step's summary, replacing the one it had.
    std::expected<void, BlobRefusal> PutSummary(const std::string& planID, const std::string& stepID,
                                                std::string summary);

    std::optional<JobResults> Of(std::string_view planID) const;

private:
    bool grow(JobResults& job, std::size_t adding, std::size_t dropping = 0);

    mutable std::mutex mu_;
    std::map<std::string, JobResults, std::less<>> jobs_;  // guarded by mu_
    std::size_t storedBytes_ = 0;                          // guarded by mu_
};

}  // namespace skerrow::devservice
