// The results service: remote-procedure calls that hand out signed blob URLs,
// record log metadata and replace a job's step list, and the append-blob
// requests against those URLs. The client is a VssConnection whose tenant
// URL is the job's results endpoint.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/context.h"
#include "common/error.h"
#include "common/json_fields.h"
#include "protocol/timeline_record.h"
#include "protocol/vss_connection.h"

namespace skerrow::joblog {

using common::json::Field;
using common::json::kOmitEmpty;

inline constexpr std::string_view kBlobStorageTypeAzure = "BLOB_STORAGE_TYPE_AZURE";

struct GetSignedStepLogsURLRequest {
    std::string WorkflowJobRunBackendID;
    std::string WorkflowRunBackendID;
    std::string StepBackendID;

    static constexpr auto JSONFields() {
        using R = GetSignedStepLogsURLRequest;
        return std::make_tuple(Field{"workflow_job_run_backend_id", &R::WorkflowJobRunBackendID, kOmitEmpty},
                               Field{"workflow_run_backend_id", &R::WorkflowRunBackendID, kOmitEmpty},
                               Field{"step_backend_id", &R::StepBackendID, kOmitEmpty});
    }
};

struct GetSignedJobLogsURLRequest {
    std::string WorkflowJobRunBackendID;
    std::string WorkflowRunBackendID;

    static constexpr auto JSONFields() {
        using R = GetSignedJobLogsURLRequest;
        return std::make_tuple(Field{"workflow_job_run_backend_id", &R::WorkflowJobRunBackendID, kOmitEmpty},
                               Field{"workflow_run_backend_id", &R::WorkflowRunBackendID, kOmitEmpty});
    }
};

// The answer of both signed-URL calls.
struct GetSignedLogsURLResponse {
    std::string LogsURL;
    std::string BlobStorageType;

    static constexpr auto JSONFields() {
        using R = GetSignedLogsURLResponse;
        return std::make_tuple(Field{"logs_url", &R::LogsURL}, Field{"blob_storage_type", &R::BlobStorageType});
    }
};
using GetSignedStepLogsURLResponse = GetSignedLogsURLResponse;
using GetSignedJobLogsURLResponse = GetSignedLogsURLResponse;

struct StepLogsMetadataCreate {
    std::string WorkflowRunBackendID;
    std::string WorkflowJobRunBackendID;
    std::string StepBackendID;
    std::string UploadedAt;
    std::int64_t LineCount = 0;

    static constexpr auto JSONFields() {
        using R = StepLogsMetadataCreate;
        return std::make_tuple(Field{"workflow_run_backend_id", &R::WorkflowRunBackendID, kOmitEmpty},
                               Field{"workflow_job_run_backend_id", &R::WorkflowJobRunBackendID, kOmitEmpty},
                               Field{"step_backend_id", &R::StepBackendID, kOmitEmpty},
                               Field{"uploaded_at", &R::UploadedAt, kOmitEmpty},
                               Field{"line_count", &R::LineCount, kOmitEmpty});
    }
};

struct JobLogsMetadataCreate {
    std::string WorkflowRunBackendID;
    std::string WorkflowJobRunBackendID;
    std::string UploadedAt;
    std::int64_t LineCount = 0;

    static constexpr auto JSONFields() {
        using R = JobLogsMetadataCreate;
        return std::make_tuple(Field{"workflow_run_backend_id", &R::WorkflowRunBackendID, kOmitEmpty},
                               Field{"workflow_job_run_backend_id", &R::WorkflowJobRunBackendID, kOmitEmpty},
                               Field{"uploaded_at", &R::UploadedAt, kOmitEmpty},
                               Field{"line_count", &R::LineCount, kOmitEmpty});
    }
};

// One step of the results service's step list.
struct Step {
    std::string ExternalID;
    std::int32_t Number = 0;
    std::string Name;
    int Status = 0;
    std::string StartedAt;
    std::string CompletedAt;
    int Conclusion = 0;

    bool operator==(const Step&) const = default;
    static constexpr auto JSONFields() {
        return std::make_tuple(Field{"external_id", &Step::ExternalID}, Field{"number", &Step::Number},
                               Field{"name", &Step::Name}, Field{"status", &Step::Status},
                               Field{"started_at", &Step::StartedAt, kOmitEmpty},
                               Field{"completed_at", &Step::CompletedAt, kOmitEmpty},
                               Field{"conclusion", &Step::Conclusion});
    }
};

struct StepsUpdateRequest {
    std::vector<joblog::Step> Steps;
    std::int64_t ChangeOrder = 0;
    std::string WorkflowJobRunBackendID;
    std::string WorkflowRunBackendID;

    static constexpr auto JSONFields() {
        using R = StepsUpdateRequest;
        return std::make_tuple(Field{"steps", &R::Steps}, Field{"change_order", &R::ChangeOrder},
                               Field{"workflow_job_run_backend_id", &R::WorkflowJobRunBackendID},
                               Field{"workflow_run_backend_id", &R::WorkflowRunBackendID});
    }
};

// The signed URL of a step's summary.
struct GetSignedStepSummaryURLResponse {
    std::string SummaryURL;
    std::int64_t SoftSizeLimit = 0;
    std::string BlobStorageType;

    static constexpr auto JSONFields() {
        using R = GetSignedStepSummaryURLResponse;
        return std::make_tuple(Field{"summary_url", &R::SummaryURL}, Field{"soft_size_limit", &R::SoftSizeLimit},
                               Field{"blob_storage_type", &R::BlobStorageType});
    }
};

struct StepSummaryMetadataCreate {
    std::string StepBackendID;
    std::string WorkflowRunBackendID;
    std::string WorkflowJobRunBackendID;
    std::int64_t Size = 0;
    std::string UploadedAt;

    static constexpr auto JSONFields() {
        using R = StepSummaryMetadataCreate;
        return std::make_tuple(Field{"step_backend_id", &R::StepBackendID},
                               Field{"workflow_run_backend_id", &R::WorkflowRunBackendID},
                               Field{"workflow_job_run_backend_id", &R::WorkflowJobRunBackendID},
                               Field{"size", &R::Size}, Field{"uploaded_at", &R::UploadedAt});
    }
};

// One block of a record's log: the first block creates the blob, the final
// one seals it and records the log's metadata.
common::Status UploadResultsStepLogAsync(protocol::VssConnection& results, const common::Context& ctx,
                                         std::string_view planID, std::string_view jobID, std::string_view stepID,
                                         std::string_view block, std::int64_t blockSize, bool firstBlock, bool final,
                                         std::int64_t lineCount);
// One block of the job's log, as above.
common::Status UploadResultsJobLogAsync(protocol::VssConnection& results, const common::Context& ctx,
                                        std::string_view planID, std::string_view jobID, std::string_view block,
                                        std::int64_t blockSize, bool firstBlock, bool final, std::int64_t lineCount);
// Uploads a step's summary: a signed URL for it, the summary put there as
// one blob, then its metadata. A summary larger than the service's limit
// for it is not sent (an error).
common::Status UploadStepSummaryAsync(protocol::VssConnection& results, const common::Context& ctx,
                                      std::string_view planID, std::string_view jobID, std::string_view stepID,
                                      std::string_view summary);
// Replaces the job's step list.
common::Status UpdateWorkflowStepsAsync(protocol::VssConnection& results, const common::Context& ctx,
                                        const StepsUpdateRequest& update);

// Creates an empty append blob at a signed URL.
common::Status CreateAppendFileAsync(protocol::VssConnection& results, const common::Context& ctx, std::string_view url,
                                     std::string_view storageType);
// Appends a block to the blob at a signed URL, sealing it when asked.
common::Status UploadAppendFileAsync(protocol::VssConnection& results, const common::Context& ctx, std::string_view url,
                                     std::string_view storageType, std::string_view block, bool seal,
                                     std::int64_t blockSize);

Step ConvertTimelineRecordToStep(const protocol::TimelineRecord& record);
// A timeline time stamp in the results service's three-digit form; "" for
// none, an empty text or a text that is no RFC 3339 time.
std::string ConvertTimestamp(const std::optional<std::string>& text);

}  // namespace skerrow::joblog
