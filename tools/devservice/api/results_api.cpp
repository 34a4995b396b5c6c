// The results service below "/_results" (the jobs' "system.github.results_endpoint"):
//
//   POST .../twirp/results.services.receiver.Receiver/GetStepLogsSignedBlobURL
//        {"workflow_run_backend_id", "workflow_job_run_backend_id", "step_backend_id"}
//   POST .../twirp/results.services.receiver.Receiver/GetJobLogsSignedBlobURL
//        {"workflow_run_backend_id", "workflow_job_run_backend_id"}
//        → {"logs_url", "blob_storage_type"}: a signed URL of the step's or the job's log blob
//        on this service; the storage type is the config's "blob_storage_type"
//   POST .../twirp/results.services.receiver.Receiver/CreateStepLogsMetadata
//   POST .../twirp/results.services.receiver.Receiver/CreateJobLogsMetadata
//        the metadata record, stored → {"ok": true}
//   POST .../twirp/results.services.receiver.Receiver/GetStepSummarySignedBlobURL
//        {"workflow_run_backend_id", "workflow_job_run_backend_id", "step_backend_id"}
//        → {"summary_url", "soft_size_limit", "blob_storage_type"}: a signed URL of the step's
//        summary; the limit is 1 MiB, the service's own
//   POST .../twirp/results.services.receiver.Receiver/CreateStepSummaryMetadata
//        the summary's metadata record, stored with the log metadata → {"ok": true}
//   POST .../twirp/github.actions.results.api.v1.WorkflowStepUpdateService/WorkflowStepsUpdate
//        {"steps", "change_order", "workflow_job_run_backend_id", "workflow_run_backend_id"}:
//        the job's step list replaced → {"ok": true}
//
// The twirp calls name a job queued through the admin API (plan id, job id) and carry a
// bearer token good for its scope; failures answer {"code", "msg"}.
//
//   PUT  .../blobs/{planId}/job?se=..&sig=..                 creates the blob (201); 409 when it exists
//   PUT  .../blobs/{planId}/steps/{stepId}?se=..&sig=..
//   PUT  ...&comp=appendblock                                 appends the body (201); 404 before the
//   PUT  ...&comp=appendblock&seal=true                       blob exists, 409 once it is sealed
//   PUT  .../blobs/{planId}/summaries/{stepId}?se=..&sig=..   stores the body as the step's summary
//                                                             (201), replacing an earlier one
//
// Blob requests carry no token: the signature of the signed URL, checked
// against the path, authorises them (403 when it does not fit or expired).
#include <algorithm>

#include "common/json.h"
#include "common/strings.h"
#include "devservice/api/route_families.h"
#include "devservice/api/routes.h"

namespace skerrow::devservice {

namespace {

using common::json::Field;

constexpr std::string_view kReceiver = "/twirp/results.services.receiver.Receiver/";
constexpr std::string_view kStepUpdate = "/twirp/github.actions.results.api.v1.WorkflowStepUpdateService/";
// The largest twirp body or blob block the service takes.
constexpr std::size_t kMaxResultsBody = 8 * 1024 * 1024;

struct JobIDs {
    std::string RunID;
    std::string JobRunID;
    std::string StepID;
    static constexpr auto JSONFields() {
        return std::make_tuple(Field{"workflow_run_backend_id", &JobIDs::RunID},
                               Field{"workflow_job_run_backend_id", &JobIDs::JobRunID},
                               Field{"step_backend_id", &JobIDs::StepID});
    }
};

struct SignedURL {
    std::string LogsURL;
    std::string BlobStorageType;
    static constexpr auto JSONFields() {
        return std::make_tuple(Field{"logs_url", &SignedURL::LogsURL},
                               Field{"blob_storage_type", &SignedURL::BlobStorageType});
    }
};

struct SignedSummaryURL {
    std::string SummaryURL;
    std::int64_t SoftSizeLimit = 0;
    std::string BlobStorageType;
    static constexpr auto JSONFields() {
        return std::make_tuple(Field{"summary_url", &SignedSummaryURL::SummaryURL},
                               Field{"soft_size_limit", &SignedSummaryURL::SoftSizeLimit},
                               Field{"blob_storage_type", &SignedSummaryURL::BlobStorageType});
    }
};

// The largest step summary the service takes.
constexpr std::int64_t kMaxSummaryBytes = 1024 * 1024;

struct TwirpError {
    std::string Code;
    std::string Msg;
    static constexpr auto JSONFields() {
        return std::make_tuple(Field{"code", &TwirpError::Code}, Field{"msg", &TwirpError::Msg});
    }
};

Response twirpError(int status, std::string code, std::string message) {
    return Response::JSON(status, common::json::Marshal(TwirpError{std::move(code), std::move(message)}));
}

Response ok() { return Response::JSON(200, R"({"ok":true})"); }

// A step id that may stand in a path segment as it is.
bool plainSegment(std::string_view text) {
    return !text.empty() && text.size() <= 128 && std::ranges::all_of(text, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
               c == '.';
    });
}

// The ids of a twirp call, or the refusal: a known job, a token of its scope, a body within bounds.
std::expected<JobIDs, Response> twirpCall(const ResultsRouteStores& stores, const Request& request) {
    if (request.body.size() > kMaxResultsBody) {
        return std::unexpected(twirpError(413, "resource_exhausted", "the body is too large"));
    }
    JobIDs ids;
    if (auto status = common::json::Unmarshal(request.body, ids); !status) {
        return std::unexpected(twirpError(400, "invalid_argument", status.error().Message()));
    }
    const auto scope = stores.assignments.KnownScope(ids.RunID, ids.JobRunID);
    if (!scope) {
        return std::unexpected(twirpError(404, "not_found",
                                          fmt::format("plan {} has no job {}", ids.RunID, ids.JobRunID)));
    }
    if (!AuthorizedForTenant(stores.tokens, stores.runners, request, *scope)) {
        return std::unexpected(twirpError(401, "unauthenticated", "the bearer token is not valid"));
    }
    return ids;
}

Response refused(BlobRefusal refusal) {
    switch (refusal) {
    case BlobRefusal::Exists: return Response::Message(409, "the blob exists");
    case BlobRefusal::NotFound: return Response::Message(404, "no such blob");
    case BlobRefusal::Sealed: return Response::Message(409, "the blob is sealed");
    case BlobRefusal::TooLarge: break;
    }
    return Response::Message(413, "the job would keep more than the service stores");
}

Response signedURL(const ResultsRouteStores& stores, const Request& request, bool step) {
    const auto ids = twirpCall(stores, request);
    if (!ids) return ids.error();
    std::string path = fmt::format("{}/blobs/{}/job", kResultsPath, ids->RunID);
    if (step) {
        if (!plainSegment(ids->StepID)) return twirpError(400, "invalid_argument", "invalid step_backend_id");
        path = fmt::format("{}/blobs/{}/steps/{}", kResultsPath, ids->RunID, ids->StepID);
    }
    if (!plainSegment(ids->RunID)) return twirpError(400, "invalid_argument", "invalid workflow_run_backend_id");
    return Response::JSON(200, common::json::Marshal(SignedURL{
                                   .LogsURL = fmt::format("{}{}?{}", request.baseURL, path,
                                                          stores.blobSigner.SignedQuery(path)),
                                   .BlobStorageType = stores.config.Get().BlobStorageType,
                               }));
}

Response signedSummaryURL(const ResultsRouteStores& stores, const Request& request) {
    const auto ids = twirpCall(stores, request);
    if (!ids) return ids.error();
    if (!plainSegment(ids->RunID)) return twirpError(400, "invalid_argument", "invalid workflow_run_backend_id");
    if (!plainSegment(ids->StepID)) return twirpError(400, "invalid_argument", "invalid step_backend_id");
    const auto path = fmt::format("{}/blobs/{}/summaries/{}", kResultsPath, ids->RunID, ids->StepID);
    return Response::JSON(200, common::json::Marshal(SignedSummaryURL{
                                   .SummaryURL = fmt::format("{}{}?{}", request.baseURL, path,
                                                             stores.blobSigner.SignedQuery(path)),
                                   .SoftSizeLimit = kMaxSummaryBytes,
                                   .BlobStorageType = stores.config.Get().BlobStorageType,
                               }));
}

Response putSummary(const ResultsRouteStores& stores, const Request& request, const Captures& captures) {
    if (!stores.blobSigner.Verify(request.path, request.Query("se").value_or(""), request.Query("sig").value_or(""))) {
        return Response::Message(403, "the URL's signature does not fit or has expired");
    }
    if (request.body.size() > static_cast<std::size_t>(kMaxSummaryBytes)) {
        return Response::Message(413, "the summary is too large");
    }
    auto stored = stores.results.PutSummary(captures.find("planId")->second, captures.find("stepId")->second,
                                            request.body);
    if (!stored) return refused(stored.error());
    return Response{.status = 201, .contentType = {}, .body = {}, .delay = {}, .headers = {}, .declaredLength = {}};
}

Response metadata(const ResultsRouteStores& stores, const Request& request) {
    const auto ids = twirpCall(stores, request);
    if (!ids) return ids.error();
    auto stored = stores.results.AddMetadata(ids->RunID, std::string(common::TrimSpace(request.body)));
    if (!stored) return twirpError(413, "resource_exhausted", "the job would keep more than the service stores");
    return ok();
}

Response updateSteps(const ResultsRouteStores& stores, const Request& request) {
    const auto ids = twirpCall(stores, request);
    if (!ids) return ids.error();
    auto stored = stores.results.UpdateSteps(ids->RunID, std::string(common::TrimSpace(request.body)));
    if (!stored) return twirpError(413, "resource_exhausted", "the job would keep more than the service stores");
    return ok();
}

Response putBlob(const ResultsRouteStores& stores, const Request& request, const Captures& captures, std::string name) {
    if (!stores.blobSigner.Verify(request.path, request.Query("se").value_or(""), request.Query("sig").value_or(""))) {
        return Response::Message(403, "the URL's signature does not fit or has expired");
    }
    if (request.body.size() > kMaxResultsBody) return Response::Message(413, "the block is too large");
    const auto& planID = captures.find("planId")->second;
    const auto comp = request.Query("comp");
    std::expected<void, BlobRefusal> done;
    if (!comp) {
        done = stores.results.CreateBlob(planID, name);
    } else if (*comp == "appendblock") {
        done = stores.results.AppendBlock(planID, name, request.body, request.Query("seal") == "true");
    } else {
        return Response::Message(400, fmt::format("unknown comp {}", *comp));
    }
    if (!done) return refused(done.error());
    return Response{.status = 201, .contentType = {}, .body = {}, .delay = {}, .headers = {}, .declaredLength = {}};
}

}  // namespace

void AddResultsRoutes(Router& router, ResultsRouteStores stores) {
    const std::string base(kResultsPath);
    const auto twirp = [&](std::string_view prefix, std::string_view method, auto handler) {
        router.Add("POST", fmt::format("{}{}{}", base, prefix, method),
                   [stores, handler](const Request& request, const Captures&) { return handler(stores, request); });
    };
    twirp(kReceiver, "GetStepLogsSignedBlobURL",
          [](const ResultsRouteStores& s, const Request& request) { return signedURL(s, request, true); });
    twirp(kReceiver, "GetJobLogsSignedBlobURL",
          [](const ResultsRouteStores& s, const Request& request) { return signedURL(s, request, false); });
    twirp(kReceiver, "CreateStepLogsMetadata", metadata);
    twirp(kReceiver, "CreateJobLogsMetadata", metadata);
    twirp(kReceiver, "GetStepSummarySignedBlobURL", signedSummaryURL);
    twirp(kReceiver, "CreateStepSummaryMetadata", metadata);
    twirp(kStepUpdate, "WorkflowStepsUpdate", updateSteps);
    router.Add("PUT", base + "/blobs/{planId}/job", [stores](const Request& request, const Captures& captures) {
        return putBlob(stores, request, captures, "job");
    });
    router.Add("PUT", base + "/blobs/{planId}/summaries/{stepId}",
               [stores](const Request& request, const Captures& captures) {
                   return putSummary(stores, request, captures);
               });
    router.Add("PUT", base + "/blobs/{planId}/steps/{stepId}",
               [stores](const Request& request, const Captures& captures) {
                   return putBlob(stores, request, captures, "steps/" + captures.find("stepId")->second);
               });
}

}  // namespace skerrow::devservice
